// Owner lock files: a store that one process must own alone is claimed by locking the first byte
// of a lock file in its root for as long as the store stays open.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/file.h"
#include "core/platform/root.h"

namespace platform {

// The stores claimed through an owner lock file.
enum class StoreLock { kCollaboration, kVault, kRecovery };

inline constexpr std::string_view kCollaborationLockFile = ".ostrel-quenn-writer.lock";
inline constexpr std::string_view kVaultLockFile = ".ostrel-quenn-vault.lock";
inline constexpr std::string_view kRecoveryLockFile = ".ostrel-quenn-recovery.lock";

inline constexpr std::string_view kCollaborationLockType =
    "regular collaborative writer lock required";
inline constexpr std::string_view kVaultLockType = "regular vault owner required";
inline constexpr std::string_view kRecoveryLockType = "regular recovery writer lock required";

inline constexpr std::string_view kCollaborationLockHeld =
    "another Ostrel Quenn instance owns this collaboration store";
inline constexpr std::string_view kVaultLockHeld = "another Ostrel Quenn instance owns this vault";
inline constexpr std::string_view kRecoveryLockHeld =
    "another Ostrel Quenn instance owns this recovery store";

// A private store folder, opened and owned by this process.
struct OwnedStore {
  Root root;
  File owner;  // the open owner lock file; the store is owned while it stays open

  // Releases the owner lock file, then closes the folder; the failures of both are joined.
  base::Status Close();
};

// Takes the owner lock on the open file's first byte; fails at once when another handle has it.
base::Status lockSharedFile(int fd);
// Claims the store whose root is `root`: checks, opens (creating it 0600) and locks its lock
// file. The store is owned while the returned handle stays open.
base::Result<File> ClaimStore(const Root& root, StoreLock which);
// Opens the private store folder `dir` and claims it: `dir` must be absolute and clean (else
// `bad_path`); it is created (0700, with parents) when missing, must be a folder and no link
// (else `is_link`), gets the private protection, is opened as a confined root and claimed.
base::Result<OwnedStore> OpenOwnedStore(const std::string& dir, StoreLock which,
                                        std::string_view bad_path, std::string_view is_link);

}  // namespace platform
