#include "core/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

File& File::operator=(File&& o) noexcept {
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
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close fails (Linux never leaves it open), so no retry.
  if (::close(fd) != 0 && errno != EINTR) return base::FailSys("close", errno);
  return {};
}

int File::release() { return std::exchange(fd_, -1); }

base::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::FailSys("write", errno);
    }
    if (n == 0) return base::FailSys("write", EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::string> ReadUpTo(int fd, uint64_t max, size_t spare) {
  constexpr size_t kChunk = 64 * 1024;
  std::string data;
  // A regular file says how much is coming: one allocation and one read for the whole of it,
  // and one more byte to see its end.
  size_t expect = static_cast<size_t>(std::min<uint64_t>(max, kChunk));
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expect = static_cast<size_t>(std::min<uint64_t>(max, static_cast<uint64_t>(st.st_size) + 1));
  }
  data.reserve(expect + spare);
  while (data.size() < max) {
    if (data.capacity() - data.size() <= spare) {
      data.reserve(data.size() + std::max(data.size(), kChunk) + spare);
    }
    const size_t have = data.size();
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(data.capacity() - have - spare, max - have));
    // Straight into the string's storage, which has the room.
    ssize_t n = 0;
    int err = 0;
    data.resize_and_overwrite(have + want, [&](char* p, size_t) {
      n = ::read(fd, p + have, want);
      err = errno;
      return have + (n > 0 ? static_cast<size_t>(n) : 0);
    });
    if (n < 0) {
      if (err == EINTR) continue;
      return base::FailSys("read", err);
    }
    if (n == 0) break;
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
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::FailSys(op, ENOTDIR);
  }
  if (errno != ENOENT) return base::FailSys(op, errno);
  std::string up = FolderOf(path);
  if (up != path && up != "." && up != "/") {
    if (auto made = MkdirAll(up, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Made meanwhile by someone else.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::FailSys(op, err);
  }
  if (::chmod(path.c_str(), mode) != 0) {
    op.replace(0, 5, "chmod");
    return base::FailSys(op, errno);
  }
  return {};
}

}  // namespace platform
