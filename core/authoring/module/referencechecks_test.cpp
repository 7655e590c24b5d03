/*
 * Table-driven tests that run each check over the fixed list kParameters, once strictly and once
 * with a draft context primed by Expect. Each run compares the Outcome text and the ids the draft
 * recorded as diagnostics. The cases pin down the alarm limit and slot rules, the kind and
 * unknown-variable rules of expressions, the operand order of numeric sources, the token limit of
 * the analyser and the runtime symbol table.
 */
#include "core/authoring/module/referencechecks.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

TEST(RefineAlarms, CountsIdsAndSlots) {
  struct Case {
    // want is the Outcome text: "ok", or the failure with its path in brackets after the
    // "authoring" prefix.
    std::string alarms, want;
  } cases[] = {
      {R"({"maxAlarms":2,"entries":[{"id":"a"},{"id":"b"}]})", "ok"},
      {R"({"maxAlarms":2,"entries":[{"id":"a"},{"id":"b"},{"id":"c"}]})",
       "authoring [p entries]: Alarm entries must not exceed maxAlarms"},
      {R"({"entries":[{"id":"a"}]})",
       "authoring [p entries]: Alarm entries must not exceed maxAlarms"},
      // The groups' capacities replace maxAlarms.
      {R"({"maxAlarms":0,"groups":[{"id":"g","firstIndex":0,"capacity":2},{"id":"h","firstIndex":0,"capacity":2}],
          "entries":[{"id":"a","groupId":"g","index":0},{"id":"b","groupId":"g","index":1},
                     {"id":"c","groupId":"h","index":0},{"id":"d","groupId":"h","index":1}]})",
       "ok"},
      {R"({"maxAlarms":9,"groups":[],"entries":[{"id":"a"}]})",
       "authoring [p entries]: Alarm entries must not exceed maxAlarms"},
      {R"({"maxAlarms":9,"groups":"x","entries":[{"id":"a"}]})",
       "authoring [p entries]: Alarm entries must not exceed maxAlarms"},
      // A null "groups" counts as absent.
      {R"({"maxAlarms":1,"groups":null,"entries":[{"id":"a"}]})", "ok"},
      {R"({"maxAlarms":5,"entries":[{"id":"a"},{"id":"a"}]})",
       "authoring [p entries 1 id]: Duplicate id: a"},
      {R"({"groups":[{"id":"g","capacity":5},{"id":"g","capacity":5}],"entries":[]})",
       "authoring [p groups 1 id]: Duplicate id: g"},
      {R"({"groups":[{"id":"g","firstIndex":1,"capacity":3}],"entries":[{"id":"a","groupId":"g","index":4}]})",
       "authoring [p entries 0 index]: outOfBounds"},
      {R"({"groups":[{"id":"g","firstIndex":0,"capacity":5}],"entries":[{"id":"a"}]})",
       "authoring [p entries 0 index]: missingGroup"},
      {R"({"groups":[{"id":"g","firstIndex":0,"capacity":5}],"entries":[{"id":"a","groupId":"g"}]})",
       "authoring [p entries 0 index]: missingGroup"},
      // An earlier rule of the slot check wins over a later entry without a group.
      {R"({"groups":[{"id":"g","firstIndex":0,"capacity":5}],
          "entries":[{"id":"a","groupId":"g","index":1},{"id":"b","groupId":"g","index":1},{"id":"c"}]})",
       "authoring [p entries 0 index]: duplicateIndex"},
  };
  // Each case parses its own JSON, so no state is carried from one case to the next.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.alarms);
    json::Value alarms = J(tc.alarms);
    // The base path Segments{"p"} appears as the leading "p" in every expected path.
    EXPECT_EQ(Outcome(refineAlarms(&alarms, Segments{"p"})), tc.want);
  }
  // Null alarms pass because the limit is 0, there are no entries to count or compare, and there
  // are no groups.
  EXPECT_TRUE(refineAlarms(nullptr, Segments{"p"}));
}

// "n" and "b" satisfy the numeric-or-Boolean rule, while "t" (text) and "s" (state) fail it.
const char kParameters[] =
    R"([{"id":"n","kind":"number"},{"id":"b","kind":"boolean"},{"id":"t","kind":"text"},)"
    R"({"id":"s","kind":"state"}])";

// A draft context that expects "gone" (a text) and "old" (a number).
void Expect(validationContext& draft) {
  // "gone" is expected as text, so a draft still rejects "$gone > 1" as not numeric after
  // recording it.
  draft.expected.emplace("gone", J(R"({"id":"gone","kind":"text"})"));
  // "old" is expected as a number, so a draft accepts it and records it as a diagnostic.
  draft.expected.emplace("old", J(R"({"id":"old","kind":"number"})"));
}

// Joins the VariableID of each diagnostic with single spaces in the order they were recorded;
// gives "" when there are none.
std::string Diagnostics(const validationContext& draft) {
  std::string out;
  for (const Issue& d : draft.diagnostics) out += (out.empty() ? "" : " ") + d.VariableID;
  return out;
}

// Columns: the expression, its expected type, the strict Outcome, the draft Outcome, and the ids
// the draft records.
TEST(ExpressionReferences, StrictAndDraft) {
  const std::string unknown = "authoring [p]: Unknown variable reference ";
  const std::string notNumeric = "authoring [p]: Expression parameter must be numeric or boolean: ";
  struct Case {
    std::string expression, type, strict, draft, recorded;
  } cases[] = {
      {"", "boolean", "ok", "ok", ""},
      {"$vorn.runtime.activeAlarms > 0", "boolean", "ok", "ok", ""},
      {"$vorn.runtime.user.role", "number", "authoring [p]: expression must return number",
       "authoring [p]: expression must return number", ""},
      {"$n > 1 && $b", "boolean", "ok", "ok", ""},
      {"$t > 1", "boolean", notNumeric + "t", notNumeric + "t", ""},
      {"$s == 1", "boolean", notNumeric + "s", notNumeric + "s", ""},
      // Syntax and types of the text itself belong to the expression's own effect.
      {"(", "number", "ok", "ok", ""},
      {"$n", "boolean", "authoring [p]: expression must return boolean",
       "authoring [p]: expression must return boolean", ""},
      {"$vorn.runtime.user.role == \"admin\" && $x", "boolean", unknown + "x", "ok", "x"},
      {"$x > 1 && $x < 3", "boolean", unknown + "x", "ok", "x"},
      {"$x", "number", unknown + "x", "ok", "x"},
      {"$old + $n + $y", "number", unknown + "old", "ok", "old y"},
      {"$gone > 1", "boolean", unknown + "gone", notNumeric + "gone", "gone"},
  };
  // The same parameter list is shared by every case; only the expression changes.
  json::Value parameters = J(kParameters);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.expression);
    json::Value expression = json::Value::String(tc.expression);
    EXPECT_EQ(Outcome(expressionReferences(&expression, tc.type, &parameters, Segments{"p"})),
              tc.strict);
    // A fresh draft for each case keeps the recorded ids from piling up across cases.
    validationContext draft;
    Expect(draft);
    EXPECT_EQ(
        Outcome(expressionReferences(&expression, tc.type, &parameters, Segments{"p"}, &draft)),
        tc.draft);
    // Strict runs have no context, so only the draft run can record anything.
    EXPECT_EQ(Diagnostics(draft), tc.recorded);
  }
}

// check is passed as checkParameter. It decides whether "parameter" sources are examined at all,
// as the paired "parameterId":"t" cases show.
TEST(NumericSource, OperandsParametersAndModes) {
  struct Case {
    std::string source;
    bool check;
    std::string strict, draft, recorded;
  } cases[] = {
      {R"({"mode":"constant","value":1})", true, "ok", "ok", ""},
      {R"({"mode":"expression","expression":"$i + $l","indexedReferences":{"i":{}},"listReferences":{"l":null}})",
       false, "ok", "ok", ""},
      {R"({"mode":"expression","expression":"$t + 1"})", false,
       "authoring [p expression]: Expression parameter must be numeric or boolean: t",
       "authoring [p expression]: Expression parameter must be numeric or boolean: t", ""},
      // List operands come before the parameters, indexed operands after them.
      {R"({"mode":"expression","expression":"$t + 1","listReferences":{"t":{}}})", false, "ok",
       "ok", ""},
      {R"({"mode":"expression","expression":"$t + 1","indexedReferences":{"t":{}}})", false,
       "authoring [p expression]: Expression parameter must be numeric or boolean: t",
       "authoring [p expression]: Expression parameter must be numeric or boolean: t", ""},
      {R"({"mode":"expression","expression":"$z * 2"})", false,
       "authoring [p expression]: Unknown variable reference z", "ok", "z"},
      {R"({"mode":"parameter","parameterId":"t"})", false, "ok", "ok", ""},
      {R"({"mode":"parameter","parameterId":"t"})", true,
       "authoring [p parameterId]: Numeric source requires a scalar numeric parameter",
       "authoring [p parameterId]: Numeric source requires a scalar numeric parameter", ""},
      {R"({"mode":"parameter","parameterId":"n"})", true, "ok", "ok", ""},
      {R"({"mode":"parameter","parameterId":"zz"})", true,
       "authoring [p parameterId]: Unknown variable reference zz", "ok", "zz"},
      {R"({"mode":"parameter","parameterId":"gone"})", true,
       "authoring [p parameterId]: Unknown variable reference gone",
       "authoring [p parameterId]: Numeric source requires a scalar numeric parameter", ""},
      {R"({"mode":"parameter"})", true,
       "authoring [p parameterId]: A variable reference requires a nonempty symbol",
       "authoring [p parameterId]: A variable reference requires a nonempty symbol", ""},
      {R"({"mode":"indexed-parameter","parameterId":"zz"})", true, "ok", "ok", ""},
  };
  json::Value parameters = J(kParameters);
  for (const Case& tc : cases) {
    // The trace marks checked runs, since the same source appears with and without the flag.
    SCOPED_TRACE(tc.source + (tc.check ? " checked" : ""));
    json::Value source = J(tc.source);
    // Strict runs report unknown ids as failures at the source's path, extended by "expression" or
    // "parameterId".
    EXPECT_EQ(Outcome(numericSource(&source, &parameters, Segments{"p"}, tc.check)), tc.strict);
    validationContext draft;
    Expect(draft);
    // Draft runs turn those unknown ids into recorded diagnostics, except for ids the draft
    // expects with an unsuitable kind, such as "gone".
    EXPECT_EQ(Outcome(numericSource(&source, &parameters, Segments{"p"}, tc.check, &draft)),
              tc.draft);
    EXPECT_EQ(Diagnostics(draft), tc.recorded);
  }
}

// At the limit, the unknown $x is found. One term more, the first analysis fails, so both strict
// and draft runs pass without recording anything.
TEST(ExpressionReferences, ExpressionsAtTheTokenLimit) {
  json::Value parameters = J(kParameters);
  // "-$x" and 127 times " + 1" make 256 tokens; one more term passes the limit, and the text is
  // then left to the expression's own effect.
  std::string text = "-$x";
  // Each " + 1" adds two tokens to the two of "-$x": 2 + 127 × 2 = 256.
  for (int i = 0; i < 127; ++i) text += " + 1";
  for (const auto& [expression, strict, recorded] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {text, "authoring [p]: Unknown variable reference x", "x"}, {text + " + 1", "ok", ""}}) {
    SCOPED_TRACE(expression.size());
    json::Value v = json::Value::String(expression);
    EXPECT_EQ(Outcome(expressionReferences(&v, "number", &parameters, Segments{"p"})), strict);
    validationContext draft;
    // This draft is not primed by Expect, so "x" is unknown in both runs; the draft passes either
    // way.
    EXPECT_TRUE(expressionReferences(&v, "number", &parameters, Segments{"p"}, &draft));
    // Only the text at the limit gets far enough to record "x".
    EXPECT_EQ(Diagnostics(draft), recorded);
  }
}

TEST(NumericSource, ABlockedIdHidesAListOperandOfThatName) {
  json::Value parameters = J(kParameters);
  json::Value source =
      J(R"({"mode":"expression","expression":"$l * 2","listReferences":{"l":{}}})");
  // Without a context, nothing is blocked, so the list operand "l" counts as a number.
  EXPECT_TRUE(numericSource(&source, &parameters, Segments{"p"}, false));
  validationContext draft;
  // Blocking "l" hides the list operand, so the id falls through to the missing path and is
  // recorded instead of failing.
  draft.blocked.insert("l");
  EXPECT_TRUE(numericSource(&source, &parameters, Segments{"p"}, false, &draft));
  EXPECT_EQ(Diagnostics(draft), "l");
}

// Full runtime ids resolve to their types.
TEST(RuntimeSymbols, OneTable) {
  EXPECT_EQ(RuntimeSymbolType("vorn.runtime.user.authenticated"), "boolean");
  EXPECT_EQ(RuntimeSymbolType("vorn.runtime.activeAlarms"), "number");
  EXPECT_EQ(RuntimeSymbolType("vorn.runtime.language"), "string");
  // The prefix alone is not a symbol.
  EXPECT_FALSE(RuntimeSymbolType("vorn.runtime"));
}

}  // namespace
}  // namespace authoring
