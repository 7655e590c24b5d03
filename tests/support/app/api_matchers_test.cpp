/*
 * Runs HasAPIError over a table of results: a success, a plain failure, an API failure and that
 * same failure wrapped. It then checks that a mismatch message gives both the expected status and
 * code and the ones the error actually carried.
 */
#include "tests/support/app/api_matchers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base/error.h"

namespace testsupport {
namespace {

TEST(APIMatchersTest, HasAPIErrorMatchesStatusAndCode) {
  const base::Result<int> value = 1;
  const base::Result<int> plain = base::Fail("disk full");
  const base::Result<int> api =
      std::unexpected(app::APIFailure(404, "project_not_found", "Progetto non trovato"));
  // The wrapped case holds the same API error under a wrap, and the "same" row expects it to match
  // just as the bare failure does.
  const base::Result<int> wrapped = std::unexpected(base::Wrap(api.error(), "open"));
  struct Case {
    const char* name;
    testing::Matcher<const base::Result<int>&> matcher;
    bool on_value, on_plain, on_api, on_wrapped;
  } cases[] = {
      {"same", HasAPIError(404, "project_not_found"), false, false, true, true},
      {"other status", HasAPIError(400, "project_not_found"), false, false, false, false},
      {"other code", HasAPIError(404, "not_found"), false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A success never matches, because MatchAndExplain returns false on has_value before it looks
    // for any error.
    EXPECT_EQ(c.matcher.Matches(value), c.on_value);
    EXPECT_EQ(c.matcher.Matches(plain), c.on_plain);
    EXPECT_EQ(c.matcher.Matches(api), c.on_api);
    EXPECT_EQ(c.matcher.Matches(wrapped), c.on_wrapped);
  }

  // The failure names what was expected and what the error carried.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(api, HasAPIError(400, "json_required")),
                          "Expected: fails with the API error 400 \"json_required\"");
  // This is the same mismatch as the assertion above it, but it checks the listener's explanation
  // rather than the matcher's description.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(api, HasAPIError(400, "json_required")),
                          "which carries the API error 404 \"project_not_found\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(plain, HasAPIError(400, "json_required")),
                          "which carries no API error");
}

}  // namespace
}  // namespace testsupport
