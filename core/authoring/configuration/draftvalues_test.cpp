/*
 * Tests the draft reference check on values, event sources and expressions against one fixed
 * configuration document with six variables, one structure type and one page. Each table case
 * builds a fresh Fixture, calls one of the check's three entry points and compares both the
 * returned status and the diagnostics the context collected. The cases show a split: an unknown
 * variable reference only adds a diagnostic and the status stays ok, while a type mismatch, an
 * unknown member or an unknown input fails the call. The two later tests show the context's
 * expectations and blocked set changing those outcomes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// Variables: speed (number, read-write), ro (number, read), temp (text), flag (boolean), motor
// (structured, type motorT with speed and limits.max), levels (array of numbers).
const char kDocument[] = R"({"options":{"configuration":{
  "parameters":[
    {"id":"speed","kind":"number","access":"read-write","dataType":"Float"},
    {"id":"ro","kind":"number","access":"read","dataType":"Float"},
    {"id":"temp","kind":"text","access":"read","dataType":"String"},
    {"id":"flag","kind":"boolean","access":"read-write","dataType":"Boolean"},
    {"id":"motor","kind":"number","structured":true,"typeId":"motorT","dataType":"Struct"},
    {"id":"levels","kind":"number","isArray":true,"dataType":"Float"}],
  "variableTypes":[{"id":"motorT","members":[{"path":"speed","dataType":"Float"},
                                             {"path":"limits.max","dataType":"Int32"}]}],
  "layoutPages":[{"id":"home","label":"Home"}]}}})";

// Members initialise in declaration order, so the document and the context both exist before the
// check takes them. The check gets the expanded parameters of the document's configuration, built
// with identity off and no extra references.
struct Fixture {
  json::Value document = J(kDocument);
  validationContext context;
  draftReferenceCheck check{
      document,
      expandedParametersWithMetadataIdentity(
          *objectMember(objectMember(&document, "options"), "configuration"), false, {}),
      &context};
  inputScope scope;

  Fixture() {
    // speedIn is a plain number input. motorIn is a variable input of type motorT, so its members
    // are those of motorT.
    scope["speedIn"] = scopeEntry{J(R"({"name":"speedIn","type":"number"})"), {}, {}};
    scope["motorIn"] =
        scopeEntry{J(R"({"name":"motorIn","type":"variable","typeId":"motorT"})"), {}, {}};
    // Binding motorIn to the motor variable is what makes the case "input source unknown member"
    // also report an unknown variable reference motor.torque.
    scope["motorIn"].BoundID = "motor";
  }
  // The error text of each issue the context recorded, in order, so that the whole list can be
  // compared at once.
  std::vector<std::string> diagnostics() const {
    std::vector<std::string> out;
    for (const Issue& d : context.diagnostics) out.push_back(d.Error());
    return out;
  }
};

// The entry point of the check that a case calls.
enum class Check { Value, Source, Expression };

TEST(DraftReferenceCheckValues, SourcesNodeIDsEventValuesAndExpressions) {
  struct Case {
    const char* name;
    Check check;
    const char* value;  // JSON, or the expression text
    // The scalar kind passed to the check as the one the value must have.
    const char* expected;
    // "ok", or the error text of the returned status.
    std::string want;
    // The diagnostics the context must hold after the call, in order.
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"bare number", Check::Value, "3", "number", "ok", {}},
      {"text for a number",
       Check::Value,
       R"("5")",
       "number",
       "authoring [v]: Value has an incompatible scalar type",
       {}},
      {"null", Check::Value, "null", "number", "ok", {}},
      {"constant through the event check",
       Check::Value,
       R"({"mode":"constant","value":true})",
       "number",
       "authoring [v]: Incompatible event value",
       {}},
      {"unknown parameter",
       Check::Value,
       R"({"mode":"parameter","parameterId":"ghost"})",
       "",
       "ok",
       {"authoring [v parameterId]: Unknown variable reference ghost"}},
      {"parameter of another kind",
       Check::Value,
       R"({"mode":"parameter","parameterId":"temp"})",
       "number",
       "authoring [v]: Variable source has an incompatible scalar type",
       {}},
      {"minimum member takes a number",
       Check::Value,
       R"({"minimum":"5"})",
       "",
       "authoring [v minimum]: Value has an incompatible scalar type",
       {}},
      {"node id member", Check::Value, R"({"nodeId":"variable://motor#speed"})", "", "ok", {}},
      {"node id unknown member",
       Check::Value,
       R"({"nodeId":"variable://motor#torque"})",
       "",
       "authoring [v nodeId]: Unknown catalog member path",
       {}},
      {"node id of a member prefix",
       Check::Value,
       R"({"fooNodeId":"variable://motor#limits"})",
       "",
       "ok",
       {}},
      {"node id array index", Check::Value, R"({"nodeId":"variable://levels#[2]"})", "", "ok", {}},
      {"node id padded index",
       Check::Value,
       R"({"nodeId":"variable://levels#[02]"})",
       "",
       "authoring [v nodeId]: Invalid catalog array index",
       {}},
      {"node id of another form", Check::Value, R"({"nodeId":"ns=2;s=x"})", "", "ok", {}},
      {"node id unknown variable",
       Check::Value,
       R"({"nodeId":"variable://ghost#a[1]"})",
       "",
       "ok",
       {"authoring [v nodeId]: Unknown variable reference ghost"}},
      {"read-only setpoint",
       Check::Value,
       R"({"template":"speed-control","variables":{"setpoint":"ro"}})",
       "",
       "authoring [v variables setpoint]: Axis control setpoint requires a writable catalog leaf",
       {}},
      {"text minimum",
       Check::Value,
       R"({"template":"speed-control","variables":{"minimum":"temp"}})",
       "",
       "authoring [v variables minimum]: Numeric source requires a scalar numeric parameter",
       {}},
      {"text variable in an expression",
       Check::Expression,
       "$temp > 1",
       "boolean",
       "authoring [v]: Expression requires numeric or Boolean scalar variables",
       {}},
      {"runtime symbol", Check::Expression, "$vorn.runtime.activeAlarms + 1", "number", "ok", {}},
      {"input reference", Check::Expression, "@speedIn > 3", "boolean", "ok", {}},
      {"input member", Check::Expression, "@motorIn.limits.max > 3", "boolean", "ok", {}},
      {"unknown input member",
       Check::Expression,
       "@motorIn.torque > 3",
       "boolean",
       "authoring [v]: Unknown scalar input member",
       {}},
      {"input out of scope",
       Check::Expression,
       "@nope > 3",
       "boolean",
       "authoring [v]: Unknown component input nope",
       {}},
      {"unknown variable",
       Check::Expression,
       "$ghost > 3",
       "boolean",
       "ok",
       {"authoring [v]: Unknown variable reference ghost"}},
      {"empty visibility expression", Check::Value, R"({"visibilityExpression":""})", "", "ok", {}},
      {"number visibility expression",
       Check::Value,
       R"({"visibilityExpression":"1+2"})",
       "",
       "authoring [v visibilityExpression]: expression must return boolean",
       {}},
      {"input source out of scope",
       Check::Value,
       R"({"mode":"input","name":"zz"})",
       "",
       "authoring [v]: Unknown component input",
       {}},
      {"input source of the expected kind",
       Check::Value,
       R"({"mode":"input","name":"speedIn"})",
       "number",
       "ok",
       {}},
      {"input source of another kind",
       Check::Value,
       R"({"mode":"input","name":"speedIn"})",
       "boolean",
       "authoring [v]: Component input has an incompatible scalar type",
       {}},
      {"input source member",
       Check::Value,
       R"({"mode":"input","name":"motorIn","member":"speed"})",
       "",
       "ok",
       {}},
      {"input source unknown member",
       Check::Value,
       R"({"mode":"input","name":"motorIn","member":"torque"})",
       "",
       "authoring [v]: Unknown scalar input member",
       {"authoring [v]: Unknown variable reference motor.torque"}},
      {"event variable of another kind",
       Check::Source,
       R"({"mode":"parameter","parameterId":"flag"})",
       "number",
       "authoring [v]: Incompatible event variable",
       {}},
      {"event null",
       Check::Source,
       "null",
       "number",
       "authoring [v]: Incompatible event value",
       {}},
      {"event expression",
       Check::Source,
       R"({"mode":"expression","expression":"$speed*2"})",
       "number",
       "ok",
       {}},
      {"unknown resource property",
       Check::Value,
       R"({"mode":"property","kind":"page","id":"home","property":"colour"})",
       "",
       "authoring [v]: Unknown resource property",
       {}},
      {"resource property of another kind",
       Check::Value,
       R"({"mode":"property","kind":"page","id":"home","property":"title"})",
       "number",
       "authoring [v]: Resource property has an incompatible scalar type",
       {}},
      {"resource that does not exist",
       Check::Value,
       R"({"mode":"property","kind":"page","id":"away","property":"title"})",
       "",
       "authoring [v]: Unknown resource property",
       {}},
      {"property of an unknown variable",
       Check::Value,
       R"({"mode":"property","kind":"variable","id":"ghost","property":"unit"})",
       "",
       "ok",
       {"authoring [v id]: Unknown variable reference ghost"}},
      {"local of another type",
       Check::Value,
       R"({"mode":"local","slotId":"s","type":"string","initialValue":""})",
       "number",
       "authoring [v]: Local source has an incompatible scalar type",
       {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new fixture per case keeps one case's diagnostics and scope out of the next.
    Fixture f;
    pathStack path;
    // The root segment "v" starts every reported path. Members the check descends into are
    // appended, as in "[v nodeId]" or "[v variables setpoint]".
    path.push("v");
    base::Status got;
    // Expression text is not JSON, so expression cases leave the value default and pass their text
    // directly.
    json::Value value = tc.check == Check::Expression ? json::Value() : J(tc.value);
    switch (tc.check) {
      case Check::Value:
        // The argument orders differ: value takes the path before the expected kind, and source
        // takes the expected kind first.
        got = f.check.value(&value, path, &f.scope, tc.expected);
        break;
      case Check::Source:
        got = f.check.source(&value, tc.expected, path, &f.scope);
        break;
      case Check::Expression:
        got = f.check.expression(tc.value, tc.expected, path, nullptr, &f.scope);
        break;
    }
    // Outcome turns an ok status into "ok" and a failed one into its error text.
    EXPECT_EQ(Outcome(got), tc.want);
    EXPECT_EQ(f.diagnostics(), tc.diagnostics);
  }
}

// The id "planned" is not in the catalog but is listed in the context's expectations with kind
// text. The check compares against that kind: the source fails for "number" and passes for
// "string". After both calls the context holds a single unknown-reference diagnostic. No input
// scope is passed.
TEST(DraftReferenceCheckValues, ExpectationsDecideUnknownVariables) {
  Fixture f;
  f.context.expected.emplace("planned", J(R"({"id":"planned","kind":"text"})"));
  pathStack path;
  path.push("v");
  json::Value source = J(R"({"mode":"parameter","parameterId":"planned"})");
  EXPECT_EQ(Outcome(f.check.value(&source, path, nullptr, "number")),
            "authoring [v]: Variable source has an incompatible scalar type");
  EXPECT_EQ(Outcome(f.check.value(&source, path, nullptr, "string")), "ok");
  EXPECT_EQ(f.diagnostics(), std::vector<std::string>{
                                 "authoring [v parameterId]: Unknown variable reference planned"});
}

// With motor in the blocked set, a node id into one of its members still gives ok. It records two
// unknown references: first the full member path, then the variable itself.
TEST(DraftReferenceCheckValues, NodeIDOfABlockedVariableReportsMemberAndVariable) {
  Fixture f;
  f.context.blocked.insert("motor");
  pathStack path;
  path.push("v");
  json::Value value = J(R"({"nodeId":"variable://motor#limits.max"})");
  EXPECT_EQ(Outcome(f.check.value(&value, path, nullptr, "")), "ok");
  EXPECT_EQ(
      f.diagnostics(),
      (std::vector<std::string>{"authoring [v nodeId]: Unknown variable reference motor.limits.max",
                                "authoring [v nodeId]: Unknown variable reference motor"}));
}

}  // namespace
}  // namespace authoring
