// Text helpers: constant-time comparison and UTF-8 walking.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One decoded code point and the number of bytes it took.
struct Rune {
  char32_t cp;
  size_t len;
};

// The code point starting at byte `pos`, like Go's utf8.DecodeRune: an invalid or truncated
// sequence (overlong forms, surrogates, values above U+10FFFF included) gives U+FFFD with length
// 1; at or past the end, U+FFFD with length 0.
Rune DecodeRune(std::string_view s, size_t pos);
// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool ValidUTF8(std::string_view s);
// The length of `utf8` in UTF-16 code units: 2 per code point above U+FFFF, 1 per other code
// point and 1 per byte of an invalid sequence.
size_t UTF16Length(std::string_view utf8);
// `s` with A–Z mapped to a–z; other bytes unchanged (host names, header names, extensions).
std::string ToLowerASCII(std::string_view s);
// True when `a` and `b` are equal with A–Z and a–z taken as the same.
bool EqualFoldASCII(std::string_view a, std::string_view b);
// Compares two secrets in time that depends only on their lengths; different lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// True for Unicode white space: tab to carriage return, blank, U+0085, U+00A0 and the space,
// line and paragraph separators (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsUnicodeSpace(char32_t cp);
// `s` without leading and trailing Unicode white space (invalid bytes are not white space).
std::string_view TrimUnicodeSpace(std::string_view s);
// The white-space-separated fields of `s`, as Unicode white space separates them.
std::vector<std::string_view> UnicodeFields(std::string_view s);

}  // namespace base
