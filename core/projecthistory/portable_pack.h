// The preflight of a portable history's pack: one pass over the joined pack, before the Git
// library parses it, that refuses what the history never holds and what would make parsing
// costly: a count other than the manifest's, tags and reference deltas, objects or delta results
// over 32 MiB, delta chains deeper than 64, more than 2 GiB expanded in all, bytes after the
// trailing checksum. Objects are inflated and dropped as they stream by; of a delta only its
// first 24 bytes are kept, for the two sizes at its start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/base/read.h"

namespace projecthistory {

inline constexpr char kUnexpectedPackCount[] = "unexpected history pack object count";
inline constexpr char kPackObjectExceedsSize[] = "history object exceeds size limit";
inline constexpr char kInvalidDeltaParent[] = "invalid history delta parent or depth";
inline constexpr char kInvalidDeltaBaseSize[] = "invalid history delta base size";
inline constexpr char kDeltaTargetExceeds[] = "history delta target exceeds limit";
inline constexpr char kUnsupportedPackObject[] =
    "unsupported history pack object or external delta";
inline constexpr char kPackExpansionExceeds[] = "history pack expansion exceeds limit";
inline constexpr char kTrailingPackData[] = "trailing history pack data";
// What the pack format itself refuses.
inline constexpr char kInvalidPackHeader[] = "invalid history pack header";
inline constexpr char kTruncatedPack[] = "truncated history pack";
inline constexpr char kInvalidPackObjectHeader[] = "invalid history pack object header";
inline constexpr char kCorruptPackObject[] = "corrupt history pack object data";
inline constexpr char kPackTrailerDiffers[] = "history pack trailer checksum differs";

// Objects in a pack, and in a manifest.
inline constexpr uint32_t kMaxPackObjects = 45000;
// The expanded size of one object, and of all of them together.
inline constexpr int64_t kMaxObjectBytes = 32 << 20;
inline constexpr int64_t kMaxExpandedBytes = int64_t{2} << 30;
// Deltas on top of a whole object.
inline constexpr int kMaxDeltaDepth = 64;

// What the scan remembers of an object, by its offset in the pack.
struct objectLimit {
  int64_t size = 0;  // expanded size
  int depth = 0;     // 0 for a whole object, its base's plus one for a delta
};

// The first 24 bytes of an expanded delta; the rest is accepted and dropped.
struct deltaPrefix {
  std::array<uint8_t, 24> bytes{};
  size_t used = 0;

  // Keeps as much of `data` as still fits; always takes all of it.
  size_t Write(std::string_view data);
};

// Scans the pack that `read` yields from its start, which must hold `expected` objects; the
// first rule it breaks.
base::Status preflightPack(const base::ReadFunc& read, uint32_t expected);

}  // namespace projecthistory
