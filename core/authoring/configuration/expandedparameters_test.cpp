/*
 * Tests for the expanded parameter list and the helpers around it. Each test builds a
 * configuration from JSON text with J, expands it, finds entries by id with Entry and compares
 * their written JSON with Text. Identity comparisons check whether an entry is one of the
 * configuration's own objects or a copy. Later tests cover the base object for members, the page
 * widget walk, and parameterMemo, which builds a list once per key and shares an expansion between
 * configurations with identical content.
 */
#include "core/authoring/configuration/expandedparameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

// Returns "none" for a missing value, so an absent key compares as a plain string. Returns
// "unwritable" when json::Write yields no text.
std::string Text(const json::Value* v) {
  if (v == nullptr) return "none";
  auto text = json::Write(*v);
  return text ? *text : "unwritable";
}

// Joins the "id" text of every entry with single spaces. An entry without a text id adds an empty
// word, which shows up as a trailing space.
std::string IDs(const json::Value& list) {
  std::string out;
  for (const json::Value& p : list.Arr()) {
    out += (out.empty() ? "" : " ") + std::string(json::TextMember(&p, "id"));
  }
  return out;
}

// The first entry carrying `id`, per FirstByID. Later entries with the same id are shadowed.
const json::Value* Entry(const json::Value& list, std::string_view id) {
  return FirstByID(list.Arr()).find(id);
}

// Expands without metadata identity, so copies are deep. `extra` defaults to no extra references.
json::Value Expand(const json::Value& configuration, std::vector<std::string> extra = {}) {
  return expandedParametersWithMetadataIdentity(configuration, false, extra);
}

// A type with four members: "speed" is not writable, "limits" is an array member and "nested" has
// no dataType. The expected lists below only ever contain entries for speed and state.
constexpr char kMotorType[] = R"({"id":"motorType","members":[
  {"path":"speed","label":"Speed","dataType":"Double","writable":false},
  {"path":"state","label":"State","dataType":"Boolean"},
  {"path":"limits","label":"Limits","dataType":"Double","isArray":true},
  {"path":"nested","label":"Nested"}]})";

// The expected decimals are: Float 3, Int32 0, UInt64 with a null "decimals" 0, an explicit 1 kept
// as it is, and none for a Boolean.
TEST(ExpandedParameters, ScalarsGetDefaultDecimalsOnCopies) {
  json::Value cfg = J(R"({"parameters":[
    {"id":"f","kind":"number","dataType":"Float","minimum":{"mode":"constant","value":1}},
    {"id":"i","kind":"number","dataType":"Int32"},
    {"id":"b","kind":"boolean","dataType":"Boolean"},
    {"id":"one","kind":"number","dataType":"Double","decimals":1},
    {"id":"none","kind":"number","dataType":"UInt64","decimals":null},
    "not an object"]})");
  // Captured so the check at the end can show that expansion leaves the configuration untouched.
  const std::string before = Text(&cfg);
  json::Value list = Expand(cfg);
  // The trailing space comes from the sixth entry: the non-object parameter becomes an entry with
  // no id.
  EXPECT_EQ(IDs(list), "f i b one none ");
  struct Case {
    std::string id, decimals;
  } cases[] = {{"f", "3"}, {"i", "0"}, {"b", "none"}, {"one", "1"}, {"none", "0"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id);
    EXPECT_EQ(Text(Entry(list, tc.id)->Find("decimals")), tc.decimals);
  }
  // The non-object parameter "not an object" is expanded into an empty object.
  EXPECT_EQ(Text(&list.Arr()[5]), "{}");
  // Unchanged entries are the document's own objects; the others are copies.
  const json::Array& own = listMember(&cfg, "parameters");
  // b and one need no defaulted decimals, so they stay the configuration's own objects; f gains
  // decimals and is a copy.
  EXPECT_EQ(list.Arr()[2].Identity(), own[2].Identity());
  EXPECT_EQ(list.Arr()[3].Identity(), own[3].Identity());
  EXPECT_NE(list.Arr()[0].Identity(), own[0].Identity());
  EXPECT_EQ(Text(&cfg), before);
  // Copies are deep, or one level deep when metadata keeps its identity.
  EXPECT_NE(list.Arr()[0].Find("minimum")->Identity(), own[0].Find("minimum")->Identity());
  // With identity the entry is still a copy, but its "minimum" is the original object.
  json::Value shallow = expandedParametersWithMetadataIdentity(cfg, true, {});
  EXPECT_NE(shallow.Arr()[0].Identity(), own[0].Identity());
  EXPECT_EQ(shallow.Arr()[0].Find("minimum")->Identity(), own[0].Find("minimum")->Identity());
  // A missing "parameters" member and a non-array "parameters" both give an empty list.
  EXPECT_EQ(IDs(Expand(J("{}"))), "");
  EXPECT_EQ(IDs(Expand(J(R"({"parameters":{}})"))), "");
}

// Of the six widget references only "2", "4294967295" and "-2147483648" make elements. "02", "x"
// and "4294967296" make none.
TEST(ExpandedParameters, ReferencedElementsOfScalarArrays) {
  json::Value cfg = J(R"({"parameters":[{"id":"levels","label":"Levels","kind":"boolean",
      "dataType":"Boolean","access":"read","isArray":true,"unit":"mm","minimum":{"mode":"constant",
      "value":0},"memberMetadata":{},"groupId":"g"}],
    "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[
      {"id":"a","kind":"variable","parameterId":"levels.2"},
      {"id":"b","kind":"variable","parameterId":"levels.02"},
      {"id":"c","kind":"variable","parameterId":"levels.x"},
      {"id":"d","kind":"variable","parameterId":"levels.4294967295"},
      {"id":"e","kind":"variable","parameterId":"levels.4294967296"},
      {"id":"f","kind":"variable","parameterId":"levels.-2147483648"}]}]}]}]})");
  json::Value list = Expand(cfg);
  EXPECT_EQ(IDs(list), "levels levels.2 levels.4294967295 levels.-2147483648");
  // A copy of the variable without metadata and presentation, with its own id, label and shape.
  EXPECT_EQ(Text(Entry(list, "levels.2")),
            R"({"access":"read","dataType":"Boolean","groupId":"g","id":"levels.2",)"
            R"("isArray":false,"kind":"boolean","label":"Levels[2]"})");
}

// motor is read-write, fixed is read, and lost names a type that does not exist, so lost gets no
// member entries.
TEST(ExpandedParameters, MembersOfStructures) {
  json::Value cfg = J(R"({"variableTypes":[)" + std::string(kMotorType) + R"(],
    "parameters":[
      {"id":"motor","label":"Motor","kind":"number","dataType":"Double","structured":true,
       "typeId":"motorType","decimals":2,"memberMetadata":{"speed":{"unit":"rpm"}},
       "access":"read-write"},
      {"id":"fixed","label":"Fixed","kind":"number","structured":true,"typeId":"motorType",
       "access":"read"},
      {"id":"lost","label":"Lost","kind":"number","structured":true,"typeId":"gone"}]})");
  json::Value list = Expand(cfg);
  EXPECT_EQ(IDs(list), "motor motor.speed motor.state fixed fixed.speed fixed.state lost");
  // speed takes its label and dataType from the type member. Its access is "read" because the
  // member says "writable": false, even though motor is read-write.
  const json::Value* speed = Entry(list, "motor.speed");
  struct Case {
    std::string key, want;
  } cases[] = {{"access", R"("read")"},   {"dataType", R"("Double")"}, {"kind", R"("number")"},
               {"label", R"("Speed")"},   {"structured", "false"},     {"isArray", "false"},
               {"memberMetadata", "none"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    EXPECT_EQ(Text(speed->Find(tc.key)), tc.want);
  }
  // state inherits motor's read-write access and typeId. It does not carry motor's decimals 2 or
  // any metadata.
  EXPECT_EQ(Text(Entry(list, "motor.state")),
            R"({"access":"read-write","dataType":"Boolean","id":"motor.state","isArray":false,)"
            R"("kind":"boolean","label":"State","structured":false,"typeId":"motorType"})");
  // A read variable keeps every member read, including the writable member state.
  EXPECT_EQ(Text(Entry(list, "fixed.state")->Find("access")), R"("read")");
}

// 64-bit integers, String and DateTime members get kind text; Boolean gets boolean; Int16, Enum
// and Float get number.
TEST(ExpandedParameters, MemberKindsFollowTheirDataTypes) {
  struct Case {
    std::string dataType, kind;
  } cases[] = {{"Int64", "text"},    {"UInt64", "text"},     {"String", "text"},
               {"DateTime", "text"}, {"Boolean", "boolean"}, {"Int16", "number"},
               {"Enum", "number"},   {"Float", "number"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.dataType);
    // A fresh configuration per case, with one member "m" under variable "v".
    json::Value cfg =
        J(R"({"variableTypes":[{"id":"t","members":[{"path":"m","dataType":")" + tc.dataType +
          R"("}]}],"parameters":[{"id":"v","structured":true,)"
          R"("typeId":"t","label":"V"}]})");
    json::Value list = Expand(cfg);
    EXPECT_EQ(Text(Entry(list, "v.m")->Find("kind")), '"' + tc.kind + '"');
    // A member without a label of its own has none.
    EXPECT_EQ(Entry(list, "v.m")->Find("label"), nullptr);
  }
}

// References come from "$" expressions in shortcuts. deep's member path "limit[1].max" is matched
// by the dotted form "limit.1.max" after the element index.
TEST(ExpandedParameters, ReferencedMembersOfArraysOfStructures) {
  json::Value cfg = J(R"({"variableTypes":[)" + std::string(kMotorType) + R"(,
      {"id":"deep","members":[{"path":"limit[1].max","label":"Max","dataType":"Float"}]}],
    "parameters":[
      {"id":"axes","label":"Axes","kind":"number","structured":true,"isArray":true,
       "typeId":"motorType"},
      {"id":"deep","label":"Deep","kind":"number","structured":true,"isArray":true,
       "typeId":"deep"}],
    "shortcuts":[{"id":"s","visibilityExpression":"$axes.1.speed > 0 && $axes.1 > 0"},
                 {"id":"t","enableExpression":"$axes.-1.state || $axes.01.state"},
                 {"id":"u","enableExpression":"$deep.3.limit.1.max > 0 && $axes.x.speed"}]})");
  json::Value list = Expand(cfg);
  // A bare element id makes no element; indexes of elements are not canonicalised.
  EXPECT_EQ(IDs(list), "axes axes.1.speed axes.-1.state axes.01.state deep deep.3.limit.1.max");
  EXPECT_EQ(Text(Entry(list, "deep.3.limit.1.max")->Find("label")), R"("Max")");
}

TEST(ExpandedParameters, ReferencesInCollectionOrder) {
  // The elements of one array in the order their references are collected: extra references,
  // variable objects of the layout and the value lists, variable widgets, then the contract's
  // walk (expressions, "parameterId" members and the variables of axis controls).
  json::Value cfg = J(R"({"parameters":[{"id":"a","label":"A","kind":"number","isArray":true}],
    "valueLists":[{"id":"l","label":"L","rows":[{"id":"r","match":{"type":"value"},
      "cells":{"c":{"kind":"variable","id":"a.6"}}}]}],
    "layoutPages":[{"id":"p","visibilityExpression":"$a.0","tabs":[{"id":"t","sections":[
      {"id":"s","widgets":[
        {"id":"w","kind":"variable","parameterId":"a.1",
         "minimum":{"mode":"property","kind":"variable","id":"a.2","property":"minimum"}},
        {"id":"g","kind":"function","block":{"id":"b","template":"gauge","parameterId":"a.3"}},
        {"id":"x","kind":"function","block":{"id":"y","template":"speed-control",
         "variables":{"maximum":"a.4","minimum":"a.5"}}}]}]}]}]})");
  // a.7 and a.6 come first, in the order of extra. The value list's a.6 is not repeated. Then come
  // a.2 (variable object in a widget), a.1 (variable widget), and from the walk a.3, a.0, a.5 and
  // a.4.
  EXPECT_EQ(IDs(Expand(cfg, {"a.7", "a.6"})), "a a.7 a.6 a.2 a.1 a.3 a.0 a.5 a.4");
  // A plain two-member reference names a variable; one with more members does not.
  json::Value plain = J(R"({"parameters":[{"id":"a","isArray":true}],
    "valueLists":[{"id":"l","rows":[{"x":{"kind":"variable","id":"a.1"},
      "y":{"kind":"variable","id":"a.2","more":1}}]}]})");
  EXPECT_EQ(IDs(Expand(plain)), "a a.1");
}

// The Internal variable has an initial value with member values, yet the expected list has no
// member entries.
TEST(ExpandedParameters, CompositeInternalVariablesStandAlone) {
  json::Value cfg = J(R"({"variableTypes":[)" + std::string(kMotorType) + R"(],
    "parameters":[{"id":"store","label":"Store","kind":"number","structured":true,
      "typeId":"motorType","source":"internal","internal":{"id":"store.root.id",
      "initialValue":{"speed":1,"state":true}}}]})");
  json::Value list = Expand(cfg);
  EXPECT_EQ(IDs(list), "store");
  // Because nothing was added or changed, the single entry is the configuration's own object.
  EXPECT_EQ(list.Arr()[0].Identity(), listMember(&cfg, "parameters")[0].Identity());
}

// Builder member nodes keyed by variable id and bracket member path. Only a boolean false marks a
// member read-only; true and the text "no" do not.
TEST(ExpandedParameters, MemberNodesThatAreNotWritableMakeReadOnlyCopies) {
  json::Value document =
      J(R"({"options":{"configuration":{"variableTypes":[)" + std::string(kMotorType) + R"(],
      "parameters":[{"id":"axes","label":"Axes","kind":"number","structured":true,
        "isArray":true,"typeId":"motorType","access":"read-write"},{"id":"plain","kind":"number"}]}},
    "privateOptions":{"configurationBuilder":{"variableMemberNodes":{
      "axes":{"[1].state":{"writable":false},"[2].state":{"writable":true},
              "[3].state":{"writable":"no"}},
      "plain":{"":{"writable":false}}}}}})");
  // The extra ids make the four elements exist, so each one can be checked against its member
  // node.
  json::Value list = expandedConfigParameters(
      document, {"axes.1.state", "axes.2.state", "axes.3.state", "axes.4.state"});
  EXPECT_EQ(IDs(list), "axes axes.1.state axes.2.state axes.3.state axes.4.state plain");
  // Elements 2, 3 and 4 keep read-write: writable true, a non-boolean "writable", and no node at
  // all.
  for (const char* id : {"axes.2.state", "axes.3.state", "axes.4.state"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Text(Entry(list, id)->Find("access")), R"("read-write")");
  }
  EXPECT_EQ(Text(Entry(list, "axes.1.state")->Find("access")), R"("read")");
  // An id that names no entry marks nothing; the document's own variable keeps its access.
  EXPECT_EQ(Entry(list, "plain")->Find("access"), nullptr);
  // A document without options.configuration expands to an empty list.
  EXPECT_EQ(IDs(expandedConfigParameters(J("{}"), {})), "");
}

TEST(ExpandedParameters, VariableMemberWritable) {
  // "[3].speed" has a node without "writable", and "[4].speed" has no node at all.
  json::Value document = J(R"({"privateOptions":{"configurationBuilder":{"variableMemberNodes":{
    "v":{"[1].speed":{"writable":false},"[2].speed":{"writable":true},"[3].speed":{}}}}}})");
  json::Value readWrite = J(R"({"id":"v","access":"read-write"})");
  json::Value read = J(R"({"id":"v","access":"read"})");
  struct Case {
    const json::Value* variable;
    std::string path;
    bool member, want;
  } cases[] = {
      {&readWrite, "[1].speed", true, false},  {&readWrite, "[2].speed", true, true},
      {&readWrite, "[3].speed", true, true},   {&readWrite, "[4].speed", true, true},
      {&readWrite, "[2].speed", false, false}, {&read, "[2].speed", true, false},
      {&read, "[4].speed", true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    EXPECT_EQ(variableMemberWritable(document, *tc.variable, tc.path, tc.member), tc.want);
  }
  // Without a configuration builder, a read-write variable with a writable member may be written.
  EXPECT_TRUE(variableMemberWritable(J("{}"), readWrite, "[1].speed", true));
}

TEST(ExpandedParameters, OneListForAllRecordsFindsWhatOneListPerRecordFinds) {
  // The draft's records are taken in with one list that names every record id; each id finds
  // the same first entry as in a list made for that id alone.
  json::Value cfg = J(R"({"variableTypes":[)" + std::string(kMotorType) + R"(],
    "parameters":[
      {"id":"levels","label":"Levels","kind":"number","dataType":"Int16","isArray":true},
      {"id":"axes","label":"Axes","kind":"number","structured":true,"isArray":true,
       "typeId":"motorType"},
      {"id":"levels.3","label":"Own","kind":"number"}]})");
  const std::vector<std::string> ids = {"levels.3", "levels.1", "axes.2.speed", "axes.2", "gone"};
  // One list built with every id as an extra reference. "gone" names nothing, so both sides read
  // "none".
  json::Value all = Expand(cfg, ids);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Text(Entry(all, id)), Text(Entry(Expand(cfg, {id}), id)));
  }
  // The generated element comes right after levels, ahead of the own "levels.3" parameter, so it
  // is the first match.
  EXPECT_EQ(Text(Entry(all, "levels.3")->Find("label")), R"("Levels[3]")");
}

TEST(ExpandedParameters, ExpectationsResolveMembersOfRecreatedStructures) {
  json::Value cfg = J(R"({"variableTypes":[)" + std::string(kMotorType) + R"(],
    "parameters":[{"id":"motor","label":"Motor","kind":"number","structured":true,
      "typeId":"motorType"}],
    "unresolvedVariables":[
      {"id":"motor.speed","label":"Speed","kind":"number","dataType":"Double"},
      {"id":"motor.gone","label":"Gone","kind":"number","dataType":"Double"}]})");
  validationContext draft;
  // motor.speed matches a generated member and is dropped from unresolvedVariables. motor.gone
  // matches nothing and stays.
  ASSERT_TRUE(draft.expectations(cfg, {}));
  ASSERT_EQ(listMember(&cfg, "unresolvedVariables").size(), 1u);
  EXPECT_EQ(json::TextMember(&listMember(&cfg, "unresolvedVariables")[0], "id"), "motor.gone");
  // A member that exists but differs is a conflict.
  json::Value changed = J(R"({"variableTypes":[)" + std::string(kMotorType) + R"(],
    "parameters":[{"id":"motor","label":"Motor","kind":"number","structured":true,
      "typeId":"motorType"}],
    "unresolvedVariables":[{"id":"motor.state","label":"State","kind":"number",
      "dataType":"Double"}]})");
  validationContext other;
  EXPECT_EQ(testing::Outcome(other.expectations(changed, {})),
            "authoring [unresolvedVariables 0]: Recreated variable motor.state does not match its "
            "previous name, type or member shape");
}

// The expected text keeps only id, internal, kind and label. Unit, decimals, formats, limits, step
// and metadata are all removed.
TEST(MemberParameterBase, DropsMetadataAndInheritedKeysFromADeepCopy) {
  json::Value variable = J(R"({"id":"v","label":"V","kind":"number","unit":"mm","decimals":1,
    "format":"%d","numericFormat":{},"numericTransform":{},"scalingFormula":"x","roundingMode":1,
    "minimum":{},"maximum":{},"step":1,"stepSource":{},"memberMetadata":{},
    "internal":{"id":"i"}})");
  json::Value base = memberParameterBase(variable);
  EXPECT_EQ(Text(&base), R"({"id":"v","internal":{"id":"i"},"kind":"number","label":"V"})");
  // "internal" is copied, not shared: its identity differs from the variable's.
  EXPECT_NE(base.Find("internal")->Identity(), variable.Find("internal")->Identity());
}

// Children are reached through "children" of containers, tabs and function widgets, and through
// items[].widget of synoptic views.
TEST(PageWidgets, DepthFirstParentsBeforeChildren) {
  json::Value cfg = J(R"({"layoutPages":[{"tabs":[{"sections":[{"widgets":[
      {"id":"a","kind":"container","children":[{"id":"a1","kind":"tabs","children":[
        {"id":"a11"}]},7,{"id":"a2"}]},
      {"id":"b","kind":"synoptic","views":[{"items":[{"widget":{"id":"b1"}}]}]},
      "c"]},{"widgets":[{"id":"d"}]}]},{"sections":{}}]},{"tabs":[{"sections":[{"widgets":[
      {"id":"e","kind":"function","block":{"template":"gauge"},"children":[{"id":"e1"}]}]}]}]}]})");
  std::string order;
  for (const json::Value& w : pageWidgets(cfg)) {
    order += (order.empty() ? "" : " ") + Text(w.Find("id"));
  }
  // Each "none" is a non-object entry met in the walk: the number 7 and the string "c". The pages'
  // non-array "sections" adds nothing.
  EXPECT_EQ(order, R"("a" "a1" "a11" none "a2" "b" "b1" none "d" "e" "e1")");
  // The widgets are the configuration's own.
  EXPECT_EQ(pageWidgets(cfg)[0].Identity(),
            listMember(&listMember(&listMember(&listMember(&cfg, "layoutPages")[0], "tabs")[0],
                                   "sections")[0],
                       "widgets")[0]
                .Identity());
}

// builds() counts list builds. A key is the configuration, the metadata identity flag and the
// extra ids.
TEST(ParameterMemo, BuildsOncePerKeyUntilTheParametersChange) {
  json::Value cfg = J(R"({"parameters":[{"id":"a","isArray":true,"dataType":"Int16"}],
      "variableTypes":[]})");
  parameterMemo memo;
  auto first = memo.get(cfg, false, {"a.1"});
  EXPECT_EQ(IDs(first->list), "a a.1");
  // byID points into the memoised list itself, not into a copy.
  EXPECT_EQ(first->byID.find("a.1"), &first->list.Arr()[1]);
  EXPECT_EQ(memo.get(cfg, false, {"a.1"}).get(), first.get());
  EXPECT_EQ(memo.builds(), 1);
  // Another key is another list.
  EXPECT_EQ(IDs(memo.get(cfg, false, {})->list), "a");
  EXPECT_EQ(IDs(memo.get(cfg, true, {"a.1"})->list), "a a.1");
  // Builds 2 and 3 come from a different extra list and from the identity flag.
  EXPECT_EQ(memo.builds(), 3);
  // An appended parameter, a replaced list of types and a replaced configuration are seen.
  cfg.Obj().Find("parameters")->Arr().push_back(J(R"({"id":"b"})"));
  // Appending to "parameters" in place is noticed and causes build 4. Replacing "variableTypes"
  // causes build 5.
  EXPECT_EQ(IDs(memo.get(cfg, false, {"a.1"})->list), "a a.1 b");
  cfg.Obj().Set("variableTypes", J("[]"));
  memo.get(cfg, false, {"a.1"});
  const json::Value copy = cfg.Clone();
  memo.get(copy, false, {"a.1"});
  // The clone causes build 6 even with equal content, since "a" is an array variable. Asking again
  // for the same clone reuses that list.
  EXPECT_EQ(memo.builds(), 6);
  memo.get(copy, false, {"a.1"});
  EXPECT_EQ(memo.builds(), 6);
  // A change in place is announced.
  memo.drop();
  memo.get(copy, false, {"a.1"});
  EXPECT_EQ(memo.builds(), 7);
  // The list handed out earlier stays as it was.
  EXPECT_EQ(IDs(first->list), "a a.1");
}

// No parameter is an array here, so equal "parameters" and "variableTypes" share one expansion
// even when the extra ids differ.
TEST(ParameterMemo, IdenticalParametersShareTheExpansionWithTheirOwnObjects) {
  const json::Value cfg = J(R"({"parameters":[{"id":"m","structured":true,"typeId":"T",
      "dataType":"String","kind":"number","access":"read-write"},
      {"id":"s","kind":"number","dataType":"Float"}],
    "variableTypes":[{"id":"T","members":[{"path":"a","dataType":"Float"}]}]})");
  parameterMemo memo;
  auto first = memo.get(cfg, false, {});
  EXPECT_EQ(IDs(first->list), "m m.a s");
  // The same content in other nodes (a configuration parsed again).
  const json::Value again = cfg.Clone();
  // The clone and {"other"} still leave the count at 1: the shared expansion is reused.
  auto second = memo.get(again, false, {"other"});
  EXPECT_EQ(memo.builds(), 1);
  EXPECT_TRUE(json::Identical(second->list, first->list));
  const json::Array& own = again.Find("parameters")->Arr();
  // The shared list is rebuilt around the clone's own nodes, and byID points into that list.
  EXPECT_EQ(second->list.Arr()[0].Identity(), own[0].Identity());
  EXPECT_EQ(second->byID.find("m"), &second->list.Arr()[0]);
  // Other content, metadata identity or an array variable build their own list.
  json::Value changed = cfg.Clone();
  changed.Find("parameters")->Arr()[1].Obj().Set("decimals", json::Value::Int(2));
  memo.get(changed, false, {});
  memo.get(cfg.Clone(), true, {});
  // Changed decimals and the identity flag each cause a build (2 and 3).
  EXPECT_EQ(memo.builds(), 3);
  json::Value arrays = cfg.Clone();
  arrays.Find("parameters")->Arr()[1].Obj().Set("isArray", json::Value::Bool(true));
  memo.get(arrays, false, {});
  memo.get(arrays.Clone(), false, {});
  // The array variable and then its clone each build (4 and 5); with an array variable, equal
  // content is not shared.
  EXPECT_EQ(memo.builds(), 5);
  // Content is compared with what a list was built from: a parameter changed in place since
  // does not lend its old expansion to a copy of its new content.
  json::Value edited = cfg.Clone();
  memo.get(edited, false, {});
  // edited matches cfg's content at that point, so no build happens.
  EXPECT_EQ(memo.builds(), 5);
  edited.Find("parameters")->Arr()[1].Obj().Set("decimals", json::Value::Int(4));
  auto fresh = memo.get(edited.Clone(), false, {});
  // After the in-place edit, a clone of edited no longer matches what any list was built from. The
  // new build carries decimals 4.
  EXPECT_EQ(memo.builds(), 6);
  EXPECT_EQ(fresh->byID.find("s")->Find("decimals")->AsInt(), 4);
}

}  // namespace
}  // namespace authoring
