/*
 * Tests for the page-builder component library, one table per entry point: each case's input is
 * built as JSON text, run through the function, and the result or error is rendered as one string
 * and compared with the expected text. Errors come out as "plain: " plus their message, and parse
 * issues as "authoring [path]: " plus their message, both through the fixture's Outcome.
 * Successful JSON results are compared as written text, in which members appear in key order.
 * Several tests also check that the inputs are left unchanged and that results share no nodes with
 * them.
 */
#include "core/authoring/builder/builderlibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// Writes `v` as JSON text and dereferences the result without checking it, so it assumes that
// writing never fails for these values.
std::string Text(const json::Value& v) { return *json::Write(v); }

// A definition `id` whose root is `root` and whose inputs are `inputs` (a JSON list).
std::string Definition(std::string_view id, std::string_view root, std::string_view inputs = "[]") {
  // The id and inputs are pasted in as raw text, so `id` must need no JSON escaping and `inputs`
  // must already be valid JSON. The label is always empty.
  return R"({"id":")" + std::string(id) + R"(","label":"","inputs":)" + std::string(inputs) +
         R"(,"root":)" + std::string(root) + "}";
}

// A chain of containers `depth` levels deep.
std::string Nested(int depth) {
  // Opens `depth` containers w0, w1, … each inside the previous one's children, then closes them
  // all. For example, depth 2 gives {"id":"w0",…,"children":[{"id":"w1",…,"children":[]}]}. The
  // innermost "[]" is the only empty list, which the chain test below relies on.
  std::string s;
  for (int i = 0; i < depth; ++i) {
    s += R"({"id":"w)" + std::to_string(i) + R"(","kind":"container","children":[)";
  }
  for (int i = 0; i < depth; ++i) s += "]}";
  return s;
}

// A container holding `n` - 1 text children: `n` widgets.
std::string Wide(int n) {
  // The children get ids t1 to t(n-1) and no kind. For example, n = 3 gives the root plus t1 and
  // t2, which is three widgets.
  std::string s = R"({"id":"root","kind":"container","children":[)";
  // The comma is left out before the first child only, so the list stays valid JSON.
  for (int i = 1; i < n; ++i)
    s += (i > 1 ? "," : "") + (R"({"id":"t)" + std::to_string(i) + R"("})");
  return s + "]}";
}

// Gives "ok " followed by the accepted ids, each ending in ";". Because the map is ordered by id,
// the ids come in key order and not in list order. A failure is wrapped as a json::Value result
// only so that Outcome can render it.
std::string Checked(const std::string& list) {
  json::Value components = J(list);
  base::Result<builderDefinitionMap> r = builderDefinitions(&components);
  if (!r) return Outcome(base::Result<json::Value>(std::unexpected(r.error())));
  std::string ids;
  for (const auto& [id, definition] : *r) ids += id + ";";
  return "ok " + ids;
}

// Covers one fault of each kind that the set check reports, together with the near misses it must
// accept. Every failure is a plain text naming the first offending id or input.
TEST(BuilderDefinitions, TheFaultsOfASet) {
  // One number input named speed, reused by the cases that need something in scope for "@speed".
  const std::string speed = R"([{"name":"speed","label":"","type":"number"}])";
  // A few cases pin down where references are looked up. Initial values and instance overrides are
  // not checked. An instance's input bindings are resolved in the scope of the definition that
  // places it. Custom variables widen the scope of a widget's descendants but not of its siblings.
  // The bounds are exact: 16 levels and 10000 widgets pass, while 17 levels and 10001 widgets
  // fail.
  struct Case {
    // Shown by SCOPED_TRACE, so a failing case can be identified in the output.
    const char* name;
    // The `want` text is either "ok " followed by the ids, or the rendered error. A recursion
    // error spells out the whole cycle, for example "a -> b -> a".
    std::string list, want;
  } cases[] = {
      {"absent list", "null", "ok "},
      {"not an object", "[1]", "plain: invalid component definition"},
      {"empty id", R"([{"id":""}])", "plain: invalid component definition"},
      {"repeated id", "[" + Definition("a", "{}") + "," + Definition("a", "{}") + "]",
       "plain: Duplicate component a"},
      {"local input",
       "[" +
           Definition("a", R"({"id":"r"})", R"([{"storage":"local","name":"x","type":"number"}])") +
           "]",
       "plain: Public component inputs cannot allocate Local storage"},
      {"array shape on a number",
       "[" + Definition("a", R"({"id":"r"})", R"([{"name":"x","type":"number","isArray":false}])") +
           "]",
       "plain: Only variable inputs can declare a structured type or array shape"},
      {"repeated input",
       "[" +
           Definition("a", R"({"id":"r"})",
                      R"([{"name":"x","type":"number"},{"name":"x","type":"string"}])") +
           "]",
       "plain: Duplicate component input x"},
      {"invalid default",
       "[" + Definition("a", R"({"id":"r"})", R"([{"name":"n","type":"number","default":"5"}])") +
           "]",
       "plain: Invalid component input n"},
      {"default naming a sibling",
       "[" +
           Definition(
               "a", R"({"id":"r"})",
               R"([{"name":"speed","type":"number"},{"name":"s","type":"number","default":{"mode":"input","name":"speed"}}])") +
           "]",
       "ok a;"},
      {"default naming nothing",
       "[" +
           Definition(
               "a", R"({"id":"r"})",
               R"([{"name":"s","type":"number","default":{"mode":"input","name":"speed"}}])") +
           "]",
       "plain: Unknown component input speed"},
      {"expression in the tree",
       "[" +
           Definition(
               "a",
               R"({"id":"r","kind":"container","children":[{"id":"t","visibilityExpression":"@speed.value > 1"}]})",
               speed) +
           "]",
       "ok a;"},
      {"expression naming nothing",
       "[" +
           Definition(
               "a",
               R"({"id":"r","kind":"container","children":[{"id":"t","x":{"expression":"1 + @speed"}}]})") +
           "]",
       "plain: Unknown component input speed"},
      {"not inside an initial value",
       "[" +
           Definition(
               "a",
               R"({"id":"r","x":{"initialValue":{"mode":"input","name":"nope","expression":"@nope"}}})") +
           "]",
       "ok a;"},
      {"property of an unknown input",
       "[" +
           Definition(
               "a", R"({"id":"r","titleSource":{"mode":"property","kind":"input","id":"page"}})") +
           "]",
       "plain: Unknown component input page"},
      {"custom variables widen the scope below",
       "[" +
           Definition(
               "a",
               R"({"id":"r","kind":"container","customVariables":[{"name":"v"},{"name":"speed"}],)"
               R"("children":[{"id":"t","stateExpression":"@v && @speed"}]})",
               speed) +
           "]",
       "ok a;"},
      {"custom variables do not reach siblings",
       "[" +
           Definition(
               "a",
               R"({"id":"r","kind":"container","children":[{"id":"t","customVariables":[{"name":"v"}]},)"
               R"({"id":"u","stateExpression":"@v"}]})") +
           "]",
       "plain: Unknown component input v"},
      {"repeated custom variable",
       "[" + Definition("a", R"({"id":"r","customVariables":[{"name":"v"},{"name":"v"}]})") + "]",
       "plain: Duplicate component input v"},
      {"recursion",
       "[" + Definition("a", R"({"id":"r","component":{"id":"b"}})") + "," +
           Definition("b", R"({"id":"r","component":{"id":"a"}})") + "]",
       "plain: Recursive component a -> b -> a"},
      {"self", "[" + Definition("a", R"({"id":"r","component":{"id":"a"}})") + "]",
       "plain: Recursive component a -> a"},
      {"unknown component", "[" + Definition("a", R"({"id":"r","component":{"id":"x"}})") + "]",
       "plain: Unknown component x"},
      {"instance inputs are in the placing scope",
       "[" +
           Definition(
               "a",
               R"({"id":"r","component":{"id":"b","inputs":{"x":{"mode":"input","name":"speed"}}}})",
               speed) +
           "," + Definition("b", R"({"id":"r"})") + "]",
       "ok a;b;"},
      {"instance overrides are not walked",
       "[" +
           Definition("a", R"({"id":"r","component":{"id":"b","overrides":{"r":{"x":"@nope"}}}})") +
           "," + Definition("b", R"({"id":"r"})") + "]",
       "ok a;b;"},
      {"16 levels", "[" + Definition("a", Nested(16)) + "]", "ok a;"},
      {"17 levels", "[" + Definition("a", Nested(17)) + "]", "plain: Invalid component tree a"},
      {"10000 widgets", "[" + Definition("a", Wide(10000)) + "]", "ok a;"},
      {"10001 widgets", "[" + Definition("a", Wide(10001)) + "]",
       "plain: Invalid component tree a"},
      {"a repeated widget id",
       "[" +
           Definition("a", R"({"id":"r","kind":"container","children":[{"id":"x"},{"id":"x"}]})") +
           "]",
       "plain: Invalid component tree a"},
      {"two widgets without id",
       "[" + Definition("a", R"({"kind":"container","children":[{}]})") + "]",
       "plain: Invalid component tree a"},
      {"a child that is no object",
       "[" + Definition("a", R"({"id":"r","kind":"tabs","children":[3]})") + "]",
       "plain: Invalid component tree a"},
      {"a synoptic item without widget",
       "[" + Definition("a", R"({"id":"r","kind":"synoptic","views":[{"items":[{}]}]})") + "]",
       "plain: Invalid component tree a"},
      {"synoptic views are walked without their items",
       "[" +
           Definition(
               "a",
               R"({"id":"r","kind":"synoptic","views":[{"labelExpression":"@nope","items":[]}]})") +
           "]",
       "plain: Unknown component input nope"},
      {"the nested definition's tree is named",
       "[" + Definition("a", R"({"id":"r","component":{"id":"b"}})") + "," +
           Definition("b", R"({"id":"r","kind":"container","children":[{"id":"r"}]})") + "]",
       "plain: Invalid component tree b"},
  };
  // Every case runs, even after a failure, because EXPECT_EQ does not stop the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Checked(c.list), c.want);
  }
}

// The depth bound applies to each definition's own tree, not to the sum along the chain of
// placements. A chain 1000 definitions long, each 16 levels deep, still passes at the largest
// allowed set size.
TEST(BuilderDefinitions, ALongChainOfDeeplyPlacedComponents) {
  // 1000 definitions, each placing the next at the bottom of a 16-level tree.
  std::string list = "[";
  for (int d = 0; d < 1000; ++d) {
    // Fifteen containers plus the leaf put in below make 16 levels, which is exactly the limit.
    std::string root = Nested(15);
    // Each definition places the next one (c0 places c1, and so on), and the last definition,
    // c999, ends the chain with a plain widget so that it has no unknown component.
    const std::string leaf =
        d < 999 ? R"({"id":"x","component":{"id":"c)" + std::to_string(d + 1) + R"("}})"
                : "{\"id\":\"x\"}";
    // Replaces the innermost empty children list, the only "[]" in the text, with a list that
    // holds the leaf.
    root.replace(root.find("[]"), 2, "[" + leaf + "]");
    list += (d ? "," : "") + Definition("c" + std::to_string(d), root);
  }
  // In key order the list begins c0, c1, c10, so only the first two ids are compared.
  EXPECT_EQ(Checked(list + "]").substr(0, 8), "ok c0;c1");
}

// Checks that a value that is not a list gets the same bound message as a list that is too long,
// with an empty path. It also checks that element paths start with the index and go on through
// member names. Then it checks that the set check's plain error comes after a successful parse,
// and that parsing normalises each definition: it drops unknown members such as "extra" and adds
// empty inputs and children.
TEST(ParseBuilderComponentLibrary, ListBoundsElementPathsAndTheSetCheck) {
  // Builds a list of 1001 definitions, one more than kMaxComponentDefinitions.
  std::string many = "[";
  for (int i = 0; i < 1001; ++i) many += (i ? "," : "") + Definition("c" + std::to_string(i), "{}");
  many += "]";
  struct Case {
    const char* name;
    std::string value, want;
  } cases[] = {
      {"object", "{}", "authoring []: Expected at most 1000 component definitions"},
      {"1001", many, "authoring []: Expected at most 1000 component definitions"},
      {"third element",
       "[" + Definition("a", R"({"id":"r","kind":"container"})") + "," +
           Definition("b", R"({"id":"r","kind":"container"})") +
           R"(,{"id":"c","label":"","root":{"id":"r","kind":"container"},"queries":[{"id":"q","label":"Q",)"
           R"("reference":"parent","minWidth":5,"maxWidth":4}]}])",
       "authoring [2 queries 0 minWidth]: Range minimum must not exceed maximum"},
      {"set check",
       "[" + Definition("a", R"({"id":"r","kind":"container","component":{"id":"a"}})") + "]",
       "plain: Recursive component a -> a"},
      {"normalised", R"([{"id":"a","label":"A","extra":1,"root":{"id":"r","kind":"container"}}])",
       R"([{"id":"a","inputs":[],"label":"A","root":{"children":[],"id":"r","kind":"container"}}])"},
      {"an input's member and a condition on an input kept",
       R"([{"id":"a","label":"A","inputs":[{"name":"drive","label":"D","type":"variable",)"
       R"("typeId":"M"}],"root":{"id":"r","kind":"text","visibilityExpression":"@drive.speed > 0",)"
       R"("inputBindings":{"text":{"mode":"input","name":"drive","member":"speed"}}}}])",
       R"([{"id":"a","inputs":[{"label":"D","name":"drive","type":"variable","typeId":"M"}],)"
       R"("label":"A","root":{"id":"r","inputBindings":{"text":{"member":"speed","mode":"input",)"
       R"("name":"drive"}},"kind":"text","visibilityExpression":"@drive.speed > 0"}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value value = J(c.value);
    // Captured so that the test can check afterwards that parsing left the input value untouched.
    const std::string before = Text(value);
    EXPECT_EQ(Outcome(parseBuilderComponentLibrary(*sharedContract(), value)), c.want);
    EXPECT_EQ(Text(value), before);
  }
}

// Checks that definitions are compared by value, so 1 and 1.0 count as equal. Library entries
// missing from the document are appended in library order, and a later entry equal to an earlier
// one is skipped. A conflict is reported whether it is with the document or within the library
// itself. A document without a page builder comes back unchanged, and components that are not a
// list are replaced by a fresh list.
TEST(WithBuilderLibrary, AppendsMissingDefinitionsAndRefusesConflicts) {
  const std::string doc =
      R"({"options":{"configuration":{"pageBuilder":{"components":[{"id":"a","n":1}]}}}})";
  struct Case {
    const char* name;
    std::string document, library, want;
  } cases[] = {
      {"equal, numbers by value", doc, R"([{"id":"a","n":1.0}])",
       R"({"options":{"configuration":{"pageBuilder":{"components":[{"id":"a","n":1}]}}}})"},
      {"conflict", doc, R"([{"id":"a","n":2}])", "plain: Conflicting component definition a"},
      {"appended in library order", doc, R"([{"id":"c"},{"id":"b"},{"id":"c"}])",
       R"({"options":{"configuration":{"pageBuilder":{"components":[{"id":"a","n":1},{"id":"c"},{"id":"b"}]}}}})"},
      {"a library entry conflicting with an earlier one", doc, R"([{"id":"b"},{"id":"b","x":1}])",
       "plain: Conflicting component definition b"},
      {"not an object", doc, "[1]", "plain: invalid component definition"},
      {"empty library", R"({"options":{"configuration":{"pageBuilder":{}}}})", "[]",
       R"({"options":{"configuration":{"pageBuilder":{}}}})"},
      {"no page builder", R"({"options":{"configuration":{}}})", R"([{"id":"b"}])",
       R"({"options":{"configuration":{}}})"},
      {"components created", R"({"options":{"configuration":{"pageBuilder":{"components":3}}}})",
       R"([{"id":"b"}])",
       R"({"options":{"configuration":{"pageBuilder":{"components":[{"id":"b"}]}}}})"},
      {"document not an object", "[]", "[]", "plain: expected machine configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value document = J(c.document);
    const json::Value library = J(c.library);
    base::Result<json::Value> r = WithBuilderLibrary(document, library);
    EXPECT_EQ(Outcome(r), c.want);
    // Errors and non-object results are skipped. For objects, the test checks that the copied
    // options is a different node and that a member set on it does not show up in the input
    // document.
    if (r && r->IsObject()) {
      // The result is detached from both inputs.
      EXPECT_NE(r->Find("options")->Identity(), document.Find("options")->Identity());
      r->Find("options")->Obj().Set("changed", json::Value::Bool(true));
      EXPECT_EQ(document.Find("options")->Find("changed"), nullptr);
    }
  }
}

TEST(BuilderInputValue, SourcesAndPlainValuesByDeclaredType) {
  struct Case {
    // A `value` of "absent" passes a null pointer instead of a parsed null, so the tests can tell
    // a missing value from an explicit null.
    std::string declaration, value, want;  // value "absent" passes none
  } cases[] = {
      {R"({"name":"n","type":"number","default":4})", R"({"mode":"constant"})", "4"},
      {R"({"name":"n","type":"number","default":4})", "null", "4"},
      {R"({"name":"n","type":"number","default":4})", "absent", "4"},
      {R"({"name":"n","type":"number"})", "absent", "none"},
      {R"({"name":"n","type":"number","required":true})", "null",
       "plain: Missing component input n"},
      {R"({"name":"n","type":"number"})", R"("5")", "plain: Invalid component input n"},
      {R"({"name":"n","type":"number"})",
       R"({"mode":"constant","value":{"mode":"constant","value":2}})", "2"},
      {R"({"name":"c","type":"color"})", R"j("rgb(255 0 0 / 50%)")j", R"("#ff000080")"},
      {R"({"name":"c","type":"color"})", R"("red")", "plain: Invalid component input c"},
      {R"({"name":"i","type":"icon"})", R"("arrow-up")", R"("arrow-up")"},
      {R"({"name":"i","type":"icon"})", R"("Arrow Up")", "plain: Invalid icon component input"},
      {R"({"name":"i","type":"icon"})", "3", "plain: Invalid component input i"},
      {R"({"name":"p","type":"page"})", R"("home")", R"("home")"},
      {R"({"name":"p","type":"page"})", R"({"kind":"page","id":"home"})",
       R"({"id":"home","kind":"page"})"},
      {R"({"name":"p","type":"page"})", R"({"kind":"axis","id":"home"})",
       "plain: Invalid page reference p"},
      {R"({"name":"v","type":"variable"})", R"({"kind":"variable","id":"x"})",
       R"({"id":"x","kind":"variable"})"},
      {R"({"name":"v","type":"axis"})", R"({"kind":"variable","id":"x"})",
       "plain: Invalid axis reference v"},
      {R"({"name":"v","type":"axis"})", R"("x")", "plain: Invalid axis reference v"},
      {R"({"name":"l","type":"number"})", R"({"mode":"local","type":"number","slotId":"s"})",
       R"({"mode":"local","slotId":"s","type":"number"})"},
      {R"({"name":"l","type":"string"})", R"({"mode":"local","type":"number","slotId":"s"})",
       "plain: Incompatible Local input l"},
      {R"({"name":"t","type":"number","typeId":"T"})", R"({"mode":"parameter","parameterId":"p"})",
       "plain: Only variable inputs can declare a structured type or array shape"},
      {R"({"name":"t","type":"variable","typeId":"T"})",
       R"({"mode":"parameter","parameterId":"p"})",
       "plain: Typed variable input t requires a concrete structured variable reference"},
      {R"({"name":"t","type":"variable","typeId":"T"})", R"({"kind":"variable","id":"x"})",
       R"({"id":"x","kind":"variable"})"},
      {R"({"name":"v","type":"variable"})", R"({"mode":"list","listId":"l"})",
       R"({"listId":"l","mode":"list"})"},
      {R"({"name":"v","type":"variable"})", R"({"mode":"parameter","parameterId":"p"})",
       "plain: Invalid dynamic component input v"},
      {R"({"name":"n","type":"number"})", R"({"mode":"input","name":"m"})",
       "plain: Invalid dynamic component input n"},
      {R"({"name":"n","type":"number"})", R"({"mode":"parameter","parameterId":"p"})",
       R"({"mode":"parameter","parameterId":"p"})"},
      {R"({"name":"s","type":"string"})",
       R"({"mode":"property","kind":"page","id":"p","property":"icon"})",
       R"({"id":"p","kind":"page","mode":"property","property":"icon"})"},
      {R"({"name":"s","type":"number"})",
       R"({"mode":"property","kind":"page","id":"p","property":"title"})",
       "plain: Invalid resource property input s"},
      {R"({"name":"s","type":"number"})",
       R"({"mode":"property","kind":"input","inputKind":"axis","id":"a","property":"speedDecimalPlaces"})",
       R"({"id":"a","inputKind":"axis","kind":"input","mode":"property","property":"speedDecimalPlaces"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration + " " + c.value);
    // "absent" is parsed as null only so that `value` has something to hold; that parsed value is
    // never passed.
    const json::Value value = J(c.value == "absent" ? "null" : c.value);
    auto r = builderInputValue(J(c.declaration), c.value == "absent" ? nullptr : &value);
    // A result has three outcomes: an error, rendered like the other tests; a value, written as
    // text; or an empty optional, written as "none".
    std::string got = !r   ? Outcome(base::Result<json::Value>(std::unexpected(r.error())))
                      : *r ? Text(**r)
                           : "none";
    EXPECT_EQ(got, c.want);
  }
}

// The number cases follow ECMAScript's Number-to-string rules: 1e-6 is written in full as
// "0.000001", while 1e-7 and 1e21 switch to exponent form. Both zero signs give "0". A value such
// as 1e400, which is beyond double range, gives nothing, just as null, objects and lists do.
TEST(BuilderPrimitiveText, ShortestTextWithZeroAsZero) {
  struct Case {
    std::string value, want;  // "-" for not ok
  } cases[] = {
      {"-0", "0"},      {"-0.0", "0"},    {"1e21", "1e+21"},  {"1e-6", "0.000001"},
      {"1e-7", "1e-7"}, {"1.5", "1.5"},   {"-2", "-2"},       {"123456789012", "123456789012"},
      {"0.1", "0.1"},   {"true", "true"}, {"false", "false"}, {R"("a b")", "a b"},
      {"1e400", "-"},   {"null", "-"},    {"{}", "-"},        {"[1]", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(builderPrimitiveText(J(c.value)).value_or("-"), c.want);
  }
  // Builds negative zero directly as a double, so this case holds whatever the parser makes of the
  // text "-0".
  EXPECT_EQ(builderPrimitiveText(json::Value::Double(-0.0)).value_or("-"), "0");
}

// A literal is written as its text and a parameter as "$" followed by its id. An expression is
// wrapped in parentheses so that it binds as one operand where it is pasted in. Lists, texts,
// references and null are rejected.
TEST(BuilderExpressionInput, LiteralsParametersAndWholeExpressions) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"2.5", "2.5"},
      {"true", "true"},
      {R"({"mode":"constant","value":-0})", "0"},
      {R"({"mode":"parameter","parameterId":"p1"})", "$p1"},
      {R"({"mode":"expression","expression":"$a > 1"})", "($a > 1)"},
      {R"({"mode":"list","listId":"l"})",
       "plain: Value-list sources cannot be used in legacy condition expressions; bind the input "
       "to a typed BuilderSource property"},
      {R"("a")", "plain: Expressions require numeric or boolean component inputs"},
      {R"({"mode":"constant","value":"a"})",
       "plain: Expressions require numeric or boolean component inputs"},
      {R"({"kind":"axis","id":"a"})",
       "plain: Expressions require numeric or boolean component inputs"},
      {"null", "plain: Expressions require numeric or boolean component inputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const json::Value v = J(c.value);
    base::Result<std::string> r = builderExpressionInput(&v);
    EXPECT_EQ(r ? *r : "plain: " + r.error().What(), c.want);
  }
  // A text that is not one whole expression would change the meaning of what it is pasted into.
  for (const char* text : {"a) || (b", "1 +", ""}) {
    SCOPED_TRACE(text);
    json::Value v = J(R"({"mode":"expression"})");
    // The text is set as a string value, so it needs no JSON escaping.
    v.Obj().Set("expression", json::Value::String(text));
    EXPECT_FALSE(builderExpressionInput(&v));
  }
}

// Only the listed keys merge one level deep: padding keeps left: 2 and takes top: 5. Any other
// object, such as style, is replaced whole. A base value that is not an object, such as margin: 3,
// is simply replaced. A merged key whose override is not an object, such as row: 4, comes out as
// an empty object.
TEST(MergeBuilderProperties, SetsMembersAndMergesSpacingOneLevelDeep) {
  const json::Value base = J(R"({"a":1,"padding":{"top":1,"left":2},"margin":3,"style":{"x":1}})");
  const json::Value override =
      J(R"({"a":2,"padding":{"top":5},"margin":{"left":1},"style":{"y":2},"row":4})");
  json::Value merged = mergeBuilderProperties(&base, &override);
  EXPECT_EQ(Text(merged),
            R"({"a":2,"margin":{"left":1},"padding":{"left":2,"top":5},"row":{},"style":{"y":2}})");
  // Changing the merged padding must leave the base's padding as it was, which shows that the
  // result shares no nodes with `base`.
  merged.Find("padding")->Obj().Set("top", json::Value::Int(9));
  EXPECT_EQ(Text(base), R"({"a":1,"margin":3,"padding":{"left":2,"top":1},"style":{"x":1}})");
  // A base that is not an object is treated as empty, so only the override's members remain.
  const json::Value text = J(R"("x")");
  EXPECT_EQ(Text(mergeBuilderProperties(&text, &override)),
            R"({"a":2,"margin":{"left":1},"padding":{"top":5},"row":{},"style":{"y":2}})");
  // With no override, the result is a copy equal to `base`.
  EXPECT_EQ(Text(mergeBuilderProperties(&base, nullptr)), Text(base));
}

// In the expected texts, View is -1 for ordinary children, and children are visited even when they
// are not objects. A function's children are visited only for the button template. A text widget's
// children are ignored. For a synoptic, each item of each view is visited, with null given for an
// item that has no widget. Views that are not objects are skipped but still counted, which is why
// the last item is at view 2.
TEST(BuilderChildren, ButtonsWithChildrenAndEverySynopticItem) {
  struct Case {
    std::string widget, want;
  } cases[] = {
      {R"({"kind":"container","children":[{"id":"a"},1]})", R"(-1:0:{"id":"a"} -1:1:1 )"},
      {R"({"kind":"function","block":{"template":"button"},"children":[{"id":"a"}]})",
       R"(-1:0:{"id":"a"} )"},
      {R"({"kind":"function","block":{"template":"gauge"},"children":[{"id":"a"}]})", ""},
      {R"({"kind":"function","block":{"template":"button"}})", ""},
      {R"({"kind":"text","children":[{"id":"a"}]})", ""},
      {R"({"kind":"synoptic","views":[{"items":[{"widget":{"id":"a"}},{},2]},3,{"items":[{"widget":4}]}]})",
       R"(0:0:{"id":"a"} 0:1:null 0:2:null 2:0:4 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget);
    std::string seen;
    const json::Value widget = J(c.widget);
    // Records each visit as View:Index:child text, in visit order.
    base::Status s = builderChildren(widget, [&](const json::Value& child, const childPlace& at) {
      seen += std::to_string(at.View) + ":" + std::to_string(at.Index) + ":" + Text(child) + " ";
      // An empty Status lets the walk go on to the next child.
      return base::Status();
    });
    EXPECT_TRUE(s);
    EXPECT_EQ(seen, c.want);
  }
}

}  // namespace
}  // namespace authoring
