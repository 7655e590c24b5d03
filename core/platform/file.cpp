#include "core/platform/file.h"

#include <unistd.h>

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

base::Status SyncFd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return base::FailSys("fsync", errno);
  }
  return {};
}

}  // namespace platform
