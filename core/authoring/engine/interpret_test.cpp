/*
 * Exercises the plan interpreter through contract::parseRoot and contract::parse, on contracts
 * that Fixture builds from node definitions and named roots. Outcome renders each result as one
 * line of text. A success prints as JSON. An Issue prints as "authoring [path]: message", with
 * path segments joined by spaces. Any other error prints as "plain: message". Most tests share one
 * contract, Kinds, and run a table of root, input and expected outcome through Expect. The
 * remaining tests build their own small contracts to cover depth limits, effects and result
 * ownership.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::J;
using testing::Outcome;
using testsupport::IsOk;

// One contract with a root per behaviour; every root name is also its top node's id.
const contract& Kinds() {
  // A static local built on first use, then shared read-only by the tests below, including the
  // concurrent test at the end.
  static const contract c = [] {
    Fixture f;
    // Each def gives a node id, its kind, the plan's members as a JSON fragment, and, for nodes
    // whose values are checked against a schema, a schema fragment. For "int", that schema rejects
    // 2.5, -1 and 10 in LeafKinds.
    f.def("str", "ZodString", "", R"("type":"string")")
        .def("num", "ZodNumber", "", R"("type":"number")")
        .def("int", "ZodNumber", "", R"("type":"integer","minimum":0,"exclusiveMaximum":10)")
        .def("bool", "ZodBoolean", "", R"("type":"boolean")")
        .def("null", "ZodNull", "", R"("type":"null")")
        .def("lit1", "ZodLiteral", "", R"("const":1)")
        .def("lita", "ZodLiteral", "", R"("const":"a")")
        .def("enum", "ZodEnum", "", R"("enum":["a","b"])")
        .def("never", "ZodNever")
        .def("unknown", "ZodUnknown")
        .def("bigint", "ZodBigInt")
        .def("lazy", "ZodLazy", R"("inner":"num")", R"("$ref":"#/$defs/num")")
        // Members: required, optional, default, nullable.
        .def("optstr", "ZodOptional", R"("inner":"str")")
        .def("defx", "ZodDefault", R"("inner":"str","default":"x")")
        .def("nulstr", "ZodNullable", R"("inner":"optstr")")
        .def("nulreq", "ZodNullable", R"("inner":"str")")
        .def("members", "ZodObject",
             R"("unknown":"strip","fields":{"req":"str","opt":"optstr","def":"defx",)"
             R"("nul":"nulstr"},"order":["req","opt","def","nul"])")
        // Unknown-key policies.
        .def("strict", "ZodObject",
             R"("unknown":"strict","fields":{"name":"str"},"order":["name"])")
        .def("passthrough", "ZodObject",
             R"("unknown":"passthrough","fields":{"name":"str"},"order":["name"])")
        .def("catchall", "ZodObject",
             R"("unknown":"strict","catchall":"num","fields":{"name":"str"},"order":["name"])")
        // Records with a trimming key node.
        .def("trimkey", "ZodString", R"("checks":[{"kind":"trim"}])")
        .def("record", "ZodRecord", R"("key":"trimkey","inner":"num")")
        // Text checks.
        .def("trimmin", "ZodString", R"("checks":[{"kind":"trim"},{"kind":"min","value":1}])")
        .def("max1", "ZodString", R"("checks":[{"kind":"max","value":1}])")
        .def("min2", "ZodString", R"("checks":[{"kind":"min","value":2}])")
        .def("regex", "ZodString", R"("checks":[{"kind":"regex","pattern":"b+"}])")
        .def("upper", "ZodString", R"("checks":[{"kind":"upper"}])")
        // Lists, unions, discriminated unions.
        .def("list", "ZodArray", R"("inner":"num")", R"("minItems":1,"maxItems":32)")
        .def("union", "ZodUnion", R"("options":["str","num"])")
        .def("varA", "ZodObject",
             R"("unknown":"strip","fields":{"type":"lita","x":"num"},"order":["type","x"])")
        .def("litb", "ZodLiteral", "", R"("const":"b")")
        .def("varB", "ZodObject",
             R"("unknown":"strip","fields":{"type":"litb","y":"str"},"order":["type","y"])")
        .def("du", "ZodDiscriminatedUnion",
             R"("discriminator":"type","options":["varA","varB"],)"
             R"("variants":{"a":"varA","b":"varB"})")
        // Contract faults met during a parse.
        .def("dangling", "ZodObject", R"("unknown":"strip","fields":{"a":"s404"},"order":["a"])")
        .def("misordered", "ZodObject", R"("unknown":"strip","fields":{"a":"str"},"order":["b"])")
        .def("emptyunion", "ZodUnion", R"("options":[])")
        // An order that repeats a name passes the load, which compares counts only.
        .def("duporder", "ZodObject",
             R"("unknown":"strict","fields":{"a":"str","b":"str"},"order":["a","a"])");
    // Each root is registered under its own node id, so every case names the node it tests
    // directly.
    for (const char* root :
         {"str",     "num",      "int",         "bool",       "null",    "lit1",
          "lita",    "enum",     "never",       "unknown",    "bigint",  "lazy",
          "members", "strict",   "passthrough", "catchall",   "record",  "trimmin",
          "max1",    "min2",     "regex",       "upper",      "list",    "union",
          "du",      "dangling", "misordered",  "emptyunion", "duporder"}) {
      f.root(root, root);
    }
    // Points a root at an id that no def creates, which reaches the broken-reference failure on
    // the very first step.
    f.root("missing", "s404");
    // The faulty nodes above still load. They fail only when a parse steps into them.
    return f.load();
  }();
  return c;
}

// One table row: the root to parse, the input as JSON text, and the expected Outcome line.
struct Case {
  const char* root;
  const char* input;
  const char* want;
};

void Expect(const contract& c, const std::vector<Case>& cases) {
  // Cases run in order and do not stop at the first mismatch, so one run reports every failing
  // row.
  for (const Case& tc : cases) {
    // Labels any failure with its root and input, because the rows otherwise look alike.
    SCOPED_TRACE(std::string(tc.root) + " " + tc.input);
    EXPECT_EQ(Outcome(c.parseRoot(tc.root, J(tc.input))), tc.want);
  }
}

TEST(Interpreter, LeafKinds) {
  // Finiteness is checked before the schema. So 1e400 fails as "Expected finite number" even
  // against the literal 1, while 2.0 passes the integer schema and prints as 2.
  Expect(Kinds(),
         {
             {"str", R"("a")", R"("a")"},
             {"str", "5", "authoring []: Expected string"},
             {"num", "2.5", "2.5"},
             {"num", R"("5")", "authoring []: Expected finite number"},
             {"num", "1e400", "authoring []: Expected finite number"},
             {"num", "true", "authoring []: Expected finite number"},
             {"int", "2.0", "2"},
             {"int", "2.5", "authoring []: Value does not match the authoring schema"},
             {"int", "0", "0"},
             {"int", "-1", "authoring []: Value does not match the authoring schema"},
             {"int", "10", "authoring []: Value does not match the authoring schema"},
             {"bool", "false", "false"},
             {"bool", R"("true")", "authoring []: Value does not match the authoring schema"},
             {"null", "null", "null"},
             {"null", "0", "authoring []: Value does not match the authoring schema"},
             {"lit1", "1.0", "1"},
             {"lit1", R"("1")", "authoring []: Value does not match the authoring schema"},
             {"lit1", "1e400", "authoring []: Expected finite number"},
             {"lita", R"("a")", R"("a")"},
             {"enum", R"("b")", R"("b")"},
             {"enum", R"("c")", "authoring []: Value does not match the authoring schema"},
             {"never", "1", "authoring []: Value is not allowed"},
             {"unknown", R"({"b":[1,{"c":null}],"a":"x"})", R"({"a":"x","b":[1,{"c":null}]})"},
             {"bigint", "1", R"(plain: unported authoring type "ZodBigInt")"},
             {"lazy", "3", "3"},
         });
}

// Ints, doubles and number texts alike come out in double form. This holds whether they pass
// through a number node, a number literal or an unknown node's copy.
TEST(Interpreter, NumbersInEveryFormBecomeDoubles) {
  for (json::Value input : {json::Value::Int(5), json::Value::Double(5),
                            json::Value::NumberText("5"), json::Value::NumberText("5e0")}) {
    for (const char* root : {"num", "lit1", "unknown"}) {
      SCOPED_TRACE(root);
      auto r = Kinds().parseRoot(root, input);
      // The literal 1 rejects 5, so the double form of a literal result is checked separately,
      // with Int(1), after the loop.
      if (std::string_view(root) == "lit1") {
        EXPECT_FALSE(r);  // 5 is not the literal 1
        continue;
      }
      ASSERT_THAT(r, IsOk());
      ASSERT_EQ(r->Form(), json::NumberForm::kDouble);
      EXPECT_EQ(r->AsDouble(), 5);
    }
  }
  // An Int is the one input form whose literal parse succeeds, so this shows that the literal
  // compares and returns a double.
  auto one = Kinds().parseRoot("lit1", json::Value::Int(1));
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(one->Form(), json::NumberForm::kDouble);
}

TEST(Interpreter, AbsentDefaultNullAndOptionalMembers) {
  // Each wrapper handles an absent or null member differently. The default fills in "x", the
  // optional leaves its member out, and only the nullable keeps null. Results list their members
  // in name order, whatever the input's order.
  Expect(
      Kinds(),
      {
          {"members", "{}", "authoring [req]: Required"},
          {"members", R"({"req":"r"})", R"({"def":"x","req":"r"})"},
          // Only a nullable node takes null; optional and default hand it on.
          {"members", R"({"req":"r","opt":null})", "authoring [opt]: Expected string"},
          {"members", R"({"req":"r","def":null})", "authoring [def]: Expected string"},
          {"members", R"({"req":"r","nul":null})", R"({"def":"x","nul":null,"req":"r"})"},
          {"members", R"({"req":"r","def":"y","opt":"o"})", R"({"def":"y","opt":"o","req":"r"})"},
          {"members", "[]", "authoring []: Expected object"},
      });
}

TEST(Interpreter, UnknownKeyPolicies) {
  // The "members" node strips unknown keys, so the nested extra member is dropped without being
  // looked at.
  Expect(Kinds(),
         {
             {"members", R"({"req":"r","extra":{"deep":1}})", R"({"def":"x","req":"r"})"},
             // Declared members are parsed before undeclared ones are looked at, which go in byte
             // order.
             {"strict", R"({"name":5,"zz":1})", "authoring [name]: Expected string"},
             {"strict", R"({"name":"n","b":1,"a":1})", "authoring [a]: Unrecognized field"},
             {"strict", R"({"name":"n"})", R"({"name":"n"})"},
             {"passthrough", R"({"name":"n","x":{"n":[1,true]}})",
              R"({"name":"n","x":{"n":[1,true]}})"},
             {"passthrough", R"({"name":"n","x":{"n":1e400}})",
              "authoring [x n]: Expected finite JSON number"},
             // A catchall takes precedence over the policy.
             {"catchall", R"({"name":"n","x":1})", R"({"name":"n","x":1})"},
             {"catchall", R"({"name":"n","x":"s"})", "authoring [x]: Expected finite number"},
             {"duporder", R"({"a":"x","b":5})", R"({"a":"x"})"},
             {"duporder", R"({"a":"x","c":1})", "authoring [c]: Unrecognized field"},
         });
  // A passed-through member is copied deeply, and numbers inside it become doubles like any other
  // parsed number.
  auto kept = Kinds().parseRoot("passthrough", J(R"({"name":"n","x":{"n":7}})"));
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->Find("x")->Find("n")->Form(), json::NumberForm::kDouble);
}

TEST(Interpreter, Records) {
  // The key node trims each key, and the result is keyed by the trimmed text. Two input keys that
  // trim to the same text fail instead of one overwriting the other.
  Expect(Kinds(), {
                      {"record", R"({" k ":1,"b":2})", R"({"b":2,"k":1})"},
                      // " a" sorts first and takes the normalised key "a".
                      {"record", R"({"a":1," a":2})",
                       "authoring [a]: Record keys collide after normalization"},
                      // The entry's path keeps the key as given.
                      {"record", R"({"b":1," c":"x"})", "authoring [ c]: Expected finite number"},
                      {"record", "[]", "authoring []: Expected object"},
                  });
}

TEST(Interpreter, TextChecks) {
  // Checks run in plan order. "trimmin" trims before its minimum, so "   " becomes empty and is
  // too short, while " ab " is returned trimmed. Lengths count UTF-16 units, so "é" is one unit.
  Expect(Kinds(), {
                      {"trimmin", R"("   ")", "authoring []: String is too short"},
                      {"trimmin", R"(" ab ")", R"("ab")"},
                      {"trimmin",
                       "\"\xEF\xBB\xBF"
                       "ab\xE3\x80\x80\"",
                       R"("ab")"},
                      // One character beyond the Basic Multilingual Plane counts two units.
                      {"max1", "\"\xF0\x9F\x98\x80\"", "authoring []: String is too long"},
                      {"max1", R"("é")", R"("é")"},
                      {"min2", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
                      {"regex", R"("abc")", R"("abc")"},
                      {"regex", R"("xyz")", "authoring []: Invalid string"},
                      {"upper", R"("x")", "plain: unported authoring string check"},
                  });
}

TEST(Interpreter, ListsAndUnions) {
  // Builds 33 string elements, one past maxItems of 32. Every element would fail the number node,
  // so the "too long" outcome can only come from the count.
  std::string tooLong = "[";
  for (int i = 0; i < 33; ++i) tooLong += i ? ",\"x\"" : "\"x\"";
  tooLong += "]";
  // A plain union tries its options in order and returns the first that succeeds. The
  // discriminated union picks its variant from "type", which must be text, and its variant strips
  // unknown members such as "z".
  Expect(Kinds(), {
                      {"list", "[1,2]", "[1,2]"},
                      {"list", "[]", "authoring []: Array is too short"},
                      // The count is checked before any element.
                      {"list", tooLong.c_str(), "authoring []: Array is too long"},
                      {"list", R"([1,"x"])", "authoring [1]: Expected finite number"},
                      {"list", "{}", "authoring []: Expected array"},
                      {"union", "5", "5"},
                      // Every option failed: the first one's error is reported.
                      {"union", "true", "authoring []: Expected string"},
                      {"du", R"({"type":"b","y":"s","z":1})", R"({"type":"b","y":"s"})"},
                      {"du", R"({"type":"a","x":"s"})", "authoring [x]: Expected finite number"},
                      {"du", "{}", "authoring [type]: Invalid discriminator"},
                      {"du", R"({"type":5})", "authoring [type]: Invalid discriminator"},
                      {"du", "5", "authoring []: Expected object"},
                  });
}

TEST(Interpreter, ContractFaultsArePlainErrors) {
  // Faults in the contract itself come back as plain errors without a path, unlike faults in the
  // input. These faults are an unknown root, a root or field naming no node, an order that does
  // not match the fields, and a union with no options.
  Expect(Kinds(), {
                      {"nope", "1", R"(plain: unknown authoring schema "nope")"},
                      {"missing", "1", "plain: broken authoring schema reference"},
                      {"dangling", "{}", "plain: broken authoring schema reference"},
                      {"misordered", R"({"a":"x"})", "plain: broken authoring schema reference"},
                      {"emptyunion", "1", "plain: broken authoring schema reference"},
                  });
  // Names are quoted as Go's %q writes them, not as JSON text.
  EXPECT_EQ(Outcome(Kinds().parseRoot("a\x01\x7f\xff\xe2\x80\xa8\"", J("1"))),
            R"(plain: unknown authoring schema "a\x01\x7f\xff\u2028\"")");
}

// `levels` objects nested under "child", innermost first.
json::Value Chain(int levels) {
  // Starts from an empty object and wraps it levels-1 times. Chain(1) is {} and Chain(3) is
  // {"child":{"child":{}}}.
  json::Value v = json::Value::NewObject();
  for (int i = 1; i < levels; ++i) {
    json::Value outer = json::Value::NewObject();
    outer.Obj().Set("child", std::move(v));
    v = std::move(outer);
  }
  return v;
}

// The expected text for a failure n "child" steps down. For example, ChildPath(2) gives "authoring
// [child child]: Document nesting exceeds 80 levels".
std::string ChildPath(int n) {
  std::string out = "authoring [";
  for (int i = 0; i < n; ++i) out += i ? " child" : "child";
  return out + "]: Document nesting exceeds 80 levels";
}

TEST(Interpreter, DepthLimit) {
  Fixture f;
  // "chain" refers back to itself through an optional and a lazy node, so it accepts any depth of
  // nesting. "deep" alternates arrays and numbers through a union.
  f.def("chain", "ZodObject", R"("unknown":"strict","fields":{"child":"next"},"order":["child"])")
      .def("next", "ZodOptional", R"("inner":"lazy")")
      .def("lazy", "ZodLazy", R"("inner":"chain")")
      .def("deep", "ZodArray", R"("inner":"cell")")
      .def("cell", "ZodUnion", R"("options":["deep","num"])")
      .def("num", "ZodNumber", "", R"("type":"number")")
      .root("chain", "chain")
      .root("deep", "deep");
  // Loads this test's own contract, separate from Kinds, so the self-referencing nodes stay local
  // to this test.
  contract c = f.load();
  // The deepest object sits at depth 79: its absent member is stepped into at depth 80.
  EXPECT_TRUE(c.parseRoot("chain", Chain(80)));
  // An object at depth 80 fails although its member is absent.
  EXPECT_EQ(Outcome(c.parseRoot("chain", Chain(81))), ChildPath(81));

  // nested(n) wraps the number 1 in n arrays. With nested(80) the number sits at depth 80, the
  // deepest level allowed. With nested(81) it fails on a path of 81 zeros.
  auto nested = [](int levels) {
    json::Value v = json::Value::Int(1);
    for (int i = 0; i < levels; ++i) {
      json::Value outer = json::Value::NewArray();
      outer.Arr().push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  // Each array element is stepped one level deeper, and the union passes its depth on unchanged,
  // so only the arrays count toward the limit.
  EXPECT_TRUE(c.parseRoot("deep", nested(80)));
  std::string want = "authoring [";
  for (int i = 0; i < 81; ++i) want += i ? " 0" : "0";
  EXPECT_EQ(Outcome(c.parseRoot("deep", nested(81))),
            want + "]: Document nesting exceeds 80 levels");
}

TEST(Interpreter, EffectsRunAroundTheirInnerNode) {
  Fixture f;
  // Places one effect of each kind under a page object. There are preprocess checks whose Issues
  // carry their own path, a named refinement, the built-in transform, the decimals rewrite, and an
  // unknown name in each phase.
  f.def("page", "ZodObject",
        R"("unknown":"strict","fields":{"widgets":"widgets","fields":"fields","mode":"mode",)"
        R"("lin":"lin"},"order":["widgets","fields","mode","lin"])")
      .def("widgets", "ZodOptional", R"("inner":"widgetList")")
      .def("widgetList", "ZodArray", R"("inner":"widget")")
      .def("widget", "ZodEffects",
           R"("effect":"bounded-widget-tree","phase":"preprocess","inner":"any")")
      .def("any", "ZodUnknown")
      .def("fields", "ZodOptional", R"("inner":"fieldList")")
      .def("fieldList", "ZodArray", R"("inner":"field")")
      .def("field", "ZodEffects", R"("effect":"define-field","phase":"refinement","inner":"any")")
      .def("mode", "ZodEffects",
           R"("effect":"manual-command-mode","phase":"transform","inner":"optText")")
      .def("optText", "ZodOptional", R"("inner":"text")")
      .def("text", "ZodString", "", R"("type":"string")")
      .def("lin", "ZodOptional", R"("inner":"linearization")")
      .def("linearization", "ZodEffects",
           R"("effect":"linearization-decimals","phase":"preprocess","inner":"axes")")
      .def("axes", "ZodObject",
           R"("unknown":"strict","fields":{"xDecimals":"optNum","yDecimals":"optNum"},)"
           R"("order":["xDecimals","yDecimals"])")
      .def("optNum", "ZodOptional", R"("inner":"num")")
      .def("num", "ZodNumber", "", R"("type":"number")")
      .def("bad", "ZodEffects", R"("effect":"nope","phase":"refinement","inner":"any")")
      .def("badpre", "ZodEffects", R"("effect":"nope","phase":"preprocess","inner":"any")")
      .root("page", "page")
      .root("bad", "bad")
      .root("badpre", "badpre");
  // The widget failure's path joins the node's "widgets 3" with the Issue's own "children 0 id".
  // The fields failure names "max" below "fields 0" in the same way.
  Expect(f.load(),
         {
             // A preprocess Issue's own path goes behind the node's path.
             {"page",
              R"({"widgets":[{},{},{},{"id":"x","kind":"container","children":[{"id":"x"}]}]})",
              "authoring [widgets 3 children 0 id]: Duplicate page element x"},
             {"page", R"({"fields":[{"min":5,"max":1}]})",
              "authoring [fields 0 max]: Minimum must be lower than maximum"},
             // The transform runs on an absent value too, and its result stays absent.
             {"page", "{}", "{}"},
             {"page", R"({"mode":"toggle"})", R"({"mode":"toggle"})"},
             {"page", R"({"mode":"x"})", R"({"mode":"hold"})"},
             {"page", R"({"lin":{"decimals":2,"yDecimals":4}})",
              R"({"lin":{"xDecimals":2,"yDecimals":4}})"},
             {"bad", "1", R"(plain: unported authoring refinement "nope")"},
             {"badpre", "1", R"(plain: unported authoring preprocess "nope")"},
         });
}

TEST(Interpreter, ResultsShareNoContainerWithInputOrContract) {
  Fixture f;
  // Passthrough, array, unknown and default nodes together cover every way a parse could hand back
  // a container that already exists in the input or in the contract.
  f.def("top", "ZodObject",
        R"("unknown":"passthrough","fields":{"list":"list","conf":"conf"},"order":["list","conf"])")
      .def("list", "ZodArray", R"("inner":"any")")
      .def("any", "ZodUnknown")
      .def("conf", "ZodDefault", R"("inner":"any","default":{"a":[1]})")
      .root("top", "top");
  contract c = f.load();
  // Parsed twice with the same input, so the second parse shows whether the first result's change
  // leaked into the contract.
  json::Value input = J(R"({"list":[{"k":1}],"extra":{"e":[]}})");
  auto first = c.parseRoot("top", input);
  ASSERT_THAT(first, IsOk());
  // Identity is compared at the root, the list, the list's element and the passed-through member.
  // Each level is a fresh container, not the input's.
  EXPECT_NE(first->Identity(), input.Identity());
  EXPECT_NE(first->Find("list")->Identity(), input.Find("list")->Identity());
  EXPECT_NE(first->Find("list")->Arr()[0].Identity(), input.Find("list")->Arr()[0].Identity());
  EXPECT_NE(first->Find("extra")->Identity(), input.Find("extra")->Identity());
  // Changing one result's default leaves the contract's default alone.
  first->Find("conf")->Find("a")->Arr().push_back(json::Value::Int(2));
  auto second = c.parseRoot("top", input);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*json::Write(*second->Find("conf")), R"({"a":[1]})");
}

TEST(Interpreter, StepAtAGivenPathAndDepth) {
  const contract& c = Kinds();
  // parse starts at a given path and depth. Failures carry that path in front, and the depth limit
  // counts from the given depth.
  auto absent = c.parse("optstr", nullptr, {"a", int64_t{2}}, 3);
  ASSERT_THAT(absent, IsOk());
  EXPECT_FALSE(absent->Present);
  json::Value five = json::Value::Int(5);
  EXPECT_EQ(Outcome(c.parse("str", &five, {"a", int64_t{2}}, 3)),
            "authoring [a 2]: Expected string");
  // At depth 81 even an absent value fails on nesting, because the depth check comes before the
  // Required check.
  EXPECT_EQ(Outcome(c.parse("str", nullptr, {"a"}, 81)),
            "authoring [a]: Document nesting exceeds 80 levels");
  // An id that no node has is reported as a broken reference, not as an unknown schema.
  EXPECT_EQ(Outcome(c.parse("s404", &five, {}, 0)), "plain: broken authoring schema reference");
  // A nullable node hands an absent value to its inner node.
  EXPECT_EQ(Outcome(c.parse("nulreq", nullptr, {"m"}, 1)), "authoring [m]: Required");
  // "nulstr" wraps an optional, so an absent value passes through the nullable to the optional and
  // is accepted. "nulreq" wraps a plain string and so reports Required.
  EXPECT_EQ(Outcome(c.parse("nulstr", nullptr, {}, 0)), "ok");
  json::Value null;
  // A present null is different from absence: the nullable accepts it and returns a present null
  // value.
  auto kept = c.parse("nulstr", &null, {}, 0);
  ASSERT_THAT(kept, IsOk());
  EXPECT_TRUE(kept->Present);
  EXPECT_TRUE(kept->Value.IsNull());
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

// Four threads each parse the same input 200 times against the shared contract. Each thread
// remembers its first outcome and marks any later difference as "changed", so shared state touched
// by concurrent parses shows up as a mismatch.
TEST(Interpreter, ParsesRunAtOnceOnOneRecord) {
  const contract& c = Kinds();
  const json::Value input = testing::J(R"({"b":1," k ":2.5})");
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        // The record parse trims " k " and succeeds. The discriminated-union parse fails because
        // the input has no "type", so each round mixes a success and a failure.
        std::string one = testing::Outcome(c.parseRoot("record", input)) +
                          testing::Outcome(c.parseRoot("du", input));
        if (n == 0) got[i] = one;
        if (one != got[i]) got[i] = "changed";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) {
    // Every thread must see the same pair of outcomes on every round, including the first.
    EXPECT_EQ(g, R"({"b":1,"k":2.5}authoring [type]: Invalid discriminator)");
  }
}

}  // namespace
}  // namespace authoring
