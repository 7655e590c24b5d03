// Member metadata of structured and array variables: the presentation and limits that a member or
// element inherits from its variable and from the variable's "memberMetadata" entries, and the
// base object of the parameters generated for members and elements.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/json/value.h"

namespace authoring {

// The eleven presentation and limit keys that members and elements inherit from their variable.
inline constexpr std::string_view kInheritedKeys[] = {
    "unit",         "decimals", "format",  "numericFormat", "numericTransform", "scalingFormula",
    "roundingMode", "minimum",  "maximum", "step",          "stepSource"};

// The decimals a numeric value of `dataType` shows when nothing says: 0 for integers, 3 for
// "Float" and "Double", none for other data types.
std::optional<int> defaultDecimals(std::string_view dataType);
// The "kind" of a member parameter of `dataType`: "text" for "String", "DateTime", "Int64" and
// "UInt64", "boolean" for "Boolean", "number" otherwise.
std::string_view memberKind(std::string_view dataType);
// A deep copy of `variable` without "memberMetadata" and the eleven inherited keys.
json::Value memberParameterBase(const json::Value& variable);
// One member of a generated parameter.
inline json::Member field(std::string_view key, json::Value value) {
  return {json::Value::String(key), std::move(value)};
}
// A parameter generated for a member, element or leaf of `variable`: memberParameterBase of it
// without the keys `drop` (which the fields replace), then every key of `metadata` (its effective
// member metadata), then `fields` (moved from); a later key wins.
json::Value memberParameter(const json::Value& variable, const json::Value& metadata,
                            std::span<json::Member> fields,
                            std::initializer_list<std::string_view> drop = {});
// The effective presentation of one member (`memberPath`, as written in the variable type) or
// element (`index`, empty for none) of `variable` whose data type is `dataType`; its values are
// the variable's own objects.
json::Value effectiveMemberMetadataOverlay(const json::Value& variable, std::string_view memberPath,
                                           std::string_view index, std::string_view dataType);
// The same as a deep copy.
json::Value effectiveMemberMetadata(const json::Value& variable, std::string_view memberPath,
                                    std::string_view index, std::string_view dataType);

}  // namespace authoring
