/*
 * Table-driven tests of the member path syntax. Each text is checked against both validators, then
 * index parsing, canonical forms and the dotted rewrite are checked.
 */
#include "core/authoring/engine/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace authoring {
namespace {

// The two validators differ at the edges. 2147483648 is a valid metadata index but not an int32
// one, and 4294967296 is neither. A leading bracket is valid only in a metadata key, and the empty
// text is valid only as an indexed path.
TEST(MemberPaths, IndexedAndMetadataSyntax) {
  struct Case {
    std::string text;
    bool indexed;   // indexedMemberPath
    bool metadata;  // isMemberMetadataPath
  } cases[] = {
      {"", true, false},
      {"speed", true, true},
      {"axis.speed", true, true},
      {"a[0]", true, true},
      {"a[2][-1].b", true, true},
      {"a[-0]", false, false},
      {"a[01]", false, false},
      {"a[+1]", false, false},
      {"a[2147483647]", true, true},
      {"a[2147483648]", false, true},
      {"a[4294967295]", false, true},
      {"a[4294967296]", false, false},
      {"a[-2147483648]", true, true},
      {"a[-2147483649]", false, false},
      {"[3]", false, true},
      {"[3].limits.max", false, true},
      {"[3]x", false, false},
      {"[03]", false, false},
      {"[0]", false, true},
      {"[-1]", false, true},
      {"[4294967295]", false, true},
      {"[4294967296]", false, false},
      {"[-0]", false, false},
      {"[]", false, false},
      {"[1].", false, false},
      {"[1", false, false},
      {"[1].[2]", false, false},
      {"   ", false, false},
      {"a.", false, false},
      {".a", false, false},
      {"a..b", false, false},
      {"a[]", false, false},
      {"a[1]b", false, false},
      {"a]", false, false},
      {" a", false, false},
      {"a\u00a0", false, false},
      {"a b", true, true},
      {"a\tb", false, false},
      // Only characters below U+0020 are refused; DEL and C1 controls are name characters.
      {std::string("a\x01"), false, false},
      {std::string("a\x7f"), true, true},
      {"a\u0085", true, true},
      {"__proto__", false, false},
      {"a.prototype", false, false},
      {"constructor[0]", false, false},
      {"über.ß", true, true},
      {"a.b[0]", true, true},
      {"grid[0][2].cell", true, true},
      {"values[3]", true, true},
      {"motor speed", true, true},
      {"a.[0]", false, false},
      {"a[0].", false, false},
      {"a[", false, false},
      {"a\t", false, false},
      {"constructor", false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(indexedMemberPath(tc.text), tc.indexed);
    EXPECT_EQ(isMemberMetadataPath(tc.text), tc.metadata);
  }
}

// N is compared only for canonical texts, because non-canonical texts such as "007" still carry a
// parsed N.
TEST(MemberPaths, Indexes) {
  EXPECT_EQ(indexedArrayIndex("-12").N, -12);
  EXPECT_TRUE(indexedArrayIndex("-12").Canonical);
  EXPECT_FALSE(indexedArrayIndex("012").Canonical);
  EXPECT_FALSE(indexedArrayIndex("x").Canonical);
  EXPECT_FALSE(indexedArrayIndex("").Canonical);
  struct Case {
    const char* text;
    bool canonical;
    int32_t n;
  };
  // Covers both int32 limits and the non-canonical spellings "-0", leading zeros, "+" and white
  // space.
  const Case indexes[] = {{"0", true, 0},           {"7", true, 7},
                          {"-5", true, -5},         {"2147483647", true, 2147483647},
                          {"-1", true, -1},         {"-0", false, 0},
                          {"007", false, 0},        {"+3", false, 0},
                          {"1.0", false, 0},        {" 1", false, 0},
                          {"2147483648", false, 0}, {"-2147483649", false, 0}};
  for (const Case& tc : indexes) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(indexedArrayIndex(tc.text).Canonical, tc.canonical);
    if (tc.canonical) {
      EXPECT_EQ(indexedArrayIndex(tc.text).N, tc.n);
    }
  }
  // A member index accepts the uint32 maximum when non-negative, but only down to the int32
  // minimum when negative.
  for (const char* yes : {"0", "7", "4294967295", "-1", "-2147483648"}) {
    EXPECT_TRUE(canonicalMemberIndex(yes)) << yes;
  }
  for (const char* no : {"", "-0", "00", "4294967296", "-2147483649", "+1", "1.0"}) {
    EXPECT_FALSE(canonicalMemberIndex(no)) << no;
  }
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

// Malformed brackets pass through unchanged, and a leading index loses its dot.
TEST(MemberPaths, DottedForm) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"speed", "speed"},
      {"[1].speed", "1.speed"},
      {"limits[2]", "limits.2"},
      {"a[-3][4]", "a.-3.4"},
      {"[2]", "2"},
      {"a[x]", "a[x]"},
      {"a[]", "a[]"},
      {"a[1", "a[1"},
      {"a[-]", "a[-]"},
      {"", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    EXPECT_EQ(DottedMemberPath(tc.path), tc.want);
  }
}

}  // namespace
}  // namespace authoring
