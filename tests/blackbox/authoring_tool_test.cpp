// The test-only authoring tool as a later test or a developer runs it: a document parsed against
// a named root of a contract file, answered with the normalised value or with the Issue as JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

struct ToolRun {
  int status;
  std::string out, err;
};

ToolRun Tool(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  testsupport::Process p(AUTHORING_TOOL_BINARY, args, {}, dir.Join("out"), dir.Join("err"));
  int status = p.Wait();
  return {status, p.Out(), p.Err()};
}

TEST(AuthoringTool, ParsePrintsTheValueOrTheIssue) {
  testsupport::TempDir dir;
  dir.WriteFile("contract.json", kContract);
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
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.document);
    dir.WriteFile("document.json", tc.document);
    ToolRun r = Tool(dir, {"parse", tc.root, dir.Join("document.json"), "--contract",
                           dir.Join("contract.json")});
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, tc.out);
  }
}

TEST(AuthoringTool, CheckRunsTheConfigurationCheckStrictOrAsADraft) {
  testsupport::TempDir dir;
  const std::string widget =
      R"("layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)"
      R"({"id":"w","kind":"variable","parameterId":"ghost"}]}]}]}])";
  const std::string gone =
      R"("unresolvedVariables":[{"id":"gone","label":"Gone","kind":"number","dataType":"Float"},)"
      R"({"id":"n","label":"N","kind":"number","dataType":"Float"}])";
  const std::string parameters =
      R"("parameters":[{"id":"n","label":"N","kind":"number","dataType":"Float"}])";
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
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    dir.WriteFile("module.json", tc.configuration.empty() ? "{}"
                                                          : R"({"options":{"configuration":{)" +
                                                                tc.configuration + "}}}");
    std::vector<std::string> args = {"check", dir.Join("module.json")};
    if (tc.draft) args.push_back("--draft");
    ToolRun r = Tool(dir, args);
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, tc.out);
  }
}

TEST(AuthoringTool, DraftPrintsTheDraftResultOrTheIssue) {
  testsupport::TempDir dir;
  const std::string module =
      R"({"schemaVersion":1,"title":"x","signals":[],"commands":[],"components":[],)"
      R"("options":{"configuration":{"version":2,"layoutPages":[{"id":"p","label":"P","tabs":[)"
      R"({"id":"t","label":"T","sections":[{"id":"s","label":"S","widgets":[)"
      R"({"id":"w","kind":"variable","parameterId":"ghost"}]}]}]}]}}})";
  dir.WriteFile("module.json", module);
  dir.WriteFile("library.json", "[]");
  const std::string icon =
      R"({"id":"lucide:up","label":"Su","viewBox":"0 0 24 24","nodes":[{"tag":"path",)"
      R"("attrs":{"d":"M12 19V5"}}]})";
  dir.WriteFile("icons.json", "[" + icon + "," + icon + "]");
  ToolRun r = Tool(dir, {"draft", dir.Join("module.json"), "--library", dir.Join("library.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"(,"diagnostics":[{"path":["options","configuration","layoutPages",0,)"
                       R"("tabs",0,"sections",0,"widgets",0,"parameterId"],)"
                       R"("message":"Unknown variable reference ghost",)"
                       R"("code":"missing-variable-reference","variableId":"ghost"}]})"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.rfind(R"({"config":{)", 0), 0u);
  r = Tool(dir, {"draft", dir.Join("module.json"), "--icons", dir.Join("icons.json")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, R"({"path":[1,"id"],"message":"Duplicate project icon"})"
                   "\n");
}

TEST(AuthoringTool, OtherFailuresGoToStandardError) {
  testsupport::TempDir dir;
  dir.WriteFile("contract.json", kContract);
  dir.WriteFile("document.json", "{}");
  dir.WriteFile("broken.json", "{");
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
    SCOPED_TRACE(tc.args.size() > 1 ? tc.args[1] : tc.args[0]);
    ToolRun r = Tool(dir, tc.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(tc.err), std::string::npos) << r.err;
  }
}

}  // namespace
