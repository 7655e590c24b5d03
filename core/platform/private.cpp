#include "core/platform/private.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;

// The folder already carries exactly the private protection: nothing to rewrite.
bool sameProtectedMode(const struct stat& st) {
  return (st.st_mode & 07777) == kPrivateDirectoryMode && st.st_uid == ::geteuid();
}

}  // namespace

base::Status ProtectPrivateDirectory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::FailSys("protect " + path, errno);
  if (!S_ISDIR(st.st_mode)) return base::FailSys("protect " + path, ENOTDIR);
  if (sameProtectedMode(st)) return {};
  // 0700 on someone else's folder would lock the current user out and keep the other one in.
  if (st.st_uid != ::geteuid()) return base::Fail(std::string(kPrivateDirectoryOwner));
  if (::chmod(path.c_str(), kPrivateDirectoryMode) != 0) {
    return base::FailSys("protect " + path, errno);
  }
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
