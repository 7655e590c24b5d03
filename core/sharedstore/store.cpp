/*
 * Reads and writes the shared store's files through its confined root: heads, content-addressed
 * blobs, per-project revision-log histories, legacy snapshots and each project's projection folder
 * of plain files. Writes go through atomicRoot. A blob read checks the file's kind, size and
 * SHA-256 before returning its content. VersionBytes reads from the revision log and falls back to
 * the snapshots only when the version is not found there, then rechecks the snapshot's digest.
 * WriteProjection copies files out of blobs and skips those unchanged since the previous inventory
 * that are already on disk at their size.
 */
#include "core/sharedstore/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/platform/atomic_root.h"
#include "core/platform/file.h"
#include "core/platform/record.h"

namespace sharedstore {
namespace {

constexpr std::string_view kRevisionLog = "revision-log";

// Both callers check pid with IsIdentifier before it is built into this path.
std::string HeadName(std::string_view pid) { return "heads/" + std::string(pid) + ".json"; }

// An empty name gives the projection folder itself. For example, ("p1", "media/index.json") gives
// "projects/p1/media/index.json".
std::string ProjectionName(std::string_view pid, std::string_view name = "") {
  std::string out = "projects/" + std::string(pid);
  if (!name.empty()) out += "/" + std::string(name);
  return out;
}

// The folder `name` of the store: made when `create` (an existing one is kept), then it must be
// a real folder, never a link.
base::Status RealFolder(const platform::Root& store, std::string_view name, bool create) {
  if (create) {
    // EEXIST is accepted, so a second creation succeeds, and the Stat below then checks what is
    // there.
    if (auto s = store.Mkdir(name, 0700); !s && s.error().sys != EEXIST) return s;
  }
  auto st = store.Stat(name, false);
  if (!st) return std::unexpected(std::move(st.error()));
  if (!S_ISDIR(st->st_mode)) return base::Fail(base::Code::kInvalid, kErrHistoryLink);
  return {};
}

// Covers both a raw ENOENT from the file layer and a domain kNotFound.
bool IsNotFound(const base::Error& e) { return e.sys == ENOENT || e.code == base::Code::kNotFound; }

// True when the projection already holds inventory file `name` as a regular file of `bytes`.
bool ProjectedAlready(const platform::Root& store, const std::string& name, int64_t bytes) {
  // Only the kind and size are checked here; the content match rests on the previous inventory's
  // digest in WriteProjection.
  auto st = store.Stat(name, false);
  return st && S_ISREG(st->st_mode) && st->st_size == bytes;
}

}  // namespace

base::Result<sharedHead> ReadHead(const platform::Root& store, std::string_view pid) {
  if (!base::IsIdentifier(pid)) return base::Fail(base::Code::kInvalid, kErrInvalidProject);
  auto object = platform::readObject(store, HeadName(pid), kHeadLimit);
  if (!object) {
    // Only a missing file maps to kErrProjectMissing; other read failures pass through unchanged.
    if (object.error().sys == ENOENT) return base::Fail(base::Code::kNotFound, kErrProjectMissing);
    return std::unexpected(std::move(object.error()));
  }
  return HeadFrom(*object);
}

base::Status WriteHead(const platform::Root& store, std::string_view pid, const sharedHead& head) {
  if (!base::IsIdentifier(pid)) return base::Fail(base::Code::kInvalid, kErrInvalidProject);
  return platform::atomicRoot(store, HeadName(pid), HeadBytes(head));
}

base::Result<std::string> Blob(const platform::Root& store, int64_t bytes,
                               std::string_view sha256) {
  // These are the same bounds as IsBlobRecord, checked before the file is touched.
  if (!base::IsDigest(sha256) || bytes < 0 || bytes > kBlobLimit) {
    return base::Fail(base::Code::kInvalid, kErrInvalidBlob);
  }
  // O_NONBLOCK: a FIFO in the blob's place opens at once and is then refused by its kind.
  auto file = store.OpenFile("blobs/" + std::string(sha256), O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st {};
  if (fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != bytes) {
    return base::Fail(base::Code::kConflict, kErrBlobSize);
  }
  // Reading up to one byte past the limit means any extra bytes change the digest and fail the
  // checksum.
  auto content = platform::ReadUpTo(file->fd(), kBlobLimit + 1);
  if (!content || base::Sha256Hex(*content) != sha256) {
    return base::Fail(base::Code::kConflict, kErrBlobChecksum);
  }
  return content;
}

base::Status WriteBlob(const platform::Root& store, std::string_view content) {
  if (static_cast<int64_t>(content.size()) > kBlobLimit) {
    return base::Fail(base::Code::kLimit, kErrInvalidBlob);
  }
  // The file is named by the content's digest, so the same content always maps to the same blob.
  return platform::atomicRoot(store, "blobs/" + base::Sha256Hex(content), content);
}

base::Result<std::unique_ptr<projecthistory::Store>> History(const platform::Root& store,
                                                             std::string_view pid, bool create) {
  if (!base::IsIdentifier(pid)) return base::Fail(base::Code::kInvalid, kErrInvalidProject);
  const std::string folder = std::string(kRevisionLog) + "/" + std::string(pid);
  // Each level must be a real folder, the parent checked before the project's own.
  if (auto s = RealFolder(store, kRevisionLog, create); !s) return std::unexpected(s.error());
  if (auto s = RealFolder(store, folder, create); !s) return std::unexpected(s.error());
  auto root = store.OpenRoot(folder);
  if (!root) return std::unexpected(std::move(root.error()));
  auto history = projecthistory::openAt(*root, pid, create);
  (void)root->Close();  // the history keeps its own root
  return history;
}

base::Result<std::string> VersionBytes(const platform::Root& store, std::string_view version,
                                       std::string_view pid) {
  if (!base::IsDigest(version) || !base::IsIdentifier(pid)) {
    return base::Fail(base::Code::kInvalid, kErrInvalidVersion);
  }
  // Starts as a failure, so every branch below assigns its own result.
  base::Result<std::string> bytes = base::Fail(kErrInvalidVersion);
  if (auto history = History(store, pid, false)) {
    bytes = (*history)->ReadCollaborationVersion(version);
    // A close failure replaces the content only when the read succeeded, so a read failure is kept
    // as it is.
    if (auto s = (*history)->Close(); !s && bytes) bytes = std::unexpected(std::move(s.error()));
  } else {
    bytes = std::unexpected(std::move(history.error()));
  }
  // The revision log hands out only bytes of the version's digest; versions an earlier program
  // stored lie in the snapshots folder, checked here.
  if (bytes || !IsNotFound(bytes.error())) return bytes;
  // Reached only on not-found, whether the history folder or the version was missing; any other
  // log failure returned above.
  bytes = platform::readRecordBytes(store, "snapshots/" + std::string(version) + ".json",
                                    kSnapshotLimit);
  if (!bytes) return bytes;
  // The legacy file is hashed because its name alone does not bind its content.
  if (VersionOf(*bytes) != version) return base::Fail(base::Code::kConflict, kErrVersionDiffers);
  return bytes;
}

std::string ProjectionPath(const platform::Root& store, std::string_view pid) {
  // Built from the store's path without touching the disk.
  return (std::filesystem::path(store.path()) / "projects" / std::string(pid)).string();
}

bool IsOwnProjection(const platform::Root& store, std::string_view path, std::string_view pid) {
  // lexically_normal drops "." and ".." parts and doubled separators without touching the disk.
  // The trailing slash it may leave is stripped, so "/s/projects/p1/./" becomes "/s/projects/p1".
  // A lone "/" is kept.
  auto clean = [](std::string_view p) {
    std::string s = std::filesystem::path(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return !path.empty() && clean(path) == clean(ProjectionPath(store, pid));
}

base::Status WriteProjection(const platform::Root& store, std::string_view pid,
                             const sharedSource& source,
                             const std::map<std::string, blobRecord>& previous,
                             std::string_view project) {
  if (!base::IsIdentifier(pid)) return base::Fail(base::Code::kInvalid, kErrInvalidProject);
  // Names are checked again here, since the source need not have come through DecodeSource.
  for (const auto& [name, record] : source.Files) {
    if (!IsInventoryName(name)) return base::Fail(base::Code::kConflict, kErrInventory);
    const std::string target = ProjectionName(pid, name);
    auto before = previous.find(name);
    // Skipped only when the previous inventory has the same size and digest and the file on disk
    // has that size. Otherwise the blob is read, verified and written again.
    if (before != previous.end() && before->second.Bytes == record.Bytes &&
        before->second.SHA256 == record.SHA256 && ProjectedAlready(store, target, record.Bytes)) {
      continue;
    }
    auto content = Blob(store, record.Bytes, record.SHA256);
    if (!content) return std::unexpected(std::move(content.error()));
    if (auto s = platform::atomicRoot(store, target, *content); !s) return s;
  }
  // A null media still writes an empty list, so the catalog file always exists after a projection.
  json::Value media = source.Media.IsNull() ? json::Value::NewArray() : source.Media;
  if (auto s = platform::atomicRootJSON(store, ProjectionName(pid, kMediaIndex), media); !s)
    return s;
  const std::string lock = ProjectionName(pid, "toolchain.lock");
  if (!source.Lock.IsNull()) {
    if (auto s = platform::atomicRootJSON(store, lock, source.Lock); !s) return s;
  } else if (auto s = store.Remove(lock); !s && s.error().sys != ENOENT) {
    return s;
  }
  // The given compact text is written as it is, taken to be source.Project's text, so the document
  // is not serialized again.
  if (!project.empty())
    return platform::atomicRoot(store, ProjectionName(pid, "project.json"), project);
  return platform::atomicRootJSON(store, ProjectionName(pid, "project.json"), source.Project);
}

}  // namespace sharedstore
