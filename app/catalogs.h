// The two read-only catalogs the front answers itself: installed compilers ("/api/toolchains",
// from the compiler catalog folder) and shared projects ("/api/shared-projects", from the
// collaboration store), with the small cache of rows derived from shared sources.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/compilerstore/compatibility.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace app {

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
struct compilerCatalogRow {
  json::Value descriptor;  // "hostCompatibility" holds null here, keeping the member's place
  compilerstore::HostCompatibility hostCompatibility;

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

// Codes and messages of sharedVersionBytes.
inline constexpr char kCodeInvalidSharedVersion[] = "invalid_shared_version";
inline constexpr char kMsgInvalidSharedVersion[] = "Identita o versione collaborativa non valida";
inline constexpr char kCodeSharedSnapshotCorrupt[] = "shared_snapshot_invalid";
inline constexpr char kMsgSharedSnapshotCorrupt[] = "Snapshot originale danneggiato";

}  // namespace app
