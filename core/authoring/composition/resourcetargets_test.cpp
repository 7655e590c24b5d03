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

constexpr const char* kSpeedRoles[] = {"programSpeedSetpoint", "speedMinimum", "speedMaximum",
                                       "setpointReached", "speed"};

// An axis `id` whose role maps name its canonical signals (and a command for the setpoint).
std::string Axis(const std::string& id, const std::string& more = "",
                 std::vector<std::string> roles = {}) {
  if (roles.empty()) roles.assign(std::begin(kSpeedRoles), std::end(kSpeedRoles));
  std::string signals, commands;
  for (const std::string& role : roles) {
    const std::string signal = "axis." + id + "." + roleToken(role);
    signals += std::string(signals.empty() ? "" : ",") + "\"" + role + "\":\"" + signal + "\"";
    if (role == "programSpeedSetpoint") {
      commands += "\"" + role + "\":\"" + signal + ".write\"";
    }
  }
  return R"({"id":")" + id + R"(","label":")" + id +
         R"(","capabilities":{"speed":true},"speedUnit":"mm/s","groupId":"g","index":1,)"
         R"("signals":{)" +
         signals + R"(},"commands":{)" + commands + "}" + (more.empty() ? "" : "," + more) + "}";
}

// The module: axes x1, x2 and x3 (x3 in other units), linearizations L1 and L2, lists of them and
// the variables that may select a row; `widgets` on the one page.
std::string Module(const std::string& widgets, const std::string& runtime = "",
                   const std::string& x2 = "") {
  return R"({"options":{"configuration":{
    "parameters":[
      {"id":"sel","label":"Sel","kind":"number","dataType":"Int16","access":"read"},
      {"id":"txt","label":"Txt","kind":"text","dataType":"String","access":"read"},
      {"id":"resource.sel","label":"R","kind":"number","dataType":"Int16","access":"read"},
      {"id":"loose","label":"Loose","kind":"number","dataType":"Int16","access":"read"}],
    "axes":[)" +
         Axis("x1") + "," + (x2.empty() ? Axis("x2") : x2) + "," +
         Axis("x3", R"("speedUnit":"m/min")") + R"(],
    "linearizations":[{"id":"L1","label":"Lin 1","xUnit":"mm","yUnit":"V"},
                      {"id":"L2","label":"Lin 2","xUnit":"mm","yUnit":"V","xDecimals":3}],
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

constexpr char kBySel[] = R"("selector":{"mode":"parameter","parameterId":"sel"})";

std::string Binding(const std::string& list, const std::string& field,
                    const std::string& selector = kBySel) {
  return R"({"mode":"list","listId":")" + list + R"(","field":")" + field + "\"," + selector + "}";
}
std::string SpeedControl(const std::string& id, const std::string& binding,
                         const std::string& block = "") {
  return R"({"id":")" + id + R"(","kind":"function","label":"Speed","block":{"id":"b)" + id +
         R"(","template":"speed-control")" + block + R"(},"inputBindings":{"block.axisId":)" +
         binding + "}}";
}

// Plans as text: kind virtual widget block [ids] [roles].
std::string Plans(const base::Result<std::vector<resourceSelectionPlan>>& plans) {
  if (!plans) return Outcome(plans);
  std::string out;
  for (const resourceSelectionPlan& p : *plans) {
    out += p.kind + " " + p.virtualID + " " + p.widgetID + " " + p.blockID + " [";
    for (const std::string& id : p.ids) out += id + " ";
    out += "] [";
    for (const std::string& role : p.roles) out += role + " ";
    out += "] ";
  }
  return out;
}

TEST(PrepareResourceSelections, PlansAndRefusals) {
  const contract& c = *loadContract();
  const std::string axes = Binding("axes", "a");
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
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = J(Module(tc.widgets));
    const std::string before = Compact(document);
    auto plans = prepareResourceSelections(c, document);
    EXPECT_EQ(Plans(plans), tc.want);
    if (plans && plans->empty()) EXPECT_EQ(Compact(document), before);
  }
}

// A list "t" of `rows` rows that each name `cell` (JSON), read by one speed control.
std::string Plans(const std::string& cell, size_t rows, const std::string& x2 = "") {
  json::Value document = J(Module("[" + SpeedControl("s", Binding("t", "a")) + "]", "", x2));
  json::Value list = J(R"({"id":"t","columns":[{"id":"a","type":"axis"}]})");
  json::Value& all = list.Obj().Set("rows", json::Value::NewArray(rows));
  for (size_t r = 0; r < rows; ++r) all.Arr().push_back(J(R"({"cells":{"a":)" + cell + "}}"));
  editMember(editMember(editMember(&document, "options"), "configuration"), "valueLists")
      ->Arr()
      .push_back(std::move(list));
  std::string out = Plans(prepareResourceSelections(*loadContract(), document));
  return out.substr(0, out.find(" ["));
}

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
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Plans(tc.cell, tc.rows, tc.x2), tc.want);
  }
}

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
    EXPECT_EQ(plans ? "ok" : Outcome(plans), tc.want);
  }
}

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
  EXPECT_EQ(Compact((*plans)[0].source),
            R"({"field":"a","listId":"axes","mode":"list","selector":{"mode":"parameter",)"
            R"("parameterId":"sel"}})");
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  EXPECT_EQ((*plans)[0].list.Identity(), listMember(configuration, "valueLists")[0].Identity());
  const json::Array& axes = listMember(configuration, "axes");
  ASSERT_EQ(axes.size(), 5u);
  EXPECT_EQ(Compact(axes[3]),
            R"({"capabilities":{"speed":true},"commands":{},"customCommands":[],)"
            R"("id":"resource.axis.s","label":"Speed","sensorIds":[],)"
            R"("signals":{"speed":"axis.resource.axis.s.speed"},"speedUnit":"mm/s"})");
  EXPECT_EQ(json::TextMember(&axes[4], "label"), "x1");
  const json::Value* section = &listMember(
      &listMember(&listMember(configuration, "layoutPages")[0], "tabs")[0], "sections")[0];
  EXPECT_EQ(Compact(listMember(section, "widgets")[0]),
            R"({"block":{"axisId":"resource.axis.s","id":"bs","template":"speed-control"},)"
            R"("id":"s","kind":"function","label":"Speed"})");
  EXPECT_EQ(Compact(listMember(section, "widgets")[1]),
            R"({"axisId":"resource.axis.m","id":"m","inputBindings":{"other":{"mode":"list"}},)"
            R"("kind":"axis-manual"})");
  // A virtual id that the configuration already holds.
  json::Value taken = J(Module("[" + SpeedControl("s", Binding("axes", "a")) + "]", "",
                               Axis("x2") + "," + Axis("resource.axis.s")));
  EXPECT_EQ(Outcome(prepareResourceSelections(*loadContract(), taken)),
            "plain: Dynamic resource identity collides with the authoring catalog");
}

TEST(ResourceSelection, SelectorsAndTheirVariables) {
  const json::Value document = J(Module("[]"));
  const json::Value* list = &listMember(
      objectMember(objectMember(&document, "options"), "configuration"), "valueLists")[0];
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
    EXPECT_EQ(Outcome(resourceSelection(document, J(tc.binding), *list)), tc.want);
  }
}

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

}  // namespace
}  // namespace authoring
