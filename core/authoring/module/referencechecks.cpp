/*
 * Implements the cross-reference checks. refineAlarms compares the number of alarm entries with a
 * limit, then passes ids and slots to the shared validators. The expression checks and the
 * numeric-source check all go through CheckExpression, together with a finder that maps a variable
 * id to its parameter. CheckExpression analyses the text twice. The first pass only collects
 * variable ids, so that each can be classed as a runtime symbol, a listed parameter, or an id that
 * is missing or expected by the draft context. The second pass type-checks the whole expression
 * with the kinds that this classing gives. The public functions differ only in how they build the
 * finder.
 */
#include "core/authoring/module/referencechecks.h"

#include <functional>
#include <string>
#include <utility>

#include "core/authoring/engine/validators.h"
#include "core/json/member.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

// The same message is used whether the limit came from maxAlarms or from the summed group
// capacities.
constexpr char kAlarmCount[] = "Alarm entries must not exceed maxAlarms";
// The offending id is appended to this prefix.
constexpr char kNumericOrBoolean[] = "Expression parameter must be numeric or boolean: ";

// Finds the parameter that an expression's variable names (nullptr: none).
using finder = std::function<const json::Value*(std::string_view id)>;

// Every other kind fails this test, including the draft kind kUnknown, which CheckExpression lets
// through separately.
bool NumericOrBoolean(std::string_view kind) {
  return kind == machineexpr::kNumber || kind == machineexpr::kBoolean;
}

// Returns the first failure it finds. Ids are handled in the order the first analysis lists them,
// so once an id fails, the later ids are neither checked nor recorded.
base::Status CheckExpression(const json::Value* expression, std::string_view expected,
                             const finder& find, validationContext* context, const pathView& path) {
  std::string_view text = json::TextOf(expression);
  // An empty text passes without any analysis.
  if (text.empty()) return {};
  // Syntax and types of the text are the business of the expression's own effect.
  machineexpr::Analysis first = machineexpr::Analyze(text, expected);
  if (!first.ok()) return {};
  for (const std::string& id : first.IDs) {
    // Runtime symbols are looked at first, so a parameter with the same id is never consulted.
    if (RuntimeSymbolType(id)) continue;
    if (const json::Value* p = find(id)) {
      std::string_view kind = json::TextMember(p, "kind");
      // In a draft, a parameter of kind kUnknown is tolerated; without a context it fails like a
      // text parameter.
      if (!NumericOrBoolean(kind) && (context == nullptr || kind != machineexpr::kUnknown)) {
        return path.fail(kNumericOrBoolean + id);
      }
      continue;
    }
    // Without a context this fails with the unknown-variable message. With a context, the id is
    // recorded as a diagnostic and the loop goes on, so "$old + $n + $y" records "old y" and still
    // passes.
    if (auto s = validationContext::missing(context, id, path); !s) return s;
    ExpectedShape shape = validationContext::expectedKind(context, id);
    // An id the draft expects must still be a numeric or Boolean scalar, so "$gone > 1" fails in a
    // draft because "gone" is expected as text.
    if (shape.found && (!shape.scalar || !NumericOrBoolean(shape.kind))) {
      return path.fail(kNumericOrBoolean + id);
    }
  }
  // The resolver gives kinds in the same order of precedence as the loop. In a draft, kUnknown for
  // every other id lets the type check go around ids that were only recorded.
  machineexpr::Analysis second =
      machineexpr::Analyze(text, expected, [&](std::string_view id) -> std::optional<std::string> {
        if (std::optional<std::string_view> type = RuntimeSymbolType(id)) return std::string(*type);
        if (const json::Value* p = find(id)) return std::string(json::TextMember(p, "kind"));
        ExpectedShape shape = validationContext::expectedKind(context, id);
        if (shape.found) return shape.kind;
        if (context != nullptr) return std::string(machineexpr::kUnknown);
        return std::nullopt;
      });
  // Only this pass reports type errors, and its message is used as it is. For example, "$n"
  // expected as boolean gives "expression must return boolean".
  if (!second.ok()) return path.fail(second.Error->message);
  return {};
}

}  // namespace

// The limit is the sum of every group's capacity when "groups" is non-null, and maxAlarms is then
// ignored; otherwise it is maxAlarms. An absent value counts as 0. Two groups of capacity 2 allow
// four entries even with maxAlarms 0, while "groups":[] or "groups":"x" give a limit of 0.
base::Status refineAlarms(const json::Value* alarms, const pathView& path) {
  double limit = numberMember(alarms, "maxAlarms").value_or(0);
  const json::Value* groups = json::NonNullMember(alarms, "groups");
  if (groups != nullptr) {
    limit = 0;
    for (const json::Value& g : listOf(groups)) limit += numberMember(&g, "capacity").value_or(0);
  }
  const json::Value* entries = json::NonNullMember(alarms, "entries");
  // A null or absent "entries" lists as empty, so a limit of 0 still passes it.
  if (static_cast<double>(listOf(entries).size()) > limit) {
    return failAt(path, {"entries"}, kAlarmCount);
  }
  // Entry ids must be unique even when there are no groups.
  if (auto s = unique(entries, "id", {path, {"entries"}}); !s) return s;
  // Without groups there are no slots to check.
  if (groups == nullptr) return {};
  if (auto s = unique(groups, "id", {path, {"groups"}}); !s) return s;
  // The slot rules (an index outside a group, two entries on one index) run before the
  // missing-group loop, so their failure wins over a later entry that has no group.
  if (auto s = arrayIssues(groups, entries, {path, {"entries"}}); !s) return s;
  const json::Array& list = listOf(entries);
  // Once groups exist, every entry needs both a groupId and an index. A failure is reported at the
  // "index" path of the first entry that lacks either.
  for (size_t i = 0; i < list.size(); ++i) {
    if (json::TextMember(&list[i], "groupId").empty() ||
        json::NonNullMember(&list[i], "index") == nullptr) {
      return failAt(path, {"entries", static_cast<int64_t>(i), "index"}, "missingGroup");
    }
  }
  return {};
}

// Builds a one-off index. A caller checking many expressions against one list should build the
// ParameterIndex once and call the Indexed form.
base::Status expressionReferences(const json::Value* expression, std::string_view expected,
                                  const json::Value* parameters, const pathView& path,
                                  validationContext* context) {
  ParameterIndex index(context, parameters);
  return ExpressionReferencesIndexed(expression, expected, index, path);
}

base::Status numericSource(const json::Value* source, const json::Value* parameters,
                           const pathView& path, bool checkParameter, validationContext* context) {
  ParameterIndex index(context, parameters);
  return NumericSourceIndexed(source, index, path, checkParameter);
}

// The context used for diagnostics and expected kinds is the one the index carries.
base::Status ExpressionReferencesIndexed(const json::Value* expression, std::string_view expected,
                                         ParameterIndex& parameters, const pathView& path) {
  return CheckExpression(
      expression, expected, [&](std::string_view id) { return parameters.find(id); },
      parameters.context(), path);
}

base::Status ExpressionReferencesFinding(const json::Value* expression, std::string_view expected,
                                         const finder& find, validationContext* context,
                                         const pathView& path) {
  return CheckExpression(expression, expected, find, context, path);
}

// Only the "expression" mode, and the "parameter" mode with checkParameter, are examined. Every
// other mode, such as "constant" or "indexed-parameter", passes.
base::Status NumericSourceIndexed(const json::Value* source, ParameterIndex& parameters,
                                  const pathView& path, bool checkParameter) {
  std::string_view mode = json::TextMember(source, "mode");
  if (mode == "expression") {
    // The operands are the list operands, then the parameters, then the indexed operands: each
    // operand counts as a number, and the first of an id wins.
    static const json::Value kNumberOperand = [] {
      // Built once and shared by every call. An operand found this way has kind number, so it
      // passes the numeric test and types as a number.
      json::Value v = json::Value::NewObject(1);
      v.Obj().Set("kind", json::Value::String(machineexpr::kNumber));
      return v;
    }();
    // Only key presence is read, so an operand mapped to null, as in "l":null, still counts.
    const json::Value* lists = objectMember(source, "listReferences");
    const json::Value* indexed = objectMember(source, "indexedReferences");
    validationContext* context = parameters.context();
    auto find = [&](std::string_view id) -> const json::Value* {
      // A blocked id hides all three sources, so a blocked list operand falls through to the
      // missing path and is recorded as a diagnostic in a draft.
      if (context != nullptr && context->IsBlocked(id)) return nullptr;
      // List operands shadow parameters: "$t + 1" passes with a list operand "t" even though
      // parameter "t" is text. An indexed operand "t" is only reached after the text parameter, so
      // that case fails.
      if (lists != nullptr && lists->Obj().Find(id) != nullptr) return &kNumberOperand;
      if (const json::Value* p = parameters.find(id)) return p;
      if (indexed != nullptr && indexed->Obj().Find(id) != nullptr) return &kNumberOperand;
      return nullptr;
    };
    // The expected type is always number, and failures are reported under the source's
    // "expression" path.
    return CheckExpression(json::NonNullMember(source, "expression"), machineexpr::kNumber, find,
                           context, {path, {"expression"}});
  }
  // Without checkParameter, a "parameter" source passes unexamined.
  if (checkParameter && mode == "parameter") {
    return RequireIndexed(parameters, json::TextMember(source, "parameterId"),
                          {path, {"parameterId"}}, true);
  }
  return {};
}

}  // namespace authoring
