// Key `signingTrust`: the reviewed addition of a trusted signing key on a panel.
#pragma once

#include <string>

#include "core/base/error.h"
#include "core/json/write.h"

namespace managerwire {

inline constexpr char kErrTrustStatus[] = "unexpected signing-trust status data";
inline constexpr char kErrTrustAddition[] = "explicit reviewed signing-key addition required";
inline constexpr char kErrTrustKeyForm[] = "canonical public signing key required";
inline constexpr char kErrTrustKeyIdentity[] = "signing-key fingerprint/identity mismatch";

// The largest public key text.
inline constexpr size_t kMaxTrustKeyBytes = 32768;

struct ManagerSigningTrust {
  std::string action;            // "status" or "add"
  std::string keyId;             // left out when empty: the first 24 characters of fingerprint
  std::string publicKey;         // left out when empty: PEM SubjectPublicKeyInfo, any algorithm
  std::string fingerprint;       // left out when empty: SHA-256 of the publicKey text
  std::string expectedRevision;  // left out when empty: digest of the reviewed trust list
  bool confirmed = false;        // left out when false

  // A "status" without data, or a confirmed "add" of one public key named by its fingerprint;
  // the key parser's error is returned as it is.
  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

}  // namespace managerwire
