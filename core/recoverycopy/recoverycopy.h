// The receipt of the encrypted recovery copy that a panel's initial migration saves before the
// earlier owner's data is touched: the copy's scope, its metadata and the possession proof.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/json/write.h"

namespace recoverycopy {

inline constexpr char kErrScope[] = "exact recovery copy project/profile/migration scope required";
inline constexpr char kErrMetadata[] = "bounded scoped encrypted recovery copy metadata required";
inline constexpr char kErrProof[] = "saved recovery copy possession proof required";

// The largest saved copy: 2 GiB.
inline constexpr int64_t kMaxBytes = int64_t{1} << 31;

// Which migration a copy belongs to.
struct Scope {
  std::string projectId;
  std::string profileId;
  std::string migrationId;      // UUID
  std::string legacyRequestId;  // UUID of the stopped earlier owner's operation

  // Identifiers and UUIDs well formed.
  base::Status Validate() const;
  void Write(json::Writer& w) const;
  bool operator==(const Scope&) const = default;
};

// The saved copy; the scope's fields stand at the top level of its JSON form.
struct Metadata {
  int64_t formatVersion = 0;
  Scope scope;
  std::string snapshotId;  // UUID
  std::string sha256;      // digest of the saved encrypted copy
  int64_t bytes = 0;
  std::string challenge;  // digest

  // The metadata of a copy saved for `scope`, which must be valid itself.
  base::Status Validate(const Scope& scope) const;
  void Write(json::Writer& w) const;
};

struct Receipt {
  Metadata metadata;
  std::string proof;  // digest: the possession proof of the saved copy

  // The metadata's check (its error as it is), then the proof.
  base::Status Validate(const Scope& scope) const;
  void Write(json::Writer& w) const;
};

}  // namespace recoverycopy
