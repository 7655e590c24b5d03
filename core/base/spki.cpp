/*
 * Wraps OpenSSL keys for parsing, inspection and signature checks. PublicKey owns an EVP_PKEY
 * released by EVP_PKEY_free; ParsePublicKey fills it from DER, and the verify functions read it
 * through Handle. Ed25519 private keys travel as plain strings, the seed followed by the 32-byte
 * public half. Ed25519FromSeed and ParsePKCS8 build these strings, and SignEd25519 reads them.
 * After decoding, signing and verifying, the thread's OpenSSL error queue is cleared, so failures
 * surface only as the messages here or as a false result.
 */
#include "core/base/spki.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "core/base/hash.h"
#include "core/base/pem.h"
#include "core/base/random.h"

namespace base {

KeyAlgorithm PublicKey::Algorithm() const {
  switch (EVP_PKEY_get_base_id(key_.get())) {
    case EVP_PKEY_RSA:
      return KeyAlgorithm::kRSA;
    case EVP_PKEY_EC:
      return KeyAlgorithm::kEC;
    case EVP_PKEY_ED25519:
      return KeyAlgorithm::kEd25519;
    default:
      return KeyAlgorithm::kOther;
  }
}

int PublicKey::Bits() const { return EVP_PKEY_get_bits(key_.get()); }

// The first i2d_PUBKEY call, given no buffer, only measures; the second writes and moves p
// forward. A failure of either gives an empty string.
std::string PublicKey::DER() const {
  int n = i2d_PUBKEY(key_.get(), nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (i2d_PUBKEY(key_.get(), &p) != n) return {};
  return out;
}

Result<PublicKey> ParsePublicKey(std::string_view der) {
  // d2i_PUBKEY takes a long length, so larger input is refused before the cast.
  if (der.empty() || der.size() > LONG_MAX) return Fail(Code::kInvalid, kInvalidPublicKey);
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  // OpenSSL leaves the reasons of a failed decoding on this thread's queue; they say no more
  // than the message does.
  ERR_clear_error();
  if (key == nullptr) return Fail(Code::kInvalid, kInvalidPublicKey);
  PublicKey out;
  // Ownership is taken before the trailing-bytes check, so the key is freed on that failure too.
  out.key_.reset(key, EVP_PKEY_free);
  // A valid key followed by extra bytes fails with its own message.
  if (p != start + der.size()) return Fail(Code::kInvalid, kTrailingPublicKey);
  return out;
}

bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature) {
  // A wrong key type, or a signature length other than 64, fails without calling OpenSSL.
  if (key.Algorithm() != KeyAlgorithm::kEd25519 || signature.size() != 64) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message whole, so no digest is given to the init call.
  bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.Handle()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  ERR_clear_error();
  return ok;
}

namespace {

using OwnedKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The 32 raw bytes of an Ed25519 key's public half.
std::string RawPublic(EVP_PKEY* key) {
  std::string out(32, '\0');
  size_t n = out.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &n) != 1 ||
      n != out.size()) {
    return {};
  }
  return out;
}

// The result holds null when OpenSSL refuses the seed; each caller checks for this.
OwnedKey SeedKey(std::string_view seed) {
  return OwnedKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(seed.data()),
                                               seed.size()),
                  EVP_PKEY_free);
}

}  // namespace

Result<std::string> Ed25519FromSeed(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) return Fail(Code::kInvalid, kErrEd25519Seed);
  OwnedKey key = SeedKey(seed);
  ERR_clear_error();
  std::string pub = key ? RawPublic(key.get()) : std::string();
  if (pub.empty()) return Fail(Code::kInvalid, kErrEd25519Seed);
  // The result is the seed followed by the public half derived from it.
  return std::string(seed) + pub;
}

std::string NewEd25519Key() {
  std::string seed = RandomBytes(kEd25519SeedSize);
  // A 32-byte seed always makes a key.
  std::string key = *Ed25519FromSeed(seed);
  // The local copy of the seed is zeroed; the returned key still begins with the seed.
  std::fill(seed.begin(), seed.end(), '\0');
  return key;
}

Result<std::string> SignEd25519(std::string_view key, std::string_view message) {
  if (key.size() != kEd25519KeySize) return Fail(Code::kInvalid, kErrEd25519Key);
  // Only the seed part is used to rebuild the key; the public half stored after it is not read.
  OwnedKey k = SeedKey(key.substr(0, kEd25519SeedSize));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t n = sig.size();
  const bool ok =
      k && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  // An Ed25519 signature is 64 bytes, so any other length written counts as failure.
  if (!ok || n != sig.size()) return Fail(Code::kInvalid, kErrEd25519Key);
  return sig;
}

// The bytes of public_key are appended as given to a fixed DER prefix, and EncodePEM wraps the
// result in a "PUBLIC KEY" block.
std::string Ed25519PublicPEM(std::string_view public_key) {
  // The SubjectPublicKeyInfo of an Ed25519 key: a fixed prefix and the 32 key bytes.
  static constexpr unsigned char kPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                              0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  std::string der(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
  der += public_key;
  return EncodePEM("PUBLIC KEY", der);
}

Result<PrivateKeyInfo> ParsePKCS8(std::string_view der) {
  if (der.empty() || der.size() > LONG_MAX) return Fail(Code::kInvalid, kInvalidPrivateKey);
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  // d2i_AutoPrivateKey detects the key's format itself. Any byte left over after the key rejects
  // the whole input.
  OwnedKey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  ERR_clear_error();
  if (!key || p != start + der.size()) return Fail(Code::kInvalid, kInvalidPrivateKey);
  PrivateKeyInfo out;
  // Only Ed25519 goes on to export key bytes. RSA and EC report their type alone, and other types
  // return with the algorithm PrivateKeyInfo holds by default.
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
      out.algorithm = KeyAlgorithm::kRSA;
      return out;
    case EVP_PKEY_EC:
      out.algorithm = KeyAlgorithm::kEC;
      return out;
    case EVP_PKEY_ED25519:
      break;
    default:
      return out;
  }
  out.algorithm = KeyAlgorithm::kEd25519;
  std::string seed(kEd25519SeedSize, '\0');
  size_t n = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &n) !=
          1 ||
      n != seed.size()) {
    ERR_clear_error();
    return Fail(Code::kInvalid, kInvalidPrivateKey);
  }
  // Uses the same seed-then-public layout that SignEd25519 reads.
  out.ed25519 = seed + RawPublic(key.get());
  std::fill(seed.begin(), seed.end(), '\0');
  return out;
}

bool VerifyRSASHA256(const PublicKey& key, std::string_view message, std::string_view signature) {
  const auto digest = Sha256(message);
  return VerifyRSASHA256Digest(
      key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
      signature);
}

bool VerifyRSASHA256Digest(const PublicKey& key, std::string_view digest,
                           std::string_view signature) {
  if (key.Algorithm() != KeyAlgorithm::kRSA || digest.size() != 32 || signature.empty()) {
    return false;
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.Handle(), nullptr), EVP_PKEY_CTX_free);
  // With PKCS#1 v1.5 padding and SHA-256 set, EVP_PKEY_verify checks the signature against the
  // digest wrapped as a DigestInfo.
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                            digest.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace base
