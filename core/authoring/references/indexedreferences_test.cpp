/*
 * Checks the canonical keys of indexed sources, the collection of indexed sources from a
 * configuration, and the payload and write command of indexed elements. Table cases pair a source
 * with either the expected key text or the expected error message. A second table checks that
 * differently spelled but equal sources share one key. A last test pins the kind rule that indexed
 * elements share with member parameters.
 */
#include "core/authoring/references/indexedreferences.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

// Folds success and failure into one string, so a single EXPECT_EQ covers both an expected key and
// an expected error message.
std::string Key(const std::string& source) {
  base::Result<std::string> key = indexedKey(J(source));
  return key ? *key : "error: " + key.error().message;
}

// {"parameterId":"a","index":<index>,"memberPath":""} as written by the key.
std::string ParameterKey(const std::string& index, const std::string& member = "") {
  // The member path is always written, even when empty, so a source without "memberPath" still
  // ends its key with "memberPath":"".
  return R"({"parameterId":"a","index":)" + index + R"(,"memberPath":")" + member + R"("})";
}

// Shows where number spellings part: a bare index is read as a double (2.50 becomes 2.5), while a
// constant keeps its decimal text (2.50). The expression "2" gives the same literal as a bare 2. A
// non-text parameter id is left out of the node, and an input index, a missing index or a blank
// expression fails.
TEST(IndexedKey, CanonicalTexts) {
  struct Case {
    const char* name;
    const char* source;
    std::string want;
  };
  const Case cases[] = {
      {"bare number", R"({"mode":"indexed-parameter","parameterId":"a","index":2})",
       ParameterKey(R"({"type":"literal","value":2})")},
      {"bare decimal text reads as a double",
       R"({"mode":"indexed-parameter","parameterId":"a","index":2.50})",
       ParameterKey(R"({"type":"literal","value":2.5})")},
      {"constant keeps its decimal text",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"constant","value":2.50}})",
       ParameterKey(R"({"type":"literal","value":2.50})")},
      {"constant false is written",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"value":false,"mode":"constant"}})",
       ParameterKey(R"({"type":"literal","value":false})")},
      {"constant without value",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"constant"}})",
       ParameterKey(R"({"type":"literal"})")},
      {"expression folds nothing: a literal",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"2"}})",
       ParameterKey(R"({"type":"literal","value":2})")},
      {"small and large doubles in ECMAScript form",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"1e21 + 0.0000001"}})",
       ParameterKey(R"({"type":"binary","operator":"+","left":{"type":"literal","value":1e+21},)"
                    R"("right":{"type":"literal","value":1e-7}})")},
      {"negative zero", R"({"mode":"indexed-parameter","parameterId":"a","index":-0.0})",
       ParameterKey(R"({"type":"literal","value":-0})")},
      {"parameter index",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"parameter","parameterId":"i"},"memberPath":"speed"})",
       ParameterKey(R"({"type":"parameter","parameterId":"i"})", "speed")},
      {"parameter index without id",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"parameter","parameterId":3}})",
       ParameterKey(R"({"type":"parameter"})")},
      {"conditional, unary and keyword and",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"$on and $b ? -$i : 0"}})",
       ParameterKey(
           R"({"type":"conditional","condition":{"type":"binary","operator":"&&",)"
           R"("left":{"type":"parameter","parameterId":"on"},"right":{"type":"parameter","parameterId":"b"}},)"
           R"("yes":{"type":"unary","operator":"-","operand":{"type":"parameter","parameterId":"i"}},)"
           R"("no":{"type":"literal","value":0}})")},
      {"no HTML escaping, line separators raw, controls escaped",
       "{\"mode\":\"indexed-parameter\",\"parameterId\":\"a\",\"index\":{\"mode\":\"constant\","
       "\"value\":\"<&>\\u2028\\u2029\\\"\\\\\\n\\u0001\"}}",
       ParameterKey("{\"type\":\"literal\",\"value\":\"<&>\u2028\u2029\\\"\\\\\\n\\u0001\"}")},
      {"input index",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"input","name":"x"}})",
       "error: Unresolved indexed component input"},
      {"no index", R"({"mode":"indexed-parameter","parameterId":"a"})",
       "error: Unresolved indexed component input"},
      {"bad expression",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"  "}})",
       "error: empty or oversized expression"},
      {"path key",
       R"({"mode":"indexed-path","parameterId":"r","path":[{"name":"axes","kind":"member"},)"
       R"({"kind":"index","index":{"parameterId":"i","mode":"parameter"}},{"kind":"member","name":""},)"
       R"({"kind":"index","index":3}]})",
       R"({"parameterId":"r","path":[{"kind":"member","name":"axes"},)"
       R"({"kind":"index","index":{"type":"parameter","parameterId":"i"}},{"kind":"member"},)"
       R"({"kind":"index","index":{"type":"literal","value":3}}]})"},
      {"path key without path", R"({"mode":"indexed-path","parameterId":5})",
       R"({"parameterId":"","path":[]})"},
      {"path key with an input",
       R"({"mode":"indexed-path","parameterId":"r","path":[{"kind":"index","index":{"mode":"input"}}]})",
       "error: Unresolved indexed component input"},
  };
  // The trace names the failing case, because all cases share one EXPECT_EQ.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Key(tc.source), tc.want);
  }
}

// Each pair differs only in spelling: member order, a missing versus empty member path, spacing,
// keyword versus symbol operators, or a bare number versus a constant or expression literal. Each
// pair must produce one key.
TEST(IndexedKey, EqualSourcesSpelledApart) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"member order and a missing member path",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"parameter","parameterId":"i"}})",
       R"({"memberPath":"","index":{"parameterId":"i","mode":"parameter"},"parameterId":"a","mode":"indexed-parameter"})"},
      {"spacing",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"$a+1"}})",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"  $a +   1 "}})"},
      {"keyword operators",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"$x > 1 and $y = 2 ? 1 : 0"}})",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"$x>1&&$y==2?1:0"}})"},
      {"bare number and constant", R"({"mode":"indexed-parameter","parameterId":"a","index":2})",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"constant","value":2}})"},
      {"number and expression", R"({"mode":"indexed-parameter","parameterId":"a","index":2})",
       R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"2"}})"},
      {"path index member order and number against constant",
       R"({"mode":"indexed-path","parameterId":"r","path":[{"kind":"index","index":2},{"kind":"index","index":{"mode":"parameter","parameterId":"i"}}]})",
       R"({"path":[{"index":{"value":2,"mode":"constant"},"kind":"index"},{"index":{"parameterId":"i","mode":"parameter"},"kind":"index"}],"parameterId":"r","mode":"indexed-path"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Key(tc.a), Key(tc.b));
    // Two equal error texts would also pass the equality check, so the shared key must not begin
    // with "error".
    EXPECT_EQ(Key(tc.a).rfind("error", 0), std::string::npos) << Key(tc.a);
  }
  // Variables are numbered in order of first use, but the key names them by id.
  EXPECT_NE(
      Key(R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"$a - $b"}})"),
      Key(R"({"mode":"indexed-parameter","parameterId":"a","index":{"mode":"expression","expression":"$b - $a"}})"));
}

// w1 and w2 differ only in how the index 1 is spelled, so they collapse to one key. The indexed
// source inside w3's constant is not searched. w4 is found through members that have no special
// meaning. Sources under "initialValue", "pageBuilder", "valueLists" and "iconLibrary" must not
// appear.
TEST(IndexedSources, CollectsByKeyAndSkipsConstantsAndOwnMembers) {
  const json::Value configuration = J(R"({
    "layoutPages":[{"widgets":[
      {"id":"w1","valueSource":{"mode":"indexed-parameter","parameterId":"a","index":1}},
      {"id":"w2","valueSource":{"index":{"mode":"constant","value":1},"parameterId":"a","mode":"indexed-parameter"}},
      {"id":"w3","valueSource":{"mode":"constant","value":{"mode":"indexed-parameter","parameterId":"hidden","index":0}}},
      {"id":"w4","nested":{"deeper":[{"mode":"indexed-path","parameterId":"r","path":[{"kind":"index","index":0}]}]}}]}],
    "parameters":[{"id":"p","initialValue":{"mode":"indexed-parameter","parameterId":"init","index":0}}],
    "pageBuilder":{"x":{"mode":"indexed-parameter","parameterId":"pb","index":0}},
    "valueLists":[{"mode":"indexed-parameter","parameterId":"vl","index":0}],
    "iconLibrary":{"mode":"indexed-parameter","parameterId":"icons","index":0}})");
  base::Result<std::map<std::string, json::Value>> sources = indexedSources(configuration);
  ASSERT_TRUE(sources) << sources.error().message;
  std::string keys;
  // The map iterates in key order, so the text lists the "a" key before the "r" key.
  for (const auto& [key, source] : *sources) keys += key + "\n";
  EXPECT_EQ(keys,
            R"({"parameterId":"a","index":{"type":"literal","value":1},"memberPath":""})"
            "\n"
            R"({"parameterId":"r","path":[{"kind":"index","index":{"type":"literal","value":0}}]})"
            "\n");
  // The later of two equal sources is kept.
  EXPECT_EQ(json::TextMember(&sources->begin()->second, "mode"), "indexed-parameter");
  // Only w2 spells its index as an object, so an object index shows that w2, which comes after w1,
  // replaced it under the shared key.
  EXPECT_TRUE(sources->begin()->second.Find("index")->IsObject());

  // A single unresolvable source anywhere in the value fails the whole collection with that
  // source's key error.
  const json::Value bad =
      J(R"([{"mode":"indexed-parameter","parameterId":"a","index":{"mode":"input"}}])");
  base::Result<std::map<std::string, json::Value>> failed = indexedSources(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kUnresolvedIndexedInput);
}

// Boolean and text payloads ignore metadata, and "state" is treated as text. For numbers, only
// bounds given in constant mode are written, as "min" and "max" with their decimal text kept
// (2.50). A parameter-mode maximum and a bare minimum of 3 are dropped, and a null step is copied
// as null.
TEST(IndexedCommand, PayloadByKindAndConstantBounds) {
  struct Case {
    const char* kind;
    const char* metadata;
    const char* want;
  };
  const Case cases[] = {
      {"boolean", R"({"minimum":{"mode":"constant","value":1}})", R"({"type":"boolean"})"},
      {"text", "null", R"({"maxLength":65535,"type":"text"})"},
      {"state", "{}", R"({"maxLength":65535,"type":"text"})"},
      {"number",
       R"({"minimum":{"mode":"constant","value":-5},"maximum":{"mode":"parameter","parameterId":"m"},"step":null})",
       R"({"min":-5,"step":null,"type":"number"})"},
      {"number", R"({"maximum":{"mode":"constant","value":2.50},"minimum":3})",
       R"({"max":2.50,"type":"number"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.metadata);
    const json::Value metadata = J(tc.metadata);
    EXPECT_EQ(testing::Compact(indexedPayload(tc.kind, &metadata)), tc.want);
  }
  // Without metadata, a number payload carries no bounds or step.
  EXPECT_EQ(testing::Compact(indexedPayload("number", nullptr)), R"({"type":"number"})");
  // Besides the given id, data type, node id and kind payload, the command carries fixed values:
  // confirm false, offValue false, holdLeaseMs 1500, pulseMs 300 and the permission
  // "machine.command".
  EXPECT_EQ(testing::Compact(indexedCommand("c.write", "boolean", "Boolean", "ns=2;s=x", nullptr)),
            R"({"confirm":false,"dataType":"Boolean","holdLeaseMs":1500,"id":"c.write",)"
            R"("mode":"write","nodeId":"ns=2;s=x","offValue":false,"payload":{"type":"boolean"},)"
            R"("permission":"machine.command","pulseMs":300})");
}

// The kind rule of indexed elements, which is that of member parameters.
TEST(IndexedKey, DataKinds) {
  // 64-bit integers, strings and date-times map to text, Boolean to boolean, and Float and Int16
  // to number.
  for (auto [type, kind] : {std::pair{"Int64", "text"},
                            {"UInt64", "text"},
                            {"String", "text"},
                            {"DateTime", "text"},
                            {"Boolean", "boolean"},
                            {"Float", "number"},
                            {"Int16", "number"}}) {
    EXPECT_EQ(memberKind(type), kind) << type;
  }
}

}  // namespace
}  // namespace authoring
