// The object database under a history repository, read only through checks of our own: the Git
// library of the platform (libgit2 1.5) loops for ever on a truncated loose object and reads out
// of bounds through a damaged pack index. Loose objects are therefore inflated here, by a reader
// that fails on any damage, and a pack joins the database only once its index and the ends of
// the pack agree; what lies inside a pack the library checks itself (zlib errors, object hashes).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/root.h"
#include "core/projecthistory/git.h"

namespace projecthistory {

// A loose object that is not one complete zlib stream holding "<type> <size>\0" and exactly
// <size> bytes of content, with nothing after the stream's end.
inline constexpr char kCorruptLooseObject[] = "corrupt Git history object";
// A pack index that fails its checksum or its layout, or whose pack does not match it.
inline constexpr char kCorruptPack[] = "corrupt Git history pack";

// What the header of a loose object states.
struct LooseObject {
  git_object_t type = GIT_OBJECT_INVALID;  // commit, tree, blob or tag
  size_t size = 0;                         // bytes of content
};

// Inflates `stored`, the bytes of a loose object file. With `place`, the content goes to the
// buffer of size + 1 bytes that place(size) returns (null: out of memory) and the whole stream is
// checked; without it only the header is read, from as much of the file as `stored` holds. Every
// step of the inflater consumes input or makes output, so no damage can make it loop.
base::Result<LooseObject> InflateLoose(std::string_view stored,
                                       const std::function<char*(size_t)>& place = {});

// Checks the pack index `idx` (a name in the pack folder of `revisions`, "pack-<hash>.idx") and
// its pack: the index's own checksum, its fan-out, sorted names and offsets inside the pack, and
// the pack's header, object count and trailing checksum against the index. A missing pack fails
// with ENOENT.
base::Status CheckPack(const platform::Root& revisions, std::string_view idx);

// An object database over the loose objects of the Git folder of `revisions` (written owner-only
// and synced by the library, read by the bounded reader) and, with `packs`, over each of its
// packs that CheckPack accepts; a pack that fails the check fails the opening. A lookup that
// misses lists the pack folder again, and the packs written since join once checked, so an object
// that another server's compaction moved into a new pack is still found; a damaged new pack stays
// out, and a lookup that misses then fails with the damage. The alternates file and any
// multi-pack index are never read.
base::Result<Odb> ownObjects(const platform::Root& revisions, bool packs);

}  // namespace projecthistory
