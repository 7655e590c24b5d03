#include <string>

#include "app/app.h"
#include "app/owner_lock.h"

namespace app {
namespace {

constexpr std::string_view kRecoveryFolder = "recovery";

}  // namespace

base::Status App::openRecoveryStore() {
  std::string dir = options.RecoveryRoot;
  if (dir.empty()) {
    // Without the platform application there is no data folder: the relative name is refused.
    dir = platform ? platform->Paths.Data + "/" + std::string(kRecoveryFolder)
                   : std::string(kRecoveryFolder);
  }
  auto store = openOwnedStore(dir, StoreLock::kRecovery, kErrRecoveryPath, kErrRecoveryLink);
  if (!store) return std::unexpected(std::move(store.error()));
  std::lock_guard lock(recoveryMu);
  recovery = std::move(store->root);
  recoveryOwner = std::move(store->owner);
  return {};
}

}  // namespace app
