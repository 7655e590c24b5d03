/*
 * Validates the builder's event actions and the property references in layout pages against a
 * document's configuration, and checks and fills the fields of time-setting blocks. eventCheck is
 * built once per document. It expands the variable list through the list services, indexes the
 * variables by id and records the page ids and how many pages carry each label. properties walks
 * any JSON tree to check resource references, and widget walks each event's actions, checking
 * every written value against the kind of its target. Both entry points return success when there
 * is no options.configuration, propagate a ListServices failure and stop at the first failing
 * item.
 */
#include "core/authoring/builder/builderevents.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/authoring/builder/localstate.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/runtimesymbols.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/references/listservices.h"
#include "core/json/member.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

const json::Value* Configuration(const json::Value& document) {
  return objectMember(objectMember(&document, "options"), "configuration");
}

json::Value Text(std::string_view s) { return json::Value::String(s); }

// Texts and states read as strings wherever a variable feeds a typed slot.
std::string_view ValueKind(std::string_view variableKind) {
  // For example, a "state" variable takes the string constant "on", and a "number" variable still
  // needs a number.
  return variableKind == "text" || variableKind == "state" ? "string" : variableKind;
}

class eventCheck {
 public:
  // Members initialize in declaration order, and variables_ is built from expanded_, so expanded_
  // must stay declared before it.
  eventCheck(const json::Value& document, const json::Value& configuration,
             const listServices& services)
      : document_(document),
        configuration_(configuration),
        services_(services),
        expanded_(services.configurationParameters(configuration)),
        variables_(listOf(&expanded_)) {
    // Non-object pages are skipped. A label that is not a string is not counted, so such a page
    // can only be reached by its id.
    for (const json::Value& page : listMember(&configuration_, "layoutPages")) {
      if (!page.IsObject()) continue;
      pageIDs_.insert(json::TextMember(&page, "id"));
      const json::Value* label = json::MemberOf(&page, "label");
      if (label != nullptr && label->IsString()) ++pageLabels_[label->Str()];
    }
  }

  // Walks arrays and objects recursively and stops at the first failure. Each object in "property"
  // mode, except a media one, must resolve against the document, or it fails, e.g. "Missing page
  // property: p". Subtrees under "initialValue" are not searched.
  base::Status properties(const json::Value& v) {
    if (v.IsArray()) {
      for (const json::Value& e : v.Arr()) {
        if (auto s = properties(e); !s) return s;
      }
      return {};
    }
    if (!v.IsObject()) return {};
    if (json::TextMember(&v, "mode") == "property") {
      const std::string_view kind = json::TextMember(&v, "kind");
      if (kind != "media" && !services_.resolveProperty(document_, v)) {
        return base::Fail(std::string(kind == "page" ? "Missing page property: "
                                                     : "Missing resource property: ") +
                          std::string(json::TextMember(&v, "id")));
      }
    }
    for (const json::Member& m : v.Obj()) {
      if (m.Key() == "initialValue") continue;
      if (auto s = properties(m.value); !s) return s;
    }
    return {};
  }

  // Each failure message is prefixed with "Widget <id> / <event>". Actions that are not objects
  // are skipped, and a widget without events passes.
  base::Status widget(const json::Value& widget) {
    const json::Value* events = objectMember(&widget, "events");
    if (events == nullptr) return {};
    const std::string id(json::TextMember(&widget, "id"));
    for (const json::Member& event : events->Obj()) {
      const std::string label = "Widget " + id + " / " + std::string(event.Key());
      for (const json::Value& action : listOf(&event.value)) {
        if (!action.IsObject()) continue;
        if (auto s = this->action(action, label); !s) return s;
      }
    }
    return {};
  }

 private:
  // The variable of the expanded list with `id`; structured and array entries count as missing.
  const json::Value* variable(std::string_view id) const {
    const json::Value* v = variables_.find(id);
    // An id naming a structured or array variable is treated like an unknown id.
    if (v == nullptr || isTrue(v, "structured") || isTrue(v, "isArray")) return nullptr;
    return v;
  }

  bool pageWithID(std::string_view id) const { return pageIDs_.contains(id); }

  // A set-variable action that writes a Local is checked against the Local's declared type. One
  // that writes a variable needs an existing scalar with access "read-write", and its value is
  // checked against that variable's kind. Any other target fails. A navigate action checks its
  // page as a string; a constant destination is then unwrapped. A destination that is not a string
  // text passes after that check. A name passes when it is a page id or a label carried by exactly
  // one page, so a label shared by two pages fails. Other action types pass unchecked.
  base::Status action(const json::Value& action, const std::string& label) {
    const std::string_view type = json::TextMember(&action, "type");
    const json::Value* found = json::MemberOf(&action, "value");
    const json::Value value = found != nullptr ? *found : json::Value();
    if (type == "set-variable") {
      const json::Value* target = objectMember(&action, "target");
      const std::string_view mode = json::TextMember(target, "mode");
      if (mode == "local") return check(value, json::TextMember(target, "type"), label);
      if (mode == "parameter") {
        const std::string_view id = json::TextMember(target, "parameterId");
        const json::Value* v = variable(id);
        if (v == nullptr || json::TextMember(v, "access") != "read-write") {
          return base::Fail(label + ": variable is not writable: " + std::string(id));
        }
        return check(value, ValueKind(json::TextMember(v, "kind")), label);
      }
      return base::Fail(label + ": unresolved write target");
    }
    if (type == "navigate") {
      const json::Value* found = json::MemberOf(&action, "page");
      const json::Value page = found != nullptr ? *found : json::Value();
      if (auto s = check(page, "string", label); !s) return s;
      const json::Value* destination = &page;
      if (page.IsObject() && json::TextMember(&page, "mode") == "constant") {
        destination = json::MemberOf(&page, "value");
      }
      if (destination == nullptr || !destination->IsString()) return {};
      const std::string_view name = destination->Str();
      if (pageWithID(name)) return {};
      if (auto labelled = pageLabels_.find(name);
          labelled != pageLabels_.end() && labelled->second == 1) {
        return {};
      }
      return base::Fail(label + ": destination page not found or ambiguous: " + std::string(name));
    }
    return {};
  }

  // The kind of `name` in an expression of `source`, when it is a number, a Boolean or a text.
  std::optional<std::string> identifier(const json::Value& source, std::string_view name) const {
    // Lookup order: the source's localReferences, then its properties, then runtime symbols, then
    // variables. The first match decides, so a local shadows a variable of the same name, and a
    // kind other than number, boolean or string yields nothing.
    std::string_view kind;
    if (const json::Value* local = objectMember(objectMember(&source, "localReferences"), name)) {
      kind = json::TextMember(local, "type");
    } else if (const json::Value* properties = objectMember(&source, "properties");
               properties != nullptr && properties->Obj().Contains(name)) {
      const json::Value* p = properties->Find(name);
      kind = services_.propertyKind(json::TextMember(p, "kind"), json::TextMember(p, "property"));
    } else if (std::optional<std::string_view> symbol = RuntimeSymbolType(name)) {
      kind = *symbol;
    } else if (const json::Value* v = variable(name)) {
      kind = json::TextMember(v, "kind");
    }
    if (kind == "number" || kind == "boolean" || kind == "string") return std::string(kind);
    return std::nullopt;
  }

  bool analyses(const json::Value& source, std::string_view expected) const {
    // The lookup captures `source`, so every name in this expression resolves against this
    // source's own references.
    machineexpr::Lookup lookup = [&](std::string_view name) { return identifier(source, name); };
    return machineexpr::Analyze(json::TextMember(&source, "expression"), expected, lookup).ok();
  }

  // Whether `value` may stand where a value of kind `expected` is written.
  base::Status check(const json::Value& value, std::string_view expected,
                     const std::string& label) {
    // A bare literal must match directly: a Boolean true fits only "boolean", and a text only
    // "string".
    if (!value.IsObject()) {
      const bool ok = (expected == "number" && numeric(value).has_value()) ||
                      (expected == "string" && value.IsString()) ||
                      (expected == "boolean" && value.IsBool());
      if (ok) return {};
      return base::Fail(label + ": incompatible value");
    }
    const std::string_view mode = json::TextMember(&value, "mode");
    if (mode == "property") {
      const std::string_view kind = json::TextMember(&value, "kind");
      std::string_view declared =
          services_.propertyKind(kind, json::TextMember(&value, "property"));
      // Icon properties are compared as strings, so an icon can fill a string slot.
      if (declared == "icon") declared = "string";
      // The declared kind must match, and every property except a media one must also resolve
      // against the document.
      if (!declared.empty() && declared == expected &&
          (kind == "media" || services_.resolveProperty(document_, value))) {
        return {};
      }
      return base::Fail(label + ": invalid resource property");
    }
    // Any object with a non-null "kind" is a reference; only a reference to an existing page id
    // passes, and only where a string is expected.
    if (json::NonNullMember(&value, "kind") != nullptr) {
      if (expected == "string" && json::TextMember(&value, "kind") == "page" &&
          pageWithID(json::TextMember(&value, "id"))) {
        return {};
      }
      return base::Fail(label + ": invalid reference");
    }
    // The Local's type must equal the expected kind, and its initial value is checked in turn; a
    // missing initial value is checked as null and fails.
    if (mode == "local") {
      if (json::TextMember(&value, "type") != expected) {
        return base::Fail(label + ": incompatible Local value");
      }
      const json::Value* initial = json::MemberOf(&value, "initialValue");
      return check(initial != nullptr ? *initial : json::Value(), expected, label);
    }
    if (mode == "constant") {
      const json::Value* inner = json::MemberOf(&value, "value");
      return check(inner != nullptr ? *inner : json::Value(), expected, label);
    }
    if (mode == "parameter") {
      const std::string_view id = json::TextMember(&value, "parameterId");
      const json::Value* v = variable(id);
      if (v != nullptr && ValueKind(json::TextMember(v, "kind")) == expected) return {};
      return base::Fail(label + ": incompatible variable " + std::string(id));
    }
    // The expression is analysed with identifiers typed by `identifier`, expecting the slot's kind
    // as the result.
    if (mode == "expression") {
      if (analyses(value, expected)) return {};
      return base::Fail(label + ": invalid expression");
    }
    // The listId must name an entry of the configuration's valueLists. An attached expression is
    // analysed with no expected result kind.
    if (mode == "list") {
      if (firstWithID(json::MemberOf(&configuration_, "valueLists"),
                      json::TextMember(&value, "listId")) == nullptr) {
        return base::Fail(label + ": missing list");
      }
      if (!json::TextMember(&value, "expression").empty() && !analyses(value, "")) {
        return base::Fail(label + ": invalid list expression");
      }
      return {};
    }
    // Any other mode, including "input", fails here.
    return base::Fail(label + ": unresolved custom variable");
  }

  const json::Value& document_;
  const json::Value& configuration_;
  const listServices& services_;
  json::Value expanded_;
  FirstByID variables_;
  // The pages' ids, and how many pages carry each label: navigate destinations name either.
  std::unordered_set<std::string_view> pageIDs_;
  std::unordered_map<std::string_view, int> pageLabels_;
};

}  // namespace

// For each time-setting block of a function widget, checks every field that names a variable and
// sets its signal ids. Fields without a parameterId are skipped.
base::Status resolveBuilderTimeFields(json::Value& document) {
  const json::Value* configuration = Configuration(document);
  if (configuration == nullptr) return {};
  base::Result<const listServices*> services = ListServices();
  if (!services) return std::unexpected(services.error());
  const json::Value expanded = (*services)->configurationParameters(*configuration);
  const FirstByID variables(listOf(&expanded));
  for (json::Value widget : pageWidgets(*configuration)) {
    if (json::TextMember(&widget, "kind") != "function") continue;
    json::Value* block = editMember(&widget, "block");
    if (block == nullptr || !block->IsObject() ||
        json::TextMember(block, "template") != "time-setting") {
      continue;
    }
    json::Value* fields = editMember(block, "fields");
    if (fields == nullptr || !fields->IsArray()) continue;
    for (json::Value& field : fields->Arr()) {
      if (!field.IsObject()) continue;
      const std::string id(json::TextMember(&field, "parameterId"));
      if (id.empty()) continue;
      const json::Value* entry = variables.find(id);
      // An unknown id becomes a structured issue whose path is widgets/<widget
      // id>/block/fields/<field id>/parameterId, carrying the missing-variable code and the id.
      if (entry == nullptr) {
        return std::unexpected(AsError(Issue{
            .Path = {"widgets", std::string(json::TextMember(&widget, "id")), "block", "fields",
                     std::string(json::TextMember(&field, "id")), "parameterId"},
            .Message = kUnknownVariable + id,
            .Code = kMissingVariableCode,
            .VariableID = id,
        }));
      }
      // Time fields need a scalar number variable; structured, array and non-number entries fail.
      if (isTrue(entry, "structured") || isTrue(entry, "isArray") ||
          json::TextMember(entry, "kind") != "number") {
        return base::Fail("Unknown numeric time variable " + id);
      }
      json::Object& f = field.Obj();
      f.Set("readSignalId", Text("parameter." + id));
      const json::Value* dataType = json::MemberOf(entry, "dataType");
      // A variable without a dataType sets the field's dataType to null rather than leaving an
      // older value.
      f.Set("dataType", dataType != nullptr ? *dataType : json::Value());
      // The old command is erased first, so only a read-write variable ends with a write command.
      // For example, "speed" gets "parameter.speed.write", and a read-only variable has none.
      f.Erase("writeCommandId");
      if (json::TextMember(entry, "access") == "read-write") {
        f.Set("writeCommandId", Text("parameter." + id + ".write"));
      }
    }
  }
  return {};
}

// Local state is validated first. Then the property references under layoutPages are checked, then
// every page widget's events, and the first failure is returned.
base::Status validateBuilderEvents(const json::Value& document) {
  if (auto s = validateBuilderLocalState(document); !s) return s;
  const json::Value* configuration = Configuration(document);
  if (configuration == nullptr) return {};
  base::Result<const listServices*> services = ListServices();
  if (!services) return std::unexpected(services.error());
  eventCheck check(document, *configuration, **services);
  if (const json::Value* pages = json::MemberOf(configuration, "layoutPages")) {
    if (auto s = check.properties(*pages); !s) return s;
  }
  for (const json::Value& widget : pageWidgets(*configuration)) {
    if (auto s = check.widget(widget); !s) return s;
  }
  return {};
}

}  // namespace authoring
