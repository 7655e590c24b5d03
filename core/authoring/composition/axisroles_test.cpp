/*
 * Tests axis binding resolution and role applicability, mostly against the built-in contract from
 * the testing fixture. They check the structures effectiveAxis fills and the order and content of
 * the bindings axisRoles derives. They also cover how a define row overrides an operational one,
 * and a table of capability and control cases for axisRoleApplies. Bindings are compared as
 * compact JSON text.
 */
#include "core/authoring/composition/internal/axisroles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/authoring/composition/definefields.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;
using testing::Outcome;

// Compact text of a role's binding, or "absent" so that a missing role fails comparisons visibly.
std::string Binding(const axisRoleBindings& roles, std::string_view role) {
  const json::Value* b = roles.Bindings.Find(role);
  return b != nullptr ? Compact(*b) : "absent";
}

// With no builder binding, define, program and status have empty node ids and in and out stay
// empty objects, so no side gets an address and every role binding is an empty object.
TEST(EffectiveAxis, WithoutBindingEveryStructureIsEmpty) {
  base::Result<json::Value> effective = effectiveAxis(J(R"({"id": "a"})"), J("{}"));
  ASSERT_TRUE(effective);
  EXPECT_EQ(Compact(*effective),
            R"({"roles":{},"structures":{"define":{"nodeId":""},"in":{},"out":{},)"
            R"("program":{"nodeId":""},"status":{"nodeId":""}}})");
  const axisRoleBindings roles = Builtin().axisRoles(*effective);
  // Each built-in row contributes one role, operational rows first, so the first define role sits
  // right after them.
  ASSERT_EQ(roles.Roles.size(), Builtin()->AxisOperational.size() + Builtin()->AxisDefine.size());
  EXPECT_EQ(roles.Roles.front(), "forwardManualCommand");
  EXPECT_EQ(roles.Roles[Builtin()->AxisOperational.size()], "enabled");
  for (const std::string& role : roles.Roles) EXPECT_EQ(Binding(roles, role), "{}") << role;
}

TEST(EffectiveAxis, TakesTheElementOfTheGroupArray) {
  // The own define address is kept but comes back trimmed, in and status take element 3 of the
  // group's arrays, and out stays empty because the group has no out array.
  const json::Value builder = J(R"({
    "axisBindings": {"a": {"structures": {"define": {"nodeId": " ns=4;s=Own "}}}},
    "axisArrayBindings": {"g": {"define": "ns=4;s=D", "status": "ns=4;s=St", "in": "ns=4;s=In"}}})");
  base::Result<json::Value> effective =
      effectiveAxis(J(R"({"id": "a", "groupId": "g", "index": 3})"), builder);
  ASSERT_TRUE(effective);
  EXPECT_EQ(Compact(*json::MemberOf(&*effective, "structures")),
            R"({"define":{"nodeId":"ns=4;s=Own"},"in":{"nodeId":"ns=4;s=In[3]"},)"
            R"("out":{"nodeId":""},"program":{"nodeId":""},"status":{"nodeId":"ns=4;s=St[3]"}})");
  const axisRoleBindings roles = Builtin().axisRoles(*effective);
  // speed is read from the status element plus its member path; enabled is a define role whose
  // read and write share the own define address.
  EXPECT_EQ(Binding(roles, "speed"),
            R"({"read":{"dataType":"Float","nodeId":"ns=4;s=St[3].speedReferenceManager.speed",)"
            R"("offset":0,"scale":1}})");
  EXPECT_EQ(Binding(roles, "enabled"),
            R"({"read":{"dataType":"Boolean","nodeId":"ns=4;s=Own.enabled","offset":0,"scale":1},)"
            R"("write":{"dataType":"Boolean","nodeId":"ns=4;s=Own.enabled"}})");
  // An axis without index, or with a null one, keeps its empty addresses.
  base::Result<json::Value> unindexed =
      effectiveAxis(J(R"({"id": "a", "groupId": "g", "index": null})"), builder);
  ASSERT_TRUE(unindexed);
  EXPECT_EQ(json::TextMember(json::MemberOf(json::MemberOf(&*unindexed, "structures"), "status"),
                             "nodeId"),
            "");
  // The contract's refusal of a binding comes back.
  EXPECT_FALSE(effectiveAxis(J(R"({"id": "a"})"), J(R"({"axisBindings": {"a": 7}})")));
}

TEST(AxisRoles, ExplicitBindingsAndCustomRoles) {
  // Explicit role entries override derived ones side by side, and roles the contract lacks are
  // appended last in sorted order.
  const json::Value builder = J(R"({"axisBindings": {"a": {
    "structures": {"status": {"nodeId": "ns=1;s=S"}},
    "roles": {
      "speed": {"read": {"nodeId": " ns=1;s=X ", "scale": 0.1}},
      "forward": {"write": {"nodeId": "ns=1;s=F", "dataType": "Int16"}},
      "custom.b": {"read": {"nodeId": "ns=1;s=B"}, "write": {"nodeId": "ns=1;s=B"}},
      "custom.a": {"write": {"nodeId": "ns=1;s=A", "dataType": "Boolean"}}}}}})");
  base::Result<json::Value> effective = effectiveAxis(J(R"({"id": "a"})"), builder);
  ASSERT_TRUE(effective) << effective.error().message;
  const axisRoleBindings roles = Builtin().axisRoles(*effective);
  ASSERT_GE(roles.Roles.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(roles.Roles.end() - 2, roles.Roles.end()),
            (std::vector<std::string>{"custom.a", "custom.b"}));
  // The explicit speed address is trimmed and its scale kept, while offset falls back to 0 and the
  // data type comes from the definition.
  EXPECT_EQ(Binding(roles, "speed"),
            R"({"read":{"dataType":"Float","nodeId":"ns=1;s=X","offset":0,"scale":0.1}})");
  // forward has only an explicit write, so its read side is derived from the status structure.
  EXPECT_EQ(Binding(roles, "forward"),
            R"({"read":{"dataType":"Boolean","nodeId":"ns=1;s=S.actuation.forward","offset":0,)"
            R"("scale":1},"write":{"dataType":"Int16","nodeId":"ns=1;s=F"}})");
  // A custom role has no definition: a write side without a data type is left out.
  EXPECT_EQ(Binding(roles, "custom.b"), R"({"read":{"nodeId":"ns=1;s=B","offset":0,"scale":1}})");
  // custom.a states a data type, so its write side survives.
  EXPECT_EQ(Binding(roles, "custom.a"), R"({"write":{"dataType":"Boolean","nodeId":"ns=1;s=A"}})");
}

TEST(AxisRoles, DefineRoleReplacesAnOperationalOneInPlace) {
  // A hand-built contract in which "one" is defined first by an operational row and then again by
  // a define row.
  auto data = std::make_shared<contractData>();
  data->AxisOperational = {J(R"({"role": "one", "read": {"structure": "status", "memberPath": "one",
                                   "dataType": "Int16"}})"),
                           J(R"({"role": "two", "read": {"structure": "status", "memberPath": "two",
                                   "dataType": "Int16"}})")};
  data->AxisDefine = {J(R"({"role": "three", "memberPath": "three", "dataType": "Float"})"),
                      J(R"({"role": "one", "memberPath": "d.one", "dataType": "Boolean"})")};
  contract c;
  c.Data = data;
  const json::Value effective = J(R"({"structures": {"define": {"nodeId": "s=D"},
    "status": {"nodeId": "s=S"}}, "roles": {"zz": {}, "aa": {}, "two": {}}})");
  const axisRoleBindings roles = c.axisRoles(effective);
  // "one" keeps its first position, "two" from the effective roles is not listed twice, and the
  // extra roles follow sorted.
  EXPECT_EQ(roles.Roles, (std::vector<std::string>{"one", "two", "three", "aa", "zz"}));
  // The define row replaced the operational definition, so both sides use the define structure and
  // its member path.
  EXPECT_EQ(Binding(roles, "one"),
            R"({"read":{"dataType":"Boolean","nodeId":"s=D.d.one","offset":0,"scale":1},)"
            R"("write":{"dataType":"Boolean","nodeId":"s=D.d.one"}})");
  // An extra role with no entries and no definition has no address, hence an empty binding.
  EXPECT_EQ(Binding(roles, "aa"), "{}");
}

TEST(AxisRoleApplies, FollowsCapabilitiesAndControl) {
  // none has no capabilities, all has every one, and measured has only a measured position, with
  // speed given as a string rather than true.
  const json::Value none = J(R"({"id": "a"})");
  const json::Value all = J(R"({"id": "a", "capabilities": {"forward": true, "reverse": true,
    "speed": true, "actualPosition": true, "positionControl": true,
    "physicalExtraStroke": true, "softwareExtraStroke": true}})");
  const json::Value measured =
      J(R"({"capabilities": {"actualPosition": true, "positionControl": false, "speed": "yes"}})");
  // percentage and speed are the control flags passed to axisRoleApplies; want is the expected
  // answer.
  struct Case {
    const json::Value* axis;
    const char* role;
    bool percentage, speed, want;
  } cases[] = {
      {&all, "speed", false, false, true},
      {&measured, "speed", false, false, false},  // not the boolean true
      {&all, "speedSetpoint", false, false, true},
      {&all, "forwardManualCommand", false, false, true},
      {&none, "forward", false, false, false},
      {&all, "reverse", false, false, true},
      {&measured, "position", false, false, true},
      {&measured, "positionGo", false, false, false},
      {&all, "inPosition", false, false, true},
      {&all, "percentage", false, false, false},
      {&none, "percentage", true, false, true},
      {&none, "setpointReached", false, true, true},
      {&all, "programSpeedSetpoint", false, false, false},
      {&all, "physicalExtraStrokeReverse", false, false, true},
      {&all, "softwareExtraStrokeForward", false, false, true},
      {&none, "driveErrorCode", false, false, true},
      {&none, "digitalOutput", false, false, true},
      {&all, "custom.x", true, true, false},
      // Define roles follow their rows; the speed limits also apply under speed control.
      {&none, "enabled", false, false, true},
      {&none, "forwardMovementType", false, false, false},
      {&none, "speedMaximum", false, false, false},
      {&none, "speedMaximum", false, true, true},
      {&none, "speedMinimum", false, true, true},
      {&none, "speedAcceleration", false, true, false},
      {&measured, "positionerStopRange", false, false, true},
      {&all, "extraStrokeStopRange", false, false, true},
  };
  for (const Case& tc : cases) {
    // The trace names the role of a failing case.
    SCOPED_TRACE(tc.role);
    EXPECT_EQ(axisRoleApplies(Builtin(), *tc.axis, tc.role, tc.percentage, tc.speed), tc.want);
  }
}

}  // namespace
}  // namespace authoring
