/*
 * AES-256-GCM over OpenSSL's EVP interface: each object keeps a copy of its key and builds one
 * cipher context per direction the first time that direction is used. Seal and OpenTo reuse their
 * context for every message, setting only a new nonce each time. Open is OpenTo into a fresh
 * string. The destructor zeroes the key and frees both contexts.
 */
#include "core/base/aead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace base {

struct AESGCM::Impl {
  // Kept so the contexts can be built lazily; zeroed in the destructor.
  std::array<uint8_t, kGCMKeySize> key;
  // Keyed on first use, one per direction.
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  // EVP_CIPHER_CTX_free does nothing on null, so a direction never used needs no check.
  ~Impl() {
    OPENSSL_cleanse(key.data(), key.size());
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
};

namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A context keyed for one direction; the nonce is set per message.
EVP_CIPHER_CTX* Keyed(const std::array<uint8_t, kGCMKeySize>& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  // The key is set now and the nonce left null, to be supplied per message; GCM's default nonce
  // length is 12 bytes, matching kGCMNonceSize.
  int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                   : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  if (ok != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

constexpr char kCipherUnavailable[] = "AES-256-GCM unavailable";
constexpr char kBadSizes[] = "invalid AES-256-GCM nonce, tag or message size";

}  // namespace

AESGCM::AESGCM(const std::array<uint8_t, kGCMKeySize>& key) : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
}

AESGCM::~AESGCM() = default;
AESGCM::AESGCM(AESGCM&&) noexcept = default;
AESGCM& AESGCM::operator=(AESGCM&&) noexcept = default;

Status AESGCM::Seal(std::string_view nonce, std::string_view plaintext, std::string& ciphertext,
                    std::string& tag) {
  // If keying fails, enc stays null and the next call tries again.
  if (impl_->enc == nullptr) impl_->enc = Keyed(impl_->key, true);
  EVP_CIPHER_CTX* ctx = impl_->enc;
  if (ctx == nullptr) return Fail(kCipherUnavailable);
  // EVP takes lengths as int, hence the INT_MAX bound.
  if (nonce.size() != kGCMNonceSize || plaintext.size() > INT_MAX) return Fail(kBadSizes);
  ciphertext.resize(plaintext.size());
  tag.resize(kGCMTagSize);
  int n = 0, tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
  // Init with a null cipher and key keeps the key and sets only the new nonce; GCM writes no bytes
  // at Final, so the ciphertext is exactly as long as the plaintext.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx, out, &n, Bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagSize), tag.data()) !=
          1) {
    // Any EVP failure here is reported as the cipher being unavailable.
    return Fail(kCipherUnavailable);
  }
  return {};
}

Result<std::string> AESGCM::Open(std::string_view nonce, std::string_view ciphertext,
                                 std::string_view tag) {
  std::string plain;
  if (auto s = OpenTo(nonce, ciphertext, tag, plain); !s) return std::unexpected(s.error());
  return plain;
}

Status AESGCM::OpenTo(std::string_view nonce, std::string_view ciphertext, std::string_view tag,
                      std::string& plain) {
  // A buffer that grows must not leave an earlier plaintext behind in the one it frees.
  Wipe(plain);
  if (impl_->dec == nullptr) impl_->dec = Keyed(impl_->key, false);
  EVP_CIPHER_CTX* ctx = impl_->dec;
  if (ctx == nullptr) return Fail(kCipherUnavailable);
  if (nonce.size() != kGCMNonceSize || tag.size() != kGCMTagSize || ciphertext.size() > INT_MAX) {
    return Fail(kBadSizes);
  }
  bool ok = false;
  // The callback's return value becomes the string's size, so returning 0 leaves `plain` empty on
  // failure.
  plain.resize_and_overwrite(ciphertext.size(), [&](char* p, size_t) -> size_t {
    auto* out = reinterpret_cast<unsigned char*>(p);
    int n = 0, tail = 0;
    ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(nonce)) == 1 &&
         EVP_DecryptUpdate(ctx, out, &n, Bytes(ciphertext), static_cast<int>(ciphertext.size())) ==
             1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagSize),
                             const_cast<char*>(tag.data())) == 1 &&
         EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1;
    if (ok) return ciphertext.size();
    // What was decrypted before the tag failed is not to be trusted nor left behind.
    OPENSSL_cleanse(p, ciphertext.size());
    return 0;
  });
  // Every failure inside the callback, including a failed nonce setup, is reported as an
  // authentication failure.
  if (!ok) return Fail(kGCMAuthFailed);
  return {};
}

// The capacity stays allocated, now zeroed, so the buffer can be reused.
void Wipe(std::string& s) {
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace base
