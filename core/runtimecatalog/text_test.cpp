/*
 * Table test of Text: each case pairs a text, a limit and the blank flag with the expected result.
 * The cases cover counting over multibyte characters, empty and white-space-only texts, line
 * breaks, an embedded NUL and invalid UTF-8.
 */
#include "core/runtimecatalog/text.h"

#include <gtest/gtest.h>

#include <string>

namespace runtimecatalog {
namespace {

TEST(RuntimeTextTest, Rules) {
  struct Case {
    std::string text;
    size_t max;
    bool non_blank, ok;
  } cases[] = {
      {"Pressa 3", 8, true, true},
      {"Pressa 3", 7, true, false},
      {"\u00e8\u00e8\u00e8", 3, true, true},  // three characters, six bytes
      {"\U0001F600\U0001F600", 2, false, true},
      {"", 5, false, true},
      {"", 5, true, false},
      {" \u3000\t", 5, true, false},
      {" \u3000\t", 5, false, true},
      {"a\nb", 10, false, false},
      {"a\rb", 10, false, false},
      {std::string("a\0b", 3), 10, false, false},
      {"a\xff", 10, false, false},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with its case's text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.text, c.max, c.non_blank), c.ok);
  }
}

}  // namespace
}  // namespace runtimecatalog
