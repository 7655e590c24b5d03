/*
 * Applies builder input bindings to page widget configuration JSON. assignBuilderBindingInConfig
 * takes one bound value at a dotted path and reduces variable, parameter, list, property,
 * resource, constant and condition sources to the form the widget stores. It checks that form
 * against the widget kind and block template, then writes it with Write. ownBuilderWidget takes a
 * copy of a widget without its child widgets and substitutes the builder scope into it. It then
 * moves local-operand conditions into inputBindings and puts the children back, and each binding
 * is either applied at once or kept in inputBindings. resolveBuilderConditionBindings later walks
 * options.configuration, applies the kept parameter targets and expression conditions, and erases
 * each one from inputBindings after it is applied.
 */
#include "core/authoring/builder/builderbindings.h"

#include <string>
#include <utility>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/builder/builderservices.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/listservices.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"
#include "core/machineexpr/expression.h"

namespace authoring {

namespace {

json::Value Text(std::string_view s) { return json::Value::String(s); }

bool OneOf(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (text == n) return true;
  }
  return false;
}

// An object without a mode that names a resource by kind and id.
bool ResourceReference(const json::Value& v) {
  // A reference needs a non-null kind and id and no non-null mode, so
  // {"kind":"variable","id":"speed"} qualifies but
  // {"mode":"parameter","kind":"variable","id":"speed"} does not.
  return v.IsObject() && json::NonNullMember(&v, "mode") == nullptr &&
         json::NonNullMember(&v, "kind") != nullptr && json::NonNullMember(&v, "id") != nullptr;
}

bool VariableReference(const json::Value& v) {
  return ResourceReference(v) && json::TextMember(&v, "kind") == "variable";
}

// Rewrites {"kind":"variable","id":"speed"} as {"mode":"parameter","parameterId":"speed"}. A
// missing id gives a null parameterId, which later lookups treat as an unknown variable.
json::Value ParameterSource(const json::Value& reference) {
  json::Value out = json::Value::NewObject(2);
  out.Obj().Set("mode", Text("parameter"));
  const json::Value* id = json::MemberOf(&reference, "id");
  out.Obj().Set("parameterId", id != nullptr ? *id : json::Value());
  return out;
}

std::string_view Mode(const json::Value& v) { return json::TextMember(&v, "mode"); }

// These modes pick their target at run time instead of naming one fixed parameter.
// ownBuilderWidget keeps bindings in these modes in inputBindings instead of writing them into the
// widget.
bool Selected(std::string_view mode) {
  return mode == "indexed-parameter" || mode == "indexed-path" || mode == "list";
}

// The field index of "block.fields.N.parameterId", or -1.
int FieldIndex(std::string_view path) {
  constexpr std::string_view kHead = "block.fields.", kTail = ".parameterId";
  // The length check rejects "block.fields.parameterId". That path matches both the head and the
  // tail because they share its middle dot, yet it has no index between them: its 24 characters
  // are not more than 13 + 12.
  if (!path.starts_with(kHead) || !path.ends_with(kTail) ||
      path.size() <= kHead.size() + kTail.size()) {
    return -1;
  }
  std::string_view n = path.substr(kHead.size(), path.size() - kHead.size() - kTail.size());
  // With at most nine digits the value stays below 1,000,000,000 and cannot overflow int. For
  // example, "block.fields.12.parameterId" gives 12 and "block.fields.x.parameterId" gives -1.
  if (n.size() > 9) return -1;
  int value = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The text a literal path shows: numbers and Booleans as their text, anything else unchanged.
json::Value PrimitiveAsText(json::Value v) {
  if (v.IsNumber() || v.IsBool()) {
    // When builderPrimitiveText gives no text, the number or Boolean is returned unchanged.
    if (std::optional<std::string> text = builderPrimitiveText(v)) return Text(*text);
  }
  return v;
}

// "$" + id when the id reads as exactly one operand; a text that would splice more into a
// trusted condition is refused.
base::Result<json::Value> ConditionOperand(const json::Value* id, std::string_view path) {
  // A missing or non-string id becomes empty text, and the check below refuses empty text.
  const std::string_view text = id != nullptr && id->IsString() ? id->Str() : std::string_view();
  std::string operand = "$" + std::string(text);
  // The "$"-prefixed text must parse to one identifier node whose single id equals the given text.
  // "speed" gives "$speed" and is accepted, while "a+b" gives an expression with more than one
  // node and is refused.
  base::Result<machineexpr::Expression> parsed = machineexpr::Parse(operand);
  if (text.empty() || !parsed ||
      parsed->node(parsed->Root).kind != machineexpr::NodeKind::Identifier ||
      parsed->IDs.size() != 1 || parsed->IDs[0] != text) {
    return base::Fail("Unsupported condition binding " + std::string(path));
  }
  return Text(operand);
}

// Binds a scalar variable entry to block.fields[index]. The field's own kind must already match
// the entry's kind, and time-setting blocks take only number fields. Every check runs before the
// field is changed.
base::Status FieldTarget(json::Value& widget, std::string_view path, int index,
                         const json::Value& entry, const std::string& id) {
  json::Value* block = editMember(&widget, "block");
  json::Value* fields = block != nullptr ? editMember(block, "fields") : nullptr;
  if (fields == nullptr || !fields->IsArray() ||
      static_cast<size_t>(index) >= fields->Arr().size() ||
      !componentVariableTargetSupported(widget, path)) {
    return base::Fail("Unsupported component variable target at " + std::string(path));
  }
  const std::string_view entryKind = json::TextMember(&entry, "kind");
  // Any entry kind other than number or boolean maps to text, so an entry of kind "string" can
  // only bind to a field whose kind is "text".
  const std::string_view target =
      entryKind == "number" || entryKind == "boolean" ? entryKind : "text";
  json::Value& field = fields->Arr()[static_cast<size_t>(index)];
  const json::Value* fieldKind = json::MemberOf(&field, "kind");
  if (!field.IsObject() || fieldKind == nullptr || !fieldKind->IsString() ||
      fieldKind->Str() != target ||
      (json::TextMember(block, "template") == "time-setting" && target != "number")) {
    return base::Fail("Incompatible component variable target at " + std::string(path) + ": " + id);
  }
  json::Object& f = field.Obj();
  f.Set("parameterId", Text(id));
  f.Set("readSignalId", Text("parameter." + id));
  const json::Value* dataType = json::MemberOf(&entry, "dataType");
  f.Set("dataType", dataType != nullptr ? *dataType : json::Value());
  // Formatting keys are copied only when the entry has them, so keys left from an earlier binding
  // stay on the field.
  for (std::string_view key :
       {"format", "scalingFormula", "roundingMode", "numericTransform", "numericFormat"}) {
    if (const json::Value* v = json::MemberOf(&entry, key)) f.Set(key, *v);
  }
  // The old write command is erased first, so binding a read-only variable after a read-write one
  // leaves no stale "parameter.<id>.write" command.
  f.Erase("writeCommandId");
  if (json::TextMember(&entry, "access") == "read-write") {
    f.Set("writeCommandId", Text("parameter." + id + ".write"));
  }
  return {};
}

// Stores `value` at the dotted `path` below `widget`, making objects on the way.
base::Status Write(json::Value& widget, std::string_view path, json::Value value) {
  std::vector<std::string_view> segments;
  // Splits at every dot. "a.b" gives ["a","b"], a path with no dots gives one segment, and "a..b"
  // gives an empty middle segment.
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string invalid = "Invalid component binding " + std::string(path);
  json::Value* at = &widget;
  // Walks every segment but the last. Arrays need an in-range decimal index. In objects, a member
  // that is missing or is neither an object nor an array is replaced by a fresh empty object.
  for (size_t k = 0; k + 1 < segments.size(); ++k) {
    const std::string_view s = segments[k];
    if (at->IsArray()) {
      int index = -1;
      // The nine-digit limit keeps std::stoi within int range.
      if (!s.empty() && s.size() <= 9 &&
          s.find_first_not_of("0123456789") == std::string_view::npos) {
        index = std::stoi(std::string(s));
      }
      if (index < 0 || static_cast<size_t>(index) >= at->Arr().size()) {
        return base::Fail("Invalid component binding index " + std::string(s));
      }
      at = &at->Arr()[static_cast<size_t>(index)];
    } else if (at->IsObject()) {
      json::Value* next = at->Find(s);
      if (next == nullptr || !(next->IsObject() || next->IsArray())) {
        next = &at->Obj().Set(s, json::Value::NewObject());
      }
      at = next;
    } else {
      return base::Fail(invalid);
    }
  }
  if (path == "label" || path == "text") value = PrimitiveAsText(std::move(value));
  // A null value writes nothing, but objects created along the path above stay in the widget.
  if (value.IsNull()) return {};
  // The last segment can only become an object key, so a path whose parent is an array or scalar
  // fails.
  if (!at->IsObject()) return base::Fail(invalid);
  at->Obj().Set(segments.back(), std::move(value));
  return {};
}

}  // namespace

// Field targets need an existing field index, plus either a define widget whose template is not
// axis or linearization, or a time-setting function. "block.parameterId" is accepted only on
// progress and gauge functions. Any other target path accepted by componentVariableTargetPath
// works only on speed-control and percentage-control functions.
bool componentVariableTargetSupported(const json::Value& widget, std::string_view path) {
  const std::string_view kind = json::TextMember(&widget, "kind");
  const json::Value* block = objectMember(&widget, "block");
  // When the widget has no kind or block template, kind and templ are empty text and match none of
  // the cases below.
  const std::string_view templ = json::TextMember(block, "template");
  if (!componentVariableTargetPath(path)) return false;
  if (const int index = FieldIndex(path); index >= 0) {
    if (static_cast<size_t>(index) >= listMember(block, "fields").size()) return false;
    return (kind == "define" && templ != "axis" && templ != "linearization") ||
           (kind == "function" && templ == "time-setting");
  }
  if (kind != "function") return false;
  if (path == "block.parameterId") return templ == "progress" || templ == "gauge";
  return templ == "speed-control" || templ == "percentage-control";
}

// The name must start with an ASCII letter and continue with letters, digits or underscores.
// "setpoint_2" passes, while "2x" and "set-point" fail, and "prototype" and "constructor" are
// refused by name.
bool bindableVariableName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return !OneOf(name, {"__proto__", "prototype", "constructor"});
}

bool builderBindablePath(std::string_view path) {
  // The whole path must match the shared bindable_property pattern.
  if (!RE2::FullMatch(path, SharedPatterns().bindable_property)) return false;
  constexpr std::string_view kVariables = "block.variables.";
  // Paths under "block.variables." are also checked by their whole remainder.
  // "block.variables.setpoint" checks "setpoint", and a remainder that contains a further dot
  // fails the name rule.
  return !path.starts_with(kVariables) || bindableVariableName(path.substr(kVariables.size()));
}

// Edits widget in place, and document supplies the parameters, catalogs and properties used to
// resolve the value. The order of the branches matters: each early branch stores the value in a
// special place and returns before the general path check and Write.
base::Status assignBuilderBindingInConfig(json::Value& widget, std::string_view path,
                                          const json::Value& bound, const json::Value& document) {
  const std::string p(path);
  const std::string_view kind = json::TextMember(&widget, "kind");
  const std::string_view templ = json::TextMember(objectMember(&widget, "block"), "template");
  json::Value value = bound;

  // A button's command source is stored whole under block.commandSource. The template matched
  // "button", so block was found.
  if (kind == "function" && templ == "button" && path == "block.commandSource") {
    if (VariableReference(value)) value = ParameterSource(value);
    if (!value.IsObject() ||
        !OneOf(Mode(value), {"parameter", "indexed-parameter", "indexed-path", "list", "local"})) {
      return base::Fail("Button commands require a variable reference");
    }
    editMember(&widget, "block")->Obj().Set("commandSource", std::move(value));
    return {};
  }

  const bool variableTarget = componentVariableTargetPath(path);
  // Turning the variable reference into parameter mode here sends it into the scalar lookup just
  // below.
  if (variableTarget && VariableReference(value)) value = ParameterSource(value);

  if (variableTarget && value.IsObject() && Mode(value) == "parameter") {
    const json::Value* idValue = json::MemberOf(&value, "parameterId");
    const std::string id(idValue != nullptr && idValue->IsString() ? idValue->Str() : "");
    base::Result<const listServices*> services = ListServices();
    if (!services) return std::unexpected(services.error());
    // Parameters are expanded from the document on each call and looked up by id. An unknown id,
    // including an empty one, fails with a missing-variable Issue that carries the path and the
    // id.
    const json::Value expanded = (*services)->documentParameters(document, {});
    const json::Value* entry = firstWithID(&expanded, id);
    if (entry == nullptr) {
      return std::unexpected(AsError(Issue{.Path = {p},
                                           .Message = kUnknownVariable + id,
                                           .Code = kMissingVariableCode,
                                           .VariableID = id}));
    }
    // Only scalar variables can bind here: entries marked structured or isArray are refused.
    if (isTrue(entry, "structured") || isTrue(entry, "isArray")) {
      return base::Fail("Unknown scalar component variable target at " + p + ": " + id);
    }
    if (const int index = FieldIndex(path); index >= 0) {
      return FieldTarget(widget, path, index, *entry, id);
    }
    // Non-field targets take only number variables, and "block.variables.setpoint" also needs
    // read-write access. The value then becomes the bare id text and continues to the path check
    // and Write.
    if (!componentVariableTargetSupported(widget, path) ||
        json::TextMember(entry, "kind") != "number" ||
        (path == "block.variables.setpoint" && json::TextMember(entry, "access") != "read-write")) {
      return base::Fail("Incompatible numeric component variable target at " + p + ": " + id);
    }
    value = Text(id);
  }

  const std::string_view mode = value.IsObject() ? Mode(value) : std::string_view();
  // A list-mode label, or a text binding on a text widget, is copied into titleSource instead of
  // being written at the path.
  if (mode == "list" && (path == "label" || (path == "text" && kind == "text"))) {
    base::Result<json::Value> copy = cloneJSON(value);
    if (!copy) return std::unexpected(copy.error());
    widget.Obj().Set("titleSource", std::move(*copy));
    return {};
  }
  // A list-mode icon or image source must match the widget kind and be accepted by
  // catalogListSource. It is stored as appearance.icon or appearance.image =
  // {"mode":"source","source":...}, and appearance is created when it is missing or not an object.
  if (mode == "list" && (path == "icon" || path == "src")) {
    const std::string_view appearance = path == "icon" ? "icon" : "image";
    if (kind != appearance) return base::Fail("Unsupported component binding " + p);
    base::Result<const builderServices*> services = BuilderServices();
    if (!services) return std::unexpected(services.error());
    if (auto s = (*services)->catalogListSource(document, value, appearance); !s) return s;
    base::Result<json::Value> copy = cloneJSON(value);
    if (!copy) return std::unexpected(copy.error());
    json::Value* current = editMember(&widget, "appearance");
    if (current == nullptr || !current->IsObject()) {
      current = &widget.Obj().Set("appearance", json::Value::NewObject());
    }
    json::Value record = json::Value::NewObject(2);
    record.Obj().Set("mode", Text("source"));
    record.Obj().Set("source", std::move(*copy));
    current->Obj().Set(appearance, std::move(record));
    return {};
  }
  if (Selected(mode)) {
    // On a variable widget, a run-time-selected source replaces the fixed parameterId and field
    // with parameterSource.
    if (path == "parameterId" && kind == "variable") {
      base::Result<json::Value> copy = cloneJSON(value);
      if (!copy) return std::unexpected(copy.error());
      widget.Obj().Set("parameterSource", std::move(*copy));
      widget.Obj().Erase("parameterId");
      widget.Obj().Erase("field");
      return {};
    }
    if (path == "parameterId" || path.ends_with(".parameterId")) {
      return base::Fail("Selected component variable target is not supported for " + p +
                        "; use a variable widget target");
    }
  }
  // Paths ending in axisId, recipeId or linearizationId can only take a fixed resource, so list
  // mode is refused here.
  if (mode == "list" && (path.ends_with("axisId") || path.ends_with("recipeId") ||
                         path.ends_with("linearizationId"))) {
    return base::Fail("Dynamic list selection is not supported for operational " + p +
                      " bindings; choose a fixed resource or readonly metadata");
  }
  if (!builderBindablePath(path)) return base::Fail("Unsupported component binding " + p);

  // Condition paths end with expression text. A variable reference becomes "$id", expression mode
  // gives its expression member, parameter mode gives "$parameterId", and constant mode gives the
  // constant's text ({"mode":"constant","value":5} gives "5"). Bare primitives become text.
  if (path.ends_with("Expression") && !value.IsNull()) {
    if (VariableReference(value)) {
      base::Result<json::Value> operand = ConditionOperand(json::MemberOf(&value, "id"), path);
      if (!operand) return std::unexpected(operand.error());
      value = std::move(*operand);
    } else if (value.IsObject() && json::NonNullMember(&value, "mode") != nullptr) {
      if (mode == "expression") {
        const json::Value* e = json::MemberOf(&value, "expression");
        value = e != nullptr ? *e : json::Value();
      } else if (mode == "parameter") {
        base::Result<json::Value> operand =
            ConditionOperand(json::MemberOf(&value, "parameterId"), path);
        if (!operand) return std::unexpected(operand.error());
        value = std::move(*operand);
      } else if (mode == "constant") {
        const json::Value* c = json::MemberOf(&value, "value");
        value = Text(c != nullptr ? builderPrimitiveText(*c).value_or("") : "");
      } else if (mode == "list") {
        return base::Fail("Value-list sources cannot be used in legacy condition " + p +
                          "; bind the input to a typed BuilderSource property");
      } else {
        return base::Fail("Unsupported condition binding " + p);
      }
    } else {
      value = PrimitiveAsText(std::move(value));
    }
  }

  // A property binding is replaced by its resolved source, which then goes through the reductions
  // below.
  if (value.IsObject() && Mode(value) == "property") {
    base::Result<const listServices*> services = ListServices();
    if (!services) return std::unexpected(services.error());
    std::optional<json::Value> resolved = (*services)->resolveProperty(document, value);
    const json::Value* source = resolved ? json::NonNullMember(&*resolved, "source") : nullptr;
    if (source == nullptr) return base::Fail("Unresolved component property binding " + p);
    value = *source;
  }
  if (ResourceReference(value)) {
    const json::Value* id = json::MemberOf(&value, "id");
    std::string text =
        id->IsString() ? std::string(id->Str()) : builderPrimitiveText(*id).value_or("");
    value = Text(json::TextMember(&value, "kind") == "media" ? "media://" + text : text);
  }
  // Any object still carrying a mode must be a constant; it is unwrapped to its value, or to null
  // when value is absent.
  if (value.IsObject() && json::NonNullMember(&value, "mode") != nullptr) {
    if (Mode(value) != "constant") {
      return base::Fail("Catalog binding " + p + " must be a value or reference");
    }
    const json::Value* c = json::MemberOf(&value, "value");
    value = c != nullptr ? *c : json::Value();
  }
  if ((path == "icon" && kind != "icon") || ((path == "src" || path == "alt") && kind != "image")) {
    return base::Fail("Unsupported component binding " + p);
  }
  if (path == "icon" && !value.IsNull() && !Parse("pageWidgetIconSchema", value)) {
    return base::Fail("Invalid icon component input");
  }
  // A non-null direct text, icon or image value removes the appearance entry the widget would
  // otherwise take for that slot.
  if (json::Value* appearance = editMember(&widget, "appearance");
      appearance != nullptr && appearance->IsObject() && !value.IsNull()) {
    if (path == "text" && kind == "text") appearance->Obj().Erase("title");
    if (path == "icon" && kind == "icon") appearance->Obj().Erase("icon");
    if (path == "src" && kind == "image") appearance->Obj().Erase("image");
  }
  return Write(widget, path, std::move(value));
}

namespace {

bool ConditionKey(std::string_view key) { return key.ends_with("Expression"); }

bool NonEmptyTable(const json::Value& source, std::string_view key) {
  const json::Value* table = objectMember(&source, key);
  // True only when key names an object with at least one member.
  return table != nullptr && !table->Obj().empty();
}

// {"mode": "expression", "expression": "$" + operand, table: {operand: source}}.
json::Value SingleOperand(std::string_view table, std::string_view operand,
                          const json::Value& source) {
  json::Value references = json::Value::NewObject(1);
  references.Obj().Set(operand, source);
  json::Value out = json::Value::NewObject(3);
  out.Obj().Set("mode", Text("expression"));
  out.Obj().Set("expression", Text("$" + std::string(operand)));
  out.Obj().Set(table, std::move(references));
  return out;
}

// Whether an operand of `text` names a key of `table`.
bool UsesOperand(std::string_view text, const json::Value& table) {
  std::string_view name;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  // Tries each match of the shared dollar_operand pattern in turn and returns on the first one
  // that is a key of table.
  while (RE2::FindAndConsume(&input, SharedPatterns().dollar_operand, &match)) {
    name = std::string_view(match.data(), match.size());
    if (table.Find(name) != nullptr) return true;
  }
  return false;
}

// The child widgets of `widget` moved out of it (children, or each synoptic item's widget).
struct childWidgets {
  // Holds the whole children member, and is set only when builderChildren reports a child placed
  // in that list (View < 0).
  std::optional<json::Value> children;
  // Each synoptic item's widget, keyed by (view index, item index) so that RestoreChildren can put
  // it back at the same position.
  std::vector<std::pair<std::pair<size_t, size_t>, json::Value>> items;
};

// A shallow copy of `widget` without its child widgets, custom variables and instance
// overrides; what it leaves out goes to `children`.
json::Value OwnedCopy(const json::Value& widget, childWidgets& children) {
  bool childList = false;
  (void)builderChildren(widget, [&](const json::Value&, const childPlace& place) {
    if (place.View < 0) childList = true;
    return base::Status{};
  });
  const bool synoptic = json::TextMember(&widget, "kind") == "synoptic";
  json::Value out = json::Value::NewObject(widget.Obj().size());
  for (const json::Member& m : widget.Obj()) {
    // Custom variables are dropped and are not put back by RestoreChildren.
    if (m.Key() == "customVariables") continue;
    if (m.Key() == "children" && childList) {
      children.children = m.value;
      continue;
    }
    // The component is copied without overrides. ownBuilderWidget puts the original overrides back
    // after substitution, so scope substitution never touches them.
    if (m.Key() == "component" && m.value.IsObject()) {
      json::Value component = json::Value::NewObject(m.value.Obj().size());
      for (const json::Member& c : m.value.Obj()) {
        if (c.Key() != "overrides") component.Obj().Append(c.key, c.value);
      }
      out.Obj().Append(m.key, std::move(component));
      continue;
    }
    // In synoptic views, items that are not objects or have no widget are kept as they are. Every
    // other item loses its widget, and that widget is recorded in items.
    if (m.Key() == "views" && synoptic && m.value.IsArray()) {
      json::Value views = json::Value::NewArray();
      for (size_t v = 0; v < m.value.Arr().size(); ++v) {
        const json::Value& view = m.value.Arr()[v];
        const json::Value* items = json::MemberOf(&view, "items");
        if (!view.IsObject() || items == nullptr || !items->IsArray()) {
          views.Arr().push_back(view);
          continue;
        }
        json::Value copy = json::Value::NewObject(view.Obj().size());
        for (const json::Member& vm : view.Obj()) {
          if (vm.Key() != "items") {
            copy.Obj().Append(vm.key, vm.value);
            continue;
          }
          json::Value list = json::Value::NewArray();
          for (size_t k = 0; k < items->Arr().size(); ++k) {
            const json::Value& item = items->Arr()[k];
            const json::Value* inner = json::MemberOf(&item, "widget");
            if (!item.IsObject() || inner == nullptr) {
              list.Arr().push_back(item);
              continue;
            }
            children.items.push_back({{v, k}, *inner});
            json::Value bare = json::Value::NewObject(item.Obj().size());
            for (const json::Member& im : item.Obj()) {
              if (im.Key() != "widget") bare.Obj().Append(im.key, im.value);
            }
            list.Arr().push_back(std::move(bare));
          }
          copy.Obj().Append(vm.key, std::move(list));
        }
        views.Arr().push_back(std::move(copy));
      }
      out.Obj().Append(m.key, std::move(views));
      continue;
    }
    out.Obj().Append(m.key, m.value);
  }
  return out;
}

// Moves the saved children back into owned, so it must run once per childWidgets. Saved items
// whose view or item position no longer exists, or is no longer an object, are dropped.
void RestoreChildren(json::Value& owned, childWidgets& children) {
  if (children.children) owned.Obj().Set("children", std::move(*children.children));
  json::Value* views = editMember(&owned, "views");
  for (auto& [place, widget] : children.items) {
    if (views == nullptr || !views->IsArray() || place.first >= views->Arr().size()) continue;
    json::Value* items = editMember(&views->Arr()[place.first], "items");
    if (items == nullptr || !items->IsArray() || place.second >= items->Arr().size()) continue;
    json::Value& item = items->Arr()[place.second];
    if (item.IsObject()) item.Obj().Set("widget", std::move(widget));
  }
}

}  // namespace

base::Result<json::Value> ownBuilderWidget(const json::Value& widget, const builderLookup& scope,
                                           const json::Value& document) {
  // A widget that is not an object is returned unchanged.
  if (!widget.IsObject()) return widget;
  childWidgets children;
  const json::Value copy = OwnedCopy(widget, children);
  base::Result<builderValue> substituted =
      substituteBuilderScope(copy, scope, true, builderContext{.document = &document});
  if (!substituted) return std::unexpected(substituted.error());
  // When substitution does not give an object, the child-free copy is used unsubstituted.
  json::Value owned =
      substituted->has_value() && (*substituted)->IsObject() ? **substituted : copy.Clone();

  if (const json::Value* overrides =
          objectMember(objectMember(&widget, "component"), "overrides")) {
    if (json::Value* component = editMember(&owned, "component");
        component != nullptr && component->IsObject()) {
      component->Obj().Set("overrides", *overrides);
    }
  }

  // A visibility or enable condition that uses an operand from localReferences fails with
  // kLocalCondition. A state condition that uses one moves into inputBindings as an expression
  // that carries the table. localReferences is then erased in every case.
  if (const json::Value* locals = objectMember(&owned, "localReferences");
      locals != nullptr && !locals->Obj().empty()) {
    const json::Value table = *locals;
    json::Value* bindings = editMember(&owned, "inputBindings");
    if (bindings == nullptr || !bindings->IsObject()) {
      bindings = &owned.Obj().Set("inputBindings", json::Value::NewObject());
    }
    for (std::string_view key : {"visibilityExpression", "enableExpression", "stateExpression"}) {
      const json::Value* text = json::MemberOf(&owned, key);
      if (text == nullptr || !text->IsString() || !UsesOperand(text->Str(), table)) continue;
      if (key != "stateExpression") return base::Fail(kLocalCondition);
      json::Value state = json::Value::NewObject(3);
      state.Obj().Set("mode", Text("expression"));
      state.Obj().Set("expression", *text);
      state.Obj().Set("localReferences", table);
      bindings->Obj().Set(key, std::move(state));
      owned.Obj().Erase(key);
    }
  }
  owned.Obj().Erase("localReferences");

  RestoreChildren(owned, children);

  const json::Value* bindings = objectMember(&owned, "inputBindings");
  // A non-object inputBindings member is also erased here, because objectMember gives null for it.
  if (bindings == nullptr) {
    owned.Obj().Erase("inputBindings");
    return owned;
  }
  // Iterates a copy, because assignBuilderBindingInConfig edits owned while the loop runs.
  const json::Value all = *bindings;
  json::Value remaining = json::Value::NewObject();
  for (const json::Member& m : all.Obj()) {
    const std::string_view key = m.Key();
    const json::Value& binding = m.value;
    const std::string_view mode = binding.IsObject() ? Mode(binding) : std::string_view();
    // Bindings are sorted in this order: local conditions (only stateExpression is allowed),
    // list-selected operational ids, run-time-selected variable targets, and typed or selected
    // conditions. Each of these is kept; anything else is applied now.
    if (ConditionKey(key) &&
        (mode == "local" || (mode == "expression" && NonEmptyTable(binding, "localReferences")))) {
      if (key != "stateExpression") return base::Fail(kLocalCondition);
      // Local mode is wrapped as one operand:
      // {"mode":"expression","expression":"$builderLocal0","localReferences":{"builderLocal0":binding}}.
      remaining.Obj().Append(m.key, mode == "local"
                                        ? SingleOperand("localReferences", "builderLocal0", binding)
                                        : binding);
      continue;
    }
    if (mode == "list" &&
        OneOf(key, {"axisId", "block.axisId", "block.linearizationId", "recipeId"})) {
      remaining.Obj().Append(m.key, binding);
      continue;
    }
    if (componentVariableTargetPath(key) && Selected(mode)) {
      if (!componentVariableTargetSupported(owned, key)) {
        return base::Fail("Unsupported component variable target at " + std::string(key));
      }
      remaining.Obj().Append(m.key, binding);
      continue;
    }
    if (ConditionKey(key) &&
        (Selected(mode) || (mode == "expression" && (NonEmptyTable(binding, "indexedReferences") ||
                                                     NonEmptyTable(binding, "listReferences"))))) {
      // A list-mode condition becomes "$builderList0" with listReferences {"builderList0":
      // binding}. Other selected modes use "$indexedBinding0" and indexedReferences, and typed
      // expressions are kept as they are.
      if (mode == "list") {
        remaining.Obj().Append(m.key, SingleOperand("listReferences", "builderList0", binding));
      } else if (mode == "expression") {
        remaining.Obj().Append(m.key, binding);
      } else {
        remaining.Obj().Append(m.key,
                               SingleOperand("indexedReferences", "indexedBinding0", binding));
      }
      continue;
    }
    if (auto s = assignBuilderBindingInConfig(owned, key, binding, document); !s)
      return std::unexpected(s.error());
  }
  // Only the kept bindings stay. When none are kept, inputBindings is removed entirely.
  if (remaining.Obj().empty()) {
    owned.Obj().Erase("inputBindings");
  } else {
    owned.Obj().Set("inputBindings", std::move(remaining));
  }
  return owned;
}

namespace {

// Walks arrays and objects depth-first. In each object it applies the kept parameter targets and
// expression conditions from inputBindings, then recurses into members other than the skipped
// ones.
base::Status ResolveConditions(json::Value& v, const json::Value& document) {
  if (v.IsArray()) {
    for (json::Value& e : v.Arr()) {
      if (auto s = ResolveConditions(e, document); !s) return s;
    }
    return {};
  }
  if (!v.IsObject()) return {};
  if (json::Value* found = v.Find("inputBindings"); found != nullptr && found->IsObject()) {
    // Both the bindings and their keys are copied, because assignBuilderBindingInConfig can change
    // inputBindings while the loop runs.
    const json::Value bindings = *found;
    std::vector<std::string> keys;
    for (const json::Member& m : bindings.Obj()) keys.emplace_back(m.Key());
    for (const std::string& key : keys) {
      const json::Value binding = *bindings.Find(key);
      const std::string_view mode = binding.IsObject() ? Mode(binding) : std::string_view();
      json::Value resolved;
      if (componentVariableTargetPath(key)) {
        // Any variable target still present here must already be in parameter mode; list or
        // indexed targets fail.
        if (mode != "parameter") {
          return base::Fail("Unresolved component variable target at " + key);
        }
        resolved = binding;
      } else if (ConditionKey(key) && mode == "expression") {
        // Conditions with local references are left in inputBindings.
        if (NonEmptyTable(binding, "localReferences")) continue;
        if (NonEmptyTable(binding, "listReferences") ||
            NonEmptyTable(binding, "indexedReferences")) {
          return base::Fail("unresolved typed condition operands at " + key);
        }
        // listSelectorExpression turns the binding into plain expression text, which
        // assignBuilderBindingInConfig then writes at the condition path.
        base::Result<std::string> text = listSelectorExpression(document, binding);
        if (!text) return std::unexpected(text.error());
        resolved = json::Value::NewObject(2);
        resolved.Obj().Set("mode", Text("expression"));
        resolved.Obj().Set("expression", Text(*text));
      } else {
        continue;
      }
      if (auto s = assignBuilderBindingInConfig(v, key, resolved, document); !s) return s;
      // Each binding is erased once it is applied, so an object whose bindings are all applied
      // loses inputBindings just below.
      if (json::Value* now = v.Find("inputBindings"); now != nullptr && now->IsObject()) {
        now->Obj().Erase(key);
      }
    }
  }
  if (const json::Value* now = v.Find("inputBindings");
      now != nullptr && now->IsObject() && now->Obj().empty()) {
    v.Obj().Erase("inputBindings");
  }
  for (json::Member& m : v.Obj()) {
    // These members are not searched for widgets; inputBindings was already handled above.
    if (OneOf(m.Key(),
              {"pageBuilder", "valueLists", "iconLibrary", "inputBindings", "initialValue"})) {
      continue;
    }
    if (auto s = ResolveConditions(m.value, document); !s) return s;
  }
  return {};
}

}  // namespace

// Only options.configuration is walked; a document without it is left unchanged and succeeds.
base::Status resolveBuilderConditionBindings(json::Value& document) {
  json::Value* options = editMember(&document, "options");
  json::Value* configuration = options != nullptr ? editMember(options, "configuration") : nullptr;
  if (configuration == nullptr) return {};
  return ResolveConditions(*configuration, document);
}

}  // namespace authoring
