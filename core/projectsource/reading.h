// The readings that the checks of a project document share: the project trim set, the project
// number reading and the finite-number reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace projectsource {

// `text` without leading and trailing characters of the project trim set: U+0009 to U+000D,
// U+0020, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF
// (not U+0085). A byte that is not valid UTF-8 is no space and stops the trim.
std::string TrimText(std::string_view text);
// TrimText as a view into `text`.
std::string_view trimSourceText(std::string_view text);

// A JSON value read as a whole number, and whether it is one exactly.
struct WholeNumber {
  int64_t value = 0;
  bool exact = false;
};
// A 64-bit integer as it is; a double truncated toward zero, exact when nothing was cut (NaN,
// infinities and values outside the 64-bit range are never exact: NaN reads 0, the others
// saturate); decimal text as a 64-bit integer when it is one, else as its double; anything
// else (text, booleans, null, containers, number text beyond the double range) 0, not exact.
WholeNumber number(const json::Value& v);

// A JSON value read as a double, and whether it is a finite one.
struct FiniteNumber {
  double value = 0;
  bool finite = false;
};
// An integer or a double as its value; decimal text parsed as a double; finite unless NaN or
// infinite. Text that does not parse or overflows the double range, and anything that is not a
// number, reads 0 and not finite.
FiniteNumber finiteSourceNumber(const json::Value& v);

}  // namespace projectsource
