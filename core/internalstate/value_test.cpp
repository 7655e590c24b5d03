/*
 * Tests ValidInitial at each bound and one step past it, its refusal of a container that holds
 * itself, the type checks of ScalarValid, the exact text JSON writes, and the keys keyValid
 * accepts. J dereferences the parse result, so its text must be valid JSON.
 */
#include "core/internalstate/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace internalstate {
namespace {

using testsupport::IsOk;

json::Value J(std::string_view text) { return *json::Parse(text); }

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A list of `n` ones.
std::string Ones(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += i ? ",1" : "1";
  return s + "]";
}

// An object of `n` entries k0..k<n-1>, each holding `value`.
std::string Entries(size_t n, std::string_view value) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(i) + "\":";
    s += value;
  }
  return s + "}";
}

TEST(ValidInitial, AcceptsBoundedFiniteJSON) {
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  // These four UTF-8 bytes are two UTF-16 units. So 256 of them make a 512-unit key, and 32767 of
  // them plus "a" make 65535 units.
  const std::string emoji = "\xf0\x9f\x98\x80";
  const Case cases[] = {
      {"number", "1.5", true},
      {"text", R"("on")", true},
      {"boolean", "false", true},
      {"nested", R"({"a":[{"b":1},{"b":2}],"c":"x"})", true},
      {"empty object", "{}", false},
      {"empty list", "[]", false},
      {"null", "null", false},
      {"null inside", R"({"a":null})", false},
      {"beyond the double range", "1e400", false},
      {"below the double range", "1e-400", true},
      {"constructor key", R"({"constructor":1})", false},
      {"__proto__ key", R"({"__proto__":1})", false},
      {"prototype key", R"({"prototype":1})", false},
      {"key with a dot", R"({"a.b":1})", false},
      {"key with a bracket", R"({"a[0]":1})", false},
      {"empty key", R"({"":1})", false},
      {"key with a leading blank", R"({" a":1})", false},
      {"key ending in U+0085", "{\"a\xc2\x85\":1}", false},
      {"key ending in U+FEFF", "{\"a\xef\xbb\xbf\":1}", true},
      {"key with a control character", R"({"a\u0001":1})", false},
      {"key with inner blanks", R"({"a b":1})", true},
      {"key of 512 units", "{\"" + Repeat(emoji, 256) + "\":1}", true},
      {"key of 513 units", "{\"a" + Repeat(emoji, 256) + "\":1}", false},
      {"256 elements", Ones(256), true},
      {"257 elements", Ones(257), false},
      {"8 levels", Repeat("[", 8) + "1" + Repeat("]", 8), true},
      {"9 levels", Repeat("[", 9) + "1" + Repeat("]", 9), false},
      {"4096 scalars", Entries(16, Ones(256)), true},
      {"4097 scalars", Entries(16, Ones(256)).insert(1, "\"x\":1,"), false},
      {"4096 entries", Entries(4096, "1"), true},
      {"4097 entries", Entries(4097, "1"), false},
      {"text of 65535 units", "\"" + Repeat(emoji, 32767) + "a\"", true},
      {"text of 65536 units", "\"" + Repeat(emoji, 32768) + "\"", false},
      // 15 texts of 65535 bytes fit in 1 MiB of JSON; 16 do not.
      {"15 long texts", Entries(15, "\"" + std::string(65535, 'a') + "\""), true},
      {"16 long texts", Entries(16, "\"" + std::string(65535, 'a') + "\""), false},
      // Escapes count as written: 14 texts of 40000 quotes take 2 bytes per quote.
      {"14 texts of letters", Entries(14, "\"" + std::string(40000, 'a') + "\""), true},
      {"14 texts of quotes", Entries(14, "\"" + Repeat("\\\"", 40000) + "\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<json::Value> v = json::Parse(c.text);
    // Every case must parse, so a refusal comes from ValidInitial and not the parser. Entries(16,
    // Ones(256)) holds 16 × 256 = 4096 scalars, and the inserted "x":1 adds the 4097th. A long
    // text writes 65537 bytes with its quotes, so 16 of them reach 1048592, past 1048576. Fourteen
    // texts of 40000 escaped quotes write 80002 bytes each, 1120028 in all.
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(ValidInitial(*v), c.valid);
  }
  // Values built directly skip the parser: NaN and infinity fail as not finite, while the largest
  // double and the smallest Int64 pass.
  EXPECT_FALSE(ValidInitial(json::Value::Double(std::nan(""))));
  EXPECT_FALSE(ValidInitial(json::Value::Double(INFINITY)));
  EXPECT_TRUE(ValidInitial(json::Value::Double(1.7976931348623157e308)));
  EXPECT_TRUE(ValidInitial(json::Value::Int(INT64_MIN)));
}

TEST(ValidInitial, RefusesAContainerInsideItself) {
  // The array holds an object that holds the array again, so the walk meets it at depth 2. JSON
  // writes nothing for the same tree.
  json::Value list = json::Value::NewArray();
  json::Value inner = json::Value::NewObject();
  inner.Obj().Set("loop", list);
  list.Arr().push_back(inner);
  EXPECT_FALSE(ValidInitial(list));
  EXPECT_EQ(JSON(list), "");
  list.Arr().clear();  // break the cycle so the values can be freed

  // The same container twice side by side is no cycle.
  json::Value shared = J("[1,2]");
  json::Value pair = json::Value::NewArray();
  pair.Arr().push_back(shared);
  pair.Arr().push_back(shared);
  // Both elements are the same container, but the first is popped from the visited path before the
  // second is entered.
  EXPECT_TRUE(ValidInitial(pair));
}

TEST(ScalarValid, CanonicalIntegerTextsThenTheOPCUARules) {
  struct Case {
    const char* type;
    const char* value;
    bool valid;
  };
  // Int64 and UInt64 values must be canonical digit strings within range, so a bare 5 and a text
  // one past the Int64 maximum both fail.
  const Case cases[] = {
      {"Int64", R"("0")", true},
      {"Int64", R"("-5")", true},
      {"Int64", R"("9223372036854775807")", true},
      {"Int64", R"("-9223372036854775808")", true},
      {"Int64", R"("9223372036854775808")", false},
      {"Int64", R"("")", false},
      {"Int64", R"("+5")", false},
      {"Int64", R"("-0")", false},
      {"Int64", R"("007")", false},
      {"Int64", R"("-012")", false},
      {"Int64", R"("1e3")", false},
      {"Int64", "5", false},
      {"UInt64", R"("18446744073709551615")", true},
      {"UInt64", R"("-1")", false},
      {"Double", "1.5", true},
      {"Double", R"("1.5")", false},
      {"Byte", "255", true},
      {"Boolean", "true", true},
      {"DateTime", R"("2026-12-14T08:01:54Z")", true},
      {"Custom", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    EXPECT_EQ(ScalarValid(J(c.value), c.type), c.valid);
  }
  const std::string emoji = "\xf0\x9f\x98\x80";
  // String length is counted in UTF-16 units: 65535 passes, 65536 fails.
  EXPECT_TRUE(ScalarValid(json::Value::String(Repeat(emoji, 32767) + "a"), "String"));
  EXPECT_FALSE(ScalarValid(json::Value::String(Repeat(emoji, 32768)), "String"));
}

TEST(JSON, CompactWithoutHTMLEscapesAndWithRawLineSeparators) {
  // Keys come out sorted, 1.50 loses its trailing zero, 1e21 gains a plus sign and -0 keeps its
  // sign. The control character stays escaped, while the HTML characters and line separators do
  // not.
  EXPECT_EQ(
      JSON(J(
          "{\"b\":\"<&>\xe2\x80\xa8\xe2\x80\xa9\\u0001\",\"a\":[1,1.50,-0,1e21,1e-7,true,null]}")),
      "{\"a\":[1,1.5,-0,1e+21,1e-7,true,null],\"b\":\"<&>\xe2\x80\xa8\xe2\x80\xa9\\u0001\"}");
  EXPECT_EQ(JSON(json::Value::Int(9007199254740993)), "9007199254740992");  // written as a double
  EXPECT_EQ(JSON(json::Value::String("\xff")), R"("\ufffd")");
  EXPECT_EQ(JSON(json::Value::Double(std::nan(""))), "");
  // A number text beyond the double range empties the whole output, as NaN does.
  EXPECT_EQ(JSON(json::Value::NumberText("1e400")), "");
}

TEST(KeyValid, SafeKeys) {
  // Only the three exact names are refused, so keys that merely contain part of them pass.
  for (const char* key : {"speed", "a b", "Ünïcode", "0", "__proto", "proto__"}) {
    EXPECT_TRUE(keyValid(key)) << key;
  }
  for (const char* key :
       {"", " a", "a ",
        "\xe3\x80\x80"
        "a",
        "a\xe2\x80\xa8", "a.b", "[", "]", "a\tb", "__proto__", "prototype", "constructor"}) {
    EXPECT_FALSE(keyValid(key)) << key;
  }
}

}  // namespace
}  // namespace internalstate
