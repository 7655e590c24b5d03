// Numeric display formats in the style of a printf conversion: "%d", "%8.3f", "%08.2f".
#pragma once

#include <string_view>

#include "core/base/error.h"

namespace numeric {

// Errors of ParseFormat.
inline constexpr char kInvalidFormat[] = "invalid numeric format";
inline constexpr char kFormatWidth[] = "numeric format width exceeds 32";

// Widest display a format may ask for.
inline constexpr int kMaxWidth = 32;

// What a display format asks for.
struct Format {
  int Width = 0;             // digits of the whole display, 0 when not given
  int Decimals = 0;          // 0 for "d"; the precision for "f", 6 when not given
  bool ZeroPadding = false;  // the "0" flag, also without a width
  bool Integer = false;      // conversion "d"
};

// Reads "%", an optional "0", an optional width of one or two digits not starting with 0, an
// optional "." and one precision digit 0 to 6, and "d" or "f"; "d" takes no precision.
base::Result<Format> ParseFormat(std::string_view text);

}  // namespace numeric
