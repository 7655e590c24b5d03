// The reference checks of an editor draft: a variable, a component input or a Local slot that a
// machine draft names, checked against what the draft declares. Unknown variables go to the
// validation context as diagnostics; any other fault is the one Issue that ends the walk. The draft
// walk (draft/draftwalk.h) and the function check of the configuration use them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/authoring/configuration/resourceproperties.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/indexed.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// One entry of an input scope: a custom variable of a widget or an input definition of a
// component, with the Local slot it stands for and the variable an instance binds to it.
struct scopeEntry {
  json::Value Definition;
  json::Value Local;    // the Local slot record, null when none
  std::string BoundID;  // empty when none
};
// Input scope: entries by name.
using inputScope = std::map<std::string, scopeEntry, std::less<>>;
// Input names being followed in one resolution.
using visitingSet = std::set<std::string, std::less<>>;

// The Local slot record of a custom variable whose "storage" is "local", declared on the widget
// `ownerID`.
base::Result<json::Value> draftLocalDeclaration(const json::Value& variable,
                                                std::string_view ownerID, const pathView& path);
// The Local slot that `value` stands for through the scope, or nothing. Issues have an empty path.
base::Result<std::optional<json::Value>> draftLocalReference(const json::Value* value,
                                                             const inputScope* scope,
                                                             visitingSet& visiting);
// The variable id that `value` stands for through the scope, or "". Issues have an empty path.
base::Result<std::string> draftBoundVariable(const json::Value* value, const inputScope* scope,
                                             visitingSet& visiting);
// A component input reference "@name" or "@name.member" inside an expression text.
struct inputReference {
  size_t Begin = 0, End = 0;  // the bytes of the whole reference
  std::string_view Name;
  std::string_view Member;  // the member path after the dot, or empty
};
// The first component input reference at or after `from`, or nothing.
std::optional<inputReference> NextInputReference(std::string_view text, size_t from);

// Whether every index of an indexed source is constant.
base::Result<bool> draftIndexedSourceConstant(const json::Value& source);

// The reference checker of one walk. Expected kinds are "number", "boolean", "string" or empty
// (no expectation); scopes may be null (no component input in scope).
class draftReferenceCheck {
 public:
  // Over `document` (which holds options.configuration) with the configuration's expanded
  // parameter list `expanded`.
  draftReferenceCheck(const json::Value& document, json::Value expanded,
                      validationContext* context);
  draftReferenceCheck(const draftReferenceCheck&) = delete;
  draftReferenceCheck& operator=(const draftReferenceCheck&) = delete;

  // The value check.
  base::Status value(const json::Value* v, pathStack& path, const inputScope* scope,
                     std::string_view expected);
  // The event-value check.
  base::Status source(const json::Value* v, std::string_view expected, pathStack& path,
                      const inputScope* scope);
  // The expression check; `owner` is the value source that carries the expression, or null.
  base::Status expression(std::string_view text, std::string_view expected, pathStack& path,
                          const json::Value* owner, const inputScope* scope);
  // One member of a widget's "inputBindings".
  base::Status binding(const json::Value& widget, std::string_view propertyPath,
                       const json::Value* bound, pathStack& path, const inputScope* scope);
  // The analysis of an indexed source of the draft.
  base::Result<indexedAnalysis> indexed(const json::Value& source, pathStack& path,
                                        const inputScope* scope);

  const json::Value& document() const { return document_; }
  const json::Value& configuration() const { return *configuration_; }
  validationContext* context() const { return context_; }
  ParameterIndex& expanded() { return expanded_; }
  // The kind of a known variable: its "kind" with "text" and "state" read as "string".
  static std::string_view VariableKind(const json::Value* variable);
  // The configuration's "variableTypes" entry of `id`, or nullptr.
  const json::Value* variableType(std::string_view id);

 private:
  base::Status inputSource(const json::Value& v, pathStack& path, const inputScope* scope,
                           std::string_view expected);
  base::Status objectValue(const json::Value& v, pathStack& path, const inputScope* scope,
                           std::string_view expected);
  base::Status nodeID(std::string_view text, pathStack& path);
  base::Status require(std::string_view id, pathStack& path, bool numeric);
  base::Result<std::string> operandKind(const std::string& id, const json::Value* owner,
                                        pathStack& path);

  const json::Value& document_;
  const json::Value* configuration_;
  json::Value expandedList_;
  validationContext* context_;
  ParameterIndex expanded_;
  ParameterIndex own_;
  std::optional<ResourceProperties> resources_;
  std::optional<FirstByID> types_;
};

}  // namespace authoring
