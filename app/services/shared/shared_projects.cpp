/*
 * Reads, publishes and transfers versions of shared projects held in the store of catalogs_. Reads
 * go through readSharedHead, sharedVersionBytes and decodeSharedSource, with sharedReads
 * optionally memoising decoded versions per pid:version. publishSharedBy validates a source,
 * records it in the revision history through prepareSharedHistory, writes the head with a pending
 * projection, then writes the projection and clears the pending flag. captureConnector turns a
 * Connector snapshot into a sharedSource and uploads only the blobs the store lacks;
 * transferShared commits the shared version back to the Connector, sending only files whose
 * records differ. sharedError maps store errors to API failures.
 */
#include "app/services/shared/shared_projects.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/catalogs/catalogs.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/json/member.h"
#include "core/platform/atomic_root.h"
#include "core/platform/log.h"
#include "core/projecthistory/maintenance.h"
#include "core/projecthistory/store.h"

namespace app {
namespace {

// Marks a fetched file whose content is not the one the snapshot listed.
constexpr char kFetchedChecksum[] = "captured project file checksum differs";

// Used wherever the shared store is absent: kErrInvalidIdentity as the message, with no code or
// system error.
base::Error StoreMissing() { return {std::string(kErrInvalidIdentity), 0, {}}; }

// The inventory of `source` as the history's file records.
std::map<std::string, projecthistory::File> HistoryFiles(const sharedSource& source) {
  std::map<std::string, projecthistory::File> files;
  // Each inventory name maps to its size and SHA-256, the form the history's media capture takes.
  for (const auto& [name, record] : source.Files) files[name] = {record.Bytes, record.SHA256};
  return files;
}

// Closes `history` on every way out, keeping the first failure.
template <class T>
base::Result<T> Closing(projecthistory::Store& history, base::Result<T> result) {
  // Close runs even when `result` failed; a close error replaces only a success, so the first
  // failure is the one returned.
  auto closed = history.Close();
  if (result && !closed) return std::unexpected(std::move(closed.error()));
  return result;
}

}  // namespace

json::Value withoutLocalMembers(const json::Value& local) {
  // Members that describe the local copy; they are dropped before parsing, and every other member
  // is copied with its value.
  static constexpr std::string_view kLocalOnly[] = {"location", "mediaAssets", "toolchainLock",
                                                    "editor"};
  json::Value out = json::Value::NewObject(local.Obj().size());
  for (const json::Member& m : local.Obj()) {
    if (std::ranges::find(kLocalOnly, m.Key()) == std::end(kLocalOnly))
      out.Obj().Set(m.Key(), m.value);
  }
  return out;
}

base::Status readLockAndMedia(const projectSnapshot& snapshot, sharedSource& out) {
  auto lock = metadataObject(kToolchainLockDocument, snapshot);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A missing lock document leaves out.Lock untouched.
  if (*lock) out.Lock = std::move(**lock);
  auto media = metadataObject(kMediaCatalogDocument, snapshot);
  if (!media) return std::unexpected(std::move(media.error()));
  // A media catalog that is missing or not an array becomes an empty array, so callers can iterate
  // it.
  out.Media = *media && (*media)->IsArray() ? std::move(**media) : json::Value::NewArray();
  return {};
}

base::Error sharedError(base::Error e) {
  // Matches the store's error messages exactly; any message not listed is returned unchanged.
  const std::string& m = e.message;
  if (m == sharedstore::kErrInvalidVersion) {
    return APIFailure(400, kCodeInvalidSharedVersion, kMsgInvalidSharedVersion);
  }
  if (m == sharedstore::kErrVersionDiffers) {
    return APIFailure(409, kCodeSharedSnapshotCorrupt, kMsgSharedSnapshotCorrupt);
  }
  if (m == sharedstore::kErrIdentityMismatch) {
    return APIFailure(409, kCodeSharedIdentityMismatch, kMsgSharedIdentityMismatch);
  }
  if (m == sharedstore::kErrInventory) {
    return APIFailure(409, kCodeSharedSnapshotCorrupt, kMsgSharedInventoryInvalid);
  }
  if (m == sharedstore::kErrInvalidProject) {
    return APIFailure(400, kCodeInvalidProjectID, kMsgSharedInvalidProjectID);
  }
  if (m == sharedstore::kErrProjectMissing) {
    return APIFailure(404, kCodeSharedProjectMissing, kMsgSharedProjectMissing);
  }
  return e;
}

base::Result<sharedSource> decodeSharedSource(std::string_view bytes, std::string_view pid,
                                              const sharedstore::Validator& validate) {
  auto source = sharedstore::DecodeSource(bytes, pid, validate);
  if (!source) return std::unexpected(sharedError(std::move(source.error())));
  return source;
}

std::string sharedVersionKey(std::string_view pid, std::string_view version) {
  // pid:version, the key used by sharedReads and the presence cache alike.
  return std::string(pid) + ":" + std::string(version);
}

const platform::Root* SharedProjects::store() const { return catalogs_.sharedStore(); }

base::Result<std::string> SharedProjects::sharedIdentity() { return catalogs_.sharedIdentity(); }

base::Result<std::string> SharedProjects::sharedVersionBytes(std::string_view version,
                                                             std::string_view pid) {
  return catalogs_.sharedVersionBytes(version, pid);
}

base::Result<sharedSource> SharedProjects::loadShared(std::string_view version,
                                                      std::string_view pid, sharedReads* reads) {
  // With `reads`, a version is decoded at most once per reads object; only successful decodes are
  // memoised, so a failure is retried on the next call.
  if (reads) {
    auto at = reads->versions.find(sharedVersionKey(pid, version));
    if (at != reads->versions.end()) return at->second;
  }
  auto bytes = sharedVersionBytes(version, pid);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto source = decodeSharedSource(*bytes, pid, validateProjectSource);
  if (source && reads) reads->versions.emplace(sharedVersionKey(pid, version), *source);
  return source;
}

base::Result<sharedHead> SharedProjects::readSharedHead(std::string_view pid) {
  if (!store()) return std::unexpected(StoreMissing());
  auto head = sharedstore::ReadHead(*store(), pid);
  if (!head) return std::unexpected(sharedError(std::move(head.error())));
  return head;
}

base::Result<std::pair<sharedHead, sharedSource>> SharedProjects::loadHead(std::string_view pid,
                                                                           sharedReads* reads) {
  auto head = readSharedHead(pid);
  if (!head) return std::unexpected(std::move(head.error()));
  auto source = loadShared(head->Version, pid, reads);
  if (!source) return std::unexpected(std::move(source.error()));
  return std::pair{std::move(*head), std::move(*source)};
}

base::Result<std::string> SharedProjects::blob(int64_t bytes, std::string_view sha256) {
  if (!store()) return std::unexpected(StoreMissing());
  return sharedstore::Blob(*store(), bytes, sha256);
}

base::Result<std::unique_ptr<projecthistory::Store>> SharedProjects::sharedHistory(
    std::string_view pid, bool create) {
  if (!store()) return std::unexpected(StoreMissing());
  return sharedstore::History(*store(), pid, create);
}

base::Result<std::string> SharedProjects::prepareSharedHistory(
    std::string_view pid, const std::optional<sharedHead>& previous, const sharedSource* old,
    std::string_view author, const sharedSource& source, std::string_view version,
    std::string_view bytes) {
  // Opened with create set, so a first push starts the history.
  auto opened = sharedHistory(pid, true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  projecthistory::Store& history = **opened;
  // Builds a loader over a frozen copy of the source's inventory; a name outside it fails as an
  // invalid project file, and any other name is read from the blob store.
  auto loader = [this](const sharedSource& s) {
    auto files =
        std::make_shared<const std::map<std::string, projecthistory::File>>(HistoryFiles(s));
    return [this, files](std::string_view name) -> base::Result<std::string> {
      auto at = files->find(std::string(name));
      if (at == files->end()) return base::Fail(std::string(kErrInvalidProjectFile));
      return blob(at->second.bytes, at->second.sha256);
    };
  };
  // Wrapped in one callable, so Closing closes the history on every return, including each early
  // failure.
  auto record = [&]() -> base::Result<std::string> {
    std::string parent = previous ? previous->HistoryVersion : std::string();
    if (previous && parent.empty()) {
      // A head from before the revision log: its version becomes the log's first revision.
      auto media = history.CaptureMedia(old->Media, HistoryFiles(*old), loader(*old));
      if (!media) return std::unexpected(std::move(media.error()));
      std::optional<json::Value> lock;
      if (!old->Lock.IsNull()) lock = old->Lock;
      auto baseline = history.PrepareMedia(old->Project, lock, *media, "", "", "baseline");
      if (!baseline) return std::unexpected(std::move(baseline.error()));
      parent = baseline->entry.id;
    }
    // The parent revision's media is read first; a failure there stops before the new revision is
    // prepared.
    if (!parent.empty()) {
      if (auto media = history.ReadMedia(parent); !media) {
        return std::unexpected(std::move(media.error()));
      }
    }
    auto media = history.CaptureMedia(source.Media, HistoryFiles(source), loader(source));
    if (!media) return std::unexpected(std::move(media.error()));
    std::optional<json::Value> lock;
    if (!source.Lock.IsNull()) lock = source.Lock;
    auto revision = history.PrepareMedia(source.Project, lock, *media, parent, author, "push");
    if (!revision) return std::unexpected(std::move(revision.error()));
    // Links the collaboration version to the previous head's version, or to none on a first push,
    // and to the revision just prepared.
    if (auto s = history.SaveCollaborationVersion(
            version, bytes, previous ? previous->Version : std::string(), revision->entry.id);
        !s) {
      return std::unexpected(std::move(s.error()));
    }
    return revision->entry.id;
  };
  return Closing(history, record());
}

void SharedProjects::queueSharedHistoryMaintenance(std::string_view pid,
                                                   std::chrono::steady_clock::duration delay) {
  std::string id(pid);
  // Scheduled under the shared lock scope and project id.
  maintenance_.schedule(std::string(kSharedLockScope) + ":" + id, delay, [this, id] {
    // Runs under the project's shared-scope lock.
    projectUnlock held = lockProject(locks_, kSharedLockScope, id);
    auto opened = sharedHistory(id, false);
    if (!opened) {
      // A history that does not exist yet is not logged as a warning; any other open failure is.
      if (opened.error().sys != ENOENT && opened.error().code != base::Code::kNotFound && log_) {
        log_->Warn(kWarnSharedHistoryOpen, {{"error", opened.error().message}});
      }
      return;
    }
    if (auto s = (*opened)->CompactIfNeeded(); !s && log_) {
      log_->Warn(kWarnSharedHistoryPack, {{"error", s.error().message}});
    }
    (void)(*opened)->Close();
  });
}

base::Result<sharedSource> SharedProjects::captureConnector(const base::Context& ctx,
                                                            connectorSource& source,
                                                            const projectSnapshot& snapshot,
                                                            const json::Value* normalised) {
  if (!store()) return std::unexpected(StoreMissing());
  sharedSource out;
  // A normalised project given by the caller is used as it is; otherwise the snapshot's project is
  // read, stripped of local members and parsed.
  if (normalised) {
    out.Project = *normalised;
  } else {
    auto local = projectFromSnapshot(snapshot);
    if (!local) return std::unexpected(std::move(local.error()));
    auto parsed = parseProjectSource(withoutLocalMembers(*local));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out.Project = std::move(*parsed);
  }
  if (auto s = readLockAndMedia(snapshot, out); !s) return std::unexpected(std::move(s.error()));

  // Needed files are every media file and thumbnail named by the catalog, under "media/", and
  // every "history/" file of the snapshot; the set removes duplicates.
  std::set<std::string> needed;
  for (const json::Value& entry : out.Media.Arr()) {
    if (!entry.IsObject()) continue;
    for (std::string_view key : {"filename", "thumbnailFilename"}) {
      std::string_view name = json::TextMember(entry, key);
      if (!name.empty()) needed.insert("media/" + std::string(name));
    }
  }
  for (const fileRecord& f : snapshot.Files) {
    if (f.Name.starts_with("history/")) needed.insert(f.Name);
  }
  // The limit is checked on the deduplicated set, before any file is fetched.
  if (needed.size() > kMaxCapturedFiles) return base::Fail(kErrTooManyProjectFiles);
  std::map<std::string, const fileRecord*> listed;
  for (const fileRecord& f : snapshot.Files) listed.emplace(f.Name, &f);
  const std::string id(json::TextMember(out.Project, "id"));
  for (const std::string& name : needed) {
    auto at = listed.find(name);
    blobRecord record;
    if (at != listed.end()) record = {at->second->Bytes, at->second->SHA256};
    // Every needed name must be listed in the snapshot, be a valid inventory name and carry a
    // valid blob record; otherwise the whole capture fails.
    if (at == listed.end() || !sharedstore::IsInventoryName(name) ||
        !sharedstore::IsBlobRecord(record)) {
      return base::Fail(kErrInvalidProjectFile);
    }
    auto stored = blob(record.Bytes, record.SHA256);
    if (!stored && stored.error().sys == ENOENT) {
      // Only what the store lacks travels from the Connector.
      json::Value payload = json::Value::NewObject(3);
      payload.Obj().Set("id", json::Value::String(id));
      payload.Obj().Set("name", json::Value::String(name));
      auto content = readChunked(source, ctx, "projects.chunk", std::move(payload),
                                 static_cast<size_t>(record.Bytes), record.SHA256,
                                 kErrInvalidProjectChunk, kFetchedChecksum);
      if (!content) {
        // A fetched file whose checksum differs from the listing means the copy changed during
        // capture: a 409 rather than a chunk error.
        if (content.error().message == kFetchedChecksum) {
          return std::unexpected(
              APIFailure(409, kCodeProjectSourceChanged, kMsgProjectSourceChanged));
        }
        return std::unexpected(std::move(content.error()));
      }
      if (auto s = sharedstore::WriteBlob(*store(), *content); !s) {
        return std::unexpected(std::move(s.error()));
      }
    } else if (!stored) {
      return std::unexpected(std::move(stored.error()));
    }
    // The record enters the inventory whether the blob was already stored or just uploaded.
    out.Files[name] = std::move(record);
  }
  return out;
}

base::Result<sharedHead> SharedProjects::publishSharedBy(std::string_view pid,
                                                         const std::optional<sharedHead>& previous,
                                                         std::string_view author,
                                                         const sharedSource& source,
                                                         sharedReads* reads) {
  if (!store()) return std::unexpected(StoreMissing());
  // The project is validated before anything is written, which lets the decode below skip
  // validation.
  if (auto s = validateProjectSource(source.Project); !s) return std::unexpected(s.error());
  auto text = sharedstore::SourceText(source);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string& bytes = text->bytes;
  std::optional<sharedSource> old;
  if (previous) {
    // Read once: its inventory feeds the projection, and a head from before the revision log
    // becomes the log's first revision.
    auto loaded = loadShared(previous->Version, pid, reads);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    old = std::move(*loaded);
  }
  sharedHead head;
  // The head's version is derived from the serialised bytes by VersionOf.
  head.Version = sharedstore::VersionOf(bytes);
  // The revision is recorded before the head is written, so a written head names a version that
  // already has its revision.
  auto revision = prepareSharedHistory(pid, previous, old ? &*old : nullptr, author, source,
                                       head.Version, bytes);
  if (!revision) return std::unexpected(std::move(revision.error()));
  if (previous) head.Parent = previous->Version;
  // An existing project keeps its projection path; a first push gets one from the store.
  head.Path = previous ? previous->Path : sharedstore::ProjectionPath(*store(), pid);
  // Written as pending first, so a failure before the projection completes leaves the head marked
  // pending.
  head.PendingProjection = true;
  head.HistoryVersion = std::move(*revision);
  if (auto s = sharedstore::WriteHead(*store(), pid, head); !s) {
    return std::unexpected(sharedError(std::move(s.error())));
  }
  queueSharedHistoryMaintenance(pid, maintenance_delay);
  if (reads) {
    // What the store now holds under this version, as a read would decode it; its project was
    // checked above.
    auto published =
        decodeSharedSource(bytes, pid, [](const json::Value&) -> base::Status { return {}; });
    if (published) {
      reads->versions.insert_or_assign(sharedVersionKey(pid, head.Version), std::move(*published));
    }
  }
  // From here the version is published; a failure leaves its projection pending. A file may be
  // kept only when the projection is known to hold the previous version: a pending one may still
  // hold an older image of the same name and size.
  const std::map<std::string, blobRecord> none;
  // Without a previous head, or with a pending one, no files count as already projected and the
  // projection writes them all.
  const bool projected = old && !previous->PendingProjection;
  if (auto s = sharedstore::WriteProjection(*store(), pid, source, projected ? old->Files : none,
                                            text->project());
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The pending flag is cleared, and the head written a second time, only when the head's path is
  // this project's own projection; otherwise it stays pending.
  if (sharedstore::IsOwnProjection(*store(), head.Path, pid)) {
    head.PendingProjection = false;
    if (auto s = sharedstore::WriteHead(*store(), pid, head); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  return head;
}

base::Result<projectSnapshot> SharedProjects::transferShared(
    const base::Context& ctx, connectorSource& source, const std::optional<json::Value>& checkout,
    const projectSnapshot& snapshot, const sharedSource& shared) {
  ProjectMetadata metadata = snapshot.Metadata;
  // A null document becomes nullopt in the metadata; any other value is written out as its JSON
  // bytes.
  auto text = [](const json::Value& v) -> base::Result<std::optional<std::string>> {
    if (v.IsNull()) return std::nullopt;
    auto bytes = jsonBytes(v);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::optional<std::string>(std::move(*bytes));
  };
  // A null media catalog is written as an empty array rather than left out.
  const json::Value media = shared.Media.IsNull() ? json::Value::NewArray() : shared.Media;
  for (auto [name, value] : {std::pair{kProjectDocument, &shared.Project},
                             std::pair{kToolchainLockDocument, &shared.Lock},
                             std::pair{kMediaCatalogDocument, &media}}) {
    auto t = text(*value);
    if (!t) return std::unexpected(std::move(t.error()));
    metadata[name] = std::move(*t);
  }
  // Without a checkout, the checkout document is set to nullopt in the metadata.
  if (checkout) {
    auto t = text(*checkout);
    if (!t) return std::unexpected(std::move(t.error()));
    metadata[kCheckoutDocument] = std::move(*t);
  } else {
    metadata[kCheckoutDocument] = std::nullopt;
  }
  std::map<std::string_view, const fileRecord*> listed;
  for (const fileRecord& f : snapshot.Files) listed.emplace(f.Name, &f);
  std::vector<fileRecord> uploads;
  // Only files whose size or hash differ from the snapshot's listing, or that it lacks, are
  // uploaded; e.g. a file listed with the same size and SHA-256 is skipped.
  for (const auto& [name, record] : shared.Files) {
    auto at = listed.find(name);
    if (at != listed.end() && at->second->Bytes == record.Bytes &&
        at->second->SHA256 == record.SHA256) {
      continue;
    }
    uploads.push_back({name, record.Bytes, record.SHA256});
  }
  // Each upload is read from the blob store into the caller's buffer, and the returned view stays
  // valid only while that buffer holds it.
  auto load = [this](const fileRecord& f, std::string& buffer) -> base::Result<std::string_view> {
    auto content = blob(f.Bytes, f.SHA256);
    if (!content) return std::unexpected(std::move(content.error()));
    buffer = std::move(*content);
    return std::string_view(buffer);
  };
  return source.commitFiles(ctx, json::TextMember(shared.Project, "id"), metadata, load, snapshot,
                            uploads, std::nullopt);
}

}  // namespace app
