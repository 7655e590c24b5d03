#include "core/base/spki.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "core/base/hash.h"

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

std::string PublicKey::DER() const {
  int n = i2d_PUBKEY(key_.get(), nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (i2d_PUBKEY(key_.get(), &p) != n) return {};
  return out;
}

Result<PublicKey> ParsePublicKey(std::string_view der) {
  if (der.empty() || der.size() > LONG_MAX) return Fail(Code::kInvalid, kInvalidPublicKey);
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  // OpenSSL leaves the reasons of a failed decoding on this thread's queue; they say no more
  // than the message does.
  ERR_clear_error();
  if (key == nullptr) return Fail(Code::kInvalid, kInvalidPublicKey);
  PublicKey out;
  out.key_.reset(key, EVP_PKEY_free);
  if (p != start + der.size()) return Fail(Code::kInvalid, kTrailingPublicKey);
  return out;
}

bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (key.Algorithm() != KeyAlgorithm::kEd25519 || signature.size() != 64) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.Handle()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  ERR_clear_error();
  return ok;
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
