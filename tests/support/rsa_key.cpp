/*
 * Holds one RSA key pair per object and passes it to the helpers from ed25519.h. Envelope builds
 * on Sign, and the two shared keys are function-local statics built once, on their first call.
 */
#include "tests/support/rsa_key.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>

#include "core/base/base64.h"
#include "tests/support/ed25519.h"

namespace testsupport {

// EVP_RSA_gen takes the modulus size unsigned, and the key is released through EVP_PKEY_free when
// the object goes away.
RSAKey::RSAKey(int bits) : key_(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free) {
  if (!key_) std::abort();  // a test cannot go on without its key
}
RSAKey::~RSAKey() = default;
RSAKey::RSAKey(RSAKey&&) noexcept = default;
RSAKey& RSAKey::operator=(RSAKey&&) noexcept = default;

std::string RSAKey::PublicPEM() const { return SubjectPublicKeyPEM(key_.get()); }

std::string RSAKey::Sign(std::string_view message) const {
  return SignWith(key_.get(), EVP_sha256(), message);
}

// The payload is spliced in unquoted, so it must already be JSON text, and the signature covers
// exactly those bytes.
std::string RSAKey::Envelope(std::string_view payload) const {
  std::string out = "{\"payload\":";
  out.append(payload).append(",\"signature\":\"");
  out.append(base::Base64Encode(Sign(payload))).append("\"}");
  return out;
}

const RSAKey& ReleaseKey() {
  static const RSAKey key(3072);
  return key;
}

const RSAKey& WeakReleaseKey() {
  static const RSAKey key(2048);
  return key;
}

}  // namespace testsupport
