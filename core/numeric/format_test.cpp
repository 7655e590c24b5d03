/*
 * Tests ParseFormat on accepted formats, checking all four fields, and on refused ones, checking
 * which of its two messages comes back.
 */
#include "core/numeric/format.h"

#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace numeric {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

TEST(ParseFormat, ReadsWidthDecimalsPaddingAndConversion) {
  struct Case {
    const char* text;
    int width;
    int decimals;
    bool zero;
    bool integer;
  };
  // %0d and %0.1f show that the zero flag is read even without a width, and %32d is the widest
  // format accepted.
  const Case cases[] = {
      {"%d", 0, 0, false, true},     {"%f", 0, 6, false, false},   {"%8.3f", 8, 3, false, false},
      {"%08.2f", 8, 2, true, false}, {"%0d", 0, 0, true, true},    {"%32d", 32, 0, false, true},
      {"%.0f", 0, 0, false, false},  {"%.6f", 0, 6, false, false}, {"%9d", 9, 0, false, true},
      {"%05d", 5, 0, true, true},    {"%0.1f", 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Format> f = ParseFormat(c.text);
    ASSERT_THAT(f, IsOk());
    EXPECT_EQ(f->Width, c.width);
    EXPECT_EQ(f->Decimals, c.decimals);
    EXPECT_EQ(f->ZeroPadding, c.zero);
    EXPECT_EQ(f->Integer, c.integer);
  }
}

TEST(ParseFormat, RefusesWithItsTwoMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Width 33 parses but exceeds kMaxWidth, which gives kFormatWidth. A three-digit width such as
  // %100d fails the pattern itself and gives kInvalidFormat. %00d also fails the pattern, because
  // a width may not start with 0 once the flag has taken the first 0.
  const Case cases[] = {
      {"%.7f", kInvalidFormat},
      {"%5.2d", kInvalidFormat},
      {"%x", kInvalidFormat},
      {"%033d", kFormatWidth},  // zero padding and width 33
      {"%33f", kFormatWidth},
      {"%99.6f", kFormatWidth},
      {"%100d", kInvalidFormat},
      {"", kInvalidFormat},
      {"%", kInvalidFormat},
      {"d", kInvalidFormat},
      {"%d ", kInvalidFormat},
      {" %d", kInvalidFormat},
      {"%d\n", kInvalidFormat},
      {"%00d", kInvalidFormat},
      {"%-5d", kInvalidFormat},
      {"%5.f", kInvalidFormat},
      {"%D", kInvalidFormat},
      {"%\xef\xbc\x95"
       "d",
       kInvalidFormat},  // a full-width digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Format> f = ParseFormat(c.text);
    EXPECT_THAT(f, FailsWith(c.error));
  }
}

}  // namespace
}  // namespace numeric
