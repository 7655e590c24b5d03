// Portable history: the whole revision history of a project as it travels in a project archive,
// a manifest "history/revisions.json" and one Git pack cut into numbered parts
// "history/revisions-%05d.gitpack". Restoring one trusts nothing in it: the manifest is decoded
// strictly, each part checked against its size and digest as it is joined, the pack scanned
// (portable_pack.h) before the Git library parses it, and the history walked from its head
// afterwards; the restore succeeds only when what is stored is exactly what the manifest says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/read.h"

namespace projecthistory {

class Store;

inline constexpr char kInvalidManifest[] = "invalid history manifest";
inline constexpr char kInvalidPortable[] = "invalid portable history";
inline constexpr char kInvalidRevisionReference[] = "invalid revision reference";
inline constexpr char kHeadNotPublished[] = "history head is not published";
inline constexpr char kInvalidObjectInventory[] = "invalid history object inventory";
inline constexpr char kInventoryExceedsLimit[] = "history inventory exceeds limit";
inline constexpr char kInvalidOriginInventory[] = "invalid history origin inventory";
inline constexpr char kInvalidPackPart[] = "invalid history pack part";
inline constexpr char kPackChecksumDiffers[] = "history pack checksum differs";
inline constexpr char kInvalidGraph[] = "invalid history graph";
inline constexpr char kTreeIncomplete[] = "history tree is incomplete";
inline constexpr char kNonAuthoringData[] = "history tree contains non-authoring data";
inline constexpr char kMediaChecksumDiffersFromInventory[] =
    "history media checksum differs from inventory";
inline constexpr char kObjectCountExceedsLimit[] = "history object count exceeds limit";
inline constexpr char kUnsupportedPortableObject[] = "unsupported portable Git object";
inline constexpr char kCorruptPortableObject[] = "corrupt portable Git object";
inline constexpr char kExpandedSizeExceedsLimit[] = "history exceeds expanded size limit";
inline constexpr char kNotClosedGraph[] = "portable history is not a closed authoring graph";

// Archive members of a portable history.
inline constexpr char kManifestMember[] = "history/revisions.json";
// The working file the parts are joined into, in the revisions folder, during a restore.
inline constexpr char kIncomingPack[] = ".incoming-pack";

inline constexpr uint64_t kManifestLimit = 32 << 20;
inline constexpr size_t kMaxRevisions = 10000;
inline constexpr size_t kMaxParts = 256;
// Every part but the last holds exactly this many bytes; the last 1 to this many.
inline constexpr int64_t kPartBytes = 8 << 20;

// One Git object of the history: its hash, type, content size and content SHA-256.
struct PortableObject {
  std::string hash;
  std::string type;
  int64_t bytes = 0;
  std::string sha256;

  bool operator==(const PortableObject&) const = default;
};

// One part of the pack: its member name, size and SHA-256.
struct PortableFile {
  std::string name;
  int64_t bytes = 0;
  std::string sha256;
};

// The manifest "history/revisions.json".
struct Portable {
  int64_t formatVersion = 0;
  std::string projectId;
  std::vector<std::string> origins;  // written only when not empty
  std::string head;
  std::map<std::string, std::string> revisions;  // revision identifier to commit hash
  std::vector<PortableObject> objects;           // sorted by hash
  std::vector<PortableFile> parts;               // in part order; empty in an inventory
};

// A restored history: the open store, which the caller closes, and its head revision.
struct Restored {
  std::unique_ptr<Store> store;
  std::string head;
};

// Opens an archive member for reading; the stream is released with the function returned.
using PortableOpen = std::function<base::Result<base::ReadFunc>(std::string_view name)>;

// True for "history/revisions.json" and "history/revisions-" + five digits + ".gitpack".
bool IsPortableFile(std::string_view name);
// The member name of part `index`.
std::string portablePartName(size_t index);
// The manifest of `bytes`, decoded strictly and checked before anything is written: format,
// project, head, counts, revision references, object inventory and origins.
base::Result<Portable> decodePortable(std::string_view bytes);
// The manifest's JSON: compact, members in their order, "origins" and "parts" left out when
// empty.
std::string encodePortable(const Portable& manifest);
// Restores the portable history that `open` reads into the history of the project directory at
// `directory` (created when missing). On failure the working file is gone, and so is the
// history when this restore created it.
base::Result<Restored> RestorePortable(const std::string& directory, const PortableOpen& open);

}  // namespace projecthistory
