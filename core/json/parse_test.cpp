#include "core/json/parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace json {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::IsOk;

std::string RoundTrip(std::string_view text, const ParseOptions& options = {}) {
  auto v = Parse(text, options);
  if (!v) return "ERROR " + v.error().message;
  return *Write(*v);
}

// `text` with room past its end holding `junk` bytes, for ParseInPlace.
std::string Roomy(std::string_view text, char junk) {
  std::string roomy(text);
  roomy.append(kReadAhead, junk);
  roomy.resize(text.size());
  return roomy;
}

TEST(Parse, ValidInputs) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"false\n", "false"},
      {"\"\"", R"("")"},
      {"-0", "-0"},
      {"1.50", "1.50"},
      {"1E+2", "1E+2"},
      {"1e400", "1e400"},  // a valid token: its range is judged by whoever reads it
      {" [ 1 , 2.0 , \"x\" ] ", R"([1,2.0,"x"])"},
      {R"({"b":1,"a":{"d":[],"c":{}}})", R"({"a":{"c":{},"d":[]},"b":1})"},
      {R"({"k":1,"k":2,"j":0,"k":3})", R"({"j":0,"k":3})"},
      {R"("\u00e9\ud83d\ude00\n\/")", "\"\xc3\xa9\xf0\x9f\x98\x80\\n/\""},
      {R"({"\u0000":"a\u0000b"})", R"({"\u0000":"a\u0000b"})"},
      {"\"\xe2\x80\xa8\"", R"("\u2028")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RoundTrip(c.in), c.out);
    // Read where it lies, whatever lies past its end.
    for (char junk : {'"', ']', '1', ' '}) {
      auto v = ParseInPlace(Roomy(c.in, junk));
      ASSERT_THAT(v, IsOk());
      EXPECT_EQ(*Write(*v), c.out);
    }
  }
}

TEST(Parse, MalformedInputsFailClearly) {
  struct Case {
    std::string in;
    std::string error;
  } cases[] = {
      {"", "no value"},
      {"  \n", "no value"},
      {"{\"a\":1", "unexpected end"},
      {"[1,2", "unexpected end"},
      {"\"abc", "unterminated string"},
      {"{} {}", "unexpected content after the value at byte 3"},
      {"1 2", "unexpected content after the value at byte 2"},
      {"[1] x", "unexpected content after the value"},
      {"\"a\" \"b\"", "unexpected content after the value"},
      {"[1,]", "invalid JSON"},
      {"{\"a\" 1}", "invalid JSON"},
      {"{'a':1}", "invalid JSON"},
      {"[01]", "invalid number"},
      {"[1.]", "invalid number"},
      {"[-]", "invalid number"},
      {"[.5]", "invalid JSON"},
      {"[1e]", "invalid number"},
      {"[NaN]", "invalid JSON"},
      {"nul", "invalid literal"},
      {"falsey", "invalid literal"},
      {"false1", "invalid literal"},
      {std::string("false\0", 6), "invalid"},
      {"truex", "invalid literal"},
      {"nullx", "invalid literal"},
      {"false false", "unexpected content after the value at byte 6"},
      {"[true false]", "invalid JSON"},
      {"[tru]", "invalid JSON"},
      {R"("\x")", "invalid string escape"},
      {R"("\u12")", "invalid string escape"},
      {R"("\ud800")", "invalid string escape"},        // lone high surrogate
      {R"("\udc00")", "invalid string escape"},        // lone low surrogate
      {R"("\ud800\u0041")", "invalid string escape"},  // high surrogate without its pair
      {"\"a\xff\"", "invalid UTF-8"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8"},  // an encoded surrogate
      {"\"\xc0\xaf\"", "invalid UTF-8"},      // overlong
      {"\"a\tb\"", "control character"},
      // Fails with texts and containers built and not yet in their container.
      {R"({"k":"a text longer than fourteen","l":[{"m":["another long text here",1]},nul]})",
       "invalid literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = Parse(c.in);
    EXPECT_THAT(v, FailsWith(AllOf(StartsWith("invalid JSON: "), HasSubstr(c.error))));
    for (const std::string& text : {Roomy(c.in, '"'), Roomy(c.in, '}'), c.in}) {
      auto in_place = ParseInPlace(text);
      ASSERT_FALSE(in_place.has_value());
      EXPECT_EQ(in_place.error().message, v.error().message);
    }
  }
  // An empty view may point nowhere, as a missing text member's does.
  EXPECT_THAT(Parse(std::string_view()), FailsWith(HasSubstr("no value")));
}

// Texts of every size around the one held in place, as keys and values, with and without escapes
// and between other bytes: each reads as the value made from its text, padding included.
TEST(Parse, TextsOfEverySizeReadAsTheirValues) {
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string number = n == 0 ? "0" : "-" + std::string(n, '7');
    // The same text with its last byte a quote, written escaped.
    std::string quoted = text;
    if (n > 0) quoted.back() = '"';
    std::string escaped = n > 0 ? text.substr(0, n - 1) + "\\\"" : "";
    const std::string doc = R"({")" + text + R"(":")" + text + R"(","~)" + text + R"(":[)" +
                            number + R"(,")" + escaped + R"("],"~~":")" + escaped + R"(zz"})";
    auto v = Parse(doc);
    ASSERT_THAT(v, IsOk()) << doc;
    const Member& first = v->Obj().members()[0];
    EXPECT_TRUE(Value::StrEqual(first.key, Value::String(text)));
    EXPECT_TRUE(Value::StrEqual(first.value, Value::String(text)));
    const Value* list = v->Find("~" + text);
    ASSERT_NE(list, nullptr);
    const Value& parsed_number = list->Arr()[0];
    EXPECT_EQ(parsed_number.NumberTextView(), number);
    if (number.size() <= Value::kInlineMax) {
      EXPECT_TRUE(parsed_number.SameBits(Value::NumberText(number)));
    }
    EXPECT_TRUE(Value::StrEqual(list->Arr()[1], Value::String(quoted)));
    EXPECT_EQ(v->Find("~~")->Str(), quoted + "zz");
  }
}

// Objects read whatever the order and the repetition of their keys: each key once, holding the
// value read last, in byte order. Keys share their first eight bytes or not, are held in place or
// not, and are sometimes written with an escape; objects repeat the member order of the one
// before, change it a little or draw a new one, with up to 40 members. The reference is a map
// fed the same members.
TEST(Parse, ObjectsOfAnyKeyOrderKeepTheLastValueOfEachKey) {
  const std::string keys[] = {"",
                              "a",
                              "b",
                              "id",
                              "abcdefgh",
                              "abcdefgh0",
                              "abcdefgh1",
                              "abcdefghijklmn",
                              "abcdefghijklmno",
                              "a key longer than fourteen bytes",
                              "\x7f",
                              "\xc3\xa9"};
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::string doc = "[", want = "[";
    std::vector<size_t> order;
    for (int o = 0; o < 8; ++o) {
      if (o == 0 || rng() % 3 == 0) {
        order.resize(rng() % 41);
        for (size_t& k : order) k = rng() % std::size(keys);
      } else if (order.size() > 2 && rng() % 2 == 0) {
        // The same keys but two past the first swapped: another order.
        std::swap(order[1 + rng() % (order.size() - 1)], order[1 + rng() % (order.size() - 1)]);
      }
      std::map<std::string, int> members;
      doc += o == 0 ? "{" : ",{";
      for (size_t i = 0; i < order.size(); ++i) {
        const std::string& key = keys[order[i]];
        const int value = static_cast<int>(rng() % 1000);
        members[key] = value;
        std::string written = key;
        if (!key.empty() && static_cast<unsigned char>(key[0]) < 0x80 && rng() % 4 == 0) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", key[0]);
          written = escape + key.substr(1);
        }
        doc += (i == 0 ? "\"" : ",\"") + written + "\":" + std::to_string(value);
      }
      doc += "}";
      want += o == 0 ? "{" : ",{";
      for (const auto& [key, value] : members) {
        want +=
            (key == members.begin()->first ? "\"" : ",\"") + key + "\":" + std::to_string(value);
      }
      want += "}";
    }
    doc += "]";
    want += "]";
    auto v = Parse(doc);
    ASSERT_THAT(v, IsOk()) << doc;
    ASSERT_EQ(*Write(*v), want) << doc;
  }
}

TEST(Parse, DepthLimit) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  ParseOptions three{.max_depth = 3};
  EXPECT_TRUE(Parse(nested(3, '[', ']'), three));
  EXPECT_FALSE(Parse(nested(4, '[', ']'), three));
  EXPECT_TRUE(Parse(R"({"a":{"b":{"c":1}}})", three));
  auto deep = Parse(R"({"a":{"b":{"c":[1]}}})", three);
  ASSERT_THAT(deep, FailsWith("invalid JSON: nested deeper than 3 levels"));
  // The default limit stops a hostile document long before the stack does.
  EXPECT_TRUE(Parse(nested(1024, '[', ']')));
  EXPECT_FALSE(Parse(nested(100000, '[', ']')));
}

TEST(Parse, NumbersAsDoubles) {
  ParseOptions doubles{.numbers_as_doubles = true};
  EXPECT_EQ(RoundTrip("[1.50, 1e2, -0]", doubles), "[1.5,100,-0]");
  EXPECT_EQ(RoundTrip("1e-400", doubles), "0");
  EXPECT_EQ(RoundTrip("1e400", doubles).rfind("ERROR", 0), 0u);
}

TEST(Parse, LargeInputsUseTheirOwnBuffers) {
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += "\"item" + std::to_string(i) + "\",";
  big += "0]";
  ASSERT_GT(big.size(), 1u << 20);
  auto v = Parse(big);
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->Arr().size(), 200001u);
  EXPECT_EQ(v->Arr()[199999].Str(), "item199999");
  // A small document parsed afterwards on the same thread is unaffected.
  EXPECT_EQ(RoundTrip("[true]"), "[true]");
}

TEST(Parse, RawMemberKeepsExactBytes) {
  std::string text = R"({"payload" : {"b":1, "a" : [1.0, "x"]}  , "signature":"c2ln", "n" : 12 })";
  EXPECT_EQ(*RawMember(text, "payload"), R"({"b":1, "a" : [1.0, "x"]})");
  EXPECT_EQ(*RawMember(text, "signature"), R"("c2ln")");
  EXPECT_EQ(*RawMember(text, "n"), "12");
  EXPECT_EQ(*RawMember(R"({"p":[1 ],"p":[ 2]})", "p"), "[ 2]");  // the last repeated key
  EXPECT_FALSE(RawMember(text, "missing"));
  EXPECT_FALSE(RawMember("[1]", "payload"));
  EXPECT_FALSE(RawMember(R"({"payload":{}} x)", "payload"));
}

// A member left out of the tree gives the bytes RawMember gives, the tree is Parse's without it,
// and a text that Parse refuses is refused with the same sentence, fault inside the member or not.
TEST(Parse, RawMembersAndElementsKeepEveryValueExactly) {
  auto members = RawMembers(R"( {"a" : [1 , 2] ,"b\u0041":"x\"}" ,"a":null, "n":-1.50e3 } )");
  ASSERT_TRUE(members) << members.error().message;
  ASSERT_EQ(members->size(), 4u);
  const std::pair<std::string, std::string> want[] = {
      {"a", "[1 , 2]"}, {"bA", R"("x\"}")"}, {"a", "null"}, {"n", "-1.50e3"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*members)[i].key, want[i].first);
    EXPECT_EQ((*members)[i].raw, want[i].second);
  }
  EXPECT_EQ(RawMembers("{}")->size(), 0u);

  auto elements = RawElements(R"([ {"k" : 1} ,"s",[ ],  true ,0.10])");
  ASSERT_TRUE(elements) << elements.error().message;
  EXPECT_EQ(*elements,
            (std::vector<std::string_view>{R"({"k" : 1})", R"("s")", "[ ]", "true", "0.10"}));
  for (const char* bad : {"[1]", "{\"a\":1} x", "{\"a\":}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RawMembers(bad));
  }
  EXPECT_FALSE(RawElements("{}"));
  EXPECT_FALSE(RawElements("[1,]"));
}

TEST(Parse, FirstValueEndTellsTrailingContentFromMalformedValues) {
  struct Case {
    const char* text;
    bool at_end;
    size_t end;
    bool valid_then_more;
  } cases[] = {
      {" {\"a\":\"}\\\"]\"} x", true, 13, true},
      {"[1,[2]]\n[3]", true, 7, true},
      {"{\"a\":1}", true, 7, false},
      {"{\"a\":1", true, std::string_view::npos, false},
      {"{\"a\":} 1", true, 6, false},  // a malformed first value is no trailing content
      {"12 34", true, 2, true},
      {"1x", true, 2, false},
      {"\"a\"1 2", true, 4, false},
      {"123", false, std::string_view::npos, false},
      {"  ", true, std::string_view::npos, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FirstValueEnd(c.text, c.at_end), c.end);
    EXPECT_EQ(ValidValueThenMore(c.text, c.at_end), c.valid_then_more);
  }
}

}  // namespace
}  // namespace json
