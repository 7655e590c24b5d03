// Owner-only folders and files: a private folder has mode 0700 and belongs to the current
// (effective) user; a private file or folder handle grants nothing to group or others and belongs
// to the current user or to root, the system account.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace platform {

inline constexpr std::string_view kPrivateWrongType =
    "private file/directory of the expected type required";
inline constexpr std::string_view kPrivateWrongOwner =
    "private file must belong to the current user or SYSTEM";
inline constexpr std::string_view kPrivateOpenAccess =
    "private file grants access outside the current user and SYSTEM";
inline constexpr std::string_view kPrivateDirectoryOwner =
    "private directory must belong to the current user";

// Gives the folder at `path` (not a link) mode 0700, unless it already has exactly that; a
// folder owned by another user is refused.
base::Status ProtectPrivateDirectory(const std::string& path);
// The same through a handle already open on the folder (O_PATH too), so that the folder examined
// and changed is the one the caller holds; `path` names it in messages.
base::Status ProtectPrivateDirectoryHandle(int dir, const std::string& path);
// Checks that an open file (`directory` false: a regular file) or folder is private.
base::Status checkPrivateHandle(int fd, bool directory);

}  // namespace platform
