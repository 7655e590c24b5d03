#include "core/http/cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

TEST(Cookies, SetCookieLinesToHeader) {
  struct Case {
    std::vector<std::string> lines;
    std::string header;
  } cases[] = {
      {{"sid=abc; Path=/; HttpOnly; Secure; SameSite=Strict"}, "sid=abc"},
      {{" a=1 ", "b=\"two\"; Max-Age=60", "c="}, "a=1; b=two; c="},
      // Values with a blank or a comma go back quoted.
      {{"q=\"x y\"", "r=1,2"}, "q=\"x y\"; r=\"1,2\""},
      // Lines without a pair, with a bad name or with bytes no value may hold are skipped.
      {{"", "novalue", "=v", "a b=1", "bad=\"x\\y\"", "semi=\"a", "ok=1"}, "ok=1"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(CookieHeader(ReadSetCookies(c.lines)), c.header);
  }
  // Header text built by hand loses what a value cannot carry and every invalid name.
  const std::vector<Cookie> made = {{"a", "x;\"\r\ny"}, {"b\r", "1"}, {"c", "2"}};
  EXPECT_EQ(CookieHeader(made), "a=xy; c=2");
}

}  // namespace
}  // namespace http
