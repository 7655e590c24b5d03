// The regular expressions (RE2 syntax) that the authoring passes share, compiled once and then
// only read, so any number of threads may match with them at once.
#pragma once

#include "core/base/pattern.h"

namespace authoring {

struct Patterns {
  // An OPC UA node id with a string identifier ("ns=2;s=Line.Speed"), searched.
  const RE2& string_node_id = base::MustCompile(R"re((?:^|;)s=)re");
  // A member name and its trailing array indexes ("speed[2][3]": "speed", "[2][3]").
  const RE2& member_indexes = base::MustCompile(R"re(^([^\[]+)((?:\[\d+\])*)$)re");
  // A member path that starts with an array index ("[2].speed": "[2]", "speed").
  const RE2& leading_index_path = base::MustCompile(R"re(^(\[\d+\])(?:\.(.*))?$)re");
  // Runs of characters other than lower-case letters and digits, replaced by "-" in a role token.
  const RE2& non_token_run = base::MustCompile(R"re([^a-z0-9]+)re");
  // A constant builder colour: 3, 4, 6 or 8 hexadecimal digits, transparent or a theme variable.
  const RE2& builder_color = base::MustCompile(
      R"re((?i)^(?:#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})|transparent|var\(--t418-[a-z-]+\))$)re");
  // An rgb() or rgba() colour function and its argument list.
  const RE2& rgb_function = base::MustCompile(R"re((?i)^rgba?\((.*)\)$)re");
  // One numeric argument of such a function, optionally a percentage.
  const RE2& rgb_argument =
      base::MustCompile(R"re((?i)^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?%?$)re");
  // A scope reference in a builder expression: "@" a name and an optional member path.
  const RE2& scope_reference =
      base::MustCompile(R"re(@([A-Za-z][A-Za-z0-9_]*)(\.[A-Za-z_][A-Za-z0-9_.-]*)?)re");
  // A widget property path that a component binding can be assigned to (indexes 0 to 99).
  const RE2& bindable_property = base::MustCompile(
      R"re(^(label|text|icon|src|alt|parameterId|axisId|recipeId|visibilityExpression|enableExpression|stateExpression|block\.(fields\.(?:[0-9]|[1-9][0-9])\.parameterId|visibilityExpression|enableExpression|stateExpression|axisId|parameterId|linearizationId|variables\.[A-Za-z][A-Za-z0-9_]*)|views\.(?:[0-9]|[1-9][0-9])\.(?:src|thumbnailSrc|label|backgroundColor))$)re");
  // The parameter of a function block field, with the field's index.
  const RE2& block_field_parameter =
      base::MustCompile(R"re(^block\.fields\.([0-9]|[1-9][0-9])\.parameterId$)re");
  // One segment of an instance override path.
  const RE2& override_segment = base::MustCompile(R"re(^([A-Za-z_][A-Za-z0-9_-]*|[0-9]+)$)re");
  // A property of a synoptic view in an instance override path.
  const RE2& view_override = base::MustCompile(
      R"re(^views\.[0-9]+\.(label|src|thumbnailSrc|backgroundColor|width|height|proportionalWidgets|canvasMode|builderLayout|responsive)(\.|$))re");
  // The property named after "inputBindings." in an instance override path.
  const RE2& input_binding_property = base::MustCompile(
      R"re(^(label|text|icon|src|alt|parameterId|axisId|recipeId|visibilityExpression|enableExpression|stateExpression|block\.(fields\.[0-9]+\.parameterId|visibilityExpression|enableExpression|stateExpression|axisId|parameterId|linearizationId|variables\.(setpoint|actualSpeed)|commandSource)|views\.[0-9]+\.(src|thumbnailSrc|label|backgroundColor))$)re");
  // A member path of a typed component input.
  const RE2& input_member_path =
      base::MustCompile(R"re(^[A-Za-z_][A-Za-z0-9_-]*(?:\.(?:[A-Za-z_][A-Za-z0-9_-]*|-?\d+))*$)re");
  // A leading array index of a structure path.
  const RE2& leading_structure_index = base::MustCompile(R"re(^\[(-?\d+)\])re");
  // A dollar-named operand in an expression.
  const RE2& dollar_operand = base::MustCompile(R"re(\$([a-z][A-Za-z0-9._-]*))re");
  // Any bracketed index; replaced by ".\1" it turns a bracket path into a dotted member id.
  const RE2& bracket_index = base::MustCompile(R"re(\[(-?\d+)\])re");
  // A leading numeric segment of a dotted path.
  const RE2& leading_numeric_segment = base::MustCompile(R"re(^(-?\d+)\.)re");
  // A media asset id.
  const RE2& media_asset_id = base::MustCompile(R"re(^[a-z0-9][a-z0-9._-]{0,159}$)re");
  // A media reference and its asset id.
  const RE2& media_reference = base::MustCompile(R"re(^media://([a-z0-9][a-z0-9._-]{0,159})$)re");
};

// The shared patterns, compiled on first use.
const Patterns& SharedPatterns();
// Compiles everything the authoring passes share before the first of them runs, and makes the
// once-only value of the built-in contract (decoded later, by its first user).
void init();

}  // namespace authoring
