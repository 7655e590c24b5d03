#include "core/platform/owner_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/platform/atomic_root.h"
#include "core/platform/lock.h"
#include "core/platform/paths.h"
#include "core/platform/private.h"

namespace platform {
namespace {

struct LockSpec {
  std::string_view file;
  std::string_view wrong_type;
  std::string_view held;
  // Also examined (without following links) before opening; the open file is always checked.
  bool check_before_open;
};

LockSpec SpecOf(StoreLock which) {
  switch (which) {
    case StoreLock::kCollaboration:
      return {kCollaborationLockFile, kCollaborationLockType, kCollaborationLockHeld, false};
    case StoreLock::kVault:
      return {kVaultLockFile, kVaultLockType, kVaultLockHeld, true};
    case StoreLock::kRecovery:
      break;
  }
  return {kRecoveryLockFile, kRecoveryLockType, kRecoveryLockHeld, true};
}

std::unexpected<base::Error> Refuse(std::string_view message, int sys) {
  return std::unexpected(base::Error{std::string(message), sys, {}});
}

}  // namespace

base::Status OwnedStore::Close() {
  base::Failures failures;
  failures.Add(owner.Close());
  failures.Add(root.Close());
  return std::move(failures).Result();
}

base::Status lockSharedFile(int fd) { return TryLockFirstByte(fd); }

base::Result<File> ClaimStore(const Root& root, StoreLock which) {
  const LockSpec spec = SpecOf(which);
  if (spec.check_before_open) {
    auto st = root.Stat(spec.file, false);
    if (st && !S_ISREG(st->st_mode)) return Refuse(spec.wrong_type, 0);
    if (!st && st.error().sys != ENOENT) return std::unexpected(st.error());
  }
  auto f = root.OpenFile(spec.file, O_RDWR | O_CREAT, 0600);
  if (!f) {
    // The confined root refuses to open a folder for writing (EISDIR) or a link (ELOOP) at all:
    // those are the wrong type found on opening (for vault and recovery, swapped in after the
    // check).
    int err = f.error().sys;
    if (err == EISDIR || err == ELOOP) {
      return Refuse(spec.wrong_type, err);
    }
    return std::unexpected(f.error());
  }
  // The entry may have been swapped since it was examined: what was opened is what counts.
  struct stat st;
  if (::fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(spec.wrong_type, 0);
  auto locked = lockSharedFile(f->fd());
  if (!locked) return Refuse(spec.held, locked.error().sys);
  // Owned now: what writes killed half-way left beside their targets (in the store or in one of
  // its folders) can go.
  SweepLeftovers(root, ".", kPendingPrefix);
  if (auto entries = root.ReadDir(".")) {
    for (const DirEntry& e : *entries) {
      if (e.IsDir()) SweepLeftovers(root, e.name, kPendingPrefix);
    }
  }
  return f;
}

base::Result<OwnedStore> OpenOwnedStore(const std::string& dir, StoreLock which,
                                        std::string_view bad_path, std::string_view is_link) {
  if (dir.empty() || dir.front() != '/' || CleanPath(dir) != dir) {
    return Refuse(bad_path, 0);
  }
  if (auto s = MkdirAll(dir, 0700); !s) return std::unexpected(s.error());
  // Examined, protected and confined through one handle: a link swapped in for the folder
  // afterwards changes nothing. A final link opens as the link itself, or not at all.
  File handle(::open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!handle.valid()) return base::FailSys("open " + dir, errno);
  struct stat st;
  if (::fstat(handle.fd(), &st) != 0) return base::FailSys("stat " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return Refuse(is_link, 0);
  if (auto s = ProtectPrivateDirectoryHandle(handle.fd(), dir); !s) {
    return std::unexpected(s.error());
  }
  auto root = Root::Adopt(std::move(handle), dir);
  if (!root) return std::unexpected(std::move(root.error()));
  auto owner = ClaimStore(*root, which);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return OwnedStore{std::move(*root), std::move(*owner)};
}

}  // namespace platform
