#include "core/installation/internal/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/hash.h"
#include "core/installation/inventory.h"
#include "core/platform/file.h"

namespace installation {
namespace {

constexpr size_t kHashChunk = 1 << 20;

WalkEntry::Type TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return WalkEntry::kFile;
  if (S_ISDIR(mode)) return WalkEntry::kFolder;
  if (S_ISLNK(mode)) return WalkEntry::kLink;
  return WalkEntry::kOther;
}

base::Result<std::vector<std::string>> SortedNames(int dir, const std::string& path) {
  // fdopendir takes the descriptor; give it its own.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::FailSys("open " + path, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return base::FailSys("open " + path, err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::FailSys("read " + path, err);
  std::sort(names.begin(), names.end());
  return names;
}

base::Status WalkFolder(int dir, const std::string& path,
                        const std::function<base::Status(const WalkEntry&)>& visit) {
  auto names = SortedNames(dir, path);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    WalkEntry e;
    e.path = path == "." ? name : path + "/" + name;
    e.name = name.c_str();
    e.dir = dir;
    if (::fstatat(dir, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
      e.type = WalkEntry::kLink;  // cannot be examined: refused like a link
      std::memset(&e.st, 0, sizeof e.st);
    } else {
      e.type = TypeOf(e.st.st_mode);
    }
    if (auto s = visit(e); !s) return s;
    if (e.type != WalkEntry::kFolder) continue;
    platform::File sub(
        ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) return base::FailSys("open " + e.path, errno);
    if (!SameFile(sub.fd(), e.st)) return base::Fail("folder changed while walking: " + e.path);
    if (auto s = WalkFolder(sub.fd(), e.path, visit); !s) return s;
  }
  return {};
}

}  // namespace

base::Status Walk(int top, const std::function<base::Status(const WalkEntry&)>& visit) {
  WalkEntry e;
  e.path = ".";
  e.name = ".";
  e.dir = -1;
  if (::fstat(top, &e.st) != 0) return base::FailSys("stat .", errno);
  e.type = TypeOf(e.st.st_mode);
  if (auto s = visit(e); !s) return s;
  return WalkFolder(top, ".", visit);
}

bool SameFile(int fd, const struct stat& st) {
  struct stat now;
  return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

base::Result<std::string> HashBounded(int fd, int64_t bytes) {
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  base::Sha256Hasher hasher;
  const uint64_t limit = static_cast<uint64_t>(bytes) + 1;
  uint64_t count = 0;
  while (count < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kHashChunk, limit - count));
    ssize_t n = ::read(fd, buf.get(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::FailSys("read", errno);
    }
    if (n == 0) break;
    hasher.Update(std::string_view(buf.get(), static_cast<size_t>(n)));
    count += static_cast<uint64_t>(n);
  }
  if (count != static_cast<uint64_t>(bytes)) return base::Fail("size changed while reading");
  return hasher.FinishHex();
}

}  // namespace installation
