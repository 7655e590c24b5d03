/*
 * Table-driven tests for the UTF-8 and text helpers. Each table pairs an input with the code
 * point, length, flag or string that a helper must return, and SCOPED_TRACE names the failing row.
 * The decoding tables cover the first and last value of each sequence length as well as the
 * overlong, surrogate, out-of-range, truncated and badly continued forms. The other tests check
 * the two white-space sets, simple lower-casing, constant-time comparison, trimming, field
 * splitting, splitting on a byte, and Go-style quoting.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// A text and the code point read at its start (DecodeRune) or before its end (DecodeLastRune).
struct RuneCase {
  std::string s;
  // The expected code point, which is 0xFFFD for every error row.
  char32_t cp;
  // The expected number of bytes read: 1 for any invalid input, and 0 only when nothing is left to
  // read.
  size_t len;
};

// The valid rows pair the lowest and highest code point of each length with the limits set by the
// second byte. Each invalid row must take exactly one byte, so callers resume at the next byte.
TEST(TextTest, DecodeRune) {
  const RuneCase cases[] = {
      {"a", U'a', 1},
      {std::string(1, '\0'), 0, 1},
      {"\x7f", 0x7f, 1},
      {"\xc2\x80", 0x80, 2},
      {"é", 0xe9, 2},
      {"\xdf\xbf", 0x7ff, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"€", 0x20ac, 3},
      {"\xed\x9f\xbf", 0xd7ff, 3},
      {"\xee\x80\x80", 0xe000, 3},
      {"\xef\xbf\xbd", 0xfffd, 3},
      {"\xef\xbf\xbf", 0xffff, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"😀", 0x1f600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      // Invalid: U+FFFD consuming one byte.
      {"\x80", 0xfffd, 1},
      {"\xbf", 0xfffd, 1},
      {"\xc0\x80", 0xfffd, 1},          // overlong NUL
      {"\xc1\xbf", 0xfffd, 1},          // overlong
      {"\xe0\x80\x80", 0xfffd, 1},      // overlong
      {"\xe0\x9f\xbf", 0xfffd, 1},      // overlong
      {"\xf0\x80\x80\x80", 0xfffd, 1},  // overlong
      {"\xf0\x8f\xbf\xbf", 0xfffd, 1},  // overlong
      {"\xed\xa0\x80", 0xfffd, 1},      // surrogate U+D800
      {"\xed\xbf\xbf", 0xfffd, 1},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80", 0xfffd, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xfffd, 1},
      {"\xff", 0xfffd, 1},
      {"\xc3", 0xfffd, 1},          // truncated
      {"\xe2\x82", 0xfffd, 1},      // truncated
      {"\xf0\x9f\x98", 0xfffd, 1},  // truncated
      {"\xc3(", 0xfffd, 1},         // bad continuation
      {"\xe2\x82(", 0xfffd, 1},
      {"\xf0\x9f\x98(", 0xfffd, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.s));
    Rune r = DecodeRune(c.s, 0);
    EXPECT_EQ(r.cp, c.cp);
    EXPECT_EQ(r.len, c.len);
  }
  // Position 2 of a two-byte text is the end, so the result has length 0.
  Rune end = DecodeRune("ab", 2);
  EXPECT_EQ(end.cp, 0xfffdu);
  EXPECT_EQ(end.len, 0u);
  // Decoding starts at `pos`: the euro sign after "a" is read from byte 1.
  Rune mid = DecodeRune("a€", 1);
  EXPECT_EQ(mid.cp, 0x20acu);
  EXPECT_EQ(mid.len, 3u);
}

// Invalid bytes count once each in both UTF16Length and RuneCount. For example, "a", three bytes
// of a truncated emoji and "b" give 5 and 5. Valid emoji add 2 UTF-16 units but 1 rune.
TEST(TextTest, UTF8ValidityAndLengths) {
  struct Case {
    std::string s;
    bool valid;
    size_t utf16;
    size_t runes;
  };
  const Case cases[] = {
      {"", true, 0, 0},
      {"abc", true, 3, 3},
      {"héllo", true, 5, 5},
      {"€", true, 1, 1},
      {"😀", true, 2, 1},
      {"a😀b", true, 4, 3},
      {"\xf4\x8f\xbf\xbf", true, 2, 1},
      {"\xef\xbf\xbd", true, 1, 1},  // a real U+FFFD
      {std::string("a\0b", 3), true, 3, 3},
      {"\xe2\x82", false, 2, 2},  // each byte of a truncated sequence counts once
      {"\xf0\x9f\x98", false, 3, 3},
      {"a\xf0\x9f\x98"
       "b",
       false, 5, 5},
      {"\xed\xa0\x80", false, 3, 3},      // encoded surrogate
      {"\xc0\xaf", false, 2, 2},          // overlong "/"
      {"\xf4\x90\x80\x80", false, 4, 4},  // above U+10FFFF
      {"😀\x80😀", false, 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.s));
    EXPECT_EQ(ValidUTF8(c.s), c.valid);
    EXPECT_EQ(UTF16Length(c.s), c.utf16);
    EXPECT_EQ(RuneCount(c.s), c.runes);
  }
}

// Error rows check that a sequence is accepted only if it ends exactly at `end`. The five
// continuation bytes exceed the four-byte look-back limit.
TEST(TextTest, DecodeLastRune) {
  const RuneCase cases[] = {
      {"a", U'a', 1},
      {"x\xc3\xa9", 0xe9, 2},
      {"\xe2\x82\xac", 0x20ac, 3},
      {"a\xf0\x9f\x98\x80", 0x1f600, 4},
      {"\xe2\x82", 0xfffd, 1},              // truncated
      {"\x80", 0xfffd, 1},                  // lone continuation
      {"\xbf\xbf\xbf\xbf\xbf", 0xfffd, 1},  // more continuations than a sequence holds
      {"\xc3\xa9\x80", 0xfffd, 1},          // a sequence that ends before the last byte
      {"\xed\xa0\x80", 0xfffd, 1},          // encoded surrogate
      {"", 0xfffd, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.s));
    Rune r = DecodeLastRune(c.s, c.s.size());
    EXPECT_EQ(r.cp, c.cp);
    EXPECT_EQ(r.len, c.len);
  }
  // With end=3 in a four-byte text, the é before byte 3 is read and the trailing "b" is ignored.
  EXPECT_EQ(DecodeLastRune("a\xc3\xa9"
                           "b",
                           3)
                .cp,
            0xe9u);
}

// The first list holds code points in both sets, including the ends of the U+2000 range. The
// second holds their neighbours and other near misses that are in neither set.
TEST(TextTest, WhiteSpaceSetsDifferInU0085AndUFEFF) {
  for (char32_t c : {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2005, 0x200a,
                     0x2028, 0x2029, 0x202f, 0x205f, 0x3000}) {
    EXPECT_TRUE(IsScriptSpace(c)) << std::hex << uint32_t(c);
    EXPECT_TRUE(IsUnicodeSpace(c)) << std::hex << uint32_t(c);
  }
  for (char32_t c : {0x00, 0x08, 0x0e, 0x1f, 0x21, 0x84, 0x86, 0x9f, 0x180e, 0x200b, 0x2027, 0x202a,
                     0x205e, 0x2fff, 0x3001, 0xfffd, 0x1f600}) {
    EXPECT_FALSE(IsScriptSpace(c)) << std::hex << uint32_t(c);
    EXPECT_FALSE(IsUnicodeSpace(c)) << std::hex << uint32_t(c);
  }
  // These are the only two code points where the sets differ.
  EXPECT_FALSE(IsScriptSpace(0x85));
  EXPECT_TRUE(IsUnicodeSpace(0x85));
  EXPECT_TRUE(IsScriptSpace(0xfeff));
  EXPECT_FALSE(IsUnicodeSpace(0xfeff));

  // Each set trims only its own members: ScriptSpace removes U+FEFF but keeps U+0085, and
  // UnicodeSpace does the reverse.
  EXPECT_EQ(TrimSpace("\xc2\x85 a b\xef\xbb\xbf", IsScriptSpace), "\xc2\x85 a b");
  EXPECT_EQ(TrimSpace("\xc2\x85 a b\xef\xbb\xbf", IsUnicodeSpace), "a b\xef\xbb\xbf");
  EXPECT_EQ(TrimSpace(" \xe3\x80\x80 ", IsUnicodeSpace), "");
  // Invalid bytes at both ends are not spaces, so trimming stops at them and nothing is removed.
  EXPECT_EQ(TrimSpace("\x80 x \xc2", IsUnicodeSpace), "\x80 x \xc2");
}

// Each code point maps to exactly one code point, so İ gives a plain "i". The same mapping handles
// two-byte, three-byte and four-byte letters, and an invalid byte becomes U+FFFD.
TEST(TextTest, ToLowerUnicodeUsesSimpleCaseMapping) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Source/Main.C", "source/main.c"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"\xC4\xB0", "i"},                           // İ lowers to a plain i, not i + dot above
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},    // ΣΩ
      {"\xE1\xBA\x9E", "\xC3\x9F"},                // capital sharp s
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},    // Deseret, four bytes each way
      {"\xE2\x84\xAA", "k"},                       // the Kelvin sign
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},                                                     // an invalid byte becomes U+FFFD
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLowerUnicode(c.in), c.want);
  }
}

// Covers a one-letter difference at either end, different lengths in both orders, and bytes after
// an embedded NUL.
TEST(TextTest, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("secret-token", "secret-token"));
  EXPECT_FALSE(ConstantTimeEqual("secret-token", "secret-tokeN"));
  EXPECT_FALSE(ConstantTimeEqual("Secret-token", "secret-token"));
  EXPECT_FALSE(ConstantTimeEqual("secret", "secret-token"));
  EXPECT_FALSE(ConstantTimeEqual("secret-token", ""));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

// Uses the default IsUnicodeSpace for both helpers. So U+0085 trims and separates, while U+200B,
// U+FEFF, bare bytes and a truncated U+3000 stay as text.
TEST(TextTest, TrimSpaceAndFields) {
  struct Case {
    std::string in, trimmed;
    std::vector<std::string_view> fields;
  };
  Case cases[] = {
      {"", "", {}},
      {" \t\n\v\f\r", "", {}},
      {"  Banco 1\n", "Banco 1", {"Banco", "1"}},
      {"\u00a0x\u0085", "x", {"x"}},              // no-break space and next line
      {"\u3000\u2000x\u200a\u205f", "x", {"x"}},  // ideographic and other separators
      {"\u2028x\u0085\u200ay\r", "x\u0085\u200ay", {"x", "y"}},
      {"\u200bx\u200b", "\u200bx\u200b", {"\u200bx\u200b"}},  // zero-width space is no space
      {"\ufeffx", "\ufeffx", {"\ufeffx"}},
      {"\xa0x\xa0", "\xa0x\xa0", {"\xa0x\xa0"}},  // a bare byte is no code point
      {" \xe3\x80", "\xe3\x80", {"\xe3\x80"}},    // truncated U+3000 stays
      {"x\xe3\x80\x80\xe3\x80\x80", "x", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.trimmed);
    EXPECT_EQ(UnicodeFields(c.in), c.fields);
  }
}

TEST(TextTest, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // Empty input still gives one empty piece.
  EXPECT_EQ(Split("", '/'), V{""});
  EXPECT_EQ(Split("a", '/'), V{"a"});
  // Consecutive and trailing separators each produce an empty piece.
  EXPECT_EQ(Split("a//b/", '/'), (V{"a", "", "b", ""}));
}

TEST(TextTest, QuoteWritesGoQuotedForm) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"machineModuleConfigSchema", R"("machineModuleConfigSchema")"},
      {"it's a b", R"("it's a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a well-formed U+FFFD is printable
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"a\xe2\x80\xa8z", R"("a\u2028z")"},
      {"\xe2\x80\xa9", R"("\u2029")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\x80z", R"("\x80z")"},
  };
  for (const Case& c : cases) {
    // The trace shows the expected quoted form, which stays readable even when the input holds
    // control bytes.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
