/*
 * Exercises Analyze and ConstantNumber through tables of texts paired with their expected types,
 * errors or values. Kinds is a fixed lookup for the typed cases. Other tests run without a lookup,
 * check which variable ids survive each kind of failure, and analyse texts again to test the
 * per-thread parse cache. The last test probes folding limits such as division by zero, overflow
 * and negative zero.
 */
#include "core/machineexpr/analyze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace machineexpr {
namespace {

// n: number, b: boolean, s: string, t: a caller's own type name.
std::optional<std::string> Kinds(std::string_view id) {
  // std::less<> lets find take the string_view directly; any id not listed, such as x, comes back
  // empty and so counts as an unknown parameter.
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"n", "number"}, {"m", "number"}, {"b", "boolean"}, {"s", "string"}, {"t", "text"}};
  auto it = kinds.find(id);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

TEST(Analyze, InfersTypesThroughTheLookup) {
  struct Case {
    const char* text;
    const char* expected;
    const char* type;   // on success
    const char* error;  // nullptr: succeeds
  };
  // Every row runs with Kinds; a failing row must also leave Type empty.
  const Case cases[] = {
      {"$n + 1", "", "number", nullptr},
      {"$n > 1 && $b", "boolean", "boolean", nullptr},
      {"$n == $m", "boolean", "boolean", nullptr},
      {"$s == \"on\"", "", "boolean", nullptr},
      {"$s", "string", "string", nullptr},
      {"$b ? $n : 2", "number", "number", nullptr},
      {"-$n * 2 / $m - +1", "number", "number", nullptr},
      {"!($n < $m)", "", "boolean", nullptr},
      {"$b && $n", "", nullptr, "expected boolean, received number"},
      {"$n || $b", "", nullptr, "expected boolean, received number"},
      {"!$n", "", nullptr, "expected boolean, received number"},
      {"-$b", "", nullptr, "expected number, received boolean"},
      {"$s + 1", "", nullptr, "expected number, received string"},
      {"1 + $s", "", nullptr, "expected number, received string"},
      {"\"a\" < \"b\"", "", nullptr, "expected number, received string"},
      {"$s == 1", "", nullptr, kEqualityOperands},
      {"$t == \"a\"", "", nullptr, kEqualityOperands},  // the caller's names are kept
      {"true != 1", "", nullptr, kEqualityOperands},
      {"$n ? 1 : 2", "", nullptr, "expected boolean, received number"},
      {"$b ? 1 : \"x\"", "", nullptr, kConditionalBranches},
      {"$b ? \"x\" : false", "", nullptr, kConditionalBranches},
      // Depth first, left to right: the left operand's fault is reported.
      {"($b + 1) + ($s * 2)", "", nullptr, "expected number, received boolean"},
      {"$n + 1", "boolean", nullptr, "expression must return boolean"},
      {"$n > 1", "number", nullptr, "expression must return number"},
      {"\"a\"", "number", nullptr, "expression must return number"},
      {"$x + 1", "number", nullptr, "unknown parameter x"},
      {"$n + $x + $y", "", nullptr, "unknown parameter x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Analysis a = Analyze(c.text, c.expected, Kinds);
    if (c.error == nullptr) {
      ASSERT_TRUE(a.ok()) << a.Error->message;
      EXPECT_EQ(a.Type, c.type);
    } else {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.Error->message, c.error);
      EXPECT_TRUE(a.Type.empty());
    }
  }
}

TEST(Analyze, UnknownTypesPassWithoutALookup) {
  struct Case {
    const char* text;
    const char* expected;
    const char* type;
  };
  // Without a lookup every variable is unknown, so only literals and operators constrain the type;
  // in !$a == $b the ! binds tighter than ==, giving (!$a) == $b, a boolean.
  const Case cases[] = {
      {"$a", "boolean", "unknown"},
      {"$a = 1", "boolean", "boolean"},  // an equality with a number needs $a to be unknown
      {"$a + 1", "number", "number"},
      {"$c ? $a : \"x\"", "string", "string"},  // an unknown then-branch takes the else type
      {"$c ? 1 : $a", "number", "number"},
      {"$c ? $a : $b", "", "unknown"},
      {"!$a == $b", "boolean", "boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Analysis a = Analyze(c.text, c.expected);
    ASSERT_TRUE(a.ok()) << a.Error->message;
    EXPECT_EQ(a.Type, c.type);
  }
  // Two known branch types that differ fail even when the condition is unknown.
  EXPECT_EQ(Analyze("$a ? 1 : \"x\"", "").Error->message, kConditionalBranches);
}

TEST(Analyze, KeepsTheIDsOnTypeAndReferenceFailures) {
  // $b appears twice but is listed once, at its first position.
  Analysis typed = Analyze("$b + $n + $b", "", Kinds);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.IDs, (std::vector<std::string>{"b", "n"}));

  // The unknown x is still listed after the reference failure.
  Analysis unknown = Analyze("$n + $x", "number", Kinds);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.IDs, (std::vector<std::string>{"n", "x"}));

  Analysis returns = Analyze("$n + 1", "boolean", Kinds);
  EXPECT_EQ(returns.IDs, std::vector<std::string>{"n"});

  // A parse failure yields no ids, since no tree exists.
  Analysis parse = Analyze("$n +", "", Kinds);
  EXPECT_EQ(parse.Error->message, kIncomplete);
  EXPECT_TRUE(parse.IDs.empty());

  // Dots and dashes stay part of a variable id.
  Analysis fine = Analyze("$motor.speed-max > 1.5e3", "boolean");
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine.IDs, std::vector<std::string>{"motor.speed-max"});
}

// A text analysed again (its tree remembered) answers as the first time, whatever the lookup,
// also after many other texts and from inside a lookup that analyses other texts.
TEST(Analyze, ATextAnalysedAgainAnswersAsTheFirstTime) {
  const std::string text = "$n > 1 && $b";
  Analysis typed = Analyze(text, "boolean", Kinds);
  ASSERT_TRUE(typed.ok());
  // The same text $n is unknown without a lookup and number with one, so the cache keeps only the
  // tree and never a typing.
  EXPECT_EQ(Analyze("$n", "").Type, "unknown");
  EXPECT_EQ(Analyze("$n", "", Kinds).Type, "number");
  EXPECT_EQ(Analyze("$n", "").Type, "unknown");
  Analysis wrong = Analyze(text, "number", Kinds);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.Error->message, "expression must return number");
  EXPECT_EQ(wrong.IDs, (std::vector<std::string>{"n", "b"}));
  // A remembered parse failure gives the same message again.
  EXPECT_EQ(Analyze("1 +", "").Error->message, Analyze("1 +", "").Error->message);

  // Each turn analyses a new text ($x0, $x1, ...) from inside the lookup, so over 2000 turns the
  // 512-entry cache fills and is cleared several times while the outer call is still using its
  // tree.
  for (int i = 0; i < 2000; ++i) {
    Lookup nested = [&](std::string_view id) -> std::optional<std::string> {
      EXPECT_TRUE(Analyze("$x" + std::to_string(i), "").ok());
      return Kinds(id);
    };
    Analysis again = Analyze(text, "boolean", nested);
    ASSERT_TRUE(again.ok()) << i;
    EXPECT_EQ(again.Type, "boolean");
    EXPECT_EQ(again.IDs, typed.IDs);
  }
}

TEST(ConstantNumber, FoldsFiniteNumericExpressionsWithoutVariables) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The table expects 1e-400 to read as zero and the largest finite double to survive unchanged.
  const Case cases[] = {
      {"2 + 3 * 4", 14.0},
      {"-(1 / 4)", -0.25},
      {"+5 - -5", 10.0},
      {"(1 + 2) * (3 - 1) / 4", 1.5},
      {"1e-400", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1 / 0", std::nullopt},
      {"1 / (2 - 2)", std::nullopt},
      {"0 / 0", std::nullopt},
      {"1e308 * 10", std::nullopt},  // folds to infinity
      {"1e308 + 1e308 - 1e308", std::nullopt},
      {"true ? 1 : 2", std::nullopt},
      {"1 < 2", std::nullopt},
      {"$a * 2", std::nullopt},
      {"\"1\"", std::nullopt},
      {"1 +", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConstantNumber(c.text), c.value);
  }
  // EXPECT_EQ cannot tell -0 from 0, so the sign is checked separately.
  EXPECT_TRUE(std::signbit(*ConstantNumber("-0")));
}

}  // namespace
}  // namespace machineexpr
