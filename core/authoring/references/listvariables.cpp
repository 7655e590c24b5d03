/*
 * Finds the list sources of a configuration and later replaces them with generated parameters, in
 * two walks over the same JSON. The collection walk descends from the configuration, refuses some
 * widget shapes, and files each list source under its canonical key as a target, an operand or a
 * compiled lookup. Column types come from the listsByID map built by listsOf, which both walks
 * consult. The rewrite walk takes the ids generated for those keys and builds a new tree, swapping
 * each source for a parameter source, a lookup selector or an expression with parameter operands.
 */
#include "core/authoring/references/listvariables.h"

#include <optional>
#include <utility>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/authoring/references/listlookups.h"
#include "core/authoring/references/selectorexpression.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/write.h"

namespace authoring {

namespace {

constexpr json::WriteOptions kListKey{.escape_html = true, .escape_line_separators = true};

// Present and not JSON null, so "property":null counts as no property at all.
bool Given(const json::Value* object, std::string_view key) {
  return json::NonNullMember(object, key) != nullptr;
}

bool IsListSource(const json::Value& v) {
  return v.IsObject() && json::TextMember(&v, "mode") == "list";
}

std::string Formatted(std::string_view format, std::string_view value) {
  std::string out(format);
  if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The limit check: list-driven limits are refused where the widget could write the variable.
base::Status CheckLimits(const listWalkScope& scope, const json::Value& object,
                         bool parameterRecord) {
  // Records of the configuration's top-level parameters are exempt; their list-driven limits are
  // collected as ordinary operands instead.
  if (parameterRecord) return {};
  bool listDriven = false;
  auto driven = [](const json::Value* o) {
    for (std::string_view bound : {"minimum", "maximum"}) {
      const json::Value* v = json::MemberOf(o, bound);
      if (v != nullptr && hasListReferenceOperands(*v)) return true;
    }
    return false;
  };
  listDriven = driven(&object);
  if (const json::Value* metadata = objectMember(&object, "memberMetadata");
      !listDriven && metadata) {
    for (const json::Member& m : metadata->Obj()) {
      if (driven(&m.value)) {
        listDriven = true;
        break;
      }
    }
  }
  if (!listDriven) return {};
  // An explicit "read-write" access makes the object writable; otherwise a variable widget is
  // writable unless its parameter exists with access "read", so a parameterId naming no parameter
  // counts as writable.
  bool writable = json::TextMember(&object, "access") == "read-write";
  if (!writable && json::TextMember(&object, "kind") == "variable") {
    const json::Value* parameter = firstWithID(json::MemberOf(&scope.configuration, "parameters"),
                                               json::TextMember(&object, "parameterId"));
    writable = parameter == nullptr || json::TextMember(parameter, "access") != "read";
  }
  if (!writable) return {};
  return base::Fail(Formatted(kWritableListLimits, json::TextMember(&object, "label")));
}

base::Status CheckObject(const listWalkScope& scope, const json::Value& object,
                         bool parameterRecord) {
  if (base::Status s = CheckLimits(scope, object, parameterRecord); !s) return s;
  if (json::TextMember(&object, "kind") == "variable") {
    const json::Value* target = json::MemberOf(&object, "parameterSource");
    // A variable widget's list target must read a Variable column directly; a row "property" or
    // any other column type is refused.
    if (target != nullptr && IsListSource(*target) &&
        (Given(target, "property") || listSourceColumnType(*target, scope.lists) != "variable")) {
      return base::Fail(kVariableTargetColumn);
    }
  }
  const json::Value* events = objectMember(&object, "events");
  // Only press and release setters are refused here, whatever column their list target reads;
  // other events such as "click" are reached by the ordinary walk.
  for (std::string_view held : {"press", "release"}) {
    for (const json::Value& action : listMember(events, held)) {
      const json::Value* target = json::MemberOf(&action, "target");
      if (json::TextMember(&action, "type") == "set-variable" && target != nullptr &&
          IsListSource(*target)) {
        return base::Fail(kHeldListSetter);
      }
    }
  }
  return {};
}

base::Status ClassifyListSource(const listWalkScope& scope, const json::Value& source,
                                bool inOperandTable, listVariableCollection& out, bool& walk) {
  // `walk` tells the caller whether to descend into the source's members; it is set only for a
  // plain list source without a lookup.
  walk = false;
  const bool target =
      !Given(&source, "property") && listSourceColumnType(source, scope.lists) == "variable";
  // Inside an operand table every list source is recorded by key, whatever its column; a later
  // equal source overwrites the stored copy with identical content.
  if (inOperandTable || target) {
    base::Result<std::string> key = listTargetKey(source);
    if (!key) return std::unexpected(key.error());
    out.references.insert_or_assign(*key, source);
    if (inOperandTable) {
      // The value kind is computed only so that a source whose kind cannot be determined fails
      // here; the kind itself is not kept.
      base::Result<std::string> kind =
          listAuthoringValueKindWithContext(scope.document, source, nullptr, {});
      if (!kind) return std::unexpected(kind.error());
      // A target wins whichever comes first: an operand key already in targets stays out of
      // operands, and a later target removes it from operands.
      if (!out.targets.contains(*key)) out.operands.insert(std::move(*key));
    } else {
      out.operands.erase(*key);
      out.targets.insert(std::move(*key));
    }
    return {};
  }
  // No lookup, or a null one: the source is neither target nor lookup, so its members are walked
  // for nested sources.
  const json::Value* lookup = json::NonNullMember(&source, "lookup");
  if (lookup == nullptr) {
    walk = true;
    return {};
  }
  if (isOperationalLookup(source, scope.lists)) return {};
  base::Result<std::string> key = listTargetKey(source);
  if (!key) return std::unexpected(key.error());
  // The lookup is compiled now and stored under the source's key; its members are not walked
  // further.
  base::Result<json::Value> compiled = compileListLookupAuthoring(scope.document, *lookup, nullptr);
  if (!compiled) return std::unexpected(compiled.error());
  out.lookups.insert_or_assign(std::move(*key), std::move(*compiled));
  return {};
}

}  // namespace

listsByID listsOf(const json::Value& configuration) {
  listsByID lists;
  for (const json::Value& list : listMember(&configuration, "valueLists")) {
    lists.insert_or_assign(std::string(json::TextMember(&list, "id")), &list);
  }
  return lists;
}

std::string_view listSourceColumnType(const json::Value& source, const listsByID& lists) {
  auto list = lists.find(json::TextMember(&source, "listId"));
  if (list == lists.end()) return {};
  // The first column whose "id" equals the source's "field" decides; e.g. field "v" of list "vars"
  // with a column {"id":"v","type":"variable"} gives "variable".
  const json::Value* column =
      firstWithID(json::MemberOf(list->second, "columns"), json::TextMember(&source, "field"));
  return column != nullptr ? json::TextMember(column, "type") : std::string_view();
}

base::Result<std::string> listTargetKey(const json::Value& source) {
  const json::Value* expression = json::MemberOf(&source, "expression");
  // A non-null "selector" together with a non-empty string "expression" is refused; an empty
  // expression or a null selector is accepted and kept in the key.
  if (Given(&source, "selector") && expression != nullptr && expression->IsString() &&
      !expression->Str().empty()) {
    return base::Fail(kChooseOneListSelector);
  }
  std::string out;
  json::Writer w(out, kListKey);
  // The source object itself counts as one level: a 1 nested in 63 arrays inside it is accepted,
  // in 64 arrays refused.
  switch (json::WriteDoubleTree(w, source, kMaxListSourceDepth)) {
    case json::TreeFault::kNone:
      break;
    case json::TreeFault::kTooDeep:
      return base::Fail(kListSelectorTooDeep);
    case json::TreeFault::kNotFinite:
      return base::Fail(kExpectedFiniteNumber);
  }
  if (base::Status s = w.Finish(); !s) return std::unexpected(s.error());
  return out;
}

bool isOperationalLookup(const json::Value& source, const listsByID& lists) {
  if (Given(&source, "property")) return false;
  const std::string_view type = listSourceColumnType(source, lists);
  return type == "axis" || type == "linearization" || type == "recipe";
}

base::Status collectListVariableReferences(const listWalkScope& scope, const json::Value& value,
                                           bool inOperandTable, bool parameterRecord, bool atTop,
                                           listVariableCollection& out) {
  if (value.IsArray()) {
    for (const json::Value& e : value.Arr()) {
      if (base::Status s =
              collectListVariableReferences(scope, e, inOperandTable, false, false, out);
          !s) {
        return s;
      }
    }
    return {};
  }
  if (!value.IsObject()) return {};
  const std::string_view mode = json::TextMember(&value, "mode");
  // Constants are literal values: anything inside them, even a list-shaped object, is left
  // unsearched.
  if (mode == "constant") return {};
  if (base::Status s = CheckObject(scope, value, parameterRecord); !s) return s;
  if (mode == "list") {
    bool walk = false;
    if (base::Status s = ClassifyListSource(scope, value, inOperandTable, out, walk); !s) return s;
    // Targets, operands, lookups and operational lookups end here; only plain list sources go on
    // to their members.
    if (!walk) return {};
  }
  for (const json::Member& m : value.Obj()) {
    const std::string_view key = m.Key();
    // Only at the top level: entries of "parameters" are walked as parameter records, which
    // exempts their limits from CheckLimits, and the array is not walked a second time.
    if (atTop && key == "parameters") {
      for (const json::Value& p : listOf(&m.value)) {
        if (base::Status s =
                collectListVariableReferences(scope, p, inOperandTable, true, false, out);
            !s) {
          return s;
        }
      }
      continue;
    }
    if (indexedWalkSkips(key)) continue;
    // Once under "listReferences", every source below is an operand, however deep.
    if (base::Status s = collectListVariableReferences(
            scope, m.value, inOperandTable || key == "listReferences", false, false, out);
        !s) {
      return s;
    }
  }
  return {};
}

bool hasListReferenceOperands(const json::Value& value) {
  if (value.IsArray()) {
    for (const json::Value& e : value.Arr()) {
      if (hasListReferenceOperands(e)) return true;
    }
    return false;
  }
  if (!value.IsObject()) return false;
  const json::Value* operands = objectMember(&value, "listReferences");
  // An empty "listReferences" object does not count; {"listReferences":{}} gives false.
  if (operands != nullptr && !operands->Obj().empty()) return true;
  for (const json::Member& m : value.Obj()) {
    // Skipping these keys cuts off their whole subtree, so operands inside a value list or an
    // initial value are never seen.
    if (m.Key() == "valueLists" || m.Key() == "initialValue") continue;
    if (hasListReferenceOperands(m.value)) return true;
  }
  return false;
}

namespace {

base::Result<json::Value> Rewrite(const json::Value& value, const listReferenceIDs& ids,
                                  const listsByID& lists);

// An expression whose list operands become the parameters generated for them.
base::Result<json::Value> RewriteExpression(const json::Value& value, const json::Value& operands,
                                            const listReferenceIDs& ids, const listsByID& lists) {
  base::Result<json::Value> copy = cloneJSON(value);
  if (!copy) return std::unexpected(copy.error());
  // Operand name to generated parameter id; the views point into `operands` and `ids`, which
  // outlive this call.
  std::map<std::string_view, std::string_view> generated;
  for (const json::Member& m : operands.Obj()) {
    base::Result<std::string> key = listTargetKey(m.value);
    if (!key) return std::unexpected(key.error());
    auto id = ids.parameters.find(*key);
    // Every operand must have been collected and given a parameter; one missing id fails the whole
    // rewrite.
    if (id == ids.parameters.end()) return base::Fail(kUnresolvedListOperand);
    generated.emplace(m.Key(), id->second);
  }
  // Names are matched whole: with "speed" mapped to list.ref000003, "$speed * 2 + $speedy" becomes
  // "$list.ref000003 * 2 + $speedy", and names not in the table stay as written.
  const std::string text = replaceDollarOperands(json::TextMember(&value, "expression"),
                                                 [&](std::string_view name, std::string& out) {
                                                   auto id = generated.find(name);
                                                   if (id == generated.end()) return false;
                                                   out.append("$").append(id->second);
                                                   return true;
                                                 });
  copy->Obj().Set("expression", json::Value::String(text));
  // With "listReferences" gone, the recursive Rewrite of the copy treats it as an ordinary object
  // and cannot come back here, while sources in its other members are still rewritten.
  copy->Obj().Erase("listReferences");
  return Rewrite(*copy, ids, lists);
}

// A list source: its generated parameter, its lookup reference as selector, or itself.
base::Result<std::optional<json::Value>> RewriteListSource(const json::Value& source,
                                                           const listReferenceIDs& ids,
                                                           const listsByID& lists) {
  base::Result<std::string> key = listTargetKey(source);
  if (!key) return std::unexpected(key.error());
  // A source with a generated parameter becomes a parameter source naming that id, e.g.
  // {"mode":"parameter","parameterId":"list.ref000001"}.
  if (auto id = ids.parameters.find(*key); id != ids.parameters.end()) {
    return parameterSource(id->second);
  }
  if (Given(&source, "lookup") && isOperationalLookup(source, lists)) return source;
  auto id = ids.lookups.find(*key);
  // No id: nullopt tells Rewrite to treat the source as an ordinary object and walk its members.
  if (id == ids.lookups.end()) return std::nullopt;
  base::Result<json::Value> copy = cloneJSON(source);
  if (!copy) return std::unexpected(copy.error());
  // Everything that selected the row is dropped so that the generated lookup parameter is the only
  // selector left.
  for (std::string_view gone :
       {"lookup", "expression", "properties", "indexedReferences", "selector"}) {
    copy->Obj().Erase(gone);
  }
  copy->Obj().Set("selector", parameterSource(id->second));
  return std::move(*copy);
}

base::Result<json::Value> Rewrite(const json::Value& value, const listReferenceIDs& ids,
                                  const listsByID& lists) {
  if (value.IsArray()) {
    json::Value out = json::Value::NewArray(value.Arr().size());
    for (const json::Value& e : value.Arr()) {
      base::Result<json::Value> r = Rewrite(e, ids, lists);
      if (!r) return r;
      out.Arr().push_back(std::move(*r));
    }
    return out;
  }
  if (!value.IsObject()) return value;
  const std::string_view mode = json::TextMember(&value, "mode");
  if (mode == "constant") return value;
  if (mode == "expression") {
    // Only a non-null "listReferences" starts the operand rewrite; a null one falls through to the
    // member walk.
    if (const json::Value* operands = json::NonNullMember(&value, "listReferences")) {
      if (!operands->IsObject()) return base::Fail(kUnresolvedListOperand);
      return RewriteExpression(value, *operands, ids, lists);
    }
  }
  if (mode == "list") {
    base::Result<std::optional<json::Value>> r = RewriteListSource(value, ids, lists);
    if (!r) return std::unexpected(r.error());
    // A replaced source ends the rewrite here; an uncollected one continues below as an ordinary
    // object.
    if (*r) return std::move(**r);
  }
  const bool variableWidget = json::TextMember(&value, "kind") == "variable";
  json::Value out = json::Value::NewObject(value.Obj().size());
  std::optional<json::Value> targetID;
  for (const json::Member& m : value.Obj()) {
    if (indexedWalkSkips(m.Key())) {
      out.Obj().Append(m.key, m.value);
      continue;
    }
    if (variableWidget && m.Key() == "parameterSource" && IsListSource(m.value)) {
      // A list target cannot be combined with a given "parameterId" or "field"; a null parameterId
      // is allowed and replaced below.
      if (Given(&value, "parameterId") || Given(&value, "field")) {
        return base::Fail(kChooseOneListVariableTarget);
      }
      // The rewritten target is not copied: the widget keeps only its "parameterId", taken from
      // the rewritten source, and loses "parameterSource".
      base::Result<json::Value> r = Rewrite(m.value, ids, lists);
      if (!r) return r;
      // Set once every member is copied: a later "parameterId" member (null) must not win.
      targetID = json::Value::String(json::TextMember(&*r, "parameterId"));
      continue;
    }
    base::Result<json::Value> r = Rewrite(m.value, ids, lists);
    if (!r) return r;
    out.Obj().Append(m.key, std::move(*r));
  }
  if (targetID) out.Obj().Set("parameterId", std::move(*targetID));
  return out;
}

}  // namespace

base::Result<json::Value> rewriteListVariableReferences(const json::Value& value,
                                                        const listReferenceIDs& ids,
                                                        const listsByID& lists) {
  return Rewrite(value, ids, lists);
}

}  // namespace authoring
