// The scope of page-builder widgets: the chain of custom variables and component inputs that a
// widget's values and expressions refer to, the substitution of those references in a JSON value
// and the rendering of one resolved input as expression text.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr char kLocalDeclaration[] =
    "Local requires a unique stable declaration id and a scalar type on a widget";
inline constexpr char kCircularVariable[] = "Circular custom variable ";
inline constexpr char kLocalInitial[] =
    "Local initial value must be a constant of its declared type";
inline constexpr char kUnknownVariableReference[] = "Unknown variable reference ";
inline constexpr char kIncompatibleStructured[] =
    "Incompatible structured variable input %s: expected %s";
inline constexpr char kInvalidMember[] = "Invalid component input member ";
inline constexpr char kNoConcreteBinding[] = "Structured input has no concrete variable binding";
inline constexpr char kNonScalarMember[] = "Unknown or non-scalar component input member ";
inline constexpr char kUnresolvedProperty[] = "Unresolved resource property input ";
inline constexpr char kUnknownIndexedInput[] = "Unknown indexed component input";
inline constexpr char kIndexedSelector[] =
    "Indexed component selectors require a scalar numeric source; Boolean or nested indexed "
    "selectors are not supported";
inline constexpr char kStringLocal[] = "String Local cannot be used in numeric expressions";

// A value of the scope, or nothing: an input that resolved to no value. As a substitution
// result, nothing is the marker absentBuilderInput, which its holder drops instead of writing.
using builderValue = std::optional<json::Value>;
inline constexpr std::nullopt_t absentBuilderInput = std::nullopt;

// What a lookup answers for a name: `found` is false only when no scope declares it.
struct builderFound {
  builderValue value;
  bool found = false;
};
// The scope as a callable. An empty lookup finds nothing.
using builderLookup = std::function<base::Result<builderFound>(std::string_view name)>;
// A lookup over the members of a fixed object (nullptr: finds nothing).
builderLookup builderMapLookup(const json::Value* object);

// What every resolution is handed: the document being compiled (or none) and, for a widget's own
// custom variables, the id of that widget, which owns their Local slots.
struct builderContext {
  const json::Value* document = nullptr;
  std::optional<std::string> localOwnerID;
};

// Opens a scope over `declarations` (a list of input declarations) with the instance's
// `bindings` (an object, or nullptr for custom variables) inside `enclosing`; every declaration
// is resolved before the scope is handed out. `context` (and its document) must outlive it.
base::Result<builderLookup> resolveBuilderScope(const json::Value* declarations,
                                                const json::Value* bindings,
                                                builderLookup enclosing,
                                                const builderContext& context);

// The first entry of options.configuration.parameters whose id is `id`, or nullptr.
const json::Value* builderTypedVariable(const json::Value* document, std::string_view id);
// Whether `value` is a reference to a structured variable of the declared type and shape.
bool builderTypedInputCompatible(const json::Value& document, const json::Value& declaration,
                                 const json::Value& value);
// The variable reference to the scalar member `member` ("items[2].value") of the variable that
// `value` names; checked against the variable's type when a document is given.
base::Result<json::Value> builderInputMember(const json::Value* document, const builderValue& value,
                                             std::string_view member);

// A copy of `value` with every input reference and @-reference replaced from `lookup`; nothing
// when `value` itself is an input reference that resolved to nothing. `value` never changes.
base::Result<builderValue> substituteBuilderScope(const json::Value& value,
                                                  const builderLookup& lookup, bool lowerVariables,
                                                  const builderContext& context);

// Operand names already used in an expression.
using builderOperands = std::set<std::string, std::less<>>;
// One resolved input as expression text. Sources that need an operand get a fresh "$" name,
// registered in the matching table (objects) and in `named`; without a `local` table, Local
// operands go to a table that is thrown away.
base::Result<std::string> builderScopedExpression(const builderValue& value,
                                                  json::Value& properties, builderOperands& named,
                                                  json::Value& indexed, json::Value& lists,
                                                  json::Value* local = nullptr);

}  // namespace authoring
