/*
 * Checks the page projection of the built-in contract, and the two helpers beside it, by comparing
 * compact JSON texts with literal expectations. The large test runs one version-2 layout through
 * projectPages and inspects each projected member in turn. The others cover inputs that are not
 * projected, the walk of functionBlocks over malformed pages, and which previous field
 * preserveFieldIDs copies from. The expected texts give object keys in alphabetical order,
 * whatever order the input used.
 */
#include "core/authoring/composition/pageprojection.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;

// Gives the compact text of the member, or the word "absent" when there is none, so a missing
// member shows up in a failed comparison as a readable value.
std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr ? Compact(*m) : "absent";
}

// One layout that covers many projection cases at once: define widgets nested in a container and a
// tabs widget, and a second define block for axis "ax" whose id "b2" a function widget also uses.
// It also has two custom blocks sharing id "cb", a block for an axis that does not exist, and
// manual widgets with a repeated, an unknown and an empty axis id. There is a synoptic with
// variable, text and free widgets, and a linearization block whose x1 field carries ids of its
// own. The stale "pages", "toolbar" and "version" are there to be replaced.
constexpr char kLayout[] = R"({"version": 2, "other": {"keep": true},
  "axes": [{"id": "ax"}], "linearizations": [{"id": "lin"}],
  "toolbar": [{"id": "t"}], "pages": [{"old": true}],
  "layoutPages": [{"tabs": [{"sections": [{"widgets": [
    {"id": "c1", "kind": "container", "children": [
      {"id": "d1", "kind": "define", "label": "Axis one",
       "block": {"id": "b1", "template": "axis", "axisId": "ax", "fields": []}},
      {"id": "t1", "kind": "tabs", "children": [
        {"id": "d2", "kind": "define", "label": "Axis again",
         "block": {"id": "b2", "template": "axis", "axisId": "ax"}},
        {"id": "m1", "kind": "axis-manual", "axisId": "ax"}]}]},
    {"id": "f1", "kind": "function", "label": "Late", "block": {"id": "b2", "template": "toggle"}},
    {"id": "cu1", "kind": "define", "label": "Custom",
     "block": {"id": "cb", "template": "custom",
               "fields": [{"id": "axis.ax.define.enabled", "role": "r"}]}},
    {"id": "cu2", "kind": "define", "label": "Custom again",
     "block": {"id": "cb", "template": "custom", "fields": [{"id": "own", "role": "r"}]}},
    {"id": "gone", "kind": "define", "label": "Nowhere",
     "block": {"id": "nb", "template": "axis", "axisId": "missing", "fields": [{"id": "kept"}]}},
    {"id": "f2", "kind": "function", "label": "Pump", "visibilityExpression": "$a",
     "block": {"id": "fb", "template": "toggle", "enableExpression": "$old",
               "stateExpression": "$s"}},
    {"id": "m2", "kind": "axis-manual", "axisId": "ax"},
    {"id": "m3", "kind": "axis-manual", "axisId": "other"},
    {"id": "m4", "kind": "axis-manual", "axisId": ""},
    {"id": "s1", "kind": "synoptic", "views": [
      {"id": "v1", "label": "View", "src": "media://a", "width": 100, "items": [
        {"x": 1, "y": 2, "scale": 1.5, "widget": {"id": "w1", "kind": "variable",
         "parameterId": "p1", "presentation": "led", "color": "#f00", "showLabel": false}},
        {"y": 3, "widget": {"id": "w2", "kind": "variable", "parameterId": "p2",
         "presentation": "stepper", "shape": "circle"}},
        {"x": 4, "widget": {"id": "w3", "kind": "text"}},
        {"x": 5, "widget": {"id": "w4", "kind": "variable", "label": "Free", "unit": "bar",
         "field": {"id": "w4f", "dataType": "Int16", "label": "old"}}}]},
      {"items": [{"widget": {"kind": "variable", "parameterId": "p3"}}]}]},
    {"id": "lw", "kind": "define", "label": "Lin",
     "block": {"id": "lb", "template": "linearization", "linearizationId": "lin",
               "fields": [{"id": "keep-x1", "role": "x1", "readSignalId": "sig",
                           "writeCommandId": "cmd"}]}}]}]}]}]})";

TEST(ProjectPages, ProjectsTheLayoutOntoTheVersionOnePageModel) {
  const json::Value configuration = J(kLayout);
  const std::string before = Compact(configuration);
  const json::Value out = Builtin().projectPages(configuration);
  // The projection builds its own result: the input configuration still compares equal to its text
  // from before the call.
  EXPECT_EQ(Compact(configuration), before);
  // The result has version 1, an emptied toolbar and the unknown member "other" carried over, with
  // "layoutPages" identical to the authored one.
  EXPECT_EQ(Member(out, "version"), "1");
  EXPECT_EQ(Member(out, "toolbar"), "[]");
  EXPECT_EQ(Member(out, "other"), R"({"keep":true})");
  EXPECT_EQ(Member(out, "layoutPages"), Member(configuration, "layoutPages"));

  // Linearization fields: ids made of the block id and the role, but x1 keeps its own.
  std::string linear;
  // Builds the nine expected linearization fields in role order. For role "m" the loop yields
  // {"dataType":"Float","decimals":3,"id":"lb.m","kind":"number","label":"M","readSignalId":"define.lb.m","role":"m","visible":true,"writeCommandId":"define.lb.m.write"}.
  // Only calcType is an Int16 with min, max and step, and x1 takes "keep-x1", "sig" and "cmd" from
  // the authored field.
  for (const char* role : {"calcType", "x1", "x2", "y1", "y2", "m", "q", "x", "y"}) {
    const std::string r(role);
    const bool keep = r == "x1";
    const std::string id = keep ? "keep-x1" : "lb." + r;
    // Roles x and y get no write command.
    const bool writable = r != "x" && r != "y";
    std::string label = r == "calcType" ? "Calculation type" : r;
    if (r != "calcType") {
      // ASCII upper-casing of the role for its label, so "x1" becomes "X1"; calcType has a fixed
      // label instead.
      for (char& c : label) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    const std::string decimals = r == "calcType" ? "0" : "3";
    linear +=
        std::string(linear.empty() ? "" : ",") + R"({"dataType":")" +
        (r == "calcType" ? "Int16" : "Float") + R"(","decimals":)" + decimals + R"(,"id":")" + id +
        R"(","kind":"number","label":")" + label + "\"" +
        (r == "calcType" ? R"(,"max":1,"min":0)" : "") + R"(,"readSignalId":")" +
        (keep ? "sig" : "define.lb." + r) + R"(","role":")" + r + "\"" +
        (r == "calcType" ? R"(,"step":1)" : "") + R"(,"visible":true)" +
        (writable ? R"(,"writeCommandId":")" + (keep ? "cmd" : "define.lb." + r + ".write") + "\""
                  : "") +
        "}";
  }
  // In "pages", only the first block of axis "ax" remains, with generated enabled and
  // actuation-type fields in place of its empty list. Of the two "cb" blocks only "Custom again"
  // remains, and the block for the missing axis keeps its authored fields. The free synoptic
  // widget w4 becomes a scalar block carrying its label and unit.
  EXPECT_EQ(
      Member(out, "pages"),
      R"([{"id":"layout-defines","label":"Define","sections":[{"blocks":[)"
      R"({"axisId":"ax","fields":[)"
      R"({"dataType":"Boolean","id":"axis.ax.define.enabled","kind":"boolean","label":"Enabled",)"
      R"("readSignalId":"axis.ax.enabled","role":"enabled","visible":true,)"
      R"("writeCommandId":"axis.ax.enabled.write"},)"
      R"({"dataType":"Enum","decimals":0,"id":"axis.ax.define.actuationtype","kind":"number",)"
      R"("label":"Actuation type","max":1,"min":0,"readSignalId":"axis.ax.actuationtype",)"
      R"("role":"actuationType","step":1,"visible":true,)"
      R"("writeCommandId":"axis.ax.actuationtype.write"}],)"
      R"("id":"b1","label":"Axis one","template":"axis"},)"
      R"({"fields":[{"id":"own","role":"r"}],"id":"cb","label":"Custom again","template":"custom"},)"
      R"({"axisId":"missing","fields":[{"id":"kept"}],"id":"nb","label":"Nowhere","template":"axis"},)"
      R"({"fields":[{"dataType":"Int16","id":"w4f","label":"Free","numericPresentation":{"unit":"bar"},)"
      R"("unit":"bar"}],"id":"w4","label":"Free","template":"scalar","templateVersion":1},)"
      R"({"fields":[)" +
          linear +
          R"(],"id":"lb","label":"Lin","linearizationId":"lin","template":"linearization"}],)"
          R"("id":"layout-define-fields","label":"Define"}]}])");
  // The second block of the axis was dropped but its id taken: the function block "b2" too.
  EXPECT_EQ(Member(out, "functionPages"),
            R"([{"id":"layout-functions","label":"Functions","sections":[{"blocks":[)"
            R"({"id":"fb","label":"Pump","stateExpression":"$s","template":"toggle",)"
            R"("visibilityExpression":"$a"}],)"
            R"("id":"layout-function-fields","label":"Functions"}]}])");
  // Manual axis ids come in first-seen order without repeats: m2 repeats "ax", m4's empty id is
  // left out, and "other" stays although no axis of that id exists.
  EXPECT_EQ(Member(out, "manualPages"),
            R"([{"id":"layout-manuals","label":"Manuals","sections":[{"axisIds":["ax","other"],)"
            R"("id":"layout-manual-fields","label":"Manuals"}]}])");
  // Each view becomes an asset with its items removed; the second view, which has no id or other
  // members, becomes an empty object.
  EXPECT_EQ(Member(out, "synopticAssets"),
            R"([{"id":"v1","label":"View","src":"media://a","width":100},{}])");
  // Variable widgets with a parameter become parameter items. Presentation "led" turns into an
  // "indicator" with the colour as indicatorColor, the shape moves to indicatorShape, a missing x,
  // y or scale is written as null, and no presentation gives "value". The text widget w3 and the
  // parameterless w4 get no item, and the view without an id gets a null assetId.
  EXPECT_EQ(Member(out, "synoptics"),
            R"([{"assetId":"v1","items":[)"
            R"({"align":"center","indicatorColor":"#f00","refId":"p1","scale":1.5,)"
            R"("showLabel":false,"type":"parameter","widget":"indicator","x":1,"y":2},)"
            R"({"align":"center","indicatorShape":"circle","refId":"p2","scale":null,)"
            R"("type":"parameter","widget":"stepper","x":null,"y":3}]},)"
            R"({"assetId":null,"items":[{"align":"center","refId":"p3","scale":null,)"
            R"("type":"parameter","widget":"value","x":null,"y":null}]}])");
}

// Input that is not version 2 (version 1, no version, or the text "2") comes back with the same
// content.
TEST(ProjectPages, OtherVersionsAndEmptyLayouts) {
  for (const char* text : {R"({"version": 1, "pages": [{"id": "p"}], "layoutPages": []})",
                           R"({"pages": 3})", R"({"version": "2", "toolbar": [1]})"}) {
    SCOPED_TRACE(text);
    const json::Value configuration = J(text);
    const json::Value out = Builtin().projectPages(configuration);
    EXPECT_EQ(Compact(out), Compact(configuration));
    // Equal content but a different identity: for these inputs the result is not the input value
    // itself.
    EXPECT_NE(out.Identity(), configuration.Identity());
  }
  // A numeric 2.0 counts as version 2, and a layout without widgets still produces every projected
  // member as an empty list.
  const json::Value out = Builtin().projectPages(J(R"({"version": 2.0, "keep": [1],
      "toolbar": [{"id": "t"}], "layoutPages": [{"tabs": [{"sections": [{"widgets": []}]}]}]})"));
  EXPECT_EQ(
      Compact(out),
      R"({"functionPages":[],"keep":[1],"layoutPages":[{"tabs":[{"sections":[{"widgets":[]}]}]}],)"
      R"("manualPages":[],"pages":[],"synopticAssets":[],"synoptics":[],"toolbar":[],)"
      R"("version":1})");
}

TEST(FunctionBlocks, ListsTheBlocksOfEveryFunctionPage) {
  const json::Value configuration = J(R"({"functionPages": [
      {"sections": [{"blocks": [{"id": "a"}, 7]}, {"blocks": {"id": "no"}}]},
      {"sections": [{"blocks": [{"id": "b"}]}]}, 3]})");
  std::string ids;
  for (const json::Value& block : functionBlocks(configuration)) {
    ids += "[" + std::string(json::TextMember(&block, "id")) + "]";
  }
  // Page 3 and the section whose "blocks" is an object contribute nothing, while the entry 7
  // inside a blocks array stands as an empty block, which gives "[a][][b]".
  EXPECT_EQ(ids, "[a][][b]");
  // The list holds the configuration's own blocks.
  EXPECT_EQ(functionBlocks(configuration).front().Identity(), configuration.Find("functionPages")
                                                                  ->Arr()[0]
                                                                  .Find("sections")
                                                                  ->Arr()[0]
                                                                  .Find("blocks")
                                                                  ->Arr()[0]
                                                                  .Identity());
}

// For role "a" the first previous field wins: its id "p.a" and writeCommandId "w" are copied, its
// missing readSignalId leaves "s.a" in place, and "later" from the second field is ignored. Role
// "b" has no previous id, so "g.b" stays but gains readSignalId "r". Role "c" has no match, and
// "junk" is skipped.
TEST(PreserveFieldIDs, FirstPreviousFieldOfTheRoleWins) {
  json::Value generated = J(R"([{"id": "g.a", "role": "a", "readSignalId": "s.a"},
      {"id": "g.b", "role": "b"}, {"id": "g.c", "role": "c"}])");
  const json::Value previous = J(R"([{"id": "p.a", "role": "a", "writeCommandId": "w"},
      {"id": "p.a2", "role": "a", "readSignalId": "later"}, {"role": "b", "readSignalId": "r"},
      "junk"])");
  preserveFieldIDs(generated, &previous);
  EXPECT_EQ(Compact(generated),
            R"([{"id":"p.a","readSignalId":"s.a","role":"a","writeCommandId":"w"},)"
            R"({"id":"g.b","readSignalId":"r","role":"b"},{"id":"g.c","role":"c"}])");
}

}  // namespace
}  // namespace authoring
