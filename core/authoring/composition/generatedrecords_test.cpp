/*
 * Table-driven tests of the generated-record builders, all run against one shared builder whose
 * field bindings each set up one address situation. Every case compacts the returned record, or
 * "none" when the builder returns nothing, and compares it with an exact expected JSON string, so
 * a change to any key, default or derived value breaks a case. The field tests also check that the
 * input field is unchanged after both builders have run, which is the no-mutation contract the
 * header states.
 */
#include "core/authoring/composition/generatedrecords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;

// Turns an absent result into the text "none", so "no record" and "this record" are checked with
// the same string comparison.
std::string Record(const std::optional<json::Value>& record) {
  return record ? Compact(*record) : "none";
}

// The history fragment every generated signal carries, in the key order the compacted expectations
// use; cases splice it between the binding and the id.
constexpr char kHistory[] = R"("history":{"enabled":false,"mode":"change","retentionDays":30})";
constexpr char kTiming[] = R"("confirm":false,"holdLeaseMs":1500,)";

// One static builder serves every test. Each binding covers one case: readOnly has scale and
// offset but no data type; blankWrite has a write address of spaces only; blank has no usable
// address on either side; writeOnly lacks a read side. The function.b.* keys feed conditions, b
// and readButton feed function buttons under their bare ids, and shortcut.* feed shortcuts under
// their prefixed ids.
const json::Value& Builder() {
  static const json::Value builder = J(R"({"fieldBindings": {
    "readOnly": {"read": {"nodeId": "ns=1;s=R", "scale": 2, "offset": 1}},
    "blankWrite": {"read": {"nodeId": "ns=1;s=R2", "dataType": "Int16"},
                   "write": {"nodeId": "  ", "dataType": "UInt16"}},
    "both": {"read": {"nodeId": "ns=1;s=R3", "dataType": "Float"},
             "write": {"nodeId": "ns=1;s=W3", "dataType": "Double"}},
    "blank": {"read": {"nodeId": " "}, "write": {"nodeId": ""}},
    "writeOnly": {"write": {"nodeId": "ns=1;s=W5", "dataType": "Int32"}},
    "function.b.visibility": {"read": {"nodeId": "ns=1;s=V", "dataType": "Boolean"}},
    "function.b.enable": {"read": {"nodeId": "ns=1;s=E", "dataType": "Boolean"}},
    "b": {"read": {"nodeId": "ns=1;s=BR", "dataType": "Boolean"},
          "write": {"nodeId": "ns=1;s=BW", "dataType": "Boolean"}},
    "readButton": {"read": {"nodeId": "ns=1;s=RB", "dataType": "Boolean"}},
    "shortcut.s": {"write": {"nodeId": "ns=1;s=SW", "dataType": "Boolean"}},
    "shortcut.t": {"read": {"nodeId": "ns=1;s=TR", "dataType": "Boolean"},
                   "write": {"nodeId": "ns=1;s=TW", "dataType": "Boolean"}}}})");
  return builder;
}

// Only readOnly falls back to the "Bool" default, because it has no data type of its own. The
// spaces in blankWrite's write address count as blank, so it writes the read address R2 with the
// write side's UInt16.
TEST(ResolvedWrite, WriteAddressWinsElseTheReadAddress) {
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      // A read-only binding writes its read address with its own data type, else the default.
      {"readOnly", R"({"dataType":"Bool","nodeId":"ns=1;s=R"})"},
      {"blankWrite", R"({"dataType":"UInt16","nodeId":"ns=1;s=R2"})"},
      {"both", R"({"dataType":"Double","nodeId":"ns=1;s=W3"})"},
      {"writeOnly", R"({"dataType":"Int32","nodeId":"ns=1;s=W5"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    EXPECT_EQ(Compact(resolvedWrite(tc.key, Builder(), "Bool")), tc.want);
  }
}

TEST(FieldRecords, SignalAndCommand) {
  struct Case {
    const char* name;
    std::string field;
    std::string signal;
    std::string command;
  };
  // Every field names its signal "sig" and its command "cmd"; each generated command points its
  // feedbackSignalId at "sig", even when no signal is built.
  const std::string r = R"("readSignalId":"sig","writeCommandId":"cmd")";
  // The first case shows the read-only binding's scale 2 and offset 1 reaching the signal binding,
  // the field's own Float becoming the command's data type, and min, max and step reaching the
  // payload for a number. The second case shows a min of 1 dropped from a boolean payload. The
  // third shows an empty label falling back to the id, numericPresentation's unit and decimals
  // landing on the signal, and scalingFormula reaching both records.
  const Case cases[] = {
      {"a read-only binding writes its read address with the field's data type",
       R"({"id":"readOnly","label":"Speed","kind":"number","dataType":"Float","unit":"mm",)"
       R"("decimals":2,"min":0,"max":10,"step":0.5,"roundingMode":"floor",)" +
           r + "}",
       R"({"binding":{"nodeId":"ns=1;s=R","offset":1,"scale":2},"decimals":2,)" +
           std::string(kHistory) +
           R"(,"id":"sig","kind":"number","label":"Speed","permission":"machine.define.read",)"
           R"("roundingMode":"floor","unit":"mm"})",
       R"({"confirm":false,"dataType":"Float","feedbackSignalId":"sig","holdLeaseMs":1500,)"
       R"("id":"cmd","label":"Speed","mode":"write","nodeId":"ns=1;s=R","offValue":false,)"
       R"("payload":{"max":10,"min":0,"step":0.5,"type":"number"},)"
       R"("permission":"machine.define.write","pulseMs":300,"roundingMode":"floor"})"},
      {"a blank write address writes the read address with the write data type",
       R"({"id":"blankWrite","kind":"boolean","min":1,)" + r + "}",
       R"({"binding":{"dataType":"Int16","nodeId":"ns=1;s=R2"},)" + std::string(kHistory) +
           R"(,"id":"sig","kind":"boolean","label":"blankWrite","permission":"machine.define.read"})",
       R"({"confirm":false,"dataType":"UInt16","feedbackSignalId":"sig","holdLeaseMs":1500,)"
       R"("id":"cmd","label":"blankWrite","mode":"write","nodeId":"ns=1;s=R2","offValue":false,)"
       R"("payload":{"type":"boolean"},"permission":"machine.define.write","pulseMs":300})"},
      {"the field's presentation and scaling reach the signal",
       R"({"id":"both","label":"","kind":"text","scalingFormula":"X/10",)"
       R"("numericPresentation":{"unit":"bar","decimals":1},)" +
           r + "}",
       R"({"binding":{"dataType":"Float","nodeId":"ns=1;s=R3","offset":0,"scale":1,)"
       R"("scalingFormula":"X/10"},"decimals":1,)" +
           std::string(kHistory) +
           R"(,"id":"sig","kind":"text","label":"both","permission":"machine.define.read",)"
           R"("unit":"bar"})",
       R"({"confirm":false,"dataType":"Double","feedbackSignalId":"sig","holdLeaseMs":1500,)"
       R"("id":"cmd","label":"both","mode":"write","nodeId":"ns=1;s=W3","offValue":false,)"
       R"("payload":{"type":"text"},"permission":"machine.define.write","pulseMs":300,)"
       R"("scalingFormula":"X/10"})"},
      {"blank addresses give nothing", R"({"id":"blank","kind":"number",)" + r + "}", "none",
       "none"},
      {"no binding gives nothing", R"({"id":"unknown","kind":"number",)" + r + "}", "none", "none"},
      {"no command id gives no command",
       R"({"id":"both","kind":"boolean","readSignalId":"sig","writeCommandId":""})",
       R"({"binding":{"dataType":"Float","nodeId":"ns=1;s=R3"},)" + std::string(kHistory) +
           R"(,"id":"sig","kind":"boolean","label":"both","permission":"machine.define.read"})",
       "none"},
      {"a write-only binding gives a command without a signal",
       R"({"id":"writeOnly","kind":"number",)" + r + "}", "none",
       R"({"confirm":false,"dataType":"Int32","feedbackSignalId":"sig","holdLeaseMs":1500,)"
       R"("id":"cmd","label":"writeOnly","mode":"write","nodeId":"ns=1;s=W5","offValue":false,)"
       R"("payload":{"type":"number"},"permission":"machine.define.write","pulseMs":300})"},
  };
  // Signal and command are built from the same field, and the compact text taken before both runs
  // must match the text afterwards.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const json::Value field = J(tc.field);
    const std::string before = Compact(field);
    EXPECT_EQ(Record(signalFromField(field, Builder(), kDefineReadPermission)), tc.signal);
    EXPECT_EQ(Record(commandFromField(field, Builder(), kDefineWritePermission)), tc.command);
    EXPECT_EQ(Compact(field), before);
  }
}

// Parameter records use "parameter." + id for the signal and that plus ".write" for the command.
// The signal carries no permission, while the command always uses machine.command.
TEST(ParameterRecords, SignalAndCommand) {
  struct Case {
    const char* name;
    const char* parameter;
    std::string signal;
    std::string command;
  };
  // The cases show several defaults. An internal parameter gets an empty nodeId, keeps its
  // internal object on the signal and becomes internalId on the command. Decimals default to 3 for
  // Float and 0 for Int64, and String has no default. A parameter-mode maximum is left out of the
  // payload, while the constant minimum 5 and the step 2 stay in.
  const Case cases[] = {
      {"an Internal read-write parameter",
       R"({"id":"i","label":"Count","kind":"number","dataType":"Float","source":"internal",)"
       R"("access":"read-write","internal":{"id":"slot.i","initialValue":0},"unit":"pz"})",
       R"({"binding":{"dataType":"Float","nodeId":"","offset":0,"scale":1},"decimals":3,)" +
           std::string(kHistory) +
           R"(,"id":"parameter.i","internal":{"id":"slot.i","initialValue":0},"kind":"number",)"
           R"("label":"Count","unit":"pz"})",
       R"({"confirm":false,"dataType":"Float","feedbackSignalId":"parameter.i",)"
       R"("holdLeaseMs":1500,"id":"parameter.i.write","internalId":"slot.i","label":"Count",)"
       R"("mode":"write","nodeId":"","offValue":false,"payload":{"type":"number"},)"
       R"("permission":"machine.command","pulseMs":300})"},
      {"a read parameter has no command; Int64 shows 0 decimals",
       R"({"id":"readOnly","label":"","kind":"text","dataType":"Int64","access":"read"})",
       R"({"binding":{"nodeId":"ns=1;s=R","offset":1,"scale":2},"decimals":0,)" +
           std::string(kHistory) + R"(,"id":"parameter.readOnly","kind":"text","label":""})",
       "none"},
      {"own decimals stay; a String has no default",
       R"({"id":"both","label":"L","kind":"text","dataType":"String","access":"read-write",)"
       R"("format":"%s","roundingMode":"round","numericTransform":{"scale":2}})",
       R"({"binding":{"dataType":"Float","nodeId":"ns=1;s=R3","numericTransform":{"scale":2},)"
       R"("offset":0,"scale":1},"format":"%s",)" +
           std::string(kHistory) +
           R"(,"id":"parameter.both","kind":"text","label":"L","roundingMode":"round"})",
       R"({"confirm":false,"dataType":"Double","feedbackSignalId":"parameter.both",)"
       R"("holdLeaseMs":1500,"id":"parameter.both.write","label":"L","mode":"write",)"
       R"("nodeId":"ns=1;s=W3","numericTransform":{"scale":2},"offValue":false,)"
       R"("payload":{"type":"text"},"permission":"machine.command","pulseMs":300,)"
       R"("roundingMode":"round"})"},
      {"a constant minimum and a parameter maximum",
       R"({"id":"blankWrite","label":"B","kind":"number","dataType":"Int16","decimals":1,)"
       R"("access":"read-write","minimum":{"mode":"constant","value":5},)"
       R"("maximum":{"mode":"parameter","parameterId":"p"},"step":2})",
       R"({"binding":{"dataType":"Int16","nodeId":"ns=1;s=R2"},"decimals":1,)" +
           std::string(kHistory) + R"(,"id":"parameter.blankWrite","kind":"number","label":"B"})",
       R"({"confirm":false,"dataType":"UInt16","feedbackSignalId":"parameter.blankWrite",)"
       R"("holdLeaseMs":1500,"id":"parameter.blankWrite.write","label":"B","mode":"write",)"
       R"("nodeId":"ns=1;s=R2","offValue":false,"payload":{"min":5,"step":2,"type":"number"},)"
       R"("permission":"machine.command","pulseMs":300})"},
      {"structured and array parameters give nothing",
       R"({"id":"both","structured":true,"access":"read-write"})", "none", "none"},
      {"arrays too", R"({"id":"both","isArray":true,"access":"read-write"})", "none", "none"},
      {"an unbound parameter gives nothing",
       R"({"id":"blank","kind":"number","dataType":"Float","access":"read-write"})", "none",
       "none"},
  };
  // A read-only parameter must give a signal and no command; structured, array and unbound
  // parameters must give neither.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const json::Value parameter = J(tc.parameter);
    EXPECT_EQ(Record(signalFromParameter(parameter, Builder())), tc.signal);
    EXPECT_EQ(Record(commandFromParameter(parameter, Builder())), tc.command);
  }
}

// A non-empty visibilityExpression suppresses only the visibility signal. The enable signal is
// still built from the "function.b.enable" binding, and its label is the entry label plus "
// abilitazione".
TEST(ConditionSignal, ExpressionsWinOverBindings) {
  const json::Value block = J(R"({"id":"b","label":"Pump","visibilityExpression":"x > 1"})");
  EXPECT_EQ(Record(conditionSignal(block, Builder(), "visibility", kFunctionPrefix)), "none");
  EXPECT_EQ(Record(conditionSignal(block, Builder(), "enable", kFunctionPrefix)),
            R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=E"},)" + std::string(kHistory) +
                R"(,"id":"function.b.enable","kind":"boolean","label":"Pump abilitazione"})");
  // An empty expression does not count as one, so the "function.b.visibility" binding is used and
  // its label gets " visibilita".
  const json::Value plain = J(R"({"id":"b","label":"Pump","visibilityExpression":""})");
  EXPECT_EQ(Record(conditionSignal(plain, Builder(), "visibility", kFunctionPrefix)),
            R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=V"},)" + std::string(kHistory) +
                R"(,"id":"function.b.visibility","kind":"boolean","label":"Pump visibilita"})");
  // With the shortcut prefix, the lookup key becomes "shortcut.b.visibility", which the builder
  // lacks, so no signal is built.
  EXPECT_EQ(Record(conditionSignal(plain, Builder(), "visibility", kShortcutPrefix)), "none");
}

// Function buttons look up their binding under the bare id, while shortcuts use "shortcut." + id.
// The feedback signal id ends in ".feedback" and its label is the entry label plus " stato", which
// gives " stato" when the label is empty or missing.
TEST(ButtonRecords, FunctionBlocksAndShortcuts) {
  struct Case {
    const char* name;
    const char* entry;
    const char* prefix;
    bool feedback;
    std::string signal;
    std::string command;
  };
  // The command fragment shared by every button case: off value false, no payload value type, and
  // the machine.command permission.
  const std::string hold = R"("offValue":false,"payload":{"type":"none"},)"
                           R"("permission":"machine.command",)";
  // A pulse shortcut becomes mode "hold" with its own pulseMs of 500, and gets no feedbackSignalId
  // because the feedback flag is false. A function command with no label takes its id "b", while
  // the shortcut "t" keeps its empty label.
  const Case cases[] = {
      {"a function button without a label takes its id", R"({"id":"b","mode":"toggle"})",
       kFunctionPrefix, true,
       R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=BR"},)" + std::string(kHistory) +
           R"(,"id":"function.b.feedback","kind":"boolean","label":" stato"})",
       R"({"confirm":false,"dataType":"Boolean","feedbackSignalId":"function.b.feedback",)"
       R"("holdLeaseMs":1500,"id":"function.b","label":"b","mode":"toggle","nodeId":"ns=1;s=BW",)" +
           hold + R"("pulseMs":300,"value":true})"},
      {"a function button needs a write binding", R"({"id":"readButton","label":"R"})",
       kFunctionPrefix, true,
       R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=RB"},)" + std::string(kHistory) +
           R"(,"id":"function.readButton.feedback","kind":"boolean","label":"R stato"})",
       "none"},
      {"a pulse shortcut holds for its own pulse",
       R"({"id":"s","label":"Go","type":"boolean-command","mode":"pulse","pulseMs":500})",
       kShortcutPrefix, false, "none",
       R"({"confirm":false,"dataType":"Boolean","holdLeaseMs":1500,"id":"shortcut.s",)"
       R"("label":"Go","mode":"hold","nodeId":"ns=1;s=SW",)" +
           hold + R"("pulseMs":500,"value":true})"},
      {"a bound shortcut has its feedback",
       R"({"id":"t","label":"","mode":"toggle","pulseMs":300})", kShortcutPrefix, true,
       R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=TR"},)" + std::string(kHistory) +
           R"(,"id":"shortcut.t.feedback","kind":"boolean","label":" stato"})",
       R"({"confirm":false,"dataType":"Boolean","feedbackSignalId":"shortcut.t.feedback",)"
       R"("holdLeaseMs":1500,"id":"shortcut.t","label":"","mode":"toggle","nodeId":"ns=1;s=TW",)" +
           hold + R"("pulseMs":300,"value":true})"},
      {"an unbound button gives nothing", R"({"id":"blank"})", kFunctionPrefix, true, "none",
       "none"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const json::Value entry = J(tc.entry);
    EXPECT_EQ(Record(buttonSignal(entry, Builder(), tc.prefix)), tc.signal);
    EXPECT_EQ(Record(buttonCommand(entry, Builder(), tc.prefix, tc.feedback)), tc.command);
  }
}

}  // namespace
}  // namespace authoring
