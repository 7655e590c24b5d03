/*
 * Tests the signing key file and the signer readers against a temporary data folder. The fixture
 * opens a fresh Root on each call, so every Open runs OpenSigningKey from the start, as a restart
 * would. Helpers build key files and PKCS#8 PEM text directly, so the tests pin the exact stored
 * layout and each rejection message.
 */
#include "core/compilerstore/signing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/base64.h"
#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/compilerstore/records.h"
#include "core/json/parse.h"
#include "tests/support/ed25519.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;

// The PKCS#8 PrivateKeyInfo of an Ed25519 (or X25519) seed: this prefix and the 32 bytes.
constexpr unsigned char kEd25519PKCS8[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                           0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// Replaces one byte of the prefix with `algorithm`; the default keeps the declared value, and
// another value yields a key the reader must refuse by algorithm.
std::string PKCS8PEM(std::string_view seed, unsigned char algorithm = 0x70) {
  std::string der(reinterpret_cast<const char*>(kEd25519PKCS8), sizeof kEd25519PKCS8);
  der[11] = static_cast<char>(algorithm);
  return base::EncodePEM("PRIVATE KEY", der + std::string(seed));
}

// Builds the same bytes the store writes, so a test can compare the stored file with it exactly.
std::string KeyFile(std::string_view key, int version = 1) {
  return "{\"formatVersion\":" + std::to_string(version) + ",\"privateKey\":\"" +
         base::Base64Encode(key) + "\"}";
}

class SigningKeyTest : public ::testing::Test {
 protected:
  base::Result<SigningIdentity> Open(std::string_view vault_key = {}) {
    auto root = platform::Root::Open(tmp_.path());
    EXPECT_THAT(root, IsOk());
    return OpenSigningKey(*root, vault_key);
  }
  std::string Path() const { return tmp_.Join(std::string(kSigningKeyFile)); }

  testsupport::TempDir tmp_;
};

TEST_F(SigningKeyTest, AFirstStartMakesTheKeyAndLaterStartsKeepIt) {
  auto first = Open();
  ASSERT_THAT(first, IsOk());
  struct stat st;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // Only the permission bits are compared, so the file type bits do not affect the check.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string stored = tmp_.ReadFile(std::string(kSigningKeyFile));
  EXPECT_EQ(stored, KeyFile(first->key));

  auto second = Open();
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->publicPEM, first->publicPEM);
  EXPECT_EQ(first->id, KeyId(first->publicPEM));
  // The second start must leave the file byte for byte as the first one wrote it.
  EXPECT_EQ(tmp_.ReadFile(std::string(kSigningKeyFile)), stored);

  // What it signs verifies with the published key.
  auto block = base::DecodePEM(first->publicPEM);
  ASSERT_TRUE(block);
  auto pub = base::ParsePublicKey(block->bytes);
  ASSERT_THAT(pub, IsOk());
  auto sig = Sign(*first, "recipe\n");
  ASSERT_THAT(sig, IsOk());
  EXPECT_TRUE(base::VerifyEd25519(*pub, "recipe\n", *sig));
}

TEST_F(SigningKeyTest, ADamagedKeyFileStopsStartUpAndStaysAsItIs) {
  const std::string key = base::NewEd25519Key();
  std::string foreign_half = key;
  // Byte 40 lies in the public half (bytes 32 to 63), so the seed no longer derives this key.
  foreign_half[40] ^= 1;
  struct Case {
    const char* name;
    std::string content;
    const char* message;
    mode_t mode = 0600;
  };
  // The first case pads a valid record with spaces to 4097 bytes, one past the bound, so it fails
  // on size before parsing.
  const Case cases[] = {
      {"4097 bytes", KeyFile(key) + std::string(4097 - KeyFile(key).size(), ' '),
       kErrSigningKeyFile},
      {"an extra key", KeyFile(key).substr(0, KeyFile(key).size() - 1) + ",\"x\":1}",
       "json: unknown field \"x\""},
      {"a second value", KeyFile(key) + "{}", kErrSigningKeyTrailing},
      {"format 2", KeyFile(key, 2), kErrSigningKeyRecord},
      {"63 key bytes", KeyFile(key.substr(1)), kErrSigningKeyRecord},
      {"a foreign public half", KeyFile(foreign_half), kErrSigningKeyInconsistent},
      {"readable by others", KeyFile(key), "", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.WriteFile(std::string(kSigningKeyFile), c.content);
    ASSERT_EQ(::chmod(Path().c_str(), c.mode), 0);
    auto opened = Open();
    EXPECT_FALSE(opened);
    // An empty message marks the case whose error comes from the privacy check; its text is not
    // compared.
    if (!opened && *c.message != '\0') {
      EXPECT_EQ(opened.error().message, c.message);
    }
    // Every refusal must leave the file content untouched.
    EXPECT_EQ(tmp_.ReadFile(std::string(kSigningKeyFile)), c.content);
  }
  fs::remove(Path());
  // A folder in the key file's place must be refused and left where it is.
  fs::create_directory(Path());
  EXPECT_THAT(Open(), FailsWith(kErrSigningKeyFile));
  EXPECT_TRUE(fs::is_directory(Path()));
}

TEST_F(SigningKeyTest, AVaultSignerIsWrittenOnceAndMustMatchTheFile) {
  const std::string vault_key = base::NewEd25519Key();
  auto made = Open(vault_key);
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(made->key, vault_key);
  EXPECT_THAT(Open(vault_key), IsOk());

  const std::string other = base::NewEd25519Key();
  // A different vault key is refused, and the file still holds the first key.
  EXPECT_THAT(Open(other), FailsWith(kErrSigningKeyVault));
  EXPECT_EQ(tmp_.ReadFile(std::string(kSigningKeyFile)), KeyFile(vault_key));
}

TEST(VaultSignerTest, ReadsOnlyAnEd25519KeyWhosePublicTextMatches) {
  const std::string seed(32, 's');
  const std::string key = *base::Ed25519FromSeed(seed);
  const std::string pub = base::Ed25519PublicPEM(key.substr(32));
  std::string rewrapped = pub;
  // Inserts an empty line after the first line: the key is the same but the text differs, so the
  // exact comparison refuses it.
  rewrapped.insert(rewrapped.find('\n') + 1, "\n");
  struct Case {
    const char* name;
    std::string priv, pub;
    const char* message;  // nullptr: the key is read
  };
  // Besides acceptance with surrounding text, the cases cover a wrong block type, text after the
  // block, bad DER (the parser's own error comes back), a non-Ed25519 algorithm, and public text
  // that differs only by line breaks or belongs to another key.
  const Case cases[] = {
      {"valid", PKCS8PEM(seed), pub, nullptr},
      {"valid after a preamble", "signer\n" + PKCS8PEM(seed) + "\n\t", pub, nullptr},
      {"public block", pub, pub, kErrVaultPKCS8},
      {"text after the block", PKCS8PEM(seed) + "x", pub, kErrVaultPKCS8},
      {"malformed DER", base::EncodePEM("PRIVATE KEY", "xyz"), pub, base::kInvalidPrivateKey},
      {"X25519", PKCS8PEM(seed, 0x6e), pub, kErrVaultEd25519},
      {"other line breaks", PKCS8PEM(seed), rewrapped, kErrVaultIdentity},
      {"another key's text", PKCS8PEM(seed), testsupport::Ed25519Key().PublicPEM(),
       kErrVaultIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value record = json::Value::NewObject();
    record.Obj().Set("privateKey", json::Value::String(c.priv));
    record.Obj().Set("publicKey", json::Value::String(c.pub));
    auto read = vaultSignerKey(record);
    if (c.message == nullptr) {
      ASSERT_THAT(read, IsOk());
      EXPECT_EQ(*read, key);
    } else {
      EXPECT_THAT(read, FailsWith(c.message));
    }
  }
}

TEST(PublicSignerTest, AcceptsOnlyOneBoundedEd25519Block) {
  const std::string pem = testsupport::Ed25519Key().PublicPEM();
  EXPECT_THAT(publicSigner(pem), IsOk());
  // Text before the block and white space after it are accepted.
  EXPECT_THAT(publicSigner("comment\n" + pem + "  \n"), IsOk());
  EXPECT_THAT(publicSigner(pem + pem), FailsWith(kErrPublicBound));
  // 32768 spaces before a valid block push the text over kSigningKeyPEMBound.
  EXPECT_THAT(publicSigner(std::string(32768, ' ') + pem), FailsWith(kErrPublicBound));
  EXPECT_THAT(publicSigner("nothing"), FailsWith(kErrPublicBound));
  EXPECT_THAT(publicSigner(base::EncodePEM("PUBLIC KEY", "xx")),
              FailsWith(base::kInvalidPublicKey));
}

}  // namespace
}  // namespace compilerstore
