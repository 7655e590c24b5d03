/*
 * Tests the list column check and the list-source walk. ListColumnExists runs a table of lists and
 * column names through listColumnExists. ListColumnSources builds configurations from a shared
 * fixture of parameters, one variable type and three value lists. It walks them with
 * validateListColumnSources and compares the outcome text, either "ok" or the first error with its
 * path. The last test shares a draft context, a parameter index and a walk state, to check that
 * list kinds are cached per walk and that draft findings are recorded without ending the walk.
 */
#include "core/authoring/configuration/internal/listcolumns.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;

// Implicit columns apply only when columns is absent or null. Declaring any columns turns them
// off, so "text" fails next to "label". An undeclared "value" passes only with a row whose value
// is non-null, here 0. A columns member that is a string matches nothing.
TEST(ListColumnExists, ImplicitDeclaredAndValueColumns) {
  struct Case {
    std::string list, column;
    bool want;
  } cases[] = {
      {R"({"rows":[]})", "text", true},
      {R"({"rows":[]})", "backgroundColor", true},
      {R"({"columns":null})", "icon", true},
      {R"({"rows":[]})", "label", false},
      {R"({"columns":[{"id":"label"}]})", "label", true},
      {R"({"columns":[{"id":"label"}]})", "text", false},
      {R"({"columns":[],"rows":[{"id":"r","value":0}]})", "value", true},
      {R"({"columns":[],"rows":[{"id":"r","value":null}]})", "value", false},
      {R"({"columns":[],"rows":[{"id":"r"}]})", "value", false},
      {R"({"columns":"x"})", "text", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.list + " " + tc.column);
    json::Value list = J(tc.list);
    EXPECT_EQ(listColumnExists(&list, tc.column), tc.want);
  }
  // A null list has no columns at all.
  EXPECT_FALSE(listColumnExists(nullptr, "text"));
}

// Lists with and without columns, variables, a type with an Int64 member, and a Variable column
// that names a removed variable.
constexpr char kLists[] = R"("parameters":[
    {"id":"n","kind":"number","dataType":"Float"},{"id":"u","kind":"number","unit":"mm"},
    {"id":"arr","kind":"number","dataType":"Float","isArray":true,"typeId":"T"},
    {"id":"raw","kind":"number","isArray":true}],
  "variableTypes":[{"id":"T","members":[{"path":"count","dataType":"Int64"},{"path":"plain"}]}],
  "valueLists":[
    {"id":"nums","columns":[{"id":"n","type":"number"},{"id":"t","type":"text"},
       {"id":"f","type":"boolean"}],
     "rows":[{"id":"a","cells":{"n":1,"t":"x","f":true}}]},
    {"id":"free","rows":[{"id":"a","text":"A"}]},
    {"id":"vars","columns":[{"id":"v","type":"variable"}],
     "rows":[{"id":"a","cells":{"v":{"kind":"variable","id":"gone"}}}]}])";

// Wraps the case's members and the fixture into one configuration object, which the walk also uses
// as its value.
std::string Config(const std::string& members) { return "{" + members + "," + kLists + "}"; }

// A list-mode operand in the form stored under listReferences; the field is the column that gets
// checked.
std::string ListOperand(const std::string& list, const std::string& field) {
  return R"({"mode":"list","listId":")" + list + R"(","field":")" + field + R"("})";
}

// Errors read "authoring [path]: message" with the checked member's path. A Boolean column fails
// the number check under "minimum" but passes under "value", which expects no kind. Column "t" of
// "nums" is text and fails as an operand. "plain" takes Float from "arr" and "raw" has no data
// type, so both read as number. Component c2 is referenced twice but walked once, and its error
// path points into pageBuilder; the unused c1 with a bad field is never reached.
TEST(ListColumnSources, ColumnsKindsAndExpressions) {
  struct Case {
    std::string name, configuration, want;
  } cases[] = {
      {"a field that names no column", Config(R"("w":{"mode":"list","listId":"nums","field":"x"})"),
       "authoring [w field]: Unknown value list column"},
      {"text on a list without columns",
       Config(R"("w":[{"mode":"list","listId":"free","field":"text"}])"), "ok"},
      {"a columnId is checked instead of the field",
       Config(R"("w":{"mode":"list","listId":"nums","field":"n","columnId":"x"})"),
       "authoring [w columnId]: Unknown value list column"},
      {"an unknown list", Config(R"("w":{"mode":"list","listId":"ghost","field":"text"})"),
       "authoring [w field]: Unknown value list column"},
      {"an empty column passes", Config(R"("w":{"mode":"list","listId":"ghost","field":""})"),
       "ok"},
      {"a number operand under minimum",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a + 1",
         "listReferences":{"a":)" +
              ListOperand("nums", "n") + "}}}"),
       "ok"},
      {"a Boolean operand under minimum",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a",
         "listReferences":{"a":)" +
              ListOperand("nums", "f") + "}}}"),
       "authoring [w minimum expression]: expression must return number"},
      {"a Boolean operand under a key that expects nothing",
       Config(R"("w":{"value":{"mode":"expression","expression":"$a",
         "listReferences":{"a":)" +
              ListOperand("nums", "f") + "}}}"),
       "ok"},
      {"a text operand",
       Config(R"("w":{"stateExpression":{"mode":"expression","expression":"$a == 1",
         "listReferences":{"a":)" +
              ListOperand("nums", "t") + "}}}"),
       "authoring [w stateExpression expression]: Expression parameter must be numeric or "
       "boolean: a"},
      {"a placeholder leaves the expression alone",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a > @limit",
         "listReferences":{"a":)" +
              ListOperand("nums", "n") + "}}}"),
       "ok"},
      {"the operands' column check",
       Config(R"("w":{"mode":"expression","expression":"$a",
         "listReferences":{"a":)" +
              ListOperand("nums", "x") + "}}"),
       "plain: list expression requires a scalar column or readonly scalar metadata"},
      {"a removed variable of a Variable column",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a",
         "listReferences":{"a":)" +
              ListOperand("vars", "v") + "}}}"),
       "authoring [w minimum listReferences a]: Unknown variable reference gone"},
      {"a text property gives no symbol",
       Config(R"("w":{"mode":"expression","expression":"$a + $p",
         "listReferences":{"a":)" +
              ListOperand("nums", "n") +
              R"(},"properties":{"p":{"mode":"property","kind":"variable","id":"u",
         "property":"unit"}}})"),
       "authoring [w expression]: Unknown variable reference p"},
      {"a number property",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a + $p",
         "listReferences":{"a":)" +
              ListOperand("nums", "n") +
              R"(},"properties":{"p":{"mode":"property","kind":"input","inputKind":"variable",
         "id":"u","property":"minimum"}}}})"),
       "ok"},
      {"an Int64 member reads as text",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a + $i",
         "listReferences":{"a":)" +
              ListOperand("nums", "n") +
              R"(},"indexedReferences":{"i":{"parameterId":"arr","memberPath":".count"}}}})"),
       "authoring [w minimum expression]: Expression parameter must be numeric or boolean: i"},
      {"no data type reads as number",
       Config(R"("w":{"minimum":{"mode":"expression","expression":"$a + $i + $j",
         "listReferences":{"a":)" +
              ListOperand("nums", "n") +
              R"(},"indexedReferences":{"i":{"parameterId":"arr","memberPath":"plain"},
         "j":{"parameterId":"raw"}}}})"),
       "ok"},
      {"a used component definition is walked at its place",
       Config(R"("w":[{"component":{"id":"c2"}},{"component":{"id":"c2"}}],
         "pageBuilder":{"components":[{"id":"c1","x":{"mode":"list","listId":"nums","field":"q"}},
         {"id":"c2","x":{"mode":"list","listId":"nums","field":"y"}}]})"),
       "authoring [pageBuilder components 1 x field]: Unknown value list column"},
      {"an unused definition is not walked",
       Config(R"("pageBuilder":{"components":[{"id":"c1","x":{"mode":"list","listId":"nums",
         "field":"q"}}]})"),
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value cfg = J(c.configuration);
    // Passes the configuration as both configuration and value, with an empty path and no context;
    // the expected texts show the first finding coming back as the error.
    EXPECT_EQ(testing::Outcome(validateListColumnSources(&cfg, cfg, {}, nullptr)), c.want);
  }
}

// Two expressions over one column compute its kind once; a draft records the removed variable
// of a Variable column once and goes on.
TEST(ListColumnSources, KindsOncePerWalk) {
  // Expressions under w 0 and w 1 both reference column n of "nums". The second also references
  // the "vars" column, whose cell names the removed variable "gone".
  const json::Value cfg = J(
      Config(R"("w":[{"minimum":{"mode":"expression","expression":"$a","listReferences":{"a":)" +
             ListOperand("nums", "n") +
             R"(}}},{"maximum":{"mode":"expression","expression":"$b * 2","listReferences":{"b":)" +
             ListOperand("nums", "n") + R"(,"c":)" + ListOperand("vars", "v") + R"(}}}])"));
  // The test builds the symbols and index itself, as validateListColumnSources would, so that it
  // can inspect the walk afterwards.
  const json::Value symbols = runParameters(cfg, false, {})->list;
  validationContext draft;
  ParameterIndex index(&draft, &symbols);
  listSourceWalk walk;
  EXPECT_EQ(
      testing::Outcome(validateListColumnSourcesWithKinds(&cfg, cfg, {}, {}, index, walk, &draft)),
      "ok");
  // nums/n is computed once for both expressions and vars/v once, giving two computations and two
  // cache entries.
  EXPECT_EQ(walk.kindsComputed, 2u);
  EXPECT_EQ(walk.kinds.size(), 2u);
  // The draft context records the unknown variable as a diagnostic at the reference's path, while
  // the walk still ends "ok".
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].Error(),
            "authoring [w 1 maximum listReferences c]: Unknown variable reference gone");
}

}  // namespace
}  // namespace authoring
