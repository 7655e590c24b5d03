/*
 * Tests the list-source check against a small fixed contract and a generated document. Each table
 * case builds a value list with rows, a source and an appearance, then compares the reported
 * outcome text, or "ok". Further tests cover how missing selector variables are handled with and
 * without a draft context. They also cover the property-kind table and property resolution that
 * the check relies on.
 */
#include "core/authoring/configuration/listsource.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::J;
using testing::Outcome;

// A contract whose icon root takes the built-in names "overview" and "" and project icon ids.
const contract& IconContract() {
  // The union accepts the built-in names "overview" and "", or a "lucide:" name made of lower-case
  // words joined by hyphens. Any other value, such as 5 or "bogus", fails parsing and yields the
  // invalid-icon error. The contract is built once and shared by every test.
  static const contract c =
      Fixture()
          .def("builtin", "ZodEnum", "", R"("enum":["overview",""])")
          .def("lucide", "ZodString",
               R"("checks":[{"kind":"regex","pattern":"^lucide:[a-z0-9]+(?:-[a-z0-9]+)*$"}])",
               R"("type":"string")")
          .def("icon", "ZodUnion", R"("options":["builtin","lucide"])")
          .root("pageWidgetIconSchema", "icon")
          .load();
  return c;
}

// A module whose value list "l" has one column of each kind and the rows `rows`.
json::Value Document(const std::string& rows, const std::string& privateOptions = "") {
  // Parameter n is a number, t is text and arr is an array. Only "lucide:gear" is in the icon
  // library. Page "bad" has an icon outside the library, and page "blank" has no icon at all.
  // `privateOptions` is appended raw after the options object, so it must start with a comma.
  return J(R"({"options":{"configuration":{
    "parameters":[{"id":"n","kind":"number"},{"id":"t","kind":"text"},{"id":"arr","kind":"number","isArray":true}],
    "iconLibrary":[{"id":"lucide:gear"}],
    "layoutPages":[{"id":"main","label":"Main","icon":"overview"},{"id":"blank"},{"id":"bad","icon":"lucide:nope"}],
    "valueLists":[{"id":"l","columns":[{"id":"ic","type":"icon"},{"id":"im","type":"image"},
      {"id":"md","type":"media"},{"id":"pg","type":"page"},{"id":"tx","type":"text"}],"rows":)" +
           rows + "}]}}" + privateOptions + "}");
}

// Builds n copies of `row`, joined with commas. For example, Rows(2) is "[r,r]", where by default
// each row holds a valid built-in icon in column ic.
std::string Rows(int n, const std::string& row = R"({"cells":{"ic":"overview"}})") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + row;
  return out + "]";
}

// The default extra text adds a direct selector on the number n. Passing "" leaves the source with
// no selector at all.
std::string Source(const std::string& field,
                   const std::string& more = R"(,"selector":{"parameterId":"n"})") {
  return R"({"mode":"list","listId":"l","field":")" + field + "\"" + more + "}";
}

struct Case {
  std::string name, appearance, source, rows, want;
};

// Each case runs without a draft context, at the path "s", with the test contract. The rows are
// placed into the shared document.
void Expect(const std::vector<Case>& cases) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value doc = Document(tc.rows);
    json::Value source = J(tc.source);
    EXPECT_EQ(Outcome(validateCatalogListSourceWithContext(IconContract(), doc, source,
                                                           tc.appearance, nullptr, Segments{"s"})),
              tc.want);
  }
}

// Covers the checks made before any row is read: the shape of the source, the row bounds, the
// match between column and appearance, the selector count, concrete operands and selector
// variables.
TEST(CatalogListSource, ShapeListColumnAndSelectors) {
  const std::string known =
      "plain: Catalog list bindings require a known column with 1..4096 finite rows";
  const std::string one = "plain: Choose one explicit catalog list selector";
  Expect({
      {"not a list source", "icon", R"({"mode":"constant"})", Rows(1),
       "plain: Catalog appearance requires a typed icon/image list source"},
      {"not an icon or image", "text", Source("ic"), Rows(1),
       "plain: Catalog appearance requires a typed icon/image list source"},
      {"unknown list", "icon", R"({"mode":"list","listId":"x","field":"ic"})", Rows(1), known},
      {"unknown column", "icon", Source("nope"), Rows(1), known},
      {"no rows", "icon", Source("ic"), "[]", known},
      {"4096 rows", "icon", Source("ic"), Rows(4096), "ok"},
      {"4097 rows", "icon", Source("ic"), Rows(4097), known},
      {"rows that are no list", "icon", Source("ic"), "{}", known},
      {"icon from an image column", "icon", Source("im"), Rows(1),
       "plain: Catalog list column is incompatible with icon"},
      {"image from an icon column", "image", Source("ic"), Rows(1),
       "plain: Catalog list column is incompatible with image"},
      {"icon from a text column", "icon", Source("tx"), Rows(1),
       "plain: Catalog list column is incompatible with icon"},
      {"icon from the icon of pages", "icon",
       Source("pg", R"(,"property":"icon","expression":"$n")"), "[{}]", "ok"},
      {"icon from the title of pages", "icon",
       Source("pg", R"(,"property":"title","expression":"$n")"), "[{}]",
       "plain: Catalog list column is incompatible with icon"},
      {"no selector", "icon", Source("ic", ""), Rows(1), one},
      {"an empty expression is none", "icon", Source("ic", R"(,"expression":"")"), Rows(1), one},
      {"two selectors", "icon", Source("ic", R"(,"selector":{},"expression":"$n")"), Rows(1), one},
      {"a lookup", "icon", Source("ic", R"(,"lookup":{"listId":"l"})"), Rows(1), "ok"},
      {"a null lookup is none", "icon", Source("ic", R"(,"lookup":null)"), Rows(1), one},
      {"indexed operands", "icon",
       Source("ic", R"(,"expression":"$n","indexedReferences":{"i":{}})"), Rows(1),
       "plain: Catalog list selectors require concrete scalar variables"},
      {"empty operand tables", "icon",
       Source("ic", R"(,"expression":"$n","indexedReferences":{},"properties":{})"), Rows(1), "ok"},
      {"an array selector", "icon", Source("ic", R"(,"selector":{"parameterId":"arr"})"), Rows(1),
       "plain: Catalog list selector requires a known scalar variable: arr"},
      {"a text in an expression", "icon", Source("ic", R"(,"expression":"$n > 1 && $t == \"a\"")"),
       Rows(1),
       "plain: Catalog list expressions require numeric/Boolean variables; use a direct selector "
       "for String: t"},
      {"a text as a direct selector", "icon", Source("ic", R"(,"selector":{"parameterId":"t"})"),
       Rows(1), "ok"},
      {"an expression that does not parse", "icon", Source("ic", R"(,"expression":"$n +")"),
       Rows(1), "plain: incomplete expression"},
  });
}

// Covers the per-row checks for icon columns, image columns, media columns and page-icon
// properties. This includes which empty cells are skipped and how media keys are derived.
TEST(CatalogListSource, Rows) {
  const std::string reference = "plain: Image list cells require explicit project media references";
  const std::string key = "plain: Image list cells require canonical project media keys";
  Expect({
      {"built-in, empty and project icons", "icon", Source("ic"),
       R"([{"cells":{"ic":"overview"}},{"cells":{"ic":""}},{"cells":{"ic":null}},{"cells":{}},{"ic":"lucide:gear"}])",
       "ok"},
      {"a project icon the library lacks", "icon", Source("ic"),
       R"([{"cells":{"ic":"overview"}},{"cells":{"ic":"lucide:missing"}}])",
       "plain: Missing project icon lucide:missing"},
      {"a cell outside the icon set", "icon", Source("ic"), R"([{"cells":{"ic":5}}])",
       "plain: Invalid finite catalog icon"},
      {"the cells member wins over the row's own", "icon", Source("ic"),
       R"([{"cells":{"ic":"bogus"},"ic":"overview"}])", "plain: Invalid finite catalog icon"},
      {"an explicit media reference", "image", Source("im"),
       R"([{"cells":{"im":"media://logo.v2_a-b.png"}}])", "ok"},
      {"a key without the prefix", "image", Source("im"), R"([{"cells":{"im":"logo.png"}}])",
       reference},
      {"a reference to an upper-case key", "image", Source("im"),
       R"([{"cells":{"im":"media://Logo.png"}}])", reference},
      {"media references and trimmed ids", "image", Source("md"),
       R"([{"cells":{"md":{"kind":"media","id":"media://a.png"}}},{"cells":{"md":{"kind":"media","id":" a.png\t"}}}])",
       "ok"},
      {"a media id with a capital letter", "image", Source("md"),
       R"([{"cells":{"md":{"kind":"media","id":"A.png"}}}])", key},
      {"a media cell of another kind", "image", Source("md"),
       R"([{"cells":{"md":{"kind":"page","id":"a"}}}])", reference},
      {"a media cell that is a text", "image", Source("md"),
       R"([{"cells":{"md":"media://a.png"}}])", reference},
      {"page icons", "icon", Source("pg", R"(,"property":"icon","selector":{"parameterId":"n"})"),
       R"([{"cells":{"pg":{"kind":"page","id":"main"}}},{"cells":{"pg":{"kind":"page","id":"blank"}}}])",
       "ok"},
      {"a page icon the library lacks", "icon",
       Source("pg", R"(,"property":"icon","selector":{"parameterId":"n"})"),
       R"([{"cells":{"pg":{"kind":"page","id":"bad"}}}])",
       "plain: Missing project icon lucide:nope"},
      {"a property cell of another kind", "icon",
       Source("pg", R"(,"property":"icon","selector":{"parameterId":"n"})"),
       R"([{"cells":{"pg":{"kind":"axis","id":"x"}}}])",
       "plain: Catalog property cells require compatible explicit references"},
      {"an unknown page", "icon",
       Source("pg", R"(,"property":"icon","selector":{"parameterId":"n"})"),
       R"([{"cells":{"pg":{"kind":"page","id":"nope"}}}])",
       "plain: Catalog property is unavailable"},
  });
}

// Without a draft, the first unknown variable stops the check with a "missing-variable-reference"
// issue. With a draft, the missing variables are recorded and the rows are still checked.
TEST(CatalogListSource, MissingSelectorVariablesInBothModes) {
  json::Value doc = Document(R"([{"cells":{"ic":"overview"}},{"cells":{"ic":7}}])");
  // zz appears twice in the expression, and the draft below records it only once.
  json::Value unknown = J(Source("ic", R"(,"expression":"$zz > 1 || $yy > 2 || $zz < 0")"));
  auto strict = validateCatalogListSourceWithContext(IconContract(), doc, unknown, "icon", nullptr,
                                                     Segments{"s"});
  EXPECT_EQ(Outcome(strict), "authoring [s]: Unknown variable reference zz");
  ASSERT_NE(IssueOf(strict.error()), nullptr);
  EXPECT_EQ(IssueOf(strict.error())->Code, "missing-variable-reference");
  // In a draft each missing variable is recorded once and the rows are checked after all.
  validationContext draft;
  EXPECT_EQ(Outcome(validateCatalogListSourceWithContext(IconContract(), doc, unknown, "icon",
                                                         &draft, Segments{"s"})),
            "plain: Invalid finite catalog icon");
  ASSERT_EQ(draft.diagnostics.size(), 2u);
  EXPECT_EQ(draft.diagnostics[0].VariableID, "zz");
  EXPECT_EQ(draft.diagnostics[1].VariableID, "yy");
  // A selector without a variable is refused in both modes.
  json::Value empty = J(Source("ic", R"(,"selector":{"parameterId":5})"));
  // A non-text parameterId yields no symbol. Both the strict context and the draft refuse that
  // outright, instead of recording it.
  for (validationContext* c : {static_cast<validationContext*>(nullptr), &draft}) {
    EXPECT_EQ(Outcome(validateCatalogListSourceWithContext(IconContract(), doc, empty, "icon", c,
                                                           Segments{"s"})),
              "authoring [s]: A variable reference requires a nonempty symbol");
  }
  // A blocked variable is hidden from the selector, as every lookup of a draft hides it.
  validationContext blocked;
  // Blocking n makes it look missing. The draft records one diagnostic, and the check succeeds.
  blocked.blocked.insert("n");
  json::Value selector = J(Source("ic"));
  json::Value good = Document(R"([{"cells":{"ic":"overview"}}])");
  EXPECT_TRUE(validateCatalogListSourceWithContext(IconContract(), good, selector, "icon", &blocked,
                                                   Segments{"s"}));
  ASSERT_EQ(blocked.diagnostics.size(), 1u);
  EXPECT_EQ(blocked.diagnostics[0].VariableID, "n");
}

// Pins the table mapping a resource kind and property to a value kind. Names are case-sensitive
// ("Variable" finds nothing), and any unknown pair gives "".
TEST(ListPropertyKinds, OneConstantTable) {
  struct Case {
    std::string resource, property, want;
  } cases[] = {
      {"variable", "quality", "string"},
      {"page", "icon", "icon"},
      {"logger", "enabled", "boolean"},
      {"value-list", "columnCount", "number"},
      {"media", "sizeBytes", "number"},
      {"variable", "label", ""},
      {"media", "unit", ""},
      {"Variable", "title", ""},
      {"", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.resource + " " + tc.property);
    EXPECT_EQ(listPropertyKinds(tc.resource, tc.property), tc.want);
  }
}

// Resolves one property of each resource kind against a fixed document. The expected text is the
// written result, or "none" when nothing resolves. The two parameters named "v" show that the
// first one is used.
TEST(ResolveBuilderProperty, KindsAndValues) {
  json::Value doc = J(R"({"options":{"configuration":{
    "parameters":[{"id":"v","label":"Speed","unit":"rpm","minimum":{"mode":"constant","value":1}},
                  {"id":"bare"},{"id":"v","label":"Second"}],
    "layoutPages":[{"id":"p","label":"Main"}],
    "valueLists":[{"id":"plain","rows":[1,2,3]},{"id":"none","columns":[],"rows":"x"},
                  {"id":"null","columns":null}],
    "loggers":[{"id":"lg"}],"recipes":[{"id":"r","description":7}],
    "axes":[{"id":"x","speedDecimalPlaces":2}],"linearizations":[{"id":"lin","label":"L"}]}}})");
  struct Case {
    std::string kind, id, property, want;
  } cases[] = {
      {"variable", "v", "title", R"({"source":"Speed","type":"string"})"},
      {"variable", "v", "unit", R"({"source":"rpm","type":"string"})"},
      {"variable", "bare", "unit", R"({"source":"","type":"string"})"},
      {"variable", "bare", "decimals", R"({"source":0,"type":"number"})"},
      {"variable", "v", "minimum", R"({"source":{"mode":"constant","value":1},"type":"number"})"},
      {"variable", "bare", "maximum", R"({"type":"number"})"},
      {"variable", "v", "quality", R"({"qualityParameterId":"v","type":"string"})"},
      {"variable", "gone", "quality", "none"},
      {"variable", "v", "label", "none"},
      {"page", "p", "title", R"({"source":"Main","type":"string"})"},
      {"page", "p", "icon", R"({"source":"","type":"icon"})"},
      {"value-list", "plain", "rowCount", R"({"source":3,"type":"number"})"},
      {"value-list", "plain", "columnCount", R"({"source":5,"type":"number"})"},
      {"value-list", "null", "columnCount", R"({"source":5,"type":"number"})"},
      {"value-list", "none", "columnCount", R"({"source":0,"type":"number"})"},
      {"value-list", "none", "rowCount", R"({"source":0,"type":"number"})"},
      {"logger", "lg", "enabled", R"({"source":false,"type":"boolean"})"},
      {"recipe", "r", "description", R"({"source":"","type":"string"})"},
      {"recipe", "r", "title", R"({"source":"","type":"string"})"},
      {"axis", "x", "speedDecimalPlaces", R"({"source":2,"type":"number"})"},
      {"linearization", "lin", "title", R"({"source":"L","type":"string"})"},
      {"media", "m", "title", "none"},
      {"page", "nope", "title", "none"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.kind + " " + tc.id + " " + tc.property);
    json::Value source = J(R"({"mode":"property","kind":")" + tc.kind + R"(","id":")" + tc.id +
                           R"(","property":")" + tc.property + R"("})");
    std::optional<json::Value> got = resolveBuilderProperty(doc, source);
    EXPECT_EQ(got ? *json::Write(*got) : "none", tc.want);
  }
  // The reference object alone, without "mode", is resolved here against options that have no
  // configuration. The result is expected to be empty.
  json::Value title = J(R"({"kind":"page","id":"p","property":"title"})");
  EXPECT_FALSE(resolveBuilderProperty(J(R"({"options":{}})"), title));
}

}  // namespace
}  // namespace authoring
