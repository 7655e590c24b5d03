// Bounded reads of private records: a regular file inside a confined folder, refused when it is
// too large or changed between its examination and its opening.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/root.h"

namespace app {

inline constexpr char kErrBoundedPrivateRecord[] = "bounded regular private record required";
inline constexpr char kErrPrivateRecordChanged[] = "private record changed while opening";
inline constexpr char kErrPrivateRecordTooLarge[] = "private record too large";

// Who may read the file besides its owner.
enum class RecordAccess {
  kAny,        // the folder's protection is enough
  kOwnerOnly,  // the open file itself must be private (owner-only, ours or the system's)
};

// The content of the regular file `name` inside `root`, at most `limit` bytes, with `spare` bytes
// of capacity past its end (platform::ReadUpTo). A missing file fails with sys ENOENT.
base::Result<std::string> privateRecord(const platform::Root& root, std::string_view name,
                                        int64_t limit, RecordAccess access = RecordAccess::kAny,
                                        size_t spare = 0);

}  // namespace app
