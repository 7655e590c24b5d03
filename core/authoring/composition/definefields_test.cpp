/*
 * Table tests of the builtin contract's defineFields, linearFields and linearBinding. Roles lists
 * the roles of a field array in order, and Field picks the first field with a role. Each case
 * either compares a whole record as compact, key-sorted JSON, or only asserts the record exists
 * and checks single members after the loop.
 */
#include "core/authoring/composition/definefields.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;

// Joins roles with single spaces and no trailing space, unlike the id lists in the channel tests.
std::string Roles(const json::Value& fields) {
  std::string out;
  for (const json::Value& f : fields.Arr()) {
    out += (out.empty() ? "" : " ") + std::string(json::TextMember(&f, "role"));
  }
  return out;
}

// Returns nullptr when no field has the role, which the ASSERT_NE below turns into a failure.
const json::Value* Field(const json::Value& fields, std::string_view role) {
  for (const json::Value& f : fields.Arr()) {
    if (json::TextMember(&f, "role") == role) return &f;
  }
  return nullptr;
}

// An axis without capabilities keeps only the rows outside the gated groups. The string "true" for
// speed adds no motor rows. actualPosition alone is enough for the positioner rows even with
// positionControl false. softwareExtraStroke alone is enough for the extrastroke rows.
TEST(DefineFields, FieldsFollowTheCapabilities) {
  struct Case {
    const char* axis;
    const char* roles;
  } cases[] = {
      {R"({"id": "a"})", "enabled actuationType"},
      {R"({"id": "a", "capabilities": {"forward": true, "speed": "true"}})",
       "enabled actuationType forwardMovementType forwardTimeHoldToLatch"},
      {R"({"id": "a", "capabilities": {"actualPosition": true, "positionControl": false}})",
       "enabled actuationType positionerStopRange positionerToleranceRange "
       "positionerDeceleration positionerMaximumSpeed positionerMinimumSpeed "
       "positionerDelayInPosition"},
      {R"({"id": "a", "capabilities": {"reverse": true, "speed": true,
           "softwareExtraStroke": true}})",
       "enabled actuationType reverseMovementType reverseTimeHoldToLatch speedMaximum "
       "speedMinimum speedAcceleration speedDeceleration speedMaximumPulse "
       "extraStrokeActualQuoteForward extraStrokeActualQuoteReverse extraStrokeDeceleration "
       "extraStrokeStopRange extraStrokeDesiredSpeed extraStrokeMaximumSpeed "
       "extraStrokeMinimumSpeed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.axis);
    EXPECT_EQ(Roles(Builtin().defineFields(J(tc.axis))), tc.roles);
  }
}

// The speed unit is empty and no speed decimal places are given, so speed rows get neither unit
// nor decimals. The position rows take "mm" and 2.
TEST(DefineFields, RecordsTakeIdsUnitsAndDecimals) {
  const json::Value fields =
      Builtin().defineFields(J(R"({"id": "x1", "capabilities": {"speed": true, "forward": true,
            "actualPosition": true}, "speedUnit": "", "positionUnit": "mm",
            "positionDecimalPlaces": 2})"));
  struct Case {
    const char* role;
    const char* want;
  } cases[] = {
      {"enabled",
       R"({"dataType":"Boolean","id":"axis.x1.define.enabled","kind":"boolean",)"
       R"("label":"Enabled","readSignalId":"axis.x1.enabled","role":"enabled","visible":true,)"
       R"("writeCommandId":"axis.x1.enabled.write"})"},
      // An empty speed unit and no speed decimal places: neither key.
      {"speedMaximum",
       R"({"dataType":"Float","id":"axis.x1.define.speedmaximum","kind":"number",)"
       R"("label":"Maximum speed","readSignalId":"axis.x1.speedmaximum","role":"speedMaximum",)"
       R"("visible":true,"writeCommandId":"axis.x1.speedmaximum.write"})"},
      {"speedAcceleration", nullptr},
      {"speedMaximumPulse", nullptr},
      {"positionerStopRange", nullptr},
      {"forwardTimeHoldToLatch", nullptr},
  };
  // A null `want` only checks that the role is present; its members are checked after the loop.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.role);
    const json::Value* f = Field(fields, tc.role);
    ASSERT_NE(f, nullptr);
    if (tc.want != nullptr) {
      EXPECT_EQ(Compact(*f), tc.want);
    }
  }
  // Rows without a unit source take decimals from their data type: 3 for Float, and 0 here for
  // speedMaximumPulse.
  EXPECT_EQ(Compact(*Field(fields, "speedAcceleration")->Find("decimals")), "3");
  EXPECT_EQ(Compact(*Field(fields, "speedMaximumPulse")->Find("decimals")), "0");
  EXPECT_EQ(Compact(*Field(fields, "speedMaximumPulse")->Find("step")), "1");
  EXPECT_EQ(Compact(*Field(fields, "positionerStopRange")->Find("decimals")), "2");
  EXPECT_EQ(json::TextMember(Field(fields, "positionerStopRange"), "unit"), "mm");
  EXPECT_EQ(Compact(*Field(fields, "forwardTimeHoldToLatch")->Find("max")), "4294967295");
  EXPECT_EQ(Field(fields, "actuationType")->Find("unit"), nullptr);
}

// `plain` sets nothing, so every decimals count is 3 and m is the largest of 3, 3 and 3. `set`
// gives x 5 and y 1, so m is 5 and q is 1, and its empty yUnit gives q no unit.
TEST(LinearFields, LabelsUnitsAndDecimalsByRole) {
  const json::Value plain = Builtin().linearFields(J(R"({"id": "l"})"), "blk");
  const json::Value set = Builtin().linearFields(
      J(R"({"id": "l", "xDecimals": 5, "yDecimals": 1, "xUnit": "mm", "yUnit": ""})"), "blk");
  struct Case {
    const json::Value* fields;
    const char* role;
    const char* want;
  } cases[] = {
      {&plain, "calcType",
       R"({"dataType":"Int16","decimals":0,"id":"blk.calcType","kind":"number",)"
       R"("label":"Calculation type","max":1,"min":0,"readSignalId":"define.blk.calcType",)"
       R"("role":"calcType","step":1,"visible":true,"writeCommandId":"define.blk.calcType.write"})"},
      {&plain, "x1",
       R"({"dataType":"Float","decimals":3,"id":"blk.x1","kind":"number","label":"X1",)"
       R"("readSignalId":"define.blk.x1","role":"x1","visible":true,)"
       R"("writeCommandId":"define.blk.x1.write"})"},
      {&plain, "m", nullptr},
      {&set, "x",
       R"({"dataType":"Float","decimals":5,"id":"blk.x","kind":"number","label":"X",)"
       R"("readSignalId":"define.blk.x","role":"x","unit":"mm","visible":true})"},
      {&set, "q", nullptr},
      {&set, "m", nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.role);
    const json::Value* f = Field(*tc.fields, tc.role);
    ASSERT_NE(f, nullptr);
    if (tc.want != nullptr) {
      EXPECT_EQ(Compact(*f), tc.want);
    }
  }
  EXPECT_EQ(Compact(*Field(plain, "m")->Find("decimals")), "3");
  EXPECT_EQ(Compact(*Field(set, "m")->Find("decimals")), "5");
  EXPECT_EQ(Compact(*Field(set, "q")->Find("decimals")), "1");
  EXPECT_EQ(json::TextMember(Field(set, "m"), "label"), "M");
  EXPECT_EQ(Field(set, "q")->Find("unit"), nullptr);
  EXPECT_EQ(Roles(plain), "calcType x1 x2 y1 y2 m q x y");
}

// The builder's own define address is padded and gets trimmed. x1 has an explicit Double read
// whose scale of 9 is dropped. y has an explicit read with a null dataType, which falls back to
// the row's Float. Group "g" gives the array base.
TEST(LinearBinding, DerivedExplicitAndArrayAddresses) {
  const json::Value builder = J(R"({
    "linearizationBindings": {
      "own": {"define": " ns=4;s=Own ", "status": "ns=4;s=St",
              "roles": {"x1": {"read": {"nodeId": " ns=4;s=Explicit ", "dataType": "Double",
                                        "scale": 9}},
                        "y": {"read": {"nodeId": "ns=4;s=Y", "dataType": null}}}}},
    "linearizationArrayBindings": {"g": {"define": "ns=4;s=Lin"}}})");
  struct Case {
    const char* linearization;
    const char* role;
    const char* want;
  } cases[] = {
      {R"({"id": "in", "groupId": "g", "index": 2})", "x1",
       R"({"read":{"dataType":"Float","nodeId":"ns=4;s=Lin[2].x1","offset":0,"scale":1},)"
       R"("write":{"dataType":"Float","nodeId":"ns=4;s=Lin[2].x1"}})"},
      {R"({"id": "in", "groupId": "g"})", "x1", R"({"write":{"dataType":"Float","nodeId":""}})"},
      {R"({"id": "in", "groupId": "g", "index": 2})", "x", "{}"},
      {R"({"id": "own"})", "x1",
       R"({"read":{"dataType":"Double","nodeId":"ns=4;s=Explicit","offset":0,"scale":1},)"
       R"("write":{"dataType":"Float","nodeId":"ns=4;s=Explicit"}})"},
      {R"({"id": "own"})", "m",
       R"({"read":{"dataType":"Float","nodeId":"ns=4;s=Own.m","offset":0,"scale":1},)"
       R"("write":{"dataType":"Float","nodeId":"ns=4;s=Own.m"}})"},
      {R"({"id": "own"})", "y",
       R"({"read":{"dataType":"Float","nodeId":"ns=4;s=Y","offset":0,"scale":1}})"},
      {R"({"id": "own"})", "unknown", "{}"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.linearization) + " " + tc.role);
    EXPECT_EQ(Compact(Builtin().linearBinding(J(tc.linearization), builder, tc.role)), tc.want);
  }
}

}  // namespace
}  // namespace authoring
