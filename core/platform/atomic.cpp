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

std::string TempName(const std::string& dir) {
  std::string raw = base::RandomBytes(kSuffixBytes);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  return dir + "/" + std::string(kAtomicTempPrefix) + base::Hex(bytes);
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
  auto made = MkdirAll(dir, 0700);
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
    std::string op("rename ");
    op += temp;
    op += ' ';
    op += path;
    return base::FailSys(op, err);
  }
  // The rename has put the new content in place; a folder sync that fails cannot undo that.
  (void)SyncFolder(dir);
  return {};
}

base::Status AtomicJSON(const std::string& path, const json::Value& value) {
  auto bytes = json::Write(value, json::kIndented);
  if (!bytes) return std::unexpected(bytes.error());
  return AtomicWrite(path, *bytes, 0600);
}

}  // namespace platform
