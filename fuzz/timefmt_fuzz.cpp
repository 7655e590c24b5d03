// RFC 3339 times from outside (records, release feeds, device backups), one per line of the input:
// both readers accept the same texts within the nanosecond range and read the same instant, a
// time written reads back as itself, and the order of time texts is a total order that sorting
// follows.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/timefmt.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

void CheckOne(std::string_view text) {
  auto unix = base::ParseRFC3339Unix(text);
  auto nanos = base::ParseRFC3339(text);
  Require(!nanos || unix, "the nanosecond reader accepts no more");
  if (!unix) {
    Require(unix.error().message == nanos.error().message, "both readers tell the same fault");
    return;
  }
  Require(unix->nanos >= 0 && unix->nanos < 1'000'000'000, "nanoseconds stay within a second");
  Require(base::CompareTimeText(text, text) == 0, "a text is its own equal");
  const __int128 wide = static_cast<__int128>(unix->seconds) * 1'000'000'000 + unix->nanos;
  const bool fits =
      wide >= std::numeric_limits<int64_t>::min() && wide <= std::numeric_limits<int64_t>::max();
  Require(nanos.has_value() == fits, "the nanosecond reader takes every time it can hold");
  if (!nanos) return;
  const int64_t count = nanos->time_since_epoch().count();
  Require(count == wide, "both readers read one instant");
  const std::chrono::system_clock::time_point t(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(nanos->time_since_epoch()));
  const std::string written = base::FormatRFC3339(t);
  Require(base::ParseRFC3339(written) == *nanos, "a time written reads back");
  // Read as a UnixTime: the first millisecond of the clock begins before its first count.
  auto millis = base::ParseRFC3339Unix(base::FormatRFC3339(t, base::TimeFraction::kMillis));
  Require(millis && millis->seconds == unix->seconds &&
              millis->nanos == unix->nanos / 1'000'000 * 1'000'000,
          "milliseconds are the time cut short");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> times;
  for (size_t start = 0;;) {
    const size_t lf = text.find('\n', start);
    times.push_back(text.substr(start, lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  for (std::string_view t : times) CheckOne(t);

  // Pairs of the first texts only, so that an input of many lines stays quick.
  const size_t paired = std::min<size_t>(times.size(), 24);
  for (size_t i = 0; i < paired; ++i) {
    for (size_t j = 0; j < paired; ++j) {
      const std::string_view a = times[i], b = times[j];
      const int ab = base::CompareTimeText(a, b);
      Require(ab == -base::CompareTimeText(b, a), "the order is antisymmetric");
      Require((ab == 0) == (a == b), "only a text equals itself");
      auto ta = base::ParseRFC3339Unix(a), tb = base::ParseRFC3339Unix(b);
      if (ta && tb && *ta != *tb) Require((ab < 0) == (*ta < *tb), "instants order parsed texts");
      if (ta.has_value() != tb.has_value()) Require((ab < 0) == !ta, "unparsed texts come first");
    }
  }
  for (bool newest_first : {false, true}) {
    const std::vector<size_t> order = base::TimeOrder(times, times, newest_first);
    Require(order.size() == times.size(), "the order lists every time");
    std::vector<bool> seen(times.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
      Require(order[i] < times.size() && !seen[order[i]], "the order lists each time once");
      seen[order[i]] = true;
      if (i == 0) continue;
      const int c = base::CompareTimeText(times[order[i - 1]], times[order[i]]);
      Require(newest_first ? c >= 0 : c <= 0, "the order is sorted");
    }
  }
  return 0;
}
