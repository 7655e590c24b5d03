/*
 * Bounds a stream by wrapping its ReadFunc, and reads a stream into a string directly through
 * resize_and_overwrite.
 */
#include "core/base/read.h"

#include <algorithm>
#include <utility>

namespace base {

ReadFunc LimitReader(const ReadFunc& read, uint64_t max) {
  return [&read, left = max](char* p, size_t n) mutable -> Result<size_t> {
    // Once the bound is spent, the inner stream is not called again.
    if (left == 0) return 0;
    auto got = read(p, static_cast<size_t>(std::min<uint64_t>(n, left)));
    if (got) left -= std::min<uint64_t>(*got, left);
    return got;
  };
}

Status ReadUpTo(const ReadFunc& read, uint64_t max, std::string& out, size_t expect, size_t spare) {
  const uint64_t room = max > out.size() ? max - out.size() : 0;
  out.reserve(out.size() + static_cast<size_t>(std::min<uint64_t>(room, expect)) + spare);
  while (out.size() < max) {
    if (out.capacity() - out.size() <= spare) {
      // Grows by the larger of kReadStep and the current size, plus spare.
      out.reserve(out.size() + std::max(out.size(), kReadStep) + spare);
    }
    const size_t have = out.size();
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(out.capacity() - have - spare, max - have));
    Result<size_t> got = 0;
    out.resize_and_overwrite(have + want, [&](char* p, size_t) {
      got = read(p + have, want);
      // The string keeps only the bytes read; on failure it is cut back to its old size.
      return have + (got ? std::min(*got, want) : 0);
    });
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
  }
  return {};
}

}  // namespace base
