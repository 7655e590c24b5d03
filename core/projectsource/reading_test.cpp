#include "core/projectsource/reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::J;

TEST(TrimText, RemovesExactlyTheProjectSetFromBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      // The whole set, around a text that keeps its inner blanks.
      {"\t\n\v\f\r \u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000\ufeff x y "
       "\ufeff\u3000",
       "x y"},
      {"\ufeffa\ufeff", "a"},              // the byte order mark is trimmed
      {"\u0085a\u0085", "\u0085a\u0085"},  // NEL is not
      {"\u200ba\u200b", "\u200ba\u200b"},  // nor the zero-width space
      {"\u1680", ""},
      // Characters beyond U+FFFF are text.
      {" \U0001F600 ", "\U0001F600"},
      // An invalid byte reads as U+FFFD: it stops the trim and stays.
      {"\xff a \xff", "\xff a \xff"},
      {" \xff a ", "\xff a"},
      {" \xe2\x80 ", "\xe2\x80"},  // a truncated sequence
      // A space after an invalid lead byte is still trimmed from the end.
      {"a\xc3 ", "a\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::W(json::Value::String(c.in)));
    EXPECT_EQ(TrimText(c.in), c.want);
    EXPECT_EQ(trimSourceText(c.in), c.want);
  }
}

TEST(Number, ReadsEveryFormAsAWholeValueAndWhetherItIsExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    json::Value v;
    int64_t value;
    bool exact;
  };
  const Case cases[] = {
      // Integers the server inserts.
      {"int", json::Value::Int(22), 22, true},
      {"int min", json::Value::Int(kMin), kMin, true},
      // Doubles: truncated toward zero, exact only when nothing was cut.
      {"double whole", json::Value::Double(3.0), 3, true},
      {"double fraction", json::Value::Double(1.5), 1, false},
      {"double negative fraction", json::Value::Double(-1.5), -1, false},
      {"double negative zero", json::Value::Double(-0.0), 0, true},
      {"double lowest", json::Value::Double(-9223372036854775808.0), kMin, true},
      {"double 2^63", json::Value::Double(9223372036854775808.0), kMax, false},
      {"double beyond", json::Value::Double(-1e300), kMin, false},
      {"double largest below 2^63", json::Value::Double(9223372036854774784.0), 9223372036854774784,
       true},
      {"NaN", json::Value::Double(nan), 0, false},
      {"infinity", json::Value::Double(inf), kMax, false},
      {"negative infinity", json::Value::Double(-inf), kMin, false},
      // Decimal text: an integer when it is one, else its double.
      {"text 1", J("1"), 1, true},
      {"text 1.0", J("1.0"), 1, true},
      {"text 1.5", J("1.5"), 1, false},
      {"text 1e2", J("1e2"), 100, true},
      {"text -0", J("-0"), 0, true},
      {"text -2.5", J("-2.5"), -2, false},
      {"text int max", J("9223372036854775807"), kMax, true},
      {"text int min", J("-9223372036854775808"), kMin, true},
      {"text past int max", J("9223372036854775808"), kMax, false},
      // Read as a double, this one rounds to -2^63, which is in range and whole.
      {"text past int min", J("-9223372036854775809"), kMin, true},
      {"text far past int min", J("-9223372036854777856"), kMin, false},
      {"text beyond double", J("1e400"), 0, false},
      {"text below double", J("1e-400"), 0, true},
      // Not numbers.
      {"string", json::Value::String("1"), 0, false},
      {"true", json::Value::Bool(true), 0, false},
      {"null", json::Value(), 0, false},
      {"object", J("{}"), 0, false},
      {"list", J("[1]"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WholeNumber n = number(c.v);
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(n.exact, c.exact);
  }
}

TEST(FiniteSourceNumber, ReadsEveryFormAndRefusesWhatIsNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    json::Value v;
    double value;
    bool finite;
  };
  const Case cases[] = {
      {"int", json::Value::Int(-7), -7, true},
      {"double", json::Value::Double(100.0001), 100.0001, true},
      {"NaN", json::Value::Double(nan), 0, false},
      {"infinity", json::Value::Double(inf), 0, false},
      {"negative infinity", json::Value::Double(-inf), 0, false},
      {"text", J("12.5"), 12.5, true},
      {"text exponent", J("1e2"), 100, true},
      {"text overflowing", J("1e400"), 0, false},
      {"text overflowing below", J("-1e400"), 0, false},
      {"text underflowing", J("1e-400"), 0, true},
      {"largest double", J("1.7976931348623157e308"), 1.7976931348623157e308, true},
      {"string", json::Value::String("5"), 0, false},
      {"false", json::Value::Bool(false), 0, false},
      {"null", json::Value(), 0, false},
      {"list", J("[5]"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiniteNumber n = finiteSourceNumber(c.v);
    EXPECT_EQ(n.finite, c.finite);
    if (c.finite) {
      EXPECT_EQ(n.value, c.value);
    }
  }
}

}  // namespace
}  // namespace projectsource
