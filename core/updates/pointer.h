// The release pointer: current-release.json in the data folder names the staged release the
// launcher runs and whether it is still on trial. The server and the desktop program share it.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/platform/paths.h"

namespace updates {

inline constexpr std::string_view kPointerFile = "current-release.json";
inline constexpr std::string_view kErrInvalidPointer = "invalid release pointer";

// The release pointer, fields in the order of its keys.
struct Pointer {
  std::string directory;        // the active release's folder under the releases folder
  std::string version;          // its version; empty in pointers of older installs
  std::string previous;         // the folder active before it; empty when none
  std::string previousVersion;  // its version
  bool pendingHealth = false;   // on trial until its first health check answers
  std::string activatedAt;      // RFC 3339 time of the change, in UTC
};

// Reads current-release.json of `paths`: read and decoding errors as they are (a missing file
// keeps ENOENT in `sys`); unknown keys are ignored; "invalid release pointer" when "directory",
// or a non-empty "previous", is not a safe folder name.
base::Result<Pointer> ReadPointer(const platform::Paths& paths);
// The same, keeping in `out` whatever of the record decoded also when it fails: every member of
// the right type, and the whole record when only a folder name is unsafe.
base::Status ReadPointer(const platform::Paths& paths, Pointer& out);

// The pointer of a parsed record, with ReadPointer's rules.
base::Result<Pointer> DecodePointer(const json::Value& record);
base::Status DecodePointer(const json::Value& record, Pointer& out);
// The file form: keys in the order of the fields, empty previous fields left out, two-space
// indentation and a final line feed.
std::string EncodePointer(const Pointer& p);

// True for one folder name: not empty, not "." or "..", without "/", "\" or NUL.
bool safeDirectory(std::string_view name);

}  // namespace updates
