// Copies of short byte runs without a call, and moves of bytes within a block of sixteen.
// Internal to the json package.
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace json::detail {

// Copies `n` bytes, reading and writing none outside the two ranges: the short runs of most
// documents as a few moves of eight or sixteen bytes, the last overlapping the one before.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
    return;
  }
  if (n >= 16) {
    char chunk[16];
    for (size_t i = 0; i + 16 < n; i += 16) {
      std::memcpy(chunk, from + i, 16);
      std::memcpy(to + i, chunk, 16);
    }
    std::memcpy(chunk, from + n - 16, 16);
    std::memcpy(to + n - 16, chunk, 16);
    return;
  }
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
    return;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// The bytes of `v` from `from` on, moved to its start (the rest zero).
inline __m128i ShiftDown(__m128i v, int from) {
  // Shuffle indexes from, from + 1, ... and beyond 15 none (-1 gives a zero byte).
  alignas(16) static constexpr int8_t kIndexes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                      11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1,
                                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIndexes + from)));
}

}  // namespace json::detail
