// The box and style of page-builder widgets: the checks the contract runs on them, the constant
// numbers they read, the colour texts the page builder accepts and the stored form of a colour
// component input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr char kFractionalUnit[] = "Fractional units are only valid for grid tracks";
inline constexpr char kNegativeDimension[] = "Dimensions must not be negative";
inline constexpr char kNegativeLayout[] = "Invalid nonnegative layout value";
inline constexpr char kNegativeStyle[] = "Invalid nonnegative style value";
inline constexpr char kNegativeRadius[] = "Radius must not be negative";
inline constexpr char kNegativePadding[] = "Padding must not be negative";
inline constexpr char kInvalidColor[] = "Invalid builder color";

// True for an ASCII text that is "#" with 3, 4, 6 or 8 hexadecimal digits, "transparent" or a
// theme variable "var(--t418-...)", case ignored.
bool validBuilderColor(std::string_view text);
// The number a value holds as a constant: a number, a "constant" source of a number, or a
// measured {unit, value} whose value is one; nothing otherwise.
std::optional<double> builderConstantNumber(const json::Value* value);
// The effect "builder-box": fractional units and negative constant sizes, and negative (or, for
// aspectRatio and scale, zero) constant layout factors. Issues sit below `path`.
base::Status refineBuilderBox(const json::Value* box, const pathView& path);
// The effect "builder-style": negative constant lengths, radii and padding, a zero font size and
// constant colours that are not valid colour texts.
base::Status refineBuilderStyle(const json::Value* style, const pathView& path);
// The stored form of a colour input: a valid colour text as it is (trimmed), or an rgb()/rgba()
// text as "#rrggbb" with "aa" only when the opacity is below 1; nothing for any other text.
std::optional<std::string> builderColorStorage(std::string_view text);

}  // namespace authoring
