#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "app/app.h"
#include "app/owner_lock.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"
#include "core/platform/private.h"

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
  if (dir.front() != '/' || platform::CleanPath(dir) != dir) {
    return base::Fail(std::string(kErrRecoveryPath));
  }
  if (auto s = platform::MkdirAll(dir, 0700); !s) return s;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return base::FailSys("lstat " + dir, errno);
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return base::Fail(std::string(kErrRecoveryLink));
  if (auto s = platform::ProtectPrivateDirectory(dir); !s) return s;
  auto root = platform::Root::Open(dir);
  if (!root) return std::unexpected(std::move(root.error()));

  std::lock_guard lock(recoveryMu);
  recovery = std::move(*root);
  auto owner = claimStore(*recovery, StoreLock::kRecovery);
  if (!owner) return std::unexpected(std::move(owner.error()));
  recoveryOwner = std::move(*owner);
  return {};
}

}  // namespace app
