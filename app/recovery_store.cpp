/*
 * Opens the recovery store under the configured recovery root. Only after openOwnedStore succeeds
 * does it hand the store's root and owner lock to the App, under recoveryMu.
 */
#include <string>

#include "app/app.h"
#include "app/owner_lock.h"

namespace app {
namespace {

constexpr std::string_view kRecoveryFolder = "recovery";

}  // namespace

base::Status App::openRecoveryStore() {
  auto store = openOwnedStore(storeFolder(options.RecoveryRoot, kRecoveryFolder),
                              StoreLock::kRecovery, kErrRecoveryPath, kErrRecoveryLink);
  if (!store) return std::unexpected(std::move(store.error()));
  std::lock_guard lock(recoveryMu);
  recovery = std::move(store->root);
  recoveryOwner = std::move(store->owner);
  return {};
}

}  // namespace app
