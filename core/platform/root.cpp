#include "core/platform/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/platform/paths.h"

namespace platform {
namespace {

constexpr uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
// openat2 asks for a retry when a rename elsewhere raced a ".." lookup; a few suffice.
constexpr int kRaceRetries = 16;

std::string Shown(std::string_view name) { return name.empty() ? "." : std::string(name); }

base::Error Fault(std::string_view op, std::string_view name, int err, std::string_view reason) {
  std::string msg(op);
  msg += ' ';
  msg += Shown(name);
  msg += ": ";
  msg += reason;
  return base::Error{std::move(msg), err, {}};
}

// A failure of a syscall on `name`; the resolution refusals get their own words.
base::Error SysFault(std::string_view op, std::string_view name, int err) {
  switch (err) {
    case EXDEV:
      return Fault(op, name, err, kPathEscapes);
    case ELOOP:
      return Fault(op, name, err, kLinkRefused);
    case ENOSYS:
      return Fault(op, name, err, kNoOpenat2);
    default:
      return Fault(op, name, err, std::strerror(err));
  }
}

// A plain (non-resolution) failure: EXDEV from rename across mounts is not an escape.
base::Error PlainFault(std::string_view op, std::string_view name, int err) {
  return Fault(op, name, err, std::strerror(err));
}

// openat2 beneath `dirfd`, refusing every link; the descriptor or -errno.
int Openat2(int dirfd, const std::string& name, uint64_t flags, uint64_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & (O_CREAT | __O_TMPFILE)) ? mode : 0;
  how.resolve = kResolve;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    int err = errno;
    if (err == EINTR || (err == EAGAIN && attempt < kRaceRetries)) continue;
    return -err;
  }
}

// The lexical form of a root-relative name: "." for the root itself, else its parts joined by
// single slashes with "." and "a/.." folded away. Links are refused, so folding ".." lexically
// names the same entry the kernel would reach, and a name that climbs above the root is known
// here before any system call.
base::Result<std::string> Clean(std::string_view op, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(Fault(op, name, EINVAL, kInvalidName));
  }
  if (!name.empty() && name.front() == '/') {
    return std::unexpected(Fault(op, name, EXDEV, kPathEscapes));
  }
  std::string clean = CleanPath(name);
  if (clean == ".." || clean.starts_with("../")) {
    return std::unexpected(Fault(op, name, EXDEV, kPathEscapes));
  }
  return clean;
}

// The folder holding an entry, opened beneath the root, and the entry's own name in it.
struct Parent {
  File dir;  // Empty when the folder is the root itself.
  int fd = -1;
  std::string base;
};

// Splits a cleaned name that is not the root into its folder (opened) and last part.
base::Result<Parent> OpenParent(int rootfd, std::string_view op, std::string_view shown,
                                const std::string& clean) {
  Parent p;
  size_t slash = clean.rfind('/');
  if (slash == std::string::npos) {
    p.fd = rootfd;
    p.base = clean;
    return p;
  }
  p.base = clean.substr(slash + 1);
  int fd = Openat2(rootfd, clean.substr(0, slash), O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return std::unexpected(SysFault(op, shown, -fd));
  p.dir = File(fd);
  p.fd = fd;
  return p;
}

// The folders and last parts of the two names of a rename or link, `from` under the root
// `from_root` and `to` under `to_root`; neither may be its root.
base::Result<std::pair<Parent, Parent>> OpenParents(int from_root, int to_root, std::string_view op,
                                                    std::string_view from, std::string_view to) {
  std::string shown = Shown(from) + " " + Shown(to);
  auto cfrom = Clean(op, from);
  if (!cfrom) return std::unexpected(cfrom.error());
  auto cto = Clean(op, to);
  if (!cto) return std::unexpected(cto.error());
  if (*cfrom == "." || *cto == ".") return std::unexpected(Fault(op, shown, EINVAL, kInvalidName));
  auto pfrom = OpenParent(from_root, op, shown, *cfrom);
  if (!pfrom) return std::unexpected(pfrom.error());
  auto pto = OpenParent(to_root, op, shown, *cto);
  if (!pto) return std::unexpected(pto.error());
  return std::pair{std::move(*pfrom), std::move(*pto)};
}

EntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// The type of `name` in the open folder `dirfd`, from d_type or, when the file system does not
// report it, from the entry itself (never following a link).
base::Result<EntryType> TypeOf(int dirfd, const dirent* e) {
  switch (e->d_type) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kDirectory;
    case DT_LNK:
      return EntryType::kSymlink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::kOther;
  }
  struct stat st;
  if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(base::Error{"", errno, {}});
  }
  return TypeOfMode(st.st_mode);
}

// Reads every entry of the folder open at `fd` (taken over and closed). The errno on failure.
base::Result<std::vector<DirEntry>> ListFd(File dir) {
  DIR* d = ::fdopendir(dir.fd());
  if (d == nullptr) return std::unexpected(base::Error{"", errno, {}});
  dir.release();
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    auto type = TypeOf(::dirfd(d), e);
    if (!type) {
      // Removed between listing and examining: it is no longer an entry.
      if (type.error().sys == ENOENT) continue;
      err = type.error().sys;
      break;
    }
    out.push_back(DirEntry{e->d_name, *type});
  }
  ::closedir(d);
  if (err != 0) return std::unexpected(base::Error{"", err, {}});
  return out;
}

// Removes `base` in the folder `parentfd` and everything below it. Each folder is opened with
// O_NOFOLLOW by its single name, so a link met anywhere is removed, never entered. The errno.
int RemoveTree(int parentfd, const std::string& base) {
  if (::unlinkat(parentfd, base.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  int fd = ::openat(parentfd, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  File dir(fd);
  File listing(::dup(fd));
  if (!listing.valid()) return errno;
  // Names are gathered before anything is removed: unlinking while readdir walks the same
  // folder may skip entries.
  auto entries = ListFd(std::move(listing));
  if (!entries) return entries.error().sys;
  for (const DirEntry& e : *entries) {
    int err = RemoveTree(dir.fd(), e.name);
    if (err != 0) return err;
  }
  if (::unlinkat(parentfd, base.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

base::Result<Root> Root::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PlainFault("open", path, errno));
  return Adopt(File(fd), path);
}

base::Result<Root> Root::Adopt(File dir, std::string path) {
  const int fd = dir.fd();
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(PlainFault("open", path, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(PlainFault("open", path, ENOTDIR));
  // Refuse now, with a clear message, on a kernel that cannot confine lookups (older container
  // seccomp filters answer EPERM for system calls they do not know).
  int probe = Openat2(fd, ".", O_PATH | O_DIRECTORY, 0);
  if (probe == -EPERM) return std::unexpected(Fault("open", path, ENOSYS, kNoOpenat2));
  if (probe < 0) return std::unexpected(SysFault("open", path, -probe));
  ::close(probe);
  return Root(std::move(dir), std::move(path));
}

base::Result<File> Root::OpenFile(std::string_view name, int flags, mode_t mode) const {
  auto clean = Clean("open", name);
  if (!clean) return std::unexpected(clean.error());
  int fd = Openat2(dir_.fd(), *clean, static_cast<uint64_t>(flags) | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(SysFault("open", name, -fd));
  return File(fd);
}

base::Result<struct stat> Root::Stat(std::string_view name, bool follow) const {
  auto clean = Clean("stat", name);
  if (!clean) return std::unexpected(clean.error());
  struct stat st;
  if (!follow && *clean != "." && clean->find('/') == std::string::npos) {
    // One entry of the folder itself: nothing to resolve, so one call does.
    if (::fstatat(dir_.fd(), clean->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(SysFault("stat", name, errno));
    }
    return st;
  }
  // With O_PATH and O_NOFOLLOW openat2 hands back the final link itself instead of refusing it.
  int fd = Openat2(dir_.fd(), *clean, O_PATH | (follow ? 0 : O_NOFOLLOW), 0);
  if (fd < 0) return std::unexpected(SysFault("stat", name, -fd));
  File f(fd);
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(PlainFault("stat", name, errno));
  return st;
}

base::Status Root::Mkdir(std::string_view name, mode_t mode) const {
  auto clean = Clean("mkdir", name);
  if (!clean) return std::unexpected(clean.error());
  if (*clean == ".") return std::unexpected(PlainFault("mkdir", name, EEXIST));
  auto parent = OpenParent(dir_.fd(), "mkdir", name, *clean);
  if (!parent) return std::unexpected(parent.error());
  if (::mkdirat(parent->fd, parent->base.c_str(), mode) != 0) {
    return std::unexpected(PlainFault("mkdir", name, errno));
  }
  return {};
}

base::Status Root::MkdirAll(std::string_view name, mode_t mode) const {
  auto clean = Clean("mkdir", name);
  if (!clean) return std::unexpected(clean.error());
  if (*clean == ".") return {};
  int fd = Openat2(dir_.fd(), *clean, O_PATH | O_DIRECTORY, 0);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (fd != -ENOENT) return std::unexpected(SysFault("mkdir", name, -fd));
  size_t slash = clean->rfind('/');
  if (slash != std::string::npos) {
    auto up = MkdirAll(std::string_view(*clean).substr(0, slash), mode);
    if (!up) return up;
  }
  auto made = Mkdir(*clean, mode);
  if (made || made.error().sys != EEXIST) return made;
  // Created meanwhile by someone else: fine when it is a folder.
  auto st = Stat(*clean, false);
  if (st && S_ISDIR(st->st_mode)) return {};
  return std::unexpected(PlainFault("mkdir", name, st ? ENOTDIR : st.error().sys));
}

base::Status Root::Rename(std::string_view from, std::string_view to) const {
  return Rename(from, *this, to);
}

base::Status Root::Rename(std::string_view from, const Root& dest, std::string_view to) const {
  auto both = OpenParents(dir_.fd(), dest.dir_.fd(), "rename", from, to);
  if (!both) return std::unexpected(both.error());
  auto& [pfrom, pto] = *both;
  if (::renameat(pfrom.fd, pfrom.base.c_str(), pto.fd, pto.base.c_str()) != 0) {
    return std::unexpected(PlainFault("rename", Shown(from) + " " + Shown(to), errno));
  }
  return {};
}

base::Status Root::Link(std::string_view from, std::string_view to) const {
  auto both = OpenParents(dir_.fd(), dir_.fd(), "link", from, to);
  if (!both) return std::unexpected(both.error());
  auto& [pfrom, pto] = *both;
  // Without AT_SYMLINK_FOLLOW a final link is linked itself, never its target.
  if (::linkat(pfrom.fd, pfrom.base.c_str(), pto.fd, pto.base.c_str(), 0) != 0) {
    return std::unexpected(PlainFault("link", Shown(from) + " " + Shown(to), errno));
  }
  return {};
}

base::Status Root::Remove(std::string_view name) const {
  auto clean = Clean("remove", name);
  if (!clean) return std::unexpected(clean.error());
  if (*clean == ".") return std::unexpected(Fault("remove", name, EINVAL, kInvalidName));
  auto parent = OpenParent(dir_.fd(), "remove", name, *clean);
  if (!parent) return std::unexpected(parent.error());
  if (::unlinkat(parent->fd, parent->base.c_str(), 0) == 0) return {};
  if (errno == EISDIR && ::unlinkat(parent->fd, parent->base.c_str(), AT_REMOVEDIR) == 0) {
    return {};
  }
  return std::unexpected(PlainFault("remove", name, errno));
}

base::Status Root::RemoveAll(std::string_view name) const {
  auto clean = Clean("remove", name);
  if (!clean) return std::unexpected(clean.error());
  if (*clean == ".") return std::unexpected(Fault("remove", name, EINVAL, kInvalidName));
  auto parent = OpenParent(dir_.fd(), "remove", name, *clean);
  if (!parent) {
    if (parent.error().sys == ENOENT) return {};
    return std::unexpected(parent.error());
  }
  int err = RemoveTree(parent->fd, parent->base);
  if (err != 0) return std::unexpected(PlainFault("remove", name, err));
  return {};
}

base::Result<Root> Root::OpenRoot(std::string_view name) const {
  auto clean = Clean("open", name);
  if (!clean) return std::unexpected(clean.error());
  int fd = Openat2(dir_.fd(), *clean, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return std::unexpected(SysFault("open", name, -fd));
  return Root(File(fd), *clean == "." ? path_ : path_ + "/" + *clean);
}

base::Result<std::vector<DirEntry>> Root::ReadDir(std::string_view name) const {
  auto clean = Clean("readdir", name);
  if (!clean) return std::unexpected(clean.error());
  int fd = Openat2(dir_.fd(), *clean, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return std::unexpected(SysFault("readdir", name, -fd));
  auto entries = ListFd(File(fd));
  if (!entries) return std::unexpected(PlainFault("readdir", name, entries.error().sys));
  return entries;
}

base::Status Root::SyncDir(std::string_view name) const {
  auto clean = Clean("sync", name);
  if (!clean) return std::unexpected(clean.error());
  int fd = Openat2(dir_.fd(), *clean, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return std::unexpected(SysFault("sync", name, -fd));
  File dir(fd);
  auto synced = SyncFolderFd(dir.fd());
  if (!synced) return std::unexpected(PlainFault("sync", name, synced.error().sys));
  return {};
}

}  // namespace platform
