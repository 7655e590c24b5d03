/*
 * Checks Tokens on accepted and refused paths, where each refused path must fail with the error of
 * the first rule it breaks. It also checks that atPath follows keys and indexes through a parsed
 * tree and answers nullptr where a path cannot be tokenized or leads nowhere.
 */
#include "core/internalstate/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace internalstate {
namespace {

using Strings = std::vector<std::string>;

using testsupport::FailsWith;
using testsupport::HasValue;

TEST(Tokens, SplitsNamesAndIndexes) {
  struct Case {
    std::string path;
    Strings tokens;
  };
  // Several cases sit exactly at a limit: "a[0][255]" uses index kMaxIndex, the two eight-token
  // paths reach kMaxPathTokens, and 511 + 1 + 512 bytes make exactly kMaxPathBytes.
  const Case cases[] = {
      {"a.b[3].c", {"a", "b", "3", "c"}},
      {"[2].speed", {"2", "speed"}},
      {"[0]", {"0"}},
      {"a[0][255]", {"a", "0", "255"}},
      {"motor speed.max", {"motor speed", "max"}},
      {"a.b.c.d.e.f.g.h", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"a[1][2][3][4][5][6][7]", {"a", "1", "2", "3", "4", "5", "6", "7"}},
      {std::string(511, 'x') + "." + std::string(512, 'y'),
       {std::string(511, 'x'), std::string(512, 'y')}},  // 1024 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    base::Result<Strings> t = Tokens(c.path);
    EXPECT_THAT(t, HasValue(c.tokens));
  }
}

TEST(Tokens, RefusesWithTheFirstFailingRule) {
  struct Case {
    std::string path;
    const char* error;
  };
  // Each limit is also tested one step past it: 1025 bytes, index 256 and nine tokens. An index
  // with a leading zero or a sign counts as a separator fault, and an index far beyond 64 bits
  // still reports the budget.
  const Case cases[] = {
      {"", kInvalidPath},
      {std::string(1025, 'a'), kInvalidPath},
      {".a", kInvalidSeparator},
      {"a..b", kInvalidSeparator},
      {"a.[0]", kInvalidSeparator},
      {"a[0]b", kInvalidSeparator},
      {"a[00]", kInvalidSeparator},
      {"a[-1]", kInvalidSeparator},
      {"a.", kInvalidPath},
      {"a]", kInvalidPath},
      {"a[", kInvalidPath},
      {".", kInvalidPath},
      {"a[256]", kIndexBudget},
      {"a[99999999999999999999]", kIndexBudget},
      {"a.b.c.d.e.f.g.h.i", kInvalidPath},  // nine tokens
      {"a[1][2][3][4][5][6][7][8]", kInvalidPath},
      {"__proto__.a", kUnsafeKey},
      {"a.constructor", kUnsafeKey},
      {"a. b", kUnsafeKey},
      {"a.b\xe3\x80\x80", kUnsafeKey},
      {"a.\x01", kUnsafeKey},
      {"a[256].b..c", kIndexBudget},  // the earlier token's fault comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    base::Result<Strings> t = Tokens(c.path);
    EXPECT_THAT(t, FailsWith(c.error));
  }
}

TEST(AtPath, FollowsKeysAndIndexes) {
  json::Value v = *json::Parse(R"({"a":{"b":[1,{"c":true}],"3":"three"},"list":[[5]]})");
  ASSERT_NE(atPath(v, "a.b[1].c"), nullptr);
  EXPECT_TRUE(atPath(v, "a.b[1].c")->AsBool());
  EXPECT_EQ(atPath(v, "a.b.0")->NumberTextView(), "1");  // a name reads as an index in a list
  EXPECT_EQ(atPath(v, "a[3]")->Str(), "three");          // an index reads as a key in an object
  EXPECT_EQ(atPath(v, "list[0][0]")->NumberTextView(), "5");
  // Index 2 is one past the end of "b", "c" holds a boolean with no members, and "x" is no whole
  // number for a list, so each of these leads nowhere.
  EXPECT_EQ(atPath(v, "a.b[2]"), nullptr);
  EXPECT_EQ(atPath(v, "a.x"), nullptr);
  EXPECT_EQ(atPath(v, "a.b[1].c.d"), nullptr);
  EXPECT_EQ(atPath(v, "a.b.x"), nullptr);
  // The doubled dot fails Tokens, and atPath reports that the same way as a missing member.
  EXPECT_EQ(atPath(v, "a..b"), nullptr);
}

}  // namespace
}  // namespace internalstate
