// RFC 3339 time text: UTC with up to nanosecond fractions, as stored in records and logs.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace base {

// Parse failures read `invalid RFC 3339 time "<text>": <reason>`, with one of these reasons.
inline constexpr char kInvalidRFC3339[] = "invalid RFC 3339 time";
inline constexpr char kTimeBadFormat[] = "bad format";
inline constexpr char kTimeMonthRange[] = "month out of range";
inline constexpr char kTimeDayRange[] = "day out of range";
inline constexpr char kTimeHourRange[] = "hour out of range";
inline constexpr char kTimeMinuteRange[] = "minute out of range";
inline constexpr char kTimeSecondRange[] = "second out of range";
inline constexpr char kTimeZoneRange[] = "time zone offset out of range";
inline constexpr char kTimeOutOfRange[] = "time out of range";

// How FormatRFC3339 writes the fraction of a second.
enum class TimeFraction {
  kTrimmed,  // nanoseconds, trailing zeros dropped, none when zero: "08:01:54.5Z"
  kMillis,   // always three digits, truncated: "08:01:54.500Z"
};

// "2026-12-14T08:01:54.5Z": UTC, with the fraction written as `fraction` says.
std::string FormatRFC3339(std::chrono::system_clock::time_point t,
                          TimeFraction fraction = TimeFraction::kTrimmed);
// Reads "YYYY-MM-DDTHH:MM:SS[.F]Z" or the same with a "+hh:mm" / "-hh:mm" offset, F being 1 to 9
// digits; every field is range-checked (leap years included).
Result<std::chrono::sys_time<std::chrono::nanoseconds>> ParseRFC3339(std::string_view text);
// A time as whole seconds since 1970-01-01T00:00:00Z and nanoseconds into that second: every
// year a text can name fits, where a nanosecond time point ends in 2262.
struct UnixTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
  auto operator<=>(const UnixTime&) const = default;
};
// Reads the texts ParseRFC3339 reads, with the same checks, into a UnixTime.
Result<UnixTime> ParseRFC3339Unix(std::string_view text);
// Orders two time texts: texts that do not parse (an empty one too) come first, in byte order;
// then the others as instants, their bytes breaking ties. A total order whatever the texts hold,
// so sorting on it is sound for outside input. Negative, zero or positive like memcmp.
int CompareTimeText(std::string_view a, std::string_view b);
// The positions of `times` sorted as CompareTimeText orders them, oldest first or, with
// `newest_first`, newest first; equal time texts by `ties` (same length) in ascending byte order.
std::vector<size_t> TimeOrder(std::span<const std::string_view> times,
                              std::span<const std::string_view> ties, bool newest_first);
// Sorts `items` as TimeOrder does, by the texts `time(item)` and `tie(item)` (views into the
// item, which stay valid because items move only once their order is known).
template <class T, class Time, class Tie>
void SortByTimeText(std::vector<T>& items, Time time, Tie tie, bool newest_first) {
  std::vector<std::string_view> times, ties;
  times.reserve(items.size());
  ties.reserve(items.size());
  for (const T& item : items) {
    times.push_back(time(item));
    ties.push_back(tie(item));
  }
  std::vector<size_t> order = TimeOrder(times, ties, newest_first);
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t at : order) sorted.push_back(std::move(items[at]));
  items = std::move(sorted);
}

}  // namespace base
