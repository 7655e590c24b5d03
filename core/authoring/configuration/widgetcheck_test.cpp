// The checks of layout widgets, through the configuration check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/testing/configuration_fixture.h"
#include "core/machineexpr/expression.h"

namespace authoring {
namespace {

using testing::CheckOutcome;
using testing::J;
using testing::WidgetPath;
using testing::WithWidgets;

std::string Fails(const std::string& at, const std::string& message) {
  return "authoring [" + WidgetPath(0) + at + "]: " + message;
}

// Variables, a value list with an icon column, an axis, a linearization and a recipe that the
// widgets below may name.
constexpr char kKnown[] = R"("parameters":[
    {"id":"n","kind":"number","dataType":"Float"},{"id":"t","kind":"text","dataType":"String"},
    {"id":"on","kind":"boolean","dataType":"Boolean"}],
  "valueLists":[{"id":"l","columns":[{"id":"ic","type":"icon"}],"rows":[{"id":"r",
    "cells":{"ic":"overview"}}]}],
  "axes":[{"id":"x"}],"linearizations":[{"id":"lin"}],"recipes":[{"id":"r"}])";

struct Case {
  std::string name, widgets, want;
  std::string more = kKnown;
};

void Expect(const std::vector<Case>& cases) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CheckOutcome(WithWidgets(tc.widgets, tc.more)), tc.want);
  }
}

TEST(WidgetCheck, VisualContentNeedsThePageBuilder) {
  const std::string fails =
      Fails("", "Convert pages to the page builder before using visual content");
  const std::string builder = std::string(kKnown) + R"(,"pageBuilder":{})";
  Expect({
      {"image", R"([{"id":"a","kind":"image"}])", fails},
      {"icon", R"([{"id":"a","kind":"icon"}])", fails},
      {"image with the page builder", R"([{"id":"a","kind":"image"}])", "ok", builder},
      {"null page builder", R"([{"id":"a","kind":"image"}])", fails,
       std::string(kKnown) + R"(,"pageBuilder":null)"},
      {"refused before its id is recorded", R"([{"id":"t","kind":"image"}])", fails},
      {"text of its own typography", R"([{"id":"a","kind":"text","inheritTypography":false},
         {"id":"b","kind":"text"}])",
       "ok"},
      {"text of the builder's typography", R"([{"id":"a","kind":"text",
         "inheritTypography":true}])",
       fails},
      {"button without children", R"([{"id":"a","kind":"function","block":{"id":"b",
         "template":"button"}}])",
       "ok"},
      {"button with children", R"([{"id":"a","kind":"function","block":{"id":"b",
         "template":"button"},"children":[]}])",
       fails},
      {"gauge with children", R"([{"id":"a","kind":"function","block":{"id":"b",
         "template":"gauge","parameterId":"n"},"children":[]}])",
       "ok"},
  });
}

TEST(WidgetCheck, LayoutIdsOfChildrenViewsAndItems) {
  Expect({
      {"container child", R"([{"id":"c","kind":"container","children":[{"id":"a"},{"id":"a"}]}])",
       Fails(" children 1 id", "Duplicate configuration id a")},
      {"tabs child of the section's id", R"([{"id":"c","kind":"tabs","children":[{"id":"s"}]}])",
       Fails(" children 0 id", "Duplicate configuration id s")},
      {"button child", R"([{"id":"c","kind":"function","block":{"id":"b","template":"button"},
         "children":[{"id":"c"}]}])",
       Fails(" children 0 id", "Duplicate configuration id c"),
       std::string(kKnown) + R"(,"pageBuilder":{})"},
      {"view of a tab's id", R"([{"id":"y","kind":"synoptic","views":[{"id":"t"}]}])",
       Fails(" views 0 id", "Duplicate configuration id t")},
      {"item of a view's id", R"([{"id":"y","kind":"synoptic","views":[{"id":"v","items":[
         {"id":"v","widget":{"id":"w"}}]}]}])",
       Fails(" views 0 items 0 id", "Duplicate configuration id v")},
      {"item widget", R"([{"id":"y","kind":"synoptic","views":[{"id":"v","items":[
         {"id":"i","widget":{"id":"y"}}]}]}])",
       Fails(" views 0 items 0 widget id", "Duplicate configuration id y")},
      {"items without widgets", R"([{"id":"y","kind":"synoptic","views":[{"id":"v","items":[
         {"id":"i"},{"id":"j"}]}]}])",
       Fails(" views 0 items 1 widget id", "Duplicate configuration id ")},
  });
}

TEST(WidgetCheck, Appearance) {
  auto appearance = [](const std::string& entries) {
    return R"([{"id":"a","kind":"text","appearance":)" + entries + "}]";
  };
  Expect({
      {"list entry", appearance(R"({"title":{"mode":"list","listId":"l","expression":"$n"}})"),
       "ok"},
      {"byte order of the keys", appearance(R"({"textColor":{"mode":"list","listId":"x"},
         "backgroundColor":{"mode":"list","listId":"y"}})"),
       Fails(" appearance backgroundColor listId", "Unknown reference y")},
      {"expression that does not parse",
       appearance(R"({"title":{"mode":"list","listId":"l","expression":"$n +"}})"),
       Fails(" appearance title expression", machineexpr::kIncomplete)},
      {"list before expression",
       appearance(R"({"title":{"mode":"list","listId":"x","expression":"$n +"}})"),
       Fails(" appearance title listId", "Unknown reference x")},
      {"expression over a text variable",
       appearance(R"({"title":{"mode":"list","listId":"l","expression":"$t"}})"),
       Fails(" appearance title expression", "Expression parameter must be numeric or boolean: t")},
      {"constant entries and other values", appearance(R"({"title":{"mode":"constant"},
         "icon":5})"),
       "ok"},
      {"list source", appearance(R"({"icon":{"mode":"source","source":{"mode":"list",
         "listId":"l","field":"ic","selector":{"parameterId":"n"}}}})"),
       "ok"},
      {"list source of an unknown column", appearance(R"({"icon":{"mode":"source","source":
         {"mode":"list","listId":"l","field":"x","selector":{"parameterId":"n"}}}})"),
       Fails(" appearance icon source",
             "Catalog list bindings require a known column with 1..4096 finite rows")},
      {"source that is no object", appearance(R"({"icon":{"mode":"source","source":3}})"),
       Fails(" appearance icon source",
             "Catalog appearance requires a typed icon/image list source")},
  });
}

// A list source's failure becomes a new Issue whose message is the failure's text: a missing
// selector variable in strict mode keeps its text but loses its code and variable id.
TEST(WidgetCheck, ListSourceFailuresLoseTheirCode) {
  const std::string config = WithWidgets(R"([{"id":"a","kind":"icon","appearance":{"icon":
    {"mode":"source","source":{"mode":"list","listId":"l","field":"ic",
    "selector":{"parameterId":"ghost"}}}}}])",
                                         std::string(kKnown) + R"(,"pageBuilder":{})");
  json::Value cfg = J(config);
  auto s = refineConfigurationWithContext(&cfg, {}, nullptr);
  ASSERT_FALSE(s);
  const Issue* issue = IssueOf(s.error());
  ASSERT_NE(issue, nullptr);
  const std::string at = WidgetPath(0) + " appearance icon source";
  EXPECT_EQ(issue->Error(),
            "authoring [" + at + "]: authoring [" + at + "]: Unknown variable reference ghost");
  EXPECT_EQ(issue->Code, "");
  EXPECT_EQ(issue->VariableID, "");
  // In draft mode the missing selector is a diagnostic with its code.
  validationContext draft;
  EXPECT_EQ(CheckOutcome(config, &draft), "ok");
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].Code, kMissingVariableCode);
}

TEST(WidgetCheck, References) {
  Expect({
      {"variable", R"([{"id":"a","kind":"variable","parameterId":"t"}])", "ok"},
      {"variable and field", R"([{"id":"a","kind":"variable","parameterId":"n","field":{}}])",
       Fails("", "A variable widget has one source only")},
      {"field alone", R"([{"id":"a","kind":"variable","field":{"id":"f"}}])", "ok"},
      {"null field", R"([{"id":"a","kind":"variable","parameterId":"n","field":null}])", "ok"},
      {"bound over a text variable", R"([{"id":"a","kind":"variable","parameterId":"n",
         "maximum":{"mode":"parameter","parameterId":"t"}}])",
       "ok"},
      {"bound expression over a text variable", R"([{"id":"a","kind":"variable",
         "maximum":{"mode":"expression","expression":"$t"}}])",
       Fails(" maximum expression", "Expression parameter must be numeric or boolean: t")},
      {"axis manual", R"([{"id":"a","kind":"axis-manual","axisId":"x"},
         {"id":"b","kind":"axis-manual","axisId":""}])",
       "ok"},
      {"unknown axis manual", R"([{"id":"a","kind":"axis-manual","axisId":"y"}])",
       Fails(" axisId", "Unknown reference y")},
      {"recipes", R"([{"id":"a","kind":"recipe-manager","recipeId":"r"},
         {"id":"b","kind":"recipe-values"}])",
       "ok"},
      {"unknown recipe", R"([{"id":"a","kind":"recipe-values","recipeId":"q"}])",
       Fails(" recipeId", "Unknown reference q")},
      {"define axis", R"([{"id":"a","kind":"define","block":{"id":"b","template":"axis",
         "axisId":"x"}}])",
       "ok"},
      {"define on an unknown axis", R"([{"id":"a","kind":"define","block":{"id":"b",
         "template":"axis","axisId":"q"}}])",
       Fails(" axisId", "Unknown reference q")},
      {"define without an axis", R"([{"id":"a","kind":"define","block":{"id":"b",
         "template":"axis"}}])",
       Fails(" axisId", "Unknown reference ")},
      {"define on an unknown linearization", R"([{"id":"a","kind":"define","block":{"id":"b",
         "template":"linearization","linearizationId":"q"}}])",
       Fails(" linearizationId", "Unknown reference q")},
      {"define motor", R"([{"id":"a","kind":"define","block":{"id":"b",
         "template":"define-motor"}}])",
       Fails("", "DefineMotor must be converted to variable widgets")},
      {"function block in widget mode", R"([{"id":"a","kind":"function","block":{"id":"b",
         "template":"gauge","parameterId":"t"}}])",
       Fails(" block parameterId", "Numeric source requires a scalar numeric parameter")},
      {"state expression", R"([{"id":"a","kind":"text","stateExpression":"$n"}])",
       Fails(" stateExpression", "expression must return boolean")},
  });
}

}  // namespace
}  // namespace authoring
