/*
 * Table test of QueryValue: the first occurrence wins, a bare name gives "", '+' and escapes
 * decode in key and value, a bad escape or ';' skips its pair, and names match case-sensitively.
 */
#include "core/http/query.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(QueryTest, FirstDecodedValue) {
  struct Case {
    std::string_view query, name;
    std::optional<std::string> value;
  } cases[] = {
      {"confirmed=true", "confirmed", "true"},
      {"a=1&confirmed=true&confirmed=false", "confirmed", "true"},
      {"confirmed=false&confirmed=true", "confirmed", "false"},
      {"confirmed", "confirmed", ""},
      {"con%66irmed=tr%75e", "confirmed", "true"},
      {"x=a+b%20c", "x", "a b c"},
      {"confirmed=%zz&confirmed=true", "confirmed", "true"},
      {"confirmed=true;x", "confirmed", std::nullopt},
      {"", "confirmed", std::nullopt},
      {"Confirmed=true", "confirmed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Optionals are compared, so nullopt and "" stay distinct.
    EXPECT_EQ(QueryValue(c.query, c.name), c.value);
  }
}

}  // namespace
}  // namespace http
