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

// The failure text for widget 0 of the fixture. The at argument is the path below that widget,
// each segment preceded by a space, or "" for the widget itself.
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

// One case of Expect: the widgets JSON, the expected outcome ("ok" or a failure text) and the
// configuration members beside them, kKnown unless a case sets its own.
struct Case {
  std::string name, widgets, want;
  std::string more = kKnown;
};

void Expect(const std::vector<Case>& cases) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case wraps its widgets with the members in more through the fixture and compares the
    // whole outcome text of the configuration check.
    EXPECT_EQ(CheckOutcome(WithWidgets(tc.widgets, tc.more)), tc.want);
  }
}

// Visual content means icons, images, text that takes the builder's typography and buttons with a
// children array; all of them fail unless "pageBuilder" is present and not null.
TEST(WidgetCheck, VisualContentNeedsThePageBuilder) {
  const std::string fails =
      Fails("", "Convert pages to the page builder before using visual content");
  // kKnown with an empty "pageBuilder" object, which is enough to allow visual content.
  const std::string builder = std::string(kKnown) + R"(,"pageBuilder":{})";
  // The case with id "t" would also collide with a fixture id, yet fails on visual content, so
  // that check runs before the id is recorded. The gauge case shows that children alone are no
  // visual content: only a button template with a children array is, even an empty one.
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

// Widgets, their children, synoptic views and items, and the widget of each item share one set of
// layout ids with the fixture's own section and tab ids, "s" and "t".
TEST(WidgetCheck, LayoutIdsOfChildrenViewsAndItems) {
  // In the last case, two items without "widget" are each checked as an empty widget of id "", so
  // the second collides and is reported under its absent "widget".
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
  // Wraps the given entries as the appearance object of a text widget with id "a".
  auto appearance = [](const std::string& entries) {
    return R"([{"id":"a","kind":"text","appearance":)" + entries + "}]";
  };
  // Keys are visited in byte order, so "backgroundColor" fails before "textColor". The list id is
  // checked before the expression, and an expression is parsed before its variables are checked.
  // Entries that are no object, or have another mode, pass. A source of 3 still reaches the
  // catalog check and gets its message.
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
      // The list sources of the whole configuration are checked before its widgets.
      {"list source of an unknown column", appearance(R"({"icon":{"mode":"source","source":
         {"mode":"list","listId":"l","field":"x","selector":{"parameterId":"n"}}}})"),
       Fails(" appearance icon source field", "Unknown value list column")},
      {"source that is no object", appearance(R"({"icon":{"mode":"source","source":3}})"),
       Fails(" appearance icon source",
             "Catalog appearance requires a typed icon/image list source")},
  });
}

// A list source's failure becomes a new Issue whose message is the failure's text: a missing
// selector variable in strict mode keeps its text but loses its code and variable id.
TEST(WidgetCheck, ListSourceFailuresLoseTheirCode) {
  // An icon widget, so "pageBuilder" is added, whose list source selects by a variable "ghost"
  // that no parameter declares.
  const std::string config = WithWidgets(R"([{"id":"a","kind":"icon","appearance":{"icon":
    {"mode":"source","source":{"mode":"list","listId":"l","field":"ic",
    "selector":{"parameterId":"ghost"}}}}}])",
                                         std::string(kKnown) + R"(,"pageBuilder":{})");
  json::Value cfg = J(config);
  // Run without a context, as in strict mode, so that the Issue itself can be inspected rather
  // than only its outcome text.
  auto s = refineConfigurationWithContext(&cfg, {}, nullptr);
  ASSERT_FALSE(s);
  const Issue* issue = IssueOf(s.error());
  ASSERT_NE(issue, nullptr);
  const std::string at = WidgetPath(0) + " appearance icon source";
  // The prefix appears twice because the list source's own issue text becomes the message of a new
  // failure at the same path.
  EXPECT_EQ(issue->Error(),
            "authoring [" + at + "]: authoring [" + at + "]: Unknown variable reference ghost");
  EXPECT_EQ(issue->Code, "");
  EXPECT_EQ(issue->VariableID, "");
  // In draft mode the missing selector is a diagnostic with its code.
  validationContext draft;
  // The check passes, so the draft records the missing variable rather than refusing it; exactly
  // one diagnostic is expected.
  EXPECT_EQ(CheckOutcome(config, &draft), "ok");
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].Code, kMissingVariableCode);
}

TEST(WidgetCheck, References) {
  // A null "field" beside "parameterId" counts as none. A bound in "parameter" mode over a text
  // variable passes, while a bound expression over one fails. Axis-manual and recipe references
  // are checked only when non-empty, whereas a define block's axis is checked even when missing,
  // giving "Unknown reference " with an empty id. A function widget's block is checked under
  // "block".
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

// Variables of every scalar kind, an array, and value lists that selection controls choose from.
constexpr char kSelectable[] = R"("parameters":[
    {"id":"n","kind":"number","dataType":"Float"},{"id":"t","kind":"text","dataType":"String"},
    {"id":"s","kind":"state","dataType":"String"},{"id":"on","kind":"boolean","dataType":"Boolean"},
    {"id":"arr","kind":"number","dataType":"Float","isArray":true}],
  "valueLists":[
    {"id":"nums","columns":[{"id":"label","type":"text"},{"id":"v","type":"number"}],
     "rows":[{"id":"a","cells":{"label":"A","v":1}},{"id":"b","cells":{"label":"B","v":2}}]},
    {"id":"dup","columns":[{"id":"label","type":"text"},{"id":"v","type":"number"}],
     "rows":[{"id":"a","cells":{"label":"A","v":1}},{"id":"b","cells":{"label":"B","v":1.0}}]},
    {"id":"texts","columns":[{"id":"label","type":"text"},{"id":"v","type":"text"}],
     "rows":[{"id":"a","cells":{"label":"A","v":"1"}},{"id":"b","cells":{"label":"B","v":1}}]},
    {"id":"words","columns":[{"id":"label","type":"text"},{"id":"v","type":"text"}],
     "rows":[{"id":"a","cells":{"label":"A","v":"x"}},{"id":"b","cells":{"label":"B","v":"y"}}]},
    {"id":"blank","columns":[{"id":"label","type":"text"},{"id":"v","type":"number"}],
     "rows":[{"id":"a","cells":{"label":"  ","v":1}}]},
    {"id":"nbsp","columns":[{"id":"label","type":"text"},{"id":"v","type":"number"}],
     "rows":[{"id":"a","cells":{"label":"\u00a0","v":1}}]},
    {"id":"numlabel","columns":[{"id":"label","type":"text"},{"id":"v","type":"number"}],
     "rows":[{"id":"a","cells":{"label":7,"v":1}}]},
    {"id":"empty","columns":[{"id":"label","type":"text"},{"id":"v","type":"number"}]},
    {"id":"implicit","columns":[{"id":"text","type":"text"},{"id":"value","type":"number"}],
     "rows":[{"id":"a","text":"A","value":1},{"id":"b","text":"B","value":2,"cells":{"text":null}}]}])";

// A variable widget with `members` (JSON members without braces).
std::string Control(const std::string& members) {
  // Example: Control(R"("presentation":"switch","parameterId":"on")") gives
  // [{"id":"w","kind":"variable","presentation":"switch","parameterId":"on"}].
  return R"([{"id":"w","kind":"variable",)" + members + "}]";
}

std::string Choices(const std::string& list) {
  // The choices of the named list with label column "label" and value column "v", the columns that
  // every list of kSelectable uses except "implicit".
  return R"("choices":{"listId":")" + list + R"(","labelColumnId":"label","valueColumnId":"v"})";
}

// Choice lists are checked only for select and radio-group with both column ids. Type rules follow
// the variable's kind, and a state variable reads a text column.
TEST(WidgetCheck, SelectionControls) {
  // With both column ids, an unknown list fails the compatibility check at "choices"; without a
  // value column, the same unknown list is caught later at "choices listId". The longer message,
  // typed, applies whenever a real variable is found.
  const std::string columns = "Selection requires compatible label and value columns";
  const std::string typed = columns + " with unique typed values";
  // These cases rest on kSelectable's lists. "dup" holds 1 and 1.0, which are equal as numbers;
  // "texts" mixes the text "1" with the number 1; "blank" and "nbsp" have labels of white space
  // only; "numlabel" has a number as its label; and "empty" has no rows. Each of these fails.
  // "implicit" carries labels and values as row members, and its null cell does not hide them, so
  // it passes.
  std::vector<Case> cases = {
      {"select over numbers",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("nums")), "ok"},
      {"unknown list with column ids",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("ghost")),
       Fails(" choices", typed)},
      {"radio group without a value column",
       Control(R"("presentation":"radio-group","parameterId":"n",
                  "choices":{"listId":"ghost","labelColumnId":"label"})"),
       Fails(" choices listId", "Unknown value list")},
      {"equal numbers 1 and 1.0",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("dup")),
       Fails(" choices", typed)},
      {"text 1 and number 1 under a text variable",
       Control(R"("presentation":"select","parameterId":"t",)" + Choices("texts")),
       Fails(" choices", typed)},
      {"state reads a text column",
       Control(R"("presentation":"select","parameterId":"s",)" + Choices("words")), "ok"},
      {"number variable over a text column",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("words")),
       Fails(" choices", typed)},
      {"label of spaces",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("blank")),
       Fails(" choices", typed)},
      {"label of a no-break space",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("nbsp")),
       Fails(" choices", typed)},
      {"label that is a number",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("numlabel")),
       Fails(" choices", typed)},
      {"list without rows",
       Control(R"("presentation":"select","parameterId":"n",)" + Choices("empty")),
       Fails(" choices", typed)},
      {"labels and values from the rows' own members",
       Control(R"("presentation":"select","parameterId":"n",
                  "choices":{"listId":"implicit","labelColumnId":"text","valueColumnId":"value"})"),
       "ok"},
      {"radio with a text for a Boolean",
       Control(R"("presentation":"radio","parameterId":"on","selectedValue":"true")"),
       Fails(" selectedValue", "Radio value must match the variable type")},
      {"radio with a Boolean", Control(R"("presentation":"radio","parameterId":"on",
                                          "selectedValue":true)"),
       "ok"},
      {"checkbox over an inline number field",
       Control(R"("presentation":"checkbox","field":{"id":"f","kind":"number"})"),
       Fails(" parameterId", "Checkbox and switch require a Boolean variable")},
      {"switch over a Boolean", Control(R"("presentation":"switch","parameterId":"on")"), "ok"},
      {"select over an array", Control(R"("presentation":"select","parameterId":"arr")"),
       Fails(" parameterId", "Selection controls require a scalar variable")},
      {"stepper passes whatever its choices",
       Control(R"("presentation":"stepper","parameterId":"on","choices":{"listId":"ghost"})"),
       "ok"},
      {"checkbox naming an unknown list",
       Control(R"("presentation":"checkbox","parameterId":"on","choices":{"listId":"ghost"})"),
       Fails(" choices listId", "Unknown value list")},
  };
  // All cases here read kSelectable instead of kKnown.
  for (Case& c : cases) c.more = kSelectable;
  Expect(cases);
}

// A removed variable that a draft still expects: the control is checked against the expected
// kind, with "string" read as "text"; strict mode refuses the missing reference itself.
TEST(WidgetCheck, SelectionControlsOfARemovedVariable) {
  // Per case: a name, the unresolved record of the removed variable "gone", the widget's members
  // and the expected draft outcome.
  struct Case {
    std::string name, record, widget, draft;
  };
  // Two records of "gone": a text variable for most cases and a Boolean for the switch.
  const std::string text = R"({"id":"gone","label":"Gone","kind":"text","dataType":"String"})";
  const std::string flag = R"({"id":"gone","label":"Gone","kind":"boolean","dataType":"Boolean"})";
  // The draft messages are the "expected" variants, and a select over a number column fails with
  // the shorter message, without "unique typed values".
  const Case cases[] = {
      {"radio with a number for a text", text,
       R"("presentation":"radio","parameterId":"gone","selectedValue":5)",
       Fails(" selectedValue", "Radio value must match the expected variable type")},
      {"radio with a text for a text", text,
       R"("presentation":"radio","parameterId":"gone","selectedValue":"x")", "ok"},
      {"select over a text column", text,
       R"("presentation":"select","parameterId":"gone",)" + Choices("words"), "ok"},
      {"select over a number column", text,
       R"("presentation":"select","parameterId":"gone",)" + Choices("nums"),
       Fails(" choices", "Selection requires compatible label and value columns")},
      {"checkbox for a text", text, R"("presentation":"checkbox","parameterId":"gone")",
       Fails(" parameterId", "Checkbox and switch require a Boolean variable")},
      {"switch for a Boolean", flag, R"("presentation":"switch","parameterId":"gone")", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record sits under "unresolvedVariables" and no parameter is named "gone", so the
    // widget's lookup in the expanded list fails and the expectation is used.
    const std::string cfg =
        WithWidgets(Control(c.widget),
                    std::string(kSelectable) + R"(,"unresolvedVariables":[)" + c.record + "]");
    validationContext draft;
    // The draft context lets the missing variable pass, so the outcome depends on the control's
    // check against the expected kind.
    EXPECT_EQ(CheckOutcome(cfg, &draft), c.draft);
    // Without a draft context the check fails at the record itself, so every case gives the same
    // text whatever its widget.
    EXPECT_EQ(CheckOutcome(cfg),
              "authoring [unresolvedVariables 0]: Unknown variable reference gone");
  }
}

}  // namespace
}  // namespace authoring
