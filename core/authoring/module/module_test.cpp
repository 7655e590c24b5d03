/*
 * Exercises refineModuleWithContext in strict and draft mode together with
 * canonicalDraftAxisChannels, scalarArrayIndex and the scalar-array metadata bounds.
 * ModuleContract loads, once, a contract whose axis role tables feed the draft channels and whose
 * builder schema and module effects let the same checks run through parseRoot. Module, Options and
 * AxisPanel compose module texts by concatenation. Each table-driven test compares Outcome's "ok"
 * or "authoring [path]: message" text, so expected paths reveal which check runs first and which
 * fault wins.
 */
#include "core/authoring/module/module.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/authoring/module/draftmode.h"
#include "core/authoring/module/internal/numericmetadata.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::J;
using testing::Outcome;

// A contract with the axis role tables, a strict configuration builder and the two module
// effects on roots that accept any module.
const contract& ModuleContract() {
  // Static, so the contract is loaded once and shared. The tables give speedMaximum and Velocità
  // Max as define fields and position and speedMaximum as operational roles, so draft channels
  // include both written forms and tokens. The builder object is strict, making an extra member an
  // Unrecognized field, and loggerBindings defaults to an empty object; module and draftModule run
  // the machine-module effects at refinement, which is what lets parseRoot reach these checks.
  static const contract c =
      Fixture()
          .tables(
              R"({"axisDefineFieldDefinitions":[{"role":"speedMaximum"},{"role":"Velocità Max"}],
                      "axisOperationalRoleDefinitions":[{"role":"position"},{"role":"speedMaximum"}],
                      "linearizationFieldDefinitions":[]})")
          .def("str", "ZodString", "", R"("type":"string")")
          .def("optstr", "ZodOptional", R"("inner":"str")")
          .def("binding", "ZodObject",
               R"("unknown":"strict","fields":{"nodeId":"optstr","dataType":"optstr"},)"
               R"("order":["nodeId","dataType"])")
          .def("bindings", "ZodRecord", R"("key":"str","inner":"binding")")
          .def("loggers", "ZodDefault", R"("inner":"bindings","default":{})")
          .def("unknown", "ZodUnknown")
          .def("variables", "ZodRecord", R"("key":"str","inner":"unknown")")
          .def("recipes", "ZodRecord", R"("key":"str","inner":"variables")")
          .def("optrecipes", "ZodOptional", R"("inner":"recipes")")
          .def("builder", "ZodObject",
               R"("unknown":"strict","fields":{"loggerBindings":"loggers",)"
               R"("recipeBindings":"optrecipes"},"order":["loggerBindings","recipeBindings"])")
          .def("module", "ZodEffects",
               R"("inner":"unknown","effect":"machine-module","phase":"refinement")")
          .def("draftModule", "ZodEffects",
               R"("inner":"unknown","effect":"machine-module-draft","phase":"refinement")")
          .root("configurationBuilderSchema", "builder")
          .root("machineModuleConfigSchema", "module")
          .root("machineModuleDraftConfigSchema", "draftModule")
          .load();
  return c;
}

// A module with signals s1 and s2, commands of each mode, axis x with a custom command, a
// logger L and a recipe R, and `more` members.
std::string Module(const std::string& more) {
  // `more` follows "alarms":[], so it must be one or more members without a leading comma; when it
  // repeats components or alarms the text holds that key twice, and those cases expect the later
  // value to be the one checked. Command bare is a hold command whose latchMs is null, while hold
  // has a latch.
  return R"({"signals":[{"id":"s1"},{"id":"s2"}],
    "commands":[{"id":"pulse","mode":"pulse"},{"id":"hold","mode":"hold","latchMs":100},
                {"id":"bare","mode":"hold","latchMs":null},{"id":"toggle","mode":"toggle","feedbackSignalId":"s1"}],
    "components":[],"alarms":[],)" +
         more + "}";
}

std::string Options(const std::string& hmi, const std::string& axes = "[]") {
  // Returns the options member text for Module: axes default to none, logger L has dataType Float
  // and recipe R has the single variable v1, which the builder cases bind against.
  return R"("options":{"configuration":{"axes":)" + axes +
         R"(,"loggers":[{"id":"L","dataType":"Float"}],"recipes":[{"id":"R","variables":[{"id":"v1"}]}]},"hmi":)" +
         hmi + "}";
}

TEST(RefineModule, ReferencesInStepOrder) {
  const std::string m = "authoring [m ";
  // Each case holds a module text and the outcome it must give in both strict and draft mode;
  // several modules carry two faults so the expectation shows which check runs first, e.g. a
  // repeated signal ahead of a repeated command and a nested lookup ahead of a repeated signal.
  struct Case {
    std::string name, module, want;
  } cases[] = {
      {"repeated signal",
       R"({"signals":[{"id":"a"},{"id":"b"},{"id":"a"}],"commands":[{"id":"a"},{"id":"a"}]})",
       m + "signals 2 id]: Duplicate id: a"},
      {"repeated alarm",
       R"({"commands":[{"id":"c"}],"components":[{"id":"k"}],"alarms":[{"id":"x"},{"id":"x"}]})",
       m + "alarms 1 id]: Duplicate id: x"},
      {"motor roles in byte order",
       Module(
           R"("components":[{"type":"motor","signals":{"running":"zz","fault":"ww","atPosition":"yy"}}])"),
       m + "components 0 signals atPosition]: Unknown signals reference: yy"},
      {"motor commands after its signals",
       Module(
           R"("components":[{"type":"motor","signals":{"running":"s1","speed":""},"commands":{"stop":"c9","forward":"pulse"}}])"),
       m + "components 0 commands stop]: Unknown commands reference: c9"},
      {"indicator without a signal and value without a command",
       Module(
           R"("components":[{"id":"a","type":"indicator","signal":""},{"id":"b","type":"value","signal":"s1"},
                          {"id":"c","type":"value","signal":7}])"),
       "ok"},
      {"value command",
       Module(R"("components":[{"id":"a","type":"indicator","signal":"s2","command":"nope"},
                          {"id":"b","type":"value","signal":"s1","command":"nope"}])"),
       m + "components 1 command]: Unknown commands reference: nope"},
      {"alarm signal",
       Module(R"("alarms":[{"id":"a","signalId":"s1"},{"id":"b","signalId":"s9"}])"),
       m + "alarms 1 signalId]: Unknown signals reference: s9"},
      {"command feedback", R"({"signals":[],"commands":[{"id":"c","feedbackSignalId":"f"}]})",
       m + "commands 0 feedbackSignalId]: Unknown signals reference: f"},
      {"axis references",
       Module(Options("{}", R"([{"id":"x","signals":{"pos":"s1"},"commands":{"jog":"j"}}])")),
       m + "options configuration axes 0 commands jog]: Unknown commands reference: j"},
      {"manual signals", Module(Options(R"({"manuals":[{"signals":{"home":"h"}}]})")),
       m + "options hmi manuals 0 signals home]: Unknown signals reference: h"},
      {"hold-retain on a hold command with a latch",
       Module(Options(R"({"manuals":[{"commands":{"forward":"hold"},
                          "movement":{"forward":"hold-retain","reverse":"toggle"}}]})")),
       "ok"},
      {"hold-retain without a latch",
       Module(Options(
           R"({"manuals":[{"commands":{"forward":"bare"},"movement":{"forward":"hold-retain"}}]})")),
       m + "options hmi manuals 0 movement forward]: Manual movement type does not match command "
           "mode"},
      {"toggle against a pulse command",
       Module(Options(R"({"manuals":[{"commands":{"forward":"hold","reverse":"pulse"},
                          "movement":{"forward":"hold","reverse":"toggle"}}]})")),
       m + "options hmi manuals 0 movement reverse]: Manual movement type does not match command "
           "mode"},
      {"custom command",
       Module(
           Options(R"({"manuals":[{"customCommands":[{"commandId":"toggle","feedbackSignalId":"s1"},
                                            {"commandId":"toggle","feedbackSignalId":"f2"}]}]})")),
       m + "options hmi manuals 0 customCommands 1 feedbackSignalId]: Unknown signals reference: "
           "f2"},
      {"sensor", Module(Options(R"({"sensors":[{"signalId":"s1"},{"signalId":"s3"}]})")),
       m + "options hmi sensors 1 signalId]: Unknown signals reference: s3"},
      {"panel parameter", Module(Options(R"({"parameters":[{"signalId":"s1","commandId":"c3"}]})")),
       m + "options hmi parameters 0 commandId]: Unknown commands reference: c3"},
      {"utility", Module(Options(R"({"utilities":[{"feedbackSignalId":"s4","commandId":"c4"}]})")),
       m + "options hmi utilities 0 feedbackSignalId]: Unknown signals reference: s4"},
      {"nested lookups come first",
       R"({"signals":[{"id":"a"},{"id":"a"}],"options":{"configuration":{"w":{"mode":"list",
         "listId":"l","lookup":[1]}}}})",
       m + "options configuration w lookup]: nested lookup requires a scalar"},
      {"sections of other types count as empty",
       Module(R"("options":{"configuration":{"axes":{}},"hmi":{"manuals":"x","sensors":7}})"),
       "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value module = J(tc.module);
    EXPECT_EQ(Outcome(refineModuleWithContext(ModuleContract(), &module, Segments{"m"}, nullptr)),
              tc.want);
    // None of these modules names a generated axis channel, so the draft run must give the strict
    // outcome and record no diagnostic.
    validationContext draft;
    EXPECT_EQ(Outcome(refineModuleWithContext(ModuleContract(), &module, Segments{"m"}, &draft)),
              tc.want);
    EXPECT_TRUE(draft.diagnostics.empty());
  }
}

TEST(RefineModule, ConfigurationBuilderBindings) {
  const std::string builder = "authoring [m privateOptions configurationBuilder ";
  // privateOptions is appended after Options, so a non-empty value starts with a comma; the
  // expected paths show logger keys and recipe variable keys checked in byte order.
  struct Case {
    std::string name, privateOptions, want;
  } cases[] = {
      {"no private options", "", "ok"},
      {"no builder", R"(,"privateOptions":{})", "ok"},
      {"a null builder is parsed", R"(,"privateOptions":{"configurationBuilder":null})",
       "authoring [m privateOptions configurationBuilder]: Expected object"},
      {"a builder that breaks its schema",
       R"(,"privateOptions":{"configurationBuilder":{"loggerBindings":{"L":{"nodeId":5}}}})",
       builder + "loggerBindings L nodeId]: Expected string"},
      {"logger bindings in byte order",
       R"(,"privateOptions":{"configurationBuilder":{"loggerBindings":{"Z":{},"A":{}}}})",
       builder + "loggerBindings A]: Logger binding has no matching logger definition"},
      {"logger binding of another type",
       R"(,"privateOptions":{"configurationBuilder":{"loggerBindings":{"L":{"nodeId":"n","dataType":"Int32"}}}})",
       builder +
           "loggerBindings L dataType]: Logger binding type does not match logger definition"},
      {"logger binding without a node is not compared",
       R"(,"privateOptions":{"configurationBuilder":{"loggerBindings":{"L":{"nodeId":"","dataType":"Int32"}}}})",
       "ok"},
      {"logger binding of the same type",
       R"(,"privateOptions":{"configurationBuilder":{"loggerBindings":{"L":{"nodeId":"n","dataType":"Float"}}}})",
       "ok"},
      {"recipe binding without a recipe",
       R"(,"privateOptions":{"configurationBuilder":{"recipeBindings":{"Q":{}}}})",
       builder + "recipeBindings Q]: Recipe binding has no matching recipe definition"},
      {"recipe binding of an unknown variable",
       R"(,"privateOptions":{"configurationBuilder":{"recipeBindings":{"R":{"v9":{},"v1":{},"a0":{}}}}})",
       builder + "recipeBindings R a0]: Recipe binding has no matching variable definition"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Strict mode only, since the builder is parsed without a draft context either way.
    json::Value module = J(Module(Options("{}") + tc.privateOptions));
    EXPECT_EQ(Outcome(refineModuleWithContext(ModuleContract(), &module, Segments{"m"}, nullptr)),
              tc.want);
  }
}

// A module whose panel names the channels that compilation generates for axis x.
std::string AxisPanel(const std::string& signal, const std::string& command) {
  // The sensor names `signal` and the parameter names `command`; sensors are checked before
  // parameters, so the strict failure is always the sensor's. Axis x has custom command home,
  // which gives its generated feedback signal and command.
  return Module(Options(R"({"sensors":[{"signalId":")" + signal +
                            R"("}],"parameters":[{"commandId":")" + command + R"("}]})",
                        R"([{"id":"x","customCommands":[{"id":"home"}]}])"));
}

TEST(RefineModule, DraftsMayNameTheAxisChannelsBeforeTheyAreGenerated) {
  struct Case {
    // Each pair names generated channels: a role by its token or as written, with ".write" for
    // commands, and custom command home giving "axis.x.custom.home.feedback" and
    // "axis.x.custom.home".
    std::string signal, command;
  } cases[] = {
      {"axis.x.position", "axis.x.position.write"},
      {"axis.x.speedmaximum", "axis.x.speedMaximum.write"},
      {"axis.x.velocita-max", "axis.x.Velocità Max.write"},
      {"axis.x.custom.home.feedback", "axis.x.custom.home"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.signal);
    json::Value module = J(AxisPanel(tc.signal, tc.command));
    // Strict mode knows only the module's own signals, so the generated name is refused.
    EXPECT_EQ(
        Outcome(refineModuleWithContext(ModuleContract(), &module, {}, nullptr)),
        "authoring [options hmi sensors 0 signalId]: Unknown signals reference: " + tc.signal);
    validationContext draft;
    EXPECT_TRUE(refineModuleWithContext(ModuleContract(), &module, {}, &draft));
    // refineDraftModule accepts the same module even with no context.
    EXPECT_TRUE(refineDraftModule(ModuleContract(), &module, {}, nullptr));
  }
  // Axis y is not configured, so its channel stays unknown in draft mode as well.
  json::Value other = J(AxisPanel("axis.y.position", "axis.x.position.write"));
  validationContext draft;
  EXPECT_EQ(
      Outcome(refineModuleWithContext(ModuleContract(), &other, {}, &draft)),
      "authoring [options hmi sensors 0 signalId]: Unknown signals reference: axis.y.position");
}

// Runs the checks through parseRoot of the two module roots instead of calling
// refineModuleWithContext directly.
TEST(RefineModule, ThroughTheEffectsOfAParse) {
  const contract& c = ModuleContract();
  json::Value module = J(AxisPanel("axis.x.position", "axis.x.position.write"));
  EXPECT_EQ(
      Outcome(c.parseRoot("machineModuleConfigSchema", module)),
      "authoring [options hmi sensors 0 signalId]: Unknown signals reference: axis.x.position");
  validationContext draft;
  EXPECT_TRUE(c.withDraft(&draft).parseRoot("machineModuleDraftConfigSchema", module));
  // The draft root accepts the generated channel without a draft context too.
  EXPECT_TRUE(c.parseRoot("machineModuleDraftConfigSchema", module));
  json::Value broken =
      J(Module(Options("{}") + R"(,"privateOptions":{"configurationBuilder":{"extra":1}})"));
  // A builder fault is refused by both roots, even with a draft context, since the builder is
  // parsed strictly.
  for (const char* root : {"machineModuleConfigSchema", "machineModuleDraftConfigSchema"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(Outcome(c.withDraft(&draft).parseRoot(root, broken)),
              "authoring [privateOptions configurationBuilder extra]: Unrecognized field");
  }
  // Neither the accepted draft parse nor the refused builders recorded a diagnostic.
  EXPECT_TRUE(draft.diagnostics.empty());
}

TEST(CanonicalDraftAxisChannels, EveryRoleAsTokenAndAsWritten) {
  // Velocità Max comes only from the operational table yet yields both forms, and the define entry
  // without a role contributes an empty role, seen as "axis.x." and "axis.x..write".
  contract c =
      Fixture()
          .tables(R"({"axisDefineFieldDefinitions":[{"role":"speedMaximum"},{"group":"motor"}],
                               "axisOperationalRoleDefinitions":[{"role":"Velocità Max"},{"role":"position"}]})")
          .def("s0", "ZodNever")
          .load();
  // The string element and the custom command without an id stand for an empty axis id and an
  // empty custom id, which the expected sets show as "axis.." and "axis.x.custom.".
  json::Value module = J(R"({"options":{"configuration":{"axes":[
      {"id":"x","customCommands":[{"id":"home"},{}]},"notAnAxis"]}}})");
  AxisChannels got = canonicalDraftAxisChannels(c, &module);
  // Compared as ordered sets, so neither order nor repeats of the generated ids matter; a role
  // whose token equals its written form, like position, appears once.
  std::set<std::string> signals(got.signals.begin(), got.signals.end());
  std::set<std::string> commands(got.commands.begin(), got.commands.end());
  EXPECT_EQ(signals,
            (std::set<std::string>{
                "axis..", "axis..Velocità Max", "axis..position", "axis..speedMaximum",
                "axis..speedmaximum", "axis..velocita-max", "axis.x.", "axis.x.Velocità Max",
                "axis.x.custom..feedback", "axis.x.custom.home.feedback", "axis.x.position",
                "axis.x.speedMaximum", "axis.x.speedmaximum", "axis.x.velocita-max"}));
  EXPECT_EQ(commands,
            (std::set<std::string>{
                "axis...write", "axis..Velocità Max.write", "axis..position.write",
                "axis..speedMaximum.write", "axis..speedmaximum.write", "axis..velocita-max.write",
                "axis.x..write", "axis.x.Velocità Max.write", "axis.x.custom.",
                "axis.x.custom.home", "axis.x.position.write", "axis.x.speedMaximum.write",
                "axis.x.speedmaximum.write", "axis.x.velocita-max.write"}));
  // No axes list and a null module both give no channels.
  json::Value none = J(R"({"options":{"configuration":{}}})");
  EXPECT_TRUE(canonicalDraftAxisChannels(c, &none).signals.empty());
  EXPECT_TRUE(canonicalDraftAxisChannels(c, nullptr).commands.empty());
}

TEST(ScalarArrayIndex, OnlyBracketedCanonicalIndexes) {
  struct Case {
    const char* key;
    const char* index;
    bool isIndex;
  };
  // Only "[n]" with a canonical integer counts: a leading zero, a plus sign, empty brackets,
  // trailing text and 4294967296 are refused while -1 is accepted; index is the text between the
  // brackets, or empty when the key is refused.
  const Case cases[] = {
      {"[0]", "0", true},  {"[12]", "12", true},     {"[-1]", "-1", true},
      {"[03]", "", false}, {"[1].speed", "", false}, {"x", "", false},
      {"[]", "", false},   {"[+1]", "", false},      {"[4294967296]", "", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    const scalarArrayKey got = scalarArrayIndex(tc.key);
    EXPECT_EQ(got.isIndex, tc.isIndex);
    EXPECT_EQ(got.index, tc.index);
  }
}

// Member metadata of a scalar array names elements it has: an Internal array by the length of its
// initial value, any other by the builder's member nodes.
TEST(RefineModule, ScalarArrayMetadataBounds) {
  // Parameter t is an Internal array of three elements, so metadata keys [0] to [2] exist.
  const std::string internal =
      R"({"id":"t","isArray":true,"source":"internal","internal":{"id":"t","initialValue":[1,2,3]},)";
  // Parameter p takes its elements from the builder's member nodes [0] and [2], whatever their
  // contents.
  const std::string plc = R"({"id":"p","isArray":true,)";
  const std::string nodes =
      R"("privateOptions":{"configurationBuilder":{"variableMemberNodes":{"p":{"[0]":{"nodeId":"n0"},"[2]":{}}}}})";
  // Parameter "other" comes first so the tested one sits at index 1 of parameters, as the expected
  // paths assume; an empty builder is left out.
  auto module = [&](const std::string& parameter, const std::string& builder) {
    return R"({"signals":[],"commands":[],"components":[],"alarms":[],)"
           R"("options":{"configuration":{"parameters":[{"id":"other"},)" +
           parameter + "]}}" + (builder.empty() ? "" : "," + builder) + "}";
  };
  const std::string missing = "options configuration parameters 1 memberMetadata ";
  struct Case {
    const char* name;
    std::string module;
    std::string strict;    // the outcome without a context
    std::string variable;  // the id a draft records, empty for none
  };
  // The strict outcome names the missing element; a draft records the id and index joined with a
  // dot, e.g. t.3. Keys that are not canonical indexes, structured arrays and a non-internal array
  // without a builder are not checked.
  const Case cases[] = {
      {"internal elements 0 to 2",
       module(internal + R"("memberMetadata":{"[0]":{},"[2]":{"unit":"s"}}})", nodes), "ok", ""},
      {"internal element 3 is missing",
       module(internal + R"("memberMetadata":{"[2]":{},"[3]":{}}})", nodes),
       "authoring [" + missing + "[3]]: Unknown concrete scalar-array member", "t.3"},
      {"negative index", module(internal + R"("memberMetadata":{"[-1]":{}}})", nodes),
       "authoring [" + missing + "[-1]]: Unknown concrete scalar-array member", "t.-1"},
      {"keys that are no canonical index are not checked",
       module(internal + R"("memberMetadata":{"[03]":{},"x":{},"[9].a":{}}})", nodes), "ok", ""},
      {"internal without an initial list has no element",
       module(R"({"id":"t","isArray":true,"source":"internal","internal":{"initialValue":7},)"
              R"("memberMetadata":{"[0]":{}}})",
              nodes),
       "authoring [" + missing + "[0]]: Unknown concrete scalar-array member", "t.0"},
      {"a member node names the element", module(plc + R"("memberMetadata":{"[0]":{}}})", nodes),
       "ok", ""},
      {"an absent member node names none", module(plc + R"("memberMetadata":{"[1]":{}}})", nodes),
       "authoring [" + missing + "[1]]: Unknown concrete scalar-array member", "p.1"},
      {"structured arrays are not scalar arrays",
       module(plc + R"("structured":true,"memberMetadata":{"[5]":{}}})", nodes), "ok", ""},
      {"without a configuration builder nothing is checked",
       module(plc + R"("memberMetadata":{"[5]":{}}})", R"("privateOptions":{})"), "ok", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value m = J(tc.module);
    // Strict mode, through the overload that uses the shared contract.
    EXPECT_EQ(Outcome(refineModuleWithContext(&m, {}, nullptr)), tc.strict);
    validationContext draft;
    // With a context a missing element never fails; it is recorded as a diagnostic instead.
    EXPECT_EQ(Outcome(refineModuleWithContext(&m, {}, &draft)), "ok");
    ASSERT_EQ(draft.diagnostics.size(), tc.variable.empty() ? 0u : 1u);
    if (!tc.variable.empty()) {
      EXPECT_EQ(draft.diagnostics[0].VariableID, tc.variable);
      // The recorded error starts with the issue text of the missing member.
      EXPECT_EQ(draft.diagnostics[0].Error().find("authoring [" + missing), 0u);
    }
  }
}

}  // namespace
}  // namespace authoring
