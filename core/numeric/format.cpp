/*
 * Parses a printf-style numeric format into a Format using one regular expression, then checks the
 * width limit.
 */
#include "core/numeric/format.h"

#include "core/base/pattern.h"

namespace numeric {

namespace {

const RE2& FormatPattern() {
  static const RE2& re = base::MustCompile(R"re(^%(0)?([1-9][0-9]?)?(?:\.([0-6]))?([df])$)re");
  return re;
}

}  // namespace

base::Result<Format> ParseFormat(std::string_view text) {
  re2::StringPiece zero, width, precision, conversion;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), FormatPattern(), &zero, &width,
                      &precision, &conversion)) {
    return base::Fail(kInvalidFormat);
  }
  Format f;
  f.Integer = conversion == "d";
  // RE2 gives an unmatched group null data, which separates an absent part from a present one. "d"
  // may not take a precision, and "f" without one gets 6 decimals.
  if (f.Integer && precision.data() != nullptr) return base::Fail(kInvalidFormat);
  for (char c : width) f.Width = f.Width * 10 + (c - '0');
  if (f.Width > kMaxWidth) return base::Fail(kFormatWidth);
  if (!f.Integer) f.Decimals = precision.data() != nullptr ? precision[0] - '0' : 6;
  f.ZeroPadding = zero.data() != nullptr;
  return f;
}

}  // namespace numeric
