// Legacy synoptic overlays and the toolbar, the last parts of the configuration check.
#include <string>
#include <unordered_set>
#include <utility>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/internal/listwalk.h"
#include "core/authoring/configuration/toolbar.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/referencechecks.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Reported at the item's refId when the referenced parameter exists but its kind is anything other
// than "number", including a parameter with no kind.
constexpr char kNumericWidget[] = "Numeric widget requires a numeric parameter";
constexpr char kStepperIncrement[] = "Stepper increment must be greater than zero";
constexpr char kDuplicateTarget[] = "Duplicate toolbar target";
constexpr char kUnknownTarget[] = "Unknown toolbar target";

using Status = base::Status;

}  // namespace

// Only items of type "parameter" whose widget is stepper, progress or gauge are checked; every
// other item passes untouched. A refId naming no parameter is not reported here: variable stays
// null and only the item's own bounds are checked.
base::Status configurationCheck::legacyOverlay(const json::Value* item, pathStack& path) {
  const json::Value& i = objectOrEmpty(item);
  std::string_view widget = json::TextMember(&i, "widget");
  const bool stepper = widget == "stepper";
  if (json::TextMember(&i, "type") != "parameter" ||
      (!stepper && widget != "progress" && widget != "gauge")) {
    return {};
  }
  const json::Value* variable = byID("parameters", json::TextMember(&i, "refId"));
  if (variable != nullptr && json::TextMember(variable, "kind") != "number") {
    return failAt(path, {"refId"}, kNumericWidget);
  }
  // The third member depends on the widget: a stepper checks "increment", a gauge or progress
  // checks "reference". Each member is pushed on the path so that errors read like "reference
  // parameterId".
  for (std::string_view member : {"minimum", "maximum", stepper ? "increment" : "reference"}) {
    const json::Value* source = json::NonNullMember(&i, member);
    path.push(member);
    if (Status s = NumericSourceIndexed(source, expanded_, path, false); !s) return s;
    // Parameter-mode sources are checked a second time against own_ with the flag set. The tests
    // show that this rejects an array element reference such as "levels.1", which the expanded
    // list accepts.
    if (asObject(source) != nullptr && json::TextMember(source, "mode") == "parameter") {
      if (Status s = NumericSourceIndexed(source, own_, path, true); !s) return s;
    }
    path.pop();
  }
  // An item's own bound overrides the variable's. For example, parameter "same" has bounds 3..3,
  // and an item maximum of 4 makes the range 3..4, which passes.
  auto bound = [&](std::string_view member) {
    const json::Value* own = json::NonNullMember(&i, member);
    return own != nullptr ? own : json::NonNullMember(variable, member);
  };
  // The tests show that equal bounds fail ("Minimum must be lower than maximum"), and the error is
  // placed at "maximum".
  if (Status s = constantRange(bound("minimum"), bound("maximum"), {path, {"maximum"}}, true); !s) {
    return s;
  }
  if (!stepper) return {};
  // Only an increment that yields a constant is compared: the expression "2 - 3" gives -1 and
  // fails, while a parameter-mode increment yields no value and is not compared.
  std::optional<double> step = constantValue(json::NonNullMember(&i, "increment"));
  if (step && *step <= 0) return failAt(path, {"increment"}, kStepperIncrement);
  return {};
}

base::Status configurationCheck::toolbar(pathStack& path) {
  const json::Value* items = json::NonNullMember(&configuration, "toolbar");
  // Repeated item ids are reported first, at "toolbar N id", before any target is compared.
  if (Status s = unique(items, "id", {path, {"toolbar"}}); !s) return s;
  std::unordered_set<std::string> targets;
  return eachElement(path, &configuration, "toolbar", [&](const json::Value& entry) -> Status {
    // The key separates a page with a tab from the same page without one, so only an exact repeat
    // of the target fails.
    if (!targets.insert(ToolbarTargetKey(entry)).second) return path.fail(kDuplicateTarget);
    auto find = [&](std::string_view collection, std::string_view id) {
      return byID(collection, id);
    };
    switch (ToolbarTargetOf(entry, find)) {
      case ToolbarTarget::kFound:
        return {};
      case ToolbarTarget::kUnknownTarget:
        return path.fail(kUnknownTarget);
      case ToolbarTarget::kUnknownTab:
        // The message carries the entry's tabId, e.g. "Unknown reference other".
        return path.fail(kUnknownReference + std::string(json::TextMember(&entry, "tabId")));
    }
    // Every enumerator returns above, so control reaches this only for a value outside the enum.
    std::unreachable();
  });
}

}  // namespace authoring
