// The checks of the values a draft holds: value sources of every mode, objects that name a
// variable, variable references in node-id members, event values and machine expressions.
#include <map>
#include <string>

#include "core/authoring/builder/builder.h"
#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/module/referencechecks.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

// Issue messages handed to path.fail. kUnknownInputNamed ends in a space because expression
// appends the unknown input's name to it.
constexpr char kUnknownInputSource[] = "Unknown component input";
constexpr char kUnknownInputNamed[] = "Unknown component input ";
constexpr char kVariableInputType[] = "Component variable input has an incompatible scalar type";
constexpr char kInputType[] = "Component input has an incompatible scalar type";
constexpr char kInputMember[] = "Unknown scalar input member";
constexpr char kLocalType[] = "Local source has an incompatible scalar type";
constexpr char kIndexedType[] = "Indexed source has an incompatible scalar type";
constexpr char kVariableType[] = "Variable source has an incompatible scalar type";
constexpr char kUnknownProperty[] = "Unknown resource property";
constexpr char kPropertyType[] = "Resource property has an incompatible scalar type";
constexpr char kWritableSetpoint[] = "Axis control setpoint requires a writable catalog leaf";
constexpr char kArrayIndex[] = "Invalid catalog array index";
constexpr char kMemberPath[] = "Unknown catalog member path";
constexpr char kValueType[] = "Value has an incompatible scalar type";
constexpr char kEventVariable[] = "Incompatible event variable";
constexpr char kEventValue[] = "Incompatible event value";
constexpr char kExpressionVariables[] = "Expression requires numeric or Boolean scalar variables";

using Status = base::Status;

// "boolean", "string" or "number" for a JSON scalar; "" for anything else.
std::string_view ScalarKind(const json::Value* v) {
  // Null gives "", as do arrays, objects and JSON null. Whether a value counts as "number" is left
  // to numeric.
  if (v == nullptr) return "";
  if (v->IsBool()) return "boolean";
  if (v->IsString()) return "string";
  return numeric(*v) ? "number" : "";
}

// True when the object has no usable "mode" member. objectValue uses this to treat mode-less
// objects, such as a bare {"kind","id"} variable reference or a parameterId holder, apart from
// value sources.
bool NoMode(const json::Value& v) { return json::NonNullMember(&v, "mode") == nullptr; }

// The expected kind of a member of a value source by its name and the source's "template".
std::string_view MemberKind(std::string_view blockTemplate, std::string_view name) {
  // The seven listed names expect "number" under any template. "reference" expects "number" only
  // for progress and gauge. For example, MemberKind("gauge", "reference") is "number", while
  // MemberKind("bar", "reference") is "", which means no expectation.
  for (std::string_view n :
       {"index", "minimum", "maximum", "increment", "stepSource", "axisMinimum", "axisMaximum"}) {
    if (name == n) return "number";
  }
  if (name == "reference" && (blockTemplate == "progress" || blockTemplate == "gauge")) {
    return "number";
  }
  return "";
}

}  // namespace

// configuration_ points into document at options.configuration. expanded_ indexes expandedList_,
// which is declared before it, so the list has already been moved in when its address is taken.
// own_ indexes only the configuration's own "parameters", which nodeID uses.
draftReferenceCheck::draftReferenceCheck(const json::Value& document, json::Value expanded,
                                         validationContext* context)
    : document_(document),
      configuration_(objectMember(objectMember(&document, "options"), "configuration")),
      expandedList_(std::move(expanded)),
      context_(context),
      expanded_(context, &expandedList_),
      own_(context, json::NonNullMember(configuration_, "parameters")) {}

// Any other kind, including an empty one, is returned unchanged. Callers compare the result
// directly with an expected kind.
std::string_view draftReferenceCheck::VariableKind(const json::Value* variable) {
  std::string_view kind = json::TextMember(variable, "kind");
  return kind == "text" || kind == "state" ? "string" : kind;
}

// The FirstByID over "variableTypes" is built on the first call and reused for the rest of the
// walk.
const json::Value* draftReferenceCheck::variableType(std::string_view id) {
  if (!types_) types_.emplace(listMember(configuration_, "variableTypes"));
  return types_->find(id);
}

// numeric is false for a plain parameterId holder and true for the axis-control variables in
// objectValue.
Status draftReferenceCheck::require(std::string_view id, pathStack& path, bool numeric) {
  return RequireIndexed(expanded_, id, path, numeric);
}

// Absent or null values always pass. Arrays check each element in order and stop at the first
// failure. Objects go to inputSource when their mode is "input" and to objectValue otherwise. A
// scalar must match expected when one is given: for example, expected "number" with true fails
// with kValueType.
Status draftReferenceCheck::value(const json::Value* v, pathStack& path, const inputScope* scope,
                                  std::string_view expected) {
  if (v == nullptr || v->IsNull()) return {};
  if (v->IsArray()) {
    for (size_t i = 0; i < v->Arr().size(); ++i) {
      // The index stays on the path only during this element's check, so an issue points at the
      // element.
      pathSteps at(path, {static_cast<int64_t>(i)});
      if (Status s = value(&v->Arr()[i], path, scope, expected); !s) return s;
    }
    return {};
  }
  if (v->IsObject()) {
    if (json::TextMember(v, "mode") == "input") return inputSource(*v, path, scope, expected);
    return objectValue(*v, path, scope, expected);
  }
  if (!expected.empty() && ScalarKind(v) != expected) return path.fail(kValueType);
  return {};
}

// The input must be named in the scope. After that, its Local slot is reported, its bound variable
// is checked against the expected kind, and the input definition's type and any "member" are
// checked. The first failure is returned.
Status draftReferenceCheck::inputSource(const json::Value& v, pathStack& path,
                                        const inputScope* scope, std::string_view expected) {
  const std::string_view name = json::TextMember(&v, "name");
  const scopeEntry* entry = nullptr;
  if (scope != nullptr) {
    if (auto it = scope->find(name); it != scope->end()) entry = &it->second;
  }
  if (entry == nullptr) return path.fail(kUnknownInputSource);
  // The visiting set records the inputs already followed in one resolution. It is cleared before
  // the bound-variable resolution so that the second walk starts from nothing.
  visitingSet visiting;
  auto local = draftLocalReference(&v, scope, visiting);
  // Issues from these helpers carry an empty path, so the current path segments are prefixed onto
  // them.
  if (!local) return std::unexpected(PrefixIssue(local.error(), path.segments()));
  if (*local && context_ != nullptr) {
    if (Status s = context_->local(&**local, path); !s) return s;
  }
  visiting.clear();
  base::Result<std::string> bound = draftBoundVariable(&v, scope, visiting);
  if (!bound) return std::unexpected(PrefixIssue(bound.error(), path.segments()));
  if (!bound->empty()) {
    // A bound variable in the expanded list must have the expected kind and be scalar.
    if (const json::Value* variable = expanded_.find(*bound)) {
      if (!expected.empty() && (VariableKind(variable) != expected || !scalarVariable(variable))) {
        return path.fail(kVariableInputType);
      }
    } else {
      // For an id outside the expanded list, the context's expected shape constrains the kind only
      // when it was found. The id is then passed to missing, whose failing status ends the check.
      ExpectedShape shape = validationContext::expectedKind(context_, *bound);
      if (!expected.empty() && shape.found && (!shape.scalar || shape.kind != expected)) {
        return path.fail(kVariableInputType);
      }
      if (Status s = validationContext::missing(context_, *bound, path); !s) return s;
    }
  }
  const json::Value& definition = entry->Definition;
  const std::string_view type = json::TextMember(&definition, "type");
  // A "variable" input passes here for any expected kind, because its bound variable was checked
  // above. For example, a "string" input where "number" is expected fails with kInputType.
  if (!expected.empty() && type != "variable" && type != expected) return path.fail(kInputType);
  const std::string_view member = json::TextMember(&v, "member");
  if (!member.empty()) {
    // A member is only looked up on a non-array variable input, in the variable type named by its
    // "typeId". The member found must be non-array and carry a "dataType".
    const json::Value* found =
        type == "variable" && !isTrue(&definition, "isArray")
            ? findIndexedMember(variableType(json::TextMember(&definition, "typeId")), member)
            : nullptr;
    if (found == nullptr || isTrue(found, "isArray") ||
        json::NonNullMember(found, "dataType") == nullptr) {
      return path.fail(kInputMember);
    }
  }
  return {};
}

Status draftReferenceCheck::objectValue(const json::Value& v, pathStack& path,
                                        const inputScope* scope, std::string_view expected) {
  const std::string_view mode = json::TextMember(&v, "mode");
  const bool noMode = NoMode(v);
  const std::string_view kind = json::TextMember(&v, "kind");
  const std::string_view blockTemplate = json::TextMember(&v, "template");
  // A Local slot is reported to the context before its type is compared.
  if (mode == "local" && context_ != nullptr) {
    if (Status s = context_->local(&v, path); !s) return s;
  }
  // With an expectation, a constant is checked only through source on its "value", and the member
  // walk below is skipped. Without one, it falls through to the walk.
  if (mode == "constant" && !expected.empty()) {
    return source(json::MemberOf(&v, "value"), expected, path, scope);
  }
  // The slot's "type" must equal the expected kind exactly. An empty type fails whenever a kind is
  // expected.
  if (mode == "local" && !expected.empty() && json::TextMember(&v, "type") != expected) {
    return path.fail(kLocalType);
  }
  const std::string_view parameterID = json::TextMember(&v, "parameterId");
  // A parameterId on a mode-less object must exist in the expanded index, without the numeric
  // requirement.
  if (!parameterID.empty() && noMode) {
    pathSteps at(path, {"parameterId"});
    if (Status s = require(parameterID, path, false); !s) return s;
  }
  // In the indexed modes, the kind comes from the indexed analysis, normalized like VariableKind.
  // An empty analysed kind does not constrain.
  if (mode == "parameter" || mode == "indexed-parameter" || mode == "indexed-path") {
    if (mode != "parameter") {
      base::Result<indexedAnalysis> analysis = indexed(v, path, scope);
      if (!analysis) return std::unexpected(analysis.error());
      std::string_view kind = analysis->Kind;
      if (kind == "text" || kind == "state") kind = "string";
      if (!expected.empty() && !kind.empty() && kind != expected) return path.fail(kIndexedType);
    }
    if (!parameterID.empty()) {
      // Only "parameter" mode compares a known variable's kind and scalarity here; the indexed
      // modes rely on the analysis above. An unknown id is checked against the context's shape in
      // all three modes and then reported at "parameterId".
      if (const json::Value* variable = expanded_.find(parameterID)) {
        if (mode == "parameter" && !expected.empty() &&
            (VariableKind(variable) != expected || !scalarVariable(variable))) {
          return path.fail(kVariableType);
        }
      } else {
        ExpectedShape shape = validationContext::expectedKind(context_, parameterID);
        if (!expected.empty() && shape.found && (!shape.scalar || shape.kind != expected)) {
          return path.fail(kVariableType);
        }
        pathSteps at(path, {"parameterId"});
        if (Status s = validationContext::missing(context_, parameterID, path); !s) return s;
      }
    }
  }
  bool unknownVariable = false;
  // An object that names a variable by "kind" "variable" and "id".
  if (kind == "variable" && (mode == "property" || (noMode && v.Obj().size() == 2))) {
    const std::string_view id = json::TextMember(&v, "id");
    if (expanded_.find(id) == nullptr) {
      unknownVariable = true;
      pathSteps at(path, {"id"});
      if (Status s = validationContext::missing(context_, id, path); !s) return s;
    }
  }
  // listPropertyKinds gives the property's kind, and an empty result means the property is
  // unknown. ResourceProperties is built lazily from the document and the expanded list, and it
  // must resolve the whole object. Media properties and unknown variables skip that resolution.
  if (mode == "property" && kind != "input") {
    const std::string_view property = json::TextMember(&v, "property");
    const std::string_view propertyKind = listPropertyKinds(kind, property);
    if (propertyKind.empty()) return path.fail(kUnknownProperty);
    if (!expected.empty() && propertyKind != expected) return path.fail(kPropertyType);
    if (kind != "media" && !(kind == "variable" && unknownVariable)) {
      if (!resources_) resources_.emplace(document_, expandedList_);
      if (!resources_->resolve(v)) return path.fail(kUnknownProperty);
    }
  }
  // The "expression" member is checked against the value's own expected kind, with the object as
  // owner so that its operands resolve through its reference tables.
  if (const std::string_view text = json::TextMember(&v, "expression"); !text.empty()) {
    pathSteps at(path, {"expression"});
    if (Status s = expression(text, expected, path, &v, scope); !s) return s;
  }
  // For speed and percentage controls, each non-empty variable id among the four names must exist
  // and be numeric. The setpoint must also have "access" "read-write".
  const bool axisControl =
      blockTemplate == "speed-control" || blockTemplate == "percentage-control";
  if (axisControl) {
    const json::Value* variables = objectMember(&v, "variables");
    pathSteps at(path, {"variables"});
    for (std::string_view name : {"setpoint", "actualSpeed", "minimum", "maximum"}) {
      const std::string_view id = json::TextMember(variables, name);
      if (id.empty()) continue;
      pathSteps member(path, {name});
      if (Status s = require(id, path, true); !s) return s;
      const json::Value* variable = name == "setpoint" ? expanded_.find(id) : nullptr;
      if (variable != nullptr && json::TextMember(variable, "access") != "read-write") {
        return path.fail(kWritableSetpoint);
      }
    }
  }
  // Every remaining member is walked. "initialValue" is skipped, and so is "variables" for axis
  // controls because it was checked above. A string nodeId-like member gets nodeID before the
  // generic check. "expression" was already checked at the owner's kind. Other non-empty
  // "*Expression" strings must be Boolean expressions without an owner. Everything else recurses
  // with MemberKind's expectation.
  for (const json::Member& m : v.Obj()) {
    const std::string_view name = m.Key();
    if (name == "initialValue" || (axisControl && name == "variables")) continue;
    pathSteps at(path, {name});
    if ((name == "nodeId" || name.ends_with("NodeId")) && m.value.IsString()) {
      if (Status s = nodeID(m.value.Str(), path); !s) return s;
    }
    if (name == "expression") continue;
    if (name.ends_with("Expression") && m.value.IsString() && !m.value.Str().empty()) {
      if (Status s = expression(m.value.Str(), "boolean", path, nullptr, scope); !s) return s;
    } else if (Status s = value(&m.value, path, scope, MemberKind(blockTemplate, name)); !s) {
      return s;
    }
  }
  return {};
}

// Text that is not a variable reference passes. Leading dots are stripped from the member, and the
// member is normalized before the full "id.member" is tested against the context's blocked set.
Status draftReferenceCheck::nodeID(std::string_view text, pathStack& path) {
  const variableRef ref = variableReference(text);
  if (!ref.Found) return {};
  std::string_view rawMember = ref.Member;
  while (rawMember.starts_with('.')) rawMember.remove_prefix(1);
  const std::string member = DottedMemberPath(rawMember);
  std::string full(ref.ID);
  if (!member.empty()) full += "." + member;
  if (context_ != nullptr && context_->IsBlocked(full)) {
    if (Status s = validationContext::missing(context_, full, path); !s) return s;
  }
  // The root is looked up among the configuration's own parameters, not the expanded list.
  const json::Value* variable = own_.find(ref.ID);
  if (variable == nullptr) return validationContext::missing(context_, ref.ID, path);
  std::string_view rest = member;
  // For an array variable, the first member segment must be a canonical index and only the
  // remainder is checked further. For example, "3.flow" checks "3" and then "flow".
  if (!rest.empty() && isTrue(variable, "isArray")) {
    const size_t dot = rest.find('.');
    if (!indexedArrayIndex(rest.substr(0, dot)).Canonical) return path.fail(kArrayIndex);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  if (rest.empty()) return {};
  // Only a structured variable can have a member path. The path must equal a declared member path
  // of its type or satisfy Below with one. The local string shadows the pathStack parameter only
  // inside the loop, so the fail after it uses the parameter.
  if (isTrue(variable, "structured")) {
    const json::Value* type = variableType(json::TextMember(variable, "typeId"));
    for (const json::Value& m : listMember(type, "members")) {
      const std::string path = DottedMemberPath(json::TextMember(&m, "path"));
      if (path == rest || Below(path, rest)) return {};
    }
  }
  return path.fail(kMemberPath);
}

// Event values compare with expected exactly. A constant is unwrapped recursively. A known
// variable in "parameter" mode must match the kind and be scalar. An expression source is analysed
// with itself as owner. Other objects go through value. A scalar of the wrong kind, such as "1"
// where "boolean" is expected, fails with kEventValue.
Status draftReferenceCheck::source(const json::Value* v, std::string_view expected, pathStack& path,
                                   const inputScope* scope) {
  if (v != nullptr && v->IsObject()) {
    const std::string_view mode = json::TextMember(v, "mode");
    if (mode == "constant") return source(json::MemberOf(v, "value"), expected, path, scope);
    if (mode == "parameter") {
      const json::Value* variable = expanded_.find(json::TextMember(v, "parameterId"));
      if (variable != nullptr &&
          (VariableKind(variable) != expected || !scalarVariable(variable))) {
        return path.fail(kEventVariable);
      }
    }
    if (mode != "expression") return value(v, path, scope, expected);
    pathSteps at(path, {"expression"});
    return expression(json::TextMember(v, "expression"), expected, path, v, scope);
  }
  if (ScalarKind(v) != expected) return path.fail(kEventValue);
  return {};
}

// Each "@name" or "@name.member" is replaced by a "$draftInputN" placeholder whose kind comes from
// the scope. For example, "@speed > 3" becomes "$draftInput0 > 3", with draftInput0 mapped to
// speed's "type". Reference faults are collected during the scan, and only the last one is
// reported, before parsing.
Status draftReferenceCheck::expression(std::string_view text, std::string_view expected,
                                       pathStack& path, const json::Value* owner,
                                       const inputScope* scope) {
  std::map<std::string, std::string, std::less<>> kinds;
  std::string rewritten;
  std::string noted;
  size_t copied = 0;
  int counter = 0;
  for (auto ref = NextInputReference(text, 0); ref; ref = NextInputReference(text, ref->End)) {
    std::string name = "draftInput" + std::to_string(counter++);
    rewritten.append(text.substr(copied, ref->Begin - copied));
    rewritten += "$" + name;
    copied = ref->End;
    std::string kind;
    const scopeEntry* entry = nullptr;
    if (scope != nullptr) {
      if (auto it = scope->find(ref->Name); it != scope->end()) entry = &it->second;
    }
    if (entry == nullptr) {
      noted = kUnknownInputNamed + std::string(ref->Name);
    } else {
      kind = json::TextMember(&entry->Definition, "type");
    }
    if (!ref->Member.empty()) {
      const json::Value* member =
          entry == nullptr
              ? nullptr
              : findIndexedMember(variableType(json::TextMember(&entry->Definition, "typeId")),
                                  ref->Member);
      if (member == nullptr || isTrue(member, "isArray")) {
        noted = kInputMember;
      } else {
        kind = DataTypeKind(json::TextMember(member, "dataType"));
      }
    }
    // A variable-typed input without a member has no fixed scalar kind, so the analysis sees it as
    // unknown.
    if (kind == "variable") kind = machineexpr::kUnknown;
    kinds.insert_or_assign(std::move(name), std::move(kind));
  }
  if (!noted.empty()) return path.fail(noted);
  rewritten.append(text.substr(copied));
  base::Result<machineexpr::Expression> parsed = machineexpr::Parse(rewritten);
  if (!parsed) return path.fail(parsed.error().message);
  // Runtime symbols take their type from RuntimeSymbolType. Placeholders already have kinds, and
  // every other id is resolved through operandKind. The first failure there ends the check.
  for (const std::string& id : parsed->IDs) {
    if (std::optional<std::string_view> runtime = RuntimeSymbolType(id)) {
      kinds.try_emplace(id, *runtime);
      continue;
    }
    if (kinds.contains(id)) continue;
    base::Result<std::string> kind = operandKind(id, owner, path);
    if (!kind) return std::unexpected(kind.error());
    kinds.emplace(id, std::move(*kind));
  }
  machineexpr::Analysis analysis =
      machineexpr::Analyze(std::move(*parsed), expected, [&](std::string_view id) {
        auto it = kinds.find(id);
        return it == kinds.end() ? std::nullopt : std::optional<std::string>(it->second);
      });
  if (!analysis.ok()) return path.fail(analysis.Error->message);
  return {};
}

// Lookup order is the owner's "properties", "localReferences", "indexedReferences" and
// "listReferences", then the expanded variables, then the context. The first match wins, so an
// owner entry shadows a variable with the same id.
base::Result<std::string> draftReferenceCheck::operandKind(const std::string& id,
                                                           const json::Value* owner,
                                                           pathStack& path) {
  if (const json::Value* p = objectMember(objectMember(owner, "properties"), id)) {
    std::string_view kind = json::TextMember(p, "kind");
    // For an input-kind property, the kind that listPropertyKinds needs is held in "inputKind".
    if (kind == "input") kind = json::TextMember(p, "inputKind");
    return std::string(listPropertyKinds(kind, json::TextMember(p, "property")));
  }
  if (const json::Value* local = objectMember(objectMember(owner, "localReferences"), id)) {
    return std::string(json::TextMember(local, "type"));
  }
  if (const json::Value* r = objectMember(objectMember(owner, "indexedReferences"), id)) {
    const std::string_view root = json::TextMember(r, "parameterId");
    const std::string_view memberPath = json::TextMember(r, "memberPath");
    const json::Value* variable = expanded_.find(root);
    std::string_view dataType;
    if (variable != nullptr) {
      dataType = json::TextMember(
          findIndexedMember(variableType(json::TextMember(variable, "typeId")), memberPath),
          "dataType");
    }
    std::optional<json::Value> expectedMember;
    // When the type lookup gives no dataType and the root is unknown or structured, the context is
    // asked for the expected indexed member. Its failure ends the check.
    if (dataType.empty() && (variable == nullptr || isTrue(variable, "structured"))) {
      auto found = validationContext::expectedIndexedMember(context_, *configuration_, root,
                                                            memberPath, path);
      if (!found) return std::unexpected(found.error());
      expectedMember = std::move(*found);
      if (expectedMember) dataType = json::TextMember(&*expectedMember, "dataType");
    }
    // With an unknown root, the kind is taken from the expected member if there is one, and is
    // unknown otherwise.
    if (variable == nullptr) {
      return std::string(expectedMember ? DataTypeKind(dataType) : machineexpr::kUnknown);
    }
    // A known root whose member has no dataType falls back to the variable's own "dataType".
    if (dataType.empty()) dataType = json::TextMember(variable, "dataType");
    return std::string(DataTypeKind(dataType));
  }
  if (const json::Value* list = objectMember(objectMember(owner, "listReferences"), id)) {
    pathSteps at(path, {"listReferences"});
    pathSteps name(path, {id});
    return listAuthoringValueKindWithContext(document_, *list, context_, path);
  }
  // Plain variables in expressions must be scalar numbers or Booleans. A "string" variable fails
  // with kExpressionVariables.
  if (const json::Value* variable = expanded_.find(id)) {
    const std::string_view kind = json::TextMember(variable, "kind");
    if ((kind != machineexpr::kNumber && kind != machineexpr::kBoolean) ||
        !scalarVariable(variable)) {
      return path.fail(kExpressionVariables);
    }
    return std::string(kind);
  }
  // An unknown id is first handed to missing. If that passes, an unfound shape gives an unknown
  // kind, a scalar number or Boolean shape gives that kind, and any other shape fails.
  if (Status s = validationContext::missing(context_, id, path); !s) {
    return std::unexpected(s.error());
  }
  ExpectedShape shape = validationContext::expectedKind(context_, id);
  if (!shape.found) return std::string(machineexpr::kUnknown);
  if (shape.scalar && (shape.kind == machineexpr::kNumber || shape.kind == machineexpr::kBoolean)) {
    return shape.kind;
  }
  return path.fail(kExpressionVariables);
}

}  // namespace authoring
