/*
 * Builds the two catalogs the API lists. Installed compilers come from a toolchain root, where
 * each digest-named folder holds a toolchain.json that must carry that digest. Shared projects
 * come from a collaboration store, where each heads/<id>.json names a version whose bytes are
 * projected into a small row; projections are cached by id and version in a bounded, mutex-guarded
 * map evicted in insertion order. ClaimStore takes the store's owner lock, makes its folders and
 * ensures an identity record exists. Close releases that lock and both roots and collects every
 * failure.
 */
#include "app/services/catalogs/catalogs.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/compilerstore/compatibility.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/platform/atomic_root.h"
#include "core/platform/owner_lock.h"
#include "core/platform/record.h"
#include "core/sharedstore/store.h"

namespace app {
namespace {

// 4 MiB per compiler descriptor and 1 MiB per head file, the most readObject may read of each.
constexpr int64_t kDescriptorLimit = 4 << 20;
constexpr int64_t kHeadLimit = 1 << 20;
constexpr std::string_view kDescriptorFile = "toolchain.json";
constexpr std::string_view kJSONSuffix = ".json";
constexpr std::string_view kRowKeys[] = {"id", "name", "revision", "updatedAt"};
constexpr std::string_view kHostCompatibilityKey = "hostCompatibility";

// The JSON object a row of either catalog is.
const json::Value& RowOf(const json::Value& row) { return row; }
// This overload lets SortNewestFirst read the same keys from plain rows and from compiler rows.
const json::Value& RowOf(const CompilerCatalogRow& row) { return row.descriptor; }

// Newest first by the time text under `key` (times compared as times; a missing, non-text or
// unreadable one last), then by `tie` for a fixed order.
template <class Row>
void SortNewestFirst(std::vector<Row>& rows, std::string_view key, std::string_view tie) {
  base::SortByTimeText(
      rows, [key](const Row& row) { return json::TextMember(RowOf(row), key); },
      [tie](const Row& row) { return json::TextMember(RowOf(row), tie); }, true);
}

// The array is sized up front and the rows are moved in, not copied.
json::Value ArrayOf(std::vector<json::Value>&& rows) {
  json::Value list = json::Value::NewArray(rows.size());
  for (json::Value& row : rows) list.Arr().push_back(std::move(row));
  return list;
}

}  // namespace

base::Result<json::Value> catalogProjectionCache::project(std::string_view source,
                                                          std::string_view id,
                                                          std::string_view version) {
  if (!base::IsIdentifier(id) || !base::IsDigest(version)) {
    return base::Fail(kErrCollaborativeSource);
  }
  // Checked on every call: a cached row only stands for bytes that are this version.
  if (sha(source) != version) return base::Fail(kErrSnapshotScope);
  std::pair<std::string, std::string> key{std::string(id), std::string(version)};
  {
    std::lock_guard lock(mu);
    // A hit decodes the stored compact text, so each caller gets its own tree to change.
    if (auto it = values.find(key); it != values.end()) return decodeJSON(it->second);
  }
  auto doc = decodeJSON(source);
  if (!doc) return doc;
  if (!doc->IsObject()) return base::Fail(kErrSnapshotScope);
  const json::Value* project = doc->Find("project");
  // The snapshot must be an object whose project member is an object or null; any other shape
  // fails.
  if (project == nullptr || !(project->IsObject() || project->IsNull())) {
    return base::Fail(kErrSnapshotScope);
  }
  json::Value row = json::Value::NewObject(4);
  for (std::string_view k : kRowKeys) {
    // Only the row keys the project has are copied, so the checks below see absence as a missing
    // member.
    if (const json::Value* v = project->Find(k)) row.Obj().Set(k, *v);
  }
  const json::Value* got_id = row.Find("id");
  const json::Value* name = row.Find("name");
  // The id must equal the requested one and the name must be non-empty text, which ties the cached
  // row to this project.
  if (got_id == nullptr || !got_id->IsString() || got_id->Str() != id || name == nullptr ||
      !name->IsString() || name->Str().empty()) {
    return base::Fail(kErrSnapshotScope);
  }
  auto bytes = jsonBytes(row);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Rows larger than kProjectionCacheEntryBytes are returned but never cached.
  if (bytes->size() <= kProjectionCacheEntryBytes) {
    std::lock_guard lock(mu);
    // Another thread may store the same key between the two locks. This check keeps `versions`
    // free of duplicates, so each eviction removes one live entry.
    if (!values.contains(key)) {
      // When the cache is full, the oldest insertion is dropped, as in a FIFO of
      // kProjectionCacheEntries slots.
      if (versions.size() >= kProjectionCacheEntries) {
        values.erase(versions.front());
        versions.pop_front();
      }
      values.emplace(key, std::move(*bytes));
      versions.push_back(std::move(key));
    }
  }
  return row;
}

void CompilerCatalogRow::Write(json::Writer& w) const {
  const json::WrittenMember records[] = {
      {kHostCompatibilityKey,
       [this](json::Writer& o) { compilerstore::WriteHostCompatibility(o, host_compatibility); }}};
  // The descriptor's members are written together with a hostCompatibility member that
  // compilerstore renders from the stored result.
  w.ObjectWith(descriptor, records);
}

base::Result<std::vector<CompilerCatalogRow>> Catalogs::compilerCatalog() {
  std::vector<CompilerCatalogRow> rows;
  // Without a toolchain root the catalog is empty rather than a failure.
  if (!toolchains_) return rows;
  auto listed = platform::entries(*toolchains_, ".");
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const platform::DirEntry& e : *listed) {
    // Only folders with digest names count; any other entry is skipped silently.
    if (!e.IsDir() || !base::IsDigest(e.name)) continue;
    auto descriptor = platform::readObject(
        *toolchains_, e.name + "/" + std::string(kDescriptorFile), kDescriptorLimit);
    // One unreadable descriptor, or one whose digest differs from its folder name, fails the whole
    // catalog.
    if (!descriptor || json::TextMember(*descriptor, "digest") != e.name) {
      return base::Fail(kErrCompilerCatalogIdentity);
    }
    auto bytes = jsonBytes(*descriptor);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Compatibility is judged on the descriptor's compact bytes before the two flags below are
    // added, so the flags never enter that judgment.
    compilerstore::HostCompatibility c =
        compilerstore::CompilerHostCompatibility(*bytes, kCatalogHostPlatform);
    descriptor->Obj().Set("installed", json::Value::Bool(true));
    descriptor->Obj().Set("available", json::Value::Bool(c.supported));
    rows.push_back({std::move(*descriptor), std::move(c)});
  }
  // Newest createdAt first; equal or unreadable times fall back to digest order.
  SortNewestFirst(rows, "createdAt", "digest");
  return rows;
}

base::Result<std::pair<json::Value, std::string>> Catalogs::collaborativeCatalog() {
  std::vector<json::Value> rows;
  // Without a shared root the list is empty and the store id is empty text.
  if (!shared_) return std::pair{ArrayOf(std::move(rows)), std::string()};
  auto identity = platform::readObject(*shared_, kSharedIdentityFile, kSharedIdentityLimit);
  if (!identity || !base::IsIdentifier(json::TextMember(*identity, "id"))) {
    return base::Fail(kErrCollaborationIdentity);
  }
  std::string ostrel_id(json::TextMember(*identity, "id"));
  auto heads = platform::entries(*shared_, "heads");
  // A store that never had a writer has no heads folder yet: no shared projects.
  if (!heads && heads.error().sys == ENOENT) heads.emplace();
  if (!heads) return std::unexpected(std::move(heads.error()));
  for (const platform::DirEntry& e : *heads) {
    if (e.IsDir() || !e.name.ends_with(kJSONSuffix)) continue;
    // For example, "abc.json" gives the id "abc". Folders and names without the .json suffix were
    // skipped above.
    std::string id = e.name.substr(0, e.name.size() - kJSONSuffix.size());
    if (!base::IsIdentifier(id)) return base::Fail(kErrCollaborativeProject);
    auto head = platform::readObject(*shared_, "heads/" + e.name, kHeadLimit);
    if (!head || !base::IsDigest(json::TextMember(*head, "version"))) {
      return base::Fail(kErrCollaborativeHead);
    }
    std::string version(json::TextMember(*head, "version"));
    // Every head's bytes pass through sharedVersionBytes, so a bad version or project id fails the
    // whole catalog.
    auto source = sharedVersionBytes(version, id);
    if (!source) return std::unexpected(std::move(source.error()));
    auto part = catalog_reads_.project(*source, id, version);
    if (!part) return std::unexpected(std::move(part.error()));
    json::Value row = json::Value::NewObject(6);
    for (std::string_view k : kRowKeys) {
      const json::Value* v = part->Find(k);
      // Every row key is present, set to null when the projection lacks it, so each row has the
      // same shape.
      row.Obj().Set(k, v != nullptr ? *v : json::Value());
    }
    row.Obj().Set("id", json::Value::String(id));
    const json::Value* path = head->Find("path");
    // The path comes from the head, null when the head has none.
    row.Obj().Set("path", path != nullptr ? *path : json::Value());
    row.Obj().Set("version", json::Value::String(version));
    rows.push_back(std::move(row));
  }
  SortNewestFirst(rows, "updatedAt", "id");
  return std::pair{ArrayOf(std::move(rows)), std::move(ostrel_id)};
}

// Bad arguments become a 400 APIFailure and a version whose bytes differ becomes a 409; other
// failures pass through unchanged.
base::Result<std::string> Catalogs::sharedVersionBytes(std::string_view version,
                                                       std::string_view project_id) {
  if (!base::IsDigest(version) || !base::IsIdentifier(project_id)) {
    return std::unexpected(APIFailure(400, kCodeInvalidSharedVersion, kMsgInvalidSharedVersion));
  }
  if (!shared_) return base::Fail(std::string(kErrInvalidIdentity));
  auto bytes = sharedstore::VersionBytes(*shared_, version, project_id);
  if (!bytes && bytes.error().message == sharedstore::kErrVersionDiffers) {
    return std::unexpected(APIFailure(409, kCodeSharedSnapshotCorrupt, kMsgSharedSnapshotCorrupt));
  }
  return bytes;
}

base::Status Catalogs::ClaimStore() {
  if (!shared_) return {};
  // The owner lock is taken before the folders and the identity are made, so both are made only
  // while this process holds the store.
  auto owner = platform::ClaimStore(*shared_, platform::StoreLock::kCollaboration);
  if (!owner) return std::unexpected(std::move(owner.error()));
  // The owner is kept until ReleaseStore closes it.
  shared_owner_ = std::move(*owner);
  for (std::string_view folder : sharedstore::kFolders) {
    if (auto s = shared_->MkdirAll(folder, 0700); !s) return s;
  }
  // Creates the identity record when it is missing; the id itself is not needed here.
  if (auto id = sharedIdentity(); !id) return std::unexpected(std::move(id.error()));
  return {};
}

base::Result<std::string> Catalogs::sharedIdentity() {
  if (!shared_) {
    return std::unexpected(APIFailure(409, "shared_store_unavailable",
                                      "Cartella dei progetti collaborativi non configurata"));
  }
  auto id = ReadSharedIdentity();
  // Only a missing record leads to a fresh one. An unreadable or invalid record is returned as a
  // failure and is never overwritten.
  if (id || id.error().sys != ENOENT) return id;
  std::string fresh = base::NewUUID();
  json::Value record = json::Value::NewObject(2);
  record.Obj().Set("formatVersion", json::Value::Int(1));
  record.Obj().Set("id", json::Value::String(fresh));
  // Written through atomicRootJSON with formatVersion 1.
  if (auto s = platform::atomicRootJSON(*shared_, kSharedIdentityFile, record); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return fresh;
}

base::Result<std::string> Catalogs::ReadSharedIdentity() const {
  if (!shared_) return base::Fail(std::string(kErrInvalidIdentity));
  auto bytes = platform::readRecordBytes(*shared_, kSharedIdentityFile, kSharedIdentityLimit);
  if (!bytes) {
    // A missing record keeps its ENOENT, so the start-up path can create it.
    base::Error e{std::string(kErrInvalidIdentity), bytes.error().sys == ENOENT ? ENOENT : 0, {}};
    return std::unexpected(std::move(e));
  }
  // A parse failure, a missing id and an id that is not an identifier all fail the same way.
  auto record = json::Parse(*bytes);
  const json::Value* id = record ? record->Find("id") : nullptr;
  if (id == nullptr || !id->IsString() || !base::IsIdentifier(id->Str())) {
    return base::Fail(std::string(kErrInvalidIdentity));
  }
  return std::string(id->Str());
}

base::Status Catalogs::ReleaseStore() { return shared_owner_.Close(); }

base::Status Catalogs::Close() {
  base::Failures failures;
  // The lock is released before the roots close, and each failure is collected so that one does
  // not stop the rest.
  failures.Add(ReleaseStore());
  for (std::optional<platform::Root>* root : {&toolchains_, &shared_}) {
    if (*root) failures.Add((*root)->Close());
    // The root is reset even when closing it fails, so it is dropped either way.
    root->reset();
  }
  return std::move(failures).Result();
}

}  // namespace app
