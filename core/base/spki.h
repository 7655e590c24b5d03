// Public keys read from DER SubjectPublicKeyInfo (RFC 5280), of any algorithm OpenSSL knows, and
// the checks of Ed25519 and RSA signatures made with them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace base {

// Messages of ParsePublicKey.
inline constexpr char kInvalidPublicKey[] = "malformed or unsupported SubjectPublicKeyInfo";
inline constexpr char kTrailingPublicKey[] = "trailing data after SubjectPublicKeyInfo";

enum class KeyAlgorithm { kRSA, kEC, kEd25519, kOther };

// A parsed public key; copies share the key, which any number of threads may use at once.
class PublicKey {
 public:
  KeyAlgorithm Algorithm() const;
  // The key's size in bits as OpenSSL gives it (an RSA modulus, an EC curve).
  int Bits() const;
  // The key encoded again as DER SubjectPublicKeyInfo.
  std::string DER() const;
  // OpenSSL's key, for checks this header does not offer.
  evp_pkey_st* Handle() const { return key_.get(); }

 private:
  friend Result<PublicKey> ParsePublicKey(std::string_view der);
  std::shared_ptr<evp_pkey_st> key_;
};

// Reads exactly one DER SubjectPublicKeyInfo; bytes after it fail with kTrailingPublicKey, a
// malformed structure or an algorithm OpenSSL does not know with kInvalidPublicKey.
Result<PublicKey> ParsePublicKey(std::string_view der);
// True when `signature` is a valid pure Ed25519 signature of `message` (no pre-hash, no context)
// by `key`; false for any other key or a signature of another length.
bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature);

// Ed25519 private keys as 64 bytes: the 32-byte seed followed by the 32-byte public key.
inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519KeySize = 64;
inline constexpr char kErrEd25519Seed[] = "Ed25519 seed of 32 bytes required";
inline constexpr char kErrEd25519Key[] = "Ed25519 private key of 64 bytes required";
inline constexpr char kInvalidPrivateKey[] = "malformed or unsupported PKCS8 private key";
// The 64-byte private key of the 32-byte `seed`.
Result<std::string> Ed25519FromSeed(std::string_view seed);
// A new 64-byte private key from the system's cryptographic random source.
std::string NewEd25519Key();
// The pure Ed25519 signature (64 bytes) of `message` by the 64-byte `key`; only its seed is used.
Result<std::string> SignEd25519(std::string_view key, std::string_view message);
// The PEM text of the 32-byte public key `public_key` ("PUBLIC KEY", SubjectPublicKeyInfo, base64
// lines of 64 characters ending in line feeds).
std::string Ed25519PublicPEM(std::string_view public_key);

// A private key read from DER PKCS#8: its algorithm and, for Ed25519, the 64-byte key.
struct PrivateKeyInfo {
  KeyAlgorithm algorithm = KeyAlgorithm::kOther;
  std::string ed25519;
};
// Reads exactly one DER PKCS#8 PrivateKeyInfo; fails with kInvalidPrivateKey.
Result<PrivateKeyInfo> ParsePKCS8(std::string_view der);
// True when `signature` is a valid RSA PKCS#1 v1.5 signature with SHA-256 of `message` by `key`.
bool VerifyRSASHA256(const PublicKey& key, std::string_view message, std::string_view signature);
// The same check over the 32-byte SHA-256 `digest` of a message hashed elsewhere.
bool VerifyRSASHA256Digest(const PublicKey& key, std::string_view digest,
                           std::string_view signature);

}  // namespace base
