/*
 * Tests selector rewriting against one configuration document whose variables cover every kind of
 * limit source. A single table feeds each expression and properties object through
 * rewriteSelectorExpression, then checks the exact text and the failure message. The same source
 * also goes through listSelectorExpression, which must yield the text when there is no failure and
 * the message otherwise. A separate test confirms that a property whose expression reads itself
 * ends in the nesting failure.
 */
#include "core/authoring/references/selectorexpression.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

// Variables whose limits are constants, parameters, expressions, missing or of an unsupported
// mode, a value list of three rows, a logger and a page.
constexpr char kDocument[] = R"({"options":{"configuration":{
  "parameters":[
    {"id":"big","kind":"number","minimum":1000000},
    {"id":"tiny","kind":"number","minimum":0.000015,"maximum":-2.5},
    {"id":"byParameter","kind":"number","minimum":{"mode":"parameter","parameterId":"p"}},
    {"id":"byConstant","kind":"number","minimum":{"mode":"constant","value":7}},
    {"id":"byExpression","kind":"number","minimum":{"mode":"expression","expression":"$rows * 2",
      "properties":{"rows":{"kind":"value-list","id":"l","property":"rowCount"}}}},
    {"id":"badExpression","kind":"number","minimum":{"mode":"expression","expression":"$t + 1",
      "properties":{"t":{"kind":"page","id":"pg","property":"title"}}}},
    {"id":"byList","kind":"number","minimum":{"mode":"list","listId":"l"}},
    {"id":"open","kind":"number"},
    {"id":"loop","kind":"number","minimum":{"mode":"expression","expression":"$m",
      "properties":{"m":{"kind":"variable","id":"loop","property":"minimum"}}}}],
  "valueLists":[{"id":"l","rows":[{"id":"a"},{"id":"b"},{"id":"c"}]}],
  "loggers":[{"id":"log","enabled":true}],
  "layoutPages":[{"id":"pg","label":"Main"}]}}})";

// Builds the descriptor of a variable's "minimum" property as JSON text.
std::string Minimum(const std::string& variable) {
  return R"({"kind":"variable","id":")" + variable + R"(","property":"minimum"})";
}

TEST(SelectorExpression, OperandsAreWrittenOutInPlace) {
  const json::Value document = J(kDocument);
  // An empty `failure` means the case expects none.
  struct Case {
    std::string name, expression, properties, text, failure;
  };
  // Some cases record what the rewriter does beyond the header's promise. The nested case expects
  // list l's row count to come out as 3. "$$a" keeps its first '$'. The two "later of two
  // failures" cases show that the failure of the rightmost failing operand is the one reported.
  const Case cases[] = {
      {"a constant of one million", "$a > 2", R"({"a":)" + Minimum("big") + "}", "(1e+06) > 2", ""},
      {"small and negative numbers", "$a + $b",
       R"({"a":)" + Minimum("tiny") +
           R"(,"b":{"kind":"variable","id":"tiny","property":"maximum"}})",
       "(1.5e-05) + (-2.5)", ""},
      {"a parameter source", "$a > 2", R"({"a":)" + Minimum("byParameter") + "}", "($p) > 2", ""},
      {"a constant source", "$a", R"({"a":)" + Minimum("byConstant") + "}", "(7)", ""},
      {"a Boolean property", "$on && $a",
       R"({"on":{"kind":"logger","id":"log","property":"enabled"},"a":)" + Minimum("big") + "}",
       "(true) && (1e+06)", ""},
      {"a nested expression", "$a > 1", R"({"a":)" + Minimum("byExpression") + "}", "((3) * 2) > 1",
       ""},
      {"an operand without a descriptor", "$a + $b", R"({"a":)" + Minimum("big") + "}",
       "(1e+06) + $b", ""},
      {"no operands", "x > 2", R"({"a":)" + Minimum("big") + "}", "x > 2", ""},
      {"names that are no operands", "$A + $ + $1 + $$a", R"({"a":)" + Minimum("big") + "}",
       "$A + $ + $1 + $(1e+06)", ""},
      {"no properties", "$a > 2", "null", "$a > 2", ""},
      {"a text property", "$t == 1", R"({"t":{"kind":"page","id":"pg","property":"title"}})",
       "$t == 1", kInvalidNumericProperty},
      {"an unknown resource", "$a", R"({"a":)" + Minimum("ghost") + "}", "$a",
       kInvalidNumericProperty},
      {"a limit that is not set", "$a > 0", R"({"a":)" + Minimum("open") + "}", "$a > 0",
       kInvalidNumericProperty},
      {"an unsupported mode", "$a", R"({"a":)" + Minimum("byList") + "}", "$a",
       kUnsupportedNumericProperty},
      {"the later of two failures", "$u + $t",
       R"({"t":{"kind":"page","id":"pg","property":"title"},"u":)" + Minimum("byList") + "}",
       "$u + $t", kInvalidNumericProperty},
      {"the later of two failures, reversed", "$t + $u",
       R"({"t":{"kind":"page","id":"pg","property":"title"},"u":)" + Minimum("byList") + "}",
       "$t + $u", kUnsupportedNumericProperty},
      {"a failing nested expression keeps its text", "$a",
       R"({"a":)" + Minimum("badExpression") + "}", "($t + 1)", kInvalidNumericProperty},
  };
  for (const Case& c : cases) {
    // Tags any failing expectation with the case name, since every case runs in one test.
    SCOPED_TRACE(c.name);
    // The source is spliced together from text; none of the expressions contains a quote, so the
    // JSON stays valid.
    const json::Value source = J(R"({"mode":"expression","expression":")" + c.expression +
                                 R"(","properties":)" + c.properties + "}");
    selectorText out = rewriteSelectorExpression(document, source);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.failure ? out.failure->message : "", c.failure);
    auto text = listSelectorExpression(document, source);
    // listSelectorExpression must agree with the rewrite: the text on success, the failure message
    // otherwise.
    EXPECT_EQ(text ? *text : text.error().message, c.failure.empty() ? c.text : c.failure);
  }
}

// A property whose source reads the property itself ends in a failure, not in a crash.
TEST(SelectorExpression, SelfReferenceEnds) {
  // The "loop" variable's minimum is an expression whose only operand is that same minimum.
  selectorText out = rewriteSelectorExpression(
      J(kDocument), J(R"({"expression":"$a","properties":{"a":)" + Minimum("loop") + "}}"));
  // ASSERT stops the test here so the message line never dereferences an empty failure.
  ASSERT_TRUE(out.failure);
  // The text is spelled out because kTooDeep is local to the implementation file.
  EXPECT_EQ(out.failure->message, "numeric resource properties nest too deeply");
}

}  // namespace
}  // namespace authoring
