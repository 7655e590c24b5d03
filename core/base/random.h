// Cryptographic randomness and random (version 4) UUIDs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base {

// Messages of ParseUUID; the length message is followed by the length in bytes.
inline constexpr char kInvalidUUIDFormat[] = "invalid UUID format";
inline constexpr char kInvalidUUIDLength[] = "invalid UUID length: ";

// Fills `out` from the system's cryptographic random source. If that source fails, the process
// prints one line to standard error and aborts: nothing may go on without randomness.
void RandomBytes(std::span<uint8_t> out);
// `n` random bytes.
std::string RandomBytes(size_t n);

// A random version 4 UUID as 36 lower-case characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string NewUUID();
// The 16 bytes of a UUID written as 36 characters (either case), the same in braces,
// "urn:uuid:" and the 36 characters, or 32 hex digits. Fails with "invalid UUID format" or
// "invalid UUID length: N".
Result<std::array<uint8_t, 16>> ParseUUID(std::string_view text);
// True when ParseUUID reads `text`: a UUID in any of its four forms.
bool IsUUID(std::string_view text);
// True when `text` is exactly 8-4-4-4-12 hex digits joined by hyphens; with `lower_only`, the
// digits must also be lower-case.
bool IsCanonicalUUID(std::string_view text, bool lower_only);

}  // namespace base
