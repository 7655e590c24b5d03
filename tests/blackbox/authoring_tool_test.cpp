// The test-only authoring tool as a later test or a developer runs it: a document parsed against
// a named root of a contract file, answered with the normalised value or with the Issue as JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace {

// Signals with a defaulted "scale" under the module effect, and a configuration root whose
// effect is the strict configuration check.
constexpr char kContract[] = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "x-vorn-format": 1,
  "roots": {"machineModuleConfigSchema": "module", "machineConfigurationSchema": "configuration"},
  "effects": ["machine-configuration", "machine-module"],
  "$defs": {
    "str": {"type": "string", "x-vorn": {"kind": "ZodString"}},
    "num": {"type": "number", "x-vorn": {"kind": "ZodNumber"}},
    "scale": {"x-vorn": {"kind": "ZodDefault", "inner": "num", "default": 1}},
    "unknown": {"x-vorn": {"kind": "ZodUnknown"}},
    "signal": {"type": "object", "x-vorn": {"kind": "ZodObject", "unknown": "strip",
               "fields": {"id": "str", "scale": "scale"}, "order": ["id", "scale"]}},
    "signals": {"type": "array", "x-vorn": {"kind": "ZodArray", "inner": "signal"}},
    "body": {"type": "object", "x-vorn": {"kind": "ZodObject", "unknown": "passthrough",
             "fields": {"signals": "signals"}, "order": ["signals"]}},
    "module": {"x-vorn": {"kind": "ZodEffects", "inner": "body", "effect": "machine-module",
               "phase": "refinement"}},
    "configuration": {"x-vorn": {"kind": "ZodEffects", "inner": "unknown",
                      "effect": "machine-configuration", "phase": "refinement"}}
  }
})";

// One run of the tool as the tests see it: the exit status plus the whole of standard output and
// standard error, so expectations can compare exact bytes, trailing newline included.
struct ToolRun {
  // Across these tests, 0 goes with a success answer, and 1 goes with an Issue or error printed as
  // JSON on standard output. 2 goes with usage and input failures, which are reported on standard
  // error with standard output left empty.
  int status;
  std::string out, err;
};

// Runs the binary that the AUTHORING_TOOL_BINARY macro names with `args`, with its output streams
// sent to the files "out" and "err" in `dir`. Every run in one TempDir uses those same two paths.
ToolRun Tool(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  testsupport::Process p(AUTHORING_TOOL_BINARY, args, {}, dir.Join("out"), dir.Join("err"));
  // Waiting before reading Out and Err means both are read only after the tool has exited.
  int status = p.Wait();
  return {status, p.Out(), p.Err()};
}

// Parses documents against kContract by root name. In the first case, "n" is dropped because the
// signal object strips unknown keys. Entry "a" gets the default scale 1, and "x" survives because
// the body passes unknown keys through. 1.50 comes back as 1.5. The second case shows the module
// effect reporting the duplicate at the second entry's id. The third shows a type mismatch at its
// path. The fourth shows the configuration effect adding "code" and "variableId" to the Issue.
TEST(AuthoringTool, ParsePrintsTheValueOrTheIssue) {
  testsupport::TempDir dir;
  dir.WriteFile("contract.json", kContract);
  // One parse run: the root name, the document text, the expected exit status and the expected
  // standard output, byte for byte.
  struct Case {
    std::string root, document;
    int status;
    std::string out;
  } cases[] = {
      {"machineModuleConfigSchema",
       R"({"x":[1.50],"signals":[{"id":"a","n":1},{"id":"b","scale":2}]})", 0,
       R"({"signals":[{"id":"a","scale":1},{"id":"b","scale":2}],"x":[1.5]})"
       "\n"},
      {"machineModuleConfigSchema", R"({"signals":[{"id":"a"},{"id":"a"}]})", 1,
       R"({"path":["signals",1,"id"],"message":"Duplicate id: a"})"
       "\n"},
      {"machineModuleConfigSchema", R"({"signals":[{"id":5}]})", 1,
       R"({"path":["signals",0,"id"],"message":"Expected string"})"
       "\n"},
      {"machineConfigurationSchema", R"({"unresolvedVariables":[{"id":"speed"}]})", 1,
       R"({"path":["unresolvedVariables",0],"message":"Unknown variable reference speed",)"
       R"("code":"missing-variable-reference","variableId":"speed"})"
       "\n"},
  };
  // document.json is rewritten for each case, and SCOPED_TRACE tags any failure with the document
  // that caused it.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.document);
    dir.WriteFile("document.json", tc.document);
    // The argument order is parse, then root name, then document path, then --contract with the
    // contract path.
    ToolRun r = Tool(dir, {"parse", tc.root, dir.Join("document.json"), "--contract",
                           dir.Join("contract.json")});
    // On a status mismatch, the tool's standard error is printed to explain the failure.
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, tc.out);
  }
}

// The check command reads a module file and checks its options.configuration. By default a
// reference to an undeclared variable fails with status 1. With --draft the same reference becomes
// a diagnostic and the status is 0. A duplicate configuration id fails in both modes, so --draft
// softens only some checks.
TEST(AuthoringTool, CheckRunsTheConfigurationCheckStrictOrAsADraft) {
  testsupport::TempDir dir;
  // A variable widget pointing at parameter "ghost", which no case declares, nested four lists
  // deep; the expected paths walk those four indices.
  const std::string widget =
      R"("layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)"
      R"({"id":"w","kind":"variable","parameterId":"ghost"}]}]}]}])";
  // Two unresolved variable entries. "n" shares its id with the parameter below, and the draft
  // answer lists only "gone", so an entry matched by a declared parameter is left out.
  const std::string gone =
      R"("unresolvedVariables":[{"id":"gone","label":"Gone","kind":"number","dataType":"Float"},)"
      R"({"id":"n","label":"N","kind":"number","dataType":"Float"}])";
  // Declares only "n", so on its own it passes the strict check.
  const std::string parameters =
      R"("parameters":[{"id":"n","label":"N","kind":"number","dataType":"Float"}])";
  // One check run: a label for the trace, the text placed inside "configuration", whether --draft
  // is passed, the expected status and the expected standard output.
  struct Case {
    std::string name, configuration;
    bool draft;
    int status;
    std::string out;
  } cases[] = {
      {"strict and clean", parameters, false, 0, "ok\n"},
      {"no configuration", "", false, 0, "ok\n"},
      {"strict with a missing variable", parameters + "," + widget, false, 1,
       R"({"path":["options","configuration","layoutPages",0,"tabs",0,"sections",0,"widgets",0,)"
       R"("parameterId"],"message":"Unknown variable reference ghost",)"
       R"("code":"missing-variable-reference","variableId":"ghost"})"
       "\n"},
      {"strict with a duplicate id", R"("axes":[{"id":"a"},{"id":"a"}])", false, 1,
       R"({"path":["options","configuration","axes",1,"id"],)"
       R"("message":"Duplicate configuration id a"})"
       "\n"},
      {"draft", parameters + "," + gone + "," + widget, true, 0,
       R"({"diagnostics":[{"path":["options","configuration","layoutPages",0,"tabs",0,)"
       R"("sections",0,"widgets",0,"parameterId"],"message":"Unknown variable reference ghost",)"
       R"("code":"missing-variable-reference","variableId":"ghost"}],)"
       R"("unresolvedVariables":[{"dataType":"Float","id":"gone","kind":"number",)"
       R"("label":"Gone"}]})"
       "\n"},
      {"draft with a fault", R"("axes":[{"id":"a"},{"id":"a"}])", true, 1,
       R"({"path":["options","configuration","axes",1,"id"],)"
       R"("message":"Duplicate configuration id a"})"
       "\n"},
  };
  // Each case rewrites module.json and runs the tool once.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // An empty configuration text writes "{}", a module with no options at all, which still
    // answers "ok". Any other text is wrapped as options.configuration, which is why every
    // expected path starts with "options" and "configuration".
    dir.WriteFile("module.json", tc.configuration.empty() ? "{}"
                                                          : R"({"options":{"configuration":{)" +
                                                                tc.configuration + "}}}");
    std::vector<std::string> args = {"check", dir.Join("module.json")};
    // --draft goes after the file path. The failure test shows that an unrecognised flag such as
    // --strict is rejected as usage.
    if (tc.draft) args.push_back("--draft");
    ToolRun r = Tool(dir, args);
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, tc.out);
  }
}

// The draft command prints one object. It starts with {"config":{ and ends with a "diagnostics"
// list, here holding the missing "ghost" reference, with status 0. A second run passes an icon
// file that holds the same icon twice; that answers status 1 with an Issue whose path [1,"id"]
// indexes the icon file's own list, pointing at the second copy.
TEST(AuthoringTool, DraftPrintsTheDraftResultOrTheIssue) {
  testsupport::TempDir dir;
  const std::string module =
      R"({"schemaVersion":1,"title":"x","signals":[],"commands":[],"components":[],)"
      R"("options":{"configuration":{"version":2,"layoutPages":[{"id":"p","label":"P","tabs":[)"
      R"({"id":"t","label":"T","sections":[{"id":"s","label":"S","widgets":[)"
      R"({"id":"w","kind":"variable","parameterId":"ghost"}]}]}]}]}}})";
  dir.WriteFile("module.json", module);
  // An empty component library, so no library components are involved in the first run.
  dir.WriteFile("library.json", "[]");
  const std::string icon =
      R"({"id":"lucide:up","label":"Su","viewBox":"0 0 24 24","nodes":[{"tag":"path",)"
      R"("attrs":{"d":"M12 19V5"}}]})";
  // The same icon twice, so the two entries share one id.
  dir.WriteFile("icons.json", "[" + icon + "," + icon + "]");
  ToolRun r = Tool(dir, {"draft", dir.Join("module.json"), "--library", dir.Join("library.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The diagnostics must come right after the config value and close the whole object.
  EXPECT_NE(r.out.find(R"(,"diagnostics":[{"path":["options","configuration","layoutPages",0,)"
                       R"("tabs",0,"sections",0,"widgets",0,"parameterId"],)"
                       R"("message":"Unknown variable reference ghost",)"
                       R"("code":"missing-variable-reference","variableId":"ghost"}]})"),
            std::string::npos)
      << r.out;
  // rfind with start position 0 can only match at the beginning, so this checks that the output
  // starts with {"config":{.
  EXPECT_EQ(r.out.rfind(R"({"config":{)", 0), 0u);
  // --icons is given without --library, so a library file is not required for the draft command.
  r = Tool(dir, {"draft", dir.Join("module.json"), "--icons", dir.Join("icons.json")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, R"({"path":[1,"id"],"message":"Duplicate project icon"})"
                   "\n");
}

// Usage mistakes and unreadable or unusable inputs end with status 2, an empty standard output and
// a message on standard error. These tests check only that the message contains the given text.
TEST(AuthoringTool, OtherFailuresGoToStandardError) {
  testsupport::TempDir dir;
  dir.WriteFile("contract.json", kContract);
  dir.WriteFile("document.json", "{}");
  dir.WriteFile("broken.json", "{");
  // The exact arguments to pass, and a piece of text that standard error must contain.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"parse", "nope", dir.Join("document.json"), "--contract", dir.Join("contract.json")},
       "unknown authoring schema \"nope\""},
      {{"parse", "machineModuleConfigSchema", dir.Join("broken.json"), "--contract",
        dir.Join("contract.json")},
       "broken.json"},
      {{"parse", "machineModuleConfigSchema", dir.Join("absent.json")}, "cannot read"},
      {{"parse", "machineModuleConfigSchema", dir.Join("document.json"), "--contract",
        dir.Join("document.json")},
       "unsupported authoring contract"},
      {{"check"}, "usage"},
      {{"check", dir.Join("document.json"), "--strict"}, "usage"},
      {{"check", dir.Join("broken.json")}, "broken.json"},
      {{"parse", "r"}, "usage"},
      {{"draft"}, "usage"},
      {{"draft", dir.Join("document.json"), "--library"}, "usage"},
      {{"draft", dir.Join("document.json"), "--style", dir.Join("document.json")}, "usage"},
      {{"draft", dir.Join("document.json"), "--icons", dir.Join("absent.json")}, "cannot read"},
  };
  for (const Case& tc : cases) {
    // The trace shows the file or root argument when there is one, and the command name for the
    // single-argument cases {"check"} and {"draft"}.
    SCOPED_TRACE(tc.args.size() > 1 ? tc.args[1] : tc.args[0]);
    ToolRun r = Tool(dir, tc.args);
    EXPECT_EQ(r.status, 2);
    // Nothing at all is printed on standard output, so a caller that reads the answer from
    // standard output gets no partial JSON.
    EXPECT_EQ(r.out, "");
    // A substring match, so the message may carry more text around the expected words; the
    // broken.json cases only require the file name to appear.
    EXPECT_NE(r.err.find(tc.err), std::string::npos) << r.err;
  }
}

// A version-1 module with fields, Define and linearization blocks, buttons, a time setting, a
// shortcut, grouped, structured and Internal parameters (one of them composite), a dynamic limit,
// an axis with a limit sensor and a custom command, a synoptic and panel entries of
// the engineer.
const std::string kVersionOne =
    R"({"schemaVersion":1,"title":"Pressa","signals":[{"id":"hand","label":"Manuale","kind":"bo)"
    R"(olean","binding":{"nodeId":"ns=1;s=H","dataType":"Boolean"}}],"commands":[],"components")"
    R"(:[],"options":{"technical":{"x":1},"hmi":{"sensors":[{"id":"mine","signalId":"hand","lab)"
    R"(el":"Mio"}],"parameters":[{"id":"own","label":"Own","signalId":"gone"}]},"configuration")"
    R"(:{"pages":[{"id":"pg","label":"Pagina","sections":[{"id":"sc","label":"S","blocks":[{"id)"
    R"(":"blk","label":"B","template":"fields","fields":[{"id":"f1","label":"F1","kind":"number)"
    R"(","readSignalId":"define.f1","writeCommandId":"define.f1.write"}]}]}]},{"id":"pgd","labe)"
    R"(l":"Define","sections":[{"id":"sd","label":"D","blocks":[{"id":"defx","label":"Define X")"
    R"(,"template":"axis-define","axisId":"x"},{"id":"lin","label":"Lin","template":"linearizat)"
    R"(ion","linearizationId":"L1"}]}]}],"functionPages":[{"id":"fp","label":"Funzioni","sectio)"
    R"(ns":[{"id":"fs","label":"FS","blocks":[{"id":"b1","label":"Pump","template":"button","mo)"
    R"(de":"toggle"},{"id":"b3","label":"Fan","template":"button","mode":"pulse"},{"id":"ts","l)"
    R"(abel":"Tempi","template":"time-setting","fields":[{"id":"t1","label":"T1","kind":"number)"
    R"(","readSignalId":"time.t1","writeCommandId":"time.t1.write"}]}]}]}],"shortcuts":[{"id":")"
    R"(s1","label":"Go","type":"boolean-command","mode":"pulse","pulseMs":500}],"variableGroups)"
    R"(":[{"id":"g1","label":"Gruppo","enableExpression":"$p1 > 1"}],"parameters":[{"id":"p1",")"
    R"(label":"P","kind":"number","dataType":"Double","access":"read-write","groupIds":["g1"],")"
    R"(maximum":{"mode":"parameter","parameterId":"t"}},{"id":"t","label":"T","kind":"number",")"
    R"(dataType":"Int16","access":"read"},{"id":"s","label":"S","kind":"number","dataType":"Str)"
    R"(ing","structured":true,"typeId":"T","access":"read-write","memberMetadata":{"a":{"unit":)"
    R"("mm"}}},{"id":"cnt","label":"Contatore","kind":"number","dataType":"Int32","access":"rea)"
    R"(d-write","source":"internal","internal":{"id":"cnt.state","initialValue":5,"retentive":t)"
    R"(rue}},{"id":"motor","label":"Motore","kind":"text","dataType":"String","structured":true)"
    R"(,"typeId":"M","source":"internal","access":"read-write","memberMetadata":{"speed":{"labe)"
    R"(l":"Velocita","minimum":{"mode":"constant","value":0},"maximum":{"mode":"parameter","par)"
    R"(ameterId":"t"}}},"internal":{"id":"motor.state","retentive":true,"initialValue":{"speed")"
    R"(:1.5,"on":true}}}],"axes":[{"id":"x","label":"Asse X","capabilities":{"forward":true,"re)"
    R"(verse":true,"speed":true},"signals":{"limitForward":"hand"},"customCommands":[{"id":"hom)"
    R"(e","label":"Home","mode":"pulse"}]}],"variableTypes":[{"id":"T","label":"T","members":[{)"
    R"("path":"a","label":"A","dataType":"Int16"},{"path":"b","dataType":"Float","isArray":true)"
    R"(}]},{"id":"M","members":[{"path":"speed","dataType":"Double","label":"Speed"},{"path":"o)"
    R"(n","dataType":"Boolean","writable":false}]}],"synoptics":[{"id":"sy","assetId":"a1","ite)"
    R"(ms":[{"type":"parameter","refId":"p1","x":1,"y":2},{"type":"sensor","refId":"gone"},{"ty)"
    R"(pe":"utility","refId":"u"}]}],"linearizations":[{"id":"L1","label":"Sensore","xUnit":"mA)"
    R"(","yUnit":"bar","xDecimals":2,"yDecimals":1}]}},"privateOptions":{"functionPasswords":{")"
    R"(b1":"segreto"},"configurationBuilder":{"fieldBindings":{"f1":{"read":{"nodeId":"ns=1;s=F)"
    R"(1"},"write":{"nodeId":"ns=1;s=F1W","dataType":"Float"}},"b1":{"read":{"nodeId":"ns=1;s=B)"
    R"(1"},"write":{"nodeId":"ns=1;s=B1W","dataType":"Boolean"}},"b3":{"write":{"nodeId":"ns=1;)"
    R"(s=B3","dataType":"Boolean"}},"shortcut.s1":{"read":{"nodeId":"ns=1;s=S"},"write":{"nodeI)"
    R"(d":"ns=1;s=SW","dataType":"Boolean"}},"p1":{"read":{"nodeId":"ns=1;s=P"},"write":{"nodeI)"
    R"(d":"ns=1;s=PW","dataType":"Double"}},"t":{"read":{"nodeId":"ns=1;s=T"}},"t1":{"read":{"n)"
    R"(odeId":"ns=1;s=T1"},"write":{"nodeId":"ns=1;s=T1W","dataType":"UInt32"}}},"axisBindings")"
    R"(:{"x":{"roles":{"limitForward":{"read":{"nodeId":"ns=1;s=LF","dataType":"Boolean"}},"spe)"
    R"(ed":{"read":{"nodeId":"ns=1;s=SP","dataType":"Float"}},"custom.home":{"write":{"nodeId":)"
    R"("ns=1;s=HOME","dataType":"Boolean"}}}}},"linearizationBindings":{"L1":{"define":"ns=1;s=)"
    R"(L1"}}}}})";

// Compiles kVersionOne and checks pieces of the output as exact substrings. The generated command
// and signal ids must come in a fixed order after the module's own. The pulse button b3 must
// compile to a hold command. The hmi section and the runtime shapes of internal composites are
// also checked, along with byte-identical output on a second run and on recompiling the output.
TEST(AuthoringTool, CompilePrintsTheCompiledDocument) {
  testsupport::TempDir dir;
  dir.WriteFile("module.json", kVersionOne);
  ToolRun r = Tool(dir, {"compile", dir.Join("module.json")});
  // ASSERT stops the test here, since every later check reads r.out.
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Generated records in generation order after the engineer's own, pulse buttons as hold.
  EXPECT_NE(
      r.out.find(
          R"("managedCommandIds":["define.f1.write","define.lin.calcType.write","define.lin.x1.write")"
          R"(,"define.lin.x2.write","define.lin.y1.write","define.lin.y2.write","define.lin.m.write",)"
          R"("define.lin.q.write","function.b1","function.b3","time.t1.write","shortcut.s1","paramete)"
          R"(r.p1.write","parameter.cnt.write","axis.x.custom.home"],"managedSignalIds":["define.f1",)"
          R"("define.lin.calcType","define.lin.x1","define.lin.x2","define.lin.y1","define.lin.y2","d)"
          R"(efine.lin.m","define.lin.q","function.b1.feedback","time.t1","shortcut.s1.feedback","par)"
          R"(ameter.p1","parameter.t","parameter.cnt","axis.x.speed"])"),
      std::string::npos)
      << r.out;
  // b3 is declared with mode "pulse" and must come out with mode "hold".
  EXPECT_NE(r.out.find(R"("id":"function.b3","label":"Fan","mode":"hold")"), std::string::npos);
  // The expected text shows several rules. Parameter "own" keeps only id and label, losing its
  // signalId. The synoptic keeps only the parameter item, dropping the "gone" sensor and the "u"
  // utility. The sensors list gains a generated limit sensor for axis x after the module's own
  // "mine". Keys inside each object come out in alphabetical order.
  EXPECT_NE(
      r.out.find(
          R"("hmi":{"manuals":[{"axisId":"x","capabilities":{"forward":true,"reverse":true,"speed":tr)"
          R"(ue},"commands":{"custom.home":"axis.x.custom.home"},"customCommands":[{"commandId":"axis)"
          R"(.x.custom.home","id":"home","label":"Home"}],"direction":"bidirectional","id":"x","label)"
          R"(":"Asse X","movement":{"forward":"hold","reverse":"hold"},"positionDecimalPlaces":0,"pos)"
          R"(itionPresentation":{},"sensorIds":["axis.x.limitForward"],"signals":{"limitForward":"han)"
          R"(d","speed":"axis.x.speed"},"speedDecimalPlaces":3,"speedPresentation":{}}],"parameters":)"
          R"([{"id":"own","label":"Own"},{"commandId":"parameter.p1.write","decimals":3,"enableExpres)"
          R"(sion":"$p1 > 1","enablePermissions":[],"group":"Gruppo","groupIds":["g1"],"id":"p1","kin)"
          R"(d":"number","label":"P","maximum":{"mode":"parameter","parameterId":"t"},"signalId":"par)"
          R"(ameter.p1","source":"program","visibilityPermissions":[]},{"decimals":0,"id":"t","kind":)"
          R"("number","label":"T","signalId":"parameter.t","source":"process"},{"id":"s","kind":"numb)"
          R"(er","label":"S","source":"program","structure":{"elementIndices":[],"isArray":false,"mem)"
          R"(berCount":1,"memberMetadata":{"a":{"decimals":0,"label":"A","unit":"mm"}},"memberPaths":)"
          R"(["a"]},"widget":"structure"},{"commandId":"parameter.cnt.write","decimals":0,"id":"cnt",)"
          R"("kind":"number","label":"Contatore","signalId":"parameter.cnt","source":"program"},{"id")"
          R"(:"motor","kind":"text","label":"Motore","source":"program","structure":{"elementIndices")"
          R"(:[],"isArray":false,"memberCount":2,"memberMetadata":{"on":{},"speed":{"decimals":3,"lab)"
          R"(el":"Velocita","maximum":{"mode":"parameter","parameterId":"t"},"minimum":{"mode":"const)"
          R"(ant","value":0}}},"memberPaths":["speed","on"]},"widget":"structure"}],"sensors":[{"id":)"
          R"("mine","label":"Mio","signalId":"hand"},{"activeLabel":"Attivo","id":"axis.x.limitForwar)"
          R"(d","inactiveLabel":"Libero","label":"Finecorsa avanti","signalId":"hand"}],"synoptics":[)"
          R"({"assetId":"a1","id":"sy","items":[{"refId":"p1","type":"parameter","x":1,"y":2}]}],"uti)"
          R"(lities":[]})"),
      std::string::npos)
      << r.out;
  // Only the composite "motor" appears among the internal roots; the scalar internal "cnt" does
  // not. The leaves are listed "on" before "speed", which is not the type's member order "speed",
  // "on". The storageId values are compared only as exact strings.
  EXPECT_NE(
      r.out.find(
          R"("runtime":{"internalShapes":{"roots":[{"dataType":"String","id":"motor.state","isArray":)"
          R"(false,"leaves":[{"dataType":"Boolean","path":"on","storageId":"internal-leaf-eb04ba81a00)"
          R"(bff768bc2af5ebf94083e"},{"dataType":"Double","path":"speed","storageId":"internal-leaf-2)"
          R"(1457ceb7a107967e47a84f1dcc109b6"}],"retentive":true,"typeId":"M","variableId":"motor"}],)"
          R"("version":1},"requiredFeatures":["runtime-internal-composites-v1"]})"),
      std::string::npos)
      << r.out;
  // Passwords and technical options never reach the compiled document.
  EXPECT_EQ(r.out.find("segreto"), std::string::npos);
  // A plain substring search, so the word "technical" must not appear anywhere in the output, as
  // key or value.
  EXPECT_EQ(r.out.find("technical"), std::string::npos);

  // The same bytes every time, and a compiled document compiles to itself.
  EXPECT_EQ(Tool(dir, {"compile", dir.Join("module.json")}).out, r.out);
  // The compiled output is fed back in as a module; compiling it again must reproduce it byte for
  // byte.
  dir.WriteFile("compiled.json", r.out);
  EXPECT_EQ(Tool(dir, {"compile", dir.Join("compiled.json")}).out, r.out);
}

// Compiling with a component library and an icon file keeps the document's layout as written.
// Component instances are not expanded, and each widget gains "children":[]. own1, which had no
// inputs, gains "inputs":{}. The icon library holds only the document's own icon, not the one from
// icons.json, and the document's own pageBuilder components are kept.
TEST(AuthoringTool, CompileKeepsTheDocumentsOwnLayoutAndResources) {
  testsupport::TempDir dir;
  dir.WriteFile("module.json",
                R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],"components":[],)"
                R"("options":{"configuration":{"version":2,"parameters":[{"id":"speed",)"
                R"("label":"Velocita","kind":"number","dataType":"Float","access":"read-write"}],)"
                R"("iconLibrary":[{"id":"lucide:own","label":"Own","viewBox":"0 0 24 24",)"
                R"("nodes":[{"tag":"path","attrs":{"d":"M1 1"}}]}],)"
                R"("layoutPages":[{"id":"pg","label":"P","tabs":[{"id":"t","label":"T",)"
                R"("sections":[{"id":"s","label":"S","widgets":[{"id":"g1","kind":"container",)"
                R"("component":{"id":"gauge","inputs":{"title":"Velocita"}}},)"
                R"({"id":"own1","kind":"container","component":{"id":"mine"}}]}]}]}],)"
                R"("pageBuilder":{"components":[{"id":"mine","label":"Mine","root":{"id":"r",)"
                R"("kind":"container","children":[{"id":"x","kind":"text","label":"X"}]}}]}}},)"
                R"("privateOptions":{"configurationBuilder":{"fieldBindings":{"speed":{)"
                R"("read":{"nodeId":"ns=1;s=SPD"},)"
                R"("write":{"nodeId":"ns=1;s=SPDW","dataType":"Float"}}}}}})");
  // Gauge's root holds a variable widget on "speed". The managed ids checked below still name only
  // the parameter's own read signal and write command.
  dir.WriteFile("library.json",
                R"([{"id":"gauge","label":"Gauge","inputs":[{"name":"title","label":"Titolo",)"
                R"("type":"string"}],"root":{"id":"r","kind":"container","children":[)"
                R"({"id":"v","kind":"variable","parameterId":"speed"},)"
                R"({"id":"l","kind":"text","label":"x"}]}}])");
  // This icon's id is absent from the expected iconLibrary.
  dir.WriteFile("icons.json",
                R"([{"id":"lucide:up","label":"Su","viewBox":"0 0 24 24","nodes":[{"tag":"path",)"
                R"("attrs":{"d":"M12 19V5"}}]}])");
  ToolRun r = Tool(dir, {"compile", dir.Join("module.json"), "--library", dir.Join("library.json"),
                         "--icons", dir.Join("icons.json")});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The layout with its instances unexpanded, its own components and icons only.
  EXPECT_NE(
      r.out.find(
          R"("configuration":{"axes":[],"iconLibrary":[{"id":"lucide:own","label":"Own",)"
          R"("nodes":[{"attrs":{"d":"M1 1"},"tag":"path"}],"viewBox":"0 0 24 24"}],)"
          R"("layoutPages":[{"id":"pg","label":"P","tabs":[{"id":"t","label":"T","sections":[)"
          R"({"id":"s","label":"S","widgets":[{"children":[],"component":{"id":"gauge",)"
          R"("inputs":{"title":"Velocita"}},"id":"g1","kind":"container"},{"children":[],)"
          R"("component":{"id":"mine","inputs":{}},"id":"own1","kind":"container"}]}]}]}],)"
          R"("pageBuilder":{"components":[{"id":"mine","label":"Mine","root":{"children":[)"
          R"({"id":"x","kind":"text","label":"X"}],"id":"r","kind":"container"}}]},"pages":[],)"),
      std::string::npos)
      << r.out;
  // One write command and one read signal, both generated from the "speed" parameter and its field
  // binding.
  EXPECT_NE(r.out.find(R"("managedCommandIds":["parameter.speed.write"],)"
                       R"("managedSignalIds":["parameter.speed"])"),
            std::string::npos)
      << r.out;
}

// The ids of the entries of the list at `path` (object keys from the root), joined by blanks.
std::string IDs(const json::Value& document, std::initializer_list<std::string_view> path) {
  // Follows `path` from the root and then collects the ids; for entries with ids A and B the
  // result is "A B".
  const json::Value* v = &document;
  for (std::string_view key : path) v = json::MemberOf(v, key);
  std::string out;
  // If the walk ends on something missing or not an array, the result is "", which a test compares
  // like any other list.
  if (v == nullptr || !v->IsArray()) return out;
  for (const json::Value& e : v->Arr()) {
    // A blank is added only before the second and later ids, so there is no leading or trailing
    // blank.
    out += (out.empty() ? "" : " ") + std::string(json::TextMember(e, "id"));
  }
  return out;
}

// The widgets of the first section of the first tab of the first layout page, as compact JSON.
std::string FirstSectionWidgets(const json::Value& document) {
  // Goes to options.configuration, then takes the first element of each of the three lists in
  // turn.
  const json::Value* v = json::MemberOf(json::MemberOf(&document, "options"), "configuration");
  for (std::string_view list : {"layoutPages", "tabs", "sections"}) {
    v = json::MemberOf(v, list);
    // Returns "none" as soon as a list is missing, not an array or empty, so a test failure shows
    // "none" instead of stopping on an index.
    if (v == nullptr || !v->IsArray() || v->Arr().empty()) return "none";
    v = &v->Arr()[0];
  }
  v = json::MemberOf(v, "widgets");
  // A missing "widgets" gives "none"; otherwise the list is written back as compact JSON for
  // comparison as text.
  return v == nullptr ? "none" : *json::Write(*v);
}

// A version-2 layout without components whose widget takes its axis or linearization from a
// value list: the compiled document keeps the binding and the catalog, dispatches through the
// runtime reference table, compiles to itself, and the draft entry answers the same.
TEST(AuthoringTool, CompileKeepsListSelectedResourcesOfAVersionTwoLayout) {
  // Each case compiles a document whose widget takes its axis or linearization from a value list,
  // and checks the compiled output from several sides. The first section's widgets must come out
  // as expected. The catalog must list the expected ids, and every runtime reference must name the
  // widget's virtual parameter. A dispatching signal must be generated, the output must be a fixed
  // point of compile, and draft must wrap the same output with no diagnostics.
  testsupport::TempDir dir;
  // Opens the document up to the widget list of "sec1"; each case closes those lists itself.
  const std::string head =
      R"({"schemaVersion":1,"title":"Press","signals":[],"commands":[],"components":[],)"
      R"("options":{"configuration":{"version":2,"layoutPages":[{"id":"page1","label":"Main",)"
      R"("tabs":[{"id":"tab1","label":"Tab","sections":[{"id":"sec1","widgets":[)";
  const std::string selected = R"("selector":{"mode":"parameter","parameterId":"sel"})";
  // Declares the selector parameter "sel", closes options, and opens configurationBuilder. The
  // pieces form valid JSON only when joined in the order head, widget, catalog, sel, bindings,
  // selBinding.
  const std::string sel =
      R"("parameters":[{"id":"sel","label":"Sel","kind":"number","dataType":"Int32",)"
      R"("access":"read-write"}]}},"privateOptions":{"configurationBuilder":{)";
  // Binds "sel" for read and write and closes every object still open.
  const std::string selBinding =
      R"("fieldBindings":{"sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int32","scale":1,)"
      R"("offset":0},"write":{"nodeId":"ns=2;s=Sel","dataType":"Int32"}}}}}})";
  // `widgets` is the expected compact JSON of the first section, with keys in alphabetical order.
  // `catalog` names the configuration list whose ids must equal `ids`. `virtualID` is the
  // parameterId every runtime reference must carry. `dispatching` is a signal id that must be
  // among the compiled signals.
  struct Case {
    const char* name;
    std::string document, widgets, catalog, ids, virtualID, dispatching;
  } cases[] = {
      {"a manual axis",
       head +
           R"({"id":"man","kind":"axis-manual","label":"Manuale","inputBindings":{"axisId":)"
           R"({"mode":"list","listId":"axisList","field":"axis",)" +
           selected +
           R"(}}}]}]}]}],"axes":[{"id":"A","label":"Nastro","groupId":"g1","index":0,)"
           R"("capabilities":{"forward":true}},{"id":"B","label":"Rulli","groupId":"g1",)"
           R"("index":1,"capabilities":{"forward":true}}],"valueLists":[{"id":"axisList",)"
           R"("label":"Assi","rows":[{"id":"r0","match":{"type":"value","value":0},"cells":)"
           R"({"axis":{"kind":"axis","id":"A"}}},{"id":"r1","match":{"type":"value","value":1},)"
           R"("cells":{"axis":{"kind":"axis","id":"B"}}}],"columns":[{"id":"axis","label":"Axis",)"
           R"("type":"axis"}]}],"axisGroups":[{"id":"g1","label":"Motors","firstIndex":0,)"
           R"("capacity":2}],)" +
           sel +
           R"("axisArrayBindings":{"g1":{"status":"ns=3;s=Axes.status",)"
           R"("program":"ns=3;s=Axes.program"}},)" +
           selBinding,
       R"([{"id":"man","inputBindings":{"axisId":{"field":"axis","listId":"axisList",)"
       R"("mode":"list",)" +
           selected + R"(}},"kind":"axis-manual","label":"Manuale"}])",
       "axes", "A B", "resource.axis.man", "axis.resource.axis.man.forward"},
      {"a Define linearization",
       head +
           R"({"id":"d","kind":"define","label":"Curva","block":{"id":"db",)"
           R"("template":"linearization"},"inputBindings":{"block.linearizationId":)"
           R"({"mode":"list","listId":"lins","field":"l",)" +
           selected +
           R"(}}}]}]}]}],"linearizations":[{"id":"L1","label":"Lin 1","xUnit":"mm","yUnit":"V"},)"
           R"({"id":"L2","label":"Lin 2","xUnit":"mm","yUnit":"V"}],"valueLists":[{"id":"lins",)"
           R"("label":"Curve","columns":[{"id":"l","label":"L","type":"linearization"}],"rows":[)"
           R"({"id":"r1","match":{"type":"value","value":1},"cells":{"l":{"kind":"linearization",)"
           R"("id":"L1"}}},{"id":"r2","match":{"type":"value","value":2},"cells":{"l":)"
           R"({"kind":"linearization","id":"L2"}}}]}],)" +
           sel +
           R"("linearizationBindings":{"L1":{"define":"ns=2;s=L1D","status":"ns=2;s=L1S"},)"
           R"("L2":{"define":"ns=2;s=L2D","status":"ns=2;s=L2S"}},)" +
           selBinding,
       R"([{"block":{"fields":[],"id":"db","template":"linearization"},"id":"d",)"
       R"("inputBindings":{"block.linearizationId":{"field":"l","listId":"lins","mode":"list",)" +
           selected + R"(}},"kind":"define","label":"Curva"}])",
       "linearizations", "L1 L2", "resource.linearization.d", "define.db.calcType"},
  };
  // module.json and compiled.json are rewritten for each case, so every case starts from its own
  // document.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    dir.WriteFile("module.json", tc.document);
    ToolRun r = Tool(dir, {"compile", dir.Join("module.json")});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // Compile's output is parsed so that parts of it can be compared as JSON rather than as text.
    auto compiled = json::Parse(r.out);
    ASSERT_TRUE(compiled) << r.out;
    EXPECT_EQ(FirstSectionWidgets(*compiled), tc.widgets);
    EXPECT_EQ(IDs(*compiled, {"options", "configuration", tc.catalog}), tc.ids);
    // The path is options.runtime.indexedReferences.references; a missing step anywhere gives
    // null, which the next assertion rejects.
    const json::Value* references = json::MemberOf(
        json::MemberOf(json::MemberOf(json::MemberOf(&*compiled, "options"), "runtime"),
                       "indexedReferences"),
        "references");
    // At least one reference is required, so the loop below cannot pass by being empty.
    ASSERT_TRUE(references != nullptr && references->IsArray() && !references->Arr().empty());
    for (const json::Value& reference : references->Arr()) {
      EXPECT_EQ(json::TextMember(reference, "parameterId"), tc.virtualID);
    }
    const std::string signals = IDs(*compiled, {"signals"});
    // Padding both sides with blanks makes the id match only as a whole entry, not inside a longer
    // id that contains it.
    EXPECT_NE((" " + signals + " ").find(" " + tc.dispatching + " "), std::string::npos) << signals;
    // The compiled document compiles to itself, dispatching records included.
    dir.WriteFile("compiled.json", r.out);
    EXPECT_EQ(Tool(dir, {"compile", dir.Join("compiled.json")}).out, r.out);
    // Draft runs on the original module, not on the compiled one.
    ToolRun draft = Tool(dir, {"draft", dir.Join("module.json")});
    EXPECT_EQ(draft.status, 0) << draft.err;
    // substr drops compile's trailing newline. The draft answer must therefore be {"config":
    // followed by compile's exact output, then ,"diagnostics":[]} and a newline, which makes
    // draft's config byte-identical to compile's output.
    EXPECT_EQ(draft.out, R"({"config":)" + r.out.substr(0, r.out.size() - 1) +
                             R"(,"diagnostics":[]})"
                             "\n");
  }
}

// An input reference with a member binds that member of the structure the instance passes; the
// definition's root may be shown by a condition on the input.
TEST(AuthoringTool, ComponentInputMembers) {
  // First, the source schema is parsed with no --contract, so the tool resolves that root name
  // without a contract file, and prints the keys as member, mode, name. Then a component input of
  // variable type Motor is bound to one of its members. The passing member "speed" yields one
  // signal and one command for parameter motor1's member. An unknown member and a malformed member
  // path each fail with an error object.
  testsupport::TempDir dir;
  dir.WriteFile("source.json", R"({"mode":"input","name":"drive","member":"speed"})");
  // No --contract argument is passed here.
  ToolRun parsed = Tool(dir, {"parse", "builderSourceSchema", dir.Join("source.json")});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out, R"({"member":"speed","mode":"input","name":"drive"})"
                        "\n");
  dir.WriteFile(
      "module.json",
      R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],"components":[],"options":)"
      R"({"configuration":{"version":2,"variableCatalogVersion":1,"parameters":[{"id":"motor1",)"
      R"("label":"Motor 1","kind":"number","dataType":"Float","structured":true,)"
      R"("typeId":"Motor","access":"read-write"}],"variableTypes":[{"id":"Motor",)"
      R"("label":"Motor","members":[{"path":"speed","label":"Speed","dataType":"Float"}]}],)"
      R"("layoutPages":[{"id":"p","label":"P","tabs":[{"id":"t","label":"T","sections":[)"
      R"({"id":"s","widgets":[{"id":"m1","kind":"container","component":{"id":"motorPanel",)"
      R"("inputs":{"drive":{"kind":"variable","id":"motor1"}}}}]}]}]}],"pageBuilder":{}}},)"
      R"("privateOptions":{"configurationBuilder":{"fieldBindings":{"motor1":{"read":)"
      R"({"nodeId":"ns=2;s=M1","dataType":"Float"}}}}}})");
  // `out` is compared whole when status is 1, and searched for as a piece when status is 0.
  struct Case {
    const char* member;
    int status;
    std::string out;  // the whole answer, or a piece of it for a compiled document
  } cases[] = {
      {"speed", 0,
       R"("signals":[{"binding":{"dataType":"Float","nodeId":"ns=2;s=M1.speed","offset":0,)"
       R"("scale":1},)"},
      {"nosuch", 1,
       R"({"error":"Unknown or non-scalar component input member motor1.nosuch"})"
       "\n"},
      {"[0].x", 1,
       R"({"error":"Invalid component input member [0].x"})"
       "\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.member);
    // The library is rewritten for each case with the member spliced into the field's input
    // binding. The root's visibilityExpression refers to "@drive.speed", the condition on the
    // input.
    dir.WriteFile(
        "library.json",
        R"([{"id":"motorPanel","label":"Motor","inputs":[{"name":"drive","label":"Drive",)"
        R"("type":"variable","typeId":"Motor","required":true}],"root":{"id":"v",)"
        R"("kind":"define","label":"Speed","visibilityExpression":"@drive.speed > 0",)"
        R"("block":{"id":"vb","template":"fields","fields":[{"id":"f1","label":"Speed",)"
        R"("kind":"number"}]},"inputBindings":{"block.fields.0.parameterId":{"mode":"input",)"
        R"("name":"drive","member":")" +
            std::string(tc.member) + R"("}}}}])");
    ToolRun r =
        Tool(dir, {"compile", dir.Join("module.json"), "--library", dir.Join("library.json")});
    EXPECT_EQ(r.status, tc.status) << r.err;
    // Error answers are checked in full, and the rest of the loop body, which expects a compiled
    // document, is skipped.
    if (tc.status != 0) {
      EXPECT_EQ(r.out, tc.out);
      continue;
    }
    EXPECT_NE(r.out.find(tc.out), std::string::npos) << r.out;
    auto compiled = json::Parse(r.out);
    ASSERT_TRUE(compiled) << r.out;
    // Exactly one generated signal and one generated command, both named after the parameter and
    // its member.
    EXPECT_EQ(IDs(*compiled, {"signals"}), "parameter.motor1.speed");
    EXPECT_EQ(IDs(*compiled, {"commands"}), "parameter.motor1.speed.write");
  }
}

// Compile reports two kinds of failure on standard output with status 1. An Issue has a "path" and
// a "message": here a value of the wrong type under "options". A plain error has only an "error"
// text: here an axis naming the signal "zz", which the module does not declare. Missing arguments,
// as in the usage failures above, give status 2 with "usage" on standard error.
TEST(AuthoringTool, CompileFailuresAreJSONWithStatusOne) {
  testsupport::TempDir dir;
  const std::string head =
      R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],"components":[],)";
  struct Case {
    const char* name;
    std::string document, out;
  } cases[] = {
      {"an Issue", head + R"("options":5})",
       R"({"path":["options"],"message":"Expected object"})"
       "\n"},
      {"a plain error",
       head + R"("options":{"configuration":{"axes":[{"id":"x","label":"X","capabilities":{},)"
              R"("signals":{"a":"zz"}}]}}})",
       R"({"error":"axis references unknown signals zz"})"
       "\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    dir.WriteFile("module.json", tc.document);
    ToolRun r = Tool(dir, {"compile", dir.Join("module.json")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, tc.out);
  }
  // compile with no file, and --library given without a value, are both usage errors.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compile"},
        std::vector<std::string>{"compile", dir.Join("module.json"), "--library"}}) {
    ToolRun r = Tool(dir, args);
    EXPECT_EQ(r.status, 2);
    // Standard output is not checked here, only the exit status and the usage message on standard
    // error.
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
}

}  // namespace
