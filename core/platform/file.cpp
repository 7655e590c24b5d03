/*
 * Implements File's ownership of one descriptor and the POSIX helpers around it: full writes,
 * bounded reads, fsync of files and folders, finding a path's parent folder and creating folder
 * chains. The read, write and fsync loops retry EINTR and turn other errno values into
 * base::FailSys errors named after the operation. FolderOf drives MkdirAll's climb up the missing
 * ancestors, and SyncFolder opens a folder only to pass it to SyncFolderFd.
 */
#include "core/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/base/read.h"

namespace platform {

File& File::operator=(File&& o) noexcept {
  // Without this check, self-assignment would close the descriptor that o.release() then hands
  // back.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status File::Close() {
  // A second Close succeeds; fd_ is set to -1 before close, so the destructor never closes the
  // number again.
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close fails (Linux never leaves it open), so no retry.
  if (::close(fd) != 0 && errno != EINTR) return base::FailSys("close", errno);
  return {};
}

int File::release() { return std::exchange(fd_, -1); }

base::ReadFunc FileReader(int fd) {
  return [fd](char* p, size_t n) -> base::Result<size_t> {
    while (true) {
      ssize_t got = ::read(fd, p, n);
      // A result of 0 is end of file and is returned as a length of 0.
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::FailSys("read", errno);
    }
  };
}

base::WriteFunc FileWriter(int fd) {
  return [fd](const char* p, size_t n) -> base::Result<size_t> {
    // Success reports all n bytes, because WriteAll either writes everything or fails.
    if (auto s = WriteAll(fd, std::string_view(p, n)); !s) return std::unexpected(s.error());
    return n;
  };
}

base::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::FailSys("write", errno);
    }
    // A write that returns 0 for non-empty data would make this loop spin forever, so it is
    // reported as EIO.
    if (n == 0) return base::FailSys("write", EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::string> ReadUpTo(int fd, uint64_t max, size_t spare) {
  // A regular file says how much is coming.
  size_t expect = base::kReadStep;
  struct stat st;
  // A 100-byte regular file gives an expected size of 101; empty files, pipes and a failed fstat
  // keep kReadStep.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expect = static_cast<size_t>(st.st_size) + 1;
  }
  std::string data;
  if (auto s = base::ReadUpTo(FileReader(fd), max, data, expect, spare); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return data;
}

base::Status SyncFd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return base::FailSys("fsync", errno);
  }
  return {};
}

base::Status SyncFolderFd(int fd) {
  auto synced = SyncFd(fd);
  // A file system that cannot sync folders (EINVAL) has no more durability to give.
  if (!synced && synced.error().sys != EINVAL) return synced;
  return {};
}

base::Status SyncFolder(const std::string& path) {
  File f(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f.valid()) {
    std::string op("sync ");
    op += path;
    return base::FailSys(op, errno);
  }
  auto synced = SyncFolderFd(f.fd());
  if (!synced) return std::unexpected(base::Wrap(synced.error(), path));
  return {};
}

std::string FolderOf(std::string_view path) {
  // Trailing slashes are skipped: "a/b/" gives "a", "a//b" gives "a", "/a" gives "/", "a" and ""
  // give ".", and "///" gives "/".
  size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return path.empty() ? "." : "/";
  size_t slash = path.rfind('/', last);
  if (slash == std::string_view::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string_view::npos) return "/";
  return std::string(path.substr(0, end + 1));
}

base::Status MkdirAll(const std::string& path, mode_t mode) {
  std::string op("mkdir ");
  op += path;
  struct stat st;
  // An existing folder is success; an existing non-folder fails with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::FailSys(op, ENOTDIR);
  }
  // Stat errors other than a missing path, such as EACCES, stop here.
  if (errno != ENOENT) return base::FailSys(op, errno);
  std::string up = FolderOf(path);
  // The climb stops at "." and "/" and when FolderOf returns the path unchanged, so the recursion
  // always ends.
  if (up != path && up != "." && up != "/") {
    if (auto made = MkdirAll(up, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Made meanwhile by someone else.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::FailSys(op, err);
  }
  // chmod sets the exact mode, because mkdir narrows it by the umask, for example 0777 under umask
  // 022 becomes 0755.
  if (::chmod(path.c_str(), mode) != 0) {
    op.replace(0, 5, "chmod");
    return base::FailSys(op, errno);
  }
  return {};
}

}  // namespace platform
