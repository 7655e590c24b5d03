// Collaboration versions: each shared source that a push left, kept immutably in the history as a
// commit holding "source.json" under "refs/vorn/collaboration/<version>", chained to the previous
// version or to the revision the push published. Saving and reading are members of Store
// (store.h); the identity cache is collaboration_scope_cache.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace projecthistory {

inline constexpr char kInvalidCollaborationVersion[] = "invalid collaboration version";
inline constexpr char kCollaborationIdentityDiffers[] = "collaboration project identity differs";
inline constexpr char kImmutableVersionDiffers[] = "immutable collaboration version differs";
inline constexpr char kCorruptCollaborationVersion[] = "corrupt collaboration version";
inline constexpr char kInvalidCollaborationIdentity[] = "invalid collaboration project identity";
inline constexpr char kNoSourceIdentity[] = "collaboration source names no project identity";

inline constexpr char kCollaborationRefs[] = "refs/vorn/collaboration/";
inline constexpr char kSourceFile[] = "source.json";
// A shared source holds at most this many bytes.
inline constexpr uint64_t kSourceLimit = 40 << 20;
// The identity cache of a folder keeps this many versions.
inline constexpr size_t kCachedVersions = 64;

// The text "id" of the object "project" of the shared source `bytes`.
base::Result<std::string> collaborationSourceID(std::string_view bytes);

}  // namespace projecthistory
