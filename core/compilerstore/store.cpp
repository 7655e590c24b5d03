/*
 * Makes the store and catalog folders and serializes store operations with a file lock. New checks
 * both paths, creates them and the store's four subfolders, and refuses any that does not end up a
 * folder. Store::locked opens the store folder, opens or creates store.lock, waits for its
 * exclusive lock through lockFile, and runs the operation while the lock is held.
 */
#include "core/compilerstore/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/compilerstore/files.h"
#include "core/platform/file.h"
#include "core/platform/lock.h"
#include "core/platform/paths.h"

namespace compilerstore {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr std::string_view kStoreFolders[] = {"blobs", "components", "recipes", kPendingFolder};

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// Makes the folder `path` with its parents; it must then be a folder, not a link.
base::Status MakeFolder(const std::string& path) {
  // Relative paths, "/" and any path that CleanPath would change are refused.
  if (path.empty() || path.front() != '/' || platform::CleanPath(path) != path || path == "/") {
    return Refuse(kErrStorePaths);
  }
  if (auto made = platform::MkdirAll(path, kFolderMode); !made) return made;
  struct stat st;
  // lstat does not follow links, so a link at the final path is refused even when it points at a
  // folder.
  if (::lstat(path.c_str(), &st) != 0) return base::FailSys("lstat " + path, errno);
  if (!S_ISDIR(st.st_mode)) return Refuse(kErrLinkedDirectory);
  return {};
}

}  // namespace

void Write(json::Writer& w, const Plan& p) {
  w.BeginObject();
  w.FieldInt("components", p.components);
  w.Key("missing");
  w.BeginArray();
  for (const Component& c : p.missing) Write(w, c);
  w.EndArray();
  w.FieldInt("downloadBytes", p.downloadBytes);
  w.FieldInt("reusedBytes", p.reusedBytes);
  w.EndObject();
}

base::Result<Store> New(const std::string& root, const std::string& catalog) {
  for (const std::string* path : {&root, &catalog}) {
    if (auto made = MakeFolder(*path); !made) return std::unexpected(std::move(made.error()));
  }
  auto store = platform::Root::Open(root);
  if (!store) return std::unexpected(std::move(store.error()));
  for (std::string_view folder : kStoreFolders) {
    auto made = store->Mkdir(folder, kFolderMode);
    // An existing subfolder is accepted; whether it is a real folder is checked next.
    if (!made && made.error().sys != EEXIST) return std::unexpected(std::move(made.error()));
    auto st = store->Stat(folder, false);
    if (!st) return std::unexpected(std::move(st.error()));
    if (!S_ISDIR(st->st_mode)) return base::Fail(base::Code::kInvalid, kErrLinkedSubdirectory);
  }
  return Store{root, catalog};
}

base::Status lockFile(const base::Context& ctx, int fd) {
  for (;;) {
    auto locked = platform::TryLockFirstByte(fd, platform::LockMode::kExclusive);
    // Only a conflict is retried; success or any other error ends the loop. If the context ends
    // during the wait, its error is returned.
    if (locked || locked.error().code != base::Code::kConflict) return locked;
    if (ctx.SleepFor(kLockRetry)) return std::unexpected(*ctx.Err());
  }
}

base::Status tryCatalogUseLock(int fd, bool exclusive) {
  auto locked = platform::TryLockFirstByte(
      fd, exclusive ? platform::LockMode::kExclusive : platform::LockMode::kShared);
  // A lock held in a conflicting mode is reported as the catalog being in use.
  if (!locked && locked.error().code == base::Code::kConflict) {
    return base::Fail(base::Code::kConflict, kErrCatalogInUse);
  }
  return locked;
}

base::Status Store::locked(const base::Context& ctx, const LockedOperation& op) const {
  auto root = platform::Root::Open(Root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto seen = root->Stat(kStoreLockFile, false);
  // The lock file must be a regular file when present; a missing one is created next.
  if (seen && !S_ISREG(seen->st_mode)) return Refuse(kErrStoreLock);
  if (!seen && !notExist(seen.error())) return std::unexpected(std::move(seen.error()));
  auto file = root->OpenFile(kStoreLockFile, O_RDWR | O_CREAT | O_NONBLOCK, 0600);
  if (!file) {
    // A folder (EISDIR) or a link (ELOOP) put in place after the look-up.
    const int err = file.error().sys;
    if (err == EISDIR || err == ELOOP) return Refuse(kErrStoreLock);
    return std::unexpected(std::move(file.error()));
  }
  struct stat opened;
  // Checked again on the open handle, since the entry may have been replaced after the look-up.
  if (::fstat(file->fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return Refuse(kErrStoreLock);
  if (auto held = lockFile(ctx, file->fd()); !held) return held;
  auto result = op(*root);
  // Closing the lock file's only handle releases the lock.
  (void)file->Close();
  return result;
}

}  // namespace compilerstore
