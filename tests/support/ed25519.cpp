/*
 * Makes Ed25519 key pairs with OpenSSL, exports the public half as a DER SubjectPublicKeyInfo
 * wrapped in PEM, and signs messages in a single DigestSign call with no digest. Ed25519Key owns
 * its EVP_PKEY through a unique_ptr that frees it with EVP_PKEY_free, so a move hands over
 * ownership. A failure while making a key or signing aborts the process.
 */
#include "tests/support/ed25519.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "core/base/pem.h"

namespace testsupport {

namespace {

EVP_PKEY* Generate() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_keygen(ctx, &key) <= 0) {
    std::abort();  // a test cannot go on without its key
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

}  // namespace

Ed25519Key::Ed25519Key() : key_(Generate(), EVP_PKEY_free) {}
Ed25519Key::~Ed25519Key() = default;
Ed25519Key::Ed25519Key(Ed25519Key&&) noexcept = default;
Ed25519Key& Ed25519Key::operator=(Ed25519Key&&) noexcept = default;

std::string SubjectPublicKeyPEM(evp_pkey_st* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  // When i2d_PUBKEY fails, n is negative, so the string is empty and the PEM block carries no
  // bytes.
  std::string bytes(reinterpret_cast<const char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(der);
  return base::EncodePEM("PUBLIC KEY", bytes);
}

std::string Ed25519Key::PublicPEM() const { return SubjectPublicKeyPEM(key_.get()); }

std::string SignWith(evp_pkey_st* key, const evp_md_st* md, std::string_view message) {
  // EVP_PKEY_get_size gives the largest signature, 64 for Ed25519. len starts as that capacity,
  // DigestSign sets it to the length written, and resize keeps just those bytes.
  std::string sig(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) <= 0 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) <= 0) {
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return sig;
}

std::string Ed25519Key::Sign(std::string_view message) const {
  return SignWith(key_.get(), nullptr, message);
}

}  // namespace testsupport
