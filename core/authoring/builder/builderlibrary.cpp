/*
 * Checks page-builder component definitions, merges a definition library into a document, and
 * normalises the values given to component inputs. builderDefinitions indexes a definition list by
 * id and checks each input declaration. A shared definitionCheck then walks every definition's
 * tree for recursion, tree bounds and references to inputs that are not in scope.
 * parseBuilderComponentLibrary runs each entry through its schema before this check.
 * WithBuilderLibrary and builderLibraryView add library definitions to a document's page builder
 * through MergeDefinitions, copying only the object levels they change. The remaining functions
 * turn input values into stored values, expression text and merged property objects.
 */
#include "core/authoring/builder/builderlibrary.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderstyle.h"
#include "core/authoring/builder/propertykinds.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/patterns.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/machineexpr/expression.h"
#include "core/projectdoc/value.h"

namespace authoring {

namespace {

using Status = base::Status;
using idSet = std::unordered_set<std::string_view>;

// A declaration is typed when it names a structured type or an array shape, false included.
bool Typed(const json::Value& declaration) {
  return json::NonNullMember(&declaration, "typeId") != nullptr ||
         json::NonNullMember(&declaration, "isArray") != nullptr;
}

// Only the first "%s" is replaced, and a pattern without one comes back unchanged: Replace("a %s
// b", "x") gives "a x b".
std::string Replace(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The input names a widget's references may use: its own and those of the enclosing scopes.
struct nameScope {
  const nameScope* parent = nullptr;
  std::vector<std::string_view> names;

  // The scope chain is searched linearly from the innermost scope outwards, so a widget sees its
  // own variables and those of every enclosing scope. Each parent must outlive the scopes that
  // point to it.
  bool has(std::string_view name) const {
    for (const nameScope* s = this; s != nullptr; s = s->parent) {
      if (std::find(s->names.begin(), s->names.end(), name) != s->names.end()) return true;
    }
    return false;
  }
};

// Both "expression" and any key ending in "Expression", such as "visibilityExpression", count.
bool ExpressionKey(std::string_view key) {
  return key == "expression" || key.ends_with("Expression");
}

// The second pass of the set check: recursion, tree bounds and input references. Definitions
// are visited depth first with a stack of their own rather than the call stack, so that a long
// chain of components placed inside one another cannot exhaust it; a definition's tree is walked
// whole before the components it places are visited.
class definitionCheck {
 public:
  // The index must outlive the check, because the ids in finished_, path_ and the frames are views
  // of its keys.
  explicit definitionCheck(const builderDefinitionMap& index) : index_(index) {}

  // finished_ persists across calls, so a definition already walked from an earlier top is not
  // walked again. If A places B twice, B's second entry returns at once. The loop enters the top
  // frame's next placed id, which may push a new frame, and it closes a frame once all its
  // placements are done.
  Status visit(std::string_view top) {
    if (Status s = enter(top); !s) return s;
    while (!frames_.empty()) {
      frame& f = frames_.back();
      if (f.next < f.placed.size()) {
        const std::string_view id = f.placed[f.next++];
        if (Status s = enter(id); !s) return s;
        continue;
      }
      finished_.insert(f.id);
      path_.pop_back();
      frames_.pop_back();
    }
    return {};
  }

 private:
  // A definition being visited and the ids of the components its tree places, in tree order.
  struct frame {
    std::string_view id;
    std::vector<std::string_view> placed;
    size_t next = 0;
  };

  Status enter(std::string_view id) {
    // path_ holds the definitions open from the top down to the current one. If A places B and B
    // places A, the failure ends with the chain "A -> B -> A".
    if (std::find(path_.begin(), path_.end(), id) != path_.end()) {
      std::string chain;
      for (std::string_view p : path_) chain += std::string(p) + " -> ";
      return base::Fail(kRecursiveDefinition + chain + std::string(id));
    }
    // The recursion test comes first, so a definition still open is reported as a cycle rather
    // than skipped as done.
    if (finished_.contains(id)) return {};
    auto found = index_.find(id);
    if (found == index_.end()) return base::Fail(kUnknownDefinition + std::string(id));
    const json::Value& definition = found->second;
    // The definition's input names form the outermost scope. The input declarations themselves,
    // for example a default that reads another input, are checked against it.
    nameScope scope;
    const json::Value* inputs = definition.Find("inputs");
    for (const json::Value& input : listOf(inputs)) {
      scope.names.push_back(json::TextMember(&input, "name"));
    }
    if (inputs != nullptr) {
      if (Status s = references(*inputs, scope); !s) return s;
    }
    // `ids` counts widgets and catches duplicate ids within this one definition. The tree walk
    // appends to f.placed through placed_, and f moves into frames_ only after the walk has
    // finished.
    frame f{found->first, {}, 0};
    idSet ids;
    current_ = found->first;
    ids_ = &ids;
    placed_ = &f.placed;
    // The root is level 1, so the depth bound applies to each definition's own tree.
    if (Status s = tree(definition.Find("root"), 1, scope); !s) return s;
    // The frame is pushed only after the tree passed, which makes its placed ids the next
    // definitions entered.
    path_.push_back(found->first);
    frames_.push_back(std::move(f));
    return {};
  }

 private:
  // A widget fails the tree check when it is not an object, is deeper than kMaxComponentDepth,
  // arrives once kMaxComponentWidgets ids have been taken, or repeats an id of this definition.
  Status tree(const json::Value* widget, int depth, const nameScope& parent) {
    const std::string_view id = json::TextMember(widget, "id");
    if (widget == nullptr || !widget->IsObject() || depth > kMaxComponentDepth ||
        ids_->size() >= kMaxComponentWidgets || ids_->contains(id)) {
      return base::Fail(kInvalidTree + std::string(current_));
    }
    ids_->insert(id);
    // Custom variables give a widget and its descendants extra names. A repeated name within one
    // widget fails, but shadowing a name from an outer scope is not checked.
    nameScope scope{&parent, {}};
    for (const json::Value& variable : listMember(widget, "customVariables")) {
      const std::string_view name = json::TextMember(&variable, "name");
      if (std::find(scope.names.begin(), scope.names.end(), name) != scope.names.end()) {
        return base::Fail(kDuplicateInput + std::string(name));
      }
      scope.names.push_back(name);
    }
    // Without variables the parent scope is reused, so no empty level is added to the chain.
    const nameScope& in = scope.names.empty() ? parent : scope;
    if (Status s = ownReferences(*widget, in); !s) return s;
    const json::Value* component = nullptr;
    // children are walked through builderChildren below, and views only for synoptic widgets. In a
    // component object every member but "overrides" is reference-checked.
    for (const json::Member& m : widget->Obj()) {
      const std::string_view key = m.Key();
      if (key == "children" || key == "views") continue;
      if (key == "component" && m.value.IsObject()) {
        component = &m.value;
        if (Status s = members(m.value, in, "overrides"); !s) return s;
        continue;
      }
      if (Status s = member(key, m.value, in); !s) return s;
    }
    if (json::TextMember(widget, "kind") == "synoptic") {
      for (const json::Value& view : listMember(widget, "views")) {
        // An object view is checked apart from its items, while any other view is scanned as a
        // plain value.
        Status s = view.IsObject() ? members(view, in, "items") : references(view, in);
        if (!s) return s;
      }
    }
    // Placed ids are collected in tree order and are visited only after this whole definition's
    // tree has passed.
    if (component != nullptr) placed_->push_back(json::TextMember(component, "id"));
    return builderChildren(*widget, [&](const json::Value& child, const childPlace&) {
      return tree(&child, depth + 1, in);
    });
  }

  // The members of an object but `skip`, as the reference walk sees them.
  Status members(const json::Value& object, const nameScope& scope, std::string_view skip) {
    if (Status s = ownReferences(object, scope); !s) return s;
    for (const json::Member& m : object.Obj()) {
      if (m.Key() == skip) continue;
      if (Status s = member(m.Key(), m.value, scope); !s) return s;
    }
    return {};
  }

  // initialValue members are never checked. An expression string is scanned for scope references,
  // and a string adds nothing further in references.
  Status member(std::string_view key, const json::Value& value, const nameScope& scope) {
    if (key == "initialValue") return {};
    if (ExpressionKey(key) && value.IsString()) {
      if (Status s = expression(value.Str(), scope); !s) return s;
    }
    return references(value, scope);
  }

  // What an object itself refers to: a property of an input or an input source.
  Status ownReferences(const json::Value& object, const nameScope& scope) {
    const std::string_view mode = json::TextMember(&object, "mode");
    if (mode == "property" && json::TextMember(&object, "kind") == "input") {
      const std::string_view id = json::TextMember(&object, "id");
      if (!scope.has(id)) return base::Fail(kUnknownScopeInput + std::string(id));
    }
    if (mode == "input") {
      const std::string_view name = json::TextMember(&object, "name");
      if (!scope.has(name)) return base::Fail(kUnknownScopeInput + std::string(name));
    }
    return {};
  }

  // Arrays are checked element by element, and scalars refer to nothing.
  Status references(const json::Value& value, const nameScope& scope) {
    if (value.IsArray()) {
      for (const json::Value& e : value.Arr()) {
        if (Status s = references(e, scope); !s) return s;
      }
      return {};
    }
    if (!value.IsObject()) return {};
    return members(value, scope, {});
  }

  // Texts without an '@' are skipped. Every name captured by the shared scope-reference pattern
  // must otherwise be in scope.
  Status expression(std::string_view text, const nameScope& scope) {
    if (text.find('@') == std::string_view::npos) return {};
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece name;
    while (RE2::FindAndConsume(&input, SharedPatterns().scope_reference, &name)) {
      const std::string_view n(name.data(), name.size());
      if (!scope.has(n)) return base::Fail(kUnknownScopeInput + std::string(n));
    }
    return {};
  }

  const builderDefinitionMap& index_;
  std::unordered_set<std::string_view> finished_;
  std::vector<std::string_view> path_;
  std::vector<frame> frames_;
  // current_ names the definition being walked, for the invalid-tree message. ids_ and placed_
  // point at the locals of the enter in progress.
  std::string_view current_;
  idSet* ids_ = nullptr;
  std::vector<std::string_view>* placed_ = nullptr;
};

// The rule of plain input values by declared type.
base::Result<std::optional<json::Value>> PlainInput(const json::Value& declaration,
                                                    const json::Value& value) {
  const std::string_view name = json::TextMember(&declaration, "name");
  const std::string_view type = json::TextMember(&declaration, "type");
  const auto invalid = [&] { return base::Fail(kInvalidInput + std::string(name)); };
  const auto reference = [&] {
    return base::Fail("Invalid " + std::string(type) + " reference " + std::string(name));
  };
  if (type == "number")
    return value.IsNumber() ? base::Result<std::optional<json::Value>>(value) : invalid();
  if (type == "boolean")
    return value.IsBool() ? base::Result<std::optional<json::Value>>(value) : invalid();
  if (type == "string")
    return value.IsString() ? base::Result<std::optional<json::Value>>(value) : invalid();
  if (type == "color") {
    if (!value.IsString()) return invalid();
    std::optional<std::string> stored = builderColorStorage(value.Str());
    if (!stored) return invalid();
    return std::optional<json::Value>(json::Value::String(*stored));
  }
  if (type == "icon") {
    if (!value.IsString()) return invalid();
    if (!Parse("pageWidgetIconSchema", value)) return base::Fail(kInvalidIconInput);
    return std::optional<json::Value>(value);
  }
  // A page may be given as a bare string or as a page object with an id.
  if (type == "page") {
    if (value.IsString() || (value.IsObject() && value.Find("id") != nullptr &&
                             json::TextMember(&value, "kind") == "page")) {
      return std::optional<json::Value>(value);
    }
    return reference();
  }
  if (type == "variable" || type == "axis" || type == "recipe" || type == "logger" ||
      type == "linearization" || type == "value-list" || type == "media") {
    if (value.IsObject() && value.Find("id") != nullptr &&
        json::TextMember(&value, "kind") == type) {
      return std::optional<json::Value>(value);
    }
    return reference();
  }
  return invalid();
}

}  // namespace

// The list length is bounded by kMaxComponentDefinitions, and the parsed array is returned rather
// than the index.
base::Result<json::Value> parseBuilderComponentLibrary(const contract& c,
                                                       const json::Value& value) {
  if (!value.IsArray() || value.Arr().size() > kMaxComponentDefinitions) {
    return Fail({}, kComponentLibrary);
  }
  const json::Array& list = value.Arr();
  json::Value out = json::Value::NewArray(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    base::Result<json::Value> parsed = c.parseRoot("builderComponentDefinitionSchema", list[i]);
    if (!parsed) {
      // The entry's position is put in front of the issue path, so a schema failure points at
      // entry i.
      return std::unexpected(PrefixIssue(parsed.error(), {static_cast<int64_t>(i)}));
    }
    out.Arr().push_back(std::move(*parsed));
  }
  if (base::Result<builderDefinitionMap> checked = builderDefinitions(&out); !checked) {
    return std::unexpected(checked.error());
  }
  return out;
}

// In the first pass each definition must be an object with a unique non-empty string id. Its
// inputs may not use local storage, may have a structured type only when they are variables, and
// must have unique names. In the second pass definitionCheck visits the definitions in list order.
base::Result<builderDefinitionMap> builderDefinitions(const json::Value* components) {
  builderDefinitionMap index;
  for (const json::Value& definition : listOf(components)) {
    const json::Value* id = json::StringMember(&definition, "id");
    if (!definition.IsObject() || id == nullptr || id->Str().empty()) {
      return base::Fail(kInvalidDefinition);
    }
    if (index.contains(id->Str())) {
      return base::Fail(kDuplicateComponent + std::string(id->Str()));
    }
    std::vector<std::string_view> names;
    for (const json::Value& input : listMember(&definition, "inputs")) {
      if (json::TextMember(&input, "storage") == "local") return base::Fail(kPublicLocal);
      if (Typed(input) && json::TextMember(&input, "type") != "variable") {
        return base::Fail(kTypedNonVariable);
      }
      const std::string_view name = json::TextMember(&input, "name");
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        return base::Fail(kDuplicateInput + std::string(name));
      }
      names.push_back(name);
      const json::Value* given = json::MemberOf(&input, "default");
      // A default that reads another input is left to the reference walk of definitionCheck, which
      // checks it against the definition's input names.
      if (given == nullptr || json::TextMember(given, "mode") == "input") continue;
      // The normalised default is discarded, and only a failure is kept.
      if (auto normalised = builderInputValue(input, given); !normalised) {
        return std::unexpected(normalised.error());
      }
    }
    index.emplace(std::string(id->Str()), definition);
  }
  // One check serves all definitions, so each definition's tree is walked once even when several
  // place it.
  definitionCheck check(index);
  for (const json::Value& definition : listOf(components)) {
    if (Status s = check.visit(json::TextMember(&definition, "id")); !s) {
      return std::unexpected(s.error());
    }
  }
  return index;
}

namespace {

// Sets the page-builder components of `builder` (an object of the caller's own) to a new list:
// its own definitions, then those of the library that it lacks.
base::Status MergeDefinitions(json::Value& builder, const json::Value& library) {
  // A page builder whose components are not an array is treated as having none.
  const json::Value* existing = builder.Find("components");
  json::Value components = json::Value::NewArray();
  if (existing != nullptr && existing->IsArray()) {
    for (const json::Value& d : existing->Arr()) components.Arr().push_back(d);
  }
  // The map records where each id first appears, so with duplicate own ids the first one is
  // compared.
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> first;
  for (size_t i = 0; i < components.Arr().size(); ++i) {
    first.emplace(json::TextMember(&components.Arr()[i], "id"), i);
  }
  for (const json::Value& definition : library.Arr()) {
    if (!definition.IsObject()) return base::Fail(kInvalidDefinition);
    const std::string_view id = json::TextMember(&definition, "id");
    // A library definition whose id the builder already has must be equal to it, and otherwise the
    // merge fails as a conflict. An equal one is skipped.
    if (auto found = first.find(id); found != first.end()) {
      if (!projectdoc::Same(components.Arr()[found->second], definition)) {
        return base::Fail(kConflictingDefinition + std::string(id));
      }
      continue;
    }
    const size_t at = components.Arr().size();
    // New definitions are deep-copied and appended, and later library entries with the same id are
    // compared against this copy.
    const json::Value& added = components.Arr().push_back(deepCopy(definition));
    first.emplace(json::TextMember(&added, "id"), at);
  }
  builder.Obj().Set("components", std::move(components));
  return {};
}

}  // namespace

base::Result<json::Value> WithBuilderLibrary(const json::Value& document,
                                             const json::Value& library) {
  return WithBuilderLibrary(document, library, false);
}

// With shareConfiguration the document's configuration is passed to cloneJSONSharing as a shared
// part. The copy is returned unchanged when it has no object page builder or the library is empty.
base::Result<json::Value> WithBuilderLibrary(const json::Value& document,
                                             const json::Value& library, bool shareConfiguration) {
  const json::Value* shared = nullptr;
  if (shareConfiguration) {
    shared = json::MemberOf(objectMember(&document, "options"), "configuration");
  }
  base::Result<json::Value> copy = cloneJSONSharing(document, shared);
  if (!copy) return copy;
  if (!copy->IsObject()) return base::Fail(kExpectedDocument);
  json::Value* configuration = editMember(editMember(&*copy, "options"), "configuration");
  json::Value* builder = editMember(configuration, "pageBuilder");
  if (builder == nullptr || !builder->IsObject() || listOf(&library).empty()) return copy;
  if (shared != nullptr) {
    // The shared configuration stays as it is: the merge goes into a page builder of the copy's.
    *configuration = configuration->CopyTop();
    builder = configuration->Find("pageBuilder");
    *builder = builder->CopyTop();
  }
  if (base::Status s = MergeDefinitions(*builder, library); !s) return std::unexpected(s.error());
  return copy;
}

// Unlike WithBuilderLibrary, this copies only the top levels of the document, options,
// configuration and page builder, and the merge writes into that last copy. Without a page builder
// or library entries the document is returned as it is.
base::Result<json::Value> builderLibraryView(const json::Value& document,
                                             const json::Value& library) {
  if (!document.IsObject()) return base::Fail(kExpectedDocument);
  const json::Value* options = objectMember(&document, "options");
  const json::Value* configuration = objectMember(options, "configuration");
  const json::Value* builder = objectMember(configuration, "pageBuilder");
  if (builder == nullptr || listOf(&library).empty()) return document;
  json::Value view = document.CopyTop();
  json::Value& ownOptions = *view.Find("options") = options->CopyTop();
  json::Value& ownConfiguration = *ownOptions.Find("configuration") = configuration->CopyTop();
  json::Value& ownBuilder = *ownConfiguration.Find("pageBuilder") = builder->CopyTop();
  if (base::Status s = MergeDefinitions(ownBuilder, library); !s) {
    return std::unexpected(s.error());
  }
  return view;
}

// A missing or null value falls back to the declared default. With neither, a required input fails
// and any other input yields nullopt. A local value must name the declared type, and a constant is
// unwrapped and checked again. A null constant value therefore also falls back to the default.
base::Result<std::optional<json::Value>> builderInputValue(const json::Value& declaration,
                                                           const json::Value* value) {
  if (value == nullptr || value->IsNull()) value = json::MemberOf(&declaration, "default");
  const std::string_view name = json::TextMember(&declaration, "name");
  const std::string_view type = json::TextMember(&declaration, "type");
  if (Typed(declaration) && type != "variable") return base::Fail(kTypedNonVariable);
  if (value == nullptr || value->IsNull()) {
    if (isTrue(&declaration, "required")) return base::Fail(kMissingInput + std::string(name));
    return std::nullopt;
  }
  if (!value->IsObject() || json::NonNullMember(value, "mode") == nullptr) {
    return PlainInput(declaration, *value);
  }
  const std::string_view mode = json::TextMember(value, "mode");
  if (mode == "local") {
    if (json::TextMember(value, "type") == type) return std::optional<json::Value>(*value);
    return base::Fail(kIncompatibleLocal + std::string(name));
  }
  if (mode == "constant") return builderInputValue(declaration, json::MemberOf(value, "value"));
  // A declaration with a typeId accepts only plain, local and constant values and indexed sources.
  if (json::NonNullMember(&declaration, "typeId") != nullptr) {
    return base::Fail(Replace(kTypedReference, name));
  }
  if (type == "variable" && (mode == "indexed-parameter" || mode == "indexed-path")) {
    base::Result<json::Value> parsed = Parse(
        mode == "indexed-parameter" ? "indexedParameterSourceSchema" : "indexedPathSourceSchema",
        *value);
    if (!parsed) return std::unexpected(parsed.error());
    return std::optional<json::Value>(std::move(*parsed));
  }
  if (mode == "list") return std::optional<json::Value>(*value);
  // The property's kind, or its inputKind when the kind is "input", gives the declared type of the
  // property. An icon property may feed a string input.
  if (mode == "property") {
    std::string_view kind = json::TextMember(value, "kind");
    if (kind == "input") kind = json::TextMember(value, "inputKind");
    const std::string_view declared = listPropertyKinds(kind, json::TextMember(value, "property"));
    if (declared != type && !(declared == "icon" && type == "string")) {
      return base::Fail(kInvalidPropertyInput + std::string(name));
    }
  }
  // Dynamic types accept any remaining mode except "input". A number input given
  // {"mode":"parameter","parameterId":"speed"} is kept as it is, while a variable input given the
  // same value fails.
  const bool dynamic = type == "number" || type == "boolean" || type == "string" ||
                       type == "color" || type == "icon" || type == "page";
  if (dynamic && mode != "input") return std::optional<json::Value>(*value);
  return base::Fail(kInvalidDynamicInput + std::string(name));
}

std::optional<std::string> builderPrimitiveText(const json::Value& value) {
  if (value.IsBool()) return std::string(value.AsBool() ? "true" : "false");
  if (value.IsString()) return std::string(value.Str());
  if (!value.IsNumber()) return std::nullopt;
  std::optional<double> n = numeric(value);
  if (!n) return std::nullopt;
  // The comparison is true for negative zero as well, so both zeros give "0".
  if (*n == 0) return std::string("0");
  return json::FormatDouble(*n);
}

// Non-string primitives become their text, so 3 gives "3". A string is not turned into text here.
// A parameter gives "$" and its id, for example "$speed".
base::Result<std::string> builderExpressionInput(const json::Value* value) {
  if (value == nullptr) return base::Fail(kExpressionInput);
  if (!value->IsString()) {
    if (std::optional<std::string> text = builderPrimitiveText(*value)) return *text;
  }
  const std::string_view mode = json::TextMember(value, "mode");
  if (mode == "constant") return builderExpressionInput(json::MemberOf(value, "value"));
  if (mode == "parameter") return "$" + std::string(json::TextMember(value, "parameterId"));
  if (mode == "list") return base::Fail(kListExpression);
  if (mode == "expression") {
    const std::string_view text = json::TextMember(value, "expression");
    if (auto parsed = machineexpr::Parse(text); !parsed) return std::unexpected(parsed.error());
    // An expression is parsed first and then wrapped, so "a || b" becomes "(a || b)" and can be
    // joined with && without changing its meaning.
    return "(" + std::string(text) + ")";
  }
  return base::Fail(kExpressionInput);
}

// This starts from a deep copy of the base and lets each override key replace the base value.
// padding, margin, column, row and borderRadii are merged one level down instead. Base padding
// {"top":1,"left":2} with the override {"top":5} gives {"top":5,"left":2}. A non-object override
// for one of these keys leaves the base's inner object in place.
json::Value mergeBuilderProperties(const json::Value* base, const json::Value* override) {
  json::Value result =
      base != nullptr && base->IsObject() ? deepCopy(*base) : json::Value::NewObject();
  if (override == nullptr || !override->IsObject()) return result;
  for (const json::Member& m : override->Obj()) {
    const std::string_view key = m.Key();
    if (key == "padding" || key == "margin" || key == "column" || key == "row" ||
        key == "borderRadii") {
      const json::Value* inner = objectMember(base, key);
      json::Value merged = inner != nullptr ? deepCopy(*inner) : json::Value::NewObject();
      if (m.value.IsObject()) {
        for (const json::Member& side : m.value.Obj()) {
          merged.Obj().Set(side.Key(), deepCopy(side.value));
        }
      }
      result.Obj().Set(key, std::move(merged));
    } else {
      result.Obj().Set(key, deepCopy(m.value));
    }
  }
  return result;
}

}  // namespace authoring
