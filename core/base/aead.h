// AES-256-GCM with a 12-byte nonce, no additional data, and the 16-byte tag kept apart from the
// ciphertext.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base {

inline constexpr size_t kGCMKeySize = 32;
inline constexpr size_t kGCMNonceSize = 12;
inline constexpr size_t kGCMTagSize = 16;

// The message of a ciphertext or tag that does not authenticate.
inline constexpr char kGCMAuthFailed[] = "message authentication failed";

// A cipher keyed once; each call sets its own nonce. One object serves one thread at a time.
class AESGCM {
 public:
  explicit AESGCM(const std::array<uint8_t, kGCMKeySize>& key);
  ~AESGCM();
  AESGCM(AESGCM&&) noexcept;
  AESGCM& operator=(AESGCM&&) noexcept;

  // Encrypts `plaintext`; `nonce` must have kGCMNonceSize bytes.
  Status Seal(std::string_view nonce, std::string_view plaintext, std::string& ciphertext,
              std::string& tag);
  // Decrypts and authenticates; `nonce` and `tag` must have their sizes.
  Result<std::string> Open(std::string_view nonce, std::string_view ciphertext,
                           std::string_view tag);
  // As Open, into `plain`, whose storage serves again (emptied on failure); the caller wipes it.
  Status OpenTo(std::string_view nonce, std::string_view ciphertext, std::string_view tag,
                std::string& plain);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Overwrites `s`'s bytes with zeros in a way the compiler keeps (for secrets), then clears it.
void Wipe(std::string& s);

}  // namespace base
