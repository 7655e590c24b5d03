#include "core/managerwire/signing_trust.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/hash.h"
#include "core/base/spki.h"
#include "core/managerwire/internal/fixtures.h"

namespace managerwire {
namespace {

using fixtures::Digest;
using fixtures::MessageOf;

// The key text and its identity as the request names it.
void SetKey(ManagerSigningTrust& t, std::string pem) {
  t.publicKey = std::move(pem);
  t.fingerprint = base::Sha256Hex(t.publicKey);
  t.keyId = t.fingerprint.substr(0, 24);
}

ManagerSigningTrust Status() {
  ManagerSigningTrust t;
  t.action = "status";
  return t;
}

TEST(SigningTrustTest, Validate) {
  struct Case {
    const char* name;
    std::function<void(ManagerSigningTrust&)> change;
    const char* message;
  };
  const std::string key = fixtures::kEd25519PEM;
  const Case cases[] = {
      {"add an Ed25519 key", [](ManagerSigningTrust&) {}, ""},
      {"add a P-256 key", [](ManagerSigningTrust& t) { SetKey(t, fixtures::kECPEM); }, ""},
      {"status", [](ManagerSigningTrust& t) { t = Status(); }, ""},
      {"status with consent",
       [](ManagerSigningTrust& t) {
         t = Status();
         t.confirmed = true;
       },
       kErrTrustStatus},
      {"status with a revision",
       [](ManagerSigningTrust& t) {
         t = Status();
         t.expectedRevision = Digest('7');
       },
       kErrTrustStatus},
      {"add without consent", [](ManagerSigningTrust& t) { t.confirmed = false; },
       kErrTrustAddition},
      {"remove", [](ManagerSigningTrust& t) { t.action = "remove"; }, kErrTrustAddition},
      {"no key", [](ManagerSigningTrust& t) { t.publicKey = ""; }, kErrTrustAddition},
      {"key text of 32,769 bytes",
       [&](ManagerSigningTrust& t) {
         SetKey(t, std::string(32768 - key.size(), '#') + "\n" + key);
       },
       kErrTrustAddition},
      {"key text of 32,768 bytes",
       [&](ManagerSigningTrust& t) {
         SetKey(t, std::string(32767 - key.size(), '#') + "\n" + key);
       },
       ""},
      {"revision in upper case", [](ManagerSigningTrust& t) { t.expectedRevision = Digest('A'); },
       kErrTrustAddition},
      {"text before the block",
       [&](ManagerSigningTrust& t) { SetKey(t, "Ops signing key\n" + key); }, ""},
      {"no final line break",
       [&](ManagerSigningTrust& t) { SetKey(t, key.substr(0, key.size() - 1)); }, ""},
      {"CRLF and blanks end the closing line",
       [&](ManagerSigningTrust& t) { SetKey(t, key.substr(0, key.size() - 1) + " \r\n"); }, ""},
      {"a blank line after the block", [&](ManagerSigningTrust& t) { SetKey(t, key + "\n"); },
       kErrTrustKeyForm},
      {"a second block after it",
       [&](ManagerSigningTrust& t) { SetKey(t, key + fixtures::kECPEM); }, kErrTrustKeyForm},
      {"a private key block",
       [](ManagerSigningTrust& t) {
         SetKey(t, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
       },
       kErrTrustKeyForm},
      {"no block at all", [](ManagerSigningTrust& t) { SetKey(t, "ssh-ed25519 AAAA"); },
       kErrTrustKeyForm},
      {"content that is no key",
       [](ManagerSigningTrust& t) {
         SetKey(t, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
       },
       base::kInvalidPublicKey},
      {"fingerprint in upper case",
       [](ManagerSigningTrust& t) {
         for (char& c : t.fingerprint) c = static_cast<char>(std::toupper(c));
       },
       kErrTrustKeyIdentity},
      {"key id of 23 characters", [](ManagerSigningTrust& t) { t.keyId.pop_back(); },
       kErrTrustKeyIdentity},
      {"fingerprint of the key without its line break",
       [&](ManagerSigningTrust& t) {
         t.fingerprint = base::Sha256Hex(key.substr(0, key.size() - 1));
         t.keyId = t.fingerprint.substr(0, 24);
       },
       kErrTrustKeyIdentity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerSigningTrust t = fixtures::SigningTrust();
    c.change(t);
    EXPECT_EQ(MessageOf(t.Validate()), c.message);
  }
}

}  // namespace
}  // namespace managerwire
