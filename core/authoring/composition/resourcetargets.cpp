/*
 * Turns list-driven axis and linearization bindings into virtual resources whose signals dispatch
 * to the chosen row's target. prepareResourceSelections runs on the working document: Prepare
 * checks each list-mode binding's column and targets, then appends a virtual resource copied from
 * the first target and rebinds the widget to it. It returns one resourceSelectionPlan per binding.
 * finalizeResourceSelections later replays those plans through Dispatch over the projected
 * configuration and the caller's signal and command lists. For every role it adds a virtual
 * signal, and a command when there is one, tied to a reference record whose cases give each row's
 * own target. Budgets are checked before anything is written into options.runtime.
 * resourceSelection builds the row selector and is shared with recipe selections.
 */
#include "core/authoring/composition/resourcetargets.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/authoring/composition/generatedrecords.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/listlowering.h"
#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/leafschema.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/module/definefields.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/references/listlookups.h"
#include "core/authoring/references/referencetable.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"
#include "core/machineexpr/expression.h"

namespace authoring {

namespace {

// Reported when finalizeResourceSelections receives signal or command lists that are not arrays.
constexpr char kSignalLists[] = "resource dispatch needs the signal and command lists";

// A member counts as given only when it is present and not null.
bool Given(const json::Value* object, std::string_view key) {
  return json::NonNullMember(object, key) != nullptr;
}

// A deep copy of `v` without `drop`.
json::Value Without(const json::Value& v, std::initializer_list<std::string_view> drop) {
  json::Value out = v.Clone();
  if (out.IsObject()) {
    for (std::string_view key : drop) out.Obj().Erase(key);
  }
  return out;
}

std::string_view CollectionOf(std::string_view kind) {
  // Every kind other than "axis" maps to the linearizations collection.
  return kind == "axis" ? "axes" : "linearizations";
}

// Whether a widget of `kind` with a block of `templ` may choose its resource by `key`.
bool SupportedBinding(std::string_view kind, std::string_view templ, std::string_view key) {
  if (kind == "axis-manual") return key == "axisId";
  if (kind == "function") {
    return (templ == "speed-control" || templ == "percentage-control") && key == "block.axisId";
  }
  if (kind == "define") {
    return (templ == "axis" && key == "block.axisId") ||
           (templ == "linearization" && key == "block.linearizationId");
  }
  return false;
}

// The distinct non-empty target ids of the column, in row order.
base::Result<std::vector<std::string>> TargetIDs(const json::Value& list, std::string_view field,
                                                 std::string_view kind) {
  // Cells must be objects of the bound kind. Repeated ids are kept once, in first-seen order, so
  // rows A, B, A yield [A, B].
  std::vector<std::string> ids;
  for (const json::Value& row : listMember(&list, "rows")) {
    const json::Value* cell = listCell(row, field);
    if (emptyListCell(cell)) continue;
    if (!cell->IsObject() || json::TextMember(cell, "kind") != kind) {
      return base::Fail(fillIn(kInvalidResourceTarget, {kind}));
    }
    std::string id(json::TextMember(cell, "id"));
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  // A column with only empty cells has no targets and is reported as an unknown target.
  if (ids.empty()) return base::Fail(fillIn(kUnknownResourceTarget, {kind}));
  return ids;
}

std::vector<std::string> PlanRoles(const contract& c, std::string_view kind, std::string_view templ,
                                   const json::Value* block, const json::Value& first) {
  // An empty role list tells Dispatch::plan to take the roles from the first target's signal and
  // command maps.
  if (kind == "axis-manual") return {};
  if (templ == "speed-control") {
    std::vector<std::string> roles{"programSpeedSetpoint", "speedMinimum", "speedMaximum",
                                   "setpointReached"};
    // The speed role is included unless showActualSpeed is explicitly false; for
    // percentage-control it is included only when that flag is explicitly true.
    if (!isFalse(block, "showActualSpeed")) roles.emplace_back("speed");
    return roles;
  }
  if (templ == "percentage-control") {
    std::vector<std::string> roles{"percentage"};
    if (isTrue(block, "showActualSpeed")) roles.emplace_back("speed");
    return roles;
  }
  if (templ == "linearization") return {"calcType", "x1", "x2", "y1", "y2", "m", "q", "x", "y"};
  std::vector<std::string> roles;
  // The remaining axis blocks take their roles from the contract's define fields of the first
  // target.
  const json::Value fields = c.defineFields(first);
  for (const json::Value& field : listOf(&fields))
    roles.emplace_back(json::TextMember(&field, "role"));
  return roles;
}

// The role maps of a virtual axis from the resource references of an earlier compilation.
void EarlierRoleMaps(const json::Value& document, std::string_view virtualID, json::Value& axis) {
  json::Value signals = json::Value::NewObject();
  json::Value commands = json::Value::NewObject();
  for (const json::Value& r : listOf(runtimeReferences(document))) {
    // Only references of an earlier compilation that belong to this virtual axis and that resource
    // dispatch would not keep are read. Their memberPath is the role and their signalId is that
    // role's signal.
    if (json::TextMember(&r, "parameterId") != virtualID || keptByResourceDispatch(r)) continue;
    const std::string_view role = json::TextMember(&r, "memberPath");
    signals.Obj().Set(role, json::Value::String(json::TextMember(&r, "signalId")));
    // A command map entry is made only when the reference names a command.
    if (Given(&r, "commandId")) commands.Obj().Set(role, *r.Find("commandId"));
  }
  axis.Obj().Set("signals", std::move(signals));
  axis.Obj().Set("commands", std::move(commands));
}

// Prepares the selection of one binding of `widget`.
base::Result<resourceSelectionPlan> Prepare(const contract& c, const json::Value& document,
                                            json::Value& configuration, json::Value& widget,
                                            std::string_view key, const json::Value& binding) {
  // Any key other than block.linearizationId selects an axis.
  const std::string kind = key == "block.linearizationId" ? "linearization" : "axis";
  json::Value* block = editMember(&widget, "block");
  const std::string widgetKind(json::TextMember(&widget, "kind"));
  const std::string templ(json::TextMember(block, "template"));
  if (!SupportedBinding(widgetKind, templ, key) || Given(&binding, "property")) {
    return base::Fail(fillIn(kUnsupportedResourceBinding, {key}));
  }
  const json::Value* list = firstWithID(json::MemberOf(&configuration, "valueLists"),
                                        json::TextMember(&binding, "listId"));
  const std::string_view field = json::TextMember(&binding, "field");
  const json::Value* column = firstWithID(json::MemberOf(list, "columns"), field);
  // A missing list has no rows, so it fails the check below together with a missing column, a
  // wrong column type, or more rows than kMaxResourceRows.
  const size_t rows = listMember(list, "rows").size();
  if (column == nullptr || json::TextMember(column, "type") != kind || rows == 0 ||
      rows > kMaxResourceRows) {
    return base::Fail(fillIn(kResourceListColumn, {kind}));
  }
  base::Result<std::vector<std::string>> ids = TargetIDs(*list, field, kind);
  if (!ids) return std::unexpected(ids.error());

  const json::Value* collection = json::MemberOf(&configuration, CollectionOf(kind));
  const json::Value* first = firstWithID(collection, ids->front());
  // The first target's profile is the reference. Each target must exist and have a schema-equal
  // profile, so all of them present the same units, decimals and capabilities.
  const json::Value profile = resourceProfile(first, kind);
  for (const std::string& id : *ids) {
    const json::Value* target = firstWithID(collection, id);
    if (target == nullptr) return base::Fail(fillIn(kUnknownResourceTarget, {kind}));
    if (!schemaEqual(resourceProfile(target, kind), profile)) {
      return base::Fail(fillIn(kIncompatibleResourceTargets, {kind}));
    }
  }
  const std::string virtualID =
      "resource." + kind + "." + std::string(json::TextMember(&widget, "id"));
  // The virtual id may not already name an entry of the collection.
  if (firstWithID(collection, virtualID) != nullptr) return base::Fail(kResourceIdentityCollision);

  // The virtual resource is a copy of the first target, without its group placement.
  json::Value resource = Without(*first, {"groupId", "index"});
  resource.Obj().Set("id", textValue(virtualID));
  const json::Value* label = json::StringMember(&widget, "label");
  // The widget's own non-empty label wins; otherwise the first target's label is used, or null
  // when it has none.
  if (label != nullptr && !label->Str().empty()) {
    resource.Obj().Set("label", *label);
  } else {
    resource.Obj().Set("label",
                       first->Find("label") != nullptr ? *first->Find("label") : json::Value());
  }
  if (kind == "axis") {
    // A virtual axis gets role maps rebuilt from an earlier compilation, plus empty sensor and
    // command lists.
    EarlierRoleMaps(document, virtualID, resource);
    resource.Obj().Set("sensorIds", json::Value::NewArray());
    resource.Obj().Set("customCommands", json::Value::NewArray());
  }

  resourceSelectionPlan plan;
  plan.kind = kind;
  plan.virtualID = virtualID;
  plan.widgetID = json::TextMember(&widget, "id");
  plan.roles = PlanRoles(c, widgetKind, templ, block, *first);
  // blockID is set only for define widgets, and Dispatch uses it in linearization signal ids of
  // the form "define.<blockID>.<role>".
  if (widgetKind == "define") plan.blockID = json::TextMember(block, "id");
  plan.source = binding.Clone();
  plan.list = *list;
  plan.ids = std::move(*ids);

  // An axis-manual widget names its axis directly; other widgets name it inside their block.
  if (widgetKind == "axis-manual") {
    widget.Obj().Set("axisId", textValue(virtualID));
  } else if (block != nullptr && block->IsObject()) {
    block->Obj().Set(kind == "axis" ? "axisId" : "linearizationId", textValue(virtualID));
  }
  // The virtual resource is appended only after every target has been checked.
  editMember(&configuration, CollectionOf(kind))->Arr().push_back(std::move(resource));
  json::Value* bindings = editMember(&widget, "inputBindings");
  // The list binding is consumed, and an inputBindings object left empty is removed.
  bindings->Obj().Erase(key);
  if (bindings->Obj().empty()) widget.Obj().Erase("inputBindings");
  return plan;
}

}  // namespace

json::Value resourceProfile(const json::Value* target, std::string_view kind) {
  // Holds only what every target of one selection must share. Missing decimals take their
  // defaults, so an axis without speedDecimalPlaces matches one with 3, and one without
  // positionDecimalPlaces matches one with 0.
  json::Value out = json::Value::NewObject(8);
  auto copyOr = [&](std::string_view key, std::optional<int> fallback) {
    if (const json::Value* v = json::MemberOf(target, key)) {
      out.Obj().Set(key, *v);
    } else if (fallback) {
      out.Obj().Set(key, json::Value::Int(*fallback));
    }
  };
  if (kind == "linearization") {
    // Units are copied only when present, so a target without xUnit matches only another target
    // without it.
    for (std::string_view key : {"xUnit", "yUnit"}) copyOr(key, std::nullopt);
    for (std::string_view key : {"xDecimals", "yDecimals"}) copyOr(key, 3);
    return out;
  }
  for (std::string_view key :
       {"capabilities", "speedUnit", "positionUnit", "positionButtonMode", "buttons"}) {
    copyOr(key, std::nullopt);
  }
  copyOr("speedDecimalPlaces", 3);
  copyOr("positionDecimalPlaces", 0);
  return out;
}

json::Value resourceRoleShape(const json::Value& signal, const json::Value* command) {
  // Splits a role into what must agree across targets: metadata is the signal without identity,
  // binding and history, read is the binding without its node, and policy is the command without
  // identity and feedback. SameRoleShape makes the same comparison without building these values.
  json::Value out = json::Value::NewObject(3);
  out.Obj().Set("metadata", Without(signal, {"id", "label", "binding", "history"}));
  const json::Value* binding = signal.Find("binding");
  out.Obj().Set("read", Without(binding != nullptr ? *binding : json::Value(),
                                {"nodeId", "indexedReferenceId"}));
  if (command != nullptr) {
    out.Obj().Set("policy", Without(*command, {"id", "label", "nodeId", "feedbackSignalId",
                                               "indexedReferenceId"}));
  }
  return out;
}

base::Result<std::vector<resourceSelectionPlan>> prepareResourceSelections(const contract& c,
                                                                           json::Value& document) {
  std::vector<resourceSelectionPlan> plans;
  json::Value* configuration = editMember(editMember(&document, "options"), "configuration");
  // No configuration object yields no plans and no error.
  if (configuration == nullptr || !configuration->IsObject()) return plans;
  for (json::Value& widget : pageWidgets(*configuration)) {
    const json::Value* bindings = objectMember(&widget, "inputBindings");
    if (bindings == nullptr) continue;
    // Bindings are copied out first, because Prepare erases keys from this widget's inputBindings
    // and may remove the object altogether.
    std::vector<std::pair<std::string, json::Value>> dynamic;
    for (const json::Member& m : bindings->Obj()) {
      const std::string_view key = m.Key();
      if ((key == "axisId" || key == "block.axisId" || key == "block.linearizationId") &&
          m.value.IsObject() && json::TextMember(&m.value, "mode") == "list") {
        dynamic.emplace_back(key, m.value);
      }
    }
    for (const auto& [key, binding] : dynamic) {
      base::Result<resourceSelectionPlan> plan =
          Prepare(c, document, *configuration, widget, key, binding);
      // The first failing binding ends the pass, and plans made so far are dropped.
      if (!plan) return std::unexpected(plan.error());
      plans.push_back(std::move(*plan));
    }
  }
  return plans;
}

base::Result<json::Value> resourceSelection(const json::Value& document, const json::Value& binding,
                                            const json::Value& list) {
  json::Value out = json::Value::NewObject(3);
  out.Obj().Set("version", json::Value::Int(1));
  if (const json::Value* lookup = json::NonNullMember(&binding, "lookup")) {
    // A lookup excludes both a selector and an expression.
    if (Given(&binding, "selector") || Given(&binding, "expression")) {
      return base::Fail(kResourceOneLookup);
    }
    base::Result<json::Value> tree = compileListLookupAuthoring(document, *lookup, nullptr);
    if (!tree) return std::unexpected(tree.error());
    out.Obj().Set("lookup", std::move(*tree));
    out.Obj().Set("rows", listSelectionRows(list));
    return out;
  }
  const json::Value* expression = json::StringMember(&binding, "expression");
  const json::Value* indexed = objectMember(&binding, "indexedReferences");
  // A selector together with a non-empty expression is refused, and so are non-empty
  // indexedReferences.
  if ((Given(&binding, "selector") && expression != nullptr && !expression->Str().empty()) ||
      (indexed != nullptr && !indexed->Obj().empty())) {
    return base::Fail(kResourceScalarSelector);
  }
  std::vector<std::string> variables;
  const json::Value* selector = objectMember(&binding, "selector");
  if (selector != nullptr) {
    const std::string_view id = json::TextMember(selector, "parameterId");
    out.Obj().Set("parameterId", textValue(id));
    variables.emplace_back(id);
  } else {
    base::Result<std::string> text = listSelectorExpression(document, binding);
    // Without a selector, the expression text is required, and an empty or failing one is reported
    // as a missing explicit selector.
    if (!text || text->empty()) return base::Fail(kResourceExplicitSelector);
    base::Result<machineexpr::Expression> parsed = machineexpr::Parse(*text);
    if (!parsed) return std::unexpected(parsed.error());
    out.Obj().Set("expression", textValue(*text));
    variables = parsed->IDs;
  }
  base::Result<json::Value> builder = storedExpandedBuilder(document);
  if (!builder) return std::unexpected(builder.error());
  const json::Value parameters = expandedConfigParameters(document, {});
  // Each variable must be an expanded configuration parameter that is neither structured nor an
  // array and whose id does not start with "resource.". It also needs a non-empty read nodeId in
  // the builder's field bindings. Expression variables must in addition be number or boolean.
  for (const std::string& id : variables) {
    const json::Value* parameter = firstWithID(&parameters, id);
    const json::Value* node = json::StringMember(
        objectMember(objectMember(objectMember(&*builder, "fieldBindings"), id), "read"), "nodeId");
    const std::string_view kind = json::TextMember(parameter, "kind");
    if (parameter == nullptr || isTrue(parameter, "structured") || isTrue(parameter, "isArray") ||
        (id.size() >= 9 && id.starts_with("resource.")) || node == nullptr || node->Str().empty() ||
        (selector == nullptr && kind != "number" && kind != "boolean")) {
      return base::Fail(fillIn(kResourceImportedScalars, {id}));
    }
  }
  out.Obj().Set("rows", listSelectionRows(list));
  return out;
}

namespace {

// The first entry of a signal or command list by id, kept up to date as the list grows.
class idIndex {
 public:
  // Positions, not pointers, are stored, and emplace keeps the first entry for a repeated id, so
  // find returns the first entry with that id.
  explicit idIndex(json::Value& list) : list_(list) {
    for (size_t i = 0; i < list_.Arr().size(); ++i) note(i);
  }
  const json::Value* find(std::string_view id) const {
    auto found = at_.find(id);
    return found != at_.end() ? &list_.Arr()[found->second] : nullptr;
  }
  void append(json::Value v) {
    list_.Arr().push_back(std::move(v));
    note(list_.Arr().size() - 1);
  }

 private:
  void note(size_t i) {
    const json::Value* id = json::StringMember(&list_.Arr()[i], "id");
    if (id != nullptr) at_.emplace(std::string(id->Str()), i);
  }
  // The index edits the caller's list through this reference and must not outlive it.
  json::Value& list_;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> at_;
};

// The signal and command of one role of one target.
struct roleTarget {
  json::Value signal;
  // Empty when the role has no command on that target.
  std::optional<json::Value> command;
};

// Whether two values are equal but for the members `ignored` (when both are objects).
bool EqualBut(const json::Value& a, const json::Value& b,
              std::initializer_list<std::string_view> ignored) {
  // Non-objects are compared whole. For objects, b's kept members are counted and each matching
  // kept member of a subtracts one. For example, {id:1,x:2} and {id:9,x:2} with id ignored leave
  // zero, so they are equal.
  if (!a.IsObject() || !b.IsObject()) return schemaEqual(a, b);
  auto kept = [&](std::string_view key) {
    return std::find(ignored.begin(), ignored.end(), key) == ignored.end();
  };
  size_t members = 0;
  for (const json::Member& m : b.Obj()) members += kept(m.Key()) ? 1 : 0;
  for (const json::Member& m : a.Obj()) {
    if (!kept(m.Key())) continue;
    const json::Value* other = b.Find(m.Key());
    if (other == nullptr || !schemaEqual(m.value, *other)) return false;
    --members;
  }
  return members == 0;
}

// resourceRoleShape of `a` equals that of `b`, found without building the shapes.
bool SameRoleShape(const roleTarget& a, const roleTarget& b) {
  // A role that has a command on one target and none on another differs in shape.
  if (a.command.has_value() != b.command.has_value()) return false;
  const json::Value* readA = a.signal.Find("binding");
  const json::Value* readB = b.signal.Find("binding");
  // A signal without a binding compares its read part as null.
  const json::Value none;
  return EqualBut(a.signal, b.signal, {"id", "label", "binding", "history"}) &&
         EqualBut(readA != nullptr ? *readA : none, readB != nullptr ? *readB : none,
                  {"nodeId", "indexedReferenceId"}) &&
         (!a.command ||
          EqualBut(*a.command, *b.command,
                   {"id", "label", "nodeId", "feedbackSignalId", "indexedReferenceId"}));
}

using catalogKey = std::tuple<std::string, std::string, std::string>;

// Carries state across all plans of one compilation: indexes over the caller's signal and command
// lists, the record numbering, the target catalog and the records added. The call order is plan
// for every plan, then budget, then write.
class Dispatch {
 public:
  Dispatch(const contract& c, json::Value& document, json::Value& configuration,
           const json::Value& builder, json::Value& signals, json::Value& commands)
      : c_(c),
        document_(document),
        configuration_(configuration),
        builder_(builder),
        signals_(signals),
        commands_(commands),
        lookup_(newNumericMetadataLookup(document)) {
    // Only the first entry of each id is indexed, matching firstWithID.
    for (std::string_view collection : {"axes", "linearizations"}) {
      for (const json::Value& entry : listMember(&configuration_, collection)) {
        if (entry.IsObject()) byID_[collection].emplace(json::TextMember(&entry, "id"), &entry);
      }
    }
  }

  base::Status plan(const resourceSelectionPlan& p) {
    json::Value* axes = editMember(&configuration_, "axes");
    const json::Value* first = entry("axes", p.ids.front());
    virtual_ = nullptr;
    // The virtual axis in the projected configuration receives the new role ids. Linearizations
    // never have one, so virtual_ stays null for them.
    if (axes != nullptr && axes->IsArray()) {
      for (json::Value& axis : axes->Arr()) {
        if (axis.IsObject() && json::TextMember(&axis, "id") == p.virtualID) {
          virtual_ = &axis;
          break;
        }
      }
    }
    std::vector<std::string> roles = p.roles;
    // Axis-manual plans use the sorted union of the role names mapped by the first target's
    // signals and commands.
    if (roles.empty()) {
      std::set<std::string, std::less<>> mapped;
      for (std::string_view map : {"signals", "commands"}) {
        if (const json::Value* m = objectMember(first, map)) {
          for (const json::Member& role : m->Obj()) mapped.emplace(role.Key());
        }
      }
      roles.assign(mapped.begin(), mapped.end());
    }
    if (roles.empty()) return base::Fail(kNoCanonicalRoles);
    // One selector is built per plan and cloned into each role's record.
    base::Result<json::Value> selection = resourceSelection(document_, p.source, p.list);
    if (!selection) return std::unexpected(selection.error());
    for (const std::string& role : roles) {
      // setpointReached is dispatched only when every target names a setpointReached signal that
      // exists in the signal list.
      if (p.kind == "axis" && role == "setpointReached" && !everyTargetReaches(p)) continue;
      if (base::Status s = dispatch(p, role, *selection); !s) return s;
    }
    return {};
  }

  // The budgets of the whole table as it will be written over `runtime` (may be nullptr).
  base::Status budget(const json::Value* runtime) const {
    // Existing runtime references that resource dispatch keeps, plus those added here, are checked
    // against the reference and case limits; the catalog size is checked separately.
    size_t cases = 0;
    size_t kept = 0;
    for (const json::Value& r :
         listMember(objectMember(runtime, "indexedReferences"), "references")) {
      if (!keptByResourceDispatch(r)) continue;
      ++kept;
      cases += listMember(&r, "cases").size();
    }
    for (const json::Value& r : added_) cases += listMember(&r, "cases").size();
    if (catalog_.size() > kMaxResourceCatalog || kept + added_.size() > kMaxTableReferences ||
        cases > kMaxTableCases) {
      return base::Fail(kResourceBudget);
    }
    return {};
  }

  void write(json::Value& runtime) {
    // Moves the added records and catalog entries out, so write is called once.
    mergeRuntimeReferences(runtime, keptByResourceDispatch, std::move(added_), false);
    json::Value targets = json::Value::NewArray(catalog_.size());
    // Catalog entries come out in key order: kind, then target id, then role.
    for (auto& [key, entry] : catalog_) targets.Arr().push_back(std::move(entry));
    json::Value table = json::Value::NewObject(2);
    table.Obj().Set("targets", std::move(targets));
    table.Obj().Set("version", json::Value::Int(1));
    runtime.Obj().Set("resourceTargets", std::move(table));
  }

 private:
  bool everyTargetReaches(const resourceSelectionPlan& p) const {
    for (const std::string& id : p.ids) {
      const json::Value* target = entry("axes", id);
      const json::Value* named =
          json::StringMember(objectMember(target, "signals"), "setpointReached");
      if (named == nullptr || signals_.find(named->Str()) == nullptr) return false;
    }
    return true;
  }

  base::Result<roleTarget> axisRole(std::string_view id, std::string_view role,
                                    std::string_view token) {
    const json::Value* target = entry("axes", id);
    const std::string canonical = "axis." + std::string(id) + "." + std::string(token);
    const json::Value* signal =
        signals_.find(json::TextMember(objectMember(target, "signals"), role));
    if (signal == nullptr || json::TextMember(signal, "id") != canonical) {
      return base::Fail(fillIn(kNoncanonicalAxisRole, {role}));
    }
    roleTarget out{*signal, std::nullopt};
    const json::Value* commandID = json::StringMember(objectMember(target, "commands"), role);
    // A command id that is named but not in the command list leaves the role without a command.
    if (const json::Value* command =
            commandID != nullptr ? commands_.find(commandID->Str()) : nullptr) {
      if (json::TextMember(command, "id") != canonical + ".write") {
        return base::Fail(fillIn(kNoncanonicalAxisRole, {role}));
      }
      out.command = *command;
    }
    return out;
  }

  // Adds a composed canonical record to its list; an equal one already there stays.
  static base::Status Merge(idIndex& list, const json::Value& record) {
    const json::Value* present = list.find(json::TextMember(&record, "id"));
    if (present == nullptr) {
      list.append(record);
      return {};
    }
    // Merge keeps a schema-equal record already in the list; a different record under the same id
    // fails.
    if (!schemaEqual(*present, record)) return base::Fail(kConflictingLinearization);
    return {};
  }

  base::Result<roleTarget> linearizationRole(std::string_view id, std::string_view role) {
    const json::Value* target = entry("linearizations", id);
    const std::string prefix = "linearization." + std::string(id);
    std::optional<json::Value> field;
    if (target != nullptr) {
      const json::Value fields = c_.linearFields(*target, prefix);
      // When several contract fields have this role, the last one wins.
      for (const json::Value& f : listOf(&fields)) {
        if (json::TextMember(&f, "role") == role) field = f;
      }
    }
    if (!field) return base::Fail(fillIn(kUnknownLinearizationRole, {id, role}));
    // The field is given canonical ids "linearization.<id>.<role>" and, when it writes,
    // "<that>.write", so Merge finds the records of earlier plans.
    const std::string readID = prefix + "." + std::string(role);
    field->Obj().Set("readSignalId", textValue(readID));
    if (Given(&*field, "writeCommandId"))
      field->Obj().Set("writeCommandId", textValue(readID + ".write"));
    json::Value binding = c_.linearBinding(*target, builder_, role);
    // The contract's binding is resolved through the variable catalog only when the configuration
    // declares a catalog version.
    if (Given(&configuration_, "variableCatalogVersion")) {
      base::Result<json::Value> resolved = resolveFieldBinding(document_, binding);
      if (!resolved) return std::unexpected(resolved.error());
      binding = std::move(*resolved);
    }
    base::Result<json::Value> inherited =
        lookup_.field(*field, binding, linearRoleOverrides(target, role));
    if (!inherited) return std::unexpected(inherited.error());
    // The field's own binding is all that the signal and the command read of a builder.
    json::Value bound = json::Value::NewObject(1);
    objectIn(bound, "fieldBindings").Obj().Set(json::TextMember(&*inherited, "id"), binding);
    std::optional<json::Value> signal = signalFromField(*inherited, bound, "machine.define.read");
    std::optional<json::Value> command =
        commandFromField(*inherited, bound, "machine.define.write");
    if (signal) {
      if (base::Status s = Merge(signals_, *signal); !s) return std::unexpected(s.error());
    }
    if (command) {
      if (base::Status s = Merge(commands_, *command); !s) return std::unexpected(s.error());
    }
    // A role without a signal yields an empty object, and dispatch then refuses it for lacking a
    // node.
    roleTarget out{signal ? std::move(*signal) : json::Value::NewObject(), std::move(command)};
    return out;
  }

  base::Status dispatch(const resourceSelectionPlan& p, const std::string& role,
                        const json::Value& selection) {
    // Each role gets a fresh record id, which ties the virtual signal, its command and the
    // reference together.
    const std::string recordID = numbering_.Next(kResourceRefPrefix);
    const std::string token = p.kind == "axis" ? roleToken(role) : std::string();
    // Axis roles are named after the virtual axis and the role token; linearization roles are
    // named after the define block and the role.
    const std::string signalID =
        p.kind == "axis" ? "axis." + p.virtualID + "." + token : "define." + p.blockID + "." + role;
    std::map<std::string, roleTarget, std::less<>> targets;
    const roleTarget* first = nullptr;
    for (const std::string& id : p.ids) {
      base::Result<roleTarget> t =
          p.kind == "axis" ? axisRole(id, role, token) : linearizationRole(id, role);
      if (!t) return std::unexpected(t.error());
      const json::Value* node = json::StringMember(objectMember(&t->signal, "binding"), "nodeId");
      const bool indexed = Given(objectMember(&t->signal, "binding"), "indexedReferenceId");
      const json::Value* commandNode =
          t->command ? json::StringMember(&*t->command, "nodeId") : nullptr;
      // Every target must read from a non-empty node and must not already be indexed itself, and a
      // command must also have a non-empty node.
      if (node == nullptr || node->Str().empty() || indexed ||
          (t->command && (commandNode == nullptr || commandNode->Str().empty()))) {
        return base::Fail(fillIn(kUnmappedResourceRole, {p.kind, id, role}));
      }
      json::Value entry = json::Value::NewObject(5);
      entry.Obj().Set("id", textValue(id));
      entry.Obj().Set("kind", textValue(p.kind));
      entry.Obj().Set("role", textValue(role));
      entry.Obj().Set("signalId", json::Value::String(json::TextMember(&t->signal, "id")));
      if (t->command) {
        entry.Obj().Set("commandId", json::Value::String(json::TextMember(&*t->command, "id")));
      }
      // The catalog is keyed by kind, target and role, so a target shared by several plans is
      // stored once, and the last entry wins.
      catalog_.insert_or_assign(catalogKey{p.kind, id, role}, std::move(entry));
      auto stored = targets.insert_or_assign(id, std::move(*t)).first;
      // The first target's role is the reference shape that every other target must match.
      if (first == nullptr) {
        first = &stored->second;
      } else if (!SameRoleShape(*first, stored->second)) {
        return base::Fail(fillIn(kResourceRolesDiffer, {p.kind, role}));
      }
    }

    json::Value cases = json::Value::NewArray();
    const std::string_view field = json::TextMember(&p.source, "field");
    const json::Array& rows = listMember(&p.list, "rows");
    // One case per row whose cell is an object of the plan's kind and a known target. A target
    // appearing in several rows gets a case for each, and index is the row's position.
    for (size_t r = 0; r < rows.size(); ++r) {
      const json::Value* cell = listCell(rows[r], field);
      if (cell == nullptr || !cell->IsObject() || json::TextMember(cell, "kind") != p.kind)
        continue;
      auto target = targets.find(json::TextMember(cell, "id"));
      if (target == targets.end()) continue;
      cases.Arr().push_back(resourceCase(p, role, r, target->first, target->second));
    }

    json::Value record =
        listSelectionReference(recordID, signalID, p.virtualID, role, first->signal.Find("kind"),
                               selection.Clone(), std::move(cases));

    // The virtual signal copies the first target but reads nothing itself: its node is empty and
    // it points at the record. Scaling is reset to 1 and 0 and the formulas are dropped, because
    // each case carries its own target's scaling in its metadata.
    json::Value signal = first->signal.Clone();
    const std::string label = p.virtualID + " " + role;
    signal.Obj().Set("id", textValue(signalID));
    signal.Obj().Set("label", textValue(label));
    signal.Obj().Set("history", referenceHistory());
    json::Value& binding = objectIn(signal, "binding");
    binding.Obj().Erase("scalingFormula");
    binding.Obj().Erase("numericTransform");
    binding.Obj().Set("nodeId", textValue(""));
    binding.Obj().Set("indexedReferenceId", textValue(recordID));
    binding.Obj().Set("scale", json::Value::Int(1));
    binding.Obj().Set("offset", json::Value::Int(0));
    signals_.append(std::move(signal));
    // The virtual command mirrors the first target's command and takes the virtual signal as its
    // feedback.
    if (first->command) {
      json::Value command = Without(*first->command, {"scalingFormula", "numericTransform"});
      const std::string commandID = signalID + ".write";
      command.Obj().Set("id", textValue(commandID));
      command.Obj().Set("label", textValue(label));
      command.Obj().Set("nodeId", textValue(""));
      command.Obj().Set("indexedReferenceId", textValue(recordID));
      command.Obj().Set("feedbackSignalId", textValue(signalID));
      commands_.append(std::move(command));
      record.Obj().Set("commandId", textValue(commandID));
      if (virtual_ != nullptr)
        objectIn(*virtual_, "commands").Obj().Set(role, textValue(commandID));
    }
    // The virtual axis's role maps point at the new signal and command ids.
    if (virtual_ != nullptr) objectIn(*virtual_, "signals").Obj().Set(role, textValue(signalID));
    added_.push_back(std::move(record));
    return {};
  }

  static json::Value resourceCase(const resourceSelectionPlan& p, std::string_view role, size_t row,
                                  std::string_view id, const roleTarget& t) {
    json::Value target = json::Value::NewObject(3);
    target.Obj().Set("id", textValue(id));
    target.Obj().Set("kind", textValue(p.kind));
    target.Obj().Set("role", textValue(role));
    json::Value signal = Without(t.signal, {"label", "unit", "decimals", "roundingMode"});
    signal.Obj().Set("history", referenceHistory());
    json::Value metadata = json::Value::NewObject();
    copyMembers(metadata, &t.signal, {"unit", "decimals", "format", "numericFormat"});
    copyMembers(metadata, t.signal.Find("binding"), {"scalingFormula", "numericTransform"});
    if (t.command) copyMembers(metadata, &*t.command, {"roundingMode"});
    json::Value c = json::Value::NewObject(5);
    if (t.command) c.Obj().Set("command", Without(*t.command, {"label"}));
    c.Obj().Set("index", json::Value::Int(static_cast<int64_t>(row)));
    c.Obj().Set("metadata", std::move(metadata));
    c.Obj().Set("resourceTarget", std::move(target));
    c.Obj().Set("signal", std::move(signal));
    return c;
  }

  // The first entry of "axes" or "linearizations" with `id`, or nullptr.
  const json::Value* entry(std::string_view collection, std::string_view id) const {
    auto in = byID_.find(collection);
    if (in == byID_.end()) return nullptr;
    auto found = in->second.find(id);
    return found != in->second.end() ? found->second : nullptr;
  }

  const contract& c_;
  json::Value& document_;
  json::Value& configuration_;
  const json::Value& builder_;
  idIndex signals_;
  idIndex commands_;
  numericMetadataLookup lookup_;
  json::Value* virtual_ = nullptr;
  referenceNumbering numbering_;
  std::map<catalogKey, json::Value> catalog_;
  // Keyed by the two collection literals set in the constructor.
  std::map<std::string_view,
           std::unordered_map<std::string, const json::Value*, TextHash, std::equal_to<>>>
      byID_;
  std::vector<json::Value> added_;
};

}  // namespace

base::Status finalizeResourceSelections(const contract& c, json::Value& document,
                                        json::Value& projected, const json::Value& parsedBuilder,
                                        json::Value& /*workingBuilder*/,
                                        const std::vector<resourceSelectionPlan>& plans,
                                        json::Value& signals, json::Value& commands) {
  // Without plans, nothing is checked and the runtime is left as it is.
  if (plans.empty()) return {};
  // A runtime that is neither absent nor an object would be lost by the writes below.
  const json::Value* runtime = json::MemberOf(objectMember(&document, "options"), "runtime");
  if (runtime != nullptr && !runtime->IsNull() && !runtime->IsObject()) {
    return base::Fail(kRuntimeNotObject);
  }
  // Both lists must be arrays, because Dispatch indexes them and appends to them.
  if (!signals.IsArray() || !commands.IsArray()) return base::Fail(kSignalLists);
  // Dispatch reads and edits the projected configuration, not the working document's.
  Dispatch dispatch(c, document, projected, parsedBuilder, signals, commands);
  for (const resourceSelectionPlan& p : plans) {
    if (base::Status s = dispatch.plan(p); !s) return s;
  }
  // The budget is checked before the runtime is written, so a failure leaves options.runtime
  // unwritten.
  if (base::Status s = dispatch.budget(runtime); !s) return s;
  json::Value* target = editableRuntime(document);
  if (target == nullptr) return base::Fail(kRuntimeNotObject);
  dispatch.write(*target);
  bool lookups = false;
  // The nested lookup feature is required only when some plan's binding has a lookup.
  for (const resourceSelectionPlan& p : plans) lookups = lookups || Given(&p.source, "lookup");
  std::vector<std::string_view> features;
  if (lookups) features.push_back(kNestedListLookupsFeature);
  features.push_back(kTypedListSourcesFeature);
  features.push_back(kTypedResourceDispatchFeature);
  addRequiredFeatures(*target, features);
  return {};
}

}  // namespace authoring
