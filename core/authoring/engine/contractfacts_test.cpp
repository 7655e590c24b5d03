// What composition relies on in the built-in contract: the defaults that its roots fill, the keys
// they drop or refuse, and the bounds of the runtime catalogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;
using testsupport::IsOk;

// `count` limit entries of a compiled command catalog.
std::string Limits(int count) {
  // Builds `count` distinct entries, each with a constant minimum, so that only the count can
  // decide the outcome. For example, Limits(2) lists c0.write and c1.write with signals c0 and c1.
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += std::string(i ? "," : "") + R"({"commandId":"c)" + std::to_string(i) +
            R"(.write","signalId":"c)" + std::to_string(i) +
            R"(","minimum":{"mode":"constant","value":0}})";
  }
  return R"({"version":1,"commands":[)" + list + "]}";
}

// Each case parses its input through a root of the built-in contract. It expects the normalised
// JSON with keys in ascending order, "ok" for any success, or the issue text that Outcome renders
// with its path.
TEST(ContractFacts, RootsFillDropAndRefuseWhatCompositionExpects) {
  struct Case {
    const char* root;
    std::string in;
    std::string want;
  };
  // These are the smallest bodies the cases build on; most cases append one member after a comma
  // to test a default, a bound or a dropped key.
  const std::string signal = R"("id":"s","label":"S","kind":"number","binding":{"nodeId":"n"})";
  const std::string command = R"("id":"c","label":"C","mode":"write","nodeId":"n")";
  // Among the cases, holdLeaseMs 499 and latchMs 30001 are refused, while pulseMs 10000 with
  // latchMs 500 passes. In the axis case, the non-breaking space and the tab around the status
  // node are trimmed, and define and program are filled with empty nodes. A repeated sensor id is
  // reported at the second entry, index 1.
  const Case cases[] = {
      // A signal: scale 1, offset 0 and the default history; unknown keys dropped.
      {"signalDefinitionSchema", "{" + signal + R"(,"extra":1})",
       R"({"binding":{"nodeId":"n","offset":0,"scale":1},"history":{"enabled":false,)"
       R"("mode":"change","retentionDays":30},"id":"s","kind":"number","label":"S"})"},
      {"signalDefinitionSchema", "{" + signal + R"(,"history":{"intervalMs":500}})",
       R"({"binding":{"nodeId":"n","offset":0,"scale":1},"history":{"enabled":false,)"
       R"("intervalMs":500,"mode":"change","retentionDays":30},"id":"s","kind":"number",)"
       R"("label":"S"})"},
      {"signalDefinitionSchema", R"({"id":"s","label":"","kind":"number","binding":{}})",
       "authoring [label]: String is too short"},
      {"signalDefinitionSchema", R"({"id":"S","label":"S","kind":"number","binding":{}})",
       "authoring [id]: Invalid string"},
      {"signalDefinitionSchema", "{" + signal + R"(,"decimals":7})",
       "authoring [decimals]: Value does not match the authoring schema"},
      {"signalDefinitionSchema", R"({"id":"s","label":"S","kind":"color","binding":{}})",
       "authoring [kind]: Value does not match the authoring schema"},
      // A command: its payload, pulse, lease, off value, permission and confirmation defaults.
      {"commandDefinitionSchema", "{" + command + R"(,"extra":1})",
       R"({"confirm":false,"holdLeaseMs":1500,"id":"c","label":"C","mode":"write",)"
       R"("nodeId":"n","offValue":false,"payload":{"type":"none"},"permission":"machine.command",)"
       R"("pulseMs":300})"},
      {"commandDefinitionSchema", "{" + command + R"(,"holdLeaseMs":499})",
       "authoring [holdLeaseMs]: Value does not match the authoring schema"},
      {"commandDefinitionSchema", "{" + command + R"(,"latchMs":30001})",
       "authoring [latchMs]: Value does not match the authoring schema"},
      {"commandDefinitionSchema", "{" + command + R"(,"pulseMs":10000,"latchMs":500})",
       R"({"confirm":false,"holdLeaseMs":1500,"id":"c","label":"C","latchMs":500,)"
       R"("mode":"write","nodeId":"n","offValue":false,"payload":{"type":"none"},)"
       R"("permission":"machine.command","pulseMs":10000})"},
      {"commandDefinitionSchema", R"({"id":"c","label":"C","mode":"latch"})",
       "authoring [mode]: Value does not match the authoring schema"},
      {"commandDefinitionSchema", "{" + command + R"(,"payload":{"type":"json"}})",
       "authoring [payload type]: Invalid discriminator"},
      // The strict runtime catalogs: version 1, 1 to 4096 entries, no unknown key.
      {"compiledCommandLimitsSchema", Limits(4096), "ok"},
      {"compiledCommandLimitsSchema", Limits(4097), "authoring [commands]: Array is too long"},
      {"compiledCommandLimitsSchema", R"({"version":2,"commands":[]})",
       "authoring [version]: Value does not match the authoring schema"},
      {"compiledCommandLimitsSchema",
       R"({"version":1,"commands":[{"commandId":"c.write","signalId":"c",)"
       R"("minimum":{"mode":"list","listId":"l"}}]})",
       "authoring [commands 0 minimum mode]: Invalid discriminator"},
      {"guardedCommandsSchema",
       R"({"version":1,"commands":[{"commandId":"c.write","signalId":"c","x":1}]})",
       "authoring [commands 0 x]: Unrecognized field"},
      {"guardedCommandsSchema", R"({"version":1,"commands":[],"x":1})",
       "authoring [commands]: Array is too short"},
      {"guardedCommandsSchema", R"({"version":1,"commands":[{"commandId":"1c","signalId":"c"}]})",
       "authoring [commands 0 commandId]: Invalid string"},
      // The managed id lists of the builder stay as they are when given.
      {"configurationBuilderSchema",
       R"({"managedSignalIds":["a"],"managedCommandIds":["a.write"]})",
       R"({"fieldBindings":{},"managedCommandIds":["a.write"],"managedSignalIds":["a"]})"},
      {"configurationBuilderSchema", R"({"managedSignalIds":[1]})",
       "authoring [managedSignalIds 0]: Expected string"},
      // Axis bindings: the three structures always, their nodes trimmed, roles empty.
      {"graphicalAxisBindingSchema", R"({"structures":{"status":{"nodeId":"\u00a0ns=3;s=S\t"}},
         "roles":{"speed":{"read":{"nodeId":"ns=3;s=V"}}}})",
       R"({"roles":{"speed":{"read":{"nodeId":"ns=3;s=V"}}},"structures":{"define":)"
       R"({"nodeId":""},"program":{"nodeId":""},"status":{"nodeId":"ns=3;s=S"}}})"},
      // Repeated ids of the operator-panel section.
      {"machineHmiSchema", R"({"sensors":[{"id":"a"},{"id":"a"}]})",
       "authoring [sensors 1 id]: Duplicate id: a"},
  };
  // The trace keeps at most 160 characters of the input, since Limits(4096) would otherwise flood
  // the log.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.in.substr(0, 160));
    auto out = Parse(c.root, J(c.in));
    if (c.want == "ok") {
      EXPECT_THAT(out, IsOk());
    } else {
      EXPECT_EQ(Outcome(out), c.want);
    }
  }
}

// Each name listed here must exist as a root of the built-in contract, because composition looks
// these roots up by text.
TEST(ContractFacts, RootsAndTablesThatCompositionNames) {
  const base::Result<contract>& c = loadContract();
  ASSERT_THAT(c, IsOk());
  for (const char* root :
       {"machineModuleDraftConfigSchema", "machineConfigurationSchema",
        "configurationBuilderSchema", "machineModuleConfigSchema",
        "builderComponentDefinitionSchema", "graphicalAxisBindingSchema",
        "compiledCommandLimitsSchema", "guardedCommandsSchema", "signalDefinitionSchema",
        "commandDefinitionSchema", "machineHmiSchema", "indexedPathSourceSchema",
        "indexedParameterSourceSchema", "pageWidgetIconSchema", "builderOverrideSchema",
        "machinePageWidgetSchema"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE((*c)->Roots.contains(root));
  }
  struct Table {
    const std::vector<json::Value>* rows;
    std::vector<std::string> columns;
  };
  const Table tables[] = {
      {&(*c)->AxisDefine,
       {"role", "group", "label", "kind", "dataType", "memberPath", "minimum", "maximum", "step",
        "unitSource"}},
      {&(*c)->AxisOperational, {"role", "read", "write"}},
      {&(*c)->Linearization, {"role", "structure", "dataType", "writable"}},
  };
  // An empty table fails first, since none of its columns could be found in it.
  for (const Table& t : tables) {
    ASSERT_FALSE(t.rows->empty());
    // Each column is filled in some row; optional ones may be absent from others.
    for (const std::string& column : t.columns) {
      SCOPED_TRACE(column);
      bool found = false;
      // A column counts as filled when any row has it. This lets optional columns be absent from
      // most rows and still pass.
      for (const json::Value& row : *t.rows) found = found || row.Find(column) != nullptr;
      EXPECT_TRUE(found);
    }
  }
}

}  // namespace
}  // namespace authoring
