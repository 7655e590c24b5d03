/*
 * Converts between UTC time points and RFC 3339 text, and orders time texts. Formatting splits a
 * time point into floored whole seconds and a non-negative nanosecond remainder, then prints the
 * calendar fields. Parsing checks the layout first, then each field's range, and yields whole
 * seconds plus nanoseconds in a UnixTime; ParseRFC3339 narrows that into a nanosecond time point
 * when it fits. CompareTimeText and TimeOrder both sort through TimeTextKey, so their orders
 * agree.
 */
#include "core/base/timefmt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace base {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::sys_days;

// Reads `n` decimal digits at `pos`; -1 when one is not a digit.
int Digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  // The caller keeps pos + n within s. ParseRFC3339Unix does so by requiring at least 20 bytes,
  // and for the fraction by counting only digits it has already seen.
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::unexpected<Error> Invalid(std::string_view text, std::string_view reason) {
  std::string msg = kInvalidRFC3339;
  msg += " \"";
  msg += text;
  msg += "\": ";
  msg += reason;
  return Fail(std::move(msg));
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point t, TimeFraction fraction) {
  // Whole seconds and the nanoseconds into the last one, never turned back into a nanosecond
  // count: the first second and day of the clock begin before its first count.
  const int64_t count = std::chrono::floor<nanoseconds>(t).time_since_epoch().count();
  int64_t whole = count / 1'000'000'000, frac = count % 1'000'000'000;
  // Division truncates toward zero, so a negative count leaves a negative remainder. For example,
  // -1 ns gives whole 0 and frac -1; this step moves that to whole -1 and frac 999999999, printed
  // as 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    --whole;
    frac += 1'000'000'000;
  }
  const std::chrono::sys_seconds secs{std::chrono::seconds(whole)};
  auto day = std::chrono::floor<days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                          int(hms.minutes().count()), int(hms.seconds().count()));
  std::string out(buf, static_cast<size_t>(len));
  // frac is 0 to 999999999 here, so dividing by a million truncates to 0..999 and never carries
  // into the next second.
  if (fraction == TimeFraction::kMillis) {
    char digits[24];
    std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(frac / 1'000'000));
    out += digits;
  } else if (frac != 0) {
    char digits[10];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    std::string_view f(digits, 9);
    out += '.';
    // frac is non-zero, so some digit is not '0' and find_last_not_of never returns npos. For
    // example, 120000000 prints as "12".
    out += f.substr(0, f.find_last_not_of('0') + 1);
  }
  out += 'Z';
  return out;
}

Result<UnixTime> ParseRFC3339Unix(std::string_view text) {
  const std::string_view s = text;
  // The shortest accepted text, "YYYY-MM-DDTHH:MM:SSZ", has 20 bytes, so indexes 0 to 19 can be
  // read without further checks.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return Invalid(text, kTimeBadFormat);
  }
  int year = Digits(s, 0, 4), month = Digits(s, 5, 2), mday = Digits(s, 8, 2);
  int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (year < 0 || month < 0 || mday < 0 || hour < 0 || minute < 0 || second < 0) {
    return Invalid(text, kTimeBadFormat);
  }
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    // At most nine digits fit both an int and a nanosecond count. A tenth digit, or a dot with no
    // digits after it, is refused as bad format.
    if (n == 0 || n > 9) return Invalid(text, kTimeBadFormat);
    frac_ns = Digits(s, start, n);
    // For example, ".25" reads 25 and is scaled seven times to 250000000.
    for (size_t i = n; i < 9; ++i) frac_ns *= 10;
  }
  int offset_seconds = 0;
  std::string_view zone = s.substr(pos);
  // Anything other than exactly "Z" must be a six-byte offset, so a lower-case "z" or trailing
  // bytes fail.
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return Invalid(text, kTimeBadFormat);
    }
    int oh = Digits(zone, 1, 2), om = Digits(zone, 4, 2);
    if (oh < 0 || om < 0) return Invalid(text, kTimeBadFormat);
    if (oh >= 24 || om >= 60) return Invalid(text, kTimeZoneRange);
    // The text shows local time, so the offset is subtracted below. For example, 09:01:54+01:00
    // gives 3600 and ends as 08:01:54Z.
    offset_seconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  }

  // The layout is fully checked before any range, so a malformed text reports bad format even when
  // one of its fields is also out of range.
  if (month < 1 || month > 12) return Invalid(text, kTimeMonthRange);
  // The last day of that month in that year settles leap years: February has 29 days in 2000 and
  // 2024, but 28 in 1900 and 2023.
  std::chrono::year_month_day_last last{std::chrono::year{year},
                                        std::chrono::month_day_last{std::chrono::month(month)}};
  if (mday < 1 || static_cast<unsigned>(mday) > unsigned(last.day())) {
    return Invalid(text, kTimeDayRange);
  }
  if (hour >= 24) return Invalid(text, kTimeHourRange);
  if (minute >= 60) return Invalid(text, kTimeMinuteRange);
  if (second >= 60) return Invalid(text, kTimeSecondRange);

  sys_days date{std::chrono::year{year} / month / mday};
  // A 64-bit day count holds any four-digit year. For example, 0000-01-01 is -719528 days, or
  // -62167219200 seconds.
  int64_t seconds = int64_t{date.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 +
                    second - offset_seconds;
  // nanos is never negative; before 1970 the seconds are floored instead. For example,
  // 1969-12-31T23:59:59.5Z is seconds -1 and nanos 500000000.
  return UnixTime{seconds, static_cast<int32_t>(frac_ns)};
}

Result<std::chrono::sys_time<nanoseconds>> ParseRFC3339(std::string_view text) {
  auto t = ParseRFC3339Unix(text);
  if (!t) return std::unexpected(std::move(t.error()));
  // Summed wide: the earliest times have a whole second before the first nanosecond count.
  const __int128 total = static_cast<__int128>(t->seconds) * 1'000'000'000 + t->nanos;
  // For example, 9999-12-31 and one nanosecond before 1677-09-21T00:12:43.145224192Z both land
  // outside this range and fail as out of range.
  if (total < std::numeric_limits<int64_t>::min() || total > std::numeric_limits<int64_t>::max()) {
    return Invalid(text, kTimeOutOfRange);
  }
  return std::chrono::sys_time<nanoseconds>(nanoseconds(static_cast<int64_t>(total)));
}

namespace {

// The sort key of a time text, in CompareTimeText's order.
struct TimeTextKey {
  bool parsed = false;
  UnixTime time;          // zero when not parsed
  std::string_view text;  // not owned
  // Members compare in declaration order. Every unparsed key (parsed false) comes before every
  // parsed one. Unparsed keys all share a zero time, so only their bytes decide between them.
  // Parsed keys compare by instant and then by bytes, which makes the order total.
  auto operator<=>(const TimeTextKey&) const = default;
};

TimeTextKey KeyOf(std::string_view text) {
  auto time = ParseRFC3339Unix(text);
  return {time.has_value(), time.value_or(UnixTime{}), text};
}

}  // namespace

int CompareTimeText(std::string_view a, std::string_view b) {
  auto c = KeyOf(a) <=> KeyOf(b);
  // Collapses the ordering to exactly -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<size_t> TimeOrder(std::span<const std::string_view> times,
                              std::span<const std::string_view> ties, bool newest_first) {
  std::vector<TimeTextKey> keys;
  keys.reserve(times.size());
  // Each text is parsed once here, not again in every comparison the sort makes.
  for (std::string_view t : times) keys.push_back(KeyOf(t));
  std::vector<size_t> order(times.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    auto c = keys[a] <=> keys[b];
    // Only the key order is reversed for newest_first; ties always ascend. ties must hold at least
    // times.size() entries. std::sort is not stable, so entries with equal keys and equal ties end
    // in an unspecified order.
    if (c != 0) return newest_first ? c > 0 : c < 0;
    return ties[a] < ties[b];
  });
  return order;
}

}  // namespace base
