/*
 * Table tests for the shared validators. Each case runs a rule on JSON parsed by J and compares
 * Outcome's text, either "ok" or the message with its path, and kAt puts every path under "p".
 */
#include "core/authoring/engine/validators.h"

#include <gtest/gtest.h>

#include "core/authoring/testing/contract_fixture.h"
#include "core/internalstate/value.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

const Segments kAt = {"p"};

TEST(Validators, ConstantValue) {
  // Only a "constant" source holding a JSON number, or an "expression" that folds without
  // variables, gives a value; a bare 5 is no source at all.
  struct Case {
    const char* source;
    std::optional<double> want;
  } cases[] = {
      {R"({"mode":"constant","value":3})", 3},
      {R"({"mode":"constant","value":"3"})", std::nullopt},
      {R"({"mode":"expression","expression":"2 * 4"})", 8},
      {R"({"mode":"expression","expression":"$speed * 2"})", std::nullopt},
      {R"({"mode":"parameter","parameterId":"speed"})", std::nullopt},
      {"5", std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.source);
    json::Value v = J(tc.source);
    EXPECT_EQ(constantValue(&v), tc.want);
  }
  EXPECT_EQ(constantValue(nullptr), std::nullopt);
}

TEST(Validators, StepsRangesAndUniqueIds) {
  struct Case {
    std::string got;
    std::string want;
  };
  auto step = [](const char* object) {
    json::Value v = J(object);
    return Outcome(exclusiveNumericStep(&v, kAt));
  };
  auto range = [](const char* low, const char* high, bool strict) {
    json::Value a = J(low), b = J(high);
    return Outcome(checkRange(&a, &b, kAt, strict));
  };
  auto sources = [](const char* low, const char* high) {
    json::Value a = J(low), b = J(high);
    return Outcome(constantRange(&a, &b, kAt, false));
  };
  auto uniq = [](const char* list) {
    json::Value v = J(list);
    return Outcome(unique(&v, "id", kAt));
  };
  // A null "step" counts as absent, so only stepSource is judged. A text bound ("5") makes even a
  // strict range pass. A constant 6 against an expression folding to 5 fails. unique over an
  // object instead of a list passes.
  Case cases[] = {
      {step(R"({"step":1,"stepSource":{"mode":"parameter"}})"),
       "authoring [p stepSource]: Choose one literal or dynamic step"},
      {step(R"({"step":null,"stepSource":{"mode":"constant","value":0}})"),
       "authoring [p stepSource]: Dynamic step must be positive"},
      {step(R"({"stepSource":{"mode":"constant","value":0.5}})"), "ok"},
      {step(R"({"stepSource":{"mode":"expression","expression":"$s"}})"), "ok"},
      {range("5", "5", false), "ok"},
      {range("5", "5", true), "authoring [p]: Minimum must be lower than maximum"},
      {range("6", "5", false), "authoring [p]: Minimum must be lower than maximum"},
      {range("6", R"("5")", true), "ok"},
      {sources(R"({"mode":"constant","value":6})", R"({"mode":"expression","expression":"5"})"),
       "authoring [p]: Minimum must be lower than maximum"},
      {sources(R"({"mode":"constant","value":6})", R"({"mode":"parameter"})"), "ok"},
      {uniq(R"([{"id":"a"},{"id":"b"},{"id":"a"}])"), "authoring [p 2 id]: Duplicate id: a"},
      {uniq(R"([{},{"id":5}])"), "authoring [p 1 id]: Duplicate id: "},
      {uniq(R"({"id":"a"})"), "ok"},
  };
  for (const Case& tc : cases) EXPECT_EQ(tc.got, tc.want);
}

TEST(Validators, InternalInitialScalars) {
  // The 64-bit types accept canonical decimal text only, within range: "+5", "-0", "007" and
  // "-012" are rejected. The JSON number 5 is rejected for Int64 but accepted for Int32.
  struct Case {
    const char* value;
    const char* type;
    bool want;
  } cases[] = {
      {R"("0")", "Int64", true},
      {R"("-5")", "Int64", true},
      {R"("9223372036854775807")", "Int64", true},
      {R"("18446744073709551615")", "UInt64", true},
      {R"("")", "Int64", false},
      {R"("+5")", "Int64", false},
      {R"("-0")", "Int64", false},
      {R"("007")", "Int64", false},
      {R"("-012")", "Int64", false},
      {R"("-")", "Int64", false},
      {R"("5a")", "Int64", false},
      {R"("9223372036854775808")", "Int64", false},
      {"5", "Int64", false},
      {R"("-5")", "UInt64", false},
      {"5", "Int32", true},
      {"5.5", "Int32", false},
      {"true", "Boolean", true},
      {R"("x")", "String", true},
      {"1", "Nope", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.value) + " " + tc.type);
    EXPECT_EQ(validInternalInitial(J(tc.value), tc.type), tc.want);
    // The internal-state model applies the same rule to each leaf.
    EXPECT_EQ(internalstate::ScalarValid(J(tc.value), tc.type), tc.want);
  }
}

TEST(Validators, ArrayIssues) {
  // Group "g" spans 1 to 3. The second group has id "" and no firstIndex, so it spans only index
  // 0.
  json::Value groups = J(R"([{"id":"g","firstIndex":1,"capacity":3},{"id":"","capacity":1}])");
  struct Case {
    const char* entries;
    const char* want;
  } cases[] = {
      {R"([{"groupId":"g","index":1},{"groupId":"g","index":3}])", "ok"},
      {R"([{"groupId":"g","index":0}])", "authoring [p 0 index]: outOfBounds"},
      {R"([{"groupId":"g","index":4}])", "authoring [p 0 index]: outOfBounds"},
      {R"([{"groupId":"g","index":1},{"groupId":"g","index":2},{"groupId":"g","index":2.0}])",
       "authoring [p 1 index]: duplicateIndex"},
      {R"([{"groupId":"g","index":2.5},{"groupId":"g","index":2.5}])",
       "authoring [p 0 index]: duplicateIndex"},
      {R"([{"groupId":"h","index":1}])", "authoring [p 0 index]: missingGroup"},
      {R"([{"groupId":"g"}])", "authoring [p 0 index]: missingGroup"},
      {R"([{},{"index":"x"}])", "ok"},
      {R"([{"index":0}])", "ok"},
      {R"({"groupId":"h"})", "ok"},
  };
  // {"index":0} passes because its empty groupId finds the group with id "". {"index":"x"} has no
  // numeric index and no group name, so it is skipped.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.entries);
    json::Value entries = J(tc.entries);
    EXPECT_EQ(Outcome(arrayIssues(&groups, &entries, kAt)), tc.want);
  }
  // Without groups an entry with an index still needs one.
  json::Value none = J("[]"), entry = J(R"([{"index":0}])"), named = J(R"([{"groupId":"g"}])");
  EXPECT_EQ(Outcome(arrayIssues(&none, &entry, kAt)), "authoring [p 0 index]: missingGroup");
  // An entry naming a group but lacking an index is skipped when there are no groups at all.
  EXPECT_EQ(Outcome(arrayIssues(&none, &named, kAt)), "ok");
}

}  // namespace
}  // namespace authoring
