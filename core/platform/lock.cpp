#include "core/platform/lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace platform {

base::Status TryLockFirstByte(int fd, LockMode mode) {
  // Open-file-description locks, never classic F_SETLK ones: those belong to the process, so a
  // second open in the same process would be granted the lock and closing any descriptor of the
  // file would drop it.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = mode == LockMode::kShared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    base::Error e = base::SysError("lock", errno);
    if (errno == EAGAIN || errno == EACCES) e.code = base::Code::kConflict;
    return std::unexpected(std::move(e));
  }
  return {};
}

base::Status TryLockFirstByte(int fd) { return TryLockFirstByte(fd, LockMode::kExclusive); }

}  // namespace platform
