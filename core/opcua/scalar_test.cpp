/*
 * Tests the scalar conversions with tables of JSON text. They cover the edges of each built-in
 * type and name, the different JSON number forms, the typed results of ConvertScalar and its
 * error, and name lookup in both directions. They also cover the canonical integer text rule,
 * alone and combined with ScalarMatches.
 */
#include "core/opcua/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace opcua {
namespace {

using testsupport::FailsWith;

// Dereferences the parse result without a check, so every case text must be valid JSON.
json::Value J(std::string_view text) { return *json::Parse(text); }

TEST(ScalarMatches, FollowsTheTypeTable) {
  struct Case {
    const char* type;
    const char* value;  // JSON text; numbers keep their exact text
    bool fits;
  };
  // Bounds come in pairs, the extreme value that fits and the first that does not: Int16 takes
  // -32768 but not 32768. "-0" fits Byte because it equals 0, and "1e2" fits because numbers are
  // read as doubles. Int64 "+42" and "007" fit here, since only ProjectScalarMatches asks for
  // canonical text. Float accepts 1e-50, Double the subnormal 4.9e-324, and DateTime refuses
  // February 30 and a tenth fraction digit. Names are case-sensitive, so "double" fails.
  const Case cases[] = {
      {"Boolean", "true", true},
      {"Boolean", "false", true},
      {"Boolean", R"("true")", false},
      {"Boolean", "1", false},
      {"Byte", "255", true},
      {"Byte", "1e2", true},
      {"Byte", "0", true},
      {"Byte", "-0", true},
      {"Byte", "256", false},
      {"Byte", "-1", false},
      {"Byte", "1.5", false},
      {"Byte", R"("5")", false},
      {"SByte", "-128", true},
      {"SByte", "127", true},
      {"SByte", "128", false},
      {"Int16", "-32768", true},
      {"Int16", "32768", false},
      {"UInt16", "65535", true},
      {"UInt16", "65536", false},
      {"Int32", "2147483647", true},
      {"Int32", "-2147483648", true},
      {"Int32", "2147483648", false},
      {"Int32", "1e400", false},
      {"Enum", "-2147483648", true},
      {"Enum", "2147483648", false},
      {"Enum", "0.5", false},
      {"UInt32", "4294967295", true},
      {"UInt32", "4294967296", false},
      {"UInt32", "-1", false},
      {"Int64", R"("9223372036854775807")", true},
      {"Int64", R"("-9223372036854775808")", true},
      {"Int64", R"("+42")", true},
      {"Int64", R"("007")", true},
      {"Int64", R"("9223372036854775808")", false},
      {"Int64", R"("-9223372036854775809")", false},
      {"Int64", R"("99999999999999999999999")", false},
      {"Int64", R"("")", false},
      {"Int64", R"("-")", false},
      {"Int64", R"("1.0")", false},
      {"Int64", R"(" 1")", false},
      {"Int64", "5", false},
      {"UInt64", R"("18446744073709551615")", true},
      {"UInt64", R"("0")", true},
      {"UInt64", R"("18446744073709551616")", false},
      {"UInt64", R"("-1")", false},
      {"UInt64", R"("+1")", false},
      {"Float", "3.4028234663852886e38", true},
      {"Float", "-3.4028234663852886e38", true},
      {"Float", "3.5e38", false},
      {"Float", "1e-50", true},
      {"Double", "3.5e38", true},
      {"Double", "1.7976931348623157e308", true},
      {"Double", "-1.7976931348623157e308", true},
      {"Double", "1e400", false},
      {"Double", "4.9e-324", true},
      {"Double", R"("1")", false},
      {"String", R"("")", true},
      {"String", R"("text")", true},
      {"String", "1", false},
      {"String", "null", false},
      {"DateTime", R"("2026-12-14T08:01:54Z")", true},
      {"DateTime", R"("2026-12-14T08:01:54.123456789+02:00")", true},
      {"DateTime", R"("9999-12-31T23:59:59Z")", true},
      {"DateTime", R"("2026-12-14")", false},
      {"DateTime", R"("2026-12-14T08:01Z")", false},
      {"DateTime", R"("2026-12-14T08:01:54.1234567890Z")", false},
      {"DateTime", R"("2026-02-30T08:01:54Z")", false},
      {"DateTime", "0", false},
      {"double", "1", false},
      {"Variant", "1", false},
      {"", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    // Each case text is parsed here, so ScalarMatches sees the number exactly in its written form.
    EXPECT_EQ(ScalarMatches(J(c.value), c.type), c.fits);
  }
}

// Values built directly as Int or Double, without parsing, reach the conversion alike. NaN and
// infinity fail on both the Double and integer paths, and INT64_MAX fails Int32 on range alone.
TEST(ScalarMatches, ReadsEveryNumberFormAndRefusesNonFinite) {
  EXPECT_TRUE(ScalarMatches(json::Value::Int(255), "Byte"));
  EXPECT_TRUE(ScalarMatches(json::Value::Double(255.0), "Byte"));
  EXPECT_FALSE(ScalarMatches(json::Value::Double(255.5), "Byte"));
  EXPECT_FALSE(ScalarMatches(json::Value::Double(std::nan("")), "Double"));
  EXPECT_FALSE(
      ScalarMatches(json::Value::Double(std::numeric_limits<double>::infinity()), "Double"));
  EXPECT_FALSE(ScalarMatches(json::Value::Double(std::nan("")), "Int32"));
  EXPECT_FALSE(ScalarMatches(json::Value::Int(std::numeric_limits<int64_t>::max()), "Int32"));
}

TEST(ConvertScalar, GivesTypedValuesOrAnError) {
  EXPECT_EQ(std::get<uint8_t>(*ConvertScalar(J("1e2"), BuiltinType::Byte)), 100);
  EXPECT_EQ(std::get<int32_t>(*ConvertScalar(J("-2147483648"), BuiltinType::Int32)), INT32_MIN);
  // The lowest Int64 tests the unsigned magnitude read and the wrap back to a negative value.
  EXPECT_EQ(std::get<int64_t>(*ConvertScalar(J(R"("-9223372036854775808")"), BuiltinType::Int64)),
            INT64_MIN);
  EXPECT_EQ(std::get<uint64_t>(*ConvertScalar(J(R"("18446744073709551615")"), BuiltinType::UInt64)),
            UINT64_MAX);
  // The test expects the parsed double 0.1, narrowed to float, to equal the float literal 0.1f.
  EXPECT_EQ(std::get<float>(*ConvertScalar(J("0.1"), BuiltinType::Float)), 0.1f);
  EXPECT_EQ(std::get<std::string>(*ConvertScalar(J(R"("a")"), BuiltinType::String)), "a");
  base::UnixTime t = std::get<base::UnixTime>(
      *ConvertScalar(J(R"("2300-01-01T00:00:00.5Z")"), BuiltinType::DateTime));
  // 2300-01-01 is 120530 days after 1970, and 120530 × 86400 gives 10413792000 seconds, beyond the
  // 32-bit range. The ".5" fraction gives 500000000 nanoseconds.
  EXPECT_EQ(t.seconds, 10413792000);
  EXPECT_EQ(t.nanos, 500000000);
  base::Result<Scalar> bad = ConvertScalar(J("256"), BuiltinType::Byte);
  EXPECT_THAT(bad, FailsWith("value does not fit OPC UA type Byte"));

  EXPECT_EQ(BuiltinTypeOf("Enum"), BuiltinType::Int32);
  EXPECT_EQ(BuiltinTypeOf("DateTime"), BuiltinType::DateTime);
  EXPECT_EQ(BuiltinTypeOf("boolean"), std::nullopt);
  // Pins the OPC UA number that BuiltinTypeName's indexing of kNames relies on.
  EXPECT_EQ(static_cast<int>(BuiltinType::DateTime), 13);
  EXPECT_EQ(BuiltinTypeName(BuiltinType::UInt16), "UInt16");
}

// "1234567890123456789012" counts as canonical although it exceeds 64 bits, because only the
// written form is checked. "-0", "00" and "+5" each break the one-form rule.
TEST(CanonicalIntegerText, OneWrittenFormPerInteger) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"0", true},    {"7", true},     {"-5", true},   {"1234567890123456789012", true},
      {"", false},    {"-", false},    {"+5", false},  {"-0", false},
      {"007", false}, {"-012", false}, {"00", false},  {"5a", false},
      {" 5", false},  {"1e3", false},  {"--5", false}, {"0x1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CanonicalIntegerText(c.text), c.want);
  }
}

// Int64 "+5" and "007" fit ScalarMatches but fail here. Non-64-bit types pass straight through, so
// Int32 5 and String "007" fit, and the unknown "Nope" fails in ScalarMatches.
TEST(ProjectScalarMatches, SixtyFourBitIntegersAsCanonicalText) {
  struct Case {
    const char* type;
    const char* value;
    bool fits;
  } cases[] = {
      {"Int64", R"("-5")", true},   {"Int64", R"("+5")", false}, {"Int64", R"("007")", false},
      {"Int64", "5", false},        {"UInt64", R"("0")", true},  {"UInt64", R"("-0")", false},
      {"UInt64", R"("-1")", false}, {"Int32", "5", true},        {"String", R"("007")", true},
      {"Nope", R"("1")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    EXPECT_EQ(ProjectScalarMatches(J(c.value), c.type), c.fits);
  }
}

}  // namespace
}  // namespace opcua
