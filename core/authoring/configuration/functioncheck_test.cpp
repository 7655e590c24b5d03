// The checks of function blocks, through the configuration check: a block of a legacy function
// page (legacy mode) and the same block in a layout function widget (widget mode).
#include <gtest/gtest.h>

#include <string>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/testing/configuration_fixture.h"
#include "core/machineexpr/expression.h"

namespace authoring {
namespace {

using testing::CheckOutcome;
using testing::WidgetPath;
using testing::WithFunctionBlocks;
using testing::WithWidgets;

// The catalog every rule runs against: "n" a writable number, "readOnly" a read-only number, "g" a
// number with a constant minimum of 5, "t" text, "on" and "off" writable and read-only Booleans,
// "flags" and "levels" arrays, one axis "x" and eight loggers.
constexpr char kKnown[] = R"("parameters":[
    {"id":"n","kind":"number","dataType":"Float","access":"read-write"},
    {"id":"readOnly","kind":"number","dataType":"Float","access":"read"},
    {"id":"g","kind":"number","dataType":"Float","minimum":{"mode":"constant","value":5}},
    {"id":"t","kind":"text","dataType":"String"},
    {"id":"on","kind":"boolean","dataType":"Boolean","access":"read-write"},
    {"id":"off","kind":"boolean","dataType":"Boolean","access":"read"},
    {"id":"flags","kind":"boolean","dataType":"Boolean","access":"read-write","isArray":true},
    {"id":"levels","kind":"number","dataType":"Float","isArray":true}],
  "axes":[{"id":"x"}],
  "loggers":[{"id":"l1"},{"id":"l2"},{"id":"l3"},{"id":"l4"},{"id":"l5"},{"id":"l6"},
    {"id":"l7"},{"id":"l8"}])";

// What a block gives in each mode: "ok", or the member path below the block and the message.
struct Outcome {
  // An empty message means the block is expected to pass, and `at` is then unused.
  std::string at, message;
};
const Outcome kOk{};

// One block under test, with the outcome expected in each mode.
struct Rule {
  std::string name, block;
  Outcome legacy, widget;
};

// Builds the error text the check gives: a block path "B" and member "minimum" with message "M"
// give "authoring [B minimum]: M"; an empty member leaves just the block path.
std::string Expected(const std::string& block, const Outcome& o) {
  if (o.message.empty()) return "ok";
  return "authoring [" + block + (o.at.empty() ? "" : " " + o.at) + "]: " + o.message;
}

// Each rule runs twice on the same block: as the first block of the first section of a legacy
// function page, and as the block of function widget "w" at widget path 0.
void Expect(const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CheckOutcome(WithFunctionBlocks("[" + r.block + "]", kKnown)),
              Expected("functionPages 0 sections 0 blocks 0", r.legacy));
    EXPECT_EQ(CheckOutcome(
                  WithWidgets(R"([{"id":"w","kind":"function","block":)" + r.block + "}]", kKnown)),
              Expected(WidgetPath(0) + " block", r.widget));
  }
}

// Ids cycle through the eight known loggers, so Loggers(10) gives l1 to l8, then l1 and l2 again.
std::string Loggers(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + ("\"l" + std::to_string(i % 8 + 1) + "\"");
  return "[" + out + "]";
}

// Every series reads parameter "n"; only the first id can be set, and the others are s1, s2 and so
// on, so Live(2, "l1") gives "l1" and "s1".
std::string Live(int n, const std::string& first = "s0") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += (i ? "," : "") + std::string(R"({"id":")") + (i ? "s" + std::to_string(i) : first) +
           R"(","source":{"mode":"parameter","parameterId":"n"}})";
  }
  return "[" + out + "]";
}

TEST(FunctionCheck, Buttons) {
  // The same message covers a read-only Boolean, a Boolean array and a number.
  const Outcome writable{"commandSource",
                         "Button commands require a writable OPC UA Boolean variable"};
  const Outcome slot{"commandSource", "Button Local commands require a Boolean slot"};
  auto button = [](const std::string& source) {
    return R"({"id":"b","template":"button","commandSource":)" + source + "}";
  };
  // For "unknown variable" the missing-variable message is reported one member deeper, at
  // "parameterId".
  Expect({
      {"writable Boolean", button(R"({"mode":"parameter","parameterId":"on"})"), kOk, kOk},
      {"read-only Boolean", button(R"({"mode":"parameter","parameterId":"off"})"), writable,
       writable},
      {"Boolean array", button(R"({"mode":"parameter","parameterId":"flags"})"), writable,
       writable},
      {"number", button(R"({"mode":"parameter","parameterId":"n"})"), writable, writable},
      {"unknown variable",
       button(R"({"mode":"parameter","parameterId":"ghost"})"),
       {"commandSource parameterId", "Unknown variable reference ghost"},
       {"commandSource parameterId", "Unknown variable reference ghost"}},
      {"Local Boolean", button(R"({"mode":"local","type":"boolean"})"), kOk, kOk},
      {"Local number", button(R"({"mode":"local","type":"number"})"), slot, slot},
      {"Local without type", button(R"({"mode":"local"})"), slot, slot},
      {"no command", R"({"id":"b","template":"button"})", kOk, kOk},
  });
}

// A record expecting "ghost" as a number makes the button fail in a draft context; one expecting a
// Boolean lets the check pass.
TEST(FunctionCheck, AButtonOnAVariableADraftExpectsAsANumber) {
  const std::string config = WithFunctionBlocks(
      R"([{"id":"b","template":"button","commandSource":{"mode":"parameter","parameterId":"ghost"}}])",
      R"("unresolvedVariables":[{"id":"ghost","label":"G","kind":"number","dataType":"Float"}])");
  validationContext draft;
  EXPECT_EQ(CheckOutcome(config, &draft),
            "authoring [functionPages 0 sections 0 blocks 0 commandSource]: Button commands "
            "require a Boolean catalog leaf");
  validationContext boolean;
  EXPECT_EQ(CheckOutcome(WithFunctionBlocks(R"([{"id":"b","template":"button","commandSource":
      {"mode":"parameter","parameterId":"ghost"}}])",
                                            R"("unresolvedVariables":[{"id":"ghost","label":"G",
      "kind":"boolean","dataType":"Boolean"}])"),
                         &boolean),
            "ok");
  // The reference to the still-missing "ghost" is recorded as a diagnostic rather than failing the
  // check.
  EXPECT_EQ(boolean.diagnostics.size(), 1u);
}

TEST(FunctionCheck, AxisControls) {
  auto control = [](const std::string& members) {
    return R"({"id":"b","template":"speed-control","axisId":"x")" + members + "}";
  };
  const Outcome range{"maximum", "Minimum must be lower than maximum"};
  const Outcome increment{"increment", "Control increment must be greater than zero"};
  // Equal bounds pass for an axis control, unlike a gauge; only legacy mode checks the increment,
  // so the zero and "1 - 2" increments pass as widgets; "g", which states no access, serves as a
  // minimum override because only the setpoint must be writable.
  Expect({
      {"equal bounds", control(R"(,"minimum":10,"maximum":10)"), kOk, kOk},
      {"bounds out of order", control(R"(,"minimum":20,"maximum":10)"), range, range},
      {"constant sources out of order", control(R"(,"minimum":{"mode":"constant","value":2},
         "maximum":{"mode":"expression","expression":"1"})"),
       range, range},
      {"Local bound", control(R"(,"minimum":{"mode":"local","slotId":"s","type":"number"},
         "maximum":1)"),
       kOk, kOk},
      {"unknown axis",
       R"({"id":"b","template":"percentage-control","axisId":"q"})",
       {"axisId", "Unknown reference q"},
       {"axisId", "Unknown reference q"}},
      {"no axis",
       R"({"id":"b","template":"percentage-control"})",
       {"axisId", "Unknown reference "},
       {"axisId", "Unknown reference "}},
      {"writable numeric overrides",
       control(R"(,"variables":{"setpoint":"n","actualSpeed":"readOnly","minimum":"g"})"), kOk,
       kOk},
      {"read-only setpoint",
       control(R"(,"variables":{"setpoint":"readOnly"})"),
       {"variables setpoint", "Axis control setpoint requires a writable catalog leaf"},
       {"variables setpoint", "Axis control setpoint requires a writable catalog leaf"}},
      {"text override",
       control(R"(,"variables":{"actualSpeed":"t"})"),
       {"variables actualSpeed", "Axis control override requires a numeric catalog leaf"},
       {"variables actualSpeed", "Axis control override requires a numeric catalog leaf"}},
      {"array override",
       control(R"(,"variables":{"maximum":"levels"})"),
       {"variables maximum", "Axis control override requires a numeric catalog leaf"},
       {"variables maximum", "Axis control override requires a numeric catalog leaf"}},
      {"constant zero increment", control(R"(,"increment":{"mode":"constant","value":0})"),
       increment, kOk},
      {"negative expression increment", control(R"(,"increment":{"mode":"expression",
         "expression":"1 - 2"})"),
       increment, kOk},
      {"increment of a text variable",
       control(R"(,"increment":{"mode":"parameter",
         "parameterId":"t"})"),
       {"increment parameterId", "Numeric source requires a scalar numeric parameter"},
       {"increment parameterId", "Numeric source requires a scalar numeric parameter"}},
  });
}

// The parameter bound "ghost" is unknown, yet both runs pass: the strict run drops the bound's
// reference, and the draft run keeps exactly one diagnostic because the '@' expression of the
// maximum is not checked.
TEST(FunctionCheck, MissingVariablesOfAxisBoundsAreReportedInDraftModeOnly) {
  const std::string block = R"([{"id":"b","template":"speed-control","axisId":"x",
    "minimum":{"mode":"parameter","parameterId":"ghost"},
    "maximum":{"mode":"expression","expression":"@input + 1"}}])";
  EXPECT_EQ(CheckOutcome(WithFunctionBlocks(block, kKnown)), "ok");
  validationContext draft;
  EXPECT_EQ(CheckOutcome(WithFunctionBlocks(block, kKnown), &draft), "ok");
  ASSERT_EQ(draft.diagnostics.size(), 1u);
  EXPECT_EQ(draft.diagnostics[0].Error(),
            "authoring [functionPages 0 sections 0 blocks 0 minimum parameterId]: Unknown "
            "variable reference ghost");
}

TEST(FunctionCheck, ProgressAndGauges) {
  const Outcome range{"maximum", "Minimum must be lower than maximum"};
  // For "reference of an array element", legacy mode also requires a parameter source to name an
  // entry of the configuration's own list, which "levels.1" is not, while widget mode checks it
  // against the expanded list only; for a gauge on "g" the missing minimum falls back to g's 5, so
  // a maximum of 5 fails and 6 passes.
  Expect({
      {"gauge", R"({"id":"b","template":"gauge","parameterId":"n","minimum":{"mode":"constant",
         "value":0},"maximum":{"mode":"constant","value":10}})",
       kOk, kOk},
      {"equal bounds", R"({"id":"b","template":"progress","parameterId":"n",
         "minimum":{"mode":"constant","value":10},"maximum":{"mode":"constant","value":10}})",
       range, range},
      {"the variable's minimum", R"({"id":"b","template":"gauge","parameterId":"g",
         "maximum":{"mode":"constant","value":5}})",
       range, range},
      {"above the variable's minimum", R"({"id":"b","template":"gauge","parameterId":"g",
         "maximum":{"mode":"constant","value":6}})",
       kOk, kOk},
      {"text variable",
       R"({"id":"b","template":"gauge","parameterId":"t"})",
       {"parameterId", "Numeric source requires a scalar numeric parameter"},
       {"parameterId", "Numeric source requires a scalar numeric parameter"}},
      {"no variable",
       R"({"id":"b","template":"gauge"})",
       {"parameterId", "A variable reference requires a nonempty symbol"},
       {"parameterId", "A variable reference requires a nonempty symbol"}},
      {"reference of a text variable",
       R"({"id":"b","template":"gauge","parameterId":"n",
         "reference":{"mode":"parameter","parameterId":"t"}})",
       {"reference parameterId", "Numeric source requires a scalar numeric parameter"},
       {"reference parameterId", "Numeric source requires a scalar numeric parameter"}},
      {"reference of an array element",
       R"({"id":"b","template":"gauge","parameterId":"n",
         "reference":{"mode":"parameter","parameterId":"levels.1"}})",
       {"reference parameterId", "Unknown variable reference levels.1"},
       kOk},
  });
}

TEST(FunctionCheck, Charts) {
  auto chart = [](const std::string& members) {
    return R"({"id":"b","template":"chart")" + members + "}";
  };
  const Outcome count{"liveSeries",
                      "Charts support at most 12 historical and live series combined"};
  const Outcome unselected{"seriesOptions zz",
                           "Chart series options reference an unselected series"};
  // Eight loggers and four live series make twelve; a repeated logger and options naming an
  // unknown series fail only in legacy mode, the latter passing as a widget because the chart
  // lists neither live series nor reference lines, while an empty referenceLines list is enough to
  // turn that check on; a reference line named "l1" passes because reference lines keep their own
  // id set.
  Expect({
      {"twelve series", chart(R"(,"loggerIds":)" + Loggers(8) + R"(,"liveSeries":)" + Live(4)), kOk,
       kOk},
      {"thirteen series", chart(R"(,"loggerIds":)" + Loggers(8) + R"(,"liveSeries":)" + Live(5)),
       count, count},
      {"a logger twice",
       chart(R"(,"loggerIds":["l1","l1"])"),
       {"loggerIds 1", "Duplicate chart logger"},
       kOk},
      {"unknown logger",
       chart(R"(,"loggerIds":["l1","q"])"),
       {"loggerIds 1", "Unknown reference q"},
       {"loggerIds 1", "Unknown reference q"}},
      {"live series named as a logger",
       chart(R"(,"loggerIds":["l1"],"liveSeries":)" + Live(1, "l1")),
       {"liveSeries 0 id", "Duplicate chart series or reference ID"},
       {"liveSeries 0 id", "Duplicate chart series or reference ID"}},
      {"reference line named as a logger", chart(R"(,"loggerIds":["l1"],"referenceLines":
         [{"id":"l1"},{"id":"r"}])"),
       kOk, kOk},
      {"reference lines of one id",
       chart(R"(,"referenceLines":[{"id":"r"},{"id":"r"}])"),
       {"referenceLines 1 id", "Duplicate chart series or reference ID"},
       {"referenceLines 1 id", "Duplicate chart series or reference ID"}},
      {"live series of a text variable",
       chart(R"(,"liveSeries":[{"id":"s","source":
         {"mode":"parameter","parameterId":"t"}}])"),
       {"liveSeries 0 source parameterId", "Numeric source requires a scalar numeric parameter"},
       {"liveSeries 0 source parameterId", "Numeric source requires a scalar numeric parameter"}},
      {"options of selected series",
       chart(R"(,"loggerIds":["l1"],"liveSeries":)" + Live(1) +
             R"(,"seriesOptions":{"l1":{},"s0":{}})"),
       kOk, kOk},
      {"options of an unselected series", chart(R"(,"loggerIds":["l1"],"seriesOptions":
         {"l1":{},"zz":{}})"),
       unselected, kOk},
      {"options beside reference lines", chart(R"(,"loggerIds":["l1"],"referenceLines":[],
         "seriesOptions":{"zz":{}})"),
       unselected, unselected},
      {"axis bounds of one value",
       chart(R"(,"axisMinimum":{"mode":"constant","value":5},
         "axisMaximum":{"mode":"constant","value":5})"),
       {"axisMaximum", "Minimum must be lower than maximum"},
       kOk},
  });
}

TEST(FunctionCheck, EveryNumericSourceInWidgetMode) {
  // The first three cases pass in legacy mode because only widget mode checks members by their
  // mode, and "$on" reads a Boolean so it fails as a number source; the axis bound on text "t"
  // fails with the bound check's own message in both modes, as the widget pass leaves bounds to
  // AxisControl; the stateExpression string is skipped by the widget pass, so its error comes from
  // another check that runs in both modes.
  Expect({
      {"a source member of any name",
       R"({"id":"b","template":"custom",
         "scale":{"mode":"parameter","parameterId":"t"}})",
       kOk,
       {"scale parameterId", "Numeric source requires a scalar numeric parameter"}},
      {"an expression source",
       R"({"id":"b","template":"custom",
         "scale":{"mode":"expression","expression":"$on"}})",
       kOk,
       {"scale expression", "expression must return number"}},
      {"other modes", R"({"id":"b","template":"custom","scale":{"mode":"local"},
         "other":{"mode":"list"}})",
       kOk, kOk},
      {"the command of a button", R"({"id":"b","template":"button",
         "commandSource":{"mode":"parameter","parameterId":"on"}})",
       kOk, kOk},
      {"the bounds of an axis control",
       R"({"id":"b","template":"speed-control","axisId":"x",
         "minimum":{"mode":"parameter","parameterId":"t"}})",
       {"minimum", "Incompatible event variable"},
       {"minimum", "Incompatible event variable"}},
      {"a numeric bound of an axis control", R"({"id":"b","template":"speed-control",
         "axisId":"x","minimum":{"mode":"parameter","parameterId":"n"},"maximum":5})",
       kOk, kOk},
      {"state expression",
       R"({"id":"b","template":"custom","stateExpression":"$n"})",
       {"stateExpression", "expression must return boolean"},
       {"stateExpression", "expression must return boolean"}},
  });
}

}  // namespace
}  // namespace authoring
