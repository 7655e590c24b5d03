/*
 * Checks the constant numbers and colours of widget boxes and styles, and converts colour texts to
 * their stored form. builderConstantNumber reads a constant through number, "constant" source and
 * measured {unit, value} forms; CheckConstant and the refine functions use it so that sources
 * which are not constants, such as expressions, are never checked. Each refine function returns
 * the first failure it meets as an Issue below `path`. builderColorStorage accepts a valid colour
 * text as it is and otherwise splits an rgb() text into three or four components, clamps each and
 * writes them as hexadecimal.
 */
#include "core/authoring/builder/builderstyle.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/patterns.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/number.h"

namespace authoring {

namespace {

// Space, tab, newline, vertical tab, form feed and carriage return; no other byte counts as white
// space.
bool AsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` cut at runs of ASCII white space, empty pieces left out.
std::vector<std::string_view> Fields(std::string_view text) {
  // Runs of white space at the start, between pieces or at the end yield no empty pieces: "  1 2 "
  // gives "1" and "2".
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && AsciiSpace(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !AsciiSpace(text[end])) ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// One rgb() component scaled to `limit`, clamped to [0, limit]; nothing when it is malformed.
std::optional<double> Component(std::string_view text, double limit) {
  text = trimText(text);
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), SharedPatterns().rgb_argument)) {
    return std::nullopt;
  }
  // A component of "50%" with `limit` 255 becomes 127.5; with `limit` 1 it becomes 0.5.
  const bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  bool negative = false;
  // The sign is taken off before ParseDecimal is called and applied after the parse.
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  base::Result<double> read = json::ParseDecimal(text);
  // A text that cannot be read, or an infinite or NaN value, makes the whole colour unusable.
  if (!read || !std::isfinite(*read)) return std::nullopt;
  double v = negative ? -*read : *read;
  if (percent) v = v * limit / 100;
  // Out-of-range values are clamped rather than refused: "-3" gives 0 and "300" with `limit` 255
  // gives 255.
  return std::clamp(v, 0.0, limit);
}

void AppendHex(std::string& out, double v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Rounds half up, so 127.5 becomes 128, written "80"; callers pass values already clamped to [0,
  // 255], which keeps `n` within two hexadecimal digits.
  const int n = static_cast<int>(std::floor(v + 0.5));
  out += kDigits[(n >> 4) & 15];
  out += kDigits[n & 15];
}

// The Issue at path + `name` (+ `inner`) when `v` holds a constant number that `bad` refuses.
template <class F>
base::Status CheckConstant(const json::Value* v, const pathView& path, std::string_view name,
                           std::string_view inner, F bad, const char* message) {
  std::optional<double> n = builderConstantNumber(v);
  // A value that is not a constant number, or one that `bad` accepts, passes.
  if (!n || !bad(*n)) return {};
  // With `inner` the Issue sits one level deeper, as at padding/top rather than at padding.
  if (inner.empty()) return failAt(path, {std::string(name)}, message);
  return failAt(path, {std::string(name), std::string(inner)}, message);
}

bool Negative(double n) { return n < 0; }
bool NotPositive(double n) { return n <= 0; }

}  // namespace

bool validBuilderColor(std::string_view text) {
  for (char c : text) {
    // Any byte of 0x80 or above fails before the pattern runs, so only ASCII texts can match.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), SharedPatterns().builder_color);
}

std::optional<double> builderConstantNumber(const json::Value* value) {
  if (std::optional<double> n = numeric(value)) return n;
  if (value == nullptr || !value->IsObject()) return std::nullopt;
  // A measured value is read through its "value" member, which may itself be a number or a
  // "constant" source.
  if (value->Find("unit") != nullptr && value->Find("value") != nullptr) {
    return builderConstantNumber(value->Find("value"));
  }
  if (json::TextMember(value, "mode") == "constant") return numeric(value->Find("value"));
  return std::nullopt;
}

base::Status refineBuilderBox(const json::Value* box, const pathView& path) {
  // A missing or non-object box has nothing to check and passes.
  if (box == nullptr || !box->IsObject()) return {};
  for (std::string_view name :
       {"width", "height", "minWidth", "maxWidth", "minHeight", "maxHeight", "basis"}) {
    const json::Value* dimension = objectMember(box, name);
    if (dimension == nullptr) continue;
    // The unit is checked before the value, so a dimension with unit "fr" fails on the unit even
    // when its value is negative.
    if (json::TextMember(dimension, "unit") == "fr") {
      return failAt(path, {std::string(name), "unit"}, kFractionalUnit);
    }
    std::optional<double> n = builderConstantNumber(dimension->Find("value"));
    if (n && *n < 0) return failAt(path, {std::string(name), "value"}, kNegativeDimension);
  }
  for (std::string_view name : {"grow", "shrink"}) {
    // grow and shrink may be zero; aspectRatio and scale below must be above zero.
    if (base::Status s = CheckConstant(box->Find(name), path, name, "", Negative, kNegativeLayout);
        !s) {
      return s;
    }
  }
  for (std::string_view name : {"aspectRatio", "scale"}) {
    if (base::Status s =
            CheckConstant(box->Find(name), path, name, "", NotPositive, kNegativeLayout);
        !s) {
      return s;
    }
  }
  return {};
}

base::Status refineBuilderStyle(const json::Value* style, const pathView& path) {
  if (style == nullptr || !style->IsObject()) return {};
  for (std::string_view name : {"borderWidth", "borderRadius", "fontSize"}) {
    // fontSize refuses zero as well, while border width and radius accept it.
    auto bad = name == "fontSize" ? NotPositive : Negative;
    if (base::Status s = CheckConstant(style->Find(name), path, name, "", bad, kNegativeStyle);
        !s) {
      return s;
    }
  }
  const json::Value* radii = objectMember(style, "borderRadii");
  for (std::string_view corner : {"topLeft", "topRight", "bottomRight", "bottomLeft"}) {
    if (base::Status s = CheckConstant(json::MemberOf(radii, corner), path, "borderRadii", corner,
                                       Negative, kNegativeRadius);
        !s) {
      return s;
    }
  }
  const json::Value* padding = objectMember(style, "padding");
  for (std::string_view side : {"top", "right", "bottom", "left"}) {
    if (base::Status s = CheckConstant(json::MemberOf(padding, side), path, "padding", side,
                                       Negative, kNegativePadding);
        !s) {
      return s;
    }
  }
  for (std::string_view name : {"textColor", "backgroundColor", "borderColor"}) {
    const json::Value* color = style->Find(name);
    if (color == nullptr) continue;
    const json::Value* text = color;
    if (color->IsObject()) {
      // A colour object that is not a "constant" source, such as an expression, is skipped; a
      // constant one is checked through its "value".
      if (json::TextMember(color, "mode") != "constant") continue;
      text = color->Find("value");
    }
    // A constant colour that is missing or not a string fails just as an invalid text does.
    if (text == nullptr || !text->IsString() || !validBuilderColor(text->Str())) {
      return failAt(path, {std::string(name)}, kInvalidColor);
    }
  }
  return {};
}

std::optional<std::string> builderColorStorage(std::string_view text) {
  text = trimText(text);
  // A text already valid is stored as it is after trimming, so "#FFF" is kept with its case.
  if (validBuilderColor(text)) return std::string(text);
  re2::StringPiece group;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), SharedPatterns().rgb_function,
                      &group)) {
    return std::nullopt;
  }
  std::string_view inner = trimText(std::string_view(group.data(), group.size()));
  std::vector<std::string_view> parts;
  // Without commas the space form is used: "255 0 0 / 50%" splits at "/" into the three fields
  // "255", "0", "0" and the opacity " 50%", which Component trims.
  if (inner.find(',') == std::string_view::npos) {
    std::vector<std::string_view> halves = base::Split(inner, '/');
    if (halves.size() > 2) return std::nullopt;
    parts = Fields(halves[0]);
    if (halves.size() == 2) parts.push_back(halves[1]);
  } else {
    // A text mixing commas and "/" is refused.
    if (inner.find('/') != std::string_view::npos) return std::nullopt;
    parts = base::Split(inner, ',');
  }
  // Three or four components: "rgb(255 0 0 / 50%)" gives opacity 0.5 and "#ff000080";
  // "rgba(0,128,255,1)" gives "#0080ff".
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  // The opacity defaults to 1, so a three-part text never writes an alpha pair.
  double values[4] = {0, 0, 0, 1};
  for (size_t k = 0; k < parts.size(); ++k) {
    // The first three components are scaled to 255 and the fourth to 1.
    std::optional<double> v = Component(parts[k], k < 3 ? 255 : 1);
    if (!v) return std::nullopt;
    values[k] = *v;
  }
  std::string out = "#";
  for (int k = 0; k < 3; ++k) AppendHex(out, values[k]);
  // An opacity of 1 writes no alpha pair; below 1 it is scaled to 255 and written as two digits,
  // 0.5 giving "80".
  if (values[3] < 1) AppendHex(out, values[3] * 255);
  return out;
}

}  // namespace authoring
