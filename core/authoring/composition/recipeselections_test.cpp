/*
 * Tests for prepareRecipeSelections built on JSON text helpers. Module assembles a version-2
 * module with one list L, a selector variable sel that is bound to a node, and one section of
 * widgets. Rows and Widget produce list rows and list-bound widgets. The tests cover the refusals
 * in the order the pass checks them, documents that must stay byte for byte the same, a failing
 * selector, the shape of the written references and rebound widgets, and the budget shared with
 * existing runtime references.
 */
#include "core/authoring/composition/recipeselections.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/composition/resourcetargets.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// The binding picks a row of list L through the imported parameter sel, and reads the cell from
// column r; Module declares sel and binds its read node, so the selector succeeds.
constexpr char kBinding[] =
    R"({"mode":"list","listId":"L","field":"r","selector":{"parameterId":"sel"}})";

// The rows of list L: `n` rows whose cell is `cell` at each position of `at` (every row when
// `at` is empty) and empty elsewhere.
std::string Rows(size_t n, const std::string& cell, std::initializer_list<size_t> at = {}) {
  // For example, Rows(3, c, {1}) gives
  // [{"cells":{"r":null}},{"cells":{"r":c}},{"cells":{"r":null}}].
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    // An empty `at` starts every row as filled; otherwise a row is filled only when its position
    // is listed.
    bool filled = at.size() == 0;
    for (size_t k : at) filled = filled || k == i;
    out += std::string(i ? "," : "") + R"({"cells":{"r":)" + (filled ? cell : "null") + "}}";
  }
  return out + "]";
}

// A version-2 module with recipes R1, R2 and "resource.recipe.R1", list L (column r of
// `columnType`, `rows`), the imported variable sel that picks the row and one section holding
// `widgets`; `runtime` is options.runtime when not empty.
json::Value Module(const std::string& widgets, const std::string& rows,
                   const std::string& runtime = "", const std::string& columnType = "recipe") {
  // `runtime` is spliced in as raw JSON, so passing "5" makes options.runtime a number. The recipe
  // "resource.recipe.R1" lets a widget named "R1" collide with the catalog.
  return J(R"({"options":{)" + (runtime.empty() ? "" : R"("runtime":)" + runtime + ",") +
           R"("configuration":{"version":2,
      "parameters":[{"id":"sel","label":"Sel","kind":"number","dataType":"Int16","access":"read"}],
      "recipes":[{"id":"R1"},{"id":"R2"},{"id":"resource.recipe.R1"}],
      "valueLists":[{"id":"L","columns":[{"id":"r","type":")" +
           columnType + R"("}],"rows":)" + rows + R"(}],
      "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)" +
           widgets + R"(]}]}]}]}},
    "privateOptions":{"configurationBuilder":{"fieldBindings":{
      "sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int16"}}}}}})");
}

std::string Widget(const std::string& id, const std::string& kind = "recipe-manager",
                   const std::string& binding = kBinding, const std::string& more = "") {
  // `more` is appended inside inputBindings after the recipeId binding, so a widget can carry
  // other bindings that must survive the rebinding.
  return R"({"id":")" + id + R"(","kind":")" + kind + R"(","inputBindings":{"recipeId":)" +
         binding + more + "}}";
}

constexpr char kRecipe1[] = R"({"kind":"recipe","id":"R1"})";

// Each case trips exactly one check. "4097 rows" is one above kMaxRecipeRows. In "a cell naming no
// recipe", row 0 is empty and skipped, and row 1 names R9.
TEST(PrepareRecipeSelections, RefusalsBeforeTheSelector) {
  struct Case {
    const char* name;
    std::string widgets, rows;
    const char* columnType;
    const char* want;
  } cases[] = {
      {"another widget kind", Widget("w", "variable"), Rows(1, kRecipe1), "recipe",
       "plain: Unsupported dynamic recipe binding"},
      {"a property on the binding",
       Widget("w", "recipe-values", R"({"mode":"list","listId":"L","field":"r","property":"x"})"),
       Rows(1, kRecipe1), "recipe", "plain: Unsupported dynamic recipe binding"},
      {"an unknown list",
       Widget("w", "recipe-manager", R"({"mode":"list","listId":"M","field":"r"})"),
       Rows(1, kRecipe1), "recipe",
       "plain: Dynamic recipe selection requires a compatible finite recipe column"},
      {"an unknown column",
       Widget("w", "recipe-manager", R"({"mode":"list","listId":"L","field":"q"})"),
       Rows(1, kRecipe1), "recipe",
       "plain: Dynamic recipe selection requires a compatible finite recipe column"},
      {"a column of another type", Widget("w"), Rows(1, kRecipe1), "text",
       "plain: Dynamic recipe selection requires a compatible finite recipe column"},
      {"no rows", Widget("w"), "[]", "recipe",
       "plain: Dynamic recipe selection requires a compatible finite recipe column"},
      {"4097 rows", Widget("w"), Rows(4097, kRecipe1), "recipe",
       "plain: Dynamic recipe selection requires a compatible finite recipe column"},
      {"a reference id equal to a recipe id", Widget("R1"), Rows(1, kRecipe1), "recipe",
       "plain: Dynamic recipe identity collides with the authoring catalog"},
      {"a cell naming no recipe", Widget("w"), Rows(2, R"({"kind":"recipe","id":"R9"})", {1}),
       "recipe", "plain: Unknown finite recipe target"},
      {"a cell of another kind", Widget("w"), Rows(1, R"({"kind":"text","id":"R1"})"), "recipe",
       "plain: Unknown finite recipe target"},
      {"only empty cells", Widget("w"), Rows(3, R"("")"), "recipe",
       "plain: Dynamic recipe selection requires at least one recipe target"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Module(tc.widgets, tc.rows, "", tc.columnType);
    // Outcome renders success as "ok" and a plain failure as "plain: " followed by the message.
    EXPECT_EQ(Outcome(prepareRecipeSelections(document)), tc.want);
  }
}

TEST(PrepareRecipeSelections, DocumentsWithoutListDrivenRecipesStayAsTheyAre) {
  // The runtimes cover an object, a number and no runtime at all. Even the number passes, because
  // a document with no list-mode recipe binding returns before the runtime is checked.
  const char* runtimes[] = {
      R"({"recipeSelections":{"version":1,"references":[]},"requiredFeatures":["x"]})", "5", ""};
  for (const char* runtime : runtimes) {
    SCOPED_TRACE(runtime);
    json::Value document =
        Module(Widget("w", "recipe-manager", R"({"mode":"parameter","parameterId":"p"})"),
               Rows(1, kRecipe1), runtime);
    // The whole serialized document is compared, so any edit, such as creating a runtime or
    // reordering members, would fail the test.
    const std::string before = *json::Write(document);
    EXPECT_EQ(Outcome(prepareRecipeSelections(document)), "ok");
    EXPECT_EQ(*json::Write(document), before);
  }
}

TEST(PrepareRecipeSelections, SelectorFailureEndsThePass) {
  // The binding has neither a selector nor an expression, so resourceSelection refuses it and the
  // pass returns that error unchanged.
  json::Value document =
      Module(Widget("w", "recipe-manager", R"({"mode":"list","listId":"L","field":"r"})"),
             Rows(1, kRecipe1));
  EXPECT_EQ(Outcome(prepareRecipeSelections(document)),
            std::string("plain: ") + kResourceExplicitSelector);
}

// The reference without its selector.
std::string WithoutSelector(const json::Value& reference) {
  // The selector is compared separately, because its row table depends on the list.
  json::Value copy = reference.Clone();
  copy.Obj().Erase("selector");
  return Compact(copy);
}

TEST(PrepareRecipeSelections, ReferencesCasesRebindingAndFeatures) {
  // Two widgets share list L, which has five rows and R1 only at row 2. The runtime already lists
  // the dispatch feature and an unrelated one.
  json::Value document = Module(
      Widget("w") + "," + Widget("v", "recipe-values", kBinding, R"(,"other":{"mode":"constant"})"),
      Rows(5, kRecipe1, {2}),
      R"({"requiredFeatures":["transactional-recipe-dispatch-v1","mine"]})");
  ASSERT_EQ(Outcome(prepareRecipeSelections(document)), "ok");
  const json::Value* runtime = objectMember(objectMember(&document, "options"), "runtime");
  const json::Array& references =
      listMember(objectMember(runtime, "recipeSelections"), "references");
  ASSERT_EQ(references.size(), 2u);
  EXPECT_EQ(WithoutSelector(references[0]),
            R"({"cases":[{"index":2,"recipeId":"R1"}],"id":"resource.recipe.w"})");
  std::string rows;
  for (int k = 0; k < 5; ++k) {
    // The selector's rows list every list row, empty ones included, each with a null match, unlike
    // the cases, which keep only row 2.
    rows += std::string(k ? "," : "") + R"({"index":)" + std::to_string(k) + R"(,"match":null})";
  }
  EXPECT_EQ(Compact(*references[0].Find("selector")),
            R"({"parameterId":"sel","rows":[)" + rows + R"(],"version":1})");
  // Existing features keep their order, the dispatch feature is not repeated, and only typed list
  // sources is added, because no binding has a lookup.
  EXPECT_EQ(Compact(*json::MemberOf(runtime, "requiredFeatures")),
            R"(["transactional-recipe-dispatch-v1","mine","typed-list-sources-v1"])");
  const json::Array& widgets = listMember(
      &listMember(
          &listMember(&listMember(objectMember(objectMember(&document, "options"), "configuration"),
                                  "layoutPages")[0],
                      "tabs")[0],
          "sections")[0],
      "widgets");
  // Widget w had only the recipe binding, so its inputBindings is gone entirely; widget v keeps
  // its "other" binding.
  EXPECT_EQ(Compact(widgets[0]),
            R"({"id":"w","kind":"recipe-manager","recipeId":"resource.recipe.w"})");
  EXPECT_EQ(Compact(widgets[1]),
            R"({"id":"v","inputBindings":{"other":{"mode":"constant"}},"kind":"recipe-values",)"
            R"("recipeId":"resource.recipe.v"})");

  // Two widgets with the same id would produce the same reference id, so the second one is
  // refused.
  json::Value twice = Module(Widget("w") + "," + Widget("w"), Rows(1, kRecipe1));
  EXPECT_EQ(Outcome(prepareRecipeSelections(twice)),
            "plain: Dynamic recipe identity collides with the authoring catalog");
  // A list-driven binding reaches the runtime check, so here the numeric runtime is refused with
  // its path.
  json::Value refused = Module(Widget("w"), Rows(1, kRecipe1), "5");
  EXPECT_EQ(Outcome(prepareRecipeSelections(refused)),
            "authoring [options runtime]: Expected object");
}

// Seven new references, each with one case, are added to `indexed` existing ones: 249 + 7 = 256 is
// within the limit, and 250 + 7 = 257 exceeds it.
TEST(PrepareRecipeSelections, BudgetSharedWithTheReferenceTable) {
  struct Case {
    int indexed;
    const char* want;
  } cases[] = {
      {249, "ok"},
      {250, "plain: Combined finite resource and recipe selection budget exceeded"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.indexed);
    std::string references;
    for (int i = 0; i < tc.indexed; ++i) {
      references += std::string(i ? "," : "") + R"({"id":"i)" + std::to_string(i) + "\"}";
    }
    std::string widgets;
    for (int i = 0; i < 7; ++i) {
      widgets += std::string(i ? "," : "") + Widget("w" + std::to_string(i));
    }
    json::Value document = Module(widgets, Rows(1, kRecipe1),
                                  R"({"indexedReferences":{"references":[)" + references + "]}}");
    EXPECT_EQ(Outcome(prepareRecipeSelections(document)), tc.want);
  }
}

}  // namespace
}  // namespace authoring
