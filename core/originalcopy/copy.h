// The original project copy captured from a panel: its scope, its reference, the Ed25519 keys
// that may sign it, the receipt of the saved copy, and the transfer digest that key challenges
// name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/base/error.h"
#include "core/json/write.h"

namespace originalcopy {

inline constexpr char kErrScope[] = "exact original-copy project/profile/capture scope required";
inline constexpr char kErrMetadata[] = "bounded original-copy reference and challenge required";
inline constexpr char kErrKeyBounds[] = "bounded original public signing keys required";
inline constexpr char kErrKeyForm[] = "original copy accepts only public Ed25519 SPKI keys";
inline constexpr char kErrProof[] = "saved original-copy possession proof required";

// The largest original copy: 33 GiB.
inline constexpr int64_t kMaxBytes = int64_t{33} << 30;
// At most this many trusted keys, each PEM text at most kMaxKeyBytes.
inline constexpr size_t kMaxKeys = 32;
inline constexpr size_t kMaxKeyBytes = 4096;

// Which capture a copy belongs to.
struct Scope {
  std::string projectId;
  std::string profileId;
  std::string captureId;  // UUID

  // Identifiers and UUID well formed.
  base::Status Validate() const;
  void Write(json::Writer& w) const;
  bool operator==(const Scope&) const = default;
};

// The original project copy itself.
struct Reference {
  int64_t formatVersion = 0;
  std::string projectId;
  std::string profileId;
  std::string id;  // UUID of the copy
  std::string buildId;
  std::string protocolVersion;  // 1 to 32 bytes without NUL, CR or LF
  int64_t bytes = 0;
  std::string sha256;

  void Write(json::Writer& w) const;
};

// The saved copy; the scope's fields stand at the top level of its JSON form.
struct Metadata {
  int64_t formatVersion = 0;
  Scope scope;
  Reference reference;
  // Key name to PEM text of an Ed25519 public key; the map keeps names in byte order, the order
  // of the JSON form.
  std::map<std::string, std::string> trustedKeys;
  std::string challenge;  // digest

  // The metadata of a copy captured for `scope`, which must be valid itself; with several faulty
  // keys, any one of them may speak.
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

// The SHA-256, in lower-case hexadecimal, of the metadata's compact JSON form with "<", ">", "&",
// U+2028 and U+2029 escaped; the metadata must pass its check against its own scope.
base::Result<std::string> TransferDigest(const Metadata& metadata);

}  // namespace originalcopy
