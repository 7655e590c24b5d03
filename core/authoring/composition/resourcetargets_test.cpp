/*
 * Tests for the passes that let a value-list row choose an axis or linearization at run time. Each
 * test writes a module as JSON text with three axes, two linearizations and three lists, adds
 * widgets whose input bindings read a list row, and compares flattened results.
 * prepareResourceSelections must run before finalizeResourceSelections: Finalize runs them in that
 * order on one document, because finalize takes prepare's plans and the configuration that prepare
 * rewrote. Compose builds the canonical signal and command lists that finalize reads and appends
 * its virtual records to. Plans, Records and Catalog turn results into text, so a success and a
 * refusal compare as one string.
 */
#include "core/authoring/composition/resourcetargets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/module/definefields.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// The default roles for Axis and Compose, in the order both walk them. Only programSpeedSetpoint
// also gets a command.
constexpr const char* kSpeedRoles[] = {"programSpeedSetpoint", "speedMinimum", "speedMaximum",
                                       "setpointReached", "speed"};

// An axis `id` whose role maps name its canonical signals (and a command for the setpoint).
std::string Axis(const std::string& id, const std::string& more = "",
                 std::vector<std::string> roles = {}) {
  // An empty role list means the speed roles. The Define axis tests pass their own list so that
  // the role maps name Define fields.
  if (roles.empty()) roles.assign(std::begin(kSpeedRoles), std::end(kSpeedRoles));
  std::string signals, commands;
  for (const std::string& role : roles) {
    // Signal ids have the form "axis.<id>.<token>", the same form Compose uses. That is why a role
    // map built here resolves to a composed record, as in axis.x1.programspeedsetpoint.
    const std::string signal = "axis." + id + "." + roleToken(role);
    // A comma goes before every entry except the first, so the signals object stays valid JSON for
    // any number of roles, including one.
    signals += std::string(signals.empty() ? "" : ",") + "\"" + role + "\":\"" + signal + "\"";
    if (role == "programSpeedSetpoint") {
      // The command id is the setpoint signal's id plus ".write". Compose builds the same id for
      // its command record, so the role's command map resolves too.
      commands += "\"" + role + "\":\"" + signal + ".write\"";
    }
  }
  // `more` is added as raw extra members after the role maps. Profile cases use it to change a
  // unit or a decimal count, and the mixed list uses it to give x3 m/min.
  return R"({"id":")" + id + R"(","label":")" + id +
         R"(","capabilities":{"speed":true},"speedUnit":"mm/s","groupId":"g","index":1,)"
         R"("signals":{)" +
         signals + R"(},"commands":{)" + commands + "}" + (more.empty() ? "" : "," + more) + "}";
}

// The module: axes x1, x2 and x3 (x3 in other units), linearizations L1 and L2, lists of them and
// the variables that may select a row; `widgets` on the one page.
std::string Module(const std::string& widgets, const std::string& runtime = "",
                   const std::string& x2 = "", const std::string& x1 = "") {
  // Row 1 of the axes list has an empty cell and row 3 has no match. This is why the expected row
  // rules list a null match and skip index 1. fieldBindings give nodes to sel, txt and
  // resource.sel but not to loose. linearizationBindings supply the define nodes that later appear
  // as ns=2;s=L2D.<role>. Passing x1 or x2 replaces the default axis text.
  return R"({"options":{"configuration":{
    "parameters":[
      {"id":"sel","label":"Sel","kind":"number","dataType":"Int16","access":"read"},
      {"id":"txt","label":"Txt","kind":"text","dataType":"String","access":"read"},
      {"id":"resource.sel","label":"R","kind":"number","dataType":"Int16","access":"read"},
      {"id":"loose","label":"Loose","kind":"number","dataType":"Int16","access":"read"}],
    "axes":[)" +
         (x1.empty() ? Axis("x1") : x1) + "," + (x2.empty() ? Axis("x2") : x2) + "," +
         Axis("x3", R"("speedUnit":"m/min")") + R"(],
    "linearizations":[{"id":"L1","label":"Lin 1","xUnit":"mm","yUnit":"V"},
                      {"id":"L2","label":"Lin 2","xUnit":"mm","yUnit":"V"}],
    "valueLists":[
      {"id":"axes","label":"Axes","columns":[{"id":"a","type":"axis"}],"rows":[
        {"match":{"type":"value","value":0},"cells":{"a":{"kind":"axis","id":"x1"}}},
        {"match":{"type":"value","value":1},"cells":{"a":""}},
        {"match":{"type":"value","value":2},"cells":{"a":{"kind":"axis","id":"x2"}}},
        {"cells":{"a":{"kind":"axis","id":"x1"}}}]},
      {"id":"mixed","columns":[{"id":"a","type":"axis"}],"rows":[
        {"cells":{"a":{"kind":"axis","id":"x1"}}},{"cells":{"a":{"kind":"axis","id":"x3"}}}]},
      {"id":"lins","columns":[{"id":"l","type":"linearization"}],"rows":[
        {"match":{"type":"value","value":1},"cells":{"l":{"kind":"linearization","id":"L1"}}},
        {"match":{"type":"value","value":2},"cells":{"l":{"kind":"linearization","id":"L2"}}}]}],
    "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":)" +
         widgets + "}]}]}]}" + (runtime.empty() ? "" : R"(,"runtime":)" + runtime) + R"(},
    "privateOptions":{"configurationBuilder":{
      "fieldBindings":{
        "sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int16"}},
        "txt":{"read":{"nodeId":"ns=2;s=Txt","dataType":"String"}},
        "resource.sel":{"read":{"nodeId":"ns=2;s=R","dataType":"Int16"}}},
      "linearizationBindings":{
        "L1":{"define":"ns=2;s=L1D","status":"ns=2;s=L1S"},
        "L2":{"define":"ns=2;s=L2D","status":"ns=2;s=L2S"}}}}})";
}

// The default selector picks the row by the value of the variable sel, the way the expected
// listSelection objects show as "parameterId":"sel".
constexpr char kBySel[] = R"("selector":{"mode":"parameter","parameterId":"sel"})";

std::string Binding(const std::string& list, const std::string& field,
                    const std::string& selector = kBySel) {
  // `selector` is raw JSON text. Callers can therefore swap it for an expression or a lookup, or
  // add a property member, without another helper.
  return R"({"mode":"list","listId":")" + list + R"(","field":")" + field + "\"," + selector + "}";
}
std::string SpeedControl(const std::string& id, const std::string& binding,
                         const std::string& block = "") {
  // The block id is "b" plus the widget id, so plans for widget s report block bs. The list
  // binding goes under block.axisId, the only key that the refusal cases accept for a function
  // widget. `block` adds raw members such as showActualSpeed.
  return R"({"id":")" + id + R"(","kind":"function","label":"Speed","block":{"id":"b)" + id +
         R"(","template":"speed-control")" + block + R"(},"inputBindings":{"block.axisId":)" +
         binding + "}}";
}

// Plans as text: kind virtual widget block [ids] [roles].
std::string Plans(const base::Result<std::vector<resourceSelectionPlan>>& plans) {
  // A failed result prints through Outcome, so a refusal and a list of plans fit in the same
  // expected string.
  if (!plans) return Outcome(plans);
  std::string out;
  for (const resourceSelectionPlan& p : *plans) {
    // An empty blockID leaves two spaces before the id list, as in "s  [x1 x2 ]". The trailing
    // spaces inside the brackets come from the loops below.
    out += p.kind + " " + p.virtualID + " " + p.widgetID + " " + p.blockID + " [";
    for (const std::string& id : p.ids) out += id + " ";
    out += "] [";
    for (const std::string& role : p.roles) out += role + " ";
    out += "] ";
  }
  return out;
}

// The axes list names x1, an empty cell, x2 and x1 again. Every accepted axis plan therefore
// expects [x1 x2]: ids are listed once, in first-seen order, and the empty row adds none. The
// template decides the roles: showActualSpeed false drops speed, a percentage control adds speed
// only when asked, and a manual axis has none.
TEST(PrepareResourceSelections, PlansAndRefusals) {
  const contract& c = *loadContract();
  const std::string axes = Binding("axes", "a");
  // The refusal cases check three things: the binding key must fit the widget kind, the column
  // must be named by field, not columnId, and a binding that reads a property is refused. The last
  // case checks that x3's m/min speed unit breaks compatibility with x1.
  struct Case {
    std::string name, widgets, want;
  } cases[] = {
      {"no dynamic binding", R"([{"id":"w","kind":"function","inputBindings":{"axisId":"x1"}}])",
       ""},
      {"a speed control over repeated axes", "[" + SpeedControl("s", axes) + "]",
       "axis resource.axis.s s  [x1 x2 ] [programSpeedSetpoint speedMinimum speedMaximum "
       "setpointReached speed ] "},
      {"a speed control that hides the actual speed",
       "[" + SpeedControl("s", axes, R"(,"showActualSpeed":false)") + "]",
       "axis resource.axis.s s  [x1 x2 ] [programSpeedSetpoint speedMinimum speedMaximum "
       "setpointReached ] "},
      {"a percentage control, and one that shows the speed",
       R"([{"id":"p1","kind":"function","block":{"template":"percentage-control"},)"
       R"("inputBindings":{"block.axisId":)" +
           axes +
           R"(}},{"id":"p2","kind":"function","block":{"template":"percentage-control",)"
           R"("showActualSpeed":true},"inputBindings":{"block.axisId":)" +
           axes + "}}]",
       "axis resource.axis.p1 p1  [x1 x2 ] [percentage ] axis resource.axis.p2 p2  [x1 x2 ] "
       "[percentage speed ] "},
      {"a manual axis",
       R"([{"id":"m","kind":"axis-manual","inputBindings":{"axisId":)" + axes + "}}]",
       "axis resource.axis.m m  [x1 x2 ] [] "},
      {"a Define axis takes the roles of its first target's Define fields",
       R"([{"id":"d","kind":"define","block":{"id":"db","template":"axis"},)"
       R"("inputBindings":{"block.axisId":)" +
           axes + "}}]",
       "axis resource.axis.d d db [x1 x2 ] [enabled actuationType speedMaximum speedMinimum "
       "speedAcceleration speedDeceleration speedMaximumPulse ] "},
      {"a Define linearization",
       R"([{"id":"d","kind":"define","block":{"id":"db","template":"linearization"},)"
       R"("inputBindings":{"block.linearizationId":)" +
           Binding("lins", "l") + "}}]",
       "linearization resource.linearization.d d db [L1 L2 ] [calcType x1 x2 y1 y2 m q x y ] "},
      {"a Define linearization block bound by axis",
       R"([{"id":"d","kind":"define","block":{"template":"linearization"},)"
       R"("inputBindings":{"block.axisId":)" +
           axes + "}}]",
       "plain: Unsupported dynamic operational resource binding at block.axisId"},
      {"a function widget bound by axisId",
       R"([{"id":"f","kind":"function","block":{"template":"speed-control"},)"
       R"("inputBindings":{"axisId":)" +
           axes + "}}]",
       "plain: Unsupported dynamic operational resource binding at axisId"},
      {"a manual axis bound by block.axisId",
       R"([{"id":"m","kind":"axis-manual","inputBindings":{"block.axisId":)" + axes + "}}]",
       "plain: Unsupported dynamic operational resource binding at block.axisId"},
      {"a binding that reads a property",
       "[" + SpeedControl("s", Binding("axes", "a", R"("property":"title")")) + "]",
       "plain: Unsupported dynamic operational resource binding at block.axisId"},
      {"a column named by columnId",
       "[" + SpeedControl("s", R"({"mode":"list","listId":"axes","columnId":"a"})") + "]",
       "plain: Dynamic axis requires a compatible finite list column"},
      {"a linearization column for an axis", "[" + SpeedControl("s", Binding("lins", "l")) + "]",
       "plain: Dynamic axis requires a compatible finite list column"},
      {"targets in other units", "[" + SpeedControl("s", Binding("mixed", "a")) + "]",
       "plain: Dynamic axis targets require compatible capabilities, units and formats"},
  };
  // SCOPED_TRACE names the case in any failure message, because every case shares the same
  // assertions.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = J(Module(tc.widgets));
    const std::string before = Compact(document);
    // Prepare runs directly on the parsed document, so this loop also sees any rewrite it makes.
    auto plans = prepareResourceSelections(c, document);
    EXPECT_EQ(Plans(plans), tc.want);
    // A success with no plans must leave the document's compact text unchanged. Successful plans
    // rewrite the document, so the comparison runs only when the plan list is empty.
    if (plans && plans->empty()) {
      EXPECT_EQ(Compact(document), before);
    }
  }
}

// A list "t" of `rows` rows that each name `cell` (JSON), read by one speed control.
std::string Plans(const std::string& cell, size_t rows, const std::string& x2 = "") {
  // The list t is added after the three fixed lists, and the speed control reads its column a with
  // the sel selector.
  json::Value document = J(Module("[" + SpeedControl("s", Binding("t", "a")) + "]", "", x2));
  json::Value list = J(R"({"id":"t","columns":[{"id":"a","type":"axis"}]})");
  // The rows member is set first and then filled through the returned reference, one row object
  // per iteration, each with the same cell text.
  json::Value& all = list.Obj().Set("rows", json::Value::NewArray(rows));
  for (size_t r = 0; r < rows; ++r) all.Arr().push_back(J(R"({"cells":{"a":)" + cell + "}}"));
  // editMember walks options, then configuration, then valueLists, to reach the list array. The
  // new list is moved in, not copied.
  editMember(editMember(editMember(&document, "options"), "configuration"), "valueLists")
      ->Arr()
      .push_back(std::move(list));
  // The result is cut at the first " [" and keeps only kind, virtual id, widget id and block id. A
  // refusal holds no " [", so find returns npos and substr keeps the whole message.
  std::string out = Plans(prepareResourceSelections(*loadContract(), document));
  return out.substr(0, out.find(" ["));
}

// The row limit is checked at its edge: 4096 rows are accepted and 4097 refused, matching
// kMaxResourceRows. A list with no rows fails with the list-column message. Cells that are all
// null fail as an unknown target. A cell of another kind, or a plain string, fails as an invalid
// target.
TEST(PrepareResourceSelections, ListsAndTargets) {
  const std::string x1 = R"({"kind":"axis","id":"x1"})";
  struct Case {
    std::string name, cell;
    size_t rows;
    std::string x2, want;
  } cases[] = {
      {"4096 rows", x1, 4096, "", "axis resource.axis.s s "},
      {"4097 rows", x1, 4097, "", "plain: Dynamic axis requires a compatible finite list column"},
      {"no rows", x1, 0, "", "plain: Dynamic axis requires a compatible finite list column"},
      {"only empty cells", "null", 2, "", "plain: Unknown finite axis resource target"},
      {"a cell of another kind", R"({"kind":"linearization","id":"L1"})", 1, "",
       "plain: Invalid axis list target"},
      {"a plain text cell", R"("x1")", 1, "", "plain: Invalid axis list target"},
      {"an unknown axis", R"({"kind":"axis","id":"gone"})", 1, "",
       "plain: Unknown finite axis resource target"},
  };
  // Every row of a case holds the same cell, so a single bad cell is enough to decide the outcome.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Plans(tc.cell, tc.rows, tc.x2), tc.want);
  }
}

// Only the profile decides compatibility. x2's label and binding may differ from x1's. Stating the
// defaults (position decimals 0, speed decimals 3) counts the same as leaving them out. A position
// decimal count of 1, or a positionUnit of null, differs from x1's profile: the profile keeps a
// null it finds, and an absent unit adds no member.
TEST(PrepareResourceSelections, ProfilesDecideCompatibility) {
  struct Case {
    std::string name, x2, want;
  } cases[] = {
      {"labels and bindings differ", Axis("x2", R"("label":"Other","binding":{"n":1})"), "ok"},
      {"a stated default", Axis("x2", R"("positionDecimalPlaces":0,"speedDecimalPlaces":3)"), "ok"},
      {"another position format", Axis("x2", R"("positionDecimalPlaces":1)"),
       "plain: Dynamic axis targets require compatible capabilities, units and formats"},
      {"a null unit is no absent one", Axis("x2", R"("positionUnit":null)"),
       "plain: Dynamic axis targets require compatible capabilities, units and formats"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document =
        J(Module("[" + SpeedControl("s", Binding("axes", "a")) + "]", "", tc.x2));
    auto plans = prepareResourceSelections(*loadContract(), document);
    // Only success or refusal matters here, so a success prints as "ok" and the plans themselves
    // are not compared.
    EXPECT_EQ(plans ? "ok" : Outcome(plans), tc.want);
  }
}

// Two widgets read the same list, and each gets its own virtual axis. The runtime already holds a
// resource reference for resource.axis.s. Prepare still succeeds, because only axes in the
// configuration count as an identity collision.
TEST(PrepareResourceSelections, VirtualResourcesAndRepointedWidgets) {
  const std::string widgets = "[" + SpeedControl("s", Binding("axes", "a")) +
                              R"(,{"id":"m","kind":"axis-manual","inputBindings":{"axisId":)" +
                              Binding("axes", "a") + R"(,"other":{"mode":"list"}}}])";
  const std::string earlier =
      R"({"indexedReferences":{"references":[{"id":"resource.ref000007",)"
      R"("parameterId":"resource.axis.s","memberPath":"speed","signalId":"axis.resource.axis.s.speed",)"
      R"("commandId":null,"cases":[{"resourceTarget":{}}]}]}})";
  json::Value document = J(Module(widgets, earlier));
  auto plans = prepareResourceSelections(*loadContract(), document);
  ASSERT_TRUE(plans) << plans.error().message;
  ASSERT_EQ(plans->size(), 2u);
  // The plan keeps the binding as it was written. Compact prints its members with sorted keys.
  EXPECT_EQ(Compact((*plans)[0].source),
            R"({"field":"a","listId":"axes","mode":"list","selector":{"mode":"parameter",)"
            R"("parameterId":"sel"}})");
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  // The plan's list has the same Identity as the first configured value list, axes, that the
  // binding named.
  EXPECT_EQ((*plans)[0].list.Identity(), listMember(configuration, "valueLists")[0].Identity());
  const json::Array& axes = listMember(configuration, "axes");
  // The three configured axes are followed by the two virtual axes, in widget order:
  // resource.axis.s at index 3 and resource.axis.m at index 4.
  ASSERT_EQ(axes.size(), 5u);
  // The virtual axis keeps x1's capabilities and speed unit and takes the widget's label. It
  // leaves out groupId and index. Its command map is empty, and its signal map names only a
  // virtual id, never one of x1's.
  EXPECT_EQ(Compact(axes[3]),
            R"({"capabilities":{"speed":true},"commands":{},"customCommands":[],)"
            R"("id":"resource.axis.s","label":"Speed","sensorIds":[],)"
            R"("signals":{"speed":"axis.resource.axis.s.speed"},"speedUnit":"mm/s"})");
  // Widget m has no label, so its virtual axis keeps the label of its first target, x1.
  EXPECT_EQ(json::TextMember(&axes[4], "label"), "x1");
  const json::Value* section = &listMember(
      &listMember(&listMember(configuration, "layoutPages")[0], "tabs")[0], "sections")[0];
  // The speed control loses its inputBindings entirely, and block.axisId now names the virtual
  // axis.
  EXPECT_EQ(Compact(listMember(section, "widgets")[0]),
            R"({"block":{"axisId":"resource.axis.s","id":"bs","template":"speed-control"},)"
            R"("id":"s","kind":"function","label":"Speed"})");
  // The manual axis gets a top-level axisId with its virtual id. Its other binding, which names no
  // list, stays as written.
  EXPECT_EQ(Compact(listMember(section, "widgets")[1]),
            R"({"axisId":"resource.axis.m","id":"m","inputBindings":{"other":{"mode":"list"}},)"
            R"("kind":"axis-manual"})");
  // A virtual id that the configuration already holds.
  json::Value taken = J(Module("[" + SpeedControl("s", Binding("axes", "a")) + "]", "",
                               Axis("x2") + "," + Axis("resource.axis.s")));
  EXPECT_EQ(Outcome(prepareResourceSelections(*loadContract(), taken)),
            "plain: Dynamic resource identity collides with the authoring catalog");
}

// The row rule carries the selector's parameterId, the expression, or the lookup as given. A
// lookup also gains the variable's kind. The rule then lists each row's index and match, plus
// version 1. A variable must be imported and concrete: resource.sel and the unbound loose are
// refused, and txt is refused only inside an expression. Conflicting selector forms and parse
// errors are refused too.
TEST(ResourceSelection, SelectorsAndTheirVariables) {
  const json::Value document = J(Module("[]"));
  const json::Value* list = &listMember(
      objectMember(objectMember(&document, "options"), "configuration"), "valueLists")[0];
  // Row indexes are positions in the whole list. The empty-cell row 1 still takes index 1, and row
  // 3 has no match, so its match is null.
  const std::string rows =
      R"("rows":[{"index":0,"match":{"type":"value","value":0}},)"
      R"({"index":1,"match":{"type":"value","value":1}},)"
      R"({"index":2,"match":{"type":"value","value":2}},{"index":3,"match":null}])";
  struct Case {
    std::string name, binding, want;
  } cases[] = {
      {"a variable", R"({"selector":{"parameterId":"sel"}})",
       R"({"parameterId":"sel",)" + rows + R"(,"version":1})"},
      {"a text variable", R"({"selector":{"parameterId":"txt"}})",
       R"({"parameterId":"txt",)" + rows + R"(,"version":1})"},
      {"an expression", R"({"expression":"$sel > 1"})",
       R"({"expression":"$sel > 1",)" + rows + R"(,"version":1})"},
      {"a lookup", R"({"lookup":{"mode":"parameter","parameterId":"sel"}})",
       R"({"lookup":{"kind":"number","mode":"parameter","parameterId":"sel"},)" + rows +
           R"(,"version":1})"},
      {"an expression over a text variable", R"({"expression":"$txt == \"a\""})",
       "plain: Resource selection requires imported concrete scalar variables: txt"},
      {"a resource variable", R"({"selector":{"parameterId":"resource.sel"}})",
       "plain: Resource selection requires imported concrete scalar variables: resource.sel"},
      {"an unbound variable", R"({"expression":"$loose"})",
       "plain: Resource selection requires imported concrete scalar variables: loose"},
      {"an unknown variable", R"({"selector":{"parameterId":7}})",
       "plain: Resource selection requires imported concrete scalar variables: "},
      {"a lookup and a selector", R"({"lookup":{"mode":"nonsense"},"selector":{}})",
       "plain: choose one explicit list lookup"},
      {"a lookup and an expression", R"({"lookup":1,"expression":""})",
       "plain: choose one explicit list lookup"},
      {"a selector and an expression", R"({"selector":{"parameterId":"sel"},"expression":"1"})",
       "plain: Resource selection requires one concrete scalar selector"},
      {"indexed operands", R"({"expression":"1","indexedReferences":{"i":{}}})",
       "plain: Resource selection requires one concrete scalar selector"},
      {"no selector", R"({"expression":""})",
       "plain: Resource selection requires an explicit selector"},
      {"an unparsable expression", R"({"expression":"1 +"})", "plain: incomplete expression"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The binding is passed apart from the list, which is the axes list found through listMember
    // on the parsed document.
    EXPECT_EQ(Outcome(resourceSelection(document, J(tc.binding), *list)), tc.want);
  }
}

// With no target, a profile holds only the defaults. A linearization profile keeps units and
// decimals, keeps an explicit null unit, and drops the label. A role shape drops the signal's id,
// label, history and binding, and the binding loses its node and indexed reference. The command
// loses its id, label, node and feedback id, leaving only "mode" under policy.
TEST(ResourceProfileAndRoleShape, WhatTargetsShare) {
  EXPECT_EQ(Compact(resourceProfile(nullptr, "axis")),
            R"({"positionDecimalPlaces":0,"speedDecimalPlaces":3})");
  EXPECT_EQ(Compact(resourceProfile(nullptr, "linearization")), R"({"xDecimals":3,"yDecimals":3})");
  const json::Value linearization = J(R"({"xUnit":null,"yDecimals":1,"label":"x"})");
  EXPECT_EQ(Compact(resourceProfile(&linearization, "linearization")),
            R"({"xDecimals":3,"xUnit":null,"yDecimals":1})");
  const json::Value signal = J(
      R"({"id":"s","label":"L","kind":"number","decimals":1,"history":{},
          "binding":{"nodeId":"n","indexedReferenceId":"r","dataType":"Float","scale":2}})");
  const json::Value command =
      J(R"({"id":"c","label":"L","nodeId":"n","feedbackSignalId":"s","mode":"write"})");
  EXPECT_EQ(Compact(resourceRoleShape(signal, nullptr)),
            R"({"metadata":{"decimals":1,"kind":"number"},"read":{"dataType":"Float","scale":2}})");
  EXPECT_EQ(Compact(resourceRoleShape(signal, &command)),
            R"({"metadata":{"decimals":1,"kind":"number"},"policy":{"mode":"write"},)"
            R"("read":{"dataType":"Float","scale":2}})");
}

// The composed signals and commands of `axes` for `roles`: canonical ids, a node per role, a
// command for the program setpoint. The first role's signal of `oddAxis` is `oddSignal` instead
// ("none": left out).
struct composed {
  // Both lists start as empty arrays. The Finalize test for linearizations passes composed{} as it
  // is, and finalize then composes each linearization's records into it.
  json::Value signals = json::Value::NewArray();
  json::Value commands = json::Value::NewArray();
};
composed Compose(std::initializer_list<std::string> axes, std::vector<std::string> roles = {},
                 const std::string& oddAxis = "", const std::string& oddSignal = "") {
  // The same default role list as Axis, so composed ids match the role maps of default axes.
  if (roles.empty()) roles.assign(std::begin(kSpeedRoles), std::end(kSpeedRoles));
  composed out;
  for (const std::string& axis : axes) {
    for (const std::string& role : roles) {
      // Ids follow Axis's "axis.<axis>.<token>" form. A role map and its composed record therefore
      // agree unless a case swaps the record.
      const std::string id = "axis." + axis + "." + roleToken(role);
      // Each signal has history enabled, a label, a unit and decimals. The finalize expectations
      // show the dispatched cases move unit and decimals into metadata and reset history to
      // enabled false, change mode and 30 retention days.
      std::string signal = R"({"id":")" + id + R"(","label":")" + axis + " " + role +
                           R"(","kind":"number","binding":{"nodeId":"ns=2;s=)" + axis + "." + role +
                           R"(","dataType":"Float","scale":1,"offset":0,"scalingFormula":"x"},)"
                           R"("history":{"enabled":true},"unit":"mm/s","decimals":1,)"
                           R"("permission":"machine.read"})";
      // Only the first role of the named axis is odd. With the default roles, that is x2's
      // programSpeedSetpoint.
      const bool odd = axis == oddAxis && role == roles.front();
      // "none" leaves the record out, so the role map names an id that no composed signal has.
      if (odd && oddSignal == "none") continue;
      // Any other non-empty oddSignal replaces the record text whole, and the setpoint command is
      // still added below.
      if (odd && !oddSignal.empty()) signal = oddSignal;
      out.signals.Arr().push_back(J(signal));
      if (role == "programSpeedSetpoint") {
        out.commands.Arr().push_back(
            J(R"({"id":")" + id + R"(.write","label":"W","nodeId":"ns=2;s=)" + axis +
              R"(.w","dataType":"Float","mode":"write","payload":{"type":"number"},)"
              R"("permission":"machine.command","feedbackSignalId":")" +
              id + R"(","roundingMode":"half-up"})"));
      }
    }
  }
  return out;
}

struct finalized {
  std::string outcome;
  json::Value document;
  composed lists;
};
finalized Finalize(const std::string& module, composed lists) {
  // The lists are moved into the result, so after finalize f.lists shows what finalize appended to
  // them.
  finalized out{"", J(module), std::move(lists)};
  const contract& c = *loadContract();
  // Prepare must run first: it adds the virtual axes and repoints widgets that finalize then
  // reads. Its refusal is marked "prepare " so it cannot be mistaken for a finalize refusal.
  auto plans = prepareResourceSelections(c, out.document);
  if (!plans) {
    out.outcome = "prepare " + Outcome(plans);
    return out;
  }
  // The configuration is edited in place inside the document, and finalize gets it as a separate
  // reference.
  json::Value* configuration = editMember(editMember(&out.document, "options"), "configuration");
  // builder is the private configurationBuilder copied by value. working starts as a clone of it,
  // so the two are distinct values when finalize receives them.
  const json::Value builder =
      *objectMember(objectMember(&out.document, "privateOptions"), "configurationBuilder");
  json::Value working = builder.Clone();
  // Outcome turns the result into "ok" or the refusal text that the cases compare.
  out.outcome =
      Outcome(finalizeResourceSelections(c, out.document, *configuration, builder, working, *plans,
                                         out.lists.signals, out.lists.commands));
  return out;
}
const json::Value* RuntimeOf(const json::Value& document) {
  // Returns the runtime member of options. The refusal checks compare its resourceTargets member
  // against nullptr.
  return json::MemberOf(objectMember(&document, "options"), "runtime");
}
// Each reference as id, member path and signal, then its command when it has one.
std::string Records(const json::Value& document) {
  std::string out;
  // Walks the runtime's reference table in stored order, so other writers' references are printed
  // along with resource ones.
  for (const json::Value& r : listOf(runtimeReferences(document))) {
    out += std::string(json::TextMember(&r, "id")) + " " +
           std::string(json::TextMember(&r, "memberPath")) + " " +
           std::string(json::TextMember(&r, "signalId"));
    // StringMember yields a value only for a string. A reference with a null commandId, or none at
    // all, ends after its signal id.
    if (const json::Value* command = json::StringMember(&r, "commandId")) {
      out += " " + std::string(command->Str());
    }
    out += "\n";
  }
  return out;
}
std::string Catalog(const json::Value& document) {
  std::string out;
  // Prints options.runtime.resourceTargets.targets one entry per line, in the order finalize
  // stored them.
  for (const json::Value& t :
       listMember(objectMember(RuntimeOf(document), "resourceTargets"), "targets")) {
    out += Compact(t) + "\n";
  }
  return out;
}

// x2 composes no setpointReached signal, so that role is dropped for both targets and four
// references remain. The setpoint reference has one case per non-empty row: indexes 0, 2 and 3.
// Row 1 is empty and adds none, and x1 appears twice.
TEST(FinalizeResourceSelections, SpeedControlOverListSelectedAxes) {
  // x2 names a setpoint-reached signal that was never composed: the role is skipped for both.
  const std::vector<std::string> withoutReached = {"programSpeedSetpoint", "speedMinimum",
                                                   "speedMaximum", "speed"};
  composed x2 = Compose({"x2"}, withoutReached);
  composed lists = Compose({"x1"});
  for (json::Value& v : x2.signals.Arr()) lists.signals.Arr().push_back(v);
  for (json::Value& v : x2.commands.Arr()) lists.commands.Arr().push_back(v);
  const size_t signalsBefore = lists.signals.Arr().size();
  finalized f = Finalize(Module("[" + SpeedControl("s", Binding("axes", "a")) + "]",
                                R"({"requiredFeatures":["other","typed-list-sources-v1"]})"),
                         std::move(lists));
  ASSERT_EQ(f.outcome, "ok");
  // References are numbered from resource.ref000001 in role order. Only the setpoint reference
  // carries a commandId, the virtual command id.
  EXPECT_EQ(Records(f.document),
            "resource.ref000001 programSpeedSetpoint axis.resource.axis.s.programspeedsetpoint "
            "axis.resource.axis.s.programspeedsetpoint.write\n"
            "resource.ref000002 speedMinimum axis.resource.axis.s.speedminimum\n"
            "resource.ref000003 speedMaximum axis.resource.axis.s.speedmaximum\n"
            "resource.ref000004 speed axis.resource.axis.s.speed\n");
  const json::Value& first = listOf(runtimeReferences(f.document))[0];
  EXPECT_EQ(
      Compact(first),
      R"({"cases":[{"command":{"dataType":"Float","feedbackSignalId":"axis.x1.programspeedsetpoint",)"
      R"("id":"axis.x1.programspeedsetpoint.write","mode":"write","nodeId":"ns=2;s=x1.w",)"
      R"("payload":{"type":"number"},"permission":"machine.command","roundingMode":"half-up"},)"
      R"("index":0,"metadata":{"decimals":1,"roundingMode":"half-up","scalingFormula":"x",)"
      R"("unit":"mm/s"},"resourceTarget":{"id":"x1","kind":"axis","role":"programSpeedSetpoint"},)"
      R"("signal":{"binding":{"dataType":"Float","nodeId":"ns=2;s=x1.programSpeedSetpoint",)"
      R"("offset":0,"scale":1,"scalingFormula":"x"},"history":{"enabled":false,"mode":"change",)"
      R"("retentionDays":30},"id":"axis.x1.programspeedsetpoint","kind":"number",)"
      R"("permission":"machine.read"}},)"
      // Row 1 is empty; row 2 names x2 and row 3 x1 again.
      R"({"command":{"dataType":"Float","feedbackSignalId":"axis.x2.programspeedsetpoint",)"
      R"("id":"axis.x2.programspeedsetpoint.write","mode":"write","nodeId":"ns=2;s=x2.w",)"
      R"("payload":{"type":"number"},"permission":"machine.command","roundingMode":"half-up"},)"
      R"("index":2,"metadata":{"decimals":1,"roundingMode":"half-up","scalingFormula":"x",)"
      R"("unit":"mm/s"},"resourceTarget":{"id":"x2","kind":"axis","role":"programSpeedSetpoint"},)"
      R"("signal":{"binding":{"dataType":"Float","nodeId":"ns=2;s=x2.programSpeedSetpoint",)"
      R"("offset":0,"scale":1,"scalingFormula":"x"},"history":{"enabled":false,"mode":"change",)"
      R"("retentionDays":30},"id":"axis.x2.programspeedsetpoint","kind":"number",)"
      R"("permission":"machine.read"}},)"
      R"({"command":{"dataType":"Float","feedbackSignalId":"axis.x1.programspeedsetpoint",)"
      R"("id":"axis.x1.programspeedsetpoint.write","mode":"write","nodeId":"ns=2;s=x1.w",)"
      R"("payload":{"type":"number"},"permission":"machine.command","roundingMode":"half-up"},)"
      R"("index":3,"metadata":{"decimals":1,"roundingMode":"half-up","scalingFormula":"x",)"
      R"("unit":"mm/s"},"resourceTarget":{"id":"x1","kind":"axis","role":"programSpeedSetpoint"},)"
      R"("signal":{"binding":{"dataType":"Float","nodeId":"ns=2;s=x1.programSpeedSetpoint",)"
      R"("offset":0,"scale":1,"scalingFormula":"x"},"history":{"enabled":false,"mode":"change",)"
      R"("retentionDays":30},"id":"axis.x1.programspeedsetpoint","kind":"number",)"
      R"("permission":"machine.read"}}],)"
      R"("commandId":"axis.resource.axis.s.programspeedsetpoint.write","id":"resource.ref000001",)"
      R"("index":{"mode":"list-selection-v1"},"kind":"number","listSelection":{)"
      R"("parameterId":"sel","rows":[{"index":0,"match":{"type":"value","value":0}},)"
      R"({"index":1,"match":{"type":"value","value":1}},{"index":2,"match":{"type":"value",)"
      R"("value":2}},{"index":3,"match":null}],"version":1},"memberPath":"programSpeedSetpoint",)"
      R"("parameterId":"resource.axis.s","signalId":"axis.resource.axis.s.programspeedsetpoint"})");
  // The catalog has one entry per distinct target and role, so x1 appears once per role although
  // two rows name it. Entries sort by id, then by role name (programSpeedSetpoint, speed,
  // speedMaximum, speedMinimum), and only the setpoint entry has a commandId.
  EXPECT_EQ(Catalog(f.document),
            R"({"commandId":"axis.x1.programspeedsetpoint.write","id":"x1","kind":"axis",)"
            R"("role":"programSpeedSetpoint","signalId":"axis.x1.programspeedsetpoint"})"
            "\n"
            R"({"id":"x1","kind":"axis","role":"speed","signalId":"axis.x1.speed"})"
            "\n"
            R"({"id":"x1","kind":"axis","role":"speedMaximum","signalId":"axis.x1.speedmaximum"})"
            "\n"
            R"({"id":"x1","kind":"axis","role":"speedMinimum","signalId":"axis.x1.speedminimum"})"
            "\n"
            R"({"commandId":"axis.x2.programspeedsetpoint.write","id":"x2","kind":"axis",)"
            R"("role":"programSpeedSetpoint","signalId":"axis.x2.programspeedsetpoint"})"
            "\n"
            R"({"id":"x2","kind":"axis","role":"speed","signalId":"axis.x2.speed"})"
            "\n"
            R"({"id":"x2","kind":"axis","role":"speedMaximum","signalId":"axis.x2.speedmaximum"})"
            "\n"
            R"({"id":"x2","kind":"axis","role":"speedMinimum","signalId":"axis.x2.speedminimum"})"
            "\n");
  // Existing features stay, and typed-resource-dispatch-v1 is added in sorted position.
  EXPECT_EQ(Compact(*json::MemberOf(RuntimeOf(f.document), "requiredFeatures")),
            R"(["other","typed-list-sources-v1","typed-resource-dispatch-v1"])");
  // The virtual role signal and command, and the virtual axis's role maps.
  ASSERT_EQ(f.lists.signals.Arr().size(), signalsBefore + 4);
  // The virtual signal has an empty node and points at its reference through indexedReferenceId.
  // Its label is "<virtual id> <role>", and its unit and decimals come from the targets' shared
  // metadata.
  EXPECT_EQ(
      Compact(f.lists.signals.Arr()[signalsBefore]),
      R"({"binding":{"dataType":"Float","indexedReferenceId":"resource.ref000001",)"
      R"("nodeId":"","offset":0,"scale":1},"decimals":1,"history":{"enabled":false,)"
      R"("mode":"change","retentionDays":30},"id":"axis.resource.axis.s.programspeedsetpoint",)"
      R"("kind":"number","label":"resource.axis.s programSpeedSetpoint",)"
      R"("permission":"machine.read","unit":"mm/s"})");
  // The last command is the virtual setpoint command, tied to the same reference and fed back by
  // the virtual signal.
  EXPECT_EQ(Compact(f.lists.commands.Arr()[f.lists.commands.Arr().size() - 1]),
            R"({"dataType":"Float","feedbackSignalId":"axis.resource.axis.s.programspeedsetpoint",)"
            R"("id":"axis.resource.axis.s.programspeedsetpoint.write",)"
            R"("indexedReferenceId":"resource.ref000001","label":"resource.axis.s )"
            R"(programSpeedSetpoint","mode":"write","nodeId":"","payload":{"type":"number"},)"
            R"("permission":"machine.command","roundingMode":"half-up"})");
  const json::Value* configuration =
      objectMember(objectMember(&f.document, "options"), "configuration");
  // After finalize, the virtual axis's role maps name only virtual ids, one per dispatched role.
  // setpointReached stays absent because it was dropped.
  const json::Value* virtualAxis =
      firstWithID(json::MemberOf(configuration, "axes"), "resource.axis.s");
  EXPECT_EQ(
      Compact(*virtualAxis->Find("signals")),
      R"({"programSpeedSetpoint":"axis.resource.axis.s.programspeedsetpoint",)"
      R"("speed":"axis.resource.axis.s.speed","speedMaximum":"axis.resource.axis.s.speedmaximum",)"
      R"("speedMinimum":"axis.resource.axis.s.speedminimum"})");
  EXPECT_EQ(Compact(*virtualAxis->Find("commands")),
            R"({"programSpeedSetpoint":"axis.resource.axis.s.programspeedsetpoint.write"})");
}

// x1 and x2 are rebuilt with the Define roles, so their role maps name Define field signals. The
// selector is an expression instead of a parameter.
TEST(FinalizeResourceSelections, DefineAxisOverListSelectedAxes) {
  const std::vector<std::string> roles = {
      "enabled",           "actuationType",     "speedMaximum",     "speedMinimum",
      "speedAcceleration", "speedDeceleration", "speedMaximumPulse"};
  const std::string widget = R"([{"id":"d","kind":"define","block":{"id":"db","template":"axis"},)"
                             R"("inputBindings":{"block.axisId":)" +
                             Binding("axes", "a", R"("expression":"$sel")") + "}}]";
  finalized f = Finalize(Module(widget, "", Axis("x2", "", roles), Axis("x1", "", roles)),
                         Compose({"x1", "x2"}, roles));
  ASSERT_EQ(f.outcome, "ok");
  // Seven Define roles give seven references. None has a command, because Compose adds a command
  // only for programSpeedSetpoint.
  EXPECT_EQ(Records(f.document),
            "resource.ref000001 enabled axis.resource.axis.d.enabled\n"
            "resource.ref000002 actuationType axis.resource.axis.d.actuationtype\n"
            "resource.ref000003 speedMaximum axis.resource.axis.d.speedmaximum\n"
            "resource.ref000004 speedMinimum axis.resource.axis.d.speedminimum\n"
            "resource.ref000005 speedAcceleration axis.resource.axis.d.speedacceleration\n"
            "resource.ref000006 speedDeceleration axis.resource.axis.d.speeddeceleration\n"
            "resource.ref000007 speedMaximumPulse axis.resource.axis.d.speedmaximumpulse\n");
  const json::Value& first = listOf(runtimeReferences(f.document))[0];
  // The row rule holds the expression in place of parameterId, with the same rows and version.
  EXPECT_EQ(Compact(*first.Find("listSelection")),
            R"({"expression":"$sel","rows":[{"index":0,"match":{"type":"value","value":0}},)"
            R"({"index":1,"match":{"type":"value","value":1}},{"index":2,"match":{"type":"value",)"
            R"("value":2}},{"index":3,"match":null}],"version":1})");
  const std::string catalog = Catalog(f.document);
  // The catalog sorts by id and then role, so x1's actuationType comes first. Seven roles times
  // two targets give 14 entries.
  EXPECT_EQ(
      catalog.substr(0, catalog.find('\n')),
      R"({"id":"x1","kind":"axis","role":"actuationType","signalId":"axis.x1.actuationtype"})");
  EXPECT_EQ(listMember(objectMember(RuntimeOf(f.document), "resourceTargets"), "targets").size(),
            14u);
}

// Two Define widgets read the lins list, one with the default selector and one through a lookup.
// No composed records are given, so finalize must compose the linearizations' own records.
TEST(FinalizeResourceSelections, LinearizationDefineOverAListOfLinearizations) {
  const std::string widgets =
      R"([{"id":"d","kind":"define","block":{"id":"db","template":"linearization"},)"
      R"("inputBindings":{"block.linearizationId":)" +
      Binding("lins", "l") +
      R"(}},{"id":"e","kind":"define","block":{"id":"eb","template":"linearization"},)"
      R"("inputBindings":{"block.linearizationId":)" +
      Binding("lins", "l", R"("lookup":{"mode":"parameter","parameterId":"sel"})") + "}}]";
  finalized f = Finalize(Module(widgets), composed{});
  ASSERT_EQ(f.outcome, "ok") << Compact(f.lists.signals) << Compact(f.lists.commands);
  std::string records = Records(f.document);
  // Linearization virtual records take ids of the form define.<block id>.<role>, with a .write
  // command for roles that have one.
  EXPECT_EQ(records.substr(0, records.find("resource.ref000003")),
            "resource.ref000001 calcType define.db.calcType define.db.calcType.write\n"
            "resource.ref000002 x1 define.db.x1 define.db.x1.write\n");
  // Nine roles per plan times two plans end at resource.ref000018, the y role of block eb, which
  // has no command.
  EXPECT_NE(records.find("resource.ref000018 y define.eb.y\n"), std::string::npos) << records;
  // Each linearization's canonical records are composed once for both plans, then the virtual
  // ones of each plan.
  EXPECT_EQ(f.lists.signals.Arr().size(), 2u * 9 + 2 * 9);
  EXPECT_EQ(f.lists.commands.Arr().size(), 2u * 7 + 2 * 7);
  // Index 1 is L2's calcType, so the composed records go role by role over both linearizations.
  // Its node is L2's define node plus ".calcType".
  EXPECT_EQ(
      Compact(f.lists.signals.Arr()[1]),
      R"({"binding":{"dataType":"Int16","nodeId":"ns=2;s=L2D.calcType","offset":0,"scale":1},)"
      R"("decimals":0,"history":{"enabled":false,"mode":"change","retentionDays":30},)"
      R"("id":"linearization.L2.calcType","kind":"number","label":"Calculation type",)"
      R"("permission":"machine.define.read"})");
  EXPECT_EQ(
      Compact(f.lists.commands.Arr()[1]),
      R"({"confirm":false,"dataType":"Int16","feedbackSignalId":"linearization.L2.calcType",)"
      R"("holdLeaseMs":1500,"id":"linearization.L2.calcType.write","label":"Calculation type",)"
      R"("mode":"write","nodeId":"ns=2;s=L2D.calcType","offValue":false,)"
      R"("payload":{"max":1,"min":0,"step":1,"type":"number"},)"
      R"("permission":"machine.define.write","pulseMs":300})");
  // The x1 reference's second case is row index 1, which names L2. Its metadata takes decimals 3
  // and the x unit mm.
  EXPECT_EQ(
      Compact(listOf(runtimeReferences(f.document))[1].Find("cases")->Arr()[1]),
      R"({"command":{"confirm":false,"dataType":"Float","feedbackSignalId":"linearization.L2.x1",)"
      R"("holdLeaseMs":1500,"id":"linearization.L2.x1.write","mode":"write",)"
      R"("nodeId":"ns=2;s=L2D.x1","offValue":false,"payload":{"type":"number"},)"
      R"("permission":"machine.define.write","pulseMs":300},"index":1,)"
      R"("metadata":{"decimals":3,"unit":"mm"},)"
      R"("resourceTarget":{"id":"L2","kind":"linearization","role":"x1"},)"
      R"("signal":{"binding":{"dataType":"Float","nodeId":"ns=2;s=L2D.x1","offset":0,"scale":1},)"
      R"("history":{"enabled":false,"mode":"change","retentionDays":30},)"
      R"("id":"linearization.L2.x1","kind":"number","permission":"machine.define.read"}})");
  const std::string catalog = Catalog(f.document);
  // The catalog sorts L1's entries by role, so calcType is followed by m. The cut drops everything
  // from the q entry on. Nine roles times two linearizations give 18 entries.
  EXPECT_EQ(
      catalog.substr(0, catalog.find("\n{\"commandId\":\"linearization.L1.q")),
      R"({"commandId":"linearization.L1.calcType.write","id":"L1","kind":"linearization",)"
      R"("role":"calcType","signalId":"linearization.L1.calcType"})"
      "\n"
      R"({"commandId":"linearization.L1.m.write","id":"L1","kind":"linearization","role":"m",)"
      R"("signalId":"linearization.L1.m"})");
  EXPECT_EQ(listMember(objectMember(RuntimeOf(f.document), "resourceTargets"), "targets").size(),
            18u);
  // The features come out in sorted order. nested-list-lookups-v1 is present here, where widget
  // e's binding uses a lookup.
  EXPECT_EQ(Compact(*json::MemberOf(RuntimeOf(f.document), "requiredFeatures")),
            R"(["nested-list-lookups-v1","typed-list-sources-v1","typed-resource-dispatch-v1"])");
}

// `n` earlier references of other writers, and earlier resource references that go.
std::string EarlierTable(size_t n, const std::string& features = R"(["other"])") {
  std::string references;
  for (size_t i = 0; i < n; ++i) {
    // Ids start at indexed.ref100000, so they never share a name with the resource.ref000001
    // numbering. Each holds one empty case.
    references += R"({"id":"indexed.ref)" + std::to_string(100000 + i) + R"(","cases":[{}]},)";
  }
  references +=
      R"({"id":"resource.ref000001","parameterId":"resource.axis.s","memberPath":"speed",)"
      R"("signalId":"axis.resource.axis.s.speed","cases":[{"resourceTarget":{}}]})";
  return R"({"indexedReferences":{"version":1,"stale":true,"references":[)" + references +
         R"(]},"requiredFeatures":)" + features + "}";
}

// x2's setpoint record is swapped to test what a role may differ in. Labels, histories and nodes
// may differ, but decimals 2 are refused by role name. An empty node or an indexed binding counts
// as unmapped. A map naming x1's signal, or a role with no record, is noncanonical. The budget is
// 251 kept references plus 5 new ones, 256, which is accepted; 252 plus 5 is refused. The old
// resource reference does not count toward it.
TEST(FinalizeResourceSelections, RefusalsBudgetsAndEarlierRecords) {
  const std::string speed = "[" + SpeedControl("s", Binding("axes", "a")) + "]";
  const std::string odd = R"({"id":"axis.x2.programspeedsetpoint","kind":"number",)"
                          R"("binding":{"nodeId":"ns=2;s=x2.programSpeedSetpoint",)"
                          R"("dataType":"Float","scale":1,"offset":0,"scalingFormula":"x"},)";
  struct Case {
    std::string name, module;
    composed lists;
    std::string want;
  } cases[] = {
      {"labels, histories and nodes may differ", Module(speed),
       Compose({"x1", "x2"}, {}, "x2",
               odd + R"("label":"Other","history":{},"unit":"mm/s","decimals":1,)"
                     R"("permission":"machine.read"})"),
       "ok"},
      {"other decimals", Module(speed),
       Compose({"x1", "x2"}, {}, "x2",
               odd + R"("label":"L","history":{},"unit":"mm/s","decimals":2,)"
                     R"("permission":"machine.read"})"),
       "plain: Dynamic axis role policies and numeric metadata must match: "
       "programSpeedSetpoint"},
      {"a signal without a node", Module(speed),
       Compose({"x1", "x2"}, {}, "x2",
               R"({"id":"axis.x2.programspeedsetpoint","binding":{"nodeId":""}})"),
       "plain: Unmapped canonical axis role x2.programSpeedSetpoint"},
      {"an indexed signal", Module(speed),
       Compose({"x1", "x2"}, {}, "x2",
               R"({"id":"axis.x2.programspeedsetpoint","binding":{"nodeId":"n",)"
               R"("indexedReferenceId":"indexed.ref000001"}})"),
       "plain: Unmapped canonical axis role x2.programSpeedSetpoint"},
      {"a role map that names another signal",
       Module(speed, "",
              R"({"id":"x2","label":"x2","capabilities":{"speed":true},"speedUnit":"mm/s",)"
              R"("signals":{"programSpeedSetpoint":"axis.x1.programspeedsetpoint"}})"),
       Compose({"x1", "x2"}),
       "plain: Noncanonical dynamic axis role identity: programSpeedSetpoint"},
      {"a role without its signal", Module(speed), Compose({"x1", "x2"}, {}, "x2", "none"),
       "plain: Noncanonical dynamic axis role identity: programSpeedSetpoint"},
      {"a manual axis whose first target maps nothing",
       Module(R"([{"id":"m","kind":"axis-manual","inputBindings":{"axisId":)" +
                  Binding("axes", "a") + "}}]",
              "", R"({"id":"x2","capabilities":{"speed":true},"speedUnit":"mm/s"})",
              R"({"id":"x1","capabilities":{"speed":true},"speedUnit":"mm/s"})"),
       Compose({"x1", "x2"}), "plain: Dynamic resource has no mapped canonical roles"},
      {"a runtime that is no object", Module(speed, "[]"), Compose({"x1", "x2"}),
       "plain: options.runtime must be an object"},
      {"256 references in all", Module(speed, EarlierTable(251)), Compose({"x1", "x2"}), "ok"},
      {"257 references in all", Module(speed, EarlierTable(252)), Compose({"x1", "x2"}),
       "plain: Dynamic resource finite catalog budget exceeded"},
  };
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    finalized f = Finalize(tc.module, std::move(tc.lists));
    EXPECT_EQ(f.outcome, tc.want);
    // A refusal must leave no resourceTargets under the runtime, because nothing is written before
    // every plan has succeeded.
    if (f.outcome != "ok") {
      // Nothing is written under the runtime before every plan succeeded.
      const json::Value* runtime = RuntimeOf(f.document);
      EXPECT_EQ(json::MemberOf(runtime, "resourceTargets"), nullptr);
    }
  }
}

// Two plans, s and t, read the same list and replace the earlier resource reference. Numbering
// restarts at resource.ref000001 after the kept indexed.ref100000, which prints with two empty
// fields. Five roles times two plans end at ref000010. The stale flag is removed, and the two
// plans share 10 catalog entries: 5 roles times 2 targets.
TEST(FinalizeResourceSelections, RecompilingReplacesTheEarlierResourceRecords) {
  const std::string widgets = "[" + SpeedControl("s", Binding("axes", "a")) + "," +
                              SpeedControl("t", Binding("axes", "a", R"("expression":"$sel")")) +
                              "]";
  finalized f = Finalize(Module(widgets, EarlierTable(1, R"(["typed-list-sources-v1"])")),
                         Compose({"x1", "x2"}));
  ASSERT_EQ(f.outcome, "ok");
  const std::string records = Records(f.document);
  EXPECT_EQ(records.substr(0, records.find("resource.ref000002")),
            "indexed.ref100000  \n"
            "resource.ref000001 programSpeedSetpoint axis.resource.axis.s.programspeedsetpoint "
            "axis.resource.axis.s.programspeedsetpoint.write\n");
  EXPECT_NE(records.find("resource.ref000010 speed axis.resource.axis.t.speed\n"),
            std::string::npos)
      << records;
  const json::Value* table = objectMember(RuntimeOf(f.document), "indexedReferences");
  EXPECT_EQ(table->Find("stale"), nullptr);
  // Two plans over the same targets share the catalog entries.
  EXPECT_EQ(listMember(objectMember(RuntimeOf(f.document), "resourceTargets"), "targets").size(),
            10u);
  EXPECT_EQ(Compact(*json::MemberOf(RuntimeOf(f.document), "requiredFeatures")),
            R"(["typed-list-sources-v1","typed-resource-dispatch-v1"])");
}

TEST(FinalizeResourceSelections, WithoutPlansNothingChanges) {
  // The runtime holds a stale table and an earlier resource reference, yet with no plans even
  // these must stay as they are.
  json::Value document = J(Module("[]", EarlierTable(1)));
  const std::string before = Compact(document);
  json::Value signals = json::Value::NewArray(), commands = json::Value::NewArray();
  json::Value projected = json::Value::NewObject(), working = json::Value::NewObject();
  // An empty plan list makes finalize return "ok". The document keeps its compact text, and the
  // signal list stays empty.
  EXPECT_EQ(
      Outcome(finalizeResourceSelections(*loadContract(), document, projected,
                                         json::Value::NewObject(), working, {}, signals, commands)),
      "ok");
  EXPECT_EQ(Compact(document), before);
  EXPECT_TRUE(signals.Arr().empty());
}

}  // namespace
}  // namespace authoring
