// SHA-256 digests and lower-case hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Lower-case hexadecimal text of `bytes`.
std::string Hex(std::span<const uint8_t> bytes);
// The SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(std::string_view data);
// The SHA-256 digest of `data` as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);
// True when `s` is 64 lower-case hexadecimal digits, as Sha256Hex writes a digest (IsDigest).
bool IsSha256Hex(std::string_view s);

// SHA-256 over data that arrives in pieces. After Finish the hasher starts over, empty; a
// moved-from hasher may only be assigned to or destroyed.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

  // Adds `data` to the digest.
  void Update(std::string_view data);
  // The digest of everything added since the start.
  std::array<uint8_t, 32> Finish();
  // Finish() as 64 lower-case hexadecimal characters.
  std::string FinishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base
