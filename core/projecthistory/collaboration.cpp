/*
 * Saves and reads collaboration versions as history commits, and checks the project identity a
 * shared source names. A save checks the version digest, the size and the identity, and records
 * the identity in the folder's cache. It then either confirms that an existing ref holds identical
 * bytes or commits the source under the version's ref. A read fetches the bytes and lets the cache
 * re-hash them and supply the identity, so altered bytes and bytes of another project are refused.
 */
#include "core/projecthistory/collaboration.h"

#include <cerrno>

#include "core/base/timefmt.h"
#include "core/json/parse.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

// The ref name is the collaboration prefix followed by the version.
std::string VersionRef(std::string_view version) {
  std::string name = kCollaborationRefs;
  name += version;
  return name;
}

}  // namespace

base::Result<std::string> collaborationSourceID(std::string_view bytes) {
  auto v = json::Parse(bytes);
  if (!v) return std::unexpected(v.error());
  // A root that is not an object, a missing "project" and a non-text "id" all give
  // kNoSourceIdentity; parse errors pass through unchanged.
  const json::Value* project = v->IsObject() ? v->Find("project") : nullptr;
  const json::Value* id = project && project->IsObject() ? project->Find("id") : nullptr;
  if (id == nullptr || !id->IsString()) return base::Fail(base::Code::kInvalid, kNoSourceIdentity);
  return std::string(id->Str());
}

base::Result<std::string> collaborationScopeCache::sourceID(std::string_view version,
                                                            std::string_view bytes) {
  // The digest is checked before the cache lookup, so a cached version still refuses bytes that no
  // longer hash to it.
  if (digest(bytes) != version)
    return base::Fail(base::Code::kInvalid, kCorruptCollaborationVersion);
  const std::string key(version);
  {
    std::lock_guard lock(mu);
    if (auto hit = ids.find(key); hit != ids.end()) return hit->second;
  }
  // Decoded outside the mutex: a source holds up to 40 MiB.
  auto id = collaborationSourceID(bytes);
  if (!id) return id;
  // Failures are never remembered, so a later call decodes the bytes again.
  if (!IsIdentity(*id)) return base::Fail(base::Code::kInvalid, kInvalidCollaborationIdentity);
  remember(version, *id);
  return id;
}

void collaborationScopeCache::remember(std::string_view version, std::string_view id) {
  std::lock_guard lock(mu);
  const std::string key(version);
  // A version already present keeps its place. Two concurrent misses may both decode the same
  // version, but this check keeps each version in the deque only once.
  if (ids.contains(key)) return;
  // Eviction follows insertion order, and a hit never moves a version back.
  if (versions.size() >= kCachedVersions) {
    ids.erase(versions.front());
    versions.pop_front();
  }
  ids.emplace(key, std::string(id));
  versions.push_back(key);
}

base::Status Store::SaveCollaborationVersion(std::string_view version, std::string_view source,
                                             std::string_view previous, std::string_view revision) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  // The size check comes before hashing, so an oversized source is refused without being digested.
  if (!IsDigest(version) || source.size() > kSourceLimit || digest(source) != version ||
      (!previous.empty() && !IsDigest(previous))) {
    return base::Fail(base::Code::kInvalid, kInvalidCollaborationVersion);
  }
  auto project = collaborationSourceID(source);
  // Every decode failure, including text that is not JSON, is reported as a differing identity.
  if (!project || *project != id_) {
    return base::Fail(base::Code::kInvalid, kCollaborationIdentityDiffers);
  }
  // The bytes hash to the version and name this project: a later read need not decode them again.
  state_->collaborationScopes.remember(version, id_);

  auto stored = referencedCommit(VersionRef(version));
  if (stored) {
    auto bytes = gitBytes(stored->get(), kSourceFile, kSourceLimit);
    if (!bytes) return std::unexpected(bytes.error());
    // Saving an existing version with identical bytes succeeds without writing anything.
    if (digest(*bytes) == version) return {};
    return base::Fail(base::Code::kConflict, kImmutableVersionDiffers);
  }
  if (stored.error().code != base::Code::kNotFound) return std::unexpected(stored.error());

  auto e = entry(revision);
  if (!e) return std::unexpected(e.error());
  auto parent = commit(revision);
  if (!parent) return std::unexpected(parent.error());
  // When the previous version's ref exists, its commit replaces the revision as the parent; an
  // absent previous falls back to the revision without an error.
  if (!previous.empty()) {
    auto chained = referencedCommit(VersionRef(previous));
    if (chained) {
      parent = std::move(chained);
    } else if (chained.error().code != base::Code::kNotFound) {
      return std::unexpected(chained.error());
    }
  }

  auto blob = gitBlob(source);
  if (!blob) return std::unexpected(blob.error());
  auto tree = gitTree({{kSourceFile, *blob}});
  if (!tree) return std::unexpected(tree.error());
  // The commit takes the revision entry's author, its creation time in whole seconds and its
  // messages.
  auto at = base::ParseRFC3339Unix(e->fields.createdAt);
  if (!at) return std::unexpected(at.error());
  auto made = gitCommit(*tree, parent->get(), e->fields.author, at->seconds, e->fields.messages);
  if (!made) return std::unexpected(made.error());
  return gitReference(VersionRef(version), *made);
}

base::Result<std::string> Store::ReadCollaborationVersion(std::string_view version) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  if (!IsDigest(version)) return base::Fail(base::Code::kInvalid, kInvalidCollaborationVersion);
  auto stored = referencedCommit(VersionRef(version));
  if (!stored) {
    // An absent ref becomes an ENOENT system error rather than the plain not-found error.
    if (stored.error().code == base::Code::kNotFound) {
      return std::unexpected(base::SysError("read collaboration version", ENOENT));
    }
    return std::unexpected(stored.error());
  }
  auto bytes = gitBytes(stored->get(), kSourceFile, kSourceLimit);
  if (!bytes) return bytes;
  // Re-hashes the bytes and checks that they name this store's project; any mismatch is reported
  // as a corrupt version.
  auto project = state_->collaborationScopes.sourceID(version, *bytes);
  if (!project || *project != id_) {
    return base::Fail(base::Code::kInvalid, kCorruptCollaborationVersion);
  }
  return bytes;
}

}  // namespace projecthistory
