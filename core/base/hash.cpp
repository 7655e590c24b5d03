/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call or piece by piece,
 * and writes bytes as lower-case hex. Sha256Hasher keeps one EVP_MD_CTX behind its Impl pointer.
 * The constructor allocates and initialises the context, Update feeds it, and Finish reads the
 * digest and initialises it again, so one hasher serves many messages in turn. Every EVP failure
 * goes to DigestFailure, which aborts, so no function here returns an error.
 */
#include "core/base/hash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "core/base/forms.h"

namespace base {

namespace {

// EVP fails only when memory runs out or the digest is unavailable; neither leaves a sensible way
// on, and callers rely on a digest being a plain value.
[[noreturn]] void DigestFailure(const char* what) {
  std::fprintf(stderr, "fatal: SHA-256 unavailable: %s failed\n", what);
  std::abort();
}

}  // namespace

struct Sha256Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void Init() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) DigestFailure("EVP_DigestInit_ex");
  }
};

// Each byte becomes two characters, high nibble first: 0x0a gives "0a" and 0xab gives "ab".
std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    DigestFailure("EVP_Digest");
  }
  return digest;
}

std::string Sha256Hex(std::string_view data) { return Hex(Sha256(data)); }

bool IsSha256Hex(std::string_view s) { return IsDigest(s); }

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr) DigestFailure("EVP_MD_CTX_new");
  impl_->Init();
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(std::string_view data) {
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) {
    DigestFailure("EVP_DigestUpdate");
  }
}

// Initialising again after the final step lets the same context take a new message. Finishing
// twice with nothing added between gives the digest of empty input.
std::array<uint8_t, 32> Sha256Hasher::Finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &len) != 1 || len != digest.size()) {
    DigestFailure("EVP_DigestFinal_ex");
  }
  impl_->Init();
  return digest;
}

std::string Sha256Hasher::FinishHex() { return Hex(Finish()); }

}  // namespace base
