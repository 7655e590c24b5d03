/*
 * Tests the original-copy checks through table-driven cases that each start from one valid fixture
 * and change a single field or two. ValidMetadata and ValidChallenge build a consistent pair: the
 * challenge's transfer digest is computed from the same metadata, so the "valid" rows must pass
 * unchanged. Cases that break two things at once pin down which error is reported first. One test
 * rebuilds the exact canonical JSON by hand and checks that the transfer digest is its SHA-256
 * whatever the key insertion order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/hash.h"
#include "core/base/timefmt.h"
#include "core/originalcopy/challenge.h"
#include "core/originalcopy/copy.h"
#include "tests/support/matchers.h"

namespace originalcopy {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;

// 64 lower-case hex digits, the shape IsDigest accepts; upper-case variants later in the tests are
// rejected.
const std::string kDigest(64, 'a');
const std::string kCapture = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kCopyId = "11111111-2222-4333-8444-555555555555";
const std::string kChallengeId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

// kKeyA and kKeyB pass as Ed25519 keys, while kRSAKey must fail with kErrKeyForm, as the cases
// below show.
constexpr char kKeyA[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA02iFzTZubJDCKdqzwEdirdUo2W1tlcpddfIxeYbflkM=\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kKeyB[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAyUqTBjHSL5LmHW+mDee7+g5oPizJRKjcXI7LDQANWLg=\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kRSAKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCdgqlylI1opH2yXSreY7rERC/s\n"
    "qNeaxnqENaPvzYq5f575i+vBjLJnNcZSLjgDpKnN+vUp0egRmA4aVrhvOA6SR8wI\n"
    "jBmEmrNSQsiVD0VUIavGhRyUq8GFZNW9BYd0Bb3WE57//mDb8c8vjGyRPod0Ei+H\n"
    "t+M8FN9idtM8HpR6BwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

Scope ValidScope() { return {"plant-1", "panel.A", kCapture}; }

// Reference project and profile repeat the scope, bytes is 1,048,576 and there is one trusted key,
// so each bound checked in BoundedReference starts satisfied.
Metadata ValidMetadata() {
  return {.formatVersion = 1,
          .scope = ValidScope(),
          .reference = {.formatVersion = 1,
                        .projectId = "plant-1",
                        .profileId = "panel.A",
                        .id = kCopyId,
                        .buildId = "build-7",
                        .protocolVersion = "33",
                        .bytes = 1 << 20,
                        .sha256 = kDigest},
          .trustedKeys = {{"ops", kKeyA}},
          .challenge = std::string(64, 'c')};
}

// issuedAt and expiresAt are exactly 600 s apart, so Times accepts the fixture as it is.
KeyChallenge ValidChallenge() {
  return {.formatVersion = 1,
          .scope = ValidScope(),
          .id = kChallengeId,
          .transferSha256 = *TransferDigest(ValidMetadata()),
          .nonce = std::string(64, 'd'),
          .issuedAt = "2026-03-01T10:00:00Z",
          .expiresAt = "2026-03-01T10:10:00Z"};
}

// Success maps to the empty string, so a case's expected message "" means "passes".
std::string MessageOf(const base::Status& st) { return st ? "" : st.error().message; }

// Dereferences without a check, so only parseable literals may be passed.
base::UnixTime At(std::string_view text) { return *base::ParseRFC3339Unix(text); }

TEST(OriginalCopyTest, ScopeAndMetadata) {
  struct Case {
    const char* name;
    std::function<void(Metadata&, Scope&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"valid", [](Metadata&, Scope&) {}, ""},
      {"33 GiB", [](Metadata& m, Scope&) { m.reference.bytes = int64_t{33} << 30; }, ""},
      {"33 GiB and one byte",
       [](Metadata& m, Scope&) { m.reference.bytes = (int64_t{33} << 30) + 1; }, kErrMetadata},
      {"empty copy", [](Metadata& m, Scope&) { m.reference.bytes = 0; }, kErrMetadata},
      {"protocol of 32 bytes",
       [](Metadata& m, Scope&) { m.reference.protocolVersion = std::string(32, 'v'); }, ""},
      {"protocol of 33 bytes",
       [](Metadata& m, Scope&) { m.reference.protocolVersion = std::string(33, 'v'); },
       kErrMetadata},
      {"empty protocol", [](Metadata& m, Scope&) { m.reference.protocolVersion = ""; },
       kErrMetadata},
      {"protocol with a line feed",
       [](Metadata& m, Scope&) { m.reference.protocolVersion = "3\n"; }, kErrMetadata},
      {"reference of another project",
       [](Metadata& m, Scope&) { m.reference.projectId = "plant-2"; }, kErrMetadata},
      {"reference of another profile",
       [](Metadata& m, Scope&) { m.reference.profileId = "panel.B"; }, kErrMetadata},
      {"reference format 2", [](Metadata& m, Scope&) { m.reference.formatVersion = 2; },
       kErrMetadata},
      {"copy id not a UUID", [](Metadata& m, Scope&) { m.reference.id = "copy"; }, kErrMetadata},
      {"build id with a blank", [](Metadata& m, Scope&) { m.reference.buildId = "b 1"; },
       kErrMetadata},
      {"other capture", [](Metadata& m, Scope&) { m.scope.captureId = kCopyId; }, kErrMetadata},
      {"invalid scope given", [](Metadata&, Scope& s) { s.captureId = "x"; }, kErrMetadata},
      {"no trusted key", [](Metadata& m, Scope&) { m.trustedKeys.clear(); }, kErrMetadata},
      {"32 trusted keys",
       [](Metadata& m, Scope&) {
         // Thirty-one names k0..k30 plus the existing "ops" give 32 keys, exactly kMaxKeys.
         for (int i = 0; i < 31; ++i) m.trustedKeys["k" + std::to_string(i)] = kKeyB;
       },
       ""},
      {"33 trusted keys",
       [](Metadata& m, Scope&) {
         // Thirty-two added names plus "ops" give 33, one past the limit, failing in
         // BoundedReference with kErrMetadata rather than a key error.
         for (int i = 0; i < 32; ++i) m.trustedKeys["k" + std::to_string(i)] = kKeyB;
       },
       kErrMetadata},
      {"key name with a blank", [](Metadata& m, Scope&) { m.trustedKeys["ops 2"] = kKeyB; },
       kErrKeyBounds},
      {"key text of 4,097 bytes",
       [](Metadata& m, Scope&) {
         // sizeof(kKeyA) counts the trailing NUL, so with text length L this appends 4097 - L
         // spaces for a total of 4,097 bytes. Trailing white space alone would be trimmed and
         // accepted, so only the size bound can reject it.
         m.trustedKeys["ops"] += std::string(4097 - sizeof(kKeyA) + 1, ' ');
       },
       kErrKeyBounds},
      {"white space around the block",
       [](Metadata& m, Scope&) { m.trustedKeys["ops"] = "\n  " + std::string(kKeyA) + "\t\n"; },
       ""},
      {"RSA key", [](Metadata& m, Scope&) { m.trustedKeys["ops"] = kRSAKey; }, kErrKeyForm},
      {"text before the block",
       [](Metadata& m, Scope&) { m.trustedKeys["ops"] = "key:\n" + std::string(kKeyA); },
       kErrKeyForm},
      {"header field",
       [](Metadata& m, Scope&) {
         std::string k = kKeyA;
         // The header line goes right after the BEGIN line, inside the block, so DecodePEM reports
         // it as a header.
         m.trustedKeys["ops"] = k.insert(k.find('\n') + 1, "Comment: x\n");
       },
       kErrKeyForm},
      {"second block after it",
       [](Metadata& m, Scope&) { m.trustedKeys["ops"] = std::string(kKeyA) + kKeyB; }, kErrKeyForm},
      {"other block type",
       [](Metadata& m, Scope&) {
         std::string k = kKeyA;
         // Starting at the first newline, 62 characters cover that newline, the 60-character body
         // line and the next newline, so only the type label differs from a valid key.
         m.trustedKeys["ops"] =
             "-----BEGIN KEY-----" + k.substr(k.find('\n'), 62) + "-----END KEY-----\n";
       },
       kErrKeyForm},
      {"not a key at all",
       [](Metadata& m, Scope&) {
         m.trustedKeys["ops"] = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
       },
       kErrKeyForm},
  };
  // Each case gets fresh copies, so changes never leak between rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata m = ValidMetadata();
    Scope scope = ValidScope();
    c.change(m, scope);
    EXPECT_EQ(MessageOf(m.Validate(scope)), c.message);
  }
}

TEST(OriginalCopyTest, ReceiptChecksTheMetadataFirst) {
  // Upper-case hex fails IsDigest, so only the proof is wrong and kErrProof is reported.
  Receipt r{ValidMetadata(), std::string(64, 'E')};
  EXPECT_EQ(MessageOf(r.Validate(ValidScope())), kErrProof);
  // An empty challenge breaks the metadata while the proof is still bad; kErrMetadata shows the
  // metadata is checked first.
  r.metadata.challenge = "";
  EXPECT_EQ(MessageOf(r.Validate(ValidScope())), kErrMetadata);
  r = Receipt{ValidMetadata(), kDigest};
  EXPECT_EQ(MessageOf(r.Validate(ValidScope())), "");
  EXPECT_EQ(MessageOf(Scope{"p", "q", "nope"}.Validate()), kErrScope);
}

TEST(OriginalCopyTest, TransferDigestIsTheHashOfTheCanonicalBytes) {
  Metadata m = ValidMetadata();
  // Escapes: "<", ">", "&" and U+2028 as Unicode escapes, control characters short or as
  // lower-case \u00xx, PEM line breaks as \n.
  m.reference.protocolVersion = "v<1>&\u2028\t\x01";
  const std::string expected =
      R"({"formatVersion":1,"projectId":"plant-1","profileId":"panel.A","captureId":")" + kCapture +
      R"(","reference":{"formatVersion":1,"projectId":"plant-1","profileId":"panel.A",)" +
      R"("id":")" + kCopyId +
      R"(","buildId":"build-7","protocolVersion":"v\u003c1\u003e\u0026\u2028\t\u0001",)" +
      R"("bytes":1048576,"sha256":")" + kDigest + R"("},"trustedKeys":{)" +
      R"("Zeta":"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAyUqTBjHSL5LmHW+mDee7+g5oPizJRKjcXI7LDQANWLg=\n-----END PUBLIC KEY-----\n",)" +
      R"("alpha":"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA02iFzTZubJDCKdqzwEdirdUo2W1tlcpddfIxeYbflkM=\n-----END PUBLIC KEY-----\n"},)" +
      R"("challenge":")" + std::string(64, 'c') + R"("})";

  // The two copies insert the same keys in opposite orders; the map sorts them, so both must give
  // the same digest.
  Metadata forward = m, backward = m;
  forward.trustedKeys = {};
  forward.trustedKeys.emplace("Zeta", kKeyB);
  forward.trustedKeys.emplace("alpha", kKeyA);
  backward.trustedKeys = {};
  backward.trustedKeys.emplace("alpha", kKeyA);
  backward.trustedKeys.emplace("Zeta", kKeyB);
  for (const Metadata* given : {&forward, &backward}) {
    EXPECT_THAT(TransferDigest(*given), HasValue(base::Sha256Hex(expected)));
  }

  // A digest is refused when the metadata fails its own check, with that check's error.
  m.trustedKeys["ops"] = kRSAKey;
  EXPECT_THAT(TransferDigest(m), FailsWith(kErrKeyForm));
}

TEST(OriginalCopyTest, KeyProofChecksStructureThenTimesThenProof) {
  struct Case {
    const char* name;
    std::function<void(KeyProof&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"valid", [](KeyProof&) {}, ""},
      {"offsets compared as instants",
       [](KeyProof& p) {
         // 10:00+02:00 is 08:00Z, exactly 600 s before the expiry.
         p.challenge.issuedAt = "2026-03-01T10:00:00+02:00";
         p.challenge.expiresAt = "2026-03-01T08:10:00Z";
       },
       ""},
      {"fractions",
       [](KeyProof& p) {
         p.challenge.issuedAt = "2026-03-01T10:00:00.25Z";
         // .25 and .250 give equal nanoseconds, and -00:00 is a zero offset, so the window is
         // exactly 600 s.
         p.challenge.expiresAt = "2026-03-01T10:10:00.250-00:00";
       },
       ""},
      {"fractions a nanosecond apart",
       [](KeyProof& p) {
         // Whole seconds are 600 apart, but the nanoseconds differ by one.
         p.challenge.issuedAt = "2026-03-01T10:00:00.000000001Z";
         p.challenge.expiresAt = "2026-03-01T10:10:00Z";
       },
       kErrExpiry},
      {"599 seconds", [](KeyProof& p) { p.challenge.expiresAt = "2026-03-01T10:09:59Z"; },
       kErrExpiry},
      {"601 seconds", [](KeyProof& p) { p.challenge.expiresAt = "2026-03-01T10:10:01Z"; },
       kErrExpiry},
      {"expiry before issue", [](KeyProof& p) { p.challenge.expiresAt = "2026-03-01T09:50:00Z"; },
       kErrExpiry},
      {"zero issue instant",
       [](KeyProof& p) {
         // 01:00+01:00 is the zero instant and the expiry is 600 s later, so only the zero check
         // rejects it.
         p.challenge.issuedAt = "0001-01-01T01:00:00+01:00";
         p.challenge.expiresAt = "0001-01-01T00:10:00Z";
       },
       kErrExpiry},
      {"issue time without zone", [](KeyProof& p) { p.challenge.issuedAt = "2026-03-01T10:00:00"; },
       kErrIssueTime},
      {"expiry not a time", [](KeyProof& p) { p.challenge.expiresAt = "soon"; }, kErrExpiry},
      {"format 2", [](KeyProof& p) { p.challenge.formatVersion = 2; }, kErrChallenge},
      {"scope", [](KeyProof& p) { p.challenge.scope.profileId = ""; }, kErrChallenge},
      {"challenge id", [](KeyProof& p) { p.challenge.id = "id"; }, kErrChallenge},
      {"transfer digest", [](KeyProof& p) { p.challenge.transferSha256 = "x"; }, kErrChallenge},
      {"upper-case nonce", [](KeyProof& p) { p.challenge.nonce = std::string(64, 'D'); },
       kErrChallenge},
      {"structure before times",
       [](KeyProof& p) {
         // Both a field and a time are broken; kErrChallenge shows that fields come before times.
         p.challenge.nonce = "";
         p.challenge.issuedAt = "";
       },
       kErrChallenge},
      {"times before proof",
       [](KeyProof& p) {
         // Both a time and the proof are broken; kErrIssueTime shows that times come before the
         // proof.
         p.challenge.issuedAt = "";
         p.proof = "";
       },
       kErrIssueTime},
      {"proof", [](KeyProof& p) { p.proof = kDigest + "0"; }, kErrKeyProof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // kDigest as proof, so rows that leave the proof alone fail only on the challenge.
    KeyProof p{ValidChallenge(), kDigest};
    c.change(p);
    EXPECT_EQ(MessageOf(p.Validate()), c.message);
  }
}

TEST(OriginalCopyTest, ValidAtCoversExactlyTenMinutes) {
  KeyChallenge c = ValidChallenge();
  // 12:00+02:00 is 10:00Z, so the window runs from 10:00Z up to, but not including, 10:10Z.
  c.issuedAt = "2026-03-01T12:00:00+02:00";
  c.expiresAt = "2026-03-01T10:10:00Z";
  const base::UnixTime expires = At("2026-03-01T10:10:00Z");
  struct Case {
    const char* name;
    base::UnixTime now;
    bool ok;
  };
  // 11:05+01:00 is 10:05Z, inside; {seconds - 1, 999999999} is one nanosecond before expiry.
  const Case cases[] = {
      {"at issue", At("2026-03-01T10:00:00Z"), true},
      {"a nanosecond before issue", At("2026-03-01T09:59:59.999999999Z"), false},
      {"inside", At("2026-03-01T11:05:00+01:00"), true},
      {"a nanosecond before expiry", {expires.seconds - 1, 999999999}, true},
      {"at expiry", expires, false},
      {"after expiry", At("2026-03-01T10:10:00.000000001Z"), false},
      {"zero instant", At("0001-01-01T00:00:00Z"), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(MessageOf(c.ValidAt(k.now)), k.ok ? "" : kErrChallengeExpired);
  }
  // A 601 s window fails in Times, so even a time in the middle is refused.
  c.expiresAt = "2026-03-01T10:10:01Z";
  EXPECT_EQ(MessageOf(c.ValidAt(At("2026-03-01T10:05:00Z"))), kErrChallengeExpired);
  // The structure is not looked at again.
  c = ValidChallenge();
  // An empty nonce would fail the structural check, but ValidAt only looks at the times.
  c.nonce = "";
  EXPECT_EQ(MessageOf(c.ValidAt(At("2026-03-01T10:05:00Z"))), "");
}

TEST(OriginalCopyTest, ChallengeMustNameTheSavedCopy) {
  struct Case {
    const char* name;
    std::function<void(KeyProof&, Metadata&)> change;
    const char* message;
  };
  // Changing the metadata's challenge changes its digest; cleared keys make TransferDigest fail;
  // equal issue and expiry times fail the structural check; each ends as kErrChallengeDiffers.
  const Case cases[] = {
      {"valid", [](KeyProof&, Metadata&) {}, ""},
      {"other metadata", [](KeyProof&, Metadata& m) { m.challenge = std::string(64, 'e'); },
       kErrChallengeDiffers},
      {"other capture", [](KeyProof& p, Metadata&) { p.challenge.scope.captureId = kCopyId; },
       kErrChallengeDiffers},
      {"refused metadata", [](KeyProof&, Metadata& m) { m.trustedKeys.clear(); },
       kErrChallengeDiffers},
      {"expired times still count as structure",
       [](KeyProof& p, Metadata&) { p.challenge.expiresAt = p.challenge.issuedAt; },
       kErrChallengeDiffers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyProof p{ValidChallenge(), kDigest};
    Metadata m = ValidMetadata();
    c.change(p, m);
    EXPECT_EQ(MessageOf(p.challenge.Validate(m)), c.message);
  }
  // A stored proof answers its own rules before the comparison with the copy.
  KeyProof p{ValidChallenge(), ""};
  Metadata other = ValidMetadata();
  other.challenge = std::string(64, 'e');
  EXPECT_EQ(MessageOf(p.ValidateStored(other)), kErrKeyProof);
  p.proof = kDigest;
  // With a valid proof the same mismatch now surfaces as kErrChallengeDiffers.
  EXPECT_EQ(MessageOf(p.ValidateStored(other)), kErrChallengeDiffers);
  EXPECT_EQ(MessageOf(p.ValidateStored(ValidMetadata())), "");
}

}  // namespace
}  // namespace originalcopy
