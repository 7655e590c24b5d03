/*
 * Tests the resolution of component inputs and their substitution into page-builder JSON.
 * resolveBuilderScope turns declarations, optional bindings and an enclosing lookup into a lookup,
 * and the tests query names through it. substituteBuilderScope then replaces input references and
 * @-references in a value with what that lookup gives. builderInputMember,
 * builderTypedInputCompatible and builderScopedExpression are also called directly. The shared
 * fixtures are a static document with structured variables and the helpers Resolved and
 * Substituted, which turn a result or a failure into one comparable text.
 */
#include "core/authoring/builder/builderscope.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/issue.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

// Compact JSON text of `v`; every expectation in this file compares against this form, which is
// why expected objects list their keys in an order other than the one the inputs were written in.
std::string Text(const json::Value& v) { return *json::Write(v); }

// An Issue also carries a code and a variable id, so those are added to its message; any other
// error is marked "plain: " so the two kinds never compare equal.
std::string Failure(const base::Error& e) {
  if (const Issue* issue = IssueOf(e)) {
    return issue->Error() + " code " + issue->Code + " variable " + issue->VariableID;
  }
  return "plain: " + e.message;
}

// A document with a structured variable "motor" of type "Motor" (scalar member items[2].value),
// an array variable "motors" of that type and a plain variable "p".
const json::Value& Document() {
  // Static, so it is parsed once and the reference stays valid for every builderContext that keeps
  // a pointer to it.
  static const json::Value doc = J(R"({"options":{"configuration":{
    "parameters":[{"id":"motor","structured":true,"typeId":"Motor"},
                  {"id":"motors","structured":true,"typeId":"Motor","isArray":true},
                  {"id":"pump","structured":true,"typeId":"Pump"},
                  {"id":"p"}],
    "variableTypes":[{"id":"Motor","members":[{"path":"items[2].value","dataType":"Float"},
                                              {"path":"items","dataType":"Float","isArray":true}]},
                     {"id":"Pump","members":[]}]}}})");
  return doc;
}

// A lookup over fixed values, the outermost scope of a test.
builderLookup Outer(std::string_view values) {
  // Each key of `values` becomes a name of the lookup, found with the value stored under it; the
  // shadowing test reads "speed" and "a" this way.
  const json::Value object = J(values);
  return builderMapLookup(&object);
}

// The value a scope over `declarations` gives `name`, or its failure.
std::string Resolved(std::string_view declarations, std::string_view name,
                     std::string_view bindings = "", std::string_view owner = "w1",
                     builderLookup enclosing = {}) {
  const json::Value list = J(declarations);
  // Without bindings a null pointer is passed, not an empty object, so the scope sees no binding
  // map at all.
  const json::Value given = bindings.empty() ? json::Value() : J(bindings);
  // An empty `owner` gives a context with no widget, which the "local without owner" case relies
  // on to make any Local declaration fail.
  builderContext context{&Document(),
                         owner.empty() ? std::nullopt : std::optional<std::string>(owner)};
  base::Result<builderLookup> scope = resolveBuilderScope(
      &list, bindings.empty() ? nullptr : &given, std::move(enclosing), context);
  // A failure here comes from resolving the scope itself: cycles, repeated names and invalid
  // declarations, even ones the query never asks for, as "unused invalid declaration" shows.
  if (!scope) return Failure(scope.error());
  base::Result<builderFound> found = (*scope)(name);
  if (!found) return Failure(found.error());
  // Three outcomes are told apart: an unknown name ("not found"), a name found without a value
  // ("nothing", as for a null binding), and a found value as JSON text.
  if (!found->found) return "not found";
  return found->value ? Text(*found->value) : "nothing";
}

TEST(ResolveBuilderScope, DeclarationsLocalsAndBindings) {
  struct Case {
    const char* name;
    std::string declarations, lookup, bindings, owner, want;
  } cases[] = {
      {"cycle",
       R"([{"name":"a","type":"number","default":{"mode":"input","name":"b"}},)"
       R"({"name":"b","type":"number","default":{"mode":"input","name":"a"}}])",
       "a", "", "w1", "plain: Circular custom variable a -> b -> a"},
      {"defaults refer to each other",
       R"([{"name":"a","type":"number","default":{"mode":"input","name":"b"}},)"
       R"({"name":"b","type":"number","default":3}])",
       "a", "", "w1", "3"},
      {"local number", R"([{"storage":"local","id":"count","name":"c","type":"number"}])", "c", "",
       "w1", R"({"initialValue":0,"mode":"local","slotId":"[\"w1\",\"count\"]","type":"number"})"},
      {"local boolean", R"([{"storage":"local","id":"on","name":"c","type":"boolean"}])", "c", "",
       "w1",
       R"({"initialValue":false,"mode":"local","slotId":"[\"w1\",\"on\"]","type":"boolean"})"},
      {"local string from a constant",
       R"([{"storage":"local","id":"t","name":"c","type":"string","default":{"mode":"constant","value":"x<"}}])",
       "c", "", "w<1>",
       R"({"initialValue":"x<","mode":"local","slotId":"[\"w\\u003c1\\u003e\",\"t\"]","type":"string"})"},
      {"local string empty", R"([{"storage":"local","id":"t","name":"c","type":"string"}])", "c",
       "", "w1", R"({"initialValue":"","mode":"local","slotId":"[\"w1\",\"t\"]","type":"string"})"},
      {"local of the wrong type",
       R"([{"storage":"local","id":"t","name":"c","type":"number","default":"x"}])", "c", "", "w1",
       "plain: Invalid component input c"},
      {"local of a parameter",
       R"([{"storage":"local","id":"t","name":"c","type":"number","default":{"mode":"parameter","parameterId":"p"}}])",
       "c", "", "w1", "plain: Local initial value must be a constant of its declared type"},
      {"local without owner", R"([{"storage":"local","id":"t","name":"c","type":"number"}])", "c",
       "", "",
       "plain: Local requires a unique stable declaration id and a scalar type on a widget"},
      {"local without id", R"([{"storage":"local","name":"c","type":"number"}])", "c", "", "w1",
       "plain: Local requires a unique stable declaration id and a scalar type on a widget"},
      {"two locals with one id",
       R"([{"storage":"local","id":"t","name":"c","type":"number"},{"storage":"local","id":"t","name":"d","type":"number"}])",
       "c", "", "w1",
       "plain: Local requires a unique stable declaration id and a scalar type on a widget"},
      {"local colour", R"([{"storage":"local","id":"t","name":"c","type":"color"}])", "c", "", "w1",
       "plain: Local requires a unique stable declaration id and a scalar type on a widget"},
      {"local array", R"([{"storage":"local","id":"t","name":"c","type":"number","isArray":true}])",
       "c", "", "w1",
       "plain: Local requires a unique stable declaration id and a scalar type on a widget"},
      {"repeated name", R"([{"name":"a","type":"number"},{"name":"a","type":"number"}])", "a", "",
       "w1", "plain: Duplicate component input a"},
      {"null binding takes no default", R"([{"name":"a","type":"number","default":1}])", "a",
       R"({"a":null})", "", "nothing"},
      {"null binding of a required input",
       R"([{"name":"a","type":"number","required":true,"default":1}])", "a", R"({"a":null})", "",
       "plain: Missing component input a"},
      {"binding", R"([{"name":"a","type":"number","default":1}])", "a",
       R"({"a":{"mode":"constant","value":7}})", "", "7"},
      {"unused invalid declaration",
       R"([{"name":"a","type":"number"},{"name":"b","type":"number","default":"x"}])", "a", "", "",
       "plain: Invalid component input b"},
      {"undeclared", R"([{"name":"a","type":"number"}])", "zz", "", "", "not found"},
      {"typed input of another type", R"([{"name":"t","type":"variable","typeId":"Motor"}])", "t",
       R"({"t":{"kind":"variable","id":"pump"}})", "",
       "plain: Incompatible structured variable input t: expected Motor"},
      {"typed input of the wrong shape", R"([{"name":"t","type":"variable","typeId":"Motor"}])",
       "t", R"({"t":{"kind":"variable","id":"motors"}})", "",
       "plain: Incompatible structured variable input t: expected Motor"},
      {"typed input of an unknown variable", R"([{"name":"t","type":"variable","typeId":"Motor"}])",
       "t", R"({"t":{"kind":"variable","id":"ghost"}})", "",
       "authoring []: Unknown variable reference ghost code missing-variable-reference variable "
       "ghost"},
      {"typed input", R"([{"name":"t","type":"variable","typeId":"Motor"}])", "t",
       R"({"t":{"kind":"variable","id":"motor"}})", "", R"({"id":"motor","kind":"variable"})"},
  };
  for (const Case& c : cases) {
    // The case name is attached to every failure reported inside this iteration, so a broken row
    // can be found in the table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resolved(c.declarations, c.lookup, c.bindings, c.owner), c.want);
  }
}

// The outer scope holds "speed" and "a"; the inner scope declares its own "a" with default 5.
TEST(ResolveBuilderScope, BindingsResolveOutsideAndInnerNamesShadow) {
  builderLookup outer = Outer(R"({"speed":{"mode":"parameter","parameterId":"s1"},"a":1})");
  // A binding is read in the enclosing scope, even where the scope declares the same name.
  EXPECT_EQ(Resolved(R"([{"name":"a","type":"number","default":5},{"name":"b","type":"number"}])",
                     "b", R"({"b":{"mode":"input","name":"a"}})", "", outer),
            "1");
  // Without a binding the inner declaration of "a" shadows the outer one, giving 5 rather than 1.
  EXPECT_EQ(Resolved(R"([{"name":"a","type":"number","default":5}])", "a", "", "", outer), "5");
  // A name the scope does not declare falls through to the enclosing lookup unchanged.
  EXPECT_EQ(Resolved(R"([{"name":"a","type":"number","default":5}])", "speed", "", "", outer),
            R"({"mode":"parameter","parameterId":"s1"})");
}

// Two lookups of the same name give values of the same identity, so each name is resolved once and
// then served from the scope's cache.
TEST(ResolveBuilderScope, EachNameResolvesOnceAndTheCacheIsNotChangedByItsUsers) {
  const json::Value list =
      J(R"([{"name":"a","type":"variable","default":{"kind":"variable","id":"p"}}])");
  builderContext context{&Document(), std::nullopt};
  base::Result<builderLookup> scope = resolveBuilderScope(&list, nullptr, {}, context);
  ASSERT_TRUE(scope);
  base::Result<builderFound> first = (*scope)("a");
  base::Result<builderFound> second = (*scope)("a");
  ASSERT_TRUE(first && second && first->value && second->value);
  EXPECT_EQ(first->value->Identity(), second->value->Identity());
  // Substitution places a copy of the cached value.
  base::Result<builderValue> placed =
      substituteBuilderScope(J(R"({"x":{"mode":"input","name":"a"}})"), *scope, false, context);
  // The substitution succeeded and placed a value, so Find("x") below is present.
  ASSERT_TRUE(placed && *placed);
  // A different identity means the placed value is a separate copy, so changes to the substituted
  // output cannot reach the cached value.
  EXPECT_NE((*placed)->Find("x")->Identity(), first->value->Identity());
}

// A member path may be written as "items[2].value" or ".items.2.value"; both end in the dotted id
// "motor.items.2.value". A parameter source is accepted like a variable reference. Paths that
// start with an index, members that are not scalar, array variables, unknown variables and values
// that are not references all fail.
TEST(BuilderInputMember, ScalarMembersOfStructuredVariables) {
  struct Case {
    std::string value, member, want;
  } cases[] = {
      {R"({"kind":"variable","id":"motor"})", "items[2].value",
       R"({"id":"motor.items.2.value","kind":"variable"})"},
      {R"({"mode":"parameter","parameterId":"motor"})", ".items.2.value",
       R"({"id":"motor.items.2.value","kind":"variable"})"},
      {R"({"kind":"variable","id":"motor"})", "[0].x",
       "plain: Invalid component input member [0].x"},
      {R"({"kind":"variable","id":"motor"})", "items",
       "plain: Unknown or non-scalar component input member motor.items"},
      {R"({"kind":"variable","id":"motors"})", "items[2].value",
       "plain: Unknown or non-scalar component input member motors.items[2].value"},
      {R"({"kind":"variable","id":"ghost"})", "a",
       "authoring []: Unknown variable reference ghost code missing-variable-reference variable "
       "ghost"},
      {"5", "a", "plain: Structured input has no concrete variable binding"},
      {"null", "a", "plain: Structured input has no concrete variable binding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " " + c.member);
    // The text "null" stands for an empty builderValue, not a JSON null, so the case checks an
    // input with no value at all.
    builderValue value = c.value == "null" ? builderValue() : builderValue(J(c.value));
    base::Result<json::Value> r = builderInputMember(&Document(), value, c.member);
    EXPECT_EQ(r ? Text(*r) : Failure(r.error()), c.want);
  }
  // Without a document only the form is checked.
  base::Result<json::Value> r =
      builderInputMember(nullptr, J(R"({"kind":"axis","id":"x"})"), "a.b");
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r), R"({"id":"x.a.b","kind":"variable"})");
}

// Compatible only when the value is a variable reference (not an axis or a parameter source) to a
// structured variable whose type is the declared typeId and whose array form matches "isArray"; an
// unknown declared type is never compatible.
TEST(BuilderTypedInputCompatible, StructuredVariablesOfTheDeclaredTypeAndShape) {
  const json::Value typed = J(R"({"name":"t","type":"variable","typeId":"Motor"})");
  const json::Value array = J(R"({"name":"t","type":"variable","typeId":"Motor","isArray":true})");
  const json::Value unknownType = J(R"({"name":"t","type":"variable","typeId":"Ghost"})");
  EXPECT_TRUE(
      builderTypedInputCompatible(Document(), typed, J(R"({"kind":"variable","id":"motor"})")));
  EXPECT_FALSE(
      builderTypedInputCompatible(Document(), typed, J(R"({"kind":"variable","id":"motors"})")));
  EXPECT_TRUE(
      builderTypedInputCompatible(Document(), array, J(R"({"kind":"variable","id":"motors"})")));
  EXPECT_FALSE(
      builderTypedInputCompatible(Document(), typed, J(R"({"kind":"variable","id":"pump"})")));
  EXPECT_FALSE(
      builderTypedInputCompatible(Document(), typed, J(R"({"kind":"variable","id":"p"})")));
  EXPECT_FALSE(
      builderTypedInputCompatible(Document(), typed, J(R"({"kind":"axis","id":"motor"})")));
  EXPECT_FALSE(builderTypedInputCompatible(Document(), typed,
                                           J(R"({"mode":"parameter","parameterId":"motor"})")));
  EXPECT_FALSE(builderTypedInputCompatible(Document(), unknownType,
                                           J(R"({"kind":"variable","id":"motor"})")));
}

// Substitutes `value` in a scope of custom variables declared on widget "w1" inside `outer`.
std::string Substituted(std::string_view declarations, std::string_view value, bool lower = false,
                        std::string_view outer = "{}") {
  const json::Value list = J(declarations);
  builderContext context{&Document(), std::string("w1")};
  // The default `outer` of "{}" gives an enclosing scope with no names, so every name must come
  // from `declarations`.
  base::Result<builderLookup> scope = resolveBuilderScope(&list, nullptr, Outer(outer), context);
  if (!scope) return Failure(scope.error());
  const json::Value given = J(value);
  // The text of `given` is kept so the check below can prove the substitution left its input
  // unchanged.
  const std::string before = Text(given);
  base::Result<builderValue> r = substituteBuilderScope(given, *scope, lower, context);
  EXPECT_EQ(Text(given), before);
  if (!r) return Failure(r.error());
  // "absent" marks a whole value that substitutes to nothing, as when it is only a reference to an
  // input without a value.
  return *r ? Text(**r) : "absent";
}

// An @name in expression text becomes the input's operand: a parameter becomes $s1, a constant
// becomes its literal, and a Local gets a generated name builderLocalInputN with an entry in
// localReferences. Numbering skips names already present and follows key order, so
// enableExpression is numbered before visibilityExpression. A nested expression is wrapped in
// parentheses and its colliding operand renamed (a to ab1). With `lower` set, a top-level variable
// reference becomes a parameter source while those inside inputBindings and component stay
// variable references.
TEST(SubstituteBuilderScope, InputReferencesAndRenderedExpressions) {
  const std::string speed =
      R"({"name":"speed","type":"number","default":{"mode":"parameter","parameterId":"s1"}})";
  const std::string level = R"({"storage":"local","id":"lv","name":"level","type":"number"})";
  const std::string level2 = R"({"storage":"local","id":"lv2","name":"level2","type":"number"})";
  const std::string label = R"({"storage":"local","id":"tx","name":"label","type":"string"})";
  const std::string x =
      R"({"name":"x","type":"number","default":{"mode":"expression","expression":"$a * 2",)"
      R"("properties":{"a":{"mode":"property","kind":"axis","id":"ax","property":"speedDecimalPlaces"}}}})";
  const std::string none = R"({"name":"none","type":"number"})";
  const std::string axis = R"({"name":"ax","type":"axis","default":{"kind":"axis","id":"a1"}})";
  const std::string variable =
      R"({"name":"v","type":"variable","default":{"kind":"variable","id":"p"}})";
  struct Case {
    const char* name;
    std::string declarations, value;
    bool lower;
    std::string want;
  } cases[] = {
      {"parameter", "[" + speed + "]", R"({"visibilityExpression":"@speed > 0"})", false,
       R"({"visibilityExpression":"$s1 > 0"})"},
      {"constant", R"([{"name":"speed","type":"number","default":5}])",
       R"({"visibilityExpression":"@speed > 0"})", false, R"({"visibilityExpression":"5 > 0"})"},
      {"local operands", "[" + level + "," + level2 + "]",
       R"({"mode":"expression","expression":"@level == 1 && @level2 < 3"})", false,
       R"({"expression":"$builderLocalInput0 == 1 && $builderLocalInput1 < 3","localReferences":{)"
       R"("builderLocalInput0":{"initialValue":0,"mode":"local","slotId":"[\"w1\",\"lv\"]","type":"number"},)"
       R"("builderLocalInput1":{"initialValue":0,"mode":"local","slotId":"[\"w1\",\"lv2\"]","type":"number"}},"mode":"expression"})"},
      {"a used operand name is skipped", "[" + level + "]",
       R"({"mode":"expression","expression":"@level == $builderLocalInput0","localReferences":{"builderLocalInput0":{"mode":"local"}}})",
       false,
       R"({"expression":"$builderLocalInput1 == $builderLocalInput0","localReferences":{"builderLocalInput0":{"mode":"local"},)"
       R"("builderLocalInput1":{"initialValue":0,"mode":"local","slotId":"[\"w1\",\"lv\"]","type":"number"}},"mode":"expression"})"},
      {"nested expression renamed", "[" + x + "]",
       R"({"mode":"expression","expression":"@x + $a","properties":{"a":{"mode":"property","kind":"axis","id":"b","property":"title"}}})",
       false,
       R"({"expression":"($ab1 * 2) + $a","mode":"expression","properties":{)"
       R"("a":{"id":"b","kind":"axis","mode":"property","property":"title"},)"
       R"("ab1":{"id":"ax","kind":"axis","mode":"property","property":"speedDecimalPlaces"}}})"},
      {"nothing in a list", "[" + none + "]", R"([1,{"mode":"input","name":"none"}])", false,
       "[1,null]"},
      {"nothing in an object", "[" + none + "]", R"({"a":{"mode":"input","name":"none"},"b":1})",
       false, R"({"b":1})"},
      {"nothing as a box dimension", "[" + none + "]",
       R"({"width":{"unit":"px","value":{"mode":"input","name":"none"}},"height":{"unit":"px","value":{"mode":"input","name":"none"},"x":1}})",
       false, R"({"height":{"unit":"px","x":1},"width":"auto"})"},
      {"a whole input reference to nothing", "[" + none + "]", R"({"mode":"input","name":"none"})",
       false, "absent"},
      {"unknown input", "[" + none + "]", R"({"a":{"mode":"input","name":"ghost"}})", false,
       "plain: Unknown component input ghost"},
      {"unknown @ reference", "[" + none + "]", R"({"enableExpression":"@ghost"})", false,
       "plain: Expressions require numeric or boolean component inputs"},
      {"key order numbers the operands", "[" + level + "," + level2 + "]",
       R"({"visibilityExpression":"@level","enableExpression":"@level2"})", false,
       R"({"enableExpression":"$builderLocalInput0","localReferences":{"builderLocalInput0":)"
       R"({"initialValue":0,"mode":"local","slotId":"[\"w1\",\"lv2\"]","type":"number"},"builderLocalInput1":)"
       R"({"initialValue":0,"mode":"local","slotId":"[\"w1\",\"lv\"]","type":"number"}},"visibilityExpression":"$builderLocalInput1"})"},
      {"string local", "[" + label + "]", R"({"expression":"@label == 1"})", false,
       "plain: String Local cannot be used in numeric expressions"},
      {"the last failing match is reported", "[" + label + "]",
       R"({"expression":"@ghost == @label"})", false,
       "plain: String Local cannot be used in numeric expressions"},
      {"initial values stay", "[" + none + "]",
       R"({"initialValue":{"mode":"input","name":"ghost"},"expressionText":"@ghost"})", false,
       R"({"expressionText":"@ghost","initialValue":{"mode":"input","name":"ghost"}})"},
      {"lowering", "[" + variable + "]",
       R"({"a":{"mode":"input","name":"v"},"inputBindings":{"b":{"mode":"input","name":"v"}},"component":{"c":{"mode":"input","name":"v"}}})",
       true,
       R"({"a":{"mode":"parameter","parameterId":"p"},"component":{"c":{"id":"p","kind":"variable"}},)"
       R"("inputBindings":{"b":{"id":"p","kind":"variable"}}})"},
      {"no lowering", "[" + variable + "]", R"({"a":{"mode":"input","name":"v"}})", false,
       R"({"a":{"id":"p","kind":"variable"}})"},
      {"variable in an expression", "[" + variable + "]", R"({"expression":"@v + 1"})", false,
       R"({"expression":"$p + 1"})"},
      {"property of an input resource", "[" + axis + "]",
       R"({"mode":"property","kind":"input","inputKind":"axis","id":"ax","property":"title"})",
       false, R"({"id":"a1","kind":"axis","mode":"property","property":"title"})"},
      {"property of an input text", R"([{"name":"pg","type":"page","default":"home"}])",
       R"({"mode":"property","kind":"input","inputKind":"page","id":"pg","property":"title"})",
       false, R"({"id":"home","kind":"page","mode":"property","property":"title"})"},
      {"property of an unusable input", "[" + none + "]",
       R"({"mode":"property","kind":"input","inputKind":"page","id":"none","property":"title"})",
       false, "plain: Unresolved resource property input none"},
      {"property rendered into an expression", "[" + axis + "]",
       R"({"properties":{"p":{"mode":"property","kind":"input","id":"ax","property":"title"}},"expression":"$p > 1"})",
       false,
       R"({"expression":"$p > 1","properties":{"p":{"id":"a1","kind":"axis","mode":"property","property":"title"}}})"},
      {"member of a typed input",
       R"([{"name":"m","type":"variable","typeId":"Motor","default":{"kind":"variable","id":"motor"}}])",
       R"({"expression":"@m.items.2.value > 1","x":{"mode":"input","name":"m","member":"items[2].value"}})",
       true,
       R"({"expression":"$motor.items.2.value > 1","x":{"mode":"parameter","parameterId":"motor.items.2.value"}})"},
      {"indexed parameter with an input index", R"([{"name":"i","type":"number","default":2}])",
       R"({"mode":"indexed-parameter","parameterId":"arr","index":{"mode":"input","name":"i"}})",
       false, ""},
      {"indexed parameter with a Boolean index",
       R"([{"name":"i","type":"boolean","default":true}])",
       R"({"mode":"indexed-parameter","parameterId":"arr","index":{"mode":"input","name":"i"}})",
       false,
       "plain: Indexed component selectors require a scalar numeric source; Boolean or nested "
       "indexed selectors are not supported"},
      {"indexed parameter with an unknown index", "[" + none + "]",
       R"({"mode":"indexed-parameter","parameterId":"arr","index":{"mode":"input","name":"ghost"}})",
       false, "plain: Unknown indexed component input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = Substituted(c.declarations, c.value, c.lower);
    // An empty expectation marks the one case whose full output form is not compared; only the
    // placed index is looked for.
    if (c.want.empty()) {
      // Parsed by the contract: only that the index was placed.
      EXPECT_NE(got.find(R"("index":2)"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// builderScopedExpression renders a value as expression text and records each new operand in the
// matching map. Every generated name avoids any name already in those maps or in `named`:
// builderProperty0 is taken, so a property gets builderProperty1; builderListInput0 gives
// builderListInput1; indexedInput0 in `named` gives indexedInput1.
TEST(BuilderScopedExpression, GeneratedNamesAvoidEveryOperandInUse) {
  json::Value properties = J(R"({"builderProperty0":{}})");
  json::Value indexed = J("{}");
  json::Value lists = J(R"({"builderListInput0":{}})");
  json::Value local = J("{}");
  builderOperands named{"indexedInput0"};
  // The maps and `named` are captured by reference, so each render sees the names the earlier ones
  // added.
  auto render = [&](std::string_view v) {
    base::Result<std::string> r =
        builderScopedExpression(J(v), properties, named, indexed, lists, &local);
    return r ? *r : "plain: " + r.error().message;
  };
  EXPECT_EQ(render(R"({"mode":"property","kind":"axis","id":"a","property":"title"})"),
            "$builderProperty1");
  EXPECT_EQ(render(R"({"mode":"list","listId":"l"})"), "$builderListInput1");
  EXPECT_EQ(render(R"({"mode":"indexed-path","parameterId":"a"})"), "$indexedInput1");
  EXPECT_EQ(render(R"({"mode":"local","type":"boolean"})"), "$builderLocalInput0");
  // builderLocalInput0 is now in use, so the nested local is renamed builderLocalInput0s1 and the
  // list operand q becomes ql1, while $z, which no reference map names, stays as written.
  EXPECT_EQ(render(R"({"mode":"expression","expression":"$builderLocalInput0 + $q + $z",)"
                   R"("localReferences":{"builderLocalInput0":{}},"listReferences":{"q":{}},)"
                   R"("indexedReferences":{"q":{}}})"),
            "($builderLocalInput0s1 + $ql1 + $z)");
  // ql1 is taken by the previous render, so the same list operand q now becomes ql2.
  EXPECT_EQ(render(R"({"mode":"expression","expression":"$q","listReferences":{"q":{}}})"),
            "($ql2)");
  EXPECT_EQ(render(R"({"mode":"parameter","parameterId":"p"})"), "$p");
  EXPECT_EQ(render(R"({"kind":"variable","id":"v.a"})"), "$v.a");
  EXPECT_EQ(render("false"), "false");
  // Only that the text fails as a plain error is checked, not its message.
  EXPECT_EQ(render(R"({"mode":"expression","expression":"a) || (b"})").starts_with("plain: "),
            true);
  // The list map holds the generated list operand and both renamed list references; the indexed
  // map holds the generated indexed operand and the nested indexed reference q under its own name.
  EXPECT_EQ(
      Text(lists),
      R"({"builderListInput0":{},"builderListInput1":{"listId":"l","mode":"list"},"ql1":{},"ql2":{}})");
  EXPECT_EQ(Text(indexed), R"({"indexedInput1":{"mode":"indexed-path","parameterId":"a"},"q":{}})");
  EXPECT_TRUE(named.contains("builderLocalInput0s1") && named.contains("ql1"));
}

}  // namespace
}  // namespace authoring
