/*
 * Checks recovery-key challenges and the proofs that answer them, and writes both as JSON. Times
 * parses the two RFC 3339 strings and is shared by the structural check and by ValidAt, so both
 * reject the same bad windows. KeyChallenge::Validate adds a comparison with the saved copy
 * through TransferDigest. KeyProof::Validate checks the challenge before its own proof, and
 * ValidateStored compares with the copy last.
 */
#include "core/originalcopy/challenge.h"

#include "core/base/forms.h"
#include "core/base/random.h"

namespace originalcopy {

namespace {

// 0001-01-01T00:00:00Z, which stands for "no time" and is never a real issue time.
constexpr base::UnixTime kZeroInstant{-62135596800, 0};

struct Window {
  base::UnixTime issued;
  base::UnixTime expires;
};

// The issue and expiry instants, exactly kChallengeSeconds apart whatever their offsets.
base::Result<Window> Times(const KeyChallenge& c) {
  // The issue time is parsed first, so only an unreadable issuedAt reports kErrIssueTime; every
  // other window fault reports kErrExpiry.
  auto issued = base::ParseRFC3339Unix(c.issuedAt);
  if (!issued) return base::Fail(base::Code::kInvalid, kErrIssueTime);
  auto expires = base::ParseRFC3339Unix(c.expiresAt);
  // Seconds and nanoseconds are compared on parsed instants, so offsets drop out: 10:00:00+02:00
  // and 08:10:00Z are 600 s apart and pass, while issue .000000001 against expiry .0 fails on the
  // nanoseconds.
  if (!expires || *issued == kZeroInstant || expires->nanos != issued->nanos ||
      expires->seconds - issued->seconds != kChallengeSeconds) {
    return base::Fail(base::Code::kInvalid, kErrExpiry);
  }
  return Window{*issued, *expires};
}

base::Status ValidateStructure(const KeyChallenge& c) {
  if (c.formatVersion != 1 || !c.scope.Validate() || !base::IsUUID(c.id) ||
      !base::IsDigest(c.transferSha256) || !base::IsDigest(c.nonce)) {
    return base::Fail(base::Code::kInvalid, kErrChallenge);
  }
  // The window is checked only after the fields, so a challenge with both a bad nonce and a bad
  // time reports kErrChallenge.
  if (auto w = Times(c); !w) return std::unexpected(w.error());
  return {};
}

}  // namespace

base::Status KeyChallenge::Validate(const Metadata& metadata) const {
  auto digest = TransferDigest(metadata);
  // Every failure becomes kErrChallengeDiffers, including metadata that TransferDigest refuses and
  // a challenge whose times are malformed.
  if (!digest || !ValidateStructure(*this) || scope != metadata.scope ||
      transferSha256 != *digest) {
    return base::Fail(base::Code::kInvalid, kErrChallengeDiffers);
  }
  return {};
}

base::Status KeyChallenge::ValidAt(base::UnixTime now) const {
  auto w = Times(*this);
  // The range is half-open: now equal to expires fails.
  if (!w || now == kZeroInstant || now < w->issued || !(now < w->expires)) {
    return base::Fail(base::Code::kInvalid, kErrChallengeExpired);
  }
  return {};
}

void KeyChallenge::Write(json::Writer& w) const {
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  w.Field("projectId", scope.projectId);
  w.Field("profileId", scope.profileId);
  w.Field("captureId", scope.captureId);
  w.Field("id", id);
  w.Field("transferSha256", transferSha256);
  w.Field("nonce", nonce);
  w.Field("issuedAt", issuedAt);
  w.Field("expiresAt", expiresAt);
  w.EndObject();
}

base::Status KeyProof::Validate() const {
  if (auto st = ValidateStructure(challenge); !st) return st;
  if (!base::IsDigest(proof)) return base::Fail(base::Code::kInvalid, kErrKeyProof);
  return {};
}

base::Status KeyProof::ValidateStored(const Metadata& metadata) const {
  if (auto st = Validate(); !st) return st;
  return challenge.Validate(metadata);
}

void KeyProof::Write(json::Writer& w) const {
  w.BeginObject();
  w.Key("challenge");
  challenge.Write(w);
  w.Field("proof", proof);
  w.EndObject();
}

}  // namespace originalcopy
