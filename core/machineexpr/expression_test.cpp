/*
 * Checks Parse through the tree it builds and the errors it returns. Tree parses a text and prints
 * either the error message or Show's S-expression, so each table case compares one string. The
 * tables cover precedence, associativity and grouping, alias numbering, and the tokenizer's errors
 * in the order it finds them. They also cover JSON decoding of strings, the parser's own
 * conditional errors, and the limits on UTF-16 length, token count and nesting depth, each tested
 * at its edge.
 */
#include "core/machineexpr/expression.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/number.h"
#include "tests/support/matchers.h"

namespace machineexpr {
namespace {

using testing::AllOf;
using testing::AnyOf;
using testing::IsEmpty;
using testing::Ne;
using testing::Not;
using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::IsOk;

// The tree as an S-expression: (op operand...), aliases for variables.
std::string Show(const Expression& e, int32_t i) {
  // Recurses through first, second and third, so the printed shape follows the child indexes.
  // Identifiers print their alias ("v0"), not the variable id.
  const Node& n = e.node(i);
  switch (n.kind) {
    case NodeKind::String:
      return "\"" + n.text + "\"";
    case NodeKind::Float:
      return json::FormatDouble(n.number);
    case NodeKind::Bool:
      return n.boolean ? "true" : "false";
    case NodeKind::Identifier:
      return n.text;
    case NodeKind::Unary:
      return "(" + std::string(OperatorText(n.op)) + " " + Show(e, n.first) + ")";
    case NodeKind::Binary:
      return "(" + std::string(OperatorText(n.op)) + " " + Show(e, n.first) + " " +
             Show(e, n.second) + ")";
    case NodeKind::Conditional:
      return "(? " + Show(e, n.first) + " " + Show(e, n.second) + " " + Show(e, n.third) + ")";
  }
  // Reached only when kind holds a value that none of the cases names.
  return "?";
}

std::string Tree(std::string_view text) {
  base::Result<Expression> e = Parse(text);
  // Returning a string either way puts the error text in the failure output when a tree was
  // expected.
  if (!e) return "error: " + e.error().message;
  return Show(*e, e->Root);
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Parse, PrecedenceAndGrouping) {
  struct Case {
    std::string text;
    std::string tree;
  };
  // The ! cases show how the two prefix strengths differ: ! takes * and / into its operand but
  // stops at +, == and &&, while - stops at every binary operator. "1e-400" underflows to 0 and
  // parses, unlike "1e400" below. "$motor.speed-max" is one variable because a variable may
  // contain "." and "-" after its first letter.
  const Case cases[] = {
      {"!$a * $b", "(! (* v0 v1))"},
      {"!$a == $b", "(== (! v0) v1)"},
      {"-$a * $b", "(* (- v0) v1)"},
      {"!$a && $b", "(&& (! v0) v1)"},
      {"!$a + $b < 3", "(< (+ (! v0) v1) 3)"},
      {"!$a * $b / 2 - 1", "(- (! (/ (* v0 v1) 2)) 1)"},
      {"$a ? 1 : $b ? 2 : 3", "(? v0 1 (? v1 2 3))"},
      {"$a ? $b ? 1 : 2 : 3", "(? v0 (? v1 1 2) 3)"},
      {"1 + $a ? 2 : 3", "(? (+ 1 v0) 2 3)"},
      {"$a ? 1 : 2 + 3", "(? v0 1 (+ 2 3))"},
      {"($a ? 1 : 2) + 3", "(+ (? v0 1 2) 3)"},
      {"1 - 2 - 3", "(- (- 1 2) 3)"},
      {"8 / 4 / 2", "(/ (/ 8 4) 2)"},
      {"1 + 2 * 3 - 4", "(- (+ 1 (* 2 3)) 4)"},
      {"$a || $b && $c", "(|| v0 (&& v1 v2))"},
      {"$a && $b || $c", "(|| (&& v0 v1) v2)"},
      {"$a + 1 < 2 && $b", "(&& (< (+ v0 1) 2) v1)"},
      {"$a == $b && $c == $d", "(&& (== v0 v1) (== v2 v3))"},
      {"($a == $b) == $c", "(== (== v0 v1) v2)"},
      {"- - 1", "(- (- 1))"},
      {"-+-1", "(- (+ (- 1)))"},
      {"!!$a", "(! (! v0))"},
      {"-(1 / 4)", "(- (/ 1 4))"},
      {"$a AND $b Or $c", "(|| (&& v0 v1) v2)"},
      {"$a = 1", "(== v0 1)"},
      {"$a>=1&&$b!=2", "(&& (>= v0 1) (!= v1 2))"},
      {"$motor.speed-max > 1.5e3", "(> v0 1500)"},
      {"$b + $a + $b", "(+ (+ v0 v1) v0)"},
      {"true == !false", "(== true (! false))"},
      {".5 + 1. + 1.e1 + 007", "(+ (+ (+ 0.5 1) 10) 7)"},
      {"1e-400", "0"},
      {"5e-324", "5e-324"},  // the smallest double
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {R"("x\"y" == "a\/b")", R"((== "x"y" "a/b"))"},
      {R"("\ud83d\ude00\u00e9")", "\"\xf0\x9f\x98\x80\xc3\xa9\""},
      {"$a\xc2\xa0&&\xe2\x80\xa8$b\xef\xbb\xbf", "(&& v0 v1)"},  // Unicode white space
      {"\xe3\x80\x80 1 \t", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tree(c.text), c.tree);
  }
}

TEST(Parse, VariablesGetAliasesInOrderOfFirstUse) {
  // $pump.on appears twice but gets one alias; the second use reuses v0 instead of adding v2.
  base::Result<Expression> e = Parse("$pump.on && ($speed > 2 || $pump.on)");
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->IDs, (std::vector<std::string>{"pump.on", "speed"}));
  EXPECT_EQ(e->Variables.size(), 2u);
  EXPECT_EQ(e->Variables.at("v0"), "pump.on");
  EXPECT_EQ(e->Variables.at("v1"), "speed");
  EXPECT_EQ(Show(*e, e->Root), "(&& v0 (|| (> v1 2) v0))");
}

TEST(Parse, TokenizerErrors) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The tokenizer reports the first check that fails, token by token. "1.5.5" reads as "1.5" and
  // then the value ".5", so it is an unexpected value. "1e" reads "1" and then fails on "e". "$a
  // == ($b == $c) == $d" fails because ")" closes its own level and the outer level still holds
  // the first comparison.
  const Case cases[] = {
      {"", kEmptyOrOversized},
      {" \t\n\xe3\x80\x80\xef\xbb\xbf", kEmptyOrOversized},
      {"$a == $b == $c", kChainedComparison},
      {"$a < 1 == $b", kChainedComparison},
      {"== 1", kChainedComparison},
      {"$a == ($b == $c) == $d", kChainedComparison},
      {"TRUE", kUnsupportedSyntax},
      {"speed", kUnsupportedSyntax},
      {"$Speed", kUnsupportedSyntax},
      {"$_a", kUnsupportedSyntax},
      {"true1", kUnsupportedSyntax},
      {"1e", kUnsupportedSyntax},
      {"$a & $b", kUnsupportedSyntax},
      {"$a | $b", kUnsupportedSyntax},
      {"'a'", kUnsupportedSyntax},
      {"$a\xc2\x85&& $b", kUnsupportedSyntax},  // U+0085 separates nothing
      {"$a \xff", kUnsupportedSyntax},          // invalid UTF-8
      {"\"\xff\"", kUnsupportedSyntax},         // invalid UTF-8 inside a string
      {"\"a\x01\"", kUnsupportedSyntax},        // raw control character
      {"\"\\x\"", kUnsupportedSyntax},          // unknown escape
      {"3 4", kUnexpectedValue},
      {"1.5.5", kUnexpectedValue},
      {"$a $b", kUnexpectedValue},
      {"3 +", kIncomplete},
      {"(3", kIncomplete},
      {"!", kIncomplete},
      {"3)", kUnbalanced},
      {"(3))", kUnbalanced},
      {"()", kUnbalanced},
      {"(1 + )", kUnbalanced},
      {"3 ! 4", kUnexpectedUnary},
      {"3 (", kUnexpectedParenthesis},
      {"* 3", kExpectedOperand},
      {"1 && && 2", kExpectedOperand},
      {"1 ? : 2", kExpectedOperand},
      {"1 + * 2", kExpectedOperand},
      {"1e400", kNotFinite},
      {"1 + 1.8e308", kNotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Expression> e = Parse(c.text);
    EXPECT_THAT(e, FailsWith(c.error));
  }
}

TEST(Parse, StringsMustDecodeAsJSON) {
  // Lone surrogates match the token form but are no JSON text: the JSON reader says why.
  for (const char* text : {R"("\ud800")", "\"\xed\xa0\x80\"", R"("\udc00\ud800")"}) {
    SCOPED_TRACE(text);
    base::Result<Expression> e = Parse(text);
    // Only the error itself is checked: the message is the JSON reader's, passed up unchanged by
    // the token rewrite.
    EXPECT_THAT(e, FailsWith(AllOf(Ne(kUnsupportedSyntax), Not(IsEmpty()))));
  }
}

TEST(Parse, ParserRefusesMisplacedConditionals) {
  // The tokenizer lets these through; the parser's own errors name what is wrong.
  for (const char* text : {"1 : 2", "1 ? 2", "$a ? 1 : 2 : 3", "(1 ? 2) : 3", "($a : 1)"}) {
    SCOPED_TRACE(text);
    base::Result<Expression> e = Parse(text);
    EXPECT_THAT(e, FailsWith(AnyOf(StartsWith("unexpected"), StartsWith("missing"))));
  }
}

TEST(Parse, LengthCountsUTF16Units) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  // A string of 255 characters outside the BMP and two quotes: 512 units.
  const std::string at_limit = "\"" + Repeat(emoji, 255) + "\"";
  // The surrounding white space is trimmed before counting, so only the 512 units of the string
  // are measured.
  base::Result<Expression> ok = Parse("  " + at_limit + "\xe3\x80\x80");
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->node(ok->Root).text, Repeat(emoji, 255));
  // One more ASCII character makes 513 units.
  EXPECT_THAT(Parse("\"a" + Repeat(emoji, 255) + "\""), FailsWith(kEmptyOrOversized));
  EXPECT_THAT(Parse("\"" + std::string(510, 'a') + "\""), IsOk());
  // 511 characters and 2 quotes make 513 units.
  EXPECT_THAT(Parse("\"" + std::string(511, 'a') + "\""), FailsWith(kEmptyOrOversized));
  // Invalid bytes count one unit each.
  EXPECT_THAT(Parse(std::string(513, '\xff')), FailsWith(kEmptyOrOversized));
  // 512 invalid bytes pass the length check and then fail in the tokenizer, where no token matches
  // them.
  EXPECT_THAT(Parse(std::string(512, '\xff')), FailsWith(kUnsupportedSyntax));
}

TEST(Parse, TokenAndDepthLimits) {
  // 256 tokens pass, 257 fail.
  EXPECT_THAT(Parse("-1" + Repeat("+1", 127)), IsOk());
  // 1 + 128 * 2 = 257 tokens.
  EXPECT_THAT(Parse("1" + Repeat("+1", 128)), FailsWith(kTooComplex));
  // The limit counts tokens, whatever follows.
  EXPECT_THAT(Parse("1" + Repeat("+1", 128) + "+"), FailsWith(kTooComplex));

  // Eight parentheses around one operand: depth 62; nine: 69.
  EXPECT_EQ(Tree(Repeat("(", 8) + "1" + Repeat(")", 8)), "1");
  // Each "(" adds 7 to the depth value from a base of 6. Eight give 6 + 56 = 62, within 64; the
  // ninth opens at 69 and the operand inside fails.
  EXPECT_THAT(Parse(Repeat("(", 9) + "1" + Repeat(")", 9)), FailsWith(kTooDeep));
  // 58 prefix signs before one operand pass, 59 fail.
  EXPECT_THAT(Parse(Repeat("-", 58) + "1"), IsOk());
  // Each pending sign adds one: 6 + 58 = 64 passes, and the 59th makes 65.
  EXPECT_THAT(Parse(Repeat("-", 59) + "1"), FailsWith(kTooDeep));
  // A parenthesis carries the prefix operators pending before it: 6 + 3 + 7 * 7 = 58, + 7 = 65.
  EXPECT_THAT(Parse(Repeat("-(", 7) + "1" + Repeat(")", 7)), IsOk());
  EXPECT_THAT(Parse("---" + Repeat("(", 8) + "1" + Repeat(")", 8)), FailsWith(kTooDeep));
  // A closed level gives its depth back, and binary operators reset the prefix count.
  EXPECT_THAT(Parse(Repeat("(((((((1)))))))+", 10) + "1"), IsOk());
  // Each group of 50 signs reaches 6 + 50 = 56, and 3 * 52 + 1 = 157 tokens stay under the limit.
  EXPECT_THAT(Parse(Repeat(Repeat("-", 50) + "1+", 3) + "1"), IsOk());
  // Long chains parse without deep recursion.
  EXPECT_THAT(Parse("1" + Repeat("*2", 127)), IsOk());
  // Four tokens per repetition make 253. ":" opens no level, so the depth value stays at 6 however
  // long the chain.
  EXPECT_THAT(Parse(Repeat("$a?1:", 63) + "2"), IsOk());
}

}  // namespace
}  // namespace machineexpr
