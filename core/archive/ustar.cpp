/*
 * Reads and writes the text, number and checksum fields of a ustar header block, each field given
 * by its offset and size. Numbers are read in octal or base-256 and written in zero-padded octal
 * ending in a NUL, and the checksum is summed both as unsigned and signed bytes.
 */
#include "core/archive/internal/ustar.h"

#include <cstdint>

namespace archive::ustar {

std::string_view Text(const char* block, Field f) {
  std::string_view v = View(block, f);
  return v.substr(0, v.find('\0'));
}

std::optional<int64_t> Number(const char* block, Field f) {
  std::string_view v = View(block, f);
  if (static_cast<uint8_t>(v[0]) & 0x80) {
    // Base-256, big-endian two's complement, the marker bit left out of the first byte.
    const uint8_t inv = (static_cast<uint8_t>(v[0]) & 0x40) ? 0xFF : 0x00;
    uint64_t x = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(v[i]) ^ inv;
      if (i == 0) c &= 0x7F;
      // Stops before a shift would push bits out.
      if (x >> 56) return std::nullopt;
      x = x << 8 | c;
    }
    if (x >> 63) return std::nullopt;
    const auto n = static_cast<int64_t>(x);
    return inv ? ~n : n;
  }
  // A field of only blanks and NULs reads as 0; a blank between digits fails.
  const size_t first = v.find_first_not_of(std::string_view(" \0", 2));
  if (first == std::string_view::npos) return 0;
  v = v.substr(first, v.find_last_not_of(std::string_view(" \0", 2)) - first + 1);
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '7' || n > (INT64_MAX >> 3)) return std::nullopt;
    n = n << 3 | (c - '0');
  }
  return n;
}

bool PutOctal(char* block, Field f, int64_t v) {
  if (v < 0) return false;
  const size_t digits = f.size - 1;
  // 22 or more digits hold any int64, and the shift would be 66 bits or more; an 11-digit size
  // field takes values below 8^11.
  if (digits < 22 && (static_cast<uint64_t>(v) >> (3 * digits)) != 0) return false;
  char* p = block + f.offset;
  for (size_t i = digits; i > 0; --i) {
    p[i - 1] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  p[digits] = '\0';
  return true;
}

Sums Checksums(const char* block) {
  // The whole block, then the checksum field taken back out and counted as blanks.
  int32_t u = 0, s = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    u += static_cast<uint8_t>(block[i]);
    s += static_cast<int8_t>(block[i]);
  }
  for (size_t i = kChecksum.offset; i < kChecksum.offset + kChecksum.size; ++i) {
    u += ' ' - static_cast<uint8_t>(block[i]);
    s += ' ' - static_cast<int8_t>(block[i]);
  }
  return Sums{u, s};
}

void PutChecksum(char* block) {
  const int64_t sum = Checksums(block).unsigned_sum;
  // Six digits and a NUL, then a blank.
  PutOctal(block, Field{kChecksum.offset, 7}, sum);
  block[kChecksum.offset + 7] = ' ';
}

}  // namespace archive::ustar
