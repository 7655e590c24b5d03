/*
 * Tests composeAxes by building a document from a configuration text and a builder text, running
 * the built-in contract on it, and checking three results: the outcome text, the generated signal
 * and command records, and the "signals"/"commands" maps on each axis of the projected
 * configuration. Compose puts the configuration under options and the builder under
 * privateOptions.configurationBuilder, then passes both to composeAxes with empty output arrays.
 * Keys, Axis and Record turn those results into short strings that the tables compare directly.
 * The tests cover which roles a capability set yields, the exact contents of the records, custom
 * commands, cleanup of stale map entries, virtual axes, variable references and failures.
 */
#include "core/authoring/composition/axiscomposition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;
using testing::Outcome;

// One call's results: the outcome text, the signal and command arrays composeAxes filled, and the
// configuration whose axes the tests read the maps from.
struct composed {
  std::string outcome;
  json::Value signals, commands, configuration;
};

// composeAxes over a document whose configuration is `configuration` and whose builder is
// `builder` (JSON texts).
composed Compose(const std::string& configuration, const std::string& builder,
                 const std::vector<resourceSelectionPlan>& plans = {}) {
  // The document has an empty top-level signals list, and the builder sits at
  // privateOptions.configurationBuilder, which is the path the failure messages in
  // FailuresEndTheCall cite.
  json::Value document = J(R"({"signals":[],"options":{"configuration":)" + configuration +
                           R"(},"privateOptions":{"configurationBuilder":)" + builder + "}}");
  // The projected configuration is passed to composeAxes next to the document, and the tests later
  // read the axes' maps from out.configuration.
  json::Value projected = *editMember(editMember(&document, "options"), "configuration");
  const json::Value parsedBuilder =
      *objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  // Both output arrays start empty, so every size check counts only records made by this one call;
  // the outcome is filled in after the call.
  composed out{"", json::Value::NewArray(), json::Value::NewArray(), projected};
  // Outcome turns the call's result into text: "ok" on success, otherwise the message, which
  // FailuresEndTheCall compares word for word.
  out.outcome = Outcome(
      Builtin().composeAxes(document, projected, parsedBuilder, plans, out.signals, out.commands));
  return out;
}

// Every structure of axis x bound.
const std::string kStructures =
    R"("structures":{"define":{"nodeId":"ns=2;s=D"},"program":{"nodeId":"ns=2;s=P"},)"
    R"("status":{"nodeId":"ns=2;s=S"},"in":{"nodeId":"ns=2;s=I"},"out":{"nodeId":"ns=2;s=O"}})";

// Member keys joined by commas in iteration order; for example {"a":1,"b":2} gives "a,b".
std::string Keys(const json::Value* map) {
  std::string out;
  // A missing or non-object map gives "-", which no expected key list equals, so a missing map
  // fails the comparison instead of being dereferenced.
  if (map == nullptr || !map->IsObject()) return "-";
  // The comma goes only before the second and later keys, so no leading or trailing separator
  // appears.
  for (const json::Member& m : map->Obj()) out.append(out.empty() ? "" : ",").append(m.Key());
  return out;
}

// The i-th entry of the projected configuration's axes list, which is where composeAxes's per-axis
// maps are checked.
const json::Value& Axis(const composed& c, size_t i = 0) {
  return listMember(&c.configuration, "axes")[i];
}

// The record of `list` whose id is `id`, as compact JSON.
std::string Record(const json::Value& list, std::string_view id) {
  // "absent" stands in for a missing record so a wrong or missing id shows up as a readable string
  // mismatch.
  const json::Value* r = firstWithID(&list, id);
  return r != nullptr ? Compact(*r) : "absent";
}

// Each row gives capabilities, function blocks and selection plans for axis x and expects the
// sorted key sets of its signal and command maps. Every row binds all structures through
// kStructures.
TEST(ComposeAxes, RolesByCapabilitiesAndControl) {
  struct Case {
    const char* name;
    const char* capabilities;
    const char* blocks;  // function blocks
    std::vector<resourceSelectionPlan> plans;
    const char* signals;
    const char* commands;
  };
  // A selection plan whose two lists name axis x and the percentage role; the last row expects
  // both a percentage signal and a percentage command for x from it.
  const resourceSelectionPlan percentagePlan{"axis",        "virtual",     "w",   "b",
                                             json::Value(), json::Value(), {"x"}, {"percentage"}};
  // The "no capability" row is the baseline every other row extends. "reverse":"yes" in the
  // forward row adds nothing for reverse, so only true enables a capability. A speed-control block
  // without the speed capability still yields setpoint and speed-limit signals, but only
  // programSpeedSetpoint among the new commands.
  const Case cases[] = {
      {"no capability",
       "{}",
       "[]",
       {},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,motorCurrent",
       "actuationType,enabled"},
      {"forward",
       R"({"forward":true,"reverse":"yes"})",
       "[]",
       {},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,forward,forwardManualCommand,forwardMovementType,forwardTimeHoldToLatch,"
       "motorCurrent",
       "actuationType,enabled,forward,forwardMovementType,forwardTimeHoldToLatch"},
      {"speed under speed control",
       R"({"speed":true})",
       R"([{"id":"b","template":"speed-control","axisId":"x"}])",
       {},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,motorCurrent,programSpeedSetpoint,setpointReached,speed,speedAcceleration,"
       "speedDeceleration,speedMaximum,speedMaximumPulse,speedMinimum,speedSetpoint",
       "actuationType,enabled,programSpeedSetpoint,speedAcceleration,speedDeceleration,"
       "speedMaximum,speedMaximumPulse,speedMinimum,speedSetpoint"},
      {"speed limits under speed control without the speed capability",
       "{}",
       R"([{"id":"b","template":"speed-control","axisId":"x"}])",
       {},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,motorCurrent,programSpeedSetpoint,setpointReached,speedMaximum,speedMinimum",
       "actuationType,enabled,programSpeedSetpoint"},
      {"position control",
       R"({"positionControl":true})",
       "[]",
       {},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,inPosition,motorCurrent,position,positionGo,positionSetpoint,"
       "positionerDeceleration,positionerDelayInPosition,positionerMaximumSpeed,"
       "positionerMinimumSpeed,positionerStopRange,positionerToleranceRange",
       "actuationType,enabled,positionGo,positionSetpoint,positionerDeceleration,"
       "positionerDelayInPosition,positionerMaximumSpeed,positionerMinimumSpeed,"
       "positionerStopRange,positionerToleranceRange"},
      {"actual position and physical extra stroke",
       R"({"actualPosition":true,"physicalExtraStroke":true})",
       "[]",
       {},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,extraStrokeActualQuoteForward,extraStrokeActualQuoteReverse,"
       "extraStrokeDeceleration,extraStrokeDesiredSpeed,extraStrokeMaximumSpeed,"
       "extraStrokeMinimumSpeed,extraStrokeStopRange,motorCurrent,physicalExtraStrokeForward,"
       "physicalExtraStrokeReverse,position,positionerDeceleration,positionerDelayInPosition,"
       "positionerMaximumSpeed,positionerMinimumSpeed,positionerStopRange,"
       "positionerToleranceRange",
       "actuationType,enabled,extraStrokeActualQuoteForward,extraStrokeActualQuoteReverse,"
       "extraStrokeDeceleration,extraStrokeDesiredSpeed,extraStrokeMaximumSpeed,"
       "extraStrokeMinimumSpeed,extraStrokeStopRange,positionerDeceleration,"
       "positionerDelayInPosition,positionerMaximumSpeed,positionerMinimumSpeed,"
       "positionerStopRange,positionerToleranceRange"},
      {"reverse, software extra stroke and percentage control by a selection",
       R"({"reverse":true,"softwareExtraStroke":true})",
       "[]",
       {percentagePlan},
       "actuationType,analogInput,axisErrorCode,digitalInput,digitalOutput,driveErrorCode,"
       "enabled,extraStrokeActualQuoteForward,extraStrokeActualQuoteReverse,"
       "extraStrokeDeceleration,extraStrokeDesiredSpeed,extraStrokeMaximumSpeed,"
       "extraStrokeMinimumSpeed,extraStrokeStopRange,motorCurrent,percentage,reverse,"
       "reverseManualCommand,reverseMovementType,reverseTimeHoldToLatch,"
       "softwareExtraStrokeForward,softwareExtraStrokeReverse",
       "actuationType,enabled,extraStrokeActualQuoteForward,extraStrokeActualQuoteReverse,"
       "extraStrokeDeceleration,extraStrokeDesiredSpeed,extraStrokeMaximumSpeed,"
       "extraStrokeMinimumSpeed,extraStrokeStopRange,percentage,reverse,reverseMovementType,"
       "reverseTimeHoldToLatch"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // One axis x, one function page whose single section holds the row's blocks, and a builder
    // that binds every structure of x.
    const composed c =
        Compose(R"({"axes":[{"id":"x","label":"X","capabilities":)" + std::string(tc.capabilities) +
                    R"(}],"functionPages":[{"id":"fp","sections":[{"id":"fs","blocks":)" +
                    tc.blocks + "}]}]}",
                R"({"axisBindings":{"x":{)" + kStructures + "}}}", tc.plans);
    ASSERT_EQ(c.outcome, "ok");
    // Comparing whole key lists checks both that the expected roles are present and that no other
    // role appears.
    EXPECT_EQ(Keys(Axis(c).Find("signals")), tc.signals);
    EXPECT_EQ(Keys(Axis(c).Find("commands")), tc.commands);
    // The array sizes must equal the map sizes, so each map entry has exactly one generated
    // record.
    EXPECT_EQ(c.signals.Arr().size(), Axis(c).Find("signals")->Obj().size());
    EXPECT_EQ(c.commands.Arr().size(), Axis(c).Find("commands")->Obj().size());
  }
}

// Checks complete records. speedDecimalPlaces 2 gives the speed signals 2 decimals and the speed
// setpoint a step of 0.01. speedUnit gives their unit, positionButtonMode "toggle" becomes the
// mode of positionGo, and reverse is bound explicitly with no manual command.
TEST(ComposeAxes, OperationalRecords) {
  const composed c = Compose(
      R"({"axes":[{"id":"x","label":"X","speedDecimalPlaces":2,"speedUnit":"mm/s",)"
      R"("positionButtonMode":"toggle","capabilities":{"speed":true,"forward":true,"reverse":true,)"
      R"("positionControl":true}}]})",
      R"({"axisBindings":{"x":{)" + kStructures +
          R"(,"roles":{"reverse":{"read":{"nodeId":"R"},"write":{"nodeId":"RW","dataType":"Boolean"}}}}}})");
  ASSERT_EQ(c.outcome, "ok");
  const std::string timing = R"("confirm":false,"dataType":"Float","holdLeaseMs":1500,)";
  struct Case {
    const char* id;
    std::string want;
  };
  // All these commands share confirm false, holdLeaseMs 1500, offValue false and pulseMs 300. The
  // position setpoint has no position decimals, so its step is 1. Define fields such as
  // acceleration take the field's own label, no step, and the machine.define.write permission.
  const Case commands[] = {
      {"axis.x.speedsetpoint.write",
       R"({"confirm":false,"dataType":"Float","feedbackSignalId":"axis.x.speedsetpoint",)"
       R"("holdLeaseMs":1500,"id":"axis.x.speedsetpoint.write","label":"X speedSetpoint",)"
       R"("mode":"write","nodeId":"ns=2;s=P.speedReferenceManager.manualSpeed","offValue":false,)"
       R"("payload":{"step":0.01,"type":"number"},"permission":"machine.command","pulseMs":300})"},
      {"axis.x.positionsetpoint.write",
       R"({"confirm":false,"dataType":"Float","feedbackSignalId":"axis.x.positionsetpoint",)"
       R"("holdLeaseMs":1500,"id":"axis.x.positionsetpoint.write","label":"X positionSetpoint",)"
       R"("mode":"write","nodeId":"ns=2;s=P.positioner.semiAuto.positionSetpoint",)"
       R"("offValue":false,"payload":{"step":1,"type":"number"},"permission":"machine.command",)"
       R"("pulseMs":300})"},
      // Jogging forward shows the bound manual command; reverse has none bound.
      {"axis.x.forward.write",
       R"({"confirm":false,"dataType":"Boolean","feedbackSignalId":"axis.x.forwardmanualcommand",)"
       R"("holdLeaseMs":1500,"id":"axis.x.forward.write","label":"X forward","mode":"hold",)"
       R"("nodeId":"ns=2;s=S.actuation.forwardSB","offValue":false,"payload":{"type":"none"},)"
       R"("permission":"machine.command","pulseMs":300,"value":true})"},
      {"axis.x.positiongo.write",
       R"({"confirm":false,"dataType":"Boolean","feedbackSignalId":"axis.x.positiongo",)"
       R"("holdLeaseMs":1500,"id":"axis.x.positiongo.write","label":"X positionGo",)"
       R"("mode":"toggle","nodeId":"ns=2;s=S.positioner.semiAuto.command","offValue":false,)"
       R"("payload":{"type":"none"},"permission":"machine.command","pulseMs":300,"value":true})"},
      {"axis.x.speedacceleration.write",
       R"({"confirm":false,"dataType":"Float","feedbackSignalId":"axis.x.speedacceleration",)"
       R"("holdLeaseMs":1500,"id":"axis.x.speedacceleration.write","label":"Acceleration",)"
       R"("mode":"write","nodeId":"ns=2;s=D.speedReferenceManager.acceleration",)"
       R"("offValue":false,"payload":{"type":"number"},"permission":"machine.define.write",)"
       R"("pulseMs":300})"},
  };
  for (const Case& tc : commands) {
    SCOPED_TRACE(tc.id);
    EXPECT_EQ(Record(c.commands, tc.id), tc.want);
  }
  // Every signal here carries this history object: disabled, recording on change, 30 days of
  // retention.
  const std::string history = R"("history":{"enabled":false,"mode":"change","retentionDays":30},)";
  // Node ids join the structure's node id with a path, for example D +
  // ".speedReferenceManager.maxSpeed". Acceleration shows 3 decimals even though
  // speedDecimalPlaces is 2, while maximum speed follows it with 2 and mm/s. Enabled is a boolean
  // with no decimals, and the UInt32 digital input shows decimals 1.
  const Case signals[] = {
      {"axis.x.speed",
       R"({"binding":{"dataType":"Float","nodeId":"ns=2;s=S.speedReferenceManager.speed",)"
       R"("offset":0,"scale":1},"decimals":2,)" +
           history + R"("id":"axis.x.speed","kind":"number","label":"X speed","unit":"mm/s"})"},
      // Without position decimals the position shows none.
      {"axis.x.position",
       R"({"binding":{"dataType":"Float","nodeId":"ns=2;s=S.positioner.actualPosition",)"
       R"("offset":0,"scale":1},"decimals":0,)" +
           history + R"("id":"axis.x.position","kind":"number","label":"X position"})"},
      // Define roles: the field's label and unit; the read permission except for the open ones.
      {"axis.x.speedmaximum",
       R"({"binding":{"dataType":"Float","nodeId":"ns=2;s=D.speedReferenceManager.maxSpeed",)"
       R"("offset":0,"scale":1},"decimals":2,)" +
           history +
           R"("id":"axis.x.speedmaximum","kind":"number","label":"Maximum speed","unit":"mm/s"})"},
      {"axis.x.speedacceleration",
       R"({"binding":{"dataType":"Float","nodeId":"ns=2;s=D.speedReferenceManager.acceleration",)"
       R"("offset":0,"scale":1},"decimals":3,)" +
           history +
           R"("id":"axis.x.speedacceleration","kind":"number","label":"Acceleration",)"
           R"("permission":"machine.define.read"})"},
      {"axis.x.enabled",
       R"({"binding":{"dataType":"Boolean","nodeId":"ns=2;s=D.enabled","offset":0,"scale":1},)" +
           history + R"("id":"axis.x.enabled","kind":"boolean","label":"Enabled"})"},
      {"axis.x.digitalinput",
       R"({"binding":{"dataType":"UInt32","nodeId":"ns=2;s=I.digitalIN","offset":0,"scale":1},)"
       R"("decimals":1,)" +
           history + R"("id":"axis.x.digitalinput","kind":"number","label":"X digitalInput"})"},
  };
  for (const Case& tc : signals) {
    SCOPED_TRACE(tc.id);
    EXPECT_EQ(Record(c.signals, tc.id), tc.want);
  }
  // The map key keeps the role's own case (speedSetpoint), while the id it names uses the
  // lower-case token (speedsetpoint).
  EXPECT_EQ(Compact(*Axis(c).Find("commands")->Find("speedSetpoint")),
            R"("axis.x.speedsetpoint.write")");
  EXPECT_EQ(Compact(*Axis(c).Find("signals")->Find("speedSetpoint")), R"("axis.x.speedsetpoint")");
}

// Only the forward role is bound and no structures, so no manual-command signal exists. The
// forward command's feedback therefore falls back to the plain axis.x.forward signal, which is
// also the only signal generated.
TEST(ComposeAxes, JogFeedbackWithoutManualCommand) {
  const composed c = Compose(R"({"axes":[{"id":"x","label":"X","capabilities":{"forward":true}}]})",
                             R"({"axisBindings":{"x":{"roles":{"forward":{"read":{"nodeId":"F"},)"
                             R"("write":{"nodeId":"FW","dataType":"Boolean"}}}}}})");
  ASSERT_EQ(c.outcome, "ok");
  EXPECT_EQ(json::TextMember(firstWithID(&c.commands, "axis.x.forward.write"), "feedbackSignalId"),
            "axis.x.forward");
  EXPECT_EQ(Keys(Axis(c).Find("signals")), "forward");
}

// home has a read and a write binding, so it gets a ".feedback" signal and a command that points
// at it. park has only a write binding, so it gets a command with no feedbackSignalId and no
// signal; its non-text label 7 and absent mode both become "". custom.ghost is bound but not
// declared in customCommands, so nothing is made for it.
TEST(ComposeAxes, CustomCommands) {
  const composed c = Compose(
      R"({"axes":[{"id":"x","label":"X","customCommands":[
        {"id":"home","label":"Home","mode":"toggle"},{"id":"park","label":7}]}]})",
      R"({"axisBindings":{"x":{"roles":{
        "custom.home":{"read":{"nodeId":"H"},"write":{"nodeId":"HW","dataType":"Boolean"}},
        "custom.park":{"write":{"nodeId":"PW","dataType":"Boolean"}},
        "custom.ghost":{"read":{"nodeId":"G"},"write":{"nodeId":"GW","dataType":"Boolean"}}}}}})");
  ASSERT_EQ(c.outcome, "ok");
  EXPECT_EQ(Compact(c.signals),
            R"([{"binding":{"nodeId":"H","offset":0,"scale":1},"history":{"enabled":false,)"
            R"("mode":"change","retentionDays":30},"id":"axis.x.custom.home.feedback",)"
            R"("kind":"boolean","label":"Home"}])");
  EXPECT_EQ(Compact(c.commands),
            R"([{"confirm":false,"dataType":"Boolean","feedbackSignalId":)"
            R"("axis.x.custom.home.feedback","holdLeaseMs":1500,"id":"axis.x.custom.home",)"
            R"("label":"Home","mode":"toggle","nodeId":"HW","offValue":false,)"
            R"("payload":{"type":"none"},"permission":"machine.command","pulseMs":300,)"
            R"("value":true},)"
            R"({"confirm":false,"dataType":"Boolean","holdLeaseMs":1500,"id":"axis.x.custom.park",)"
            R"("label":"","mode":"","nodeId":"PW","offValue":false,"payload":{"type":"none"},)"
            R"("permission":"machine.command","pulseMs":300,"value":true}])");
  // Custom entries in both maps are keyed "custom." + the command id.
  EXPECT_EQ(Compact(*Axis(c).Find("signals")), R"({"custom.home":"axis.x.custom.home.feedback"})");
  EXPECT_EQ(Compact(*Axis(c).Find("commands")),
            R"({"custom.home":"axis.x.custom.home","custom.park":"axis.x.custom.park"})");
}

// Entries that name a generated record go when their role lost its address; others stay.
TEST(ComposeAxes, CleansGeneratedMapEntries) {
  struct Case {
    const char* name;
    const char* axis;
    const char* builder;
    const char* signals;
    const char* commands;
  };
  // Row one has no binding, so entries whose values are generated ids for speed, forward and the
  // declared custom home are removed. "other.position", "my.forward" and custom.old, which has no
  // declared command, are kept. In row two only speed applies, so the bound position and
  // percentage entries go, and positionSetpoint goes even though its value's case differs from the
  // generated id.
  const Case cases[] = {
      {"an axis without binding keeps only authored entries",
       R"({"id":"x","label":"X","capabilities":{"speed":true},
           "signals":{"speed":"axis.x.speed","position":"other.position","forward":"axis.x.forward",
                      "custom.old":"axis.x.custom.old.feedback","custom.home":"axis.x.custom.home.feedback"},
           "commands":{"speedSetpoint":"axis.x.speedsetpoint.write","forward":"my.forward",
                       "custom.home":"axis.x.custom.home"},
           "customCommands":[{"id":"home","label":"Home","mode":"hold"}]})",
       "{}", R"({"custom.old":"axis.x.custom.old.feedback","position":"other.position"})",
       R"({"forward":"my.forward"})"},
      {"bound roles get their entries again; a role that no longer applies loses its own",
       R"({"id":"x","label":"X","capabilities":{"speed":true},
           "signals":{"speed":"axis.x.speed","position":"axis.x.position","percentage":"axis.x.percentage"},
           "commands":{"positionSetpoint":"axis.x.positionSetpoint.write"}})",
       R"({"axisBindings":{"x":{"roles":{"speed":{"read":{"nodeId":"S"}},
           "position":{"read":{"nodeId":"P"}},"percentage":{"read":{"nodeId":"Q"}}}}}})",
       R"({"speed":"axis.x.speed"})", "{}"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each row's axis is the only entry of the axes list.
    const composed c = Compose(R"({"axes":[)" + std::string(tc.axis) + "]}", tc.builder);
    ASSERT_EQ(c.outcome, "ok");
    EXPECT_EQ(Compact(*Axis(c).Find("signals")), tc.signals);
    EXPECT_EQ(Compact(*Axis(c).Find("commands")), tc.commands);
  }
}

// The plan names v as its virtual axis and x in its list. Although v has every structure bound, it
// keeps its authored signals map unchanged, gets no commands map, and every generated signal
// belongs to x.
TEST(ComposeAxes, VirtualAxesAreLeftToTheSelections) {
  const resourceSelectionPlan plan{"axis", "v", "w", "b", json::Value(), json::Value(), {"x"}, {}};
  const composed c = Compose(
      R"({"axes":[{"id":"v","signals":{"speed":"axis.v.speed"}},{"id":"x"}]})",
      R"({"axisBindings":{"v":{)" + kStructures + R"(},"x":{)" + kStructures + "}}}", {plan});
  ASSERT_EQ(c.outcome, "ok");
  EXPECT_EQ(Compact(*Axis(c, 0).Find("signals")), R"({"speed":"axis.v.speed"})");
  EXPECT_EQ(Axis(c, 0).Find("commands"), nullptr);
  for (const json::Value& s : c.signals.Arr()) {
    EXPECT_TRUE(json::TextMember(&s, "id").starts_with("axis.x.")) << Compact(s);
  }
  // Makes sure the loop above actually checked at least one record.
  EXPECT_FALSE(c.signals.Arr().empty());
}

TEST(ComposeAxes, VariableReferencesResolveWithACatalog) {
  const std::string configuration =
      R"({"variableCatalogVersion":1,"parameters":[{"id":"v","dataType":"Float","unit":"rpm"}],)"
      R"("axes":[{"id":"x","label":"X","capabilities":{"speed":true}}]})";
  const std::string builder =
      R"({"fieldBindings":{"v":{"read":{"nodeId":"ns=3;s=V"}}},)"
      R"("axisBindings":{"x":{"roles":{"speed":{"read":{"nodeId":"variable://v"}}}}}})";
  const composed c = Compose(configuration, builder);
  ASSERT_EQ(c.outcome, "ok");
  EXPECT_EQ(
      Record(c.signals, "axis.x.speed"),
      R"({"binding":{"dataType":"Float","nodeId":"ns=3;s=V","offset":0,"scale":1},"decimals":3,)"
      R"("history":{"enabled":false,"mode":"change","retentionDays":30},)"
      R"("id":"axis.x.speed","kind":"number","label":"X speed","unit":"rpm"})");
  // Without a catalog the reference stays as written.
  const composed plain = Compose(R"({"parameters":[{"id":"v"}],"axes":[{"id":"x","label":"X",)"
                                 R"("capabilities":{"speed":true}}]})",
                                 builder);
  ASSERT_EQ(plain.outcome, "ok");
  // Without variableCatalogVersion the same builder leaves the node id exactly as written.
  EXPECT_EQ(json::TextMember(objectMember(firstWithID(&plain.signals, "axis.x.speed"), "binding"),
                             "nodeId"),
            "variable://v");
}

// Each row makes composeAxes fail and checks the message and how many signals were already made.
// Those records stay in the list: 11 when the hold-to-latch scale of 2 is refused, and 0 for the
// Int64 role, the unknown reference and the malformed binding.
TEST(ComposeAxes, FailuresEndTheCall) {
  struct Case {
    const char* name;
    std::string configuration;
    std::string builder;
    std::string want;
    size_t signalsBefore;  // records made before the failure stay in the lists
  };
  // Only the forward capability is set, so the first row's failure comes after the baseline and
  // forward signals have been made.
  const std::string axis = R"({"axes":[{"id":"x","label":"X","capabilities":{"forward":true}}]})";
  const Case cases[] = {
      {"a scaled hold-to-latch time", axis,
       R"({"axisBindings":{"x":{)" + kStructures +
           R"(,"roles":{"forwardTimeHoldToLatch":{"read":{"nodeId":"T","scale":2}}}}}})",
       "authoring [privateOptions configurationBuilder axisBindings x roles "
       "forwardTimeHoldToLatch read]: Asse X [x], ruolo forwardTimeHoldToLatch "
       "(axisBindings.x.roles.forwardTimeHoldToLatch.read): TimeHoldToLatch usa millisecondi "
       "PLC (UInt32); la scalatura effettiva deve essere Y=X. L'HMI converte gia i millisecondi "
       "in secondi.",
       11},
      {"a 64-bit numeric role", axis,
       R"({"axisBindings":{"x":{"roles":{"analogInput":{"read":{"nodeId":"A","dataType":"Int64"}}}}}})",
       "plain: Int64/UInt64: la coordinata richiede un binding numerico rappresentabile senza "
       "perdita di precisione",
       0},
      {"an unknown variable reference",
       R"({"variableCatalogVersion":1,"parameters":[],"axes":[{"id":"x"}]})",
       R"({"axisBindings":{"x":{"roles":{"speed":{"read":{"nodeId":"variable://nope"}}}}}})",
       "authoring []: Unknown variable reference nope", 0},
      {"a binding the contract refuses", axis, R"({"axisBindings":{"x":[]}})", "", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const composed c = Compose(tc.configuration, tc.builder);
    // An empty expected text means only the failure itself is checked, not its wording.
    if (tc.want.empty()) {
      EXPECT_NE(c.outcome, "ok");
    } else {
      EXPECT_EQ(c.outcome, tc.want);
    }
    // Records made before the failure are not rolled back, so the count must match exactly.
    EXPECT_EQ(c.signals.Arr().size(), tc.signalsBefore);
  }
}

}  // namespace
}  // namespace authoring
