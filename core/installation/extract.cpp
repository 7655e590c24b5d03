/*
 * Unpacks a pinned zip release into a new folder, reading the archive twice. First it checks the
 * arguments, the destination, and the archive's size and SHA-256. A first ZipReader then lists
 * every member, so that names, sizes, case-only duplicates and the inventory are checked before
 * anything is written. Next the folder is made, a second ZipReader writes the same members in the
 * same order, and Verify checks the result. Every failure after the folder exists goes through
 * Abandon.
 */
#include "core/installation/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "core/base/hash.h"
#include "core/base/text.h"
#include "core/installation/internal/walk.h"
#include "core/installation/inventory.h"
#include "core/installation/zip.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"
#include "core/platform/root.h"

namespace installation {
namespace {

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// Removes `destination` with everything in it; the failure joins `cause`.
base::Status Abandon(const std::string& destination, base::Error cause) {
  // The destination is absolute, clean and not "/", so rfind('/') finds its last slash: "/a/b"
  // removes "b" from "/a".
  auto parent = platform::Root::Open(platform::FolderOf(destination));
  base::Status removed = parent ? parent->RemoveAll(destination.substr(destination.rfind('/') + 1))
                                : base::Status(std::unexpected(parent.error()));
  if (!removed) cause.message += "; " + removed.error().message;
  return std::unexpected(std::move(cause));
}

base::Status WriteMembers(ZipReader& zip, const std::vector<ZipMember>& members,
                          const std::string& destination) {
  auto root = platform::Root::Open(destination);
  if (!root) return std::unexpected(root.error());
  std::unique_ptr<char[]> buf(new char[kZipChunk]);
  for (const ZipMember& m : members) {
    auto next = zip.Next();
    if (!next) return std::unexpected(next.error());
    // The second pass must meet the members in the same order and with the same names that the
    // first pass recorded; anything else is an extraction failure.
    if (!*next || (*next)->name != m.name) return base::Fail(kErrMemberExtract + m.name);
    const std::string folder = platform::FolderOf(m.name);
    if (folder != ".") {
      if (auto s = root->MkdirAll(folder, 0700); !s) return s;
    }
    const mode_t mode = (m.mode & 0111) != 0 ? 0700 : 0600;
    // O_EXCL refuses to open a file that already exists instead of overwriting it.
    auto out = root->OpenFile(m.name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!out) return std::unexpected(out.error());
    // Reading up to one byte past the declared size catches a member with longer data: with size
    // 10 the limit is 11, and 11 bytes read leave copied != 10. Shorter data fails the same check.
    const uint64_t limit = static_cast<uint64_t>(m.size) + 1;
    uint64_t copied = 0;
    bool failed = false;
    while (copied < limit) {
      auto n =
          zip.Read(buf.get(), static_cast<size_t>(std::min<uint64_t>(kZipChunk, limit - copied)));
      if (!n) {
        failed = true;
        break;
      }
      if (*n == 0) break;
      if (!platform::WriteAll(out->fd(), std::string_view(buf.get(), *n))) {
        failed = true;
        break;
      }
      copied += *n;
    }
    if (!out->Close()) failed = true;
    if (failed || copied != static_cast<uint64_t>(m.size)) {
      return base::Fail(kErrMemberExtract + m.name);
    }
  }
  return {};
}

}  // namespace

base::Status Extract(const std::string& archive, std::string_view sha256,
                     const std::string& destination, std::string_view component,
                     std::string_view version) {
  if (!base::IsSha256Hex(sha256) || destination.empty() || destination.front() != '/' ||
      platform::CleanPath(destination) != destination || destination == "/") {
    return Refuse(kErrPinnedDestination);
  }
  struct stat st;
  // Success means something already exists, a dangling link included, since lstat does not follow
  // links. Any error other than ENOENT refuses as well.
  if (::lstat(destination.c_str(), &st) == 0 || errno != ENOENT) {
    return Refuse(kErrDestinationExists);
  }
  if (!AncestorsWithoutLinks(destination)) return Refuse(kErrAncestors);

  // O_NONBLOCK keeps a FIFO from blocking the open; S_ISREG then refuses it.
  platform::File file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return base::FailSys("open " + archive, errno);
  if (::fstat(file.fd(), &st) != 0) return base::FailSys("stat " + archive, errno);
  if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > kMaxArchiveBytes) {
    return Refuse(kErrArchiveFile);
  }
  const int64_t size = st.st_size;
  auto digest = HashBounded(file.fd(), size);
  if (!digest || *digest != sha256) return Refuse(kErrArchiveIntegrity);

  std::vector<ZipMember> members;
  {
    auto zip = ZipReader::Open(file.fd(), size);
    if (!zip) return std::unexpected(zip.error());
    for (;;) {
      auto next = zip->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      members.push_back(std::move(**next));
      // Stops one past the limit, so an oversized archive is refused by the count check without
      // listing the rest: an archive of 40000 entries stops at 30002.
      if (members.size() > kMaxArchiveEntries) break;
    }
  }
  if (members.size() < kMinArchiveEntries || members.size() > kMaxArchiveEntries) {
    return Refuse(kErrArchiveEntries);
  }
  std::set<std::string> lowered;
  int64_t total = 0;
  bool inventory = false;
  for (const ZipMember& m : members) {
    // Lowered names make names that differ only in letter case count as duplicates; the inventory
    // file is found by its lowered name.
    std::string lower = base::ToLowerUnicode(m.name);
    if (!archiveName(m.name) || !m.regular || m.size < 0 || m.size > kMaxFileBytes ||
        !lowered.insert(lower).second) {
      return Refuse(kErrUnsafeArchiveMember);
    }
    total += m.size;
    if (total > kMaxTotalBytes) return Refuse(kErrArchiveSizeBound);
    inventory = inventory || lower == kInventoryFile;
  }
  if (!inventory) return Refuse(kErrInventoryMissing);

  // If this fails nothing has been created yet, so there is nothing to abandon.
  if (::mkdir(destination.c_str(), 0700) != 0) return base::FailSys("mkdir " + destination, errno);
  auto zip = ZipReader::Open(file.fd(), size);
  if (!zip) return Abandon(destination, zip.error());
  if (auto s = WriteMembers(*zip, members, destination); !s) return Abandon(destination, s.error());
  if (auto s = Verify(destination, component, version); !s) {
    return Abandon(destination, s.error());
  }
  return {};
}

}  // namespace installation
