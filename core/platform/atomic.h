// Whole-file replacement by path: a reader sees the old content or the new one, never a mix,
// and a failed write leaves the old content in place.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace platform {

// Name prefix of the temporary file a write creates beside its target.
inline constexpr std::string_view kAtomicTempPrefix = ".vorn-write-";

// Replaces the file at `path` with `data`, giving it `mode`; creates missing folders (0700).
base::Status AtomicWrite(const std::string& path, std::string_view data, mode_t mode);
// Writes `value` as two-space indented, HTML-escaped JSON with one final line feed (mode 0600).
base::Status AtomicJSON(const std::string& path, const json::Value& value);
// Applies `mode` to an open new file; a private mode (no group/other bits) also makes sure the
// current user owns it.
base::Status protectAtomicFile(int fd, mode_t mode);

}  // namespace platform
