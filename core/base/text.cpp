/*
 * Implements the UTF-8 and text helpers on top of one strict decoder. DecodeRune reports an
 * invalid byte as U+FFFD of length 1, so every walking loop advances at least one byte and
 * resynchronizes one byte at a time. DecodeLastRune, the validity and length counters, trimming,
 * field splitting, lowering and Quote all read text through it. Skip and the two white-space
 * predicates serve TrimSpace and UnicodeFields, while the printable test and the hex writer serve
 * Quote. Lower-casing beyond ASCII comes from utf8proc and constant-time comparison from OpenSSL.
 */
#include "core/base/text.h"

#include <openssl/crypto.h>
#include <utf8proc.h>

#include <cstdint>

#include "core/base/pattern.h"

namespace base {

namespace {

// The result for any invalid or truncated sequence. The length of 1 lets callers skip just the bad
// byte. Callers tell it apart from a real U+FFFD, which takes three bytes.
constexpr Rune kError{0xFFFD, 1};

// Continuation bytes have the bit pattern 10xxxxxx, that is 0x80 to 0xBF.
bool Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

constexpr char kLowerHex[] = "0123456789abcdef";

// Whether the code point `r`, spelled by `bytes`, is shown as it is by Quote.
bool Printable(char32_t r, std::string_view bytes) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  static const RE2& graphic = MustCompile(R"re(^[\p{L}\p{M}\p{N}\p{P}\p{S}]$)re");
  return RE2::FullMatch(re2::StringPiece(bytes.data(), bytes.size()), graphic);
}

// Writes exactly `digits` lowercase nibbles, most significant first, padding with zeros. For
// example, v=0x1b with 2 digits gives "1b", and 0x10ffff with 8 digits gives "0010ffff".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 15];
}

// Works byte by byte and does not depend on the locale. Bytes of multi-byte UTF-8 sequences are
// never in A–Z, so they stay unchanged.
char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The position after the code points from `pos` on for which `is_space` gives `space`.
size_t Skip(std::string_view s, size_t pos, bool (*is_space)(char32_t), bool space) {
  while (pos < s.size()) {
    const Rune r = DecodeRune(s, pos);
    if (is_space(r.cp) != space) break;
    pos += r.len;
  }
  return pos;
}

}  // namespace

Rune DecodeRune(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {0xFFFD, 0};
  const size_t left = s.size() - pos;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[pos + i]); };
  const uint8_t b0 = at(0);
  if (b0 < 0x80) return {b0, 1};
  // Lead bytes C0 and C1 could only start overlong two-byte forms.
  if (b0 < 0xC2 || b0 > 0xF4) return kError;  // continuation byte, overlong lead, or too large
  if (b0 < 0xE0) {
    // Two-byte form: 5 payload bits from the lead byte and 6 from the next. For example, C3 A9
    // gives 0x3<<6 | 0x29 = 0xE9.
    if (left < 2 || !Continuation(at(1))) return kError;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (at(1) & 0x3F)), 2};
  }
  // The second byte's range rules out overlong forms, surrogates and values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  // A short input fails here, before any byte past the end is read.
  if (left < 2 || at(1) < lo || at(1) > hi) return kError;
  if (left < 3 || !Continuation(at(2))) return kError;
  if (b0 < 0xF0) {
    // For example, E2 82 AC gives 0x2<<12 | 0x2<<6 | 0x2C = 0x20AC.
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F)), 3};
  }
  if (left < 4 || !Continuation(at(3))) return kError;
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 |
                                (at(3) & 0x3F)),
          4};
}

Rune DecodeLastRune(std::string_view s, size_t end) {
  // `end` past the size is treated like the start: nothing to decode.
  if (end == 0 || end > s.size()) return {0xFFFD, 0};
  // A sequence is at most four bytes: find the lead byte, then check it decodes up to `end`.
  size_t start = end - 1;
  // Looks back at most four bytes. A longer run of continuation bytes leaves `start` on a
  // continuation byte, which then decodes as an error.
  const size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && Continuation(static_cast<uint8_t>(s[start]))) --start;
  // Cutting `s` at `end` keeps the decoder from reading bytes at or after `end`. If the sequence
  // found does not end exactly at `end`, the last byte is reported alone. For example, C3 A9 80
  // decodes é over two bytes, and since 0+2 is not 3, the result is an error.
  Rune r = DecodeRune(s.substr(0, end), start);
  if (start + r.len != end) return kError;
  return r;
}

bool ValidUTF8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    Rune r = DecodeRune(s, pos);
    // A literal U+FFFD takes three bytes; the error form takes one.
    if (r.cp == 0xFFFD && r.len == 1) return false;
    pos += r.len;
  }
  return true;
}

size_t UTF16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    Rune r = DecodeRune(utf8, pos);
    // Code points above U+FFFF need a surrogate pair. The error form is U+FFFD, so each invalid
    // byte counts one unit.
    units += r.cp > 0xFFFF ? 2 : 1;
    pos += r.len;
  }
  return units;
}

size_t RuneCount(std::string_view utf8) {
  size_t count = 0;
  // DecodeRune gives a length of at least 1 while pos is inside the text, so the loop always
  // advances.
  for (size_t pos = 0; pos < utf8.size(); pos += DecodeRune(utf8, pos).len) ++count;
  return count;
}

bool IsUnicodeSpace(char32_t c) {
  // Fast path: below 0x21, only the blank and TAB through CR count.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Starts from the Unicode set, then adds U+FEFF and removes U+0085.
bool IsScriptSpace(char32_t c) { return c == 0xFEFF || (c != 0x85 && IsUnicodeSpace(c)); }

std::string_view TrimSpace(std::string_view s, bool (*is_space)(char32_t)) {
  const size_t begin = Skip(s, 0, is_space, true);
  size_t end = s.size();
  // Stopping at `begin` keeps the backward walk from crossing the leading part already skipped. An
  // all-space text gives begin == end, so the result is empty.
  while (end > begin) {
    Rune r = DecodeLastRune(s, end);
    if (!is_space(r.cp)) break;
    end -= r.len;
  }
  return s.substr(begin, end - begin);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    // Still walk the content so the time does not depend on where the inputs differ.
    CRYPTO_memcmp(a.data(), a.data(), a.size());
    return false;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool HasNulOrLineBreak(std::string_view s) {
  // The explicit length 3 is required. Built from the literal alone, the view would stop at the
  // leading NUL and search for nothing.
  return s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const auto b = static_cast<uint8_t>(s[pos]);
    // ASCII bytes take the locale-free path without decoding.
    if (b < 0x80) {
      out += LowerASCII(static_cast<char>(b));
      ++pos;
      continue;
    }
    const Rune r = DecodeRune(s, pos);
    pos += r.len;
    // The buffer is sized for the longest UTF-8 sequence. An invalid byte arrives as U+FFFD, so it
    // is written out as that code point's three bytes.
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t n =
        utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp)), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Bytes at 0x80 and above must match exactly.
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    // Always yields at least one piece. For example, "" gives {""} and a trailing separator adds a
    // final empty piece.
    const size_t cut = s.find(sep);
    out.push_back(s.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    s.remove_prefix(cut + 1);
  }
}

std::vector<std::string_view> UnicodeFields(std::string_view s) {
  std::vector<std::string_view> fields;
  // Each turn takes a run of non-space code points and then skips the spaces after it. Empty or
  // all-space input gives no fields. Invalid bytes count as non-space, so they join the field
  // around them.
  for (size_t pos = Skip(s, 0, IsUnicodeSpace, true); pos < s.size();) {
    const size_t end = Skip(s, pos, IsUnicodeSpace, false);
    fields.push_back(s.substr(pos, end - pos));
    pos = Skip(s, end, IsUnicodeSpace, true);
  }
  return fields;
}

std::string Quote(std::string_view s) {
  std::string out;
  // Capacity for the quotes and unchanged text; escapes can make the string grow beyond this.
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    const std::string_view bytes = s.substr(i, r.len);
    i += r.len;
    // Checked first, so that a bad byte is not taken for a printable U+FFFD. A well-formed U+FFFD
    // passes on to Printable and is kept as it is.
    if (r.cp == 0xFFFD && r.len == 1) {  // a byte of invalid UTF-8
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(bytes[0]), 2);
      continue;
    }
    // Both characters are printable, so they must be handled before the Printable check.
    if (r.cp == '"' || r.cp == '\\') {
      out += '\\';
      out += static_cast<char>(r.cp);
      continue;
    }
    if (Printable(r.cp, bytes)) {
      out += bytes;
      continue;
    }
    if (r.cp >= '\a' && r.cp <= '\r') {  // the one-letter escapes of bytes 7 to 13
      out += '\\';
      // Bytes 7 to 13 index the string in order. For example, '\n' is 10, and 10-7=3 picks 'n'.
      out += "abtnvfr"[r.cp - '\a'];
    } else if (r.cp < 0x20 || r.cp == 0x7F) {
      out += "\\x";
      AppendHex(out, r.cp, 2);
    } else if (r.cp < 0x10000) {
      out += "\\u";
      AppendHex(out, r.cp, 4);
    } else {
      out += "\\U";
      AppendHex(out, r.cp, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace base
