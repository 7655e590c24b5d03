/*
 * Opens a project's history store and keeps shared per-folder state for stores on the same
 * revisions folder. openAt checks the identity, makes or verifies the private, revisions and git
 * folders, then, under an exclusive folder lock, opens the repository and reads the scope file.
 * All stores on the same cleaned path share one repositoryState. Its generation counter is
 * compared in refresh, which reopens the repository when the counter has moved on. TakeLease holds
 * the store mutex and a shared folder lock for one operation, and ReadFile reads bounded regular
 * files.
 */
#include "core/projecthistory/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "core/base/hash.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"
#include "core/projecthistory/internal/gitfs.h"

namespace projecthistory {

namespace {

// ASCII letters and digits only, whatever the locale.
bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `e` with the kind kNotFound when it says that something does not exist.
base::Error Kind(base::Error e) {
  if (e.sys == ENOENT) e.code = base::Code::kNotFound;
  return e;
}

// Makes the private folder `name` of `root` when asked (an existing one will do), then refuses
// anything there but a real folder with `message`.
base::Status PrivateFolder(const platform::Root& root, std::string_view name, bool create,
                           const char* message) {
  if (create) {
    auto made = root.Mkdir(name, 0700);
    // An existing entry is accepted here; the Stat below decides whether it is a folder.
    if (!made && made.error().sys != EEXIST) return made;
  }
  auto st = root.Stat(name, false);
  if (!st) return std::unexpected(Kind(st.error()));
  if (!S_ISDIR(st->st_mode)) return base::Fail(base::Code::kInvalid, message);
  return {};
}

}  // namespace

bool IsIdentity(std::string_view s) {
  // At most 120 bytes, starting with a letter or digit. For example, "p1" and "a_b.c-1" pass,
  // while ".a" and "-x" fail on their first character.
  return !s.empty() && s.size() <= 120 && IsAlnum(s.front()) &&
         std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return IsAlnum(c) || c == '_' || c == '.' || c == '-'; });
}

bool IsDigest(std::string_view s) {
  // Exactly 64 characters, all lowercase hex.
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string digest(std::string_view bytes) { return base::Sha256Hex(bytes); }

std::shared_ptr<repositoryState> repositoryStateFor(std::string_view path) {
  // The map lives for the whole process and entries are never removed, so each path opened keeps
  // its state.
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<repositoryState>> states;
  // The cleaned path is the key, so different spellings of the same folder share one state.
  std::string key = platform::CleanPath(path);
  std::lock_guard lock(mu);
  // operator[] creates an empty slot the first time a path is seen.
  std::shared_ptr<repositoryState>& state = states[key];
  if (!state) state = std::make_shared<repositoryState>();
  return state;
}

base::Result<std::unique_ptr<Store>> openAt(const platform::Root& project, std::string_view id,
                                            bool create) {
  if (!IsIdentity(id)) return base::Fail(base::Code::kInvalid, kInvalidIdentity);
  for (const char* folder : {kPrivateFolder, kRevisionsFolder}) {
    if (auto s = PrivateFolder(project, folder, create, kDirectoryLink); !s) {
      return std::unexpected(s.error());
    }
  }
  auto revisions = project.OpenRoot(kRevisionsFolder);
  if (!revisions) return std::unexpected(revisions.error());
  if (auto s = PrivateFolder(*revisions, kGitFolder, create, kObjectDirectoryLink); !s) {
    return std::unexpected(s.error());
  }

  std::shared_ptr<repositoryState> state = repositoryStateFor(revisions->path());
  // Held exclusively while the repository is opened or created and the scope is read, so no lease
  // holder with a shared lock runs meanwhile.
  std::unique_lock exclusive(state->lock);
  auto repo = openRepository(*revisions, create);
  if (!repo) return std::unexpected(repo.error());
  std::unique_ptr<Store> store(
      new Store(std::move(*revisions), std::string(id), std::move(*repo), std::move(state)));
  // A bad scope file fails the whole open, and the store is discarded.
  if (auto s = store->readScope(); !s) return std::unexpected(s.error());
  return store;
}

base::Result<std::unique_ptr<Store>> open(const std::string& path, std::string_view id,
                                          bool create) {
  auto project = platform::Root::Open(path);
  if (!project) return std::unexpected(Kind(project.error()));
  auto store = openAt(*project, id, create);
  (void)project->Close();
  return store;
}

Store::Store(platform::Root root, std::string id, Repository repo,
             std::shared_ptr<repositoryState> state)
    : root_(std::move(root)),
      id_(std::move(id)),
      repo_(std::move(repo)),
      state_(std::move(state)),
      generation_(state_->generation.load()) {}

Store::~Store() = default;

base::Status Store::Close() {
  std::lock_guard lock(mu_);
  // After the reset, TakeLease reports kStoreClosed.
  repo_.reset();
  return root_.Close();
}

base::Result<Store::Lease> Store::TakeLease() {
  // Locks are taken store mutex first, then the shared folder lock, and the Lease keeps both.
  std::unique_lock store(mu_);
  std::shared_lock folder(state_->lock);
  if (!repo_) return base::Fail(kStoreClosed);
  if (auto s = refresh(); !s) return std::unexpected(s.error());
  return Lease(std::move(store), std::move(folder));
}

base::Status Store::refresh() {
  const uint64_t now = state_->generation.load();
  // Called from TakeLease with mu_ held; an unchanged generation keeps the current repository.
  if (now == generation_) return {};
  auto repo = openRepository(root_, false);
  if (!repo) return std::unexpected(repo.error());
  repo_ = std::move(*repo);
  generation_ = now;
  return {};
}

base::Result<std::string> Store::ReadFile(std::string_view name, uint64_t limit) const {
  auto before = root_.Stat(name, false);
  if (!before) return std::unexpected(before.error());
  // A non-regular file or one over the limit is refused before it is opened.
  if (!S_ISREG(before->st_mode) || static_cast<uint64_t>(before->st_size) > limit) {
    return base::Fail(base::Code::kInvalid, kInvalidObject);
  }
  auto file = root_.OpenFile(name, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  struct stat now;
  // Device and inode must match the earlier stat, so a file replaced between stat and open is
  // refused.
  if (::fstat(file->fd(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != before->st_dev ||
      now.st_ino != before->st_ino) {
    return base::Fail(base::Code::kConflict, kObjectChanged);
  }
  // Reading one byte past the limit detects a file that grew after the stat.
  auto bytes = platform::ReadUpTo(file->fd(), limit + 1);
  if (!bytes || bytes->size() > limit) return base::Fail(base::Code::kLimit, kObjectExceedsLimit);
  return bytes;
}

}  // namespace projecthistory
