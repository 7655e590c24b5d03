// Selection controls of variable widgets: checkboxes and switches for Boolean variables, radio
// buttons that write one value, and select boxes and radio groups whose choices come from a list.
#include "core/authoring/references/selectioncontrols.h"

#include "core/authoring/configuration/configurationcheck.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Failure messages; the "expected" variants are used when the variable is known only through the
// context's expectation.
constexpr char kScalar[] = "Selection controls require a scalar variable";
constexpr char kBoolean[] = "Checkbox and switch require a Boolean variable";
constexpr char kRadioValue[] = "Radio value must match the variable type";
constexpr char kRadioExpected[] = "Radio value must match the expected variable type";
constexpr char kChoices[] =
    "Selection requires compatible label and value columns with unique typed values";
constexpr char kChoicesExpected[] = "Selection requires compatible label and value columns";
constexpr char kUnknownList[] = "Unknown value list";

// Both column ids must be non-empty texts before the column compatibility check runs; with either
// missing, only the list id is checked.
bool HasColumnIDs(const json::Value* choices) {
  return !json::TextMember(choices, "labelColumnId").empty() &&
         !json::TextMember(choices, "valueColumnId").empty();
}

}  // namespace

base::Status configurationCheck::selectionWidget(const json::Value* widget, const pathView& path) {
  const std::string_view presentation = json::TextMember(widget, "presentation");
  const bool toggle = presentation == "checkbox" || presentation == "switch";
  const bool radio = presentation == "radio";
  const bool listed = presentation == "select" || presentation == "radio-group";
  // Other presentations, such as a stepper, pass unchecked even when their choices name an unknown
  // list.
  if (!toggle && !radio && !listed) return {};
  const json::Value* lists = json::NonNullMember(&configuration, "valueLists");
  const json::Value* choices = objectMember(widget, "choices");
  const json::Value* selected = json::NonNullMember(widget, "selectedValue");
  const std::string_view id = json::TextMember(widget, "parameterId");
  const json::Value* variable = objectMember(widget, "field");
  // An inline "field" object takes precedence; otherwise the id is looked up in the expanded
  // parameter list.
  if (variable == nullptr && !id.empty()) variable = expanded().find(id);
  // Without the variable, what the context expects of the id stands in for it.
  const bool fromVariable = variable != nullptr;
  ExpectedShape expected;
  if (!fromVariable) expected = validationContext::expectedKind(context, id);
  // With neither a variable nor an expectation, the type checks are skipped and only the list id
  // check below runs.
  if (fromVariable || expected.found) {
    const bool scalar = fromVariable ? scalarVariable(variable) : expected.scalar;
    const std::string_view kind = fromVariable                ? json::TextMember(variable, "kind")
                                  : expected.kind == "string" ? std::string_view("text")
                                                              : std::string_view(expected.kind);
    if (!scalar) return failAt(path, {"parameterId"}, kScalar);
    if (toggle && kind != "boolean") return failAt(path, {"parameterId"}, kBoolean);
    // Checked only when "selectedValue" is present and not null.
    if (radio && selected != nullptr && !selectionValueMatches(*selected, kind)) {
      return failAt(path, {"selectedValue"}, fromVariable ? kRadioValue : kRadioExpected);
    }
    // This runs before the list id check, so a select with both column ids over an unknown list
    // fails here at "choices" with the compatibility message, not with "Unknown value list".
    if (listed && HasColumnIDs(choices) && !selectionOptionsValid(lists, choices, kind)) {
      return failAt(path, {"choices"}, fromVariable ? kChoices : kChoicesExpected);
    }
  }
  // Applies to every checked presentation that has a choices object, toggles included, so a
  // checkbox naming an unknown list fails here.
  if (choices != nullptr && byID("valueLists", json::TextMember(choices, "listId")) == nullptr) {
    return failAt(path, {"choices", "listId"}, kUnknownList);
  }
  return {};
}

}  // namespace authoring
