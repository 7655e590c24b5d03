/*
 * Table tests of the configuration check and its two free helpers. Each case writes a
 * configuration as JSON text, runs it through the check and compares the outcome with "ok" or with
 * a text built by Fails from a path and a message. Strict cases go through ExpectStrict. The draft
 * cases pass a validationContext and then read its diagnostics, showing that a missing variable is
 * recorded while the check goes on to a later fault. Further tests reach the check through a
 * contract's two schema effects and through a module root, and push widget count, expression
 * length and value-list size to their limits.
 */
#include "core/authoring/configuration/configurationcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/configuration_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::CheckOutcome;
using testing::J;
using testing::Outcome;
using testing::WidgetPath;
using testing::WithFunctionBlocks;
using testing::WithWidgets;

// One named strict case: the configuration as JSON text and the expected outcome, "ok" or a Fails
// text.
struct Case {
  std::string name, configuration, want;
};

// Runs every case with no context, so in strict mode. SCOPED_TRACE tags any failing expectation
// with the case name, and EXPECT_EQ lets the remaining cases run after a failure.
void ExpectStrict(const std::vector<Case>& cases) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CheckOutcome(tc.configuration), tc.want);
  }
}

// Builds the text of a failed outcome, with the path segments separated by spaces inside the
// brackets. For example, Fails("axes 1 id", "Duplicate configuration id a") gives "authoring [axes
// 1 id]: Duplicate configuration id a".
std::string Fails(const std::string& path, const std::string& message) {
  return "authoring [" + path + "]: " + message;
}

// The first fault wins. In "collections in their order" both recipes and linearizations repeat an
// id, yet the expected fault is the linearization's. The axis at index 2 lies outside a group with
// firstIndex 0 and capacity 2, which covers indices 0 and 1. The over-deep widget tree is reported
// at layoutPages itself, not at any widget.
TEST(ConfigurationCheck, CollectionsGroupsAndLists) {
  ExpectStrict({
      {"no collections at all", "{}", "ok"},
      {"not an object", "[]", "ok"},
      {"duplicate value list", R"({"valueLists":[{"id":"l"},{"id":"l"}]})",
       Fails("valueLists 1 id", "Duplicate id: l")},
      {"collections in their order",
       R"({"recipes":[{"id":"r"},{"id":"r"}],"linearizations":[{"id":"x"},{"id":"x"}]})",
       Fails("linearizations 1 id", "Duplicate id: x")},
      {"axis outside its group", R"({"axisGroups":[{"id":"g","firstIndex":0,"capacity":2}],
         "axes":[{"id":"a","groupId":"g","index":2}]})",
       Fails("axes 0 index", "outOfBounds")},
      {"linearization without its group",
       R"({"linearizations":[{"id":"x","groupId":"g","index":0}]})",
       Fails("linearizations 0 index", "missingGroup")},
      {"duplicate row", R"({"valueLists":[{"id":"l","rows":[{"id":"a"},{"id":"a"}]}]})",
       Fails("valueLists 0 rows 1 id", "Duplicate id: a")},
      {"duplicate type member", R"({"variableTypes":[{"id":"t","members":[{"path":"a"},
         {"path":"a"}]}]})",
       Fails("variableTypes 0 members 1 path", "Duplicate path: a")},
      {"duplicate custom command", R"({"axes":[{"id":"a","customCommands":[{"id":"c"},
         {"id":"c"}]}]})",
       Fails("axes 0 customCommands 1 id", "Duplicate id: c")},
      {"duplicate recipe variable", R"({"recipes":[{"id":"r","variables":[{"id":"v"},
         {"id":"v"}]}]})",
       Fails("recipes 0 variables 1 id", "Duplicate id: v")},
      {"widget tree too deep", WithWidgets(R"([{"kind":"container","children":[{"kind":"container",
         "children":[{"kind":"container","children":[{"kind":"container","children":[{"kind":
         "container","children":[{"kind":"container","children":[{"kind":"container","children":
         [{"kind":"container","children":[{"kind":"container","children":[{"kind":"container",
         "children":[{"kind":"container","children":[{"kind":"container","children":[{"kind":
         "container","children":[{"kind":"container","children":[{"kind":"container","children":
         [{"kind":"container","children":[{"kind":"text"}]}]}]}]}]}]}]}]}]}]}]}]}]}]}]}]}])"),
       Fails("layoutPages",
             "Widget tree must be acyclic, at most 16 levels deep and contain at most 10000 "
             "widgets")},
  });
}

// A logger's valueList display passes only in three cases: "text" on a list without declared
// columns, a declared column of type "text", or "value" on a list whose rows carry values. Every
// other pairing, and an unknown list, gives the same fault.
TEST(ConfigurationCheck, LoggerDisplayColumns) {
  // Three lists: plain declares no columns, typed declares a text and a number column and its row
  // carries a value, and valueless declares an empty column list and its row has no value.
  const std::string lists = R"("valueLists":[{"id":"plain","rows":[{"id":"r"}]},
    {"id":"typed","columns":[{"id":"name","type":"text"},{"id":"n","type":"number"}],
     "rows":[{"id":"r","value":1}]},{"id":"valueless","columns":[],"rows":[{"id":"r"}]}])";
  // Builds a configuration whose second logger shows `column` of `list`. The first logger has no
  // valueList and passes, so every fault path ends at loggers 1.
  auto logger = [&](const std::string& list, const std::string& column) {
    return R"({)" + lists + R"(,"loggers":[{"id":"a"},{"id":"b","valueList":{"listId":")" + list +
           R"(","columnId":")" + column + R"("}}]})";
  };
  // One expected fault serves all failing pairings, because the message does not name the list or
  // the column.
  const std::string fails =
      Fails("loggers 1 valueList", "Logger display requires an existing text list column");
  ExpectStrict({
      {"implicit text column", logger("plain", "text"), "ok"},
      {"implicit value column", logger("plain", "value"), fails},
      {"unknown implicit column", logger("plain", "label"), fails},
      {"declared text column", logger("typed", "name"), "ok"},
      {"declared number column", logger("typed", "n"), fails},
      {"value of a list whose rows carry values", logger("typed", "value"), "ok"},
      {"value of a list whose rows carry none", logger("valueless", "value"), fails},
      {"unknown list", logger("nope", "text"), fails},
  });
}

// Group ids come through variableGroupIDs, so a bad legacy groupId is still reported at groupIds.
// An empty groupIds array hides the legacy group, while groupIds null does not. The three
// parameters of the Internal-record case show that an empty internal object and one without "id"
// collide.
TEST(ConfigurationCheck, Parameters) {
  const std::string groups = R"("variableGroups":[{"id":"g"},{"id":"h"}])";
  auto with = [&](const std::string& parameters) {
    return "{" + groups + R"(,"variableTypes":[{"id":"t"}],"parameters":)" + parameters + "}";
  };
  // An array element name such as levels.1 is not found by the parameterId lookup; the fault lands
  // at the minimum before the shortcut that uses the same name. A stepSource may name a text
  // variable, but a maximum may not, and a minimum expression over a text variable fails on the
  // expression.
  ExpectStrict({
      {"known groups, once each",
       with(R"([{"id":"a","groupIds":["g","h","g"]},{"id":"b","groupId":"g"}])"), "ok"},
      {"unknown group", with(R"([{"id":"a","groupIds":["g","x"]}])"),
       Fails("parameters 0 groupIds", "Unknown reference x")},
      {"unknown legacy group", with(R"([{"id":"a","groupId":"x"}])"),
       Fails("parameters 0 groupIds", "Unknown reference x")},
      {"group ids replace the legacy group", with(R"([{"id":"a","groupIds":[],"groupId":"x"}])"),
       "ok"},
      {"group ids of null", with(R"([{"id":"a","groupIds":null,"groupId":"x"}])"),
       Fails("parameters 0 groupIds", "Unknown reference x")},
      {"unknown type", with(R"([{"id":"a","typeId":"u"}])"),
       Fails("parameters 0 typeId", "Unknown reference u")},
      {"empty type id", with(R"([{"id":"a","typeId":""}])"), "ok"},
      {"two Internal records without id",
       with(R"([{"id":"a","internal":{}},{"id":"b"},{"id":"c","internal":{"x":1}}])"),
       Fails("parameters 2 internal id", "Internal storage identities must be unique")},
      {"same Internal id", with(R"([{"id":"a","internal":{"id":"s"}},{"id":"b","internal":
         {"id":"s"}}])"),
       Fails("parameters 1 internal id", "Internal storage identities must be unique")},
      {"parameter id shared with an axis", R"({"axes":[{"id":"a"}],"parameters":[{"id":"a"}]})",
       Fails("parameters 0 id", "Duplicate configuration id a")},
      {"minimum of an array element, in the own list",
       R"({"parameters":[{"id":"levels","kind":"number","isArray":true},
         {"id":"p","kind":"number","minimum":{"mode":"parameter","parameterId":"levels.1"}}],
         "shortcuts":[{"id":"s","visibilityExpression":"$levels.1 > 0"}]})",
       Fails("parameters 1 minimum parameterId", "Unknown variable reference levels.1")},
      {"step source of a text variable",
       R"({"parameters":[{"id":"t","kind":"text"},
         {"id":"p","kind":"number","stepSource":{"mode":"parameter","parameterId":"t"}}]})",
       "ok"},
      {"maximum of a text variable",
       R"({"parameters":[{"id":"t","kind":"text"},
         {"id":"p","kind":"number","maximum":{"mode":"parameter","parameterId":"t"}}]})",
       Fails("parameters 1 maximum parameterId",
             "Numeric source requires a scalar numeric parameter")},
      {"minimum expression over a text variable",
       R"({"parameters":[{"id":"t","kind":"text"},
         {"id":"p","kind":"number","minimum":{"mode":"expression","expression":"$t"}}]})",
       Fails("parameters 1 minimum expression",
             "Expression parameter must be numeric or boolean: t")},
  });
}

// Page a is ordinary, b has an empty panel, and c's panel lists `panel`. A panel entry passes only
// when it is text naming an existing page that has no panel, and names it once.
TEST(ConfigurationCheck, LayoutPanelsAndVersions) {
  auto pages = [](const std::string& panel) {
    return R"({"layoutPages":[{"id":"a"},{"id":"b","panel":{"pageIds":[]}},{"id":"c",)" +
           std::string(R"("panel":{"pageIds":)") + panel + "}}]}";
  };
  // Every bad panel entry sits at index 1, after the valid "a".
  const std::string panel = Fails("layoutPages 2 panel pageIds 1",
                                  "Panel visibility requires a unique existing ordinary page");
  // In version 2 a non-empty legacy pages list is refused at layoutPages, but a duplicate layout
  // id is found before that. Empty legacy lists pass, and version 1 accepts both layouts.
  ExpectStrict({
      {"empty panel", pages("[]"), "ok"},
      {"ordinary page", pages(R"(["a"])"), "ok"},
      {"page with a panel", pages(R"(["a","b"])"), panel},
      {"unknown page", pages(R"(["a","x"])"), panel},
      {"page twice", pages(R"(["a","a"])"), panel},
      {"entry that is no text", pages(R"(["a",1])"), panel},
      {"version 2 with empty legacy lists", R"({"version":2,"pages":[],"synoptics":[]})", "ok"},
      {"version 2 with a legacy page", R"({"version":2,"pages":[{"id":"d"}]})",
       Fails("layoutPages", "Version 2 pages are owned exclusively by layoutPages")},
      {"layout faults come first",
       R"({"version":2,"pages":[{"id":"d"}],"layoutPages":[{"id":"a"},{"id":"a"}]})",
       Fails("layoutPages 1 id", "Duplicate configuration id a")},
      {"version 1 with both layouts",
       R"({"version":1,"pages":[{"id":"d"}],"layoutPages":[{"id":"a"}]})", "ok"},
  });
}

// Manual sections and Define blocks refer to axes x and y and to linearization l.
TEST(ConfigurationCheck, LegacyPages) {
  const std::string axes = R"("axes":[{"id":"x"},{"id":"y"}],"linearizations":[{"id":"l"}])";
  // One manual page whose only section lists `axisIds`.
  auto manual = [&](const std::string& axisIds) {
    return R"({)" + axes + R"(,"manualPages":[{"id":"m","sections":[{"id":"ms","axisIds":)" +
           axisIds + "}]}]}";
  };
  // Two define pages, d1 and d2, each with one section. `blocks` fills the first page and `more`
  // fills the second, which defaults to no blocks.
  auto define = [&](const std::string& blocks, const std::string& more = "[]") {
    return R"({)" + axes + R"(,"pages":[{"id":"d1","sections":[{"id":"s1","blocks":)" + blocks +
           R"(}]},{"id":"d2","sections":[{"id":"s2","blocks":)" + more + "}]}]}";
  };
  // With "z" twice, the fault is the unknown reference at index 0, not the repeat at index 1. An
  // axis block without axisId fails as a reference to the empty text, while a linearization block
  // without linearizationId passes. Time-setting field ids share the id space with the block id b;
  // button fields do not.
  ExpectStrict({
      {"manual axes", manual(R"(["x","y"])"), "ok"},
      {"known axis twice", manual(R"(["x","x"])"),
       Fails("manualPages 0 sections 0 axisIds 1", "Duplicate manual axis")},
      {"unknown axis twice", manual(R"(["z","z"])"),
       Fails("manualPages 0 sections 0 axisIds 0", "Unknown reference z")},
      {"axis blocks",
       define(R"([{"id":"b1","template":"axis","axisId":"x"}])",
              R"([{"id":"b2","template":"axis","axisId":"y"}])"),
       "ok"},
      {"one axis on two define pages",
       define(R"([{"id":"b1","template":"axis","axisId":"x"}])",
              R"([{"id":"b2","template":"axis","axisId":"x"}])"),
       Fails("pages 1 sections 0 blocks 0 axisId", "Axis already has a Define block")},
      {"axis block without an axis", define(R"([{"id":"b1","template":"axis"}])"),
       Fails("pages 0 sections 0 blocks 0 axisId", "Unknown reference ")},
      {"unknown linearization",
       define(R"([{"id":"b1","template":"linearization","linearizationId":"z"}])"),
       Fails("pages 0 sections 0 blocks 0 linearizationId", "Unknown reference z")},
      {"linearization block without one", define(R"([{"id":"b1","template":"linearization"}])"),
       "ok"},
      {"field ids of define blocks",
       define(R"([{"id":"b1","template":"custom","fields":[{"id":"f"},{"id":"f"}]}])"),
       Fails("pages 0 sections 0 blocks 0 fields 1 id", "Duplicate configuration id f")},
      {"field ids of time settings",
       WithFunctionBlocks(R"([{"id":"b","template":"time-setting","fields":[{"id":"b"}]}])"),
       Fails("functionPages 0 sections 0 blocks 0 fields 0 id", "Duplicate configuration id b")},
      {"fields of other function blocks",
       WithFunctionBlocks(R"([{"id":"b","template":"button","fields":[{"id":"b"}]}])"), "ok"},
  });
}

// Widgets and legacy blocks share no id space, and neither do layout pages and parameters. Legacy
// pages, their sections, shortcuts and axes share one space. Going by the case names, the
// fixture's tab and section ids collide with a widget and a view of the same id. A missing or
// non-text id reads as "", so two such elements collide on the empty id.
TEST(ConfigurationCheck, IdSpaces) {
  ExpectStrict({
      {"tab and widget", WithWidgets(R"([{"id":"t","kind":"text"}])"),
       Fails(WidgetPath(0) + " id", "Duplicate configuration id t")},
      {"section and synoptic view",
       WithWidgets(R"([{"id":"w","kind":"synoptic","views":[{"id":"s","items":[]}]}])"),
       Fails(WidgetPath(0) + " views 0 id", "Duplicate configuration id s")},
      {"widget and legacy block",
       WithWidgets(
           R"([{"id":"b","kind":"text"}])",
           R"("functionPages":[{"id":"fp","sections":[{"id":"fs","blocks":[{"id":"b"}]}]}])"),
       "ok"},
      {"layout page and parameter", WithWidgets("[]", R"("parameters":[{"id":"p"}])"), "ok"},
      {"legacy page and shortcut", R"({"manualPages":[{"id":"m"}],"shortcuts":[{"id":"m"}]})",
       Fails("shortcuts 0 id", "Duplicate configuration id m")},
      {"legacy section and axis", R"({"pages":[{"id":"d","sections":[{"id":"x"}]}],
         "axes":[{"id":"x"}]})",
       Fails("axes 0 id", "Duplicate configuration id x")},
      {"two elements without id", R"({"axes":[{},{"id":5}]})",
       Fails("axes 1 id", "Duplicate configuration id ")},
      {"two layout pages without id", R"({"layoutPages":[{},{"label":"L"}]})",
       Fails("layoutPages 1 id", "Duplicate configuration id ")},
  });
}

// The path passed in prefixes every issue path, so a configuration placed under
// options.configuration reports from the document root.
TEST(ConfigurationCheck, PathsLeadFromTheDocumentRoot) {
  json::Value cfg = J(R"({"axes":[{"id":"a"},{"id":"a"}]})");
  EXPECT_EQ(
      Outcome(refineConfigurationWithContext(&cfg, Segments{"options", "configuration"}, nullptr)),
      "authoring [options configuration axes 1 id]: Duplicate configuration id a");
  // A null configuration reads as an empty one and passes.
  EXPECT_EQ(Outcome(refineConfigurationWithContext(nullptr, {}, nullptr)), "ok");
}

// The duplicate axis is present too, yet strict mode reports the unresolved record first.
TEST(ConfigurationCheck, StrictModeRefusesUnresolvedRecordsFirst) {
  json::Value cfg = J(R"({"axes":[{"id":"a"},{"id":"a"}],"unresolvedArrayMembers":[
    {"rootId":"axes","memberPath":"limit.max"}]})");
  auto s = refineConfigurationWithContext(&cfg, {}, nullptr);
  ASSERT_FALSE(s);
  const Issue* issue = IssueOf(s.error());
  ASSERT_NE(issue, nullptr);
  // The missing id joins rootId and memberPath with a dot: "axes" and "limit.max" give
  // "axes.limit.max".
  EXPECT_EQ(issue->Error(),
            "authoring [unresolvedArrayMembers 0]: Unknown variable reference axes.limit.max");
  EXPECT_EQ(issue->Code, kMissingVariableCode);
  EXPECT_EQ(issue->VariableID, "axes.limit.max");
}

// requireItem compares texts, reading a value that is not text as "".
TEST(RequireItem, FirstEqualIdOfAnObject) {
  // The list mixes a non-object, an object with a text id, one with no id and one with a numeric
  // id.
  json::Value list = J(R"([5,{"id":"a"},{"label":"no id"},{"id":7}])");
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"found", R"("a")", "ok"},
      {"absent", R"("b")", Fails("x", "Unknown reference b")},
      {"no text matches an element without a text id", "3", "ok"},
      {"empty text too", R"("")", "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value value = J(tc.value);
    EXPECT_EQ(Outcome(requireItem(&value, &list, Segments{"x"})), tc.want);
  }
  // Without such an object, "" finds no match, and a null list matches nothing; both fail with the
  // empty reference.
  json::Value only = J(R"([5,{"id":"a"}])");
  json::Value empty = J(R"("")");
  EXPECT_EQ(Outcome(requireItem(&empty, &only, Segments{"x"})), Fails("x", "Unknown reference "));
  EXPECT_EQ(Outcome(requireItem(&empty, nullptr, Segments{"x"})), Fails("x", "Unknown reference "));
}

// When groupIds is an array it decides alone; when it is absent or null, the legacy groupId is
// used if it is non-empty text. Traced: ["a","b","a",1,"",2] keeps "a", "b" and 1, and drops the
// repeated "a", the "" and the 2. A groupIds that is text rather than an array yields [].
TEST(VariableGroupIDs, GroupIdsOrTheLegacyGroup) {
  struct Case {
    std::string parameter, want;
  } cases[] = {
      {R"({"groupIds":["a","b","a",1,"",2],"groupId":"g"})", R"(["a","b",1])"},
      {R"({"groupIds":[],"groupId":"g"})", "[]"},
      {R"({"groupIds":"a","groupId":"g"})", "[]"},
      {R"({"groupIds":null,"groupId":"g"})", R"(["g"])"},
      {R"({"groupId":""})", "[]"},
      {R"({"groupId":3})", "[]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.parameter);
    EXPECT_EQ(*json::Write(variableGroupIDs(J(tc.parameter))), tc.want);
  }
}

// A reference to the missing variable "ghost" at one step of the check, and a later fault in the
// toolbar: strict mode fails at the reference; draft mode records it and meets the later fault.
TEST(ConfigurationCheck, StrictAgainstDraft) {
  // Two toolbar entries share id t1. Every case meets this fault only after its ghost reference.
  const std::string toolbar = R"("toolbar":[{"id":"t1","kind":"standard","target":"overview"},
    {"id":"t1","kind":"standard","target":"alarms"}])";
  // Known targets: numeric n, boolean on, list l, axis x and logger lg. They leave ghost as each
  // case's only unresolved reference.
  const std::string known =
      R"("parameters":[{"id":"n","kind":"number","dataType":"Float","access":"read-write"},
    {"id":"on","kind":"boolean","dataType":"Boolean"}],"valueLists":[{"id":"l"}],
    "axes":[{"id":"x"}],"loggers":[{"id":"lg"}])";
  // Wraps one widget in the fixture's layout, with the known targets and the toolbar.
  auto widget = [&](const std::string& w) {
    return WithWidgets("[" + w + "]", known + "," + toolbar);
  };
  // Wraps one block in the fixture's function page, with the same additions.
  auto block = [&](const std::string& b) {
    return WithFunctionBlocks("[" + b + "]", known + "," + toolbar);
  };
  auto config = [&](const std::string& members) {
    return "{" + members + "," + known + "," + toolbar + "}";
  };
  // Path prefixes of the first widget and of the first legacy function block.
  const std::string w = WidgetPath(0) + " ";
  const std::string b = "functionPages 0 sections 0 blocks 0 ";
  struct Case {
    // Each case puts ghost at one step of the check: group, page and tab access, widget sources,
    // view items, function-block sources, axis-control overrides, parameter bounds, shortcuts and
    // synoptic overlays.
    std::string name, configuration, path;
  } cases[] = {
      {"variable group", config(R"("variableGroups":[{"id":"g","visibilityExpression":"$ghost"}])"),
       "variableGroups 0 visibilityExpression"},
      {"layout page", config(R"("layoutPages":[{"id":"p","enableExpression":"!$ghost"}])"),
       "layoutPages 0 enableExpression"},
      {"layout tab", config(R"("layoutPages":[{"id":"p","tabs":[{"id":"t",
         "visibilityExpression":"$ghost && $on"}]}])"),
       "layoutPages 0 tabs 0 visibilityExpression"},
      {"widget state", widget(R"({"id":"w","kind":"text","stateExpression":"$ghost"})"),
       w + "stateExpression"},
      {"variable widget", widget(R"({"id":"w","kind":"variable","parameterId":"ghost"})"),
       w + "parameterId"},
      {"variable widget bound", widget(R"({"id":"w","kind":"variable","parameterId":"n",
         "minimum":{"mode":"parameter","parameterId":"ghost"}})"),
       w + "minimum parameterId"},
      {"variable widget step", widget(R"({"id":"w","kind":"variable",
         "increment":{"mode":"expression","expression":"$ghost + 1"}})"),
       w + "increment expression"},
      {"list appearance", widget(R"({"id":"w","kind":"text","appearance":{"title":
         {"mode":"list","listId":"l","expression":"$ghost"}}})"),
       w + "appearance title expression"},
      {"view item widget", widget(R"({"id":"w","kind":"synoptic","views":[{"id":"v","items":
         [{"id":"i","widget":{"id":"iw","kind":"variable","parameterId":"ghost"}}]}]})"),
       w + "views 0 items 0 widget parameterId"},
      {"widget button", widget(R"({"id":"w","kind":"function","block":{"id":"b",
         "template":"button","commandSource":{"mode":"parameter","parameterId":"ghost"}}})"),
       w + "block commandSource parameterId"},
      {"widget gauge", widget(R"({"id":"w","kind":"function","block":{"id":"b",
         "template":"gauge","parameterId":"ghost"}})"),
       w + "block parameterId"},
      {"widget block source", widget(R"({"id":"w","kind":"function","block":{"id":"b",
         "template":"gauge","parameterId":"n","reference":{"mode":"parameter",
         "parameterId":"ghost"}}})"),
       w + "block reference parameterId"},
      {"widget chart series", widget(R"({"id":"w","kind":"function","block":{"id":"b",
         "template":"chart","liveSeries":[{"id":"s","source":{"mode":"parameter",
         "parameterId":"ghost"}}]}})"),
       w + "block liveSeries 0 source parameterId"},
      {"block access", block(R"({"id":"b","template":"chart","enableExpression":"$ghost"})"),
       b + "enableExpression"},
      {"axis control override", block(R"({"id":"b","template":"speed-control","axisId":"x",
         "variables":{"setpoint":"n","maximum":"ghost"}})"),
       b + "variables maximum"},
      {"legacy increment", block(R"({"id":"b","template":"percentage-control","axisId":"x",
         "increment":{"mode":"parameter","parameterId":"ghost"}})"),
       b + "increment parameterId"},
      {"legacy gauge reference", block(R"({"id":"b","template":"gauge","parameterId":"n",
         "reference":{"mode":"expression","expression":"$ghost * 2"}})"),
       b + "reference expression"},
      {"legacy chart axis", block(R"({"id":"b","template":"chart","loggerIds":["lg"],
         "axisMaximum":{"mode":"parameter","parameterId":"ghost"}})"),
       b + "axisMaximum parameterId"},
      {"parameter bound", "{" + toolbar + R"(,"parameters":[{"id":"p","kind":"number",
         "minimum":{"mode":"parameter","parameterId":"ghost"}}]})",
       "parameters 0 minimum parameterId"},
      {"shortcut", config(R"("shortcuts":[{"id":"s","visibilityExpression":"$ghost"}])"),
       "shortcuts 0 visibilityExpression"},
      {"synoptic overlay", config(R"("synoptics":[{"items":[{"type":"parameter","refId":"n",
         "widget":"stepper","increment":{"mode":"parameter","parameterId":"ghost"}}]}])"),
       "synoptics 0 items 0 increment parameterId"},
  };
  // The later fault that draft mode reaches once it records ghost.
  const std::string later = Fails("toolbar 1 id", "Duplicate id: t1");
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CheckOutcome(tc.configuration), Fails(tc.path, "Unknown variable reference ghost"));
    // A fresh context per case, so the diagnostics seen belong to this case alone.
    validationContext draft;
    EXPECT_EQ(CheckOutcome(tc.configuration, &draft), later);
    // Exactly one diagnostic: the ghost reference is recorded once, with the same path and message
    // strict mode fails with.
    ASSERT_EQ(draft.diagnostics.size(), 1u);
    EXPECT_EQ(draft.diagnostics[0].Error(), Fails(tc.path, "Unknown variable reference ghost"));
    EXPECT_EQ(draft.diagnostics[0].Code, kMissingVariableCode);
    EXPECT_EQ(draft.diagnostics[0].VariableID, "ghost");
  }
}

// The contract's strict schema fails on ghost with the missing-variable code. Its draft schema,
// given a context, passes the same configuration and leaves one diagnostic.
TEST(ConfigurationCheck, ThroughBothEffectsOfAContract) {
  contract c = testing::ConfigurationEffects();
  const std::string ghost = R"({"id":"w","kind":"variable","parameterId":"ghost"})";
  json::Value clean = J(WithWidgets("[" + ghost + "]"));
  // Repeats widget id w after the ghost widget, a fault that draft mode does not record away.
  json::Value faulty = J(WithWidgets("[" + ghost + R"(,{"id":"w","kind":"text"}])"));
  auto strict = c.parseRoot("machineConfigurationSchema", clean);
  ASSERT_FALSE(strict);
  const Issue* issue = IssueOf(strict.error());
  ASSERT_NE(issue, nullptr);
  EXPECT_EQ(issue->Error(),
            Fails(WidgetPath(0) + " parameterId", "Unknown variable reference ghost"));
  EXPECT_EQ(issue->Code, kMissingVariableCode);
  validationContext draft;
  // withDraft ties the context to the draft effect for this call.
  auto parsed = c.withDraft(&draft).parseRoot("machineConfigurationDraftSchema", clean);
  ASSERT_TRUE(parsed) << Outcome(parsed);
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].VariableID, "ghost");
  validationContext again;
  EXPECT_EQ(Outcome(c.withDraft(&again).parseRoot("machineConfigurationDraftSchema", faulty)),
            Fails(WidgetPath(1) + " id", "Duplicate configuration id w"));
  // Without a context the draft effect makes one for the call.
  EXPECT_EQ(Outcome(c.parseRoot("machineConfigurationDraftSchema", faulty)),
            Fails(WidgetPath(1) + " id", "Duplicate configuration id w"));
}

// Parsing a module root runs the check on its options.configuration. The parameter id a, shared
// with axis a, fails with a path from the module root.
TEST(ConfigurationCheck, TheBuiltInModuleRootChecksItsConfiguration) {
  json::Value module =
      J(R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],"components":[],
    "options":{"configuration":{
    "axes":[{"id":"a"}],"parameters":[{"id":"a","label":"A","kind":"number","dataType":"Float"}]}}})");
  EXPECT_EQ(Outcome(Parse("machineModuleConfigSchema", module)),
            Fails("options configuration parameters 0 id", "Duplicate configuration id a"));
}

// Large and deep configurations fail at their limits or pass; none makes the check hang.
TEST(ConfigurationCheck, AtTheLimits) {
  // 10000 widgets, each bound to one of v0 to v99 and visible through an expression over v0 to v6.
  // This is exactly the widget limit, so it passes.
  std::string widgets;
  for (int i = 0; i < 10000; ++i) {
    widgets += (i ? "," : "") + std::string(R"({"id":"w)") + std::to_string(i) +
               R"(","kind":"variable","parameterId":"v)" + std::to_string(i % 100) +
               R"(","visibilityExpression":"$v)" + std::to_string(i % 7) + R"( > 1"})";
  }
  std::string parameters;
  // The 100 numeric variables that every widget reference resolves to.
  for (int i = 0; i < 100; ++i) {
    parameters += (i ? "," : "") + std::string(R"({"id":"v)") + std::to_string(i) +
                  R"(","kind":"number","dataType":"Float"})";
  }
  const std::string more = R"("parameters":[)" + parameters + "]";
  EXPECT_EQ(CheckOutcome(WithWidgets("[" + widgets + "]", more)), "ok");
  // One more container makes 10001 widgets, and the fault is reported at layoutPages.
  EXPECT_EQ(CheckOutcome(WithWidgets(R"([{"id":"c","kind":"container"},)" + widgets + "]", more)),
            Fails("layoutPages",
                  "Widget tree must be acyclic, at most 16 levels deep and contain at most 10000 "
                  "widgets"));
  // A long expression is the expression effect's to refuse; the references check passes it by.
  std::string expression = "$v1";
  // An expression with 20001 references to $v1, all of them to a known variable.
  for (int i = 0; i < 20000; ++i) expression += " + $v1";
  EXPECT_EQ(CheckOutcome(R"({"shortcuts":[{"id":"s","visibilityExpression":")" + expression +
                         R"("}],)" + more + "}"),
            "ok");
  // A value list of 4096 rows and a cell nested 79 levels deep.
  std::string rows, deep = "1";
  // Row r0 carries the deep cell, and every other row carries its index as value.
  for (int i = 0; i < 79; ++i) deep = "[" + deep + "]";
  for (int i = 0; i < 4096; ++i) {
    rows += (i ? "," : "") + std::string(R"({"id":"r)") + std::to_string(i) + R"(","value":)" +
            (i ? std::to_string(i) : deep) + "}";
  }
  // Column "text" on a list without declared columns is an implicit text column, so this logger
  // passes.
  EXPECT_EQ(
      CheckOutcome(R"({"valueLists":[{"id":"l","rows":[)" + rows +
                   R"(]}],"loggers":[{"id":"g","valueList":{"listId":"l","columnId":"text"}}]})"),
      "ok");
}

}  // namespace
}  // namespace authoring
