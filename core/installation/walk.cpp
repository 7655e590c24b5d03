/*
 * Walks a folder tree through open descriptors, reporting the top folder first and then each entry
 * depth-first, with each folder's names in byte order, to one visit callback whose failure stops
 * the walk. Subfolders are opened relative to their parent with O_NOFOLLOW, so a folder swapped
 * for a link is refused instead of followed. SameFile and HashBounded let a caller confirm that a
 * descriptor still names a file it stat'd, and hash exactly the expected number of bytes from it.
 */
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

WalkEntry::Type TypeOf(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return WalkEntry::kFile;
    case DT_DIR:
      return WalkEntry::kFolder;
    case DT_LNK:
      return WalkEntry::kLink;
    default:
      return WalkEntry::kOther;
  }
}

struct Name {
  std::string name;
  unsigned char d_type;
  bool operator<(const Name& o) const { return name < o.name; }
};

// Lists a folder's entries without "." and "..", sorted by name so walks are repeatable. readdir's
// end and its failure are told apart only by errno, hence the resets to zero before each call.
base::Result<std::vector<Name>> SortedNames(int dir, const std::string& path) {
  // fdopendir takes the descriptor; give it its own.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::FailSys("open " + path, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return base::FailSys("open " + path, err);
  }
  std::vector<Name> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.push_back({std::string(n), e->d_type});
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
  for (const Name& n : *names) {
    WalkEntry e;
    // The top is ".", so its children get bare names: "a", then "a/b".
    e.path = path == "." ? n.name : path + "/" + n.name;
    // Points into the sorted list, so it stays valid only until this WalkFolder returns.
    e.name = n.name.c_str();
    e.dir = dir;
    e.type = TypeOf(n.d_type);
    // Filesystems that leave d_type unset get a no-follow stat instead.
    if (n.d_type == DT_UNKNOWN) {
      struct stat st;
      // An entry that cannot be examined is refused like a link.
      e.type = ::fstatat(dir, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? TypeOf(st.st_mode)
                                                                     : WalkEntry::kLink;
    }
    if (auto s = visit(e); !s) return s;
    // The visit sees a folder before its contents.
    if (e.type != WalkEntry::kFolder) continue;
    platform::File sub(::openat(dir, e.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) {
      // ELOOP or ENOTDIR means the name is no longer a real folder, for example because it was
      // replaced by a link after it was listed.
      if (errno == ELOOP || errno == ENOTDIR) return base::Fail(base::Code::kInvalid, kErrLinks);
      return base::FailSys("open " + e.path, errno);
    }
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
  struct stat st;
  if (::fstat(top, &st) != 0) return base::FailSys("stat .", errno);
  e.type = TypeOf(st.st_mode);
  if (auto s = visit(e); !s) return s;
  return WalkFolder(top, ".", visit);
}

bool SameFile(int fd, const struct stat& st) {
  struct stat now;
  return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

base::Result<std::string> HashBounded(int fd, int64_t bytes) {
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  return HashBounded(fd, bytes, std::span(buf.get(), kHashChunk));
}

base::Result<std::string> HashBounded(int fd, int64_t bytes, std::span<char> buffer) {
  base::Sha256Hasher hasher;
  // Reading one byte past the expected size catches growth. With bytes 10 the loop asks for up to
  // 11, so a 12-byte file ends at count 11 and a 9-byte one at 9, and both fail the check below.
  const uint64_t limit = static_cast<uint64_t>(bytes) + 1;
  uint64_t count = 0;
  while (count < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - count));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      // An interrupted read is retried without counting anything.
      if (errno == EINTR) continue;
      return base::FailSys("read", errno);
    }
    if (n == 0) break;
    hasher.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    count += static_cast<uint64_t>(n);
  }
  // A negative size wraps limit to 0, so nothing is read and the call fails here.
  if (count != static_cast<uint64_t>(bytes)) return base::Fail("size changed while reading");
  return hasher.FinishHex();
}

}  // namespace installation
