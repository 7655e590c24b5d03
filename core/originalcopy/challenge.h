// The short-lived recovery-key challenge of an original copy and the proof that answers it.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/base/timefmt.h"
#include "core/json/write.h"
#include "core/originalcopy/copy.h"

namespace originalcopy {

inline constexpr char kErrChallenge[] = "strict scoped recovery-key challenge required";
inline constexpr char kErrIssueTime[] = "valid recovery-key issue time required";
inline constexpr char kErrExpiry[] = "bounded recovery-key expiry required";
inline constexpr char kErrChallengeDiffers[] =
    "recovery-key challenge differs from exact saved original copy";
inline constexpr char kErrChallengeExpired[] =
    "recovery-key challenge expired or device clock requires review; request a new challenge";
inline constexpr char kErrKeyProof[] = "recovery-key possession proof required";

// How long a challenge may be used, from its issue time.
inline constexpr int64_t kChallengeSeconds = 600;

// The scope's fields stand at the top level of its JSON form.
struct KeyChallenge {
  int64_t formatVersion = 0;
  Scope scope;
  std::string id;              // UUID of the challenge
  std::string transferSha256;  // the transfer digest of the copy's metadata
  std::string nonce;           // 64 lower-case hexadecimal digits
  std::string issuedAt;        // RFC 3339
  std::string expiresAt;       // RFC 3339, exactly kChallengeSeconds after issuedAt

  // A well-formed challenge issued for exactly the copy that `metadata` describes.
  base::Status Validate(const Metadata& metadata) const;
  // The challenge may be used at `now`: issuedAt <= now < expiresAt. Its structure is not checked
  // again; no clock is read.
  base::Status ValidAt(base::UnixTime now) const;
  void Write(json::Writer& w) const;
};

struct KeyProof {
  KeyChallenge challenge;
  std::string proof;  // digest

  // The challenge's structure and times, then the proof.
  base::Status Validate() const;
  // Validate, then the challenge against the saved copy's `metadata`.
  base::Status ValidateStored(const Metadata& metadata) const;
  void Write(json::Writer& w) const;
};

}  // namespace originalcopy
