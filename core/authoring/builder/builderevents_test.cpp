/*
 * Exercises the two builder event services through table-driven cases, each building a
 * machine-module document from JSON text fragments (variables, a one-page layout, widgets) and
 * comparing the Outcome text of the returned status with an expected string. Time-field cases also
 * read the rewritten field back from the first page's widgets and compare its written JSON. One
 * check inspects the Issue attached to a missing-variable failure. Validation cases cover
 * set-variable targets and values, navigate destinations, and the order in which Local state, the
 * property walk and events are checked.
 */
#include "core/authoring/builder/builderevents.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/builder/localstate.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// The variables every Document carries, spliced into the configuration as a "parameters" member
// ending in a comma. Any `extra` text must therefore be whole members that also end in a comma, as
// `"valueLists":[...],` does. They cover a writable and a read-only number, a number without
// dataType, text, state, boolean and an array.
constexpr char kVariables[] = R"("parameters":[
  {"id":"speed","kind":"number","access":"read-write","dataType":"Float"},
  {"id":"limit","kind":"number","access":"read","dataType":"Int16"},
  {"id":"bare","kind":"number","access":"read-write"},
  {"id":"name","kind":"text","access":"read-write"},
  {"id":"mode","kind":"state","access":"read-write"},
  {"id":"run","kind":"boolean","access":"read-write"},
  {"id":"table","kind":"number","access":"read-write","isArray":true}],)";

// A document whose pages hold `widgets` (a JSON list) on their first page, with the variables
// above and `extra` members in the configuration.
std::string Document(std::string_view widgets, std::string_view extra = "",
                     std::string_view pages = "") {
  // The first page has id "p" and label "Main", with one tab and one section holding `widgets`.
  // `pages` is appended after that page inside the layoutPages array, so it must begin with a
  // comma, as twoMains does.
  return R"({"options":{"configuration":{)" + std::string(kVariables) + std::string(extra) +
         R"("layoutPages":[{"id":"p","label":"Main","tabs":[{"sections":[{"widgets":)" +
         std::string(widgets) + "}]}]}" + std::string(pages) + "]}}}";
}

// A time-setting widget "t" with one field "f" whose remaining members are `field`.
std::string TimeWidget(std::string_view field, std::string_view templ = "time-setting") {
  // `field` is member text without braces, placed after the "id":"f" member. `templ` replaces the
  // block template so a widget of another template can be checked for being left alone.
  return R"([{"id":"t","kind":"function","block":{"template":")" + std::string(templ) +
         R"(","fields":[{"id":"f",)" + std::string(field) + "}]}}]";
}

// Expected texts list members in alphabetical key order, as the written output gives them. A
// read-only variable drops an existing writeCommandId, a variable without dataType gets dataType
// null, an empty parameterId leaves the field untouched (stale writeCommandId included), and a
// non-time-setting block is skipped even when it names an unknown variable.
TEST(ResolveBuilderTimeFields, FillsSignalAndCommandIDs) {
  struct Case {
    const char* name;
    std::string field, templ, want;
  } cases[] = {
      {"read-write", R"("parameterId":"speed")", "time-setting",
       R"({"dataType":"Float","id":"f","parameterId":"speed","readSignalId":"parameter.speed",)"
       R"("writeCommandId":"parameter.speed.write"})"},
      {"read-only loses its write command", R"("parameterId":"limit","writeCommandId":"old")",
       "time-setting",
       R"({"dataType":"Int16","id":"f","parameterId":"limit","readSignalId":"parameter.limit"})"},
      {"no data type", R"("parameterId":"bare")", "time-setting",
       R"({"dataType":null,"id":"f","parameterId":"bare","readSignalId":"parameter.bare",)"
       R"("writeCommandId":"parameter.bare.write"})"},
      {"empty id stays", R"("parameterId":"","writeCommandId":"old")", "time-setting",
       R"({"id":"f","parameterId":"","writeCommandId":"old"})"},
      {"other template stays", R"("parameterId":"nowhere")", "button",
       R"({"id":"f","parameterId":"nowhere"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value doc = J(Document(TimeWidget(tc.field, tc.templ)));
    ASSERT_EQ(Outcome(resolveBuilderTimeFields(doc)), "ok");
    // The field is reached through pageWidgets of the configuration: first widget, then
    // block.fields[0].
    const json::Value& field = pageWidgets(*doc.Find("options")->Find("configuration"))[0]
                                   .Find("block")
                                   ->Find("fields")
                                   ->Arr()[0];
    EXPECT_EQ(*json::Write(field), tc.want);
  }
}

// A missing variable fails with an authoring Issue whose path holds the widget and field ids as
// written, not a path from the document root. Text and array variables fail with plain errors
// instead.
TEST(ResolveBuilderTimeFields, RefusesMissingAndNonNumericVariables) {
  struct Case {
    const char* name;
    std::string field, want;
  } cases[] = {
      {"missing: ids as written, not a root path", R"("parameterId":"gone")",
       "authoring [widgets t block fields f parameterId]: Unknown variable reference gone"},
      {"text", R"("parameterId":"name")", "plain: Unknown numeric time variable name"},
      {"array", R"("parameterId":"table")", "plain: Unknown numeric time variable table"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value doc = J(Document(TimeWidget(tc.field)));
    base::Status s = resolveBuilderTimeFields(doc);
    EXPECT_EQ(Outcome(s), tc.want);
  }
  // The missing case is repeated so the attached Issue's code and variable id can be checked, not
  // just its message.
  json::Value doc = J(Document(TimeWidget(R"("parameterId":"gone")")));
  base::Status s = resolveBuilderTimeFields(doc);
  ASSERT_FALSE(s);
  const Issue* issue = IssueOf(s.error());
  ASSERT_NE(issue, nullptr);
  EXPECT_EQ(issue->Code, "missing-variable-reference");
  EXPECT_EQ(issue->VariableID, "gone");
}

// A widget "w" whose "press" event runs `action`.
std::string Pressing(std::string_view action) {
  // `action` is spliced in as list elements, so several comma-separated actions fit in one press
  // event, as the "other action types pass" case uses.
  return R"([{"id":"w","kind":"text","events":{"press":[)" + std::string(action) + "]}}]";
}

// Target and value are JSON text inserted verbatim, so either may be a plain literal or a mode
// object.
std::string Set(std::string_view target, std::string_view value) {
  return R"({"type":"set-variable","target":)" + std::string(target) + R"(,"value":)" +
         std::string(value) + "}";
}

// Parameter-mode references to a writable number (speed), a text variable (name) and a boolean
// (run).
constexpr char kSpeed[] = R"({"mode":"parameter","parameterId":"speed"})";
constexpr char kName[] = R"({"mode":"parameter","parameterId":"name"})";
constexpr char kRun[] = R"({"mode":"parameter","parameterId":"run"})";

// A local-mode slot of widget "w" and slot "d", its id built by localSlotID. `initial` is JSON
// text parsed by J, so "\"a\"" gives a text initial value. The slot is written back to text for
// splicing.
std::string Local(std::string_view type, std::string_view initial) {
  json::Value slot = json::Value::NewObject();
  slot.Obj().Set("mode", json::Value::String("local"));
  slot.Obj().Set("slotId", json::Value::String(localSlotID("w", "d")));
  slot.Obj().Set("type", json::Value::String(type));
  slot.Obj().Set("initialValue", J(initial));
  return *json::Write(slot);
}

// L is the prefix every failure carries, naming the widget and the event. A missing variable
// reports "not writable" like a read-only or array one. A state variable accepts text, a media
// property passes unresolved, a custom-mode value is refused, and actions of other types pass, the
// bare 7 included.
TEST(ValidateBuilderEvents, SetVariableTargetsAndValues) {
  const std::string L = "plain: Widget w / press: ";
  struct Case {
    const char* name;
    std::string action, want;
  } cases[] = {
      {"number to a number", Set(kSpeed, "5"), "ok"},
      {"number to a text variable", Set(kName, "5"), L + "incompatible value"},
      {"text to a text variable", Set(kName, R"("5")"), "ok"},
      {"state reads as text", Set(R"({"mode":"parameter","parameterId":"mode"})", R"("a")"), "ok"},
      {"read-only", Set(R"({"mode":"parameter","parameterId":"limit"})", "1"),
       L + "variable is not writable: limit"},
      {"array", Set(R"({"mode":"parameter","parameterId":"table"})", "1"),
       L + "variable is not writable: table"},
      {"missing", Set(R"({"mode":"parameter","parameterId":"gone"})", "1"),
       L + "variable is not writable: gone"},
      {"no target", R"({"type":"set-variable","value":1})", L + "unresolved write target"},
      {"local target", Set(Local("number", "0"), "3"), "ok"},
      {"local target, wrong value", Set(Local("number", "0"), "true"), L + "incompatible value"},
      {"constant", Set(kRun, R"({"mode":"constant","value":true})"), "ok"},
      {"constant of another kind", Set(kRun, R"({"mode":"constant","value":1})"),
       L + "incompatible value"},
      {"variable value", Set(kName, R"({"mode":"parameter","parameterId":"mode"})"), "ok"},
      {"variable value of another kind",
       Set(kSpeed, R"({"mode":"parameter","parameterId":"name"})"),
       L + "incompatible variable name"},
      {"local value", Set(kSpeed, Local("number", "2")), "ok"},
      {"local value of another type", Set(kSpeed, Local("boolean", "false")),
       L + "incompatible Local value"},
      {"expression naming a text variable",
       Set(kName, R"({"mode":"expression","expression":"$name"})"), L + "invalid expression"},
      {"runtime symbol",
       Set(kRun, R"({"mode":"expression","expression":"$vorn.runtime.user.authenticated"})"), "ok"},
      {"unknown name", Set(kRun, R"({"mode":"expression","expression":"$nobody"})"),
       L + "invalid expression"},
      {"local reference and property operands",
       Set(kSpeed, R"({"mode":"expression","expression":"$a + $b",)"
                   R"("localReferences":{"a":{"type":"number"}},)"
                   R"("properties":{"b":{"kind":"variable","id":"speed","property":"decimals"}}})"),
       "ok"},
      {"property of the expected kind",
       Set(kName, R"({"mode":"property","kind":"page","id":"p","property":"icon"})"), "ok"},
      {"property of another kind",
       Set(kSpeed, R"({"mode":"property","kind":"page","id":"p","property":"title"})"),
       L + "invalid resource property"},
      {"media property, never resolved",
       Set(kSpeed, R"({"mode":"property","kind":"media","id":"m","property":"width"})"), "ok"},
      {"page reference", Set(kName, R"({"kind":"page","id":"p"})"), "ok"},
      {"axis reference", Set(kName, R"({"kind":"axis","id":"p"})"), L + "invalid reference"},
      {"list value", Set(kSpeed, R"({"mode":"list","listId":"colors","expression":"$speed"})"),
       "ok"},
      {"missing list", Set(kSpeed, R"({"mode":"list","listId":"gone"})"), L + "missing list"},
      {"bad list expression", Set(kSpeed, R"({"mode":"list","listId":"colors","expression":"(("})"),
       L + "invalid list expression"},
      {"custom variable", Set(kSpeed, R"({"mode":"custom","id":"c"})"),
       L + "unresolved custom variable"},
      {"other action types pass", R"({"type":"login"},{"type":"logout"},7)", "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Every document declares the value list "colors", so list-mode values naming it resolve and
    // "gone" does not.
    EXPECT_EQ(Outcome(validateBuilderEvents(
                  J(Document(Pressing(tc.action), R"("valueLists":[{"id":"colors"}],)")))),
              tc.want);
  }
}

TEST(ValidateBuilderEvents, NavigateDestinations) {
  // Adds page "q", which shares the label "Main" with page "p", and page "Main2" labelled "Other".
  // Together with the last case's page whose id is "Main", these show that an id match wins over a
  // label that two pages share.
  const std::string twoMains = R"(,{"id":"q","label":"Main"},{"id":"Main2","label":"Other"})";
  struct Case {
    const char* name;
    std::string page, pages, want;
  } cases[] = {
      {"by id", R"("q")", twoMains, "ok"},
      {"label shared by two pages", R"("Main")", twoMains,
       "plain: Widget w / press: destination page not found or ambiguous: Main"},
      {"an id wins over labels", R"("Main")", twoMains + R"(,{"id":"Main"})", "ok"},
      {"unique label", R"("Other")", twoMains, "ok"},
      {"constant", R"({"mode":"constant","value":"nowhere"})", "",
       "plain: Widget w / press: destination page not found or ambiguous: nowhere"},
      {"not a string", "3", "", "plain: Widget w / press: incompatible value"},
      {"expression is not examined further",
       R"({"mode":"expression","expression":"$vorn.runtime.language"})", "", "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The page value is spliced raw, so a quoted id, a mode object or the bare 3 can be given.
    std::string action = R"({"type":"navigate","page":)" + tc.page + "}";
    EXPECT_EQ(Outcome(validateBuilderEvents(J(Document(Pressing(action), "", tc.pages)))), tc.want);
  }
}

// No configuration passes. A missing page-kind source reports "Missing page property", and
// variable and axis kinds report "Missing resource property". Media is skipped, nothing inside
// initialValue is walked, and a source nested inside another source is. The property walk runs
// before events, which would otherwise fail on the target-less set-variable. Events are visited in
// byte order of their names, so "click" before "release". Local state, here a number slot with a
// text initial value, is checked first of all.
TEST(ValidateBuilderEvents, PropertyWalkAndOrder) {
  struct Case {
    const char* name;
    std::string document, want;
  } cases[] = {
      {"no configuration", R"({"options":{}})", "ok"},
      {"missing page property",
       Document(R"([{"id":"w","titleSource":{"mode":"property","kind":"page","id":"x",)"
                R"("property":"title"}}])"),
       "plain: Missing page property: x"},
      {"missing variable property",
       Document(R"([{"id":"w","box":{"mode":"property","kind":"variable","id":"x",)"
                R"("property":"unit"}}])"),
       "plain: Missing resource property: x"},
      {"media is skipped",
       Document(R"([{"id":"w","x":{"mode":"property","kind":"media","id":"m",)"
                R"("property":"width"}}])"),
       "ok"},
      {"initial values are not entered",
       Document(R"([{"id":"w","x":{"initialValue":{"mode":"property","kind":"page","id":"x",)"
                R"("property":"title"}}}])"),
       "ok"},
      {"inside a property source",
       Document(R"([{"id":"w","x":{"mode":"property","kind":"page","id":"p","property":"title",)"
                R"("y":{"mode":"property","kind":"axis","id":"a","property":"title"}}}])"),
       "plain: Missing resource property: a"},
      {"the property walk comes before events",
       Document(R"([{"id":"w","events":{"press":[{"type":"set-variable"}]},)"
                R"("z":{"mode":"property","kind":"page","id":"x","property":"title"}}])"),
       "plain: Missing page property: x"},
      {"events in byte order",
       Document(R"([{"id":"w","events":{"release":[{"type":"set-variable"}],)"
                R"("click":[{"type":"navigate","page":"gone"}]}}])"),
       "plain: Widget w / click: destination page not found or ambiguous: gone"},
      {"Local state first",
       Document(R"([{"id":"w","events":{"press":[{"type":"set-variable"}]},"x":)" +
                Local("number", "\"a\"") + "}]"),
       "plain: Local is only valid as a typed presentation slot"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Outcome(validateBuilderEvents(J(tc.document))), tc.want);
  }
}

}  // namespace
}  // namespace authoring
