/*
 * Draws bytes from OpenSSL's random generator, aborting if it fails, and builds version 4 UUIDs
 * from 16 of them. ParseUUID picks one of four textual forms by length, strips braces or the
 * urn:uuid: prefix, and hands the 36-character form to ParseDashed; the 32-digit form is read
 * inline. IsUUID and IsCanonicalUUID answer only yes or no, and the second does so without
 * parsing.
 */
#include "core/base/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/base/hash.h"

namespace base {

namespace {

// Offsets of the two hex digits of each byte in the 36-character form.
constexpr size_t kByteOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
constexpr size_t kHyphens[4] = {8, 13, 18, 23};

// Accepts either case; -1 marks any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only ASCII A to Z, which is enough for the fixed "urn:uuid:" prefix.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Reads the 36-character form.
Result<std::array<uint8_t, 16>> ParseDashed(std::string_view s) {
  // Callers pass exactly 36 characters, so the fixed offsets stay in range. For example, byte 4 is
  // read from offsets 9 and 10, just after the hyphen at 8.
  for (size_t h : kHyphens) {
    if (s[h] != '-') return Fail(kInvalidUUIDFormat);
  }
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 16; ++i) {
    int hi = HexValue(s[kByteOffsets[i]]);
    int lo = HexValue(s[kByteOffsets[i] + 1]);
    if (hi < 0 || lo < 0) return Fail(kInvalidUUIDFormat);
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

void RandomBytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so larger spans are filled in chunks of at most INT_MAX.
    int chunk = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    if (RAND_bytes(out.data(), chunk) != 1) {
      std::fprintf(stderr, "fatal: random source failed (OpenSSL error %lu)\n", ERR_get_error());
      std::abort();
    }
    out = out.subspan(static_cast<size_t>(chunk));
  }
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  RandomBytes(std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

std::string NewUUID() {
  std::array<uint8_t, 16> b;
  RandomBytes(b);
  // Byte 6 becomes the hex digits at text offsets 14 and 15, so offset 14 is always '4'.
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  // The top two bits become 10, so text offset 19 is one of 8, 9, a or b.
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  std::string hex = Hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

Result<std::array<uint8_t, 16>> ParseUUID(std::string_view text) {
  switch (text.size()) {
    case 36:
      return ParseDashed(text);
    case 36 + 2:
      if (text.front() != '{' || text.back() != '}') return Fail(kInvalidUUIDFormat);
      return ParseDashed(text.substr(1, 36));
    case 36 + 9:
      if (!EqualFold(text.substr(0, 9), "urn:uuid:")) return Fail(kInvalidUUIDFormat);
      return ParseDashed(text.substr(9));
    case 32: {
      std::array<uint8_t, 16> out{};
      for (size_t i = 0; i < 16; ++i) {
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return Fail(kInvalidUUIDFormat);
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      return out;
    }
    default:
      // For example, 35 characters fail with "invalid UUID length: 35".
      return Fail(kInvalidUUIDLength + std::to_string(text.size()));
  }
}

bool IsUUID(std::string_view text) { return ParseUUID(text).has_value(); }

bool IsCanonicalUUID(std::string_view text, bool lower_only) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f') &&
               (lower_only || !(c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace base
