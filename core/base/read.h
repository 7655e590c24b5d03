// Streams as functions, and reading a stream whole up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/base/error.h"

namespace base {

// Fills up to `n` bytes at `p` and tells how many; 0 at the end of the stream.
using ReadFunc = std::function<Result<size_t>(char* p, size_t n)>;
// Writes the `n` bytes at `p` and tells how many were taken; fewer than `n` only with a failure
// or when the destination is full (a short write, which copies report).
using WriteFunc = std::function<Result<size_t>(const char* p, size_t n)>;

// The failure of a copy whose destination took fewer bytes than it was given.
inline constexpr char kShortWrite[] = "short write";

// Reads through `read`, which must outlive the result, ending after `max` bytes as if its stream
// stopped there (the rest is left unread).
ReadFunc LimitReader(const ReadFunc& read, uint64_t max);

// The size of the first allocation of ReadUpTo when the caller knows nothing better, and the
// least step of later ones.
inline constexpr size_t kReadStep = 64 * 1024;

// Appends what `read` gives to `out`, straight into its storage, until the end of the stream or
// until `out` holds `max` bytes; on failure `out` keeps what was read before. Asking for one byte
// past a limit tells a stream that is too long from one that is exactly that long. `expect`
// sizes the first allocation (a file's known size plus one: one read for all of it and one to
// see its end); `out` keeps at least `spare` bytes of capacity past its end.
Status ReadUpTo(const ReadFunc& read, uint64_t max, std::string& out, size_t expect = kReadStep,
                size_t spare = 0);

}  // namespace base
