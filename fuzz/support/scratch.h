// Folders for fuzz programs whose readers work on files: one per process below the temporary
// folder, removed at exit, with an empty sub-folder per input.
#pragma once

#include <string>
#include <string_view>

namespace fuzzsupport {

// An empty folder `name` below the process's own temporary folder (made on first use, removed
// at exit); what an earlier input left in it is removed first.
std::string FreshFolder(std::string_view name);

// Writes `bytes` as the new file `path`; false when it cannot.
bool WriteFile(const std::string& path, std::string_view bytes);

}  // namespace fuzzsupport
