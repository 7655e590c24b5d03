// Text helpers: constant-time comparison, UTF-8 walking, the two white-space sets and quoting.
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
// The code point that ends just before byte `end`, like Go's utf8.DecodeLastRune: an invalid or
// truncated sequence gives U+FFFD with length 1; at the start of `s`, U+FFFD with length 0.
Rune DecodeLastRune(std::string_view s, size_t end);
// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool ValidUTF8(std::string_view s);
// The length of `utf8` in UTF-16 code units: 2 per code point above U+FFFF, 1 per other code
// point and 1 per byte of an invalid sequence.
size_t UTF16Length(std::string_view utf8);
// The number of code points of `utf8`, each byte of an invalid sequence counting as one.
size_t RuneCount(std::string_view utf8);
// White space and line terminators of ECMAScript: U+0009 to U+000D, U+0020, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF (not U+0085).
bool IsScriptSpace(char32_t c);
// Unicode White_Space: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 (not U+FEFF).
bool IsUnicodeSpace(char32_t c);
// `s` without the leading and trailing code points for which `is_space` is true (by default
// Unicode white space, as Go's strings.TrimSpace, which the browser and Connector sides share);
// invalid UTF-8 reads as U+FFFD, one byte at a time.
std::string_view TrimSpace(std::string_view s, bool (*is_space)(char32_t) = IsUnicodeSpace);
// `s` with A–Z mapped to a–z; other bytes unchanged (host names, header names, extensions).
std::string ToLowerASCII(std::string_view s);
// `s` with every code point replaced by its simple Unicode lower case ("É" gives "é", "İ" gives
// "i"); each byte of invalid UTF-8 becomes U+FFFD, as Go's strings.ToLower does.
std::string ToLowerUnicode(std::string_view s);
// True when `a` and `b` are equal with A–Z and a–z taken as the same.
bool EqualFoldASCII(std::string_view a, std::string_view b);
// True when `s` holds NUL, CR or LF: not a single-line text.
bool HasNulOrLineBreak(std::string_view s);
// Compares two secrets in time that depends only on their lengths; different lengths are unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// The pieces of `s` between the `sep` bytes, empty ones included: "a//b" gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view s, char sep);
// The white-space-separated fields of `s`, as Unicode white space separates them.
std::vector<std::string_view> UnicodeFields(std::string_view s);
// `s` in double quotes as Go's strconv.Quote (and so %q) writes it, for names shown in messages:
// printable characters as they are; \" and \\; \a \b \f \n \r \t \v; other bytes below 0x20
// and DEL as \xNN; other unprintable code points as \uNNNN or \UNNNNNNNN; each byte of invalid
// UTF-8 as \xNN. Printable means a letter, mark, number, punctuation or symbol, or the blank.
std::string Quote(std::string_view s);

}  // namespace base
