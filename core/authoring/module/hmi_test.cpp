/*
 * Checks refineHMI case by case: each section text is parsed with J, refined under the path "hmi",
 * and the Status is rendered by Outcome as "ok" or as "authoring [path]: message" for comparison.
 * The cases pin which fault wins when a section holds several, such as a duplicate manual id
 * reported ahead of the unknown sensor of the manual before it. They also pin which numeric bounds
 * stay unchecked because a bound comes from a parameter or is null.
 */
#include "core/authoring/module/hmi.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// A panel section with sensor s1, numeric parameter p (0..100), text parameter t and utility u,
// and one synoptic whose only item is `item`.
std::string Section(const std::string& item, const std::string& more = "") {
  // `more` lands after the synoptics list closes and before the section's last brace, so a
  // non-empty value must start with a comma to add members; `item` becomes the only element of
  // items.
  return R"({"sensors":[{"id":"s1"}],
    "parameters":[{"id":"p","kind":"number","min":0,"max":100},{"id":"t","kind":"text"}],
    "utilities":[{"id":"u"}],"synoptics":[{"assetId":"a","items":[)" +
         item + "]}]" + more + "}";
}

TEST(RefineHMI, EdgeCases) {
  // Prefix of every failure located in the first item of the first synoptic; a case appends the
  // member path and "]: message", e.g. "refId]: Unknown synoptic reference".
  const std::string I = "authoring [hmi synoptics 0 items 0 ";
  // Each case pairs a section text with the Outcome text it must produce.
  struct Case {
    std::string name, section, want;
  } cases[] = {
      {"ids come first", R"({"manuals":[{"id":"x","sensorIds":["nope"]},{"id":"x"}]})",
       "authoring [hmi manuals 1 id]: Duplicate id: x"},
      {"unknown sensor",
       R"({"sensors":[{"id":"s1"}],"manuals":[{"id":"m","sensorIds":["s1","s2"]}]})",
       "authoring [hmi manuals 0 sensorIds 1]: Unknown sensor"},
      {"parameter source",
       R"({"parameters":[{"id":"p","minimum":{"mode":"parameter","parameterId":"zz"}}]})",
       "authoring [hmi parameters 0 minimum parameterId]: Unknown variable reference zz"},
      {"parameter source of a text", R"({"parameters":[{"id":"p","kind":"text"},
          {"id":"q","maximum":{"mode":"parameter","parameterId":"p"}}]})",
       "authoring [hmi parameters 1 maximum parameterId]: Numeric source requires a scalar numeric "
       "parameter"},
      {"repeated asset", R"({"synoptics":[{"assetId":"a"},{"assetId":"a"}]})",
       "authoring [hmi synoptics 1 assetId]: Duplicate assetId: a"},
      {"utility item naming a parameter", Section(R"({"type":"utility","refId":"p"})"),
       I + "refId]: Unknown synoptic reference"},
      {"unknown item type", Section(R"({"type":"chart","refId":"p"})"),
       I + "refId]: Unknown synoptic reference"},
      {"sensor item", Section(R"({"type":"sensor","refId":"s1","widget":"gauge"})"), "ok"},
      {"gauge over a text", Section(R"({"type":"parameter","refId":"t","widget":"gauge"})"),
       I + "refId]: Numeric widget requires a numeric parameter"},
      {"indicator over a text", Section(R"({"type":"parameter","refId":"t","widget":"indicator"})"),
       "ok"},
      {"progress within the parameter's range",
       Section(R"({"type":"parameter","refId":"p","widget":"progress"})"), "ok"},
      {"progress with a constant maximum of 0",
       Section(
           R"({"type":"parameter","refId":"p","widget":"progress","maximum":{"mode":"constant","value":0}})"),
       I + "maximum]: Minimum must be lower than maximum"},
      {"equal bounds", Section(R"({"type":"parameter","refId":"p","widget":"gauge",
           "minimum":{"mode":"constant","value":5},"maximum":{"mode":"expression","expression":"2+3"}})"),
       I + "maximum]: Minimum must be lower than maximum"},
      {"a parameter maximum leaves the range unchecked",
       Section(
           R"({"type":"parameter","refId":"p","widget":"gauge","minimum":{"mode":"constant","value":500},
           "maximum":{"mode":"parameter","parameterId":"p"}})"),
       "ok"},
      {"a null minimum leaves the range unchecked",
       Section(R"({"type":"parameter","refId":"p","widget":"gauge","minimum":null,
           "maximum":{"mode":"constant","value":-1}})"),
       "ok"},
      {"item source naming a text",
       Section(
           R"({"type":"parameter","refId":"p","widget":"gauge","reference":{"mode":"parameter","parameterId":"t"}})"),
       I + "reference parameterId]: Numeric source requires a scalar numeric parameter"},
      {"stepper with a zero increment",
       Section(
           R"({"type":"parameter","refId":"p","widget":"stepper","increment":{"mode":"constant","value":0},
           "reference":{"mode":"parameter","parameterId":"t"}})"),
       I + "increment]: Stepper increment must be greater than zero"},
      {"stepper increment source",
       Section(
           R"({"type":"parameter","refId":"p","widget":"stepper","increment":{"mode":"expression","expression":"$zz"}})"),
       I + "increment expression]: Unknown variable reference zz"},
  };
  for (const Case& tc : cases) {
    // Names the failing case in the test output, since all cases share one loop.
    SCOPED_TRACE(tc.name);
    json::Value hmi = J(tc.section);
    // Segments{"hmi"} becomes the first path segment, which is why every expected path starts with
    // "hmi".
    EXPECT_EQ(Outcome(refineHMI(&hmi, Segments{"hmi"})), tc.want);
  }
  // A null section is accepted as success.
  EXPECT_TRUE(refineHMI(nullptr, Segments{"hmi"}));
}

}  // namespace
}  // namespace authoring
