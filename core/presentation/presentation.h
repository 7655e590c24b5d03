// The base of a compiled presentation on a panel and the descriptor of a binary delta that turns
// one presentation object into another. The server checks descriptors; it never applies a delta.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/json/write.h"

namespace presentation {

inline constexpr char kErrDelta[] = "invalid binary delta descriptor";
inline constexpr char kErrDeltaUnavailable[] = "binary delta unavailable; transfer the full object";

inline constexpr char kDeltaAlgorithm[] = "zstd-raw-dictionary-v1";
// Bounds of a usable delta: base and output objects of 64 MiB, a patch of 8 MiB.
inline constexpr int64_t kMaxObjectBytes = int64_t{64} << 20;
inline constexpr int64_t kMaxPatchBytes = int64_t{8} << 20;

// The payload of the error that asks for the full object, which survives wrapping.
struct FullTransfer {};

// The presentation a panel shows now; generation 0 means none (both texts then empty).
struct Base {
  std::string releaseId;
  std::string presentationId;
  uint64_t generation = 0;

  void Write(json::Writer& w) const;
};

struct BinaryDelta {
  int64_t formatVersion = 0;
  std::string algorithm;
  std::string baseSha256;
  int64_t baseBytes = 0;
  std::string outputSha256;
  int64_t outputBytes = 0;
  std::string patchSha256;
  int64_t patchBytes = 0;

  // kErrDelta for a malformed descriptor; for a well-formed one outside the bounds, the error
  // kErrDeltaUnavailable carrying FullTransfer (see NeedsFullTransfer).
  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// True when `error` (wrapped or not) is the one that asks for the full object.
bool NeedsFullTransfer(const base::Error& error);

}  // namespace presentation
