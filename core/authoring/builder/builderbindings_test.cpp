/*
 * Tests for binding assignment, widget ownership and condition resolution. Every case runs against
 * the one shared document below and is reduced to a single string: either the widget written as
 * compact JSON or the failure as rendered by Outcome ("plain: …" for a bare message, "authoring
 * [path]: …" for an issue). Assigned and Owned do that reduction, so each table row compares just
 * one string. SCOPED_TRACE names the failing row.
 */
#include "core/authoring/builder/builderbindings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// The machine-module document every test reads. It holds one variable of each shape the cases
// need: a read-write Float number with a format, a read-only Int16 number, a Boolean, a text, a
// read-only state and an array. It also holds page "p", labelled "Main", which the property case
// resolves. It is a function-local static, so it is parsed once and shared by all cases.
const json::Value& Document() {
  static const json::Value doc = J(R"({"options":{"configuration":{"parameters":[
    {"id":"speed","kind":"number","access":"read-write","dataType":"Float","format":"0.0"},
    {"id":"limit","kind":"number","access":"read","dataType":"Int16"},
    {"id":"run","kind":"boolean","access":"read-write","dataType":"Boolean"},
    {"id":"name","kind":"text","access":"read-write","dataType":"String"},
    {"id":"caption","kind":"state","access":"read","dataType":"String"},
    {"id":"table","kind":"number","access":"read-write","isArray":true}],
    "layoutPages":[{"id":"p","label":"Main"}]}}})");
  return doc;
}

// The widget after the assignment, or the failure.
std::string Assigned(std::string_view widget, std::string_view path, std::string_view value) {
  // The widget is parsed fresh for each call, so a failed assignment that leaves steps done can't
  // leak into the next case. The expected strings list keys alphabetically, as the writer emits
  // them.
  json::Value w = J(widget);
  base::Status s = assignBuilderBindingInConfig(w, path, J(value), Document());
  if (!s) return Outcome(s);
  return *json::Write(w);
}

// The speed-control block has no "variables" object, so a successful target assignment has to
// create it.
constexpr char kSpeedControl[] = R"({"kind":"function","block":{"template":"speed-control"}})";
// Two fields of different kinds: index 1 (a Boolean field) exercises the kind check, and index 2
// lies beyond the array.
constexpr char kTimeSetting[] =
    R"({"kind":"function","block":{"template":"time-setting","fields":[{"kind":"number"},{"kind":"boolean"}]}})";
// The define field already carries writeCommandId "old", so a read-only binding shows whether that
// command is removed.
constexpr char kDefine[] =
    R"({"kind":"define","block":{"template":"form","fields":[{"kind":"text","writeCommandId":"old"}]}})";

// Read-only "limit" is refused as a setpoint but accepted as the actual speed. The reference form
// {"kind":"variable"} writes the bare id into block.variables, while a time-setting field gets
// readSignalId "parameter.speed", writeCommandId "parameter.speed.write", the dataType and the
// format. "caption" is read-only, so the old write command is dropped. Indexes "100" and "05" are
// refused because only 0–99 written without a leading zero may be bound. A null setpoint only
// creates the empty "variables" object.
TEST(AssignBuilderBinding, VariableTargets) {
  struct Case {
    const char* name;
    std::string widget, path, value, want;
  } cases[] = {
      {"setpoint on a read-only variable", kSpeedControl, "block.variables.setpoint",
       R"({"mode":"parameter","parameterId":"limit"})",
       "plain: Incompatible numeric component variable target at block.variables.setpoint: "
       "limit"},
      {"actual speed on the same variable", kSpeedControl, "block.variables.actualSpeed",
       R"({"kind":"variable","id":"limit"})",
       R"({"block":{"template":"speed-control","variables":{"actualSpeed":"limit"}},)"
       R"("kind":"function"})"},
      {"missing variable", kSpeedControl, "block.variables.actualSpeed",
       R"({"mode":"parameter","parameterId":"gone"})",
       "authoring [block.variables.actualSpeed]: Unknown variable reference gone"},
      {"array variable", kSpeedControl, "block.variables.actualSpeed",
       R"({"mode":"parameter","parameterId":"table"})",
       "plain: Unknown scalar component variable target at block.variables.actualSpeed: table"},
      {"a gauge target on a speed control", kSpeedControl, "block.parameterId",
       R"({"mode":"parameter","parameterId":"speed"})",
       "plain: Incompatible numeric component variable target at block.parameterId: speed"},
      {"time-setting field", kTimeSetting, "block.fields.0.parameterId",
       R"({"mode":"parameter","parameterId":"speed"})",
       R"({"block":{"fields":[{"dataType":"Float","format":"0.0","kind":"number",)"
       R"("parameterId":"speed","readSignalId":"parameter.speed",)"
       R"("writeCommandId":"parameter.speed.write"},{"kind":"boolean"}],)"
       R"("template":"time-setting"},"kind":"function"})"},
      {"Boolean in a time-setting block", kTimeSetting, "block.fields.1.parameterId",
       R"({"mode":"parameter","parameterId":"run"})",
       "plain: Incompatible component variable target at block.fields.1.parameterId: run"},
      {"beyond the fields", kTimeSetting, "block.fields.2.parameterId",
       R"({"mode":"parameter","parameterId":"speed"})",
       "plain: Unsupported component variable target at block.fields.2.parameterId"},
      {"read-only field loses its write command", kDefine, "block.fields.0.parameterId",
       R"({"mode":"parameter","parameterId":"caption"})",
       R"({"block":{"fields":[{"dataType":"String","kind":"text","parameterId":"caption",)"
       R"("readSignalId":"parameter.caption"}],"template":"form"},"kind":"define"})"},
      {"field 100 is no target", kDefine, "block.fields.100.parameterId",
       R"({"mode":"parameter","parameterId":"speed"})",
       "plain: Unsupported component binding block.fields.100.parameterId"},
      {"field 05 is no target", kDefine, "block.fields.05.parameterId",
       R"({"mode":"parameter","parameterId":"speed"})",
       "plain: Unsupported component binding block.fields.05.parameterId"},
      {"null setpoint makes the way only", R"({"kind":"function","block":{}})",
       "block.variables.setpoint", "null", R"({"block":{"variables":{}},"kind":"function"})"},
      {"indexed source on a variable widget",
       R"({"kind":"variable","parameterId":"a","field":"x"})", "parameterId",
       R"({"mode":"indexed-parameter","parameterId":"table","index":1})",
       R"({"kind":"variable","parameterSource":{"index":1,"mode":"indexed-parameter",)"
       R"("parameterId":"table"}})"},
      {"list source on a block target", kSpeedControl, "block.parameterId",
       R"({"mode":"list","listId":"l"})",
       "plain: Selected component variable target is not supported for block.parameterId; use a "
       "variable widget target"},
      {"list source on a recipe", R"({"kind":"recipe"})", "recipeId",
       R"({"mode":"list","listId":"l"})",
       "plain: Dynamic list selection is not supported for operational recipeId bindings; "
       "choose a fixed resource or readonly metadata"},
      {"button command from a reference", R"({"kind":"function","block":{"template":"button"}})",
       "block.commandSource", R"({"kind":"variable","id":"run"})",
       R"({"block":{"commandSource":{"mode":"parameter","parameterId":"run"},)"
       R"("template":"button"},"kind":"function"})"},
      {"button command from a constant", R"({"kind":"function","block":{"template":"button"}})",
       "block.commandSource", R"({"mode":"constant","value":true})",
       "plain: Button commands require a variable reference"},
  };
  // One trace per row, so a mismatch names the case, not just the loop.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Assigned(tc.widget, tc.path, tc.value), tc.want);
  }
  // The missing-variable case is repeated to check the structured issue behind the message: its
  // code and the variable id, not just the text.
  json::Value w = J(kSpeedControl);
  base::Status s =
      assignBuilderBindingInConfig(w, "block.variables.actualSpeed",
                                   J(R"({"mode":"parameter","parameterId":"gone"})"), Document());
  ASSERT_FALSE(s);
  // The issue is required to exist before its fields are read; ASSERT stops the test instead of
  // dereferencing null.
  ASSERT_NE(IssueOf(s.error()), nullptr);
  EXPECT_EQ(IssueOf(s.error())->Code, "missing-variable-reference");
  EXPECT_EQ(IssueOf(s.error())->VariableID, "gone");
}

TEST(AssignBuilderBinding, LiteralsConditionsAndReferences) {
  struct Case {
    const char* name;
    std::string widget, path, value, want;
  } cases[] = {
      {"label from a list", R"({"kind":"text","label":"L"})", "label",
       R"({"mode":"list","listId":"l"})",
       R"({"kind":"text","label":"L","titleSource":{"listId":"l","mode":"list"}})"},
      {"text from a list on another kind", R"({"kind":"button"})", "text",
       R"({"mode":"list","listId":"l"})",
       "plain: Catalog binding text must be a value or reference"},
      {"label from a variable", R"({"kind":"text"})", "label",
       R"({"mode":"parameter","parameterId":"speed"})",
       "plain: Catalog binding label must be a value or reference"},
      {"label from a number", R"({"kind":"text"})", "label", "3", R"({"kind":"text","label":"3"})"},
      {"condition from a reference", R"({"kind":"text"})", "visibilityExpression",
       R"({"kind":"variable","id":"run"})", R"({"kind":"text","visibilityExpression":"$run"})"},
      {"condition from a constant", R"({"kind":"text"})", "enableExpression",
       R"({"mode":"constant","value":true})", R"({"enableExpression":"true","kind":"text"})"},
      {"condition from an expression", R"({"kind":"text"})", "block.stateExpression",
       R"({"mode":"expression","expression":"$speed > 1"})",
       R"({"block":{"stateExpression":"$speed > 1"},"kind":"text"})"},
      {"condition from a list", R"({"kind":"text"})", "visibilityExpression",
       R"({"mode":"list","listId":"l"})",
       "plain: Value-list sources cannot be used in legacy condition visibilityExpression; bind "
       "the input to a typed BuilderSource property"},
      {"condition from a Local", R"({"kind":"text"})", "visibilityExpression",
       R"({"mode":"local","type":"boolean"})",
       "plain: Unsupported condition binding visibilityExpression"},
      {"pasted condition id", R"({"kind":"text"})", "visibilityExpression",
       R"({"mode":"parameter","parameterId":"a) || (true"})",
       "plain: Unsupported condition binding visibilityExpression"},
      {"pasted reference id", R"({"kind":"text"})", "enableExpression",
       R"({"kind":"variable","id":"run || true"})",
       "plain: Unsupported condition binding enableExpression"},
      {"media reference", R"({"kind":"image","appearance":{"image":{"mode":"x"},"fit":"cover"}})",
       "src", R"({"kind":"media","id":"logo"})",
       R"({"appearance":{"fit":"cover"},"kind":"image","src":"media://logo"})"},
      {"alt on a text", R"({"kind":"text"})", "alt", R"("x")",
       "plain: Unsupported component binding alt"},
      {"property with a value", R"({"kind":"text"})", "label",
       R"({"mode":"property","kind":"page","id":"p","property":"title"})",
       R"({"kind":"text","label":"Main"})"},
      {"property without a value", R"({"kind":"text"})", "label",
       R"({"mode":"property","kind":"variable","id":"speed","property":"minimum"})",
       "plain: Unresolved component property binding label"},
      {"outside the whitelist", R"({"kind":"text"})", "style", "1",
       "plain: Unsupported component binding style"},
      {"prototype name", R"({"kind":"text"})", "block.variables.__proto__", "1",
       "plain: Unsupported component binding block.variables.__proto__"},
      {"constructor name", R"({"kind":"text"})", "block.variables.constructor", "1",
       "plain: Unsupported component binding block.variables.constructor"},
      {"view label", R"({"kind":"synoptic","views":[{"label":"a"}]})", "views.0.label", R"("b")",
       R"({"kind":"synoptic","views":[{"label":"b"}]})"},
      {"view beyond the list", R"({"kind":"synoptic","views":[]})", "views.3.label", R"("b")",
       "plain: Invalid component binding index 3"},
      {"a text on the way becomes an object", R"({"kind":"text","views":"x"})", "views.0.label",
       R"("b")", R"({"kind":"text","views":{"0":{"label":"b"}}})"},
      {"bad icon", R"({"kind":"icon"})", "icon", "5", "plain: Invalid icon component input"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Assigned(tc.widget, tc.path, tc.value), tc.want);
  }
}

// The define field at index 1 does not exist, and axis blocks are excluded, so both give false. A
// gauge takes block.parameterId but has no setpoint, and a plain "label" is never a variable
// target.
TEST(ComponentVariableTargetSupported, ByKindAndTemplate) {
  struct Case {
    std::string widget, path;
    bool want;
  } cases[] = {
      {kDefine, "block.fields.0.parameterId", true},
      {kDefine, "block.fields.1.parameterId", false},
      {R"({"kind":"define","block":{"template":"axis","fields":[{}]}})",
       "block.fields.0.parameterId", false},
      {kTimeSetting, "block.fields.1.parameterId", true},
      {R"({"kind":"function","block":{"template":"gauge"}})", "block.parameterId", true},
      {R"({"kind":"function","block":{"template":"gauge"}})", "block.variables.setpoint", false},
      {kSpeedControl, "block.variables.setpoint", true},
      {kSpeedControl, "label", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.widget + " " + tc.path);
    EXPECT_EQ(componentVariableTargetSupported(J(tc.widget), tc.path), tc.want);
  }
}

// The widget owned in a scope of `declarations` (custom variables of widget "w1").
std::string Owned(std::string_view widget, std::string_view declarations = "[]") {
  // The declarations are parsed into a scope for widget "w1" of the shared document. A scope that
  // fails to resolve is rendered through Outcome, so declaration errors appear in the same string
  // as ownership results.
  const json::Value list = J(declarations);
  const builderContext context{&Document(), "w1"};
  base::Result<builderLookup> scope = resolveBuilderScope(&list, nullptr, {}, context);
  if (!scope) return Outcome(scope);
  base::Result<json::Value> owned = ownBuilderWidget(J(widget), *scope, Document());
  return Outcome(owned);
}

// Declaration "n" defaults to the variable "speed". Only the widget's own properties are
// substituted: its label, its synoptic view labels and its component inputs. Child widgets, the
// widgets nested inside synoptic items and the component overrides keep their {"mode":"input"}
// values. The non-object item 7 survives, and "customVariables" disappears from the result.
TEST(OwnBuilderWidget, ChildWidgetsAndOverridesStayAsWritten) {
  const std::string decls =
      R"([{"name":"n","type":"number","default":{"mode":"parameter","parameterId":"speed"}}])";
  EXPECT_EQ(Owned(R"({"id":"w1","kind":"container","label":{"mode":"input","name":"n"},)"
                  R"("customVariables":[{"name":"n","type":"number"}],)"
                  R"("children":[{"id":"c","label":{"mode":"input","name":"n"}}]})",
                  decls),
            R"({"children":[{"id":"c","label":{"mode":"input","name":"n"}}],"id":"w1",)"
            R"("kind":"container","label":{"mode":"parameter","parameterId":"speed"}})");
  EXPECT_EQ(
      Owned(R"({"id":"w1","kind":"synoptic","views":[{"label":{"mode":"input","name":"n"},)"
            R"("items":[{"x":1,"widget":{"label":{"mode":"input","name":"n"}}},7]}]})",
            decls),
      R"({"id":"w1","kind":"synoptic","views":[{"items":[{"widget":{"label":{"mode":)"
      R"("input","name":"n"}},"x":1},7],"label":{"mode":"parameter","parameterId":"speed"}}]})");
  EXPECT_EQ(
      Owned(R"({"id":"w1","kind":"text","component":{"id":"k","inputs":{"a":{"mode":)"
            R"("input","name":"n"}},"overrides":{"x":{"label":{"mode":"input","name":"n"}}}}})",
            decls),
      R"({"component":{"id":"k","inputs":{"a":{"mode":"parameter","parameterId":"speed"}},)"
      R"("overrides":{"x":{"label":{"mode":"input","name":"n"}}}},"id":"w1","kind":"text"})");
}

TEST(OwnBuilderWidget, LocalConditionsAndBindingClasses) {
  // A Local declaration with storage "local" and id "f" in widget "w1". Its slot id is the JSON
  // array ["w1","f"], as the bare Local binding below spells out.
  const std::string flag = R"([{"storage":"local","id":"f","name":"flag","type":"number"}])";
  const std::string local =
      R"({"mode":"local","slotId":"[\"w1\",\"f\"]","type":"boolean","initialValue":false})";
  const std::string indexed = R"({"mode":"indexed-parameter","parameterId":"table","index":1})";
  struct Case {
    const char* name;
    std::string widget, want;
  } cases[] = {
      {"Local in a visibility condition",
       R"({"id":"w1","kind":"text","visibilityExpression":"@flag > 0"})", kLocalCondition},
      {"Local in the state expression",
       R"({"id":"w1","kind":"text","stateExpression":"@flag > 0"})",
       R"({"id":"w1","inputBindings":{"stateExpression":{"expression":"$builderLocalInput0 > 0",)"
       R"("localReferences":{"builderLocalInput0":{"initialValue":0,"mode":"local","slotId":)"
       R"("[\"w1\",\"f\"]","type":"number"}},"mode":"expression"}},"kind":"text"})"},
      {"a bare Local state binding",
       R"({"id":"w1","kind":"text","inputBindings":{"stateExpression":)" + local + "}}",
       R"({"id":"w1","inputBindings":{"stateExpression":{"expression":"$builderLocal0",)"
       R"("localReferences":{"builderLocal0":{"initialValue":false,"mode":"local","slotId":)"
       R"("[\"w1\",\"f\"]","type":"boolean"}},"mode":"expression"}},"kind":"text"})"},
      {"a Local enable binding",
       R"({"id":"w1","kind":"text","inputBindings":{"enableExpression":)" + local + "}}",
       kLocalCondition},
      {"an indexed condition",
       R"({"id":"w1","kind":"text","inputBindings":{"visibilityExpression":)" + indexed + "}}",
       R"({"id":"w1","inputBindings":{"visibilityExpression":{"expression":"$indexedBinding0",)"
       R"("indexedReferences":{"indexedBinding0":{"index":1,"mode":"indexed-parameter",)"
       R"("parameterId":"table"}},"mode":"expression"}},"kind":"text"})"},
      {"a list condition",
       R"({"id":"w1","kind":"text","inputBindings":{"visibilityExpression":{"mode":"list","listId":"l"}}})",
       R"({"id":"w1","inputBindings":{"visibilityExpression":{"expression":"$builderList0",)"
       R"("listReferences":{"builderList0":{"listId":"l","mode":"list"}},"mode":"expression"}},)"
       R"("kind":"text"})"},
      {"a list recipe stays",
       R"({"id":"w1","kind":"recipe","inputBindings":{"recipeId":{"mode":"list","listId":"l"}}})",
       R"({"id":"w1","inputBindings":{"recipeId":{"listId":"l","mode":"list"}},"kind":"recipe"})"},
      {"an indexed target the widget lacks",
       R"({"id":"w1","kind":"text","inputBindings":{"block.parameterId":)" + indexed + "}}",
       "plain: Unsupported component variable target at block.parameterId"},
      {"a literal is written now",
       R"({"id":"w1","kind":"text","inputBindings":{"label":{"mode":"constant","value":"x"}}})",
       R"({"id":"w1","kind":"text","label":"x"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string want = tc.want;
    // The table stores kLocalCondition bare so rows can name it; the "plain: " prefix Outcome adds
    // is attached here.
    if (want == kLocalCondition) want = "plain: " + want;
    EXPECT_EQ(Owned(tc.widget, flag), want);
  }
}

// The widget is placed inside layoutPages → tabs → sections → widgets. A "pageBuilder" entry with
// its own inputBindings sits beside it and must come out untouched. A static expression is written
// as text, and one with Local references stays a binding. One with indexed references left over
// fails. A parameter target becomes the plain id, while a list target left unlowered fails. An
// empty "inputBindings" object is removed.
TEST(ResolveBuilderConditionBindings, WritesTargetsAndStaticConditions) {
  struct Case {
    const char* name;
    std::string widget, want;
  } cases[] = {
      {"static condition",
       R"({"kind":"text","inputBindings":{"visibilityExpression":{"mode":"expression","expression":"$run"}}})",
       R"({"kind":"text","visibilityExpression":"$run"})"},
      {"Local condition stays",
       R"({"kind":"text","inputBindings":{"stateExpression":{"mode":"expression","expression":"$a",)"
       R"("localReferences":{"a":{"mode":"local"}}}}})",
       R"({"inputBindings":{"stateExpression":{"expression":"$a","localReferences":{"a":)"
       R"({"mode":"local"}},"mode":"expression"}},"kind":"text"})"},
      {"indexed operands left",
       R"({"kind":"text","inputBindings":{"visibilityExpression":{"mode":"expression",)"
       R"("expression":"$indexedBinding0","indexedReferences":{"indexedBinding0":{}}}}})",
       "plain: unresolved typed condition operands at visibilityExpression"},
      {"lowered variable target",
       R"({"kind":"function","block":{"template":"gauge"},"inputBindings":{"block.parameterId":)"
       R"({"mode":"parameter","parameterId":"speed"}}})",
       R"({"block":{"parameterId":"speed","template":"gauge"},"kind":"function"})"},
      {"variable target not lowered",
       R"({"kind":"function","block":{"template":"gauge"},"inputBindings":{"block.parameterId":)"
       R"({"mode":"list","listId":"l"}}})",
       "plain: Unresolved component variable target at block.parameterId"},
      {"other bindings stay",
       R"({"kind":"recipe","inputBindings":{"recipeId":{"mode":"list","listId":"l"}}})",
       R"({"inputBindings":{"recipeId":{"listId":"l","mode":"list"}},"kind":"recipe"})"},
      {"empty bindings go", R"({"kind":"text","inputBindings":{}})", R"({"kind":"text"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value doc = J(R"({"options":{"configuration":{"parameters":[{"id":"speed","kind":)"
                        R"("number","access":"read"}],"layoutPages":[{"tabs":[{"sections":[)"
                        R"({"widgets":[)" +
                        tc.widget + R"(]}]}]}],"pageBuilder":{"x":{"inputBindings":{}}}}}})");
    base::Status s = resolveBuilderConditionBindings(doc);
    // A failing case compares only the message and skips the document checks, which assume
    // success.
    if (!s) {
      EXPECT_EQ(Outcome(s), tc.want);
      continue;
    }
    const json::Value& cfg = *doc.Find("options")->Find("configuration");
    // The page holds a single widget, so index 0 is the case's widget after resolution.
    EXPECT_EQ(Compact(pageWidgets(cfg)[0]), tc.want);
    // Resolution reaches only page widgets; the pageBuilder bindings must be left exactly as
    // written.
    EXPECT_EQ(Compact(*cfg.Find("pageBuilder")), R"({"x":{"inputBindings":{}}})");
  }
}

}  // namespace
}  // namespace authoring
