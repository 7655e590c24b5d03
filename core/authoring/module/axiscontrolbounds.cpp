/*
 * Rewrites the minimum and maximum of speed- and percentage-control blocks into source objects. A
 * plain number becomes a constant source. A local, list or property source is wrapped as a
 * one-operand expression, filed under the reference table for its mode. The walk recurses through
 * arrays and objects, edits the tree in place and reports whether it changed anything.
 */
#include "core/authoring/module/axiscontrolbounds.h"

#include <optional>
#include <string_view>

#include "core/authoring/engine/jsonops.h"
#include "core/json/member.h"

namespace authoring {

json::Value axisControlBoundSource(const json::Value& bound) {
  if (std::optional<double> n = numeric(bound)) {
    json::Value constant = json::Value::NewObject(2);
    constant.Obj().Set("mode", json::Value::String("constant"));
    constant.Obj().Set("value", json::Value::Double(*n));
    return constant;
  }
  std::string_view mode = json::TextMember(&bound, "mode");
  // The mode picks the table that holds the operand. For example, "list" files the bound under
  // "listReferences". Any other mode leaves the table empty, so the bound comes back unchanged.
  std::string_view table = mode == "local"      ? "localReferences"
                           : mode == "list"     ? "listReferences"
                           : mode == "property" ? "properties"
                                                : "";
  if (table.empty() || !bound.IsObject()) return bound;
  json::Value operands = json::Value::NewObject(1);
  operands.Obj().Set("axisControlBound0", bound);
  json::Value expression = json::Value::NewObject(3);
  expression.Obj().Set("expression", json::Value::String("$axisControlBound0"));
  expression.Obj().Set("mode", json::Value::String("expression"));
  expression.Obj().Set(table, std::move(operands));
  return expression;
}

bool lowerAxisControlBoundSources(json::Value& value) {
  bool lowered = false;
  if (value.IsArray()) {
    // The recursive call comes first so that every element is visited even after an earlier one
    // set lowered. With lowered on the left, || would skip the remaining elements.
    for (json::Value& e : value.Arr()) lowered = lowerAxisControlBoundSources(e) || lowered;
    return lowered;
  }
  if (!value.IsObject()) return false;
  const std::string_view control = json::TextMember(&value, "template");
  const bool axisControl = control == "speed-control" || control == "percentage-control";
  for (json::Member& m : value.Obj()) {
    const std::string_view key = m.Key();
    // These two keys are skipped at every level, not only inside control blocks.
    if (key == "initialValue" || key == "valueLists") continue;
    if (axisControl && (key == "minimum" || key == "maximum") && !m.value.IsNull()) {
      const std::string_view mode = json::TextMember(&m.value, "mode");
      if (numeric(m.value) || mode == "local" || mode == "list" || mode == "property") {
        m.value = axisControlBoundSource(m.value);
        lowered = true;
      }
      // A bound is never descended into, whether or not it was rewritten, so a parameter source or
      // an already lowered expression is kept whole.
      continue;
    }
    lowered = lowerAxisControlBoundSources(m.value) || lowered;
  }
  return lowered;
}

}  // namespace authoring
