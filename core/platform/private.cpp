#include "core/platform/private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/platform/file.h"

namespace platform {
namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;

// The folder already carries exactly the private protection: nothing to rewrite.
bool SameProtectedMode(const struct stat& st) {
  return (st.st_mode & 07777) == kPrivateDirectoryMode && st.st_uid == ::geteuid();
}

}  // namespace

base::Status ProtectPrivateDirectory(const std::string& path) {
  // Examined and changed through one handle, so the folder cannot be swapped in between.
  File dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return base::FailSys("protect " + path, errno);
  return ProtectPrivateDirectoryHandle(dir.fd(), path);
}

base::Status ProtectPrivateDirectoryHandle(int dir, const std::string& path) {
  std::string op("protect ");
  op += path;
  struct stat st;
  if (::fstat(dir, &st) != 0) return base::FailSys(op, errno);
  if (!S_ISDIR(st.st_mode)) return base::FailSys(op, ENOTDIR);
  if (SameProtectedMode(st)) return {};
  // 0700 on someone else's folder would lock the current user out and keep the other one in.
  if (st.st_uid != ::geteuid()) return base::Fail(std::string(kPrivateDirectoryOwner));
  // An O_PATH handle also holds a folder of ours that we cannot read (say 0300), and fchmod does
  // not take one; its /proc name lets chmod reach exactly that folder.
  std::string proc("/proc/self/fd/");
  proc += std::to_string(dir);
  if (::chmod(proc.c_str(), kPrivateDirectoryMode) != 0) return base::FailSys(op, errno);
  return {};
}

base::Status checkPrivateHandle(int fd, bool directory) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    return base::Fail(std::string(kPrivateWrongType));
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return base::Fail(std::string(kPrivateWrongOwner));
  if ((st.st_mode & 077) != 0) return base::Fail(std::string(kPrivateOpenAccess));
  return {};
}

}  // namespace platform
