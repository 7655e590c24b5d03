/*
 * Tests the value-list reference rules through tables of cases: which JSON values each selection
 * kind accepts, how refineValueListColumns checks column declarations and row cells, what scalar
 * kind a list reference yields against one shared fixture document, and which value source a
 * single cell becomes. Each row pairs a JSON text, parsed by J, with one expected string, and
 * Outcome turns a status or result into "ok", the written value or the full error text.
 * SCOPED_TRACE labels every iteration, so a failing row names itself. The draft test shows that a
 * validationContext turns the hard error into a recorded diagnostic.
 */
#include "core/authoring/references/valuelists.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/references/selectioncontrols.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// Text and state accept any JSON string, the empty one included. Number accepts parsed ints and
// doubles but refuses a quoted digit, null and 1e400, which overflows a double. Boolean accepts
// only a JSON bool, not "true" or 1, and "string" is not a selection kind here, so even a string
// fails it.
TEST(ValueLists, SelectionValueMatches) {
  struct Case {
    std::string value, kind;
    bool want;
  } cases[] = {
      {R"("")", "text", true},    {R"("x")", "state", true},   {"1", "text", false},
      {"0", "number", true},      {"-1.5e3", "number", true},  {R"("5")", "number", false},
      {"1e400", "number", false}, {"true", "boolean", true},   {R"("true")", "boolean", false},
      {"1", "boolean", false},    {R"("x")", "string", false}, {"null", "number", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " " + c.kind);
    EXPECT_EQ(selectionValueMatches(J(c.value), c.kind), c.want);
  }
  // Values built directly rather than parsed must match as well, so both the Double and the Int
  // form count as number.
  EXPECT_TRUE(selectionValueMatches(json::Value::Double(2.5), "number"));
  EXPECT_TRUE(selectionValueMatches(json::Value::Int(-3), "number"));
}

// An absent "columns" member leaves cells unchecked, while an empty array refuses every key.
// Column ids are checked first, and two missing ids collide at index 1. Unknown keys are reported
// in byte order, so "Z" comes before "z". A whole column is checked across all rows before the
// next column: row 0's bad "b" loses to row 3's bad "a". Empty text, null and an absent cell pass
// a number column. A page cell needs exactly kind "page" and a nonempty id. The unknown type
// "date" takes only an empty text.
TEST(ValueLists, RefineColumns) {
  struct Case {
    std::string name, list, want;
  } cases[] = {
      {"no columns, any cells", R"({"rows":[{"id":"r","cells":{"z":{"x":1}}}]})", "ok"},
      {"empty columns refuse any key", R"({"columns":[],"rows":[{"id":"r","cells":{"a":""}}]})",
       "authoring [rows 0 cells a]: Unknown list column"},
      {"duplicate column id", R"({"columns":[{"id":"a","type":"text"},{"id":"b","type":"text"},
         {"id":"a","type":"number"}]})",
       "authoring [columns 2 id]: Duplicate list column ID"},
      {"two columns without an id", R"({"columns":[{"type":"text"},{"type":"text"}]})",
       "authoring [columns 1 id]: Duplicate list column ID"},
      {"unknown key in byte order", R"({"columns":[{"id":"a","type":"text"},{"id":"b",
         "type":"text"}],"rows":[{"id":"r","cells":{"b":"x","z":1,"Z":1}}]})",
       "authoring [rows 0 cells Z]: Unknown list column"},
      {"column order before row order", R"({"columns":[{"id":"a","type":"number"},{"id":"b",
         "type":"number"}],"rows":[{"id":"r0","cells":{"b":"x"}},{"id":"r1"},{"id":"r2"},
         {"id":"r3","cells":{"a":"y"}}]})",
       "authoring [rows 3 cells a]: List value does not match its column type"},
      {"numbers and empty cells", R"({"columns":[{"id":"n","type":"number"}],"rows":[
         {"id":"a","cells":{"n":0}},{"id":"b","cells":{"n":-4.5}},{"id":"c","cells":{"n":""}},
         {"id":"d","cells":{"n":null}},{"id":"e","cells":{}}]})",
       "ok"},
      {"a number column refuses a text", R"({"columns":[{"id":"n","type":"number"}],
         "rows":[{"id":"a","cells":{"n":"5"}}]})",
       "authoring [rows 0 cells n]: List value does not match its column type"},
      {"a boolean column", R"({"columns":[{"id":"b","type":"boolean"}],
         "rows":[{"id":"a","cells":{"b":true}},{"id":"c","cells":{"b":1}}]})",
       "authoring [rows 1 cells b]: List value does not match its column type"},
      {"text-like columns", R"({"columns":[{"id":"t","type":"string"},{"id":"i","type":"icon"},
         {"id":"c","type":"color"},{"id":"m","type":"image"}],"rows":[{"id":"a","cells":
         {"t":"x","i":"lucide:x","c":"#000000","m":"media://a"}}]})",
       "ok"},
      {"a page reference", R"({"columns":[{"id":"p","type":"page"}],
         "rows":[{"id":"a","cells":{"p":{"kind":"page","id":"p1"}}}]})",
       "ok"},
      {"a reference with a third member", R"({"columns":[{"id":"p","type":"page"}],
         "rows":[{"id":"a","cells":{"p":{"kind":"page","id":"p1","extra":1}}}]})",
       "authoring [rows 0 cells p]: List value does not match its column type"},
      {"a reference of another kind", R"({"columns":[{"id":"p","type":"page"}],
         "rows":[{"id":"a","cells":{"p":{"kind":"axis","id":"a1"}}}]})",
       "authoring [rows 0 cells p]: List value does not match its column type"},
      {"a reference with an empty id", R"({"columns":[{"id":"p","type":"page"}],
         "rows":[{"id":"a","cells":{"p":{"kind":"page","id":""}}}]})",
       "authoring [rows 0 cells p]: List value does not match its column type"},
      {"a type outside the table", R"({"columns":[{"id":"x","type":"date"}],
         "rows":[{"id":"a","cells":{"x":""}},{"id":"b","cells":{"x":"2020"}}]})",
       "authoring [rows 1 cells x]: List value does not match its column type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value list = J(c.list);
    // Outcome yields "ok" or the text "authoring [path]: message", where the path is the row
    // index, "cells" and the cell key.
    EXPECT_EQ(Outcome(refineValueListColumns(&list, {})), c.want);
  }
}

// Variables of every kind, an array and a page, and lists over them.
constexpr char kDocument[] = R"({"options":{"configuration":{
  "parameters":[
    {"id":"n","kind":"number","dataType":"Float","minimum":2},
    {"id":"m","kind":"number","dataType":"Float"},
    {"id":"b","kind":"boolean","dataType":"Boolean"},
    {"id":"s","kind":"state","dataType":"String"},
    {"id":"arr","kind":"number","dataType":"Float","isArray":true}],
  "layoutPages":[{"id":"p1","label":"Main"}],
  "valueLists":[
    {"id":"plain","rows":[{"id":"a","value":1},{"id":"b","value":null},{"id":"c","value":2}]},
    {"id":"mixed","rows":[{"id":"a","value":1},{"id":"b","value":2},{"id":"c","value":"x"}]},
    {"id":"novalue","rows":[{"id":"a"}]},
    {"id":"typed","columns":[{"id":"t","type":"text"},{"id":"n","type":"number"},
      {"id":"f","type":"boolean"},{"id":"c","type":"color"},{"id":"pg","type":"page"},
      {"id":"vl","type":"value-list"},{"id":"img","type":"image"}],"rows":[{"id":"a","value":1}]},
    {"id":"vars","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","cells":{"v":{"kind":"variable","id":"n"}}},{"id":"b","cells":{"v":""}},
      {"id":"c","cells":{"v":{"kind":"variable","id":"m"}}}]},
    {"id":"ownCell","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","v":{"kind":"variable","id":"s"}},{"id":"b","cells":{"v":null},"v":"skip me"}]},
    {"id":"mixedVars","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","cells":{"v":{"kind":"variable","id":"b"}}},
      {"id":"c","cells":{"v":{"kind":"variable","id":"n"}}}]},
    {"id":"arrayVar","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","cells":{"v":{"kind":"variable","id":"arr"}}}]},
    {"id":"implicitVar","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","cells":{"v":"n"}}]},
    {"id":"ghostVar","columns":[{"id":"v","type":"variable"}],"rows":[
      {"id":"a","cells":{"v":{"kind":"variable","id":"ghost"}}}]},
    {"id":"emptyVars","columns":[{"id":"v","type":"variable"}],"rows":[{"id":"a"}]}]}}})";

// For "value", a list without columns reads the row values and skips nulls, so 1, null and 2 give
// number, while 1, 2 and "x" clash. "text" and "textColor" are text for any listId, even an
// undeclared one. Once columns exist, fields name columns: color reads as text, and "text" fails
// while "value" still works. A property is needed for a page column and refused for a text column.
// A variable column takes the kind of the referenced variables and skips an empty cell. A
// top-level row member stands in for an absent cell, and a null cell outranks it.
TEST(ValueLists, KindOfAListReference) {
  const json::Value document = J(kDocument);
  struct Case {
    std::string reference, want;
  } cases[] = {
      {R"({"listId":"plain","field":"value"})", "number"},
      {R"({"listId":"mixed","field":"value"})",
       "plain: list value output requires one compatible scalar kind"},
      {R"({"listId":"novalue","field":"value"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"plain","field":"text"})", "text"},
      {R"({"listId":"plain","field":"textColor"})", "text"},
      {R"({"listId":"plain","field":"image"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"ghost","field":"text"})", "text"},
      {R"({"listId":"ghost","field":"label"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"typed","field":"t"})", "text"},
      {R"({"listId":"typed","field":"n"})", "number"},
      {R"({"listId":"typed","field":"f"})", "boolean"},
      {R"({"listId":"typed","field":"c"})", "text"},
      {R"({"listId":"typed","field":"text"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"typed","field":"value"})", "number"},
      {R"({"listId":"typed","field":"pg","property":"title"})", "text"},
      {R"({"listId":"typed","field":"vl","property":"rowCount"})", "number"},
      {R"({"listId":"typed","field":"img","property":"width"})", "number"},
      {R"({"listId":"typed","field":"t","property":"title"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"typed","field":"pg"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"vars","field":"v"})", "number"},
      {R"({"listId":"vars","field":"v","property":"minimum"})", "number"},
      {R"({"listId":"ownCell","field":"v"})", "state"},
      {R"({"listId":"mixedVars","field":"v"})",
       "plain: list operands require a compatible scalar kind"},
      {R"({"listId":"arrayVar","field":"v"})",
       "plain: list operand requires a known scalar variable"},
      {R"({"listId":"implicitVar","field":"v"})",
       "plain: list operand requires an explicit variable reference"},
      {R"({"listId":"emptyVars","field":"v"})",
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {R"({"listId":"ghostVar","field":"v"})",
       "authoring [listReferences x]: Unknown variable reference ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // A null context makes the call strict, so an unknown variable fails outright, and the two
    // segments form the "[listReferences x]" prefix of the error.
    auto kind = listAuthoringValueKindWithContext(document, J(c.reference), nullptr,
                                                  {"listReferences", "x"});
    // A success compares the kind string itself, and a failure compares its error text.
    EXPECT_EQ(kind ? *kind : Outcome(kind), c.want);
  }
}

// In a draft, a removed variable of a Variable column makes the kind "unknown" and one diagnostic.
TEST(ValueLists, KindOfARemovedVariableInADraft) {
  const json::Value document = J(kDocument);
  validationContext draft;
  auto kind = listAuthoringValueKindWithContext(document, J(R"({"listId":"ghostVar","field":"v"})"),
                                                &draft, {"listReferences", "x"});
  EXPECT_EQ(kind ? *kind : Outcome(kind), "unknown");
  // Exactly one diagnostic must be recorded, carrying the same message as the strict call and the
  // missing id, so the draft can point at the variable.
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].Error(),
            "authoring [listReferences x]: Unknown variable reference ghost");
  EXPECT_EQ(draft.diagnostics[0].VariableID, "ghost");
}

// The reference supplies an optional property, the cell is the raw row value, and the kind is the
// expected scalar. The cases show the rules: a two-member variable reference becomes a parameter
// source, and a third member is refused. An empty text is a constant for text but null for number.
// Existing sources pass, and extra members are dropped. An expression is folded by substituting
// n's minimum of 2, which gives "(2) + 1". With a property, the page title "Main" or the minimum 2
// becomes a constant, an absent minimum gives null, and a text cell gives null.
TEST(ValueLists, ValueSourceOfACell) {
  const json::Value document = J(kDocument);
  struct Case {
    std::string name, reference, cell, kind, want;
  } cases[] = {
      {"a variable reference", "{}", R"({"kind":"variable","id":"v"})", "number",
       R"({"mode":"parameter","parameterId":"v"})"},
      {"a reference with a third member", "{}", R"({"kind":"variable","id":"v","x":1})", "number",
       "plain: nested list metadata requires a concrete source"},
      {"a text for a number", "{}", R"("12")", "number",
       "plain: list operand does not match its scalar column type"},
      {"a number", "{}", "12", "number", R"({"mode":"constant","value":12})"},
      {"an empty text for a text", "{}", R"("")", "text", R"({"mode":"constant","value":""})"},
      {"an empty text for a number", "{}", R"("")", "number", "null"},
      {"null", "{}", "null", "text", "null"},
      {"a text for a state", "{}", R"("on")", "state", R"({"mode":"constant","value":"on"})"},
      {"a Boolean", "{}", "true", "boolean", R"({"mode":"constant","value":true})"},
      {"a number for an unknown kind", "{}", "1", "unknown",
       "plain: list operand does not match its scalar column type"},
      {"a constant source", "{}", R"({"mode":"constant","value":3})", "number",
       R"({"mode":"constant","value":3})"},
      {"a parameter source", "{}", R"({"mode":"parameter","parameterId":"p","extra":1})", "number",
       R"({"mode":"parameter","parameterId":"p"})"},
      {"an expression source", "{}", R"({"mode":"expression","expression":"$a + 1",
         "properties":{"a":{"mode":"property","kind":"variable","id":"n","property":"minimum"}}})",
       "number", R"({"expression":"(2) + 1","mode":"expression"})"},
      {"an expression over a list", "{}", R"({"mode":"expression","expression":"a",
         "listReferences":{"a":{"mode":"list"}}})",
       "number", "plain: nested list metadata requires a concrete source"},
      {"a failing expression", "{}", R"({"mode":"expression","expression":"$a",
         "properties":{"a":{"kind":"page","id":"p1","property":"title"}}})",
       "number", "plain: invalid numeric resource property"},
      {"a property of a page", R"({"property":"title"})", R"({"kind":"page","id":"p1"})", "text",
       R"({"mode":"constant","value":"Main"})"},
      {"a property of a variable", R"({"property":"minimum"})", R"({"kind":"variable","id":"n"})",
       "number", R"({"mode":"constant","value":2})"},
      {"a property without a value", R"({"property":"minimum"})", R"({"kind":"variable","id":"m"})",
       "number", "null"},
      {"a property of an unknown page", R"({"property":"title"})",
       R"({"kind":"page","id":"ghost"})", "text", "plain: unsupported readonly list property"},
      {"a quality property", R"({"property":"quality"})", R"({"kind":"variable","id":"n"})", "text",
       "plain: unsupported readonly list property"},
      {"a property of a text cell", R"({"property":"title"})", R"("p1")", "text", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value cell = J(c.cell);
    // Each cell is parsed into its own value and passed by pointer, because the call also accepts
    // no cell at all.
    EXPECT_EQ(Outcome(listAuthoringValueSource(document, J(c.reference), &cell, c.kind)), c.want);
  }
  // A missing cell pointer gives null, the same as a JSON null cell.
  EXPECT_EQ(Outcome(listAuthoringValueSource(document, J("{}"), nullptr, "text")), "null");
}

}  // namespace
}  // namespace authoring
