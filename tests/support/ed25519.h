// Ed25519 keys made at test time (never committed): a public key in PEM form as a server
// publishes it, and pure Ed25519 signatures made with the private half.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;
struct evp_md_st;

namespace testsupport {

// The SubjectPublicKeyInfo of `key` as one "PUBLIC KEY" PEM block, as servers publish it.
std::string SubjectPublicKeyPEM(evp_pkey_st* key);
// The signature of `message` by `key`, hashed with `md` (nullptr for keys that sign the message
// itself, as Ed25519 does); aborts on failure, as a test cannot go on without it.
std::string SignWith(evp_pkey_st* key, const evp_md_st* md, std::string_view message);

class Ed25519Key {
 public:
  // A fresh random key pair.
  Ed25519Key();
  ~Ed25519Key();
  Ed25519Key(Ed25519Key&&) noexcept;
  Ed25519Key& operator=(Ed25519Key&&) noexcept;

  // "-----BEGIN PUBLIC KEY-----", the SubjectPublicKeyInfo in base64 lines of 64 characters,
  // "-----END PUBLIC KEY-----", each line ending in a line feed.
  std::string PublicPEM() const;
  // The 64-byte signature of `message` (no pre-hash, no context).
  std::string Sign(std::string_view message) const;

 private:
  std::unique_ptr<evp_pkey_st, void (*)(evp_pkey_st*)> key_;
};

}  // namespace testsupport
