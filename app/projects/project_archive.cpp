#include "app/projects/project_archive.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"
#include "core/projecthistory/revision.h"

namespace app {

namespace {

// The tail after the end blocks is read in pieces of this size; members are copied in larger ones.
constexpr size_t kTailPiece = 32768;
constexpr size_t kCopyPiece = 262144;

constexpr std::array<std::string_view, 3> kMetadataMembers = {
    kProjectDocument, kToolchainLockDocument, kMediaCatalogDocument};

bool IsMetadataMember(std::string_view name) {
  return std::find(kMetadataMembers.begin(), kMetadataMembers.end(), name) !=
         kMetadataMembers.end();
}

// The member name with a leading "./" and one final "/" dropped.
std::string_view MemberName(std::string_view name) {
  if (name.size() > 1 && name.starts_with("./")) name.remove_prefix(2);
  if (name.ends_with('/')) name.remove_suffix(1);
  return name;
}

// True when `name` cannot be a member: empty, not clean, or with a character that some file
// system reads as a separator, a drive or the end of the name.
bool UnsafeName(std::string_view name) {
  return name.empty() || platform::CleanPath(name) != name ||
         name.find_first_of(std::string_view("\\\0\r\n:", 5)) != std::string_view::npos;
}

// A bound or limit failure of the decompressed stream reads as the archive being too large.
base::Error Expanded(base::Error e) {
  if (e.code == base::Code::kLimit) return base::Error{kErrArchiveTooLarge, 0, {}, e.code};
  return e;
}

// Copies the current member into a new file `name` beneath `root`, hashing it on the way.
base::Result<fileRecord> WriteMember(archive::TarReader& tar, const platform::Root& root,
                                     const std::string& name, int64_t size) {
  if (auto made = root.MkdirAll(platform::FolderOf(name), 0700); !made)
    return std::unexpected(std::move(made.error()));
  auto file = root.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  base::Sha256Hasher hash;
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyPiece);
  int64_t copied = 0;
  while (true) {
    auto n = tar.Read(buffer.get(), kCopyPiece);
    if (!n) return std::unexpected(Expanded(std::move(n.error())));
    if (*n == 0) break;
    hash.Update(std::string_view(buffer.get(), *n));
    if (auto w = platform::WriteAll(file->fd(), std::string_view(buffer.get(), *n)); !w) {
      return std::unexpected(std::move(w.error()));
    }
    copied += static_cast<int64_t>(*n);
  }
  if (auto closed = file->Close(); !closed) return std::unexpected(std::move(closed.error()));
  if (copied != size) return base::Fail(kErrArchiveMemberIncomplete);
  return fileRecord{name, size, hash.FinishHex()};
}

// The members of the archive into `root` and `out`, up to the end blocks.
base::Status ReadMembers(archive::TarReader& tar, const platform::Root& root, projectSnapshot& out,
                         const projectArchiveLimits& limits) {
  std::set<std::string> seen;
  size_t accepted = 0;
  while (true) {
    auto next = tar.Next();
    if (!next) return std::unexpected(Expanded(std::move(next.error())));
    if (!*next) return {};
    const archive::TarHeader& h = **next;
    const std::string name(MemberName(h.name));
    std::string lower = base::ToLowerUnicode(name);
    if (accepted >= limits.members || UnsafeName(name) || seen.contains(lower)) {
      return base::Fail(kErrArchiveMemberName);
    }
    const bool folder = h.type == archive::kTypeDirectory && (name == "media" || name == "history");
    const bool metadata = IsMetadataMember(name);
    if (!metadata && !folder && !IsProjectFileName(name)) return base::Fail(kErrArchiveMemberName);
    seen.insert(std::move(lower));
    ++accepted;
    if (folder) continue;
    const int64_t bound = name == kProjectDocument ? limits.document_bytes : limits.member_bytes;
    if (h.type != archive::kTypeRegular || h.size < 0 || h.size > bound) {
      return base::Fail(kErrArchiveMemberType);
    }
    if (metadata) {
      std::string text;
      auto read = base::ReadUpTo(tar.Content(), static_cast<uint64_t>(h.size) + 1, text,
                                 static_cast<size_t>(h.size) + 1);
      if (!read) return std::unexpected(Expanded(std::move(read.error())));
      if (static_cast<int64_t>(text.size()) != h.size) {
        return base::Fail(kErrArchiveMemberIncomplete);
      }
      out.Metadata[name] = std::move(text);
      continue;
    }
    auto record = WriteMember(tar, root, name, h.size);
    if (!record) return std::unexpected(std::move(record.error()));
    out.Files.push_back(std::move(*record));
  }
}

// After the end blocks only zero bytes may follow, up to the end of the last gzip member.
base::Status ReadTail(archive::GzipReader& gzip) {
  auto piece = std::make_unique_for_overwrite<char[]>(kTailPiece);
  while (true) {
    auto n = gzip.Read(piece.get(), kTailPiece);
    if (!n) return std::unexpected(Expanded(std::move(n.error())));
    if (*n == 0) return {};
    if (std::string_view(piece.get(), *n).find_first_not_of('\0') != std::string_view::npos) {
      return base::Fail(kErrArchiveTrailing);
    }
  }
}

// The compiler lock, when the archive holds one, names the document's compiler and is one that the
// project's history can keep: a lock it refuses would let the project open but never record a
// version, nor be published.
base::Status CheckLock(const projectSnapshot& s, const json::Value& document) {
  auto found = s.Metadata.find(kToolchainLockDocument);
  if (found == s.Metadata.end() || !found->second) return {};
  auto lock = decodeJSON(*found->second);
  if (!lock || !lock->IsObject() || !base::IsSha256Hex(json::TextMember(*lock, "digest"))) {
    return base::Fail(kErrImportedLock);
  }
  const json::Value* toolchain = document.Find("toolchain");
  for (std::string_view key : {"id", "version", "target"}) {
    std::string_view value = json::TextMember(*lock, key);
    if (value.empty() || value != json::TextMember(toolchain, key)) {
      return base::Fail(kErrImportedIdentity);
    }
  }
  if (!projecthistory::CheckLock(*lock)) return base::Fail(kErrImportedLock);
  return {};
}

// Every image the catalog names is among the files, the image itself with its digest.
base::Status CheckImages(const projectSnapshot& s) {
  auto catalog = mediaCatalog(s);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  std::map<std::string_view, std::string_view> digests;
  for (const fileRecord& f : s.Files) digests.emplace(f.Name, f.SHA256);
  for (const json::Value& record : catalog->Arr()) {
    auto image = digests.find("media/" + std::string(json::TextMember(record, "filename")));
    auto thumbnail =
        digests.find("media/" + std::string(json::TextMember(record, "thumbnailFilename")));
    if (image == digests.end() || image->second != json::TextMember(record, "sha256") ||
        thumbnail == digests.end()) {
      return base::Fail(kErrImportedImage);
    }
  }
  return {};
}

}  // namespace

bool IsProjectFileName(std::string_view name) { return base::IsSnapshotFileName(name); }

base::Status unpackProjectArchive(const base::ReadFunc& in, const platform::Root& root,
                                  projectSnapshot& out, const projectArchiveLimits& limits) {
  archive::GzipReader gzip(in, limits.expanded);
  if (auto header = gzip.ReadHeader(); !header) return header;
  archive::TarReader tar(gzip.Stream(), archive::TarLimits{.max_extension = limits.extension});
  if (auto members = ReadMembers(tar, root, out, limits); !members) return members;
  if (auto tail = ReadTail(gzip); !tail) return tail;

  auto document = projectFromSnapshot(out);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto valid = validateProjectSource(*document); !valid) return valid;
  if (auto lock = CheckLock(out, *document); !lock) return lock;
  return CheckImages(out);
}

}  // namespace app
