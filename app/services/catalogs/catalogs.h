// The two read-only catalogs the front answers itself: installed compilers ("/api/toolchains",
// from the compiler catalog folder) and shared projects ("/api/shared-projects", from the
// collaboration store), with the small cache of rows derived from shared sources; and the
// collaboration store's claim and identity, taken at start when the server writes to it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/compilerstore/compatibility.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/file.h"
#include "core/platform/root.h"

namespace app {

namespace testing {
struct Access;
}

inline constexpr char kErrCompilerCatalogIdentity[] = "invalid compiler catalog identity";
inline constexpr char kErrCollaborationIdentity[] = "invalid Ostrel collaboration identity";
inline constexpr char kErrCollaborativeProject[] = "invalid collaborative project identity";
inline constexpr char kErrCollaborativeHead[] = "invalid collaborative head";
inline constexpr char kErrCollaborativeSource[] = "invalid collaborative source identity";
inline constexpr char kErrSnapshotScope[] = "collaborative snapshot scope mismatch";

// The host platform the compiler catalog judges compilers for: the engineers' PCs.
inline constexpr std::string_view kCatalogHostPlatform = "windows-amd64";

// A row of the compiler catalog: the descriptor as stored, with "installed", "available" and
// "hostCompatibility" set, the latter written from the verdict with its keys in their order.
struct CompilerCatalogRow {
  json::Value descriptor;  // without "hostCompatibility", which Write adds
  compilerstore::HostCompatibility host_compatibility;

  // Writes the row: the descriptor's members in key order, the verdict in its place.
  void Write(json::Writer& w) const;
};

inline constexpr size_t kProjectionCacheEntries = 64;
inline constexpr size_t kProjectionCacheEntryBytes = 65536;

// Rows of the shared catalog derived from shared sources, keyed by (project id, version). A
// version's content never changes, so entries never go stale; the oldest goes when a 65th comes.
struct catalogProjectionCache {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::string> values;  // compact JSON
  std::deque<std::pair<std::string, std::string>> versions;           // insertion order

  // {"id", "name", "revision", "updatedAt"} of the project in `source`, the bytes of `version`
  // of project `id` (as present in the source).
  base::Result<json::Value> project(std::string_view source, std::string_view id,
                                    std::string_view version);
};

// The collaboration store's identity record, in the store's root, and its size limit.
inline constexpr std::string_view kSharedIdentityFile = "instance.json";
inline constexpr int64_t kSharedIdentityLimit = 4096;
inline constexpr std::string_view kErrInvalidIdentity = "invalid collaboration identity";

// The folders the catalogs read: the compiler catalog folder and the collaboration store, each
// absent when not configured.
class Catalogs {
 public:
  Catalogs(std::optional<platform::Root> toolchains, std::optional<platform::Root> shared)
      : toolchains_(std::move(toolchains)), shared_(std::move(shared)) {}

  // The installed compilers, newest first.
  base::Result<std::vector<CompilerCatalogRow>> compilerCatalog();
  // The shared projects, most recently updated first, and the store's identity.
  base::Result<std::pair<json::Value, std::string>> collaborativeCatalog();
  // The bytes of one shared version of a project, checked against the version's digest.
  base::Result<std::string> sharedVersionBytes(std::string_view version,
                                               std::string_view project_id);

  // Claims the collaboration store, when there is one, for a server that writes to it: its owner
  // lock, its folders and its identity.
  base::Status ClaimStore();
  // The collaboration store's identity, created on first use (at start-up).
  base::Result<std::string> sharedIdentity();
  // The identity as stored, never creating it; a missing record fails (with ENOENT).
  base::Result<std::string> ReadSharedIdentity() const;

  // The collaboration store's folder; nullptr when none is configured.
  const platform::Root* sharedStore() const { return shared_ ? &*shared_ : nullptr; }

  // Releases the collaboration store's owner lock.
  base::Status ReleaseStore();
  // Releases the owner lock, then closes the compiler catalog folder and the collaboration store.
  base::Status Close();

 private:
  friend struct testing::Access;

  std::optional<platform::Root> toolchains_, shared_;
  catalogProjectionCache catalog_reads_;  // rows of the shared catalog
  platform::File shared_owner_;           // the collaboration store's owner lock
};

// Codes and messages of sharedVersionBytes.
inline constexpr char kCodeInvalidSharedVersion[] = "invalid_shared_version";
inline constexpr char kMsgInvalidSharedVersion[] = "Identita o versione collaborativa non valida";
inline constexpr char kCodeSharedSnapshotCorrupt[] = "shared_snapshot_invalid";
inline constexpr char kMsgSharedSnapshotCorrupt[] = "Snapshot originale danneggiato";

}  // namespace app
