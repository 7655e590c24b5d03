// The reference walk of a draft: configuration members, builder bindings, then two passes over the
// layout and the component definitions. The first pass reads the widgets as written; the second
// expands component instances with their inputs and overrides and records Local slots.
#include "core/authoring/draft/draftwalk.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderbindings.h"
#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/builder/builderoverrides.h"
#include "core/authoring/builder/builderscope.h"
#include "core/authoring/builder/components.h"
#include "core/authoring/builder/localstate.h"
#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/jsonops.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Messages for the failures below, each reported at the path of the member that caused it.
constexpr char kBudget[] = "Expanded widget budget exceeded";
constexpr char kLocalIdentity[] = "Local declaration identities must be unique on a widget";
constexpr char kUnknownComponent[] = "Unknown component";
constexpr char kRecursiveComponent[] = "Recursive component";
constexpr char kRequiredInput[] = "Missing required component input";
constexpr char kStructuredInput[] = "Incompatible structured variable input";
constexpr char kLocalInput[] = "Incompatible Local input";
constexpr char kUnknownOverride[] = "Unknown component override descendant";
constexpr char kUnsupportedBinding[] = "Unsupported component binding";
constexpr char kWritableTarget[] = "Event target requires a writable scalar variable";
constexpr char kScalarTarget[] = "Event target requires a scalar variable";
constexpr char kDynamicHold[] = "Dynamic press/release setters require a server-managed hold";
constexpr char kDestination[] = "Destination page not found or ambiguous";

// Most widget visits of one pass over the layout, or of one component definition, and most
// component roots nested in one another.
constexpr int64_t kMaxVisits = 10000;
constexpr size_t kMaxNesting = 16;

using Status = base::Status;

// "N" of an input binding path: 0 to 99 without a leading zero; the rest after it in `rest`.
bool SmallIndex(std::string_view& text) {
  // Up to three digits are read so that a third digit shows the number is too long: "7.x" leaves
  // ".x", while "07", "123" and "" are rejected.
  size_t n = 0;
  while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > 2 || (n == 2 && text[0] == '0')) return false;
  text.remove_prefix(n);
  return true;
}

bool OneOf(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (text == n) return true;
  }
  return false;
}

// The property paths that an input binding may set.
bool BindablePath(std::string_view p) {
  // Top-level names and component variable target paths are accepted whole.
  if (OneOf(p, {"label", "text", "icon", "src", "alt", "parameterId", "axisId", "recipeId",
                "visibilityExpression", "enableExpression", "stateExpression",
                "block.commandSource"}) ||
      componentVariableTargetPath(p)) {
    return true;
  }
  if (p.starts_with("block.")) {
    // Six characters are dropped: the "block." prefix.
    p.remove_prefix(6);
    if (OneOf(p, {"visibilityExpression", "enableExpression", "stateExpression", "axisId",
                  "parameterId", "linearizationId"})) {
      return true;
    }
    if (p.starts_with("fields.")) {
      // For "block.fields.3.parameterId", dropping "fields." leaves "3.parameterId", SmallIndex
      // consumes "3" and ".parameterId" remains.
      p.remove_prefix(7);
      return SmallIndex(p) && p == ".parameterId";
    }
    if (!p.starts_with("variables.")) return false;
    // Ten characters are dropped: the "variables." prefix; the rest is judged by
    // bindableVariableName.
    return bindableVariableName(p.substr(10));
  }
  if (!p.starts_with("views.")) return false;
  p.remove_prefix(6);
  // "views.12.label" is accepted; "views.1" with nothing after the index and "views.100.label" are
  // rejected.
  if (!SmallIndex(p) || !p.starts_with('.')) return false;
  return OneOf(p.substr(1), {"src", "thumbnailSrc", "label", "backgroundColor"});
}

// Sets a flag for the life of the object and restores it afterwards.
class Flag {
 public:
  // The old value is restored in the destructor, so every early return restores it too, and nested
  // Flags restore in reverse order.
  Flag(bool& flag, bool value) : flag_(flag), old_(flag) { flag = value; }
  ~Flag() { flag_ = old_; }

 private:
  bool& flag_;
  bool old_;
};

// Gives every descendant of an expanded root the instance id, a dot and its own id.
Status PrefixDescendants(json::Value& widget, std::string_view instance) {
  // Recursion reaches descendants at any depth, each prefixed once: child "b" of instance "i1"
  // becomes "i1.b"; the root's own id is set by the caller, and non-object children are left as
  // they are.
  return builderChildren(widget, [&](json::Value& child, const childPlace&) -> Status {
    if (!child.IsObject()) return {};
    child.Obj().Set("id", json::Value::String(std::string(instance) + "." +
                                              std::string(json::TextMember(&child, "id"))));
    return PrefixDescendants(child, instance);
  });
}

// The extra references of the page builder: ids of objects that name a variable.
void ExtraReferences(const json::Value& v, std::vector<std::string>& ids) {
  if (v.IsArray()) {
    for (const json::Value& e : v.Arr()) ExtraReferences(e, ids);
    return;
  }
  if (!v.IsObject()) return;
  const std::string_view mode = json::TextMember(&v, "mode");
  // A constant-mode object is skipped with all its contents.
  if (mode == "constant") return;
  // A reference counts when its mode is "property", or when it has no non-null mode and exactly
  // two members, such as {"kind":"variable","id":"v"}.
  if (json::TextMember(&v, "kind") == "variable" &&
      (mode == "property" || (json::NonNullMember(&v, "mode") == nullptr && v.Obj().size() == 2))) {
    ids.emplace_back(json::TextMember(&v, "id"));
  }
  for (const json::Member& m : v.Obj()) {
    // Every member except initialValue is searched, including the members of an object that has
    // just matched.
    if (m.Key() != "initialValue") ExtraReferences(m.value, ids);
  }
}

// Walk state shared by both passes: the visit budget, the component ids being expanded, the stack
// of override scopes of enclosing instances, and a parameter index built on first use.
class walk {
 public:
  walk(draftReferenceCheck& check, validationContext& context,
       const builderDefinitionMap& definitions)
      : check_(check), context_(context), definitions_(definitions) {
    const json::Array& components =
        listMember(objectMember(&check.configuration(), "pageBuilder"), "components");
    for (size_t i = 0; i < components.size(); ++i) {
      // Maps each component id to its index in pageBuilder.components, so expanded roots report
      // paths inside their definition; a repeated id keeps its last index.
      positions_.insert_or_assign(std::string(json::TextMember(&components[i], "id")),
                                  static_cast<int64_t>(i));
    }
  }

  Status pass(bool projected) {
    // The projected flag stays set for the whole pass, covering the layout and the definitions.
    context_.projected = projected;
    visits_ = 0;
    pathStack path;
    pathSteps base(path, {"options", "configuration", "layoutPages"});
    // Layout widgets start with an empty input scope.
    if (Status s = layoutSectionWidgets(
            check_.configuration(), path,
            [&](const json::Value& widget) { return visit(widget, path, empty_, projected); });
        !s) {
      return s;
    }
    return definitionsPass(projected);
  }

 private:
  Status definitionsPass(bool projected) {
    // definitionOnly stays true while definitions are walked, so no Local slot is recorded in this
    // part.
    Flag only(context_.definitionOnly, true);
    const json::Array& components =
        listMember(objectMember(&check_.configuration(), "pageBuilder"), "components");
    for (const json::Value& definition : components) {
      const std::string_view id = json::TextMember(&definition, "id");
      // With a component library present, only the definitions it lists are checked; without one,
      // every definition is.
      if (context_.machineDefinitions && !context_.machineDefinitions->contains(id)) continue;
      // The budget restarts for each definition, so each gets its own kMaxVisits.
      visits_ = 0;
      const int64_t position = positions_[std::string(id)];
      inputScope scope;
      const json::Array& inputs = listMember(&definition, "inputs");
      for (const json::Value& input : inputs) {
        // The scope holds the definition's declared inputs without a bound id or Local record, so
        // references to inputs resolve in defaults and in the root.
        scope.insert_or_assign(std::string(json::TextMember(&input, "name")),
                               scopeEntry{input, {}, {}});
      }
      pathStack path;
      pathSteps base(path, {"options", "configuration", "pageBuilder", "components", position});
      for (size_t i = 0; i < inputs.size(); ++i) {
        pathSteps at(path, {"inputs", static_cast<int64_t>(i), "default"});
        if (Status s = check_.value(json::MemberOf(&inputs[i], "default"), path, &scope, ""); !s) {
          return s;
        }
      }
      // The stack starts with the definition's own id, so an instance of it inside its own root
      // fails as recursive.
      stack_.assign(1, id);
      pathSteps at(path, {"root"});
      static const json::Value none;
      const json::Value* root = json::MemberOf(&definition, "root");
      Status s = visit(root != nullptr ? *root : none, path, scope, projected);
      // The stack is cleared before the status is checked, so a failure leaves it empty too.
      stack_.clear();
      if (!s) return s;
    }
    visits_ = 0;
    return {};
  }

  Status visit(const json::Value& given, pathStack& path, const inputScope& givenScope, bool pass) {
    // The budget counts every visit of the pass or definition, and nesting counts the component
    // ids on the stack.
    if (++visits_ > kMaxVisits || stack_.size() > kMaxNesting) return path.fail(kBudget);
    const json::Array& variables = listMember(&given, "customVariables");
    // The scope is copied only when the widget declares custom variables; otherwise `in` refers to
    // the caller's scope without copying it.
    inputScope scope = variables.empty() ? inputScope() : givenScope;
    const inputScope& in = variables.empty() ? givenScope : scope;
    if (!variables.empty()) {
      std::set<std::string_view> localIDs;
      for (size_t j = 0; j < variables.size(); ++j) {
        const json::Value& variable = variables[j];
        scopeEntry& entry = scope[std::string(json::TextMember(&variable, "name"))];
        // A custom variable replaces any outer entry of the same name for this widget and its
        // descendants.
        entry = scopeEntry{deepCopy(variable), {}, {}};
        if (json::TextMember(&variable, "storage") != "local") continue;
        pathSteps at(path, {"customVariables", static_cast<int64_t>(j)});
        // A Local id repeated on the same widget fails at the second declaration's id.
        if (!localIDs.insert(json::TextMember(&variable, "id")).second) {
          pathSteps id(path, {"id"});
          return path.fail(kLocalIdentity);
        }
        // The Local record is built with the id of the widget that declares it.
        base::Result<json::Value> local =
            draftLocalDeclaration(variable, json::TextMember(&given, "id"), path);
        if (!local) return std::unexpected(local.error());
        entry.Local = std::move(*local);
      }
      // Defaults are checked after every declaration is in scope, so a default may name a later
      // variable of the same widget.
      for (size_t j = 0; j < variables.size(); ++j) {
        pathSteps at(path, {"customVariables", static_cast<int64_t>(j), "default"});
        if (Status s = check_.value(json::MemberOf(&variables[j], "default"), path, &in, ""); !s) {
          return s;
        }
      }
    }
    const json::Value* component = json::NonNullMember(&given, "component");
    // A component instance's members are checked here; an object component is then expanded, and
    // its inputBindings, events and children are not walked further here.
    if (component != nullptr) {
      if (Status s = nodeValues(given, path, in, pass); !s) return s;
      if (component->IsObject()) return instance(given, *component, path, in, pass);
    }
    json::Value widget = given;
    // Overrides apply only in the expanding pass, innermost instance first, each one matched by
    // the current widget id.
    if (pass) {
      for (auto o = overrides_.rbegin(); o != overrides_.rend(); ++o) {
        std::string_view key;
        const json::Value* override = o->find(json::TextMember(&widget, "id"), key);
        if (override == nullptr) continue;
        pathStack at(&o->path);
        at.push(key);
        {
          // Projection is off while the override is checked, so an unknown reference in it is
          // reported at the override's own path rather than at the instance inputs.
          Flag unprojected(context_.projected, false);
          if (Status s = check_.value(override, at, &in, ""); !s) return s;
        }
        base::Result<json::Value> applied = applyBuilderOverride(widget, *override);
        if (!applied) {
          const Issue* issue = IssueOf(applied.error());
          // An applied-override failure carrying an Issue reports only that issue's message,
          // placed at the override key.
          return at.fail(issue != nullptr ? issue->Message : applied.error().message);
        }
        // Used keys let instance() report overrides that matched no descendant.
        o->used.emplace(key);
        widget = std::move(*applied);
      }
    }
    if (Status s = nodeValues(widget, path, in, pass); !s) return s;
    if (const json::Value* bindings = objectMember(&widget, "inputBindings")) {
      for (const json::Member& m : bindings->Obj()) {
        pathSteps at(path, {"inputBindings", m.Key()});
        // The binding path is checked against the allowed paths before its value is checked.
        if (!BindablePath(m.Key())) return path.fail(kUnsupportedBinding);
        if (Status s = check_.binding(widget, m.Key(), &m.value, path, &in); !s) return s;
      }
    }
    if (const json::Value* events = objectMember(&widget, "events")) {
      for (const json::Member& m : events->Obj()) {
        const json::Array& actions = listOf(&m.value);
        // Each action of each event is checked at its own index.
        for (size_t k = 0; k < actions.size(); ++k) {
          pathSteps at(path, {"events", m.Key(), static_cast<int64_t>(k)});
          if (Status s = event(m.Key(), actions[k], path, in); !s) return s;
        }
      }
    }
    // Children keep this widget's scope and pass; synoptic view items report the view and item
    // index.
    return builderChildren(widget, [&](const json::Value& child, const childPlace& place) {
      if (place.View < 0) {
        pathSteps at(path, {"children", place.Index});
        return visit(child, path, in, pass);
      }
      pathSteps at(path, {"views", place.View, "items", place.Index, "widget"});
      return visit(child, path, in, pass);
    });
  }

  Status nodeValues(const json::Value& widget, pathStack& path, const inputScope& scope,
                    bool pass) {
    // Local slots are recorded only during the expanding pass, and only while members are checked.
    Flag rendering(context_.rendering, pass);
    if (!widget.IsObject()) return {};
    for (const json::Member& m : widget.Obj()) {
      const std::string_view name = m.Key();
      // Every member except the structural ones is checked at its own path.
      if (OneOf(name, {"children", "views", "customVariables", "component"})) continue;
      pathSteps at(path, {name});
      if (Status s = check_.value(&m.value, path, &scope, ""); !s) return s;
    }
    // Synoptic widgets also have each view member checked, except items, which are visited as
    // widgets.
    if (json::TextMember(&widget, "kind") != "synoptic") return {};
    const json::Array& views = listMember(&widget, "views");
    for (size_t k = 0; k < views.size(); ++k) {
      if (!views[k].IsObject()) continue;
      for (const json::Member& m : views[k].Obj()) {
        if (m.Key() == "items") continue;
        pathSteps at(path, {"views", static_cast<int64_t>(k), m.Key()});
        if (Status s = check_.value(&m.value, path, &scope, ""); !s) return s;
      }
    }
    return {};
  }

  Status instance(const json::Value& widget, const json::Value& component, pathStack& path,
                  const inputScope& scope, bool pass) {
    const std::string_view id = json::TextMember(&component, "id");
    auto found = definitions_.find(id);
    // An unknown component fails at component.id, and an id already on the stack fails as
    // recursive.
    if (found == definitions_.end()) {
      pathSteps at(path, {"component", "id"});
      return path.fail(kUnknownComponent);
    }
    for (std::string_view outer : stack_) {
      if (outer == id) return path.fail(kRecursiveComponent);
    }
    const json::Value* given = json::MemberOf(&component, "inputs");
    {
      pathSteps at(path, {"component", "inputs"});
      if (Status s = check_.value(given, path, &scope, ""); !s) return s;
    }
    // Instance inputs are checked in both passes; expansion happens only in the expanding pass.
    if (!pass) return {};
    const json::Value& definition = found->second;
    // The expansion scope starts from the caller's scope, and each declared input replaces any
    // entry of the same name.
    inputScope expansion = scope;
    for (const json::Value& input : listMember(&definition, "inputs")) {
      const std::string_view name = json::TextMember(&input, "name");
      scopeEntry& entry = expansion[std::string(name)];
      entry = scopeEntry{deepCopy(input), {}, {}};
      // A given non-null value wins over the default; with neither, only a required input fails,
      // and any other keeps an entry with no binding.
      const json::Value* value = json::NonNullMember(given, name);
      if (value == nullptr) value = json::NonNullMember(&input, "default");
      pathSteps at(path, {"component", "inputs", name});
      if (value == nullptr) {
        if (isTrue(&input, "required")) return path.fail(kRequiredInput);
        continue;
      }
      const bool typed = json::NonNullMember(&input, "typeId") != nullptr;
      visitingSet visiting;
      // An empty result means the value binds no variable; an error is prefixed with the instance
      // path.
      base::Result<std::string> bound = draftBoundVariable(value, &scope, visiting);
      if (!bound) return std::unexpected(PrefixIssue(bound.error(), path.segments()));
      if (!bound->empty()) {
        entry.BoundID = *bound;
        // A type check runs only for typed inputs bound to a variable found among the expanded
        // parameters.
        if (typed && check_.expanded().find(*bound) != nullptr) {
          json::Value reference = json::Value::NewObject(2);
          reference.Obj().Set("id", json::Value::String(*bound));
          reference.Obj().Set("kind", json::Value::String("variable"));
          if (!builderTypedInputCompatible(check_.document(), input, reference)) {
            return path.fail(kStructuredInput);
          }
        }
      }
      // The visited set is cleared so the Local lookup starts fresh.
      visiting.clear();
      auto local = draftLocalReference(value, &scope, visiting);
      if (!local) return std::unexpected(PrefixIssue(local.error(), path.segments()));
      if (*local) {
        // A Local bound to an input must have exactly the input's declared type.
        if (json::TextMember(&**local, "type") != json::TextMember(&input, "type")) {
          return path.fail(kLocalInput);
        }
        entry.Local = std::move(**local);
      }
      // A direct variable reference without a mode is also checked for typed compatibility.
      if (value->IsObject() && json::NonNullMember(value, "mode") == nullptr &&
          json::TextMember(value, "kind") == "variable" && value->Find("id") != nullptr && typed &&
          check_.expanded().find(json::TextMember(value, "id")) != nullptr &&
          !builderTypedInputCompatible(check_.document(), input, *value)) {
        return path.fail(kStructuredInput);
      }
    }
    // The definition's root is copied so that the id rewriting below leaves the definition
    // unchanged.
    json::Value root = deepCopy(json::MemberOf(&definition, "root") != nullptr
                                    ? *json::MemberOf(&definition, "root")
                                    : json::Value());
    const std::string_view instanceID = json::TextMember(&widget, "id");
    if (root.IsObject()) {
      root.Obj().Set("id", json::Value::String(instanceID));
      if (Status s = PrefixDescendants(root, instanceID); !s) return s;
    }
    const json::Value* overrides = objectMember(&component, "overrides");
    // The scope records where this instance's overrides live, for reporting failures and unused
    // keys.
    overrides_.push_back(overrideScope{
        .instanceID = std::string(instanceID),
        .rootID = std::string(json::TextMember(objectMember(&definition, "root"), "id")),
        .overrides = overrides,
        .path = joinPath(path, {"component", "overrides"}),
    });
    // Diagnostics projected inside the expansion point at this instance's inputs; the outer origin
    // is restored afterwards, before the status is checked.
    Segments origin = std::move(context_.origin);
    context_.origin = joinPath(path, {"component", "inputs"});
    stack_.push_back(id);
    pathStack expanded;
    pathSteps at(expanded, {"options", "configuration", "pageBuilder", "components",
                            positions_[std::string(id)], "root"});
    // The expanded root is walked at its path in the definition, always with the expanding pass.
    Status s = visit(root, expanded, expansion, true);
    stack_.pop_back();
    context_.origin = std::move(origin);
    const overrideScope done = std::move(overrides_.back());
    overrides_.pop_back();
    if (!s) return s;
    // Unused override keys are checked only after a successful expansion; the first one found
    // fails.
    if (std::optional<std::string_view> key = done.unused()) {
      return failAt(path, {"component", "overrides", std::string(*key)}, kUnknownOverride);
    }
    return {};
  }

  Status event(std::string_view name, const json::Value& action, pathStack& path,
               const inputScope& scope) {
    const std::string_view type = json::TextMember(&action, "type");
    // Only navigate and set-variable actions are checked; any other type is accepted.
    if (type == "navigate") return navigate(action, path);
    if (type != "set-variable") return {};
    const json::Value* target = objectMember(&action, "target");
    const json::Value* value = json::MemberOf(&action, "value");
    const std::string_view mode = json::TextMember(target, "mode");
    // An input or parameter target that binds no variable is accepted; a known variable must be
    // read-write and scalar, and the value must match its kind.
    if (mode == "parameter" || mode == "input") {
      visitingSet visiting;
      base::Result<std::string> bound = draftBoundVariable(target, &scope, visiting);
      if (!bound) {
        return std::unexpected(PrefixIssue(bound.error(), joinPath(path, {"target"})));
      }
      if (bound->empty()) return {};
      if (const json::Value* variable = check_.expanded().find(*bound)) {
        if (json::TextMember(variable, "access") != "read-write" || !scalarVariable(variable)) {
          return failAt(path, {"target"}, kWritableTarget);
        }
        pathSteps at(path, {"value"});
        return check_.source(value, draftReferenceCheck::VariableKind(variable), path, &scope);
      }
      // Otherwise the unresolved-variable record decides: none found means accept, and a
      // non-scalar record fails.
      ExpectedShape shape = validationContext::expectedKind(&context_, *bound);
      if (!shape.found) return {};
      if (!shape.scalar) return failAt(path, {"target"}, kScalarTarget);
      pathSteps at(path, {"value"});
      return check_.source(value, shape.kind, path, &scope);
    }
    if (mode == "indexed-parameter" || mode == "indexed-path") {
      base::Result<indexedAnalysis> analysis;
      {
        pathSteps at(path, {"target"});
        analysis = check_.indexed(*target, path, &scope);
      }
      if (!analysis) return std::unexpected(analysis.error());
      const std::string_view parameterID = json::TextMember(target, "parameterId");
      // The parameter index is built at the first indexed event and reused for the rest of the
      // walk.
      if (!own_) own_.emplace(listMember(&check_.configuration(), "parameters"));
      if (const json::Value* variable = own_->find(parameterID)) {
        bool writable = json::TextMember(variable, "access") == "read-write";
        if (mode == "indexed-path") {
          // An indexed path is writable when the variable is read-write and either no cases were
          // found or the analysis is writable.
          writable = writable && (analysis->Cases.empty() || analysis->Writable);
        } else {
          const json::Value* member =
              findIndexedMember(check_.variableType(json::TextMember(variable, "typeId")),
                                json::TextMember(target, "memberPath"));
          // An indexed parameter is writable unless its member is marked writable false.
          writable = writable && !isFalse(member, "writable");
        }
        if (!writable) return failAt(path, {"target"}, kWritableTarget);
      }
      base::Result<bool> constant = draftIndexedSourceConstant(analysis->Source);
      if (!constant) return std::unexpected(constant.error());
      // Press and release setters need a constant source.
      if ((name == "press" || name == "release") && !*constant) return path.fail(kDynamicHold);
      std::string expected = analysis->Kind;
      // Text and state kinds are checked as "string"; an empty kind falls back to the member's
      // dataType, and an unknown member is accepted.
      if (expected == "text" || expected == "state") expected = "string";
      if (expected.empty()) {
        auto member =
            validationContext::expectedIndexedMember(&context_, check_.configuration(), parameterID,
                                                     json::TextMember(target, "memberPath"), path);
        if (!member) return std::unexpected(member.error());
        if (!*member) return {};
        expected = DataTypeKind(json::TextMember(&**member, "dataType"));
      }
      pathSteps at(path, {"value"});
      return check_.source(value, expected, path, &scope);
    }
    if (mode == "local") {
      pathSteps at(path, {"value"});
      // A Local target's value is checked against the target's declared type.
      return check_.source(value, json::TextMember(target, "type"), path, &scope);
    }
    return {};
  }

  Status navigate(const json::Value& action, pathStack& path) {
    const json::Value* page = json::MemberOf(&action, "page");
    // A constant-mode page is unwrapped to its value; a page that is not a string afterwards is
    // not checked.
    if (page != nullptr && page->IsObject() && json::TextMember(page, "mode") == "constant") {
      page = json::MemberOf(page, "value");
    }
    if (page == nullptr || !page->IsString()) return {};
    int labelled = 0;
    for (const json::Value& p : listMember(&check_.configuration(), "layoutPages")) {
      if (json::TextMember(&p, "id") == page->Str()) return {};
      if (json::TextMember(&p, "label") == page->Str()) ++labelled;
    }
    // A page id match passes at once; otherwise exactly one page must carry the label, so two
    // pages labelled "Home" fail.
    if (labelled == 1) return {};
    return failAt(path, {"page"}, kDestination);
  }

  draftReferenceCheck& check_;
  validationContext& context_;
  const builderDefinitionMap& definitions_;
  std::map<std::string, int64_t, std::less<>> positions_;
  int64_t visits_ = 0;
  // Views into the document's component ids, innermost last.
  std::vector<std::string_view> stack_;
  std::vector<overrideScope> overrides_;
  // Built at the first indexed event.
  std::optional<FirstByID> own_;
  const inputScope empty_;
};

}  // namespace

base::Status validateDraftReferences(const json::Value& document, validationContext& context) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  // A document without options.configuration has nothing to check.
  if (configuration == nullptr) return {};
  std::vector<std::string> extra;
  if (const json::Value* builder = json::MemberOf(configuration, "pageBuilder")) {
    // Variable references in the page builder are collected for runParameters, which produces the
    // expanded parameter list.
    ExtraReferences(*builder, extra);
  }
  draftReferenceCheck check(document, runParameters(*configuration, false, extra)->list, &context);
  for (const json::Value& p : listMember(configuration, "parameters")) {
    // Parameter objects are recorded by id; a repeated id keeps the later one.
    if (p.IsObject()) context.roots.insert_or_assign(std::string(json::TextMember(&p, "id")), p);
  }
  // Builder local state is validated before any reference is checked.
  if (Status s = validateBuilderLocalState(document); !s) return s;
  pathStack path;
  pathSteps base(path, {"options", "configuration"});
  for (const json::Member& m : configuration->Obj()) {
    // The layout and page builder are walked below, and the unresolved records are not checked as
    // values.
    if (OneOf(m.Key(),
              {"layoutPages", "pageBuilder", "unresolvedVariables", "unresolvedArrayMembers"})) {
      continue;
    }
    pathSteps at(path, {m.Key()});
    if (Status s = check.value(&m.value, path, nullptr, ""); !s) return s;
  }
  const json::Value* builder =
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  pathStack privatePath;
  pathSteps privateBase(privatePath, {"privateOptions", "configurationBuilder"});
  // The four binding lists are checked without an input scope at their private paths.
  for (std::string_view name :
       {"fieldBindings", "axisBindings", "recipeBindings", "loggerBindings"}) {
    pathSteps at(privatePath, {name});
    if (Status s = check.value(json::MemberOf(builder, name), privatePath, nullptr, ""); !s) {
      return s;
    }
  }
  base::Result<builderDefinitionMap> definitions =
      builderDefinitions(json::MemberOf(objectMember(configuration, "pageBuilder"), "components"));
  if (!definitions) return std::unexpected(definitions.error());
  walk w(check, context, *definitions);
  // The reading pass runs first and the expanding pass second; the projected flag is then cleared
  // so it does not outlast the walk.
  for (bool projected : {false, true}) {
    if (Status s = w.pass(projected); !s) return s;
  }
  context.projected = false;
  return {};
}

}  // namespace authoring
