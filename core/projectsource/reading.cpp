/*
 * Implements the shared readings. The trim hands the text to the base library's trim with the
 * script-space predicate. Both number readings start from how the JSON value holds its number, and
 * number text is tried as a 64-bit integer before falling back to a double.
 */
#include "core/projectsource/reading.h"

#include <cmath>
#include <limits>
#include <optional>

#include "core/base/text.h"
#include "core/json/number.h"

namespace projectsource {

std::string TrimText(std::string_view text) { return std::string(trimSourceText(text)); }

std::string_view trimSourceText(std::string_view text) {
  return base::TrimSpace(text, base::IsScriptSpace);
}

namespace {

// -2^63 and 2^63 are exact doubles; casting a double outside [-2^63, 2^63) is undefined.
constexpr double kLowest = -9223372036854775808.0;
constexpr double kBeyond = 9223372036854775808.0;

// Bounds come before the cast: 2^63 reads the maximum and is not exact, while -2^63 passes and
// casts exactly.
WholeNumber FromDouble(double d) {
  if (std::isnan(d)) return {};
  if (d < kLowest) return {std::numeric_limits<int64_t>::min(), false};
  if (d >= kBeyond) return {std::numeric_limits<int64_t>::max(), false};
  const int64_t whole = static_cast<int64_t>(d);
  return {whole, static_cast<double>(whole) == d};
}

}  // namespace

WholeNumber number(const json::Value& v) {
  if (!v.IsNumber()) return {};
  switch (v.Form()) {
    case json::NumberForm::kInt:
      return {v.AsInt(), true};
    case json::NumberForm::kDouble:
      return FromDouble(v.AsDouble());
    case json::NumberForm::kText:
      break;
  }
  std::string_view text = v.NumberTextView();
  // Trying the integer first keeps 9223372036854775807 exact; as a double it would round to 2^63
  // and saturate.
  if (std::optional<int64_t> i = json::ParseInt64(text)) return {*i, true};
  base::Result<double> d = json::ParseDouble(text);
  if (!d) return {};
  return FromDouble(*d);
}

FiniteNumber finiteSourceNumber(const json::Value& v) {
  std::optional<double> d = json::FiniteNumber(v);
  return d ? FiniteNumber{*d, true} : FiniteNumber{};
}

}  // namespace projectsource
