#include "core/singleinstance/singleinstance.h"

#include <fcntl.h>

#include <cerrno>

#include "core/platform/private.h"

namespace singleinstance {

// Removing a held lock file cannot fail here as it does where files are locked against deletion,
// so the file stays and the lock is a byte-range lock on the open file: a second instance fails
// to take it, and a process that ends releases it with its descriptors.
base::Result<platform::File> CreateLockFile(const std::string& path, platform::LockMode mode) {
  platform::File f(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!f.valid()) return base::FailSys("open " + path, errno);
  if (auto s = platform::checkPrivateHandle(f.fd(), false); !s) return std::unexpected(s.error());
  if (auto s = platform::TryLockFirstByte(f.fd(), mode); !s) {
    return std::unexpected(base::Wrap(s.error(), path));
  }
  return f;
}

}  // namespace singleinstance
