/*
 * Checks the number functions against fixed tables and a seeded pseudo-random sweep. Each text
 * written by FormatDouble or FormatShortest is read back with ParseDouble, so a case proves both
 * the expected text and the round trip. The other tests cover the grammar check, the overflow and
 * underflow rules of the readers, int64 reading and the number forms of Value.
 */
#include "core/json/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/matchers.h"

namespace json {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// The cases straddle both ECMAScript switch points: 1e20 stays plain while 1e21 takes an exponent,
// and 1e-6 stays plain while 1e-7 does not. The literal 9007199254740993.0 is already rounded to
// 2^53, so its expected text ends in 2.
TEST(Number, FormatDoubleInECMAScriptStyle) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992"},
      // Whole numbers on both sides of 2^53, from where not every whole number is a double.
      {9007199254740991.0, "9007199254740991"},
      {-4503599627370497.0, "-4503599627370497"},
      {18014398509481984.0, "18014398509481984"},
      {36028797018963970.0, "36028797018963970"},
      {999999999999999.0, "999999999999999"},
      // The longest texts: seventeen digits after five zeros, or before an exponent.
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
      {-1.2345678901234567e-100, "-1.2345678901234567e-100"},
      {-123456789012345680000.0, "-123456789012345680000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(FormatDouble(c.in), c.out);
    // Written in place, past a marker that stays.
    char buf[kMaxDoubleText + 1];
    // The byte just past kMaxDoubleText must survive, which shows that FormatDoubleTo writes no
    // more than that many bytes even for the longest cases below.
    buf[kMaxDoubleText] = '#';
    EXPECT_EQ(std::string_view(buf, FormatDoubleTo(buf, c.in)), c.out);
    EXPECT_EQ(buf[kMaxDoubleText], '#');
    auto back = ParseDouble(c.out);
    ASSERT_THAT(back, IsOk());
    // -0.0 == 0.0 holds, so only the sign-bit check catches a lost minus on negative zero.
    EXPECT_EQ(std::signbit(*back), std::signbit(c.in));
    EXPECT_EQ(*back, c.in);
  }
}

// Below 2^53 a whole number is written as its integer.
TEST(Number, WholeDoublesAreTheirIntegers) {
  // Fixed seed and shifts, so any failing value comes back on every run.
  uint64_t x = 88172645463325252u;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Whole numbers of every length up to 2^53, as they are and times a power of ten.
    const int64_t n = static_cast<int64_t>(x >> (11 + i % 53));
    for (int64_t w : {n, -n, n - n % 1000}) {
      SCOPED_TRACE(w);
      EXPECT_EQ(FormatDouble(static_cast<double>(w)), std::to_string(w));
    }
  }
}

// The switch points differ from FormatDouble: 999999 stays plain but 1e6 becomes "1e+06", and
// 0.0001 stays plain but 1.5e-5 becomes "1.5e-05", with the exponent padded to two digits.
TEST(Number, FormatShortestInPrintfGStyle) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {-2.5, "-2.5"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1.5e-5, "1.5e-05"},
      {1e100, "1e+100"},
      {-1e-300, "-1e-300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(FormatShortest(c.in), c.out);
    auto back = ParseDouble(c.out);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, c.in);
  }
}

TEST(Number, GrammarOfNumberText) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0", true},      {"-0", true},       {"12", true},    {"1.5", true},  {"1e5", true},
      {"1E+5", true},   {"-1.25e-3", true}, {"1e400", true}, {"", false},    {"-", false},
      {"01", false},    {"1.", false},      {".5", false},   {"+1", false},  {"1e", false},
      {"1e+", false},   {"0x10", false},    {"1 ", false},   {"NaN", false}, {"Infinity", false},
      {"1.5.2", false}, {"--1", false},
  };
  // "1e400" is valid grammar even though ParseDouble rejects its value, so grammar and range are
  // judged separately.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumberText(c.text), c.ok);
  }
}

TEST(Number, OverflowFailsUnderflowReadsAsZero) {
  EXPECT_FALSE(ParseDouble("1e400"));
  EXPECT_FALSE(ParseDouble("-1e400"));
  EXPECT_THAT(ParseDouble("1e400"), FailsWith("number out of range"));
  auto tiny = ParseDouble("1e-400");
  ASSERT_THAT(tiny, IsOk());
  EXPECT_EQ(*tiny, 0.0);
  EXPECT_FALSE(std::signbit(*tiny));
  auto neg_tiny = ParseDouble("-1e-400");
  ASSERT_THAT(neg_tiny, IsOk());
  EXPECT_TRUE(std::signbit(*neg_tiny));
  // 4.9e-324 is nearest to the smallest denormal, so it is not flushed to zero; only magnitudes
  // below every denormal read as zero.
  EXPECT_EQ(*ParseDouble("4.9e-324"), 5e-324);  // denormals still read
  EXPECT_FALSE(ParseDouble("abc"));
}

TEST(Number, DecimalTextBeyondTheJSONGrammar) {
  struct Case {
    const char* text;
    double want;
  };
  // "1.", ".5" and "007" fail IsNumberText, yet ParseDecimal accepts them.
  const Case cases[] = {{"1.", 1},     {".5", 0.5},
                        {"1.e2", 100}, {"007", 7},
                        {"1e-400", 0}, {"1.7976931348623157e308", 1.7976931348623157e308}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDecimal(c.text);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_THAT(ParseDecimal("1e400"), FailsWith("number out of range"));
  // 1.8e308 exceeds the largest double (about 1.7977e308), so it fails rather than reading as
  // infinity.
  EXPECT_THAT(ParseDecimal("1.8e308"), FailsWith("number out of range"));
  EXPECT_FALSE(ParseDecimal("1.5x"));
  EXPECT_FALSE(ParseDecimal(""));
}

TEST(Number, FiniteNumberOfEveryForm) {
  EXPECT_EQ(FiniteNumber(Value::Int(-3)), -3.0);
  EXPECT_EQ(FiniteNumber(Value::Double(0.5)), 0.5);
  // Number text follows ParseDouble's range rules: underflow gives zero and overflow gives
  // nothing.
  EXPECT_EQ(FiniteNumber(Value::NumberText("1e-400")), 0.0);
  EXPECT_EQ(FiniteNumber(Value::NumberText("1e400")), std::nullopt);
  EXPECT_EQ(FiniteNumber(Value::Double(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(FiniteNumber(Value::Double(std::nan(""))), std::nullopt);
  EXPECT_EQ(FiniteNumber(Value::String("5")), std::nullopt);
  EXPECT_EQ(FiniteNumber(Value()), std::nullopt);
}

TEST(Number, Int64Texts) {
  EXPECT_EQ(ParseInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ParseInt64("-0"), 0);
  // "9223372036854775808" is one past the int64 maximum. "01" and " 1" fail the JSON grammar
  // before any range check.
  for (const char* bad : {"9223372036854775808", "1.0", "1e2", "01", "", "-", " 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseInt64(bad));
  }
}

TEST(Number, ToDoubleReadsEveryForm) {
  EXPECT_EQ(*ToDouble(Value::Int(-3)), -3.0);
  EXPECT_EQ(*ToDouble(Value::Double(2.5)), 2.5);
  EXPECT_EQ(*ToDouble(Value::NumberText("1.25e2")), 125.0);
  EXPECT_FALSE(ToDouble(Value::NumberText("1e400")));
  EXPECT_FALSE(ToDouble(Value::String("1")));
}

}  // namespace
}  // namespace json
