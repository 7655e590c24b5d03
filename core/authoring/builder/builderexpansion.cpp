/*
 * Expands component instances in a page-builder document by walking every widget of every layout
 * page section recursively. Each widget gets the overrides of its enclosing instances and the
 * scope of its custom variables applied. A widget naming a component is replaced by a copy of the
 * definition's root, with its ids composed from the instance id, its internal references remapped,
 * the instance's properties and conditions merged in, and the copy expanded in turn. One expansion
 * object carries the document, the definitions, a widget budget, a stack of override scopes and a
 * cache of parsed condition texts. Recursion is bounded by depth, by the total widget count and by
 * refusing a component already on the instance path. Local buttons are lowered once all pages are
 * done.
 */
#include "core/authoring/builder/builderexpansion.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderbindings.h"
#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/builder/builderoverrides.h"
#include "core/authoring/builder/builderscope.h"
#include "core/authoring/builder/builderservices.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/widgets.h"
#include "core/json/member.h"
#include "core/machineexpr/expression.h"

namespace authoring {

namespace {

using idMap = std::map<std::string, std::string, std::less<>>;

json::Value Text(std::string_view s) { return json::Value::String(s); }

// Example: instance "m" and local id "f" give "m.f".
std::string Composed(std::string_view instance, std::string_view local) {
  return std::string(instance) + "." + std::string(local);
}

// Only these widgets have their children checked by validateBuilderVisualChildren.
bool ButtonWithContent(const json::Value& widget) {
  const json::Value* children = json::MemberOf(&widget, "children");
  return json::TextMember(&widget, "kind") == "function" &&
         json::TextMember(objectMember(&widget, "block"), "template") == "button" &&
         children != nullptr && children->IsArray();
}

// Gives `record` (a field or block) the composed id, recorded in `widgets`; with `signals`, the
// read signal and, when it had one, the write command of the new id.
void ComposeRecord(json::Value& record, std::string_view instance, idMap& widgets, bool signals) {
  // A non-object record is skipped and leaves no entry in `widgets`.
  if (!record.IsObject()) return;
  const std::string old(json::TextMember(&record, "id"));
  const std::string id = Composed(instance, old);
  // The old id, even an empty one, maps to the new id. A later record with the same old id
  // overwrites the entry, so Remap uses the last one. Example: instance "m" and field "f" give id
  // "m.f" and readSignalId "m.f.read", and "m.f.write" only if the field already had a non-empty
  // writeCommandId.
  widgets[old] = id;
  record.Obj().Set("id", Text(id));
  if (!signals) return;
  record.Obj().Set("readSignalId", Text(id + ".read"));
  if (!json::TextMember(&record, "writeCommandId").empty()) {
    record.Obj().Set("writeCommandId", Text(id + ".write"));
  }
}

// Renames a widget and its subtree: the root takes the instance id itself, and each descendant
// gets "instance.old". Variable fields, define and function blocks with their fields, and synoptic
// views with their items are renamed too. Blocks get no signal ids while fields do. Views are
// recorded in `views`, but items are renamed without being recorded, so Remap cannot point at
// them. Stops at the first failure.
base::Status ComposeIDs(json::Value& widget, std::string_view instance, bool root, idMap& widgets,
                        idMap& views) {
  if (!widget.IsObject()) return base::Fail(kInvalidComponentWidget);
  const std::string old(json::TextMember(&widget, "id"));
  const std::string id = root ? std::string(instance) : Composed(instance, old);
  widgets[old] = id;
  widget.Obj().Set("id", Text(id));
  const std::string_view kind = json::TextMember(&widget, "kind");
  if (kind == "variable") {
    if (json::Value* field = editMember(&widget, "field"); field != nullptr && field->IsObject()) {
      ComposeRecord(*field, instance, widgets, true);
    }
  }
  if (kind == "define" || kind == "function") {
    json::Value* block = editMember(&widget, "block");
    // A define or function widget without an object block fails the whole instance.
    if (block == nullptr || !block->IsObject()) return base::Fail(kInvalidComponentWidget);
    ComposeRecord(*block, instance, widgets, false);
    if (json::Value* fields = editMember(block, "fields"); fields != nullptr && fields->IsArray()) {
      for (json::Value& f : fields->Arr()) ComposeRecord(f, instance, widgets, true);
    }
  }
  if (kind == "synoptic") {
    if (json::Value* list = editMember(&widget, "views"); list != nullptr && list->IsArray()) {
      for (json::Value& view : list->Arr()) {
        if (!view.IsObject()) continue;
        const std::string oldView(json::TextMember(&view, "id"));
        views[oldView] = Composed(instance, oldView);
        view.Obj().Set("id", Text(views[oldView]));
        if (json::Value* items = editMember(&view, "items"); items != nullptr && items->IsArray()) {
          for (json::Value& item : items->Arr()) {
            if (item.IsObject()) {
              item.Obj().Set("id", Text(Composed(instance, json::TextMember(&item, "id"))));
            }
          }
        }
      }
    }
  }
  // Children are renamed with root false, so only the instance's own root takes the bare instance
  // id.
  return builderChildren(widget, [&](json::Value& child, const childPlace&) {
    return ComposeIDs(child, instance, false, widgets, views);
  });
}

// Points image anchors and node references that name elements of the component at their new ids.
void Remap(json::Value& v, const idMap& widgets, const idMap& views) {
  // Arrays are walked element by element. Scalars hold nothing to remap.
  if (v.IsArray()) {
    for (json::Value& e : v.Arr()) Remap(e, widgets, views);
    return;
  }
  if (!v.IsObject()) return;
  if (json::Value* anchor = editMember(&v, "imageAnchor");
      anchor != nullptr && anchor->IsObject()) {
    if (json::Value* target = editMember(anchor, "target");
        target != nullptr && target->IsObject()) {
      // A target of kind "synoptic-view" is looked up among the views, any other kind among the
      // widgets. Unknown ids, and ids mapped to empty text, are left as they are.
      const idMap& map = json::TextMember(target, "kind") == "synoptic-view" ? views : widgets;
      auto it = map.find(json::TextMember(target, "id"));
      if (it != map.end() && !it->second.empty()) target->Obj().Set("id", Text(it->second));
    }
  }
  if (json::Value* reference = editMember(&v, "reference");
      reference != nullptr && reference->IsObject()) {
    auto it = widgets.find(json::TextMember(reference, "nodeId"));
    if (it != widgets.end()) reference->Obj().Set("nodeId", Text(it->second));
  }
  // Every member is walked, including the anchor and reference objects just handled. Nothing
  // inside an initialValue is remapped.
  for (json::Member& m : v.Obj()) {
    if (m.Key() != "initialValue") Remap(m.value, widgets, views);
  }
}

// `base`'s list followed by `more`'s, each text once (non-texts count as the empty text).
json::Value Permissions(const json::Value* base, const json::Value* more) {
  // Example: base ["a","b"] and more ["b",3,"c"] give ["a","b",3,"c"]. A second non-text entry
  // would be dropped, since 3 already took the empty text.
  json::Value out = json::Value::NewArray();
  std::set<std::string, std::less<>> seen;
  for (const json::Value* list : {base, more}) {
    for (const json::Value& p : listOf(list)) {
      const std::string_view text = p.IsString() ? p.Str() : std::string_view();
      if (seen.emplace(text).second) out.Arr().push_back(p);
    }
  }
  return out;
}

// One object serves a whole document expansion. count_ and wholeExpressions_ therefore span every
// page, and scopes_ holds one entry for each instance currently being expanded, the innermost
// last.
class expansion {
 public:
  expansion(json::Value& document, builderDefinitionMap definitions)
      : document_(document), definitions_(std::move(definitions)) {}

  // Returns the expanded copy of `w` without changing it. The steps run in order: budget check,
  // overrides, custom-variable scope, ownBuilderWidget, and then either instance expansion or
  // expansion of the children at depth + 1 followed by the button-content check.
  base::Result<json::Value> widget(const json::Value* w, std::vector<std::string>& path, int depth,
                                   const builderLookup& scope) {
    // The count grows before the check, so a rejected widget counts too, and the limit is a
    // running total across the whole document.
    ++count_;
    if (w == nullptr || !w->IsObject() || depth > kMaxComponentDepth ||
        count_ > kMaxComponentWidgets) {
      return base::Fail(kExpandedBudget);
    }
    json::Value current = *w;
    if (objectMember(&current, "component") == nullptr) {
      // Innermost scopes come first, and each applied override feeds the next. Component widgets
      // take no overrides here.
      for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
        std::string_view key;
        // find reports the matched key through `key`. That key is marked used so that instance()
        // can refuse overrides that named no descendant.
        const json::Value* override = s->find(json::TextMember(&current, "id"), key);
        if (override == nullptr) continue;
        base::Result<json::Value> applied = applyBuilderOverride(current, *override);
        if (!applied) return applied;
        s->used.emplace(key);
        current = std::move(*applied);
      }
    }
    // A widget without custom variables adds nothing to the scope it sits in.
    const json::Value* variables = json::MemberOf(&current, "customVariables");
    const builderLookup* own = &scope;
    base::Result<builderLookup> declared;
    // An empty customVariables array is treated like a missing one. `own` then points into
    // `declared`, which lives until this call returns.
    if (variables != nullptr && variables->IsArray() && !variables->Arr().empty()) {
      declared = resolveBuilderScope(
          variables, nullptr, scope,
          builderContext{&document_, std::string(json::TextMember(&current, "id"))});
      if (!declared) return std::unexpected(declared.error());
      own = &*declared;
    }
    base::Result<json::Value> owned = ownBuilderWidget(current, *own, document_);
    if (!owned) return owned;
    json::Value w1 = std::move(*owned);
    // The instance is expanded at the same depth; only children raise it, and the instance path
    // guards against recursion.
    if (objectMember(&w1, "component") != nullptr) return instance(w1, path, depth, *own);
    base::Status s = builderChildren(w1, [&](json::Value& child, const childPlace& place) {
      // A non-object child in a view slot (View >= 0) is passed as null. Any other non-object
      // child reaches the same object check at the top.
      const bool missing = place.View >= 0 && !child.IsObject();
      base::Result<json::Value> done = widget(missing ? nullptr : &child, path, depth + 1, *own);
      if (!done) return base::Status(std::unexpected(done.error()));
      child = std::move(*done);
      return base::Status{};
    });
    if (!s) return std::unexpected(s.error());
    // Button content is checked after the children are expanded, so it is judged in its final
    // form.
    if (auto v = validateBuilderVisualChildren(w1); !v) return std::unexpected(v.error());
    return w1;
  }

 private:
  // The definition lookup fails before the recursion check. Every input given by the instance must
  // be declared by name in the definition, and the input scope resolves those inputs against the
  // enclosing scope.
  base::Result<json::Value> instance(const json::Value& w1, std::vector<std::string>& path,
                                     int depth, const builderLookup& scope) {
    const json::Value* c = objectMember(&w1, "component");
    const std::string componentID(json::TextMember(c, "id"));
    const std::string n(json::TextMember(&w1, "id"));
    auto found = definitions_.find(componentID);
    if (found == definitions_.end()) return base::Fail("Unknown component " + componentID);
    const json::Value& definition = found->second;
    // Example: path ["a","b"] and component "a" give "Recursive component a -> b -> a".
    for (const std::string& p : path) {
      if (p != componentID) continue;
      std::string chain;
      for (const std::string& q : path) chain += q + " -> ";
      return base::Fail("Recursive component " + chain + componentID);
    }
    const json::Value* inputs = objectMember(c, "inputs");
    if (inputs != nullptr) {
      for (const json::Member& m : inputs->Obj()) {
        bool declared = false;
        for (const json::Value& d : listMember(&definition, "inputs")) {
          if (json::TextMember(&d, "name") == m.Key()) declared = true;
        }
        if (!declared) return base::Fail("Unknown component input " + std::string(m.Key()));
      }
    }
    base::Result<builderLookup> inputScope =
        resolveBuilderScope(json::MemberOf(&definition, "inputs"), inputs, scope,
                            builderContext{&document_, std::nullopt});
    if (!inputScope) return std::unexpected(inputScope.error());
    base::Result<json::Value> copied = cloneJSON(json::MemberOf(&definition, "root"));
    if (!copied) return copied;
    json::Value r = std::move(*copied);
    if (!r.IsObject()) return base::Fail(kInvalidComponentWidget);
    const std::string rootID(json::TextMember(&r, "id"));

    // A responsive rule of the root or of the instance whose reference is anything but the text
    // "viewport", a missing one included, sets querySelf on the copy. The rules themselves are
    // joined later, in merge.
    for (const json::Value* list :
         {json::MemberOf(&r, "responsive"), json::MemberOf(&w1, "responsive")}) {
      for (const json::Value& rule : listOf(list)) {
        const json::Value* reference = json::MemberOf(&rule, "reference");
        if (reference == nullptr || !reference->IsString() || reference->Str() != "viewport") {
          r.Obj().Set("querySelf", json::Value::Bool(true));
        }
      }
    }

    idMap widgets, views;
    // Composition must precede Remap, which needs the old-to-new maps. The root's old id maps to
    // the instance id `n`.
    if (auto s = ComposeIDs(r, n, true, widgets, views); !s) return std::unexpected(s.error());
    Remap(r, widgets, views);

    if (auto s = merge(r, w1, *inputScope); !s) return std::unexpected(s.error());
    if (auto s = fieldBindings(definition, widgets); !s) return std::unexpected(s.error());

    // The scope is pushed only around the expansion of the copy and popped before any result is
    // checked. The stack therefore stays in step with `path` on success and on failure.
    scopes_.push_back(overrideScope{n, rootID, objectMember(c, "overrides"), {}});
    path.push_back(componentID);
    base::Result<json::Value> expanded = widget(&r, path, depth, *inputScope);
    path.pop_back();
    overrideScope done = std::move(scopes_.back());
    scopes_.pop_back();
    if (!expanded) return expanded;
    // Unused overrides are reported only after a successful expansion.
    if (std::optional<std::string_view> key = done.unused()) {
      return base::Fail("Unknown component override descendant " + std::string(*key));
    }
    if (auto v = validateBuilderVisualChildren(*expanded); !v) return std::unexpected(v.error());
    return expanded;
  }

  // The instance's events, box, style, responsive rules, permissions and conditions merged
  // into the copied root.
  base::Status merge(json::Value& r, const json::Value& w1, const builderLookup& inputScope) {
    json::Object& root = r.Obj();
    // Events are merged only when the instance has non-null events. Box, style and both permission
    // lists are set on the root every time, and responsive rules become the root's rules followed
    // by the instance's.
    if (json::NonNullMember(&w1, "events") != nullptr) {
      root.Set("events",
               mergeBuilderProperties(objectMember(&r, "events"), objectMember(&w1, "events")));
    }
    root.Set("box", mergeBuilderProperties(objectMember(&r, "box"), objectMember(&w1, "box")));
    root.Set("style",
             mergeBuilderProperties(objectMember(&r, "style"), objectMember(&w1, "style")));
    if (const json::Value* more = json::NonNullMember(&w1, "responsive")) {
      json::Value rules = json::Value::NewArray();
      for (const json::Value& rule : listMember(&r, "responsive")) rules.Arr().push_back(rule);
      for (const json::Value& rule : listOf(more)) rules.Arr().push_back(rule);
      root.Set("responsive", std::move(rules));
    }
    for (std::string_view key : {"visibilityPermissions", "enablePermissions"}) {
      root.Set(key, Permissions(json::MemberOf(&r, key), json::MemberOf(&w1, key)));
    }
    for (std::string_view key : {"visibilityExpression", "enableExpression"}) {
      if (auto s = condition(r, w1, key, inputScope); !s) return s;
    }
    return {};
  }

  // Combines the root's and the instance's condition for `key`. Without an input binding on either
  // side, the texts are joined directly: an empty instance text leaves the root as is, and
  // otherwise each text must parse as one whole expression. With a binding on either side, both
  // sides become bound expression records rendered against shared reference tables, and the result
  // is stored in inputBindings.
  base::Status condition(json::Value& r, const json::Value& w1, std::string_view key,
                         const builderLookup& inputScope) {
    const json::Value* rootBinding = json::MemberOf(objectMember(&r, "inputBindings"), key);
    const json::Value* instanceBinding = json::MemberOf(objectMember(&w1, "inputBindings"), key);
    if (rootBinding == nullptr && instanceBinding == nullptr) {
      const std::string_view mine = json::TextMember(&w1, key);
      if (mine.empty()) return {};
      const std::string_view theirs = json::TextMember(&r, key);
      if (auto s = oneExpression(mine); !s) return s;
      if (theirs.empty()) {
        r.Obj().Set(key, Text(mine));
        return {};
      }
      if (auto s = oneExpression(theirs); !s) return s;
      // Example: root "$a > 1" and instance "$b" give "($a > 1) && ($b)".
      r.Obj().Set(key, Text("(" + std::string(theirs) + ") && (" + std::string(mine) + ")"));
      return {};
    }
    json::Value locals = json::Value::NewObject(), properties = json::Value::NewObject(),
                indexed = json::Value::NewObject(), lists = json::Value::NewObject();
    builderOperands named;
    // Every parameter id of the configuration counts as a known operand name.
    for (const json::Value& p : listMember(
             objectMember(objectMember(&document_, "options"), "configuration"), "parameters")) {
      named.emplace(json::TextMember(&p, "id"));
    }
    // A non-array customVariables is treated as none when building the root's scope.
    const json::Value* variables = json::MemberOf(&r, "customVariables");
    base::Result<builderLookup> rootScope = resolveBuilderScope(
        variables != nullptr && variables->IsArray() ? variables : nullptr, nullptr, inputScope,
        builderContext{&document_, std::string(json::TextMember(&r, "id"))});
    if (!rootScope) return std::unexpected(rootScope.error());
    std::vector<std::string> texts;
    for (int side = 0; side < 2; ++side) {
      const json::Value& source = side == 0 ? r : w1;
      const json::Value* bound = json::MemberOf(objectMember(&source, "inputBindings"), key);
      builderValue binding;
      if (bound != nullptr) {
        binding = *bound;
      } else if (const std::string_view text = json::TextMember(&source, key); !text.empty()) {
        json::Value expression = json::Value::NewObject(2);
        expression.Obj().Set("mode", Text("expression"));
        expression.Obj().Set("expression", Text(text));
        binding = std::move(expression);
      } else {
        continue;
      }
      // Only the root side is substituted against the root's scope, and an empty substitution
      // drops that side. The instance side is rendered as it stands.
      if (side == 0) {
        base::Result<builderValue> substituted = substituteBuilderScope(
            *binding, *rootScope, true, builderContext{&document_, std::nullopt});
        if (!substituted) return std::unexpected(substituted.error());
        binding = std::move(*substituted);
        if (!binding) continue;
      }
      base::Result<std::string> text =
          builderScopedExpression(binding, properties, named, indexed, lists, &locals);
      if (!text) return std::unexpected(text.error());
      texts.push_back(std::move(*text));
    }
    std::string joined;
    // Example: texts "x" and "y" give "x && y". Unlike the plain-text path, no parentheses are
    // added.
    for (const std::string& t : texts) joined += (joined.empty() ? "" : " && ") + t;
    json::Value record = json::Value::NewObject();
    record.Obj().Set("mode", Text("expression"));
    record.Obj().Set("expression", Text(joined));
    const std::pair<std::string_view, json::Value*> tables[] = {{"localReferences", &locals},
                                                                {"properties", &properties},
                                                                {"indexedReferences", &indexed},
                                                                {"listReferences", &lists}};
    for (const auto& [name, table] : tables) {
      // Empty reference tables are left out of the record.
      if (!table->Obj().empty()) record.Obj().Set(name, *table);
    }
    json::Value* bindings = editMember(&r, "inputBindings");
    // A missing or non-object inputBindings is replaced by an empty object.
    if (bindings == nullptr || !bindings->IsObject()) {
      bindings = &r.Obj().Set("inputBindings", json::Value::NewObject());
    }
    bindings->Obj().Set(key, std::move(record));
    // The plain text is erased because the binding now holds the combined condition.
    r.Obj().Erase(key);
    return {};
  }

  // A condition text that reads as one whole expression, or the parser's failure. Instances of
  // one definition repeat the same texts: each is parsed once.
  base::Status oneExpression(std::string_view text) {
    // Only successful parses are cached, so a failing text is parsed again each time it appears.
    if (wholeExpressions_.contains(text)) return {};
    base::Result<machineexpr::Expression> parsed = machineexpr::Parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    wholeExpressions_.emplace(text);
    return {};
  }

  // Copies each definition field binding whose id the composition recorded into
  // privateOptions.configurationBuilder.fieldBindings of the document, under the composed id.
  // Bindings for ids not in `widgets` are ignored. Example: binding "f" of instance "m" is stored
  // as "m.f".
  base::Status fieldBindings(const json::Value& definition, const idMap& widgets) {
    const json::Value* given = objectMember(&definition, "fieldBindings");
    if (given == nullptr || given->Obj().empty()) return {};
    json::Value* at = &document_;
    for (std::string_view key : {"privateOptions", "configurationBuilder", "fieldBindings"}) {
      json::Value* next = at->Find(key);
      // Each missing object on the path is created. Any non-object member on the path fails
      // instead.
      if (next == nullptr) next = &at->Obj().Set(key, json::Value::NewObject());
      if (!next->IsObject()) {
        return base::Fail(
            "Component field bindings need privateOptions.configurationBuilder.fieldBindings "
            "to be an object");
      }
      at = next;
    }
    for (const json::Member& m : given->Obj()) {
      auto it = widgets.find(m.Key());
      if (it == widgets.end()) continue;
      base::Result<json::Value> copy = cloneJSON(m.value);
      if (!copy) return std::unexpected(copy.error());
      at->Obj().Set(it->second, std::move(*copy));
    }
    return {};
  }

  // Field bindings are written into this document while its pages are still being expanded.
  json::Value& document_;
  builderDefinitionMap definitions_;
  size_t count_ = 0;
  // Override scopes of the instances being expanded, innermost last, each recording which override
  // keys matched.
  std::vector<overrideScope> scopes_;
  std::set<std::string, std::less<>> wholeExpressions_;
};

}  // namespace

// Only a function button with a children array is checked. Every child must be an object that
// builderVisual accepts, else kButtonContent.
base::Status validateBuilderVisualChildren(const json::Value& widget) {
  if (!ButtonWithContent(widget)) return {};
  for (const json::Value& child : listMember(&widget, "children")) {
    if (!child.IsObject() || !builderVisual(child)) return base::Fail(kButtonContent);
  }
  return {};
}

// Works on its own copy of the document and returns it unchanged when the configuration or its
// pageBuilder object is missing, before definitions or services are loaded. A non-array components
// member counts as no components. The first failure is returned, and nothing is returned
// half-expanded.
base::Result<json::Value> expandBuilderComponentsDetached(json::Value document) {
  json::Value* configuration = editMember(editMember(&document, "options"), "configuration");
  const json::Value* builder = objectMember(configuration, "pageBuilder");
  if (configuration == nullptr || builder == nullptr) return document;
  const json::Value* components = json::MemberOf(builder, "components");
  base::Result<builderDefinitionMap> definitions =
      builderDefinitions(components != nullptr && components->IsArray() ? components : nullptr);
  if (!definitions) return std::unexpected(definitions.error());
  base::Result<const builderServices*> services = BuilderServices();
  if (!services) return std::unexpected(services.error());
  // `expand` holds a reference to the local `document`, which outlives it.
  expansion expand(document, std::move(*definitions));
  const builderLookup none;
  std::vector<std::string> path;
  json::Value* pages = editMember(configuration, "layoutPages");
  if (pages != nullptr && pages->IsArray()) {
    for (json::Value& page : pages->Arr()) {
      json::Value* tabs = editMember(&page, "tabs");
      if (tabs == nullptr || !tabs->IsArray()) continue;
      for (json::Value& tab : tabs->Arr()) {
        json::Value* sections = editMember(&tab, "sections");
        if (sections == nullptr || !sections->IsArray()) continue;
        for (json::Value& section : sections->Arr()) {
          json::Value* widgets = editMember(&section, "widgets");
          if (widgets == nullptr || !widgets->IsArray()) continue;
          for (json::Value& w : widgets->Arr()) {
            // Each top-level widget starts at depth 1, with an empty scope and an empty instance
            // path.
            base::Result<json::Value> done = expand.widget(&w, path, 1, none);
            if (!done) return done;
            w = std::move(*done);
          }
        }
      }
    }
  }
  // Local buttons are lowered only after every page has expanded.
  if (auto s = (*services)->lowerLocalButtons(document); !s) return std::unexpected(s.error());
  return document;
}

}  // namespace authoring
