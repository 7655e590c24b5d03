/*
 * Tests compiling leaf fragments from one in-memory document and validating values against them. A
 * table of fragment, value and expected result covers types, bounds, enum, const, references and
 * pointer escapes. A list of fragment names covers each way compilation fails.
 */
#include "core/authoring/engine/leafschema.h"

#include <gtest/gtest.h>

#include "core/authoring/testing/contract_fixture.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testsupport::IsOk;

TEST(LeafSchema, DraftSemanticsOfTheLeafKeywords) {
  // The key "esc~/x" is reached two ways: "escref" uses ~0~1, and "pct" uses a percent-escaped
  // tilde. "annotated" carries keys that compilation ignores.
  json::Value doc = J(R"({"$defs":{
      "int":{"type":"integer"},
      "bounded":{"type":"number","minimum":1,"maximum":3},
      "open":{"type":"number","exclusiveMinimum":1,"exclusiveMaximum":3},
      "types":{"type":["null","boolean"]},
      "enum":{"enum":["a",1,[1,{"k":2}]]},
      "const":{"const":2},
      "ref":{"$ref":"#/$defs/bounded","maximum":2},
      "abs":{"$ref":"urn:vorn:authoring:machine:1#/$defs/int"},
      "esc~/x":{"const":"tilde"},
      "escref":{"$ref":"#/$defs/esc~0~1x"},
      "pct":{"$ref":"#/$defs/esc~0%7E1x"},
      "true":true,
      "false":false,
      "annotated":{"type":"string","description":"d","x-vorn":{"kind":"ZodString"}}}})");
  // Notable expectations: 1e400 counts as an integer, and "ref" accepts 2 but not 3 because both
  // its own maximum and the referenced bounds apply.
  struct Case {
    const char* def;
    json::Value value;
    bool valid;
  } cases[] = {
      {"int", J("2"), true},
      {"int", J("2.0"), true},
      {"int", json::Value::Double(2), true},
      {"int", J("2.5"), false},
      {"int", J(R"("2")"), false},
      {"int", J("1e400"), true},
      {"bounded", J("1"), true},
      {"bounded", J("3"), true},
      {"bounded", J("0.999"), false},
      {"bounded", J("3.001"), false},
      {"bounded", J(R"("x")"), false},
      {"open", J("1"), false},
      {"open", J("2"), true},
      {"open", J("3"), false},
      {"types", J("null"), true},
      {"types", J("false"), true},
      {"types", J("0"), false},
      {"enum", J("1.0"), true},
      {"enum", J(R"("a")"), true},
      {"enum", J(R"([1.0,{"k":2e0}])"), true},
      {"enum", J(R"([1,{"k":3}])"), false},
      {"enum", J("true"), false},
      {"const", json::Value::Int(2), true},
      {"const", J("2.00"), true},
      {"const", J(R"("2")"), false},
      {"ref", J("2"), true},
      {"ref", J("3"), false},
      {"ref", J("0"), false},
      {"abs", J("4"), true},
      {"abs", J("4.5"), false},
      {"escref", J(R"("tilde")"), true},
      {"escref", J(R"("x")"), false},
      {"pct", J(R"("tilde")"), true},
      {"true", J("[]"), true},
      {"false", J("null"), false},
      {"annotated", J(R"("s")"), true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.def) + " " + *json::Write(tc.value));
    // Each case compiles its fragment afresh from a "#/$defs/" location with an empty base.
    auto leaf = leafSchema::Compile(doc, std::string("#/$defs/") + tc.def);
    ASSERT_THAT(leaf, IsOk());
    EXPECT_EQ(leaf->Valid(tc.value), tc.valid);
  }
}

TEST(LeafSchema, FragmentsThatDoNotCompile) {
  // Each entry fails differently: a self-reference, a missing target, an anchor, a foreign base,
  // an unsupported keyword, an unknown type, a string bound, a non-list enum, malformed percent
  // escapes and a scalar schema. "absent" is not defined at all.
  json::Value doc = J(R"({"$defs":{
      "loop":{"$ref":"#/$defs/loop"},
      "missing":{"$ref":"#/$defs/none"},
      "anchor":{"$ref":"#here"},
      "other":{"$ref":"https://example.invalid/schema#/x"},
      "pattern":{"type":"string","pattern":"a"},
      "badtype":{"type":"decimal"},
      "badbound":{"minimum":"1"},
      "badenum":{"enum":"a"},
      "odd%zz":{"const":1},
      "cut%7":{"const":1},
      "badescape":{"$ref":"#/$defs/odd%zz"},
      "cutescape":{"$ref":"#/$defs/cut%7"},
      "scalar":3}})");
  for (const char* def : {"loop", "missing", "anchor", "other", "pattern", "badtype", "badbound",
                          "badenum", "badescape", "cutescape", "scalar", "absent"}) {
    SCOPED_TRACE(def);
    // A failed Compile result converts to false.
    EXPECT_FALSE(leafSchema::Compile(doc, std::string("#/$defs/") + def));
  }
}

}  // namespace
}  // namespace authoring
