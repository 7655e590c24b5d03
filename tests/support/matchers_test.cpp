/*
 * Checks the matchers against three kinds of result: a value, a failure with a kind and a message,
 * and a failure of an OS call. A table holds each matcher's expected verdict on all three. A
 * second test runs them on Status. A third checks the text that GoogleTest prints when a check
 * fails, using gtest-spi to catch those failures.
 */
#include "tests/support/matchers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace testsupport {
namespace {

using base::Code;
using testing::HasSubstr;
using testing::Matcher;

// The from_os column shows that FailSys gives ENOENT the kind kNotFound and a message that begins
// "open x: ". So FailsWithCode(kNotFound) and Not(IsOk()) accept both failures.
TEST(MatchersTest, MatchWhatTheyName) {
  const base::Result<int> value = 42;
  const base::Result<int> missing = base::Fail(Code::kNotFound, "no such thing");
  const base::Result<int> from_os = base::FailSys("open x", ENOENT);
  struct Case {
    const char* name;
    Matcher<const base::Result<int>&> matcher;
    bool on_value, on_missing, on_os;
  } cases[] = {
      {"IsOk", IsOk(), true, false, false},
      {"HasValue equal", HasValue(42), true, false, false},
      {"HasValue other", HasValue(7), false, false, false},
      {"HasValue matcher", HasValue(testing::Gt(40)), true, false, false},
      {"FailsWith text", FailsWith("no such thing"), false, true, false},
      {"FailsWith part of the text", FailsWith("no such"), false, false, false},
      {"FailsWith HasSubstr", FailsWith(HasSubstr("thing")), false, true, false},
      {"FailsWith the OS text", FailsWith(HasSubstr("open x: ")), false, false, true},
      {"FailsWithCode", FailsWithCode(Code::kNotFound), false, true, true},
      {"FailsWithCode other", FailsWithCode(Code::kLimit), false, false, false},
      {"FailsWithErrno", FailsWithErrno(ENOENT), false, false, true},
      {"FailsWithErrno other", FailsWithErrno(EEXIST), false, false, false},
      {"negated", testing::Not(IsOk()), false, true, true},
  };
  for (const Case& c : cases) {
    // The three checks below run on the same lines for every case, so the trace is what names the
    // failing case in the output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.matcher.Matches(value), c.on_value);
    EXPECT_EQ(c.matcher.Matches(missing), c.on_missing);
    EXPECT_EQ(c.matcher.Matches(from_os), c.on_os);
  }
}

// The default-built Status counts as a success, and a success never satisfies FailsWith, since
// FailsMatcher rejects any result that has a value.
TEST(MatchersTest, WorkOnStatus) {
  const base::Status done;
  const base::Status refused = base::Fail(Code::kConflict, "taken");
  EXPECT_THAT(done, IsOk());
  EXPECT_THAT(refused, testing::Not(IsOk()));
  EXPECT_THAT(refused, FailsWith("taken"));
  EXPECT_THAT(refused, FailsWithCode(Code::kConflict));
  EXPECT_THAT(done, testing::Not(FailsWith("taken")));
}

// A failed check shows what was expected and the error that was met, message first.
TEST(MatchersTest, FailureTextCarriesTheError) {
  const base::Result<int> missing = base::Fail(Code::kNotFound, "no such thing");
  const base::Status from_os = base::FailSys("open x", ENOENT);
  const base::Result<std::string> value = std::string("forty-two");
  // EXPECT_NONFATAL_FAILURE requires the inner check to fail exactly once, with text that contains
  // the given substring. The printer puts the quoted message first and the kind in parentheses
  // after it.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_THAT(missing, IsOk()),
      "Expected: succeeds\n  Actual: failed with \"no such thing\" (kNotFound)");
  // ENOENT is 2, and both the kind and the OS number appear because PrintTo adds each one that is
  // set.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(from_os, IsOk()), "(kNotFound) (errno 2)");
  // Only a prefix of the Actual line is compared, so the " (kNotFound)" after the message does not
  // need to be spelled out.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(missing, FailsWith("gone")),
                          "Expected: fails, and its message is equal to \"gone\"\n"
                          "  Actual: failed with \"no such thing\"");
  // A success prints "succeeded with" followed by its value through PrintToString, which quotes a
  // string.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(value, FailsWithCode(Code::kLimit)),
                          "Expected: fails, and its code is equal to kLimit\n"
                          "  Actual: succeeded with \"forty-two\"");
  // The text literal is cast to a matcher of const std::string&, which compares for equality, so
  // "forty" fails against "forty-two".
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(value, HasValue("forty")),
                          "Expected: succeeds with a value that is equal to \"forty\"");
}

}  // namespace
}  // namespace testsupport
