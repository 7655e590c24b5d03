/*
 * Rebinds each layout widget whose recipe comes from a value-list row to a generated recipe
 * selection reference, editing the document in place. For each list-mode recipeId binding it
 * checks the widget kind, the list's recipe column and each filled cell's target against the
 * recipe catalog. It then builds a table of row index to recipe id, asks resourceSelection for the
 * selector and points the widget at the new reference id. options.runtime is touched only after
 * all widgets pass. At that point the combined reference budget is checked, recipeSelections is
 * written and the required features are added.
 */
#include "core/authoring/composition/recipeselections.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authoring/composition/internal/building.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/references/referencetable.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The widget id is appended to this prefix, so widget "w" yields the reference id
// "resource.recipe.w".
constexpr std::string_view kReferencePrefix = "resource.recipe.";
// Added to the required features whenever at least one reference is written.
constexpr std::string_view kFeatureDispatch = "transactional-recipe-dispatch-v1";

}  // namespace

base::Status prepareRecipeSelections(json::Value& document) {
  json::Value* options = editMember(&document, "options");
  const json::Value* configuration = objectMember(options, "configuration");
  // Without a parsed configuration object there is nothing to rebind, so the call succeeds and
  // changes nothing.
  if (configuration == nullptr) return {};
  // The catalog's recipe ids serve two checks: a generated reference id must not equal one of
  // them, and every filled cell must name one of them.
  const idTextSet recipes = [&] {
    idTextSet ids;
    for (const json::Value& r : listMember(configuration, "recipes")) {
      ids.emplace(json::TextMember(&r, "id"));
    }
    return ids;
  }();
  // Reference ids built in this pass, so two widgets with the same id, which would yield the same
  // reference id, are refused.
  idTextSet made;
  json::Value references = json::Value::NewArray();
  size_t newCases = 0;
  bool lookups = false;
  for (json::Value& widget : pageWidgets(*configuration)) {
    json::Value* inputs = editMember(&widget, "inputBindings");
    const json::Value* binding = objectMember(inputs, "recipeId");
    // Bindings in any other mode, such as "parameter", are left untouched.
    if (binding == nullptr || json::TextMember(binding, "mode") != "list") continue;
    const std::string_view kind = json::TextMember(&widget, "kind");
    // Only the two recipe widget kinds are accepted, and a binding that also names a property is
    // refused even for those kinds.
    if ((kind != "recipe-manager" && kind != "recipe-values") ||
        json::NonNullMember(binding, "property") != nullptr) {
      return base::Fail(kUnsupportedRecipeBinding);
    }
    const std::string_view column = json::TextMember(binding, "field");
    const json::Value* list =
        firstWithID(configuration->Find("valueLists"), json::TextMember(binding, "listId"));
    const json::Value* columnEntry =
        list != nullptr ? firstWithID(list->Find("columns"), column) : nullptr;
    const json::Value* rows = json::MemberOf(list, "rows");
    // One error covers five cases: a missing list, a missing column, a column type other than
    // "recipe", absent or empty rows, and more than kMaxRecipeRows (4096) rows.
    if (columnEntry == nullptr || json::TextMember(columnEntry, "type") != "recipe" ||
        rows == nullptr || !rows->IsArray() || rows->Arr().empty() ||
        rows->Arr().size() > kMaxRecipeRows) {
      return base::Fail(kRecipeColumnRequired);
    }
    std::string id = std::string(kReferencePrefix).append(json::TextMember(&widget, "id"));
    // A clash with the catalog and a repeat within this pass are both reported as an identity
    // collision.
    if (recipes.contains(id) || !made.emplace(id).second) {
      return base::Fail(kRecipeIdentityCollision);
    }
    json::Value cases = json::Value::NewArray();
    const json::Array& rowList = rows->Arr();
    // k counts every row, including empty ones, so each case keeps the list's own row position: a
    // five-row list filled only at row 2 yields the single case {index 2}.
    for (size_t k = 0; k < rowList.size(); ++k) {
      const json::Value* cell = listCell(rowList[k], column);
      if (emptyListCell(cell)) continue;
      const json::Value* target = json::MemberOf(asObject(cell), "id");
      // A filled cell must have kind "recipe" and a string id that is in the catalog. Otherwise
      // the whole pass fails.
      if (json::TextMember(cell, "kind") != "recipe" || target == nullptr || !target->IsString() ||
          !recipes.contains(target->Str())) {
        return base::Fail(kUnknownRecipeTarget);
      }
      json::Value entry = json::Value::NewObject(2);
      entry.Obj().Set("index", json::Value::Int(static_cast<int64_t>(k)));
      entry.Obj().Set("recipeId", *target);
      cases.Arr().push_back(std::move(entry));
    }
    // A column whose cells are all empty yields no cases and is refused.
    if (cases.Arr().empty()) return base::Fail(kRecipeTargetRequired);
    // The selector is built from the whole working document, the binding and the list, and any
    // error it reports is returned unchanged.
    base::Result<json::Value> selector = resourceSelection(document, *binding, *list);
    if (!selector) return std::unexpected(selector.error());
    // A selector carrying a lookup makes the nested list lookup feature required below.
    if (json::NonNullMember(&*selector, "lookup") != nullptr) lookups = true;
    newCases += cases.Arr().size();

    json::Value reference = json::Value::NewObject(3);
    reference.Obj().Set("id", textValue(id));
    reference.Obj().Set("selector", std::move(*selector));
    reference.Obj().Set("cases", std::move(cases));
    references.Arr().push_back(std::move(reference));

    // Setting a member of the widget may move its other members: `inputs` is done with first.
    inputs->Obj().Erase("recipeId");
    // An inputBindings object left empty is removed, so a widget bound only by recipeId ends up
    // with a plain recipeId member.
    if (inputs->Obj().empty()) widget.Obj().Erase("inputBindings");
    widget.Obj().Set("recipeId", textValue(id));
  }
  // When no widget was rebound, the runtime is never read, so even a non-object runtime passes.
  if (references.Arr().empty()) return {};

  json::Value* runtime = editMember(options, "runtime");
  // A runtime that exists but is neither null nor an object is refused with its path, before
  // anything is written to it.
  if (runtime != nullptr && !runtime->IsNull() && !runtime->IsObject()) {
    return Fail({"options", "runtime"}, "Expected object");
  }
  if (runtime == nullptr || runtime->IsNull()) {
    runtime = &options->Obj().Set("runtime", json::Value::NewObject());
  }
  // The references already in the runtime reference table count toward the shared limits: more
  // than 256 references in total, or more than 16384 cases, fails.
  const json::Array& indexed = listOf(runtimeReferences(document));
  size_t cases = newCases;
  for (const json::Value& r : indexed) cases += listMember(&r, "cases").size();
  if (indexed.size() + references.Arr().size() > kMaxSelectionReferences ||
      cases > kMaxSelectionCases) {
    return base::Fail(kSelectionBudgetExceeded);
  }
  json::Value table = json::Value::NewObject(2);
  table.Obj().Set("version", json::Value::Int(1));
  table.Obj().Set("references", std::move(references));
  // The table is written with version 1 and holds the references in widget order.
  runtime->Obj().Set("recipeSelections", std::move(table));

  std::vector<std::string_view> features;
  // The features are passed in this order: nested lookups (only when needed), typed list sources,
  // then recipe dispatch.
  if (lookups) features.push_back(kNestedListLookupsFeature);
  features.push_back(kTypedListSourcesFeature);
  features.push_back(kFeatureDispatch);
  addRequiredFeatures(*runtime, features);
  return {};
}

}  // namespace authoring
