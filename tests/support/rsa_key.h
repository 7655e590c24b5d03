// RSA release keys made at test time (never committed): the public key in PEM form, PKCS#1 v1.5
// signatures with SHA-256, and the signed envelopes of a release feed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace testsupport {

class RSAKey {
 public:
  // A fresh key pair with a modulus of `bits`.
  explicit RSAKey(int bits = 3072);
  ~RSAKey();
  RSAKey(RSAKey&&) noexcept;
  RSAKey& operator=(RSAKey&&) noexcept;

  // One "PUBLIC KEY" block, base64 lines of 64 characters, each line ending in a line feed.
  std::string PublicPEM() const;
  // The signature of `message` (SHA-256 digest info, PKCS#1 v1.5 padding).
  std::string Sign(std::string_view message) const;
  // {"payload":<payload>,"signature":"<base64 of Sign(payload)>"}; `payload` stays byte-exact.
  std::string Envelope(std::string_view payload) const;

 private:
  std::unique_ptr<evp_pkey_st, void (*)(evp_pkey_st*)> key_;
};

// Keys shared by the tests of one program, made on first use: RSA-3072 and RSA-2048.
const RSAKey& ReleaseKey();
const RSAKey& WeakReleaseKey();

}  // namespace testsupport
