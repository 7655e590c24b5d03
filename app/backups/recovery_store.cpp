/*
 * Opens the device backup store through the platform's owned-store helper with the recovery lock
 * kind and errors, and closes it once under the store mutex.
 */
#include "app/backups/recovery_store.h"

#include <string>
#include <utility>

#include "core/platform/owner_lock.h"

namespace app {

base::Result<std::unique_ptr<RecoveryStore>> RecoveryStore::Open(const std::string& folder) {
  auto store = platform::OpenOwnedStore(folder, platform::StoreLock::kRecovery, kErrRecoveryPath,
                                        kErrRecoveryLink);
  if (!store) return std::unexpected(std::move(store.error()));
  return std::unique_ptr<RecoveryStore>(new RecoveryStore(std::move(*store)));
}

base::Status RecoveryStore::Close() {
  // Holding mu_ waits for any record check, listing or deletion that holds it. closed_ makes later
  // calls return success without closing the store twice.
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  return store_.Close();
}

}  // namespace app
