#include "core/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(TextTest, DecodeRune) {
  struct Case {
    std::string s;
    char32_t cp;
    size_t len;
  };
  const Case cases[] = {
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
  Rune end = DecodeRune("ab", 2);
  EXPECT_EQ(end.cp, 0xfffdu);
  EXPECT_EQ(end.len, 0u);
  Rune mid = DecodeRune("a€", 1);
  EXPECT_EQ(mid.cp, 0x20acu);
  EXPECT_EQ(mid.len, 3u);
}

TEST(TextTest, UTF8ValidityAndUTF16Length) {
  struct Case {
    std::string s;
    bool valid;
    size_t utf16;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"héllo", true, 5},
      {"€", true, 1},
      {"😀", true, 2},
      {"a😀b", true, 4},
      {"\xf4\x8f\xbf\xbf", true, 2},
      {"\xef\xbf\xbd", true, 1},  // a real U+FFFD
      {std::string("a\0b", 3), true, 3},
      {"\xe2\x82", false, 2},  // each byte of a truncated sequence counts once
      {"\xf0\x9f\x98", false, 3},
      {"a\xf0\x9f\x98"
       "b",
       false, 5},
      {"\xed\xa0\x80", false, 3},      // encoded surrogate
      {"\xc0\xaf", false, 2},          // overlong "/"
      {"\xf4\x90\x80\x80", false, 4},  // above U+10FFFF
      {"😀\x80😀", false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.s));
    EXPECT_EQ(ValidUTF8(c.s), c.valid);
    EXPECT_EQ(UTF16Length(c.s), c.utf16);
  }
}

TEST(TextTest, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("secret-token", "secret-token"));
  EXPECT_FALSE(ConstantTimeEqual("secret-token", "secret-tokeN"));
  EXPECT_FALSE(ConstantTimeEqual("Secret-token", "secret-token"));
  EXPECT_FALSE(ConstantTimeEqual("secret", "secret-token"));
  EXPECT_FALSE(ConstantTimeEqual("secret-token", ""));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(TextTest, UnicodeSpace) {
  struct Case {
    std::string in, trimmed;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"", "", {}},
      {" \t\n", "", {}},
      {"\u00a0a b\u3000", "a b", {"a", "b"}},
      {"\u2028x\u0085\u200ay\r", "x\u0085\u200ay", {"x", "y"}},
      // U+200B is no white space, nor is an invalid byte.
      {"\u200bz\xff ", "\u200bz\xff", {"\u200bz\xff"}},
      {"a\xe2\x80", "a\xe2\x80", {"a\xe2\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.trimmed);
    EXPECT_EQ(UnicodeFields(c.in), c.fields);
  }
  EXPECT_TRUE(IsUnicodeSpace(0x1680));
  EXPECT_FALSE(IsUnicodeSpace(0x180E));
}

}  // namespace
}  // namespace base
