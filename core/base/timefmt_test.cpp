/*
 * Checks the RFC 3339 formatter, both parsers and the time-text ordering, using tables of cases
 * run under SCOPED_TRACE so that a failure names its text. Formatted texts are parsed back to
 * prove the round trip. Refusals are matched on the whole error message, which pins the reason
 * each check chooses. The ordering is checked on chosen pairs and, over a generated set of texts,
 * for the strict weak order that std::sort needs.
 */
#include "core/base/timefmt.h"

#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace base {
namespace {

using namespace std::chrono;
using NanoTime = sys_time<nanoseconds>;

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

// Reads the calendar fields as UTC and adds ns nanoseconds, 0 by default.
NanoTime At(int y, unsigned m, unsigned d, int hh, int mm, int ss, int64_t ns = 0) {
  return sys_days{year{y} / m / d} + hours{hh} + minutes{mm} + seconds{ss} + nanoseconds{ns};
}

TEST(TimeFormatTest, FormatRFC3339) {
  struct Case {
    NanoTime t;
    std::string text;
  };
  // NanoTime::min() has count -9223372036854775808: that floors to second -9223372037 plus
  // 145224192 ns, which is why its text starts at 00:12:43.145224192.
  const Case cases[] = {
      {NanoTime{}, "1970-01-01T00:00:00Z"},
      {At(2026, 12, 14, 8, 1, 54, 500'000'000), "2026-12-14T08:01:54.5Z"},
      {At(2026, 12, 14, 8, 1, 54, 120'000'000), "2026-12-14T08:01:54.12Z"},
      {At(2026, 12, 14, 8, 1, 54, 123'456'789), "2026-12-14T08:01:54.123456789Z"},
      {At(2026, 12, 14, 8, 1, 54, 1), "2026-12-14T08:01:54.000000001Z"},
      {At(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
      {NanoTime{nanoseconds{-1}}, "1969-12-31T23:59:59.999999999Z"},
      // The ends of the clock: the first day starts before the first nanosecond count.
      {NanoTime::min(), "1677-09-21T00:12:43.145224192Z"},
      {NanoTime::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatRFC3339(c.t), c.text);
    auto back = ParseRFC3339(c.text);
    // Every formatted text must parse back to the very same instant, both ends of the clock
    // included.
    EXPECT_THAT(back, HasValue(c.t));
  }
}

TEST(TimeFormatTest, FormatRFC3339Millis) {
  struct Case {
    NanoTime t;
    std::string text;
  };
  // The millis form keeps all three digits even when they are zero: the epoch prints as ".000".
  const Case cases[] = {
      {NanoTime{}, "1970-01-01T00:00:00.000Z"},
      {At(2026, 12, 14, 8, 1, 54, 500'000'000), "2026-12-14T08:01:54.500Z"},
      // Truncated, never rounded up into the next second.
      {At(2026, 12, 14, 8, 1, 59, 999'999'999), "2026-12-14T08:01:59.999Z"},
      {At(2026, 12, 14, 8, 1, 54, 999'999), "2026-12-14T08:01:54.000Z"},
      {NanoTime{nanoseconds{-1}}, "1969-12-31T23:59:59.999Z"},
      {NanoTime::min(), "1677-09-21T00:12:43.145Z"},
      {NanoTime::max(), "2262-04-11T23:47:16.854Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Negative times print the floored second's milliseconds: -1 ns gives ".999" of the previous
    // second.
    EXPECT_EQ(FormatRFC3339(c.t, TimeFraction::kMillis), c.text);
  }
}

TEST(TimeFormatTest, ParseAcceptsOffsetsAndFractions) {
  struct Case {
    std::string text;
    NanoTime want;
  };
  // "+23:59" applied to 2027-01-01T00:30 steps back into 2026-12-31 at 00:31; "-00:00" is read as
  // UTC.
  const Case cases[] = {
      {"2026-12-14T08:01:54Z", At(2026, 12, 14, 8, 1, 54)},
      {"2026-12-14T08:01:54.5Z", At(2026, 12, 14, 8, 1, 54, 500'000'000)},
      {"2026-12-14T08:01:54.500000000Z", At(2026, 12, 14, 8, 1, 54, 500'000'000)},
      {"2026-12-14T08:01:54.000000007Z", At(2026, 12, 14, 8, 1, 54, 7)},
      {"2026-12-14T09:01:54+01:00", At(2026, 12, 14, 8, 1, 54)},
      {"2026-12-14T02:31:54.25-05:30", At(2026, 12, 14, 8, 1, 54, 250'000'000)},
      {"2027-01-01T00:30:00+23:59", At(2026, 12, 31, 0, 31, 0)},
      {"2026-12-14T08:01:54-00:00", At(2026, 12, 14, 8, 1, 54)},
      {"2024-02-29T00:00:00Z", At(2024, 2, 29, 0, 0, 0)},
      {"2000-02-29T00:00:00Z", At(2000, 2, 29, 0, 0, 0)},
      {"1969-12-31T23:59:59.999999999Z", NanoTime{nanoseconds{-1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    EXPECT_THAT(got, HasValue(c.want));
  }
}

TEST(TimeFormatTest, ParseRefuses) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // The reason depends on which check fails first: layout, then month, day, hour, minute and
  // second, and the clock range only in ParseRFC3339. For example, "2026-12-14T8:01:54Z" has only
  // 19 bytes and so fails the length check.
  const Case cases[] = {
      {"", kTimeBadFormat},
      {"2026-12-14", kTimeBadFormat},
      {"2026-12-14T08:01:54", kTimeBadFormat},
      {"2026-12-14 08:01:54Z", kTimeBadFormat},
      {"2026-12-14t08:01:54Z", kTimeBadFormat},
      {"2026-12-14T08:01:54z", kTimeBadFormat},
      {"2026-12-14T08:01:54.Z", kTimeBadFormat},
      {"2026-12-14T08:01:54.1234567890Z", kTimeBadFormat},
      {"2026-12-14T08:01:54,5Z", kTimeBadFormat},
      {"2026-12-14T08:01:54+0100", kTimeBadFormat},
      {"2026-12-14T08:01:54+01", kTimeBadFormat},
      {"2026-12-14T08:01:54Z ", kTimeBadFormat},
      {"2026-1a-14T08:01:54Z", kTimeBadFormat},
      {"+026-12-14T08:01:54Z", kTimeBadFormat},
      {"2026-12-14T8:01:54Z", kTimeBadFormat},
      {"2026-00-14T08:01:54Z", kTimeMonthRange},
      {"2026-13-14T08:01:54Z", kTimeMonthRange},
      {"2026-12-00T08:01:54Z", kTimeDayRange},
      {"2026-12-32T08:01:54Z", kTimeDayRange},
      {"2026-04-31T08:01:54Z", kTimeDayRange},
      {"2023-02-29T08:01:54Z", kTimeDayRange},
      {"1900-02-29T08:01:54Z", kTimeDayRange},
      {"2026-12-14T24:00:00Z", kTimeHourRange},
      {"2026-12-14T08:60:54Z", kTimeMinuteRange},
      {"2026-12-14T08:01:60Z", kTimeSecondRange},
      {"2026-12-14T08:01:54+24:00", kTimeZoneRange},
      {"2026-12-14T08:01:54+01:60", kTimeZoneRange},
      {"9999-12-31T23:59:59Z", kTimeOutOfRange},
      {"1600-01-01T00:00:00Z", kTimeOutOfRange},
      {"1677-09-21T00:12:43.145224191Z", kTimeOutOfRange},
      {"2262-04-11T23:47:16.854775808Z", kTimeOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    // The expected message is rebuilt from the same constants the parser uses.
    EXPECT_THAT(got, FailsWith(std::string(kInvalidRFC3339) + " \"" + c.text + "\": " + c.reason));
  }
}

TEST(TimeFormatTest, UnixTimeHoldsEveryYearOfTheText) {
  struct Case {
    std::string text;
    int64_t seconds;
    int32_t nanos;
  };
  // For example, 1600-01-01T01:00:00+01:00 is 1600-01-01T00:00:00Z, that is -11676096000 seconds.
  // The year-9999 and year-0000 cases lie outside nanosecond time points but fit here.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"1600-01-01T01:00:00+01:00", -11676096000, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339Unix(c.text);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->seconds, c.seconds);
    EXPECT_EQ(got->nanos, c.nanos);
  }
  // ParseRFC3339Unix refuses with the same message and reasons as ParseRFC3339.
  EXPECT_THAT(
      ParseRFC3339Unix("2023-02-29T00:00:00Z"),
      FailsWith(std::string(kInvalidRFC3339) + " \"2023-02-29T00:00:00Z\": " + kTimeDayRange));
}

TEST(TimeFormatTest, CompareTimeText) {
  struct Case {
    std::string a, b;
    int want;
  };
  // In bytes, '.' sorts before 'Z', so "05.1Z" would come first, yet as an instant it is later.
  // For the same instant, ".5Z" is after ".50Z" because 'Z' is above '0'.
  const Case cases[] = {
      // As instants, though the bytes order them the other way.
      {"2026-12-14T08:01:05Z", "2026-12-14T08:01:05.1Z", -1},
      {"2026-12-14T08:01:05.1Z", "2026-12-14T08:01:05Z", 1},
      {"2026-12-14T09:00:00+01:00", "2026-12-14T08:30:00Z", -1},
      // Same instant: the bytes decide.
      {"2026-12-14T08:00:00Z", "2026-12-14T09:00:00+01:00", -1},
      {"2026-12-14T08:01:05.5Z", "2026-12-14T08:01:05.50Z", 1},
      {"2026-12-14T08:01:05Z", "2026-12-14T08:01:05Z", 0},
      // Beyond the range of nanosecond time points.
      {"2300-01-01T01:00:00+02:00", "2300-01-01T00:30:00Z", -1},
      {"9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z", 1},
      // A text that does not parse comes before every one that does; such texts by bytes.
      {"2026-12-14T08:01:05Z", "2026-12-14T08:01:05.1Z junk", 1},
      {"", "2026-12-14T08:01:05Z", -1},
      {"2026-01-01T05", "2026-01-01T02:00:00Z", -1},
      {"2026-01-01T10:00:00+09:00", "2026-01-01T05", 1},
      {"b", "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(CompareTimeText(c.a, c.b), c.want);
  }
}

// Sorting needs a strict weak order: checked over parseable, unparseable and equal-instant texts
// together, where comparing parsed times and bytes by turns made cycles.
TEST(TimeFormatTest, CompareTimeTextIsAStrictWeakOrder) {
  // Six fixed texts plus 4 zones × 5 clocks × 2 days, 46 texts in all. "+00:00" and "Z" give equal
  // instants written in different bytes.
  std::vector<std::string> texts = {"",
                                    "a",
                                    "2026-01-01T05",
                                    "2026-01-01T02:00:00Z junk",
                                    "9999-12-31T23:59:59Z",
                                    "2300-01-01T00:00:00+01:00"};
  for (std::string_view zone : {"Z", "+09:00", "-03:30", "+00:00"}) {
    for (std::string_view clock : {"00:00:00", "02:00:00", "05:00:00", "10:00:00", "10:00:00.5"}) {
      for (std::string_view day : {"2025-12-31", "2026-01-01"}) {
        texts.push_back(std::string(day) + "T" + std::string(clock) + std::string(zone));
      }
    }
  }
  const size_t n = texts.size();
  // All n² comparisons are computed once, so the triple loop reads cached results.
  std::vector<std::vector<int>> cmp(n, std::vector<int>(n));
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) cmp[a][b] = CompareTimeText(texts[a], texts[b]);
  }
  auto less = [&](size_t a, size_t b) { return cmp[a][b] < 0; };
  auto same = [&](size_t a, size_t b) { return !less(a, b) && !less(b, a); };
  for (size_t a = 0; a < n; ++a) {
    // Irreflexivity: each text compares equal to itself.
    EXPECT_EQ(cmp[a][a], 0) << texts[a];
    for (size_t b = 0; b < n; ++b) {
      // Antisymmetry holds exactly only because CompareTimeText returns -1, 0 or 1.
      EXPECT_EQ(cmp[a][b], -cmp[b][a]) << texts[a] << " / " << texts[b];
      for (size_t c = 0; c < n; ++c) {
        // Transitivity of "less" and, in the next check, of equivalence: the two properties
        // std::sort relies on.
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << texts[a] << " < " << texts[b] << " < " << texts[c];
        }
        if (same(a, b) && same(b, c)) {
          EXPECT_TRUE(same(a, c)) << texts[a] << " ~ " << texts[b] << " ~ " << texts[c];
        }
      }
    }
  }
}

TEST(TimeFormatTest, TimeOrder) {
  // Oldest first: the unparsed "" and "junk" by bytes (1, 3); then the instant 2026-01-02T00:00Z,
  // written as texts 5 and 2 (same text, ties "c" < "d") and text 4 (its "+01:00" form sorts after
  // by bytes); then text 0.
  std::vector<std::string_view> times = {"2026-03-01T00:00:00Z",      "",
                                         "2026-01-02T00:00:00Z",      "junk",
                                         "2026-01-02T01:00:00+01:00", "2026-01-02T00:00:00Z"};
  std::vector<std::string_view> ties = {"a", "b", "d", "c", "e", "c"};
  // The same instant written with an offset sorts after its "Z" form (bytes); equal texts keep
  // the ties' order in both directions.
  EXPECT_EQ(TimeOrder(times, ties, false), (std::vector<size_t>{1, 3, 5, 2, 4, 0}));
  // Newest first reverses the keys but not the ties, so 5 still precedes 2, and "junk" (3) now
  // precedes "" (1).
  EXPECT_EQ(TimeOrder(times, ties, true), (std::vector<size_t>{0, 4, 5, 2, 3, 1}));
}

}  // namespace
}  // namespace base
