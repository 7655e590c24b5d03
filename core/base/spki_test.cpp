/*
 * Checks the SubjectPublicKeyInfo, Ed25519 and PKCS#8 helpers against fixed keys: Ed25519 vectors
 * given as hex, and RSA, EC P-256 and X25519 keys given as PEM. Unhex and DER turn these fixtures
 * into raw bytes. Each test feeds those bytes to ParsePublicKey, the signing helpers or
 * ParsePKCS8, then compares the result with the expected algorithm, bit size, re-encoding,
 * signature or error message. The tests share no state, so they may run in any order.
 */
#include "core/base/spki.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/pem.h"
#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::IsOk;

// Turns pairs of hex digits into bytes, so "2a30" gives two bytes. A final odd digit is dropped
// because the loop needs two characters left. A non-hex pair makes std::stoi throw, which fails
// the test rather than returning short data.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Gives an empty string when DecodePEM finds no block. A broken PEM fixture therefore shows up as
// a failed parse in the test that uses it, not as a dereference of an empty result.
std::string DER(std::string_view pem) {
  auto block = DecodePEM(pem);
  return block ? block->bytes : std::string();
}

// The SubjectPublicKeyInfo of an Ed25519 key is this prefix and the 32 key bytes.
constexpr char kEd25519Prefix[] = "302a300506032b6570032100";

// RFC 8032, section 7.1, test 1: the key, and its signature of the empty message.
constexpr char kRFCKey[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Adjacent string literals join into one hex string, so Unhex reads the whole signature in a
// single pass.
constexpr char kRFCSignature[] =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6b"
    "d25bf5f0595bbe24655141438e7a100b";

// A PEM fixture for an RSA key that the algorithm table expects to report 1024 bits.
constexpr char kRSA[] = R"(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCdgqlylI1opH2yXSreY7rERC/s
qNeaxnqENaPvzYq5f575i+vBjLJnNcZSLjgDpKnN+vUp0egRmA4aVrhvOA6SR8wI
jBmEmrNSQsiVD0VUIavGhRyUq8GFZNW9BYd0Bb3WE57//mDb8c8vjGyRPod0Ei+H
t+M8FN9idtM8HpR6BwIDAQAB
-----END PUBLIC KEY-----
)";
// A PEM fixture for a P-256 key that the table expects as KeyAlgorithm::kEC with 256 bits.
constexpr char kEC[] = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEWsdcbNLuG4KWL2AwT7E1BklJS2ss
k90R3F3FtqGrBJAGuy1XEK9gD9kx5HBfqjIlfLguGzK//KHQFTHIeOJj9Q==
-----END PUBLIC KEY-----
)";
// An algorithm that OpenSSL parses but the enum does not name. It must come back as kOther,
// reporting 253 bits, rather than failing to parse.
constexpr char kX25519[] = R"(-----BEGIN PUBLIC KEY-----
MCowBQYDK2VuAyEA0Wa7tl5H1eDyRGFSgpWNuQZAQtvLRU98vUuqeQV9kx4=
-----END PUBLIC KEY-----
)";

// For every algorithm, DER() must give back the input bytes exactly. A key that parses but
// re-encodes differently therefore fails here.
TEST(SPKITest, ParsesKeysOfEveryAlgorithmAndEncodesThemAgain) {
  struct Case {
    const char* name;
    std::string der;
    KeyAlgorithm algorithm;
    int bits;
  };
  const Case cases[] = {
      {"Ed25519", Unhex(std::string(kEd25519Prefix) + kRFCKey), KeyAlgorithm::kEd25519, 256},
      {"RSA", DER(kRSA), KeyAlgorithm::kRSA, 1024},
      {"EC P-256", DER(kEC), KeyAlgorithm::kEC, 256},
      {"X25519", DER(kX25519), KeyAlgorithm::kOther, 253},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = ParsePublicKey(c.der);
    ASSERT_THAT(key, IsOk());
    EXPECT_EQ(key->Algorithm(), c.algorithm);
    EXPECT_EQ(key->Bits(), c.bits);
    EXPECT_EQ(key->DER(), c.der);
  }
}

// Every failure carries Code::kInvalid. Only bytes after a complete structure get the separate
// trailing message; a short or unreadable input gets kInvalidPublicKey.
TEST(SPKITest, RefusesMalformedAndTrailingBytes) {
  const std::string der = Unhex(std::string(kEd25519Prefix) + kRFCKey);
  struct Case {
    const char* name;
    std::string der;
    const char* message;
  };
  // The unknown-algorithm case swaps the 12-byte Ed25519 prefix for another one and keeps the 32
  // key bytes from der.substr(12), so only the algorithm differs.
  const Case cases[] = {
      {"empty", "", kInvalidPublicKey},
      {"truncated", der.substr(0, der.size() - 1), kInvalidPublicKey},
      {"garbage", "not a key", kInvalidPublicKey},
      {"unknown algorithm", Unhex("302a300506032b6571032100") + der.substr(12), kInvalidPublicKey},
      {"trailing byte", der + '\0', kTrailingPublicKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = ParsePublicKey(c.der);
    EXPECT_THAT(key, FailsWith(c.message));
    EXPECT_THAT(key, FailsWithCode(Code::kInvalid));
  }
}

TEST(SPKITest, VerifiesEd25519Signatures) {
  auto key = ParsePublicKey(Unhex(std::string(kEd25519Prefix) + kRFCKey));
  ASSERT_THAT(key, IsOk());
  const std::string signature = Unhex(kRFCSignature);
  EXPECT_TRUE(VerifyEd25519(*key, "", signature));

  // Flipping one bit of the signature, signing another message, and shortening the signature to 63
  // bytes must each give false.
  std::string flipped = signature;
  flipped[10] ^= 1;
  EXPECT_FALSE(VerifyEd25519(*key, "", flipped));
  EXPECT_FALSE(VerifyEd25519(*key, "x", signature));
  EXPECT_FALSE(VerifyEd25519(*key, "", signature.substr(1)));
  auto rsa = ParsePublicKey(DER(kRSA));
  ASSERT_THAT(rsa, IsOk());
  // A key of the wrong algorithm gives false, not an error.
  EXPECT_FALSE(VerifyEd25519(*rsa, "", signature));
}

// RFC 8032, section 7.1, test 1: the seed of kRFCKey.
constexpr char kRFCSeed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The PKCS#8 PrivateKeyInfo of an Ed25519 seed (and of an X25519 one) is this prefix and 32 bytes.
constexpr char kEd25519PKCS8Prefix[] = "302e020100300506032b657004220420";
// Differs from the Ed25519 prefix only in the algorithm. It is used to show that ParsePKCS8
// accepts such keys but reports kOther.
constexpr char kX25519PKCS8Prefix[] = "302e020100300506032b656e04220420";

// Ed25519 signing is deterministic, so the key made from the RFC seed must reproduce the RFC
// signature byte for byte.
TEST(SPKITest, SignsWithKeysMadeFromSeeds) {
  auto key = Ed25519FromSeed(Unhex(kRFCSeed));
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(*key, Unhex(kRFCSeed) + Unhex(kRFCKey));
  auto signature = SignEd25519(*key, "");
  ASSERT_THAT(signature, IsOk());
  EXPECT_EQ(*signature, Unhex(kRFCSignature));

  // The public PEM holds the SubjectPublicKeyInfo that verifies what the key signs.
  const std::string pem = Ed25519PublicPEM(key->substr(kEd25519SeedSize));
  EXPECT_EQ(DER(pem), Unhex(std::string(kEd25519Prefix) + kRFCKey));
  // rfind with position 0 can only match at the start, so a result of 0 means the PEM begins with
  // that header line.
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  // A random key must rebuild exactly from its own seed, and its signature must verify under the
  // key read back from its public PEM.
  const std::string fresh = NewEd25519Key();
  ASSERT_EQ(fresh.size(), kEd25519KeySize);
  EXPECT_THAT(Ed25519FromSeed(fresh.substr(0, kEd25519SeedSize)), IsOk());
  EXPECT_EQ(*Ed25519FromSeed(fresh.substr(0, kEd25519SeedSize)), fresh);
  auto parsed = ParsePublicKey(DER(Ed25519PublicPEM(fresh.substr(kEd25519SeedSize))));
  ASSERT_THAT(parsed, IsOk());
  EXPECT_TRUE(VerifyEd25519(*parsed, "message", *SignEd25519(fresh, "message")));

  // A 31-byte seed fails with the seed message. A bare 32-byte seed passed as a signing key fails
  // with the key message.
  EXPECT_THAT(Ed25519FromSeed(Unhex(kRFCSeed).substr(1)), FailsWith(kErrEd25519Seed));
  EXPECT_THAT(SignEd25519(Unhex(kRFCSeed), "x"), FailsWith(kErrEd25519Key));
}

TEST(SPKITest, ReadsPKCS8PrivateKeys) {
  auto ed = ParsePKCS8(Unhex(std::string(kEd25519PKCS8Prefix) + kRFCSeed));
  ASSERT_THAT(ed, IsOk());
  EXPECT_EQ(ed->algorithm, KeyAlgorithm::kEd25519);
  EXPECT_EQ(ed->ed25519, Unhex(kRFCSeed) + Unhex(kRFCKey));

  // The X25519 key parses, but no Ed25519 key is filled in.
  auto x = ParsePKCS8(Unhex(std::string(kX25519PKCS8Prefix) + kRFCSeed));
  ASSERT_THAT(x, IsOk());
  EXPECT_EQ(x->algorithm, KeyAlgorithm::kOther);
  EXPECT_TRUE(x->ed25519.empty());

  // An empty input, a bare seed with no PKCS#8 wrapper, and a valid key with one trailing byte
  // must all fail with kInvalidPrivateKey.
  for (const std::string& bad :
       {std::string(), Unhex(kRFCSeed), Unhex(std::string(kEd25519PKCS8Prefix) + kRFCSeed) + "x"}) {
    EXPECT_THAT(ParsePKCS8(bad), FailsWith(kInvalidPrivateKey));
  }
}

}  // namespace
}  // namespace base
