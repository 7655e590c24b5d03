#include "core/platform/atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/json/write.h"
#include "core/platform/file.h"

namespace platform {
namespace {

// Random bytes in the temporary name: concurrent writes in one folder never collide.
constexpr size_t kSuffixBytes = 8;

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

// Creates `dir` and its missing ancestors with `mode`; an existing folder is success.
base::Status MakeFolders(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::FailSys("mkdir " + dir, ENOTDIR);
  }
  if (errno != ENOENT) return base::FailSys("mkdir " + dir, errno);
  std::string up = FolderOf(dir);
  if (up != dir && up != "." && up != "/") {
    auto made = MakeFolders(up, mode);
    if (!made) return made;
  }
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  // Made meanwhile by someone else.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return base::FailSys("mkdir " + dir, err);
}

std::string TempName(const std::string& dir) {
  std::string raw = base::RandomBytes(kSuffixBytes);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  return dir + "/" + std::string(kAtomicTempPrefix) + base::Hex(bytes);
}

// Flushes the folder's entries, so the rename survives a crash.
base::Status SyncFolder(const std::string& dir) {
  File f(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f.valid()) return base::FailSys("sync " + dir, errno);
  auto synced = SyncFd(f.fd());
  // A file system that cannot sync folders (EINVAL) has no more durability to give.
  if (!synced && synced.error().sys != EINVAL)
    return std::unexpected(base::Wrap(synced.error(), dir));
  return {};
}

}  // namespace

base::Status protectAtomicFile(int fd, mode_t mode) {
  if (::fchmod(fd, mode & 07777) != 0) return base::FailSys("chmod", errno);
  if ((mode & 077) != 0) return {};
  // A private file belongs to the current user; a new file normally already does (it may not
  // when the folder hands its group or owner down, or the file system maps owners).
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::FailSys("stat", errno);
  uid_t me = ::geteuid();
  if (st.st_uid != me && ::fchown(fd, me, static_cast<gid_t>(-1)) != 0) {
    return base::FailSys("chown", errno);
  }
  return {};
}

base::Status AtomicWrite(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = FolderOf(path);
  auto made = MakeFolders(dir, 0700);
  if (!made) return made;

  std::string temp;
  File f;
  for (int attempt = 0; !f.valid(); ++attempt) {
    temp = TempName(dir);
    f = File(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f.valid() && (errno != EEXIST || attempt == 3)) {
      return base::FailSys("create " + temp, errno);
    }
  }

  base::Status st = protectAtomicFile(f.fd(), mode);
  if (st) {
    st = WriteAll(f.fd(), data);
    if (st) st = SyncFd(f.fd());
  }
  base::Status closed = f.Close();
  if (st && !closed) st = closed;
  if (!st) {
    ::unlink(temp.c_str());
    return std::unexpected(base::Wrap(st.error(), temp));
  }

  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::FailSys("rename " + temp + " " + path, err);
  }
  return SyncFolder(dir);
}

base::Status AtomicJSON(const std::string& path, const json::Value& value) {
  auto bytes = json::Write(value, json::kIndented);
  if (!bytes) return std::unexpected(bytes.error());
  return AtomicWrite(path, *bytes, 0600);
}

}  // namespace platform
