/*
 * Tests drive compileListLookupAuthoring, validateNestedListLookups and nestedLookupParameters
 * over documents built from configuration text, comparing each Outcome string with an expected
 * rendering. A successful compile is compared as compiled-node JSON whose keys the expected
 * strings list alphabetically, a plain failure as "plain: message" and an Issue as "authoring
 * [path]: message". Most cases pass a null context; the draft tests build a validationContext to
 * show a recorded diagnostic and how a filled diagnostics list shapes the failure text. Budget
 * tests generate lists and chains in loops to land just inside and one step past the depth and
 * node bounds.
 */
#include "core/authoring/references/listlookups.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// Parameters of every kind, an array, a variable with and without a minimum, and lists of each
// kind.
constexpr char kConfiguration[] = R"({
  "parameters":[
    {"id":"n","kind":"number","dataType":"Float","minimum":4},
    {"id":"m","kind":"number","dataType":"Float"},
    {"id":"b","kind":"boolean","dataType":"Boolean"},
    {"id":"s","kind":"state","dataType":"String"},
    {"id":"t","kind":"text","dataType":"String"},
    {"id":"arr","kind":"number","dataType":"Float","isArray":true}],
  "layoutPages":[{"id":"p1","label":"Main"}],
  "valueLists":[
    {"id":"nums","columns":[{"id":"v","type":"number"}],"rows":[
      {"id":"a","match":{"type":"value","value":1},"cells":{"v":1}},
      {"id":"b","match":{"type":"range","minimum":2},"cells":{"v":""}},
      {"id":"c","cells":{"v":null}}]},
    {"id":"texts","columns":[{"id":"v","type":"text"}],"rows":[
      {"id":"a","match":{"type":"value","value":"x"},"cells":{"v":""}}]},
    {"id":"vars","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","match":{"type":"bit","index":0},"cells":{"v":{"kind":"variable","id":"n"}}}]},
    {"id":"pages","columns":[{"id":"p","type":"page"}],"rows":[
      {"id":"a","cells":{"p":{"kind":"page","id":"p1"}}}]},
    {"id":"empty","columns":[{"id":"v","type":"number"}],"rows":[]}]})";

// Wraps a configuration object as options.configuration, where the tested functions find
// parameters and value lists; the default supplies every list and parameter kind of
// kConfiguration.
json::Value Document(const std::string& configuration = kConfiguration) {
  return J(R"({"options":{"configuration":)" + configuration + "}}");
}

// A state parameter compiles with kind "text", and the minimum of n folds to the constant 4, while
// m, which has no minimum, and the quality property both fail. An expression compiles the operand
// x from "properties" and n as a parameter it never listed, and takes "boolean" from analysis; "1
// + 2" gets no operands member. The text parameter t fails as an unknown parameter of the
// expression.
TEST(ListLookups, CompiledTrees) {
  const json::Value document = Document();
  // In "a nested number list", row b's empty cell and row c's null cell give rows without a value,
  // and row c, which has no match, gets match null; a text column instead keeps "" as a constant
  // value. A page cell read through "title" yields its page's label "Main".
  struct Case {
    // name labels the trace, lookup is the authored JSON text and want is the expected Outcome.
    std::string name, lookup, want;
  } cases[] = {
      {"a bare number", "3", R"({"kind":"number","mode":"constant","value":3})"},
      {"a constant source", R"({"mode":"constant","value":true})",
       R"({"kind":"boolean","mode":"constant","value":true})"},
      {"a constant without a value", R"({"mode":"constant"})",
       "plain: nested lookup requires a scalar"},
      {"null", "null", "plain: nested lookup requires a scalar"},
      {"an array", "[1]", "plain: nested lookup requires a scalar"},
      {"a state parameter", R"({"mode":"parameter","parameterId":"s"})",
       R"({"kind":"text","mode":"parameter","parameterId":"s"})"},
      {"an array parameter", R"({"mode":"parameter","parameterId":"arr"})",
       "plain: list lookup requires known scalar arr"},
      {"an unknown parameter", R"({"mode":"parameter","parameterId":"ghost"})",
       "plain: list lookup requires known scalar ghost"},
      {"a property", R"({"mode":"property","kind":"variable","id":"n","property":"minimum"})",
       R"({"kind":"number","mode":"constant","value":4})"},
      {"a property without a value",
       R"({"mode":"property","kind":"variable","id":"m","property":"minimum"})",
       "plain: lookup requires an available scalar property"},
      {"a quality property",
       R"({"mode":"property","kind":"variable","id":"n","property":"quality"})",
       "plain: lookup requires an available scalar property"},
      {"a local source", R"({"mode":"local","slotId":"x"})",
       "plain: list lookup requires a resolved scalar source, not local"},
      {"no mode", R"({"value":1})", "plain: list lookup requires a resolved scalar source, not "},
      {"an expression with operands",
       R"({"mode":"expression","expression":"$x + $n > 2","properties":{"x":{"mode":"property",
         "kind":"variable","id":"n","property":"minimum"}}})",
       R"({"expression":"$x + $n > 2","kind":"boolean","mode":"expression","operands":{)"
       R"("n":{"kind":"number","mode":"parameter","parameterId":"n"},)"
       R"("x":{"kind":"number","mode":"constant","value":4}}})"},
      {"an expression without identifiers", R"({"mode":"expression","expression":"1 + 2"})",
       R"({"expression":"1 + 2","kind":"number","mode":"expression"})"},
      {"an operand the expression does not use",
       R"({"mode":"expression","expression":"$n","listReferences":{"q":3}})",
       "plain: lookup operands must match expression symbols"},
      {"one operand name twice",
       R"({"mode":"expression","expression":"$q","listReferences":{"q":3},
         "localReferences":{"q":4}})",
       "plain: duplicate lookup operand"},
      {"a text operand", R"({"mode":"expression","expression":"$t == 1"})",
       "plain: unknown parameter t"},
      {"a nested number list",
       R"({"mode":"list","listId":"nums","field":"v","lookup":{"mode":"parameter",
         "parameterId":"n"}})",
       R"({"kind":"number","lookup":{"kind":"number","mode":"parameter","parameterId":"n"},)"
       R"("mode":"list","rows":[{"match":{"type":"value","value":1},)"
       R"("value":{"kind":"number","mode":"constant","value":1}},)"
       R"({"match":{"minimum":2,"type":"range"}},{"match":null}]})"},
      {"a text list keeps an empty text",
       R"({"mode":"list","listId":"texts","field":"v","selector":"x"})",
       R"({"kind":"text","lookup":{"kind":"text","mode":"constant","value":"x"},"mode":"list",)"
       R"("rows":[{"match":{"type":"value","value":"x"},)"
       R"("value":{"kind":"text","mode":"constant","value":""}}]})"},
      {"a Variable column reads parameters",
       R"({"mode":"list","listId":"vars","field":"v","lookup":1})",
       R"({"kind":"number","lookup":{"kind":"number","mode":"constant","value":1},"mode":"list",)"
       R"("rows":[{"match":{"index":0,"type":"bit"},)"
       R"("value":{"kind":"number","mode":"parameter","parameterId":"n"}}]})"},
      {"a list selected by an expression",
       R"({"mode":"list","listId":"texts","field":"v","expression":"$n > 1"})",
       R"({"kind":"text","lookup":{"expression":"$n > 1","kind":"boolean","mode":"expression",)"
       R"("operands":{"n":{"kind":"number","mode":"parameter","parameterId":"n"}}},"mode":"list",)"
       R"("rows":[{"match":{"type":"value","value":"x"},)"
       R"("value":{"kind":"text","mode":"constant","value":""}}]})"},
      {"a property of the cells",
       R"({"mode":"list","listId":"pages","field":"p","property":"title","lookup":1})",
       R"({"kind":"text","lookup":{"kind":"number","mode":"constant","value":1},"mode":"list",)"
       R"("rows":[{"match":null,"value":{"kind":"text","mode":"constant","value":"Main"}}]})"},
      {"a property of a text cell",
       R"({"mode":"list","listId":"texts","field":"v","property":"title","lookup":1})",
       "plain: nested list requires a compatible finite scalar column"},
      {"selector and expression",
       R"({"mode":"list","listId":"nums","field":"v","selector":1,"expression":"$n"})",
       "plain: choose one explicit list lookup"},
      {"no lookup at all", R"({"mode":"list","listId":"nums","field":"v","expression":""})",
       "plain: choose one explicit list lookup"},
      {"an unknown list", R"({"mode":"list","listId":"ghost","field":"text","lookup":1})",
       "plain: nested list requires a compatible finite scalar column"},
      {"a list without rows", R"({"mode":"list","listId":"empty","field":"v","lookup":1})",
       "plain: nested list requires a compatible finite scalar column"},
      {"a cell of another kind",
       R"({"mode":"list","listId":"vars","field":"v","lookup":{"mode":"list","listId":"texts",
         "field":"v","lookup":"x"}})",
       R"({"kind":"number","lookup":{"kind":"text","lookup":{"kind":"text","mode":"constant",)"
       R"("value":"x"},"mode":"list","rows":[{"match":{"type":"value","value":"x"},"value":)"
       R"({"kind":"text","mode":"constant","value":""}}]},"mode":"list","rows":[{"match":)"
       R"({"index":0,"type":"bit"},"value":{"kind":"number","mode":"parameter",)"
       R"("parameterId":"n"}}]})"},
      {"an indexed path its analysis refuses",
       R"({"mode":"indexed-path","parameterId":"arr","path":[{"kind":"member","name":"x"}]})",
       "authoring []: Nested reference: path does not match its root array shape"},
  };
  // Every case compiles against one document with no context, so an unknown or array parameter
  // fails outright; the refused indexed path shows an analysis Issue at the empty path "authoring
  // []".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(compileListLookupAuthoring(document, J(c.lookup), nullptr)), c.want);
  }
}

// A list of `rows` rows that each hold the number 1.
std::string Rows(const std::string& id, int rows) {
  // The list has no columns and each row carries "value":1 directly, so the budget lookups read
  // field "value"; Rows("a", 2) gives
  // {"id":"a","rows":[{"id":"r0","value":1},{"id":"r1","value":1}]}.
  std::string out = R"({"id":")" + id + R"(","rows":[)";
  for (int i = 0; i < rows; ++i) {
    out += (i > 0 ? "," : "") + std::string(R"({"id":"r)") + std::to_string(i) + R"(","value":1})";
  }
  return out + "]}";
}

// `lists` lists chained by their selectors: each list is selected by the next one.
std::string Chain(int lists) {
  // Built from the innermost level out: Chain(2) yields list l1 whose lookup is list l2 whose
  // lookup is the constant 1, so l1 ends up outermost and l2 selects its row.
  std::string lookup = "1";
  for (int i = lists; i >= 1; --i) {
    lookup = R"({"mode":"list","listId":"l)" + std::to_string(i) +
             R"(","field":"value","lookup":)" + lookup + "}";
  }
  return lookup;
}

TEST(ListLookups, DepthAndNodeBudgets) {
  std::string lists;
  // Eight one-row lists l1..l8, so every list a chain of up to eight names exists and only depth
  // can fail.
  for (int i = 1; i <= 8; ++i) lists += (i > 1 ? "," : "") + Rows("l" + std::to_string(i), 1);
  const json::Value chained = Document(R"({"valueLists":[)" + lists + "]}");
  // Seven nested lists over the constant compile; eight report kLookupBudget, so the depth bound
  // kMaxLookupDepth of 8 falls between them.
  EXPECT_TRUE(compileListLookupAuthoring(chained, J(Chain(7)), nullptr));
  EXPECT_EQ(Outcome(compileListLookupAuthoring(chained, J(Chain(8)), nullptr)),
            std::string("plain: ") + kLookupBudget);

  // An expression node and four list operands of 2 + rows nodes each.
  const json::Value wide =
      Document(R"({"valueLists":[)" + Rows("a", 4094) + "," + Rows("b", 4094) + "," +
               Rows("c", 4094) + "," + Rows("d", 4093) + "," + Rows("e", 4094) + "]}");
  // Only the list behind operand d varies, so the two documents below differ by a single row.
  auto lookup = [](const std::string& last) {
    return J(R"({"mode":"expression","expression":"$a + $b + $c + $d","listReferences":{
      "a":{"mode":"list","listId":"a","field":"value","lookup":1},
      "b":{"mode":"list","listId":"b","field":"value","lookup":1},
      "c":{"mode":"list","listId":"c","field":"value","lookup":1},
      "d":{"mode":"list","listId":")" +
             last + R"(","field":"value","lookup":1}}})");
  };
  // With d the count is 1 + 3 × (2 + 4094) + (2 + 4093) = 16384, exactly kMaxLookupNodes, so it
  // compiles; using e, with 4094 rows, gives 16385 and kLookupBudget. Every list stays under
  // kMaxLookupRows of 4096.
  EXPECT_TRUE(compileListLookupAuthoring(wide, lookup("d"), nullptr));
  EXPECT_EQ(Outcome(compileListLookupAuthoring(wide, lookup("e"), nullptr)),
            std::string("plain: ") + kLookupBudget);
}

// A draft compiles a removed parameter as the kind it expects and records it at ["lookup"].
TEST(ListLookups, RemovedParameterInADraft) {
  // The parameter gone is absent from parameters but listed in unresolvedVariables with kind
  // number.
  json::Value cfg = J(R"({"parameters":[],"unresolvedVariables":[
    {"id":"gone","label":"Gone","kind":"number","dataType":"Float"}]})");
  validationContext draft;
  // The draft takes its expectations from cfg before compiling, and the compile below relies on
  // them for gone's kind.
  ASSERT_TRUE(draft.expectations(cfg, {}));
  // Document takes text, so this document is assembled by hand around the same cfg value the draft
  // read.
  json::Value document = json::Value::NewObject(1);
  json::Value options = json::Value::NewObject(1);
  options.Obj().Set("configuration", cfg);
  document.Obj().Set("options", options);
  // Instead of failing, the removed parameter compiles as a parameter node of the expected kind,
  // number.
  EXPECT_EQ(Outcome(compileListLookupAuthoring(
                document, J(R"({"mode":"parameter","parameterId":"gone"})"), &draft)),
            R"({"kind":"number","mode":"parameter","parameterId":"gone"})");
  // Exactly one diagnostic is recorded, at the path ["lookup"] relative to the compiled lookup.
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].Error(), "authoring [lookup]: Unknown variable reference gone");
}

// Lookups null and [] fail when compiled, so "ok" in the first case shows that pageBuilder,
// valueLists, iconLibrary, initialValue and a constant's value are never walked. In the second, z
// precedes a in the text yet a's unknown q is reported with array index 0 in its path, so members
// are walked in key order. In the third, only the lookup 3 is compiled and the list object under
// selector is not visited.
TEST(ListLookups, ValidateNestedLookups) {
  struct Case {
    std::string name, configuration, want;
  } cases[] = {
      {"skipped members and constants",
       R"({"pageBuilder":{"x":{"mode":"list","lookup":null,"listId":"a"},"y":{"mode":"list",
         "lookup":[]}},"valueLists":[{"mode":"list","lookup":[]}],"iconLibrary":{"mode":"list",
         "lookup":[]},"w":[{"initialValue":{"mode":"list","lookup":[]}},{"mode":"constant",
         "value":{"mode":"list","lookup":[]}}]})",
       "ok"},
      {"the first failure in key order",
       R"({"z":{"mode":"list","lookup":{"mode":"parameter","parameterId":"z"}},
         "a":[{"x":{"mode":"list","lookup":{"mode":"parameter","parameterId":"q"}}}]})",
       "authoring [module options configuration a 0 x lookup]: list lookup requires known "
       "scalar q"},
      {"the walk does not enter a lookup's source",
       R"({"a":{"mode":"list","lookup":3,"selector":{"mode":"list","lookup":[]}}})", "ok"},
  };
  // Segments{"module"} prefixes every Issue path, followed by options, configuration, the walked
  // keys and lookup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value document = Document(c.configuration);
    EXPECT_EQ(Outcome(validateNestedListLookups(&document, Segments{"module"}, nullptr)), c.want);
  }
  // The message of a failure that is an Issue is its full text.
  const json::Value document = Document(R"({"a":{"mode":"list","lookup":{"mode":"parameter",
    "parameterId":"ghost"}}})");
  validationContext draft;
  // Diagnostics are filled to kMaxDiagnostics, and the expected text is built by missing on this
  // same filled draft, so the walk must surface missing's whole rendering under the path; the
  // empty path {} makes it start at options.
  draft.diagnostics.resize(kMaxDiagnostics);
  EXPECT_EQ(Outcome(validateNestedListLookups(&document, {}, &draft)),
            "authoring [options configuration a lookup]: " +
                Outcome(validationContext::missing(&draft, "ghost", Segments{"lookup"})));
}

TEST(ListLookups, ParametersTheLookupsRead) {
  const json::Value none = Document(R"({"parameters":[{"id":"n","kind":"number"}]})");
  // Parameters declared without any lookup yield an empty set.
  EXPECT_EQ(nestedLookupParameters(none)->size(), 0u);
  const json::Value document = J(R"({"options":{
    "configuration":{"parameters":[{"id":"n","kind":"number"},{"id":"b","kind":"boolean"}],
      "w":[{"mode":"list","listId":"l","lookup":{"mode":"parameter","parameterId":"n"}},
           {"mode":"list","listId":"l","lookup":{"mode":"expression","expression":"$n > 0 && $b"}},
           {"mode":"list","lookup":{"mode":"parameter","parameterId":"ghost"}}]},
    "runtime":{
      "indexedReferences":{"references":[{"listSelection":{"lookup":{"mode":"parameter",
        "parameterId":"z"}},"cases":[{"valueSource":{"lookup":{"mode":"list","lookup":{
        "mode":"parameter","parameterId":"y"},"rows":[{"value":{"mode":"parameter",
        "parameterId":"x"}},{}]}}}]}]},
      "recipeSelections":{"references":[{"selector":{"lookup":{"mode":"parameter",
        "parameterId":"a"}}}]}}}})");
  // Runtime sources count too: the listSelection lookup of indexedReferences gives z, a case's
  // valueSource lookup gives y and its row value gives x, while the row {} gives nothing, and a
  // recipeSelections selector gives a.
  auto ids = nestedLookupParameters(document);
  ASSERT_TRUE(ids) << ids.error().message;
  std::string joined;
  for (const std::string& id : *ids) joined += id + " ";
  // Ids come back ascending and without duplicates: n, read by two w entries, appears once. The
  // third w entry, which has no listId, adds ghost nowhere and fails nothing.
  EXPECT_EQ(joined, "a b n x y z ");
  const json::Value failing = Document(
      R"({"w":{"mode":"list","listId":"l","lookup":{"mode":"parameter","parameterId":"q"}}})");
  // This w entry names listId "l", and its unknown q fails the whole collection with the compile
  // message.
  EXPECT_EQ(Outcome(nestedLookupParameters(failing)), "plain: list lookup requires known scalar q");
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

// Internal arrays that the indexed analysis expands without a builder: "levels" of three Doubles
// and "tanks" of two structures whose "values" member is an array of two.
constexpr char kIndexedConfiguration[] = R"({
  "variableTypes":[{"id":"tankT","members":[{"path":"level","dataType":"Double"},
                                            {"path":"values","dataType":"Int32","isArray":true}]}],
  "parameters":[
    {"id":"levels","label":"Levels","kind":"number","dataType":"Double","isArray":true,
     "source":"internal","access":"read-write",
     "internal":{"id":"levels.root","initialValue":[1,2,3]}},
    {"id":"tanks","label":"Tanks","kind":"number","dataType":"String","isArray":true,
     "structured":true,"typeId":"tankT","source":"internal","access":"read-write",
     "internal":{"id":"tanks.root","initialValue":[{"level":1,"values":[4,5]},
                                                   {"level":2,"values":[6,7]}]}},
    {"id":"i","label":"I","kind":"number","dataType":"Int32","access":"read-write"},
    {"id":"j","label":"J","kind":"number","dataType":"Int32","access":"read-write"}]})";

// levels has three initial elements, so index i expands into rows matching 0, 1 and 2, each
// reading "levels.N". The tanks path i, values, j gives an outer list on i whose row values are
// inner lists on j reading "tanks.N.values.M", two by two from the initial values.
TEST(ListLookups, IndexedReferencesExpandIntoNestedLists) {
  const json::Value document = Document(kIndexedConfiguration);
  struct Case {
    std::string name, lookup, want;
  } cases[] = {
      {"an element chosen by a variable: one row per element, ascending",
       R"({"mode":"indexed-parameter","parameterId":"levels",
           "index":{"mode":"parameter","parameterId":"i"}})",
       R"({"kind":"number","lookup":{"kind":"number","mode":"parameter","parameterId":"i"},)"
       R"("mode":"list","rows":[{"match":{"type":"value","value":0},"value":{"kind":"number",)"
       R"("mode":"parameter","parameterId":"levels.0"}},{"match":{"type":"value","value":1},)"
       R"("value":{"kind":"number","mode":"parameter","parameterId":"levels.1"}},)"
       R"({"match":{"type":"value","value":2},"value":{"kind":"number","mode":"parameter",)"
       R"("parameterId":"levels.2"}}]})"},
      {"a leaf chosen by two indices: a list of lists",
       R"({"mode":"indexed-path","parameterId":"tanks","path":[
           {"kind":"index","index":{"mode":"parameter","parameterId":"i"}},
           {"kind":"member","name":"values"},
           {"kind":"index","index":{"mode":"parameter","parameterId":"j"}}]})",
       R"({"kind":"number","lookup":{"kind":"number","mode":"parameter","parameterId":"i"},)"
       R"("mode":"list","rows":[{"match":{"type":"value","value":0},"value":{"kind":"number",)"
       R"("lookup":{"kind":"number","mode":"parameter","parameterId":"j"},"mode":"list",)"
       R"("rows":[{"match":{"type":"value","value":0},"value":{"kind":"number",)"
       R"("mode":"parameter","parameterId":"tanks.0.values.0"}},{"match":{"type":"value",)"
       R"("value":1},"value":{"kind":"number","mode":"parameter",)"
       R"("parameterId":"tanks.0.values.1"}}]}},{"match":{"type":"value","value":1},)"
       R"("value":{"kind":"number","lookup":{"kind":"number","mode":"parameter",)"
       R"("parameterId":"j"},"mode":"list","rows":[{"match":{"type":"value","value":0},)"
       R"("value":{"kind":"number","mode":"parameter","parameterId":"tanks.1.values.0"}},)"
       R"({"match":{"type":"value","value":1},"value":{"kind":"number","mode":"parameter",)"
       R"("parameterId":"tanks.1.values.1"}}]}}]})"},
  };
  // Each case compiles with no context against the indexed configuration, so an expansion failure
  // would show as a plain or authoring Outcome instead of the expected tree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(compileListLookupAuthoring(document, J(c.lookup), nullptr)), c.want);
  }
}

}  // namespace
}  // namespace authoring
