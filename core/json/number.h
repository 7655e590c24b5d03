// Number text: the JSON number grammar, reading texts as doubles and integers, and writing
// doubles as the shortest text that reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace json {

// True when `text` is exactly one JSON number ("-0", "1.5e+3"; not "01", "1.", ".5", "+1").
bool IsNumberText(std::string_view text) noexcept;

// Reads a JSON number text as the nearest double. A magnitude beyond the double range ("1e400")
// fails with "number out of range"; one below it ("1e-400") reads as zero of its sign.
base::Result<double> ParseDouble(std::string_view text);
// Reads decimal text that the caller has checked (digits with an optional fraction or a fraction
// alone, then an optional exponent; "1.", ".5" and "007" too) as the nearest double, with the
// range rules of ParseDouble.
base::Result<double> ParseDecimal(std::string_view text);
// Reads a JSON number text that is an integer within int64 ("12", "-0"; not "1.0" or "1e2").
std::optional<int64_t> ParseInt64(std::string_view text) noexcept;

// Any number form as a double (texts as by ParseDouble). Fails for non-numbers.
base::Result<double> ToDouble(const Value& v);
// Any number form as a double when it is finite; nothing for non-numbers, NaN, infinities and
// text beyond the double range. Never allocates for a value that is no number.
std::optional<double> FiniteNumber(const Value& v);

// The shortest significant digits that read back as a finite `d` above zero, and the power of
// ten of the first one: 1234.5 gives "12345" and 3.
struct Digits {
  char text[24];
  size_t size;
  int exp10;
  std::string_view view() const { return {text, size}; }
};
Digits ShortestDigits(double d);
// The shortest text that reads back as `d`, in ECMAScript style: plain digits for magnitudes in
// [1e-6, 1e21), otherwise "d.ddde+X" / "d.ddde-X"; negative zero is "-0". `d` must be finite.
std::string FormatDouble(double d);
// Appends FormatDouble(d) to `out`.
void AppendDouble(std::string& out, double d);
// The longest text of FormatDouble: a sign, "0.", five zeros and seventeen digits.
inline constexpr size_t kMaxDoubleText = 25;
// Writes FormatDouble(d) at `p`, which has room for kMaxDoubleText bytes, without allocating;
// gives where it ends.
char* FormatDoubleTo(char* p, double d);
// The shortest text that reads back as `d`, in C printf %g style: exponent form with a sign and
// at least two exponent digits below 1e-4 and from 1e6 in magnitude ("1e+06", "1.5e-05"), plain
// digits between. `d` must be finite.
std::string FormatShortest(double d);

}  // namespace json
