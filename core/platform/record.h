// Bounded reads of records inside a confined folder: plain records (the whole regular file, or one
// JSON object), private records (also refused when changed between their examination and their
// opening), and folder listings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/platform/root.h"

namespace platform {

inline constexpr char kErrInvalidBoundedRecord[] = "invalid bounded Ostrel record";
inline constexpr char kErrOversizedRecord[] = "oversized Ostrel record";
inline constexpr char kErrInvalidRecord[] = "invalid Ostrel record";
inline constexpr char kErrBoundedPrivateRecord[] = "bounded regular private record required";
inline constexpr char kErrPrivateRecordChanged[] = "private record changed while opening";
inline constexpr char kErrPrivateRecordTooLarge[] = "private record too large";

// Who may read the file besides its owner.
enum class RecordAccess {
  kAny,        // the folder's protection is enough
  kOwnerOnly,  // the open file itself must be private (owner-only, ours or the system's)
};

// The whole content of the regular file `name` inside `root`, refused above `limit` bytes.
base::Result<std::string> readRecordBytes(const Root& root, std::string_view name, int64_t limit);
// readRecordBytes, then one JSON object with numbers as doubles.
base::Result<json::Value> readObject(const Root& root, std::string_view name, int64_t limit);
// The entries of folder `name` inside `root`, in the file system's order.
base::Result<std::vector<DirEntry>> entries(const Root& root, std::string_view name);

// The content of the regular file `name` inside `root`, at most `limit` bytes, with `spare` bytes
// of capacity past its end (ReadUpTo). A missing file fails with sys ENOENT.
base::Result<std::string> privateRecord(const Root& root, std::string_view name, int64_t limit,
                                        RecordAccess access = RecordAccess::kAny, size_t spare = 0);

}  // namespace platform
