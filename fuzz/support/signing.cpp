/*
 * Holds one RSA key per process, generated on the first Get, and keeps its public half as PEM
 * text. Sign makes a SHA-256 signature with that key. Envelope wraps a payload and the base64 of
 * its signature in a JSON object. Every OpenSSL failure aborts.
 */
#include "fuzz/support/signing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>

#include "core/base/base64.h"

namespace fuzzsupport {

const RSASigner& RSASigner::Get() {
  // The function-local static is initialised once and never deleted, so the key lives until the
  // process ends.
  static const RSASigner* signer = new RSASigner();
  return *signer;
}

RSASigner::RSASigner() : key_(EVP_RSA_gen(2048)) {
  if (key_ == nullptr) std::abort();
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key_)) != 1) std::abort();
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio, &text);
  pem_.assign(text, static_cast<size_t>(size));
  BIO_free(bio);
}

std::string RSASigner::Sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  // With a null output buffer, EVP_DigestSign only reports the largest signature size, which sizes
  // the buffer below.
  if (ctx == nullptr ||
      EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    std::abort();
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
  // The second call stores the real length in `size`, which can be smaller than that maximum.
  signature.resize(size);
  return signature;
}

std::string RSASigner::Envelope(std::string_view payload) const {
  std::string out = "{\"payload\":";
  out.append(payload).append(",\"signature\":\"");
  out.append(base::Base64Encode(Sign(payload))).append("\"}");
  return out;
}

}  // namespace fuzzsupport
