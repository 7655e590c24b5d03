#include "core/json/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace json {

namespace {

constexpr char kOutOfRange[] = "number out of range";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsNumberText(std::string_view t) noexcept {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero ends the integer part: in "01" the scan stops after "0", and the final check
  // fails.
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && IsDigit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    // A point must be followed by a digit: "1." and "1.e5" fail.
    if (i >= n || !IsDigit(t[i])) return false;
    while (i < n && IsDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !IsDigit(t[i])) return false;
    while (i < n && IsDigit(t[i])) ++i;
  }
  // Any trailing character fails, so "1 " or "1x" are rejected.
  return i == n;
}

base::Result<double> ParseDouble(std::string_view text) {
  if (!IsNumberText(text)) return base::Fail("invalid number text \"" + std::string(text) + "\"");
  return ParseDecimal(text);
}

base::Result<double> ParseDecimal(std::string_view text) {
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && end == text.data() + text.size()) return d;
  // Any error besides range, or text only partly read, is invalid.
  if (ec != std::errc::result_out_of_range || end != text.data() + text.size()) {
    return base::Fail("invalid number text \"" + std::string(text) + "\"");
  }
  // from_chars reports overflow and underflow alike; strtod tells them apart (the process never
  // changes the C locale, so its decimal point is ".").
  std::string copy(text);
  d = std::strtod(copy.c_str(), nullptr);
  // Overflow makes strtod return infinity and fails; underflow returns the tiny or zero result
  // strtod gives, and succeeds.
  if (std::isinf(d)) return base::Fail(kOutOfRange);
  return d;
}

std::optional<int64_t> ParseInt64(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  size_t digits = text[0] == '-' ? 1 : 0;
  if (digits >= text.size()) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
  }
  // Rejects leading zeros such as "007" or "-01", while "0" and "-0" pass.
  if (text[digits] == '0' && text.size() > digits + 1) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value past the 64-bit range, such as 9223372036854775808, gives nullopt rather than a
  // clamped number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

base::Result<double> ToDouble(const Value& v) {
  if (!v.IsNumber()) return base::Fail("not a number");
  switch (v.Form()) {
    case NumberForm::kInt:
      // Integers above 2^53 may round to the nearest double.
      return static_cast<double>(v.AsInt());
    case NumberForm::kDouble:
      return v.AsDouble();
    case NumberForm::kText:
      return ParseDouble(v.NumberTextView());
  }
  // Reached only if Form returns a value outside the three cases.
  return base::Fail("not a number");
}

std::optional<double> FiniteNumber(const Value& v) {
  if (!v.IsNumber()) return std::nullopt;
  base::Result<double> d = ToDouble(v);
  // Text that fails to parse, or parses to infinity, gives nullopt.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return *d;
}

Digits ShortestDigits(double d) {
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
  char buf[32];
  // Scientific form without a precision gives the shortest digits that read back as `d`: 1234.5
  // becomes "1.2345e+03", so the digits are "12345" and exp10 is 3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e = sci.find('e');
  Digits out{};
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') out.text[out.size++] = sci[i];
  }
  // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for from_chars
  // to read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), out.exp10);
  return out;
}

char* FormatDoubleTo(char* p, double d) {
  const auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  if (std::signbit(d)) {
    *p++ = '-';
    d = -d;
  }
  if (d == 0) {
    *p++ = '0';
    return p;
  }
  // A whole number below 2^53 (most doubles of a document) is its integer's digits: below 2^53
  // every whole number is a double of its own, so no fewer digits tell it apart.
  if (d < 0x1p53 && d == std::floor(d)) {
    // 2^53 has 16 digits, so 16 bytes always fit: 3.0 prints as "3".
    return std::to_chars(p, p + 16, static_cast<uint64_t>(d)).ptr;
  }
  Digits shortest = ShortestDigits(d);
  std::string_view ds = shortest.view();
  size_t k = ds.size();
  int n = shortest.exp10 + 1;  // position of the decimal point relative to the digits
  // 1e20 has n = 21 and k = 1 and prints as "1" and 20 zeros; 1e21 has n = 22 and falls to the
  // exponent layout.
  if (n >= static_cast<int>(k) && n <= 21) {
    put(ds);
    p = std::fill_n(p, static_cast<size_t>(n) - k, '0');
  } else if (n > 0 && n <= 21) {
    put(ds.substr(0, static_cast<size_t>(n)));
    *p++ = '.';
    put(ds.substr(static_cast<size_t>(n)));
  } else if (n > -6 && n <= 0) {
    put("0.");
    p = std::fill_n(p, static_cast<size_t>(-n), '0');
    put(ds);
  } else {
    *p++ = ds[0];
    if (k > 1) {
      *p++ = '.';
      put(ds.substr(1));
    }
    *p++ = 'e';
    *p++ = n - 1 < 0 ? '-' : '+';
    // The exponent is written with no leading zeros; 1e-7 gives n - 1 = -7, so '-' then 1 - n = 7,
    // "1e-7".
    p = std::to_chars(p, p + 3, n - 1 < 0 ? 1 - n : n - 1).ptr;
  }
  return p;
}

void AppendDouble(std::string& out, double d) {
  char buf[kMaxDoubleText];
  out.append(buf, FormatDoubleTo(buf, d));
}

std::string FormatDouble(double d) {
  char buf[kMaxDoubleText];
  return std::string(buf, FormatDoubleTo(buf, d));
}

std::string FormatShortest(double d) {
  std::string out;
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) return out + "0";
  Digits shortest = ShortestDigits(d);
  std::string digits(shortest.view());
  int exp = shortest.exp10;
  // Exponent layout below 1e-4 or from 1e6 up: 1234567.0 gives "1.234567e+06", and 0.0001 stays
  // "0.0001".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits: 1e-5 prints as "1e-05".
    if (a < 10) out += '0';
    return out + std::to_string(a);
  }
  if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  size_t point = static_cast<size_t>(exp) + 1;
  // 100000.0 has digits "1" and point 6, so five zeros are added; 12.5 has digits "125" and point
  // 2 and gives "12.5".
  if (digits.size() <= point) return out + digits + std::string(point - digits.size(), '0');
  return out + digits.substr(0, point) + "." + digits.substr(point);
}

}  // namespace json
