/*
 * Tests cover the update release layer: public key rules and fingerprints, envelope parsing,
 * Manager::Verify refusals, bundle contracts, version comparison, Manager feature lists and the
 * checks on a signed Manager transfer offer. Most cases start from ServerRelease, change one
 * member with Replace, sign the result with the test ReleaseKey into an envelope, and check the
 * error text that comes back. ServerSource supplies a matching identity, so each failing case
 * differs from the passing one only in what it edits.
 */
#include "core/updates/release.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/updates/envelope.h"
#include "core/updates/manager.h"
#include "core/updates/transfer.h"
#include "tests/support/ed25519.h"
#include "tests/support/manager_release.h"
#include "tests/support/matchers.h"
#include "tests/support/rsa_key.h"

namespace updates {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;
using testsupport::ReleaseKey;

// Sixty-four lower-case hex characters, the digest form that the contract checks accept; the
// manager binary case swaps it for upper-case letters to fail the lower-case rule.
const std::string kHex(64, 'a');

// Only the first occurrence is replaced. A missing `from` fails the running test, so a case can
// never pass because its edit silently did nothing.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A release of the server, newer than the running 0.8.105, that passes every check.
std::string ServerRelease() {
  // Members appear in the key order Write emits, which lets the round-trip test compare Write's
  // output with this text byte for byte. The sha256 is base64 of 32 bytes, compatibility matches
  // WindowsHost, and version 0.9.0 is above ServerSource's 0.8.105.
  return R"({"schema":1,"product":"K58342","component":"ostrel","platform":"windows-amd64",)"
         R"("artifact":"ostrel-0.9.0.zip","authenticode":true,"info":{"version":"0.9.0",)"
         R"("path":"ostrel-0.9.0.zip","sha256":")" +
         base::Base64Encode(std::string(32, 'x')) +
         R"(","signature":"AQ==","size":1000,"modTime":"2026-01-01T00:00:00Z",)"
         R"("compatibility":{"schema":1,"os":"windows","arch":"amd64"}},)"
         R"("ostrel":{"protocol":1,"directory":"Application","inventorySha256":")" +
         kHex + R"(","binarySha256":")" + kHex + R"(","binarySize":10}})";
}

// Version 0.8.105 sits just below the release's 0.9.0, and WindowsHost matches the release's
// "windows-amd64" platform, so the unedited release verifies.
Source ServerSource(std::string component = "ostrel") {
  Source s;
  s.PublicKey = ReleaseKey().PublicPEM();
  s.Component = std::move(component);
  s.Version = "0.8.105";
  s.Host = WindowsHost();
  return s;
}

// The contract passes the protocol, schema and binary checks, so only the features list, which the
// caller supplies as JSON text, decides the outcome; the text has no leading comma.
std::string ManagerContractText(std::string_view features) {
  return R"("manager":{"protocol":1,"stateSchema":1,"readableStateSchemas":[1],"binarySha256":")" +
         kHex + R"(","binarySize":10,"features":)" + std::string(features) + "}";
}

TEST(PublicKey, KeyRulesAndFingerprint) {
  const std::string pem = ReleaseKey().PublicPEM();
  struct Case {
    std::string text;
    const char* want;  // "" accepts
  } cases[] = {
      {pem, ""},
      {"a preamble line\n" + pem + "\n\t \n", ""},
      {testsupport::WeakReleaseKey().PublicPEM(), ""},
      {pem + pem, kErrKeyPEM},
      {pem + "x", kErrKeyPEM},
      {"", kErrKeyPEM},
      {Replace(pem, "PUBLIC KEY-----\n", "CERTIFICATE-----\n"), kErrKeyPEM},
      {testsupport::Ed25519Key().PublicPEM(), kErrKeyStrength},
      {testsupport::RSAKey(1024).PublicPEM(), kErrKeyStrength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty `want` means accepted: a preamble line and trailing white space are tolerated. Two
    // keys, trailing text, a certificate label, an Ed25519 key and a 1024-bit RSA key are refused.
    if (*c.want == '\0') {
      EXPECT_THAT(PublicKey(c.text), IsOk());
    } else {
      EXPECT_THAT(PublicKey(c.text), FailsWith(c.want));
    }
  }
  // A DER that does not parse comes back with the parser's own text.
  EXPECT_THAT(PublicKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
              FailsWith(base::kInvalidPublicKey));
  // The weak key has a shorter PEM than the release key, yet PublicKey accepts it; the transfer
  // test later refuses that same key with kErrTransferKey.
  EXPECT_LT(testsupport::WeakReleaseKey().PublicPEM().size(), pem.size());

  auto fp = Fingerprint(pem);
  ASSERT_THAT(fp, IsOk());
  // The "SHA256:" prefix is 7 characters; a 32-byte SHA-256 in base64 without padding is 43, and
  // the next check confirms there is no '=' padding.
  EXPECT_EQ(fp->size(), 7u + 43u);
  EXPECT_TRUE(fp->starts_with("SHA256:"));
  EXPECT_EQ(fp->find('='), std::string::npos);
  // The key, not its text.
  EXPECT_EQ(*Fingerprint("a preamble\n" + pem), *fp);
  EXPECT_NE(*Fingerprint(testsupport::WeakReleaseKey().PublicPEM()), *fp);
}

TEST(Envelope, KeepsPayloadBytesAndRefusesRepeatedMembers) {
  auto e = ParseEnvelope(R"({"other":1, "payload" : { "b":1,  "a":[ ] } ,"signature":"c2ln"})");
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->payload, R"({ "b":1,  "a":[ ] })");
  EXPECT_EQ(e->signature, "c2ln");
  EXPECT_THAT(ParseEnvelope(R"({"payload":1,"signature":"","payload":2})"),
              FailsWith(kErrRepeatedMember));
  EXPECT_THAT(ParseEnvelope(R"({"signature":"a","payload":1,"signature":"b"})"),
              FailsWith(kErrRepeatedMember));
  EXPECT_THAT(ParseEnvelope(R"({"payload":1,"signature":"","other":2})", true),
              FailsWith("json: unknown field \"other\""));
  // Trailing text after the object fails, and so does a signature that is not a string.
  EXPECT_FALSE(ParseEnvelope(R"({"payload":1,"signature":""} x)"));
  EXPECT_FALSE(ParseEnvelope(R"({"payload":1,"signature":2})"));
}

TEST(ManagerVerify, AcceptsAValidReleaseAndKeepsItsEnvelope) {
  const std::string envelope = ReleaseKey().Envelope(ServerRelease());
  auto r = Manager(ServerSource()).Verify(envelope);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->info.version, "0.9.0");
  // The envelope is kept byte for byte so that Reverify can verify the same bytes again before
  // staging.
  EXPECT_EQ(r->envelope, envelope);
  // The written record leaves the envelope out and reads back the same.
  std::string text;
  json::Writer w(text);
  Write(w, *r);
  ASSERT_THAT(w.Finish(), IsOk());
  // The texts are equal because ServerRelease already follows Write's key order and the envelope
  // field is never written.
  EXPECT_EQ(text, ServerRelease());
  // Extra top-level members of the envelope and unknown payload members are ignored.
  const std::string extra = Replace(ServerRelease(), R"("schema":1,)", R"("schema":1,"new":{},)");
  std::string wrapped = ReleaseKey().Envelope(extra);
  // Inserting after the envelope's opening brace adds a member outside the signed payload, so the
  // signature still holds.
  wrapped.insert(1, R"("comment":"x",)");
  EXPECT_THAT(Manager(ServerSource()).Verify(wrapped), IsOk());
}

// Each case breaks one step and keeps the others valid, so the expected text names the step that
// refused. The size cases bound info.size: 0 is refused, and 209715201 is 200 MiB (209715200) plus
// one.
TEST(ManagerVerify, EachStepRefusesInOrder) {
  const std::string release = ServerRelease();
  // The signature covers the compact release text. The "white space" case adds a space after the
  // payload's opening brace, and the same signature then fails, showing verification runs over raw
  // payload bytes rather than re-encoded JSON.
  const std::string sig = base::Base64Encode(ReleaseKey().Sign(release));
  const std::string other_key = testsupport::RSAKey(2048).PublicPEM();
  struct Case {
    const char* name;
    std::string envelope;
    std::string want;
    Source source = ServerSource();
  } cases[] = {
      {"not JSON", "{", ""},
      {"key", ReleaseKey().Envelope(release), kErrKeyPEM,
       [] {
         // Text that is not PEM makes verification fail while reading the key, before the
         // signature is checked.
         Source s = ServerSource();
         s.PublicKey = "none";
         return s;
       }()},
      {"base64", R"({"payload":{},"signature":"%%"})", base::kIllegalBase64},
      {"white space", R"({"payload":{ )" + release.substr(1) + R"(,"signature":")" + sig + "\"}",
       kErrSignatureInvalid},
      {"other key", ReleaseKey().Envelope(release), kErrSignatureInvalid,
       [&] {
         // A valid RSA key that did not sign this payload: the key is read, and the signature
         // check fails.
         Source s = ServerSource();
         s.PublicKey = other_key;
         return s;
       }()},
      {"payload type", ReleaseKey().Envelope(Replace(release, R"("schema":1)", R"("schema":"1")")),
       "decode release: \"schema\" must be an integer"},
      {"schema", ReleaseKey().Envelope(Replace(release, R"("schema":1)", R"("schema":2)")),
       kErrScope},
      {"product", ReleaseKey().Envelope(Replace(release, "K58342", "k58342")), kErrScope},
      {"component", ReleaseKey().Envelope(release), kErrScope, ServerSource("connector")},
      {"platform", ReleaseKey().Envelope(Replace(release, "windows-amd64", "linux-amd64")),
       kErrScope},
      {"foreign manager",
       ReleaseKey().Envelope(
           Replace(release, R"("ostrel":{)",
                   ManagerContractText(R"(["software-update-v1"])") + R"(,"ostrel":{)")),
       kErrForeignManager},
      {"connector contract in a server release",
       ReleaseKey().Envelope(
           Replace(release, R"("ostrel":{)", R"("connector":{"protocol":1},"ostrel":{)")),
       kErrConnectorContract},
      {"server contract",
       ReleaseKey().Envelope(Replace(release, R"("binarySize":10)", R"("binarySize":0)")),
       kErrOstrelContract},
      {"size 0", ReleaseKey().Envelope(Replace(release, R"("size":1000)", R"("size":0)")),
       kErrMetadata},
      {"size past 200 MiB",
       ReleaseKey().Envelope(Replace(release, R"("size":1000)", R"("size":209715201)")),
       kErrMetadata},
      {"version",
       ReleaseKey().Envelope(Replace(release, R"("version":"0.9.0")", R"("version":"0.9")")),
       kErrMetadata},
      {"artifact",
       ReleaseKey().Envelope(
           Replace(release, R"("artifact":"ostrel-0.9.0.zip")", R"("artifact":"-x.zip")")),
       kErrMetadata},
      {"empty signature",
       ReleaseKey().Envelope(Replace(release, R"("signature":"AQ==")", R"("signature":"")")),
       kErrMetadata},
      {"no compatibility",
       ReleaseKey().Envelope(
           Replace(release, R"(,"compatibility":{"schema":1,"os":"windows","arch":"amd64"})", "")),
       selfupdate::kErrMetadataRequired},
      {"compatibility",
       ReleaseKey().Envelope(Replace(release, R"("os":"windows")", R"("os":"linux")")),
       std::string(selfupdate::kErrIncompatible) + ": operating system \"linux\" is required"},
      {"authenticode",
       ReleaseKey().Envelope(Replace(release, R"("authenticode":true)", R"("authenticode":false)")),
       kErrNoAuthenticode},
      {"same version", ReleaseKey().Envelope(release), kErrNoNewerRelease,
       [] {
         // Equal versions are not newer, so this case gets kErrNoNewerRelease rather than
         // kErrDowngrade, which the next case gets with 0.8.104.
         Source s = ServerSource();
         s.Version = "0.9.0";
         return s;
       }()},
      {"older",
       ReleaseKey().Envelope(Replace(release, R"("version":"0.9.0")", R"("version":"0.8.104")")),
       kErrDowngrade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Manager(c.source).Verify(c.envelope);
    ASSERT_FALSE(r);
    // An empty `want`, as in "not JSON", asks only for failure. Otherwise matching a substring
    // lets wrapped messages such as "decode release: ..." match.
    if (!c.want.empty()) {
      EXPECT_THAT(r.error().message, testing::HasSubstr(c.want));
    }
  }
  Source same = ServerSource();
  same.Version = "0.9.0";
  auto r = Manager(same).Verify(ReleaseKey().Envelope(release));
  ASSERT_FALSE(r);
  // The ErrNoNewerRelease payload survives base::Wrap, so a caller that adds context can still
  // tell "nothing newer" apart from a real failure.
  EXPECT_NE(base::Wrap(r.error(), "check").As<ErrNoNewerRelease>(), nullptr);
  // The unsigned-Windows test switch lets a release without Authenticode through.
  Source test = ServerSource();
  // The switch lifts only the Authenticode refusal: the same edited release failed with
  // kErrNoAuthenticode in the cases above.
  test.AllowUnsignedWindowsTest = true;
  EXPECT_THAT(Manager(test).Verify(ReleaseKey().Envelope(
                  Replace(release, R"("authenticode":true)", R"("authenticode":false)"))),
              IsOk());
}

TEST(ManagerVerify, ManagerAndConnectorContracts) {
  Source manager = ServerSource("runtime-manager");
  const std::string base =
      Replace(ServerRelease(), R"("component":"ostrel")", R"("component":"runtime-manager")");
  // Cuts the release at its ostrel member and appends the given contract, or nothing, before the
  // closing brace, so the contract under test is the only bundle or Manager contract present.
  auto without_ostrel = [&](std::string contract) {
    const size_t at = base.find(R"(,"ostrel":{)");
    return base.substr(0, at) + (contract.empty() ? "" : "," + contract) + "}";
  };
  // Both required features, so this contract passes; the cases below each break one rule.
  const std::string good =
      ManagerContractText(R"(["software-update-v1","software-boot-recovery-v1"])");
  struct Case {
    std::string contract;
    const char* want;  // "" passes
  } cases[] = {
      {good, ""},
      {"", kErrManagerContract},
      {Replace(good, R"("readableStateSchemas":[1])", R"("readableStateSchemas":[1,1])"),
       kErrManagerContract},
      {Replace(good, R"("stateSchema":1)", R"("stateSchema":2)"), kErrManagerContract},
      {Replace(good, kHex, std::string(64, 'A')), kErrManagerBinary},
      {Replace(good, R"("binarySize":10)", R"("binarySize":134217729)"), kErrManagerBinary},
      {ManagerContractText(R"(["software-update-v1"])"), kErrManagerFeatures},
  };
  // Repeated readable schemas and state schema 2 break the contract. Upper-case hex and 134217729
  // bytes (128 MiB, 134217728, plus one) break the binary identity. A list with one required
  // feature fails the feature rule.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contract);
    auto r = Manager(manager).Verify(ReleaseKey().Envelope(without_ostrel(c.contract)));
    if (*c.want == '\0') {
      EXPECT_THAT(r, IsOk());
    } else {
      EXPECT_THAT(r, FailsWith(c.want));
    }
  }
  // A Connector release passes without its contract, and with a complete one.
  Source connector = ServerSource("connector");
  const std::string cbase =
      Replace(base, R"("component":"runtime-manager")", R"("component":"connector")");
  const size_t at = cbase.find(R"(,"ostrel":{)");
  // A Connector release with no contract passes; with one, every member must be valid, and
  // binarySize 1 is accepted.
  EXPECT_THAT(Manager(connector).Verify(ReleaseKey().Envelope(cbase.substr(0, at) + "}")), IsOk());
  const std::string contract = R"(,"connector":{"protocol":1,"directory":"Application",)"
                               R"("inventorySha256":")" +
                               kHex + R"(","hostSha256":")" + kHex + R"(","binarySha256":")" +
                               kHex + R"(","binarySize":1}})";
  EXPECT_THAT(Manager(connector).Verify(ReleaseKey().Envelope(cbase.substr(0, at) + contract)),
              IsOk());
}

// Text after the third number is ignored ("1.0.0-rc1"), a sign is allowed ("+1.0.0"), two numbers
// are unreadable ("1.0"), numbers compare as integers (10 > 9 in "0.10.0"), and "-1.0.0" reads as
// major -1.
TEST(Newer, ComparesThreeNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"0.9.0", "0.8.105", true},   {"0.8.104", "0.8.105", false}, {"0.8.105", "0.8.105", false},
      {"1.0.0-rc1", "0.9.9", true}, {"+1.0.0", "0.9.9", true},     {"1.0", "0.9.9", false},
      {"1.0.0", "x", false},        {"0.10.0", "0.9.99", true},    {"-1.0.0", "0.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(newer(c.a, c.b), c.want);
  }
}

// Duplicates, upper case, empty names and 65-character names are refused, while 64 characters
// pass. The 2 required names plus 14 more make 16, which passes, and a 17th fails. A list without
// the boot-recovery feature fails.
TEST(ManagerFeaturesValid, ListRules) {
  std::vector<std::string> ok = {"software-update-v1", "software-boot-recovery-v1"};
  EXPECT_TRUE(managerFeaturesValid(ok));
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> l = ok;
    l.insert(l.end(), more.begin(), more.end());
    return l;
  };
  EXPECT_FALSE(managerFeaturesValid(with({"software-update-v1"})));
  EXPECT_FALSE(managerFeaturesValid(with({"Upper"})));
  EXPECT_FALSE(managerFeaturesValid(with({""})));
  EXPECT_FALSE(managerFeaturesValid(with({std::string(65, 'a')})));
  EXPECT_TRUE(managerFeaturesValid(with({std::string(64, 'a')})));
  std::vector<std::string> sixteen = ok, seventeen;
  for (int i = 0; i < 14; ++i) sixteen.push_back("f" + std::to_string(i));
  EXPECT_TRUE(managerFeaturesValid(sixteen));
  seventeen = sixteen;
  seventeen.push_back("f99");
  EXPECT_FALSE(managerFeaturesValid(seventeen));
  EXPECT_FALSE(managerFeaturesValid({"software-update-v1"}));
}

TEST(ManagerTransfer, InspectsTheSignedOffer) {
  using testsupport::ManagerReleaseSpec;
  const std::string pem = ReleaseKey().PublicPEM();
  const ManagerReleaseSpec good;
  auto t =
      InspectManagerTransfer(testsupport::ManagerEnvelope(good, ReleaseKey()), pem, "linux-arm64");
  ASSERT_THAT(t, IsOk());
  EXPECT_EQ(t->Platform, "linux-arm64");
  EXPECT_EQ(t->Version, "1.4.2");
  EXPECT_EQ(t->KeyFingerprint, *Fingerprint(pem));
  // SHA256 is the hex digest of the archive bytes, while Size is their length; the binary fields
  // come from the spec's contract.
  EXPECT_EQ(t->SHA256, base::Sha256Hex(good.archive));
  EXPECT_EQ(t->BinarySHA256, good.binarySha256);
  EXPECT_EQ(t->Artifact, "vorn-runtime-manager-1.4.2-linux-arm64.zip");
  EXPECT_EQ(t->Size, static_cast<int64_t>(good.archive.size()));
  EXPECT_EQ(t->BinarySize, 10);

  const testsupport::RSAKey& weak = testsupport::WeakReleaseKey();
  auto spec = [](auto edit) {
    ManagerReleaseSpec s;
    edit(s);
    return s;
  };
  struct Case {
    const char* name;
    std::string data;
    std::string pem;
    std::string platform;
    const char* want;
  } cases[] = {
      {"empty offer", "", pem, "linux-arm64", kErrBoundedOffer},
      {"oversized offer", std::string(32769, ' '), pem, "linux-arm64", kErrBoundedOffer},
      {"unsupported platform", testsupport::ManagerEnvelope(good, ReleaseKey()), pem,
       "windows-arm64", kErrBoundedOffer},
      {"no contract",
       testsupport::ManagerEnvelope(spec([](auto& s) { s.contract = false; }), ReleaseKey()), pem,
       "linux-arm64", kErrContractRequired},
      {"2048-bit key, good signature", testsupport::ManagerEnvelope(good, weak), weak.PublicPEM(),
       "linux-arm64", kErrTransferKey},
      {"another key's signature", testsupport::ManagerEnvelope(good, testsupport::RSAKey(3072)),
       pem, "linux-arm64", kErrSignatureInvalid},
      {"artifact of another platform",
       testsupport::ManagerEnvelope(
           spec([](auto& s) { s.artifact = "vorn-runtime-manager-1.4.2-linux-amd64.zip"; }),
           ReleaseKey()),
       pem, "linux-arm64", kErrTransferDiffers},
      {"record for another platform", testsupport::ManagerEnvelope(good, ReleaseKey()), pem,
       "linux-amd64", kErrScope},
      {"windows without Authenticode",
       testsupport::ManagerEnvelope(spec([](auto& s) { s.platform = "windows-amd64"; }),
                                    ReleaseKey()),
       pem, "windows-amd64", kErrNoAuthenticode},
      {"another component with a Manager contract",
       testsupport::ManagerEnvelope(spec([](auto& s) { s.component = "connector"; }), ReleaseKey()),
       pem, "linux-arm64", kErrScope},
  };
  // Empty offers and offers one byte past 32 KiB are refused as unbounded, and so is a platform
  // outside the accepted set. The 2048-bit weak key that PublicKey accepts is still refused for
  // transfers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(InspectManagerTransfer(c.data, c.pem, c.platform), FailsWith(c.want));
  }
  // The same Windows offer that failed without Authenticode passes once the record sets it.
  EXPECT_THAT(InspectManagerTransfer(testsupport::ManagerEnvelope(spec([](auto& s) {
                                                                    s.platform = "windows-amd64";
                                                                    s.authenticode = true;
                                                                  }),
                                                                  ReleaseKey()),
                                     pem, "windows-amd64"),
              IsOk());
}

TEST(ManagerTransfer, ReleaseMustBeTheSelection) {
  const std::string pem = ReleaseKey().PublicPEM();
  const testsupport::ManagerReleaseSpec spec;
  const std::string data = testsupport::ManagerEnvelope(spec, ReleaseKey());
  const ManagerSelection good{.Platform = "linux-arm64",
                              .Version = "1.4.2",
                              .KeyFingerprint = *Fingerprint(pem),
                              .SHA256 = base::Sha256Hex(spec.archive),
                              .BinarySHA256 = spec.binarySha256};
  // The offer must match an earlier selection: the returned pair's second member is the verified
  // release, whose envelope is the offer's bytes.
  auto proved = managerTransferRelease(data, pem, good);
  ASSERT_THAT(proved, IsOk());
  EXPECT_EQ(proved->second.envelope, data);
  struct Case {
    const char* name;
    void (*edit)(ManagerSelection&);
    const char* want;
  } cases[] = {
      {"version", [](ManagerSelection& s) { s.Version = "1.4.3"; }, kErrTransferDiffers},
      {"archive", [](ManagerSelection& s) { s.SHA256 = std::string(64, 'c'); },
       kErrTransferDiffers},
      {"binary", [](ManagerSelection& s) { s.BinarySHA256 = std::string(64, 'c'); },
       kErrTransferDiffers},
      {"fingerprint", [](ManagerSelection& s) { s.KeyFingerprint = "SHA256:x"; },
       kErrTransferFingerprint},
      {"platform", [](ManagerSelection& s) { s.Platform = "darwin-arm64"; }, kErrBoundedSelection},
  };
  // Version, archive digest and binary digest mismatches share kErrTransferDiffers; a wrong
  // fingerprint and a platform outside the accepted set each have their own error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerSelection s = good;
    c.edit(s);
    EXPECT_THAT(managerTransferRelease(data, pem, s), FailsWith(c.want));
  }
  // A key text one byte past 32 KiB is refused as an unbounded selection before any parsing.
  EXPECT_THAT(managerTransferRelease(data, std::string(32769, ' '), good),
              FailsWith(kErrBoundedSelection));
  // Recognised by identity.
  EXPECT_NE(base::Wrap(NotProductionApproved(), "list").As<ErrNotProductionApproved>(), nullptr);
}

}  // namespace
}  // namespace updates
