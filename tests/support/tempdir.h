// Temporary folders for tests: created private (0700) under the system's temporary folder and
// removed with everything inside when the object goes away.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The content of the file at `path`; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(std::string_view name) const;
  // Writes a file below the folder (parents must exist).
  void WriteFile(std::string_view name, std::string_view content) const;
  // Reads a file below the folder; "" when it cannot be read.
  std::string ReadFile(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace testsupport
