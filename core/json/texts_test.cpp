#include "core/json/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/walk.h"
#include "tests/support/matchers.h"

namespace json {
namespace {

using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::IsOk;

// `text` with room past its end, so that it may be read in place.
std::string Roomy(std::string_view text) {
  std::string roomy;
  roomy.reserve(text.size() + kReadAhead);
  roomy = text;
  return roomy;
}

// The members as "key=raw" lines.
std::string Show(const std::vector<RawField>& members) {
  std::string out;
  for (const RawField& f : members) out += f.key + "=" + std::string(f.raw) + "\n";
  return out;
}

TEST(UncheckedMembers, ExactBytesOfEachValueInTextOrder) {
  struct Case {
    std::string in, members;
  } cases[] = {
      {"{}", ""},
      {" { } ", ""},
      {R"({"a":1})", "a=1\n"},
      {R"( { "b" : [1, {"x":"}"}] , "a":"t\"x" ,"b":null } )",
       "b=[1, {\"x\":\"}\"}]\na=\"t\\\"x\"\nb=null\n"},
      {R"({"\u00e8":{"k":{}},"last":-2.50e1})", "\u00e8={\"k\":{}}\nlast=-2.50e1\n"},
      {"{\"a\":\"x\"\n,\n\"b\":true\n}\n", "a=\"x\"\nb=true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (bool in_place : {false, true}) {
      const std::string text = Roomy(c.in);
      auto members = UncheckedMembers(text, in_place);
      ASSERT_THAT(members, IsOk());
      EXPECT_EQ(Show(*members), c.members);
      // The bytes are the caller's own.
      for (const RawField& f : *members) {
        EXPECT_GE(f.raw.data(), text.data());
        EXPECT_LE(f.raw.data() + f.raw.size(), text.data() + text.size());
      }
    }
  }
}

TEST(UncheckedMembers, ValuesAreNotCheckedButTheObjectIs) {
  // A value is stepped over by its structure: what is wrong inside it is for its reader.
  auto unchecked = UncheckedMembers(R"({"a":[tru, 01],"b":"\q"})", false);
  ASSERT_THAT(unchecked, IsOk());
  EXPECT_EQ(Show(*unchecked), "a=[tru, 01]\nb=\"\\q\"\n");
  for (const char* text : {"", "[]", "\"x\"", "7", "null", "{\"a\":1", "{\"a\" 1}", "{\"a\":1} x",
                           "{\"a\":1}{}", "{1:2}"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(UncheckedMembers(text, false), FailsWith(StartsWith("invalid JSON")));
  }
}

// Members whose objects are read as texts in the same pass: each such object as ReadTexts reads
// it, every other value stepped over as UncheckedMembers steps over it.
TEST(UncheckedMembers, TextsOfNamedMembersInTheSamePass) {
  const auto named = [](std::string_view key) { return key.starts_with("m"); };
  for (const char* text :
       {R"({"m":{"a":"x\"y","b":null},"o":{"c":"1"},"m2":"t","m3":{"n":[1],"z":"2"}})",
        R"({"m":{"a":"1"},"p":[tru],"m":{"b":"2"}})", R"({"o":1})", "{}"}) {
    SCOPED_TRACE(text);
    for (bool in_place : {false, true}) {
      std::vector<TextsField> texts;
      const std::string roomy = Roomy(text);
      auto members = UncheckedMembers(roomy, in_place, named, 10, texts);
      ASSERT_THAT(members, IsOk());
      auto plain = UncheckedMembers(text, false);
      ASSERT_THAT(plain, IsOk());
      EXPECT_EQ(Show(*members), Show(*plain));
      size_t next = 0;
      for (size_t i = 0; i < members->size(); ++i) {
        const RawField& f = (*members)[i];
        if (!named(f.key) || !f.raw.starts_with('{')) continue;
        ASSERT_LT(next, texts.size());
        EXPECT_EQ(texts[next].member, i);
        TextMap want;
        std::optional<std::string> other;
        ASSERT_THAT(ReadTexts(f.raw, false, want, other, 10), IsOk());
        EXPECT_EQ(texts[next].texts, want);
        EXPECT_EQ(texts[next].other, other);
        ++next;
      }
      EXPECT_EQ(next, texts.size());
    }
  }
  // A named object is checked as ReadTexts checks it, to its depth; the other values are not.
  std::vector<TextsField> texts;
  for (const char* text : {R"({"m":{"a":"\q"}})", R"({"m":{"a":[tru]}})", R"({"m":{"a":{}}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(UncheckedMembers(text, false, named, 1, texts),
                FailsWith(StartsWith("invalid JSON")));
  }
  EXPECT_THAT(UncheckedMembers(R"({"o":{"a":"\q"},"m":{"a":{}}})", false, named, 2, texts), IsOk());
}

TEST(ReadTexts, TextsUnescapedOnceAndTheLastOfARepeatedKey) {
  struct Case {
    std::string in;
    TextMap texts;
    std::optional<std::string> other;
  } cases[] = {
      {"{}", {}, std::nullopt},
      {R"({"b":"x","a":null})", {{"a", std::nullopt}, {"b", "x"}}, std::nullopt},
      {R"({"p":"{\"k\":\"\\u003c\u00e8\ud83d\ude00\/\n\"}"})",
       {{"p", "{\"k\":\"\\u003c\u00e8\U0001F600/\n\"}"}},
       std::nullopt},
      // A repeated key: the last member counts, of whatever kind.
      {R"({"a":"1","a":"2"})", {{"a", "2"}}, std::nullopt},
      {R"({"a":1,"a":"2"})", {{"a", "2"}}, std::nullopt},
      {R"({"a":"1","a":2})", {}, "a"},
      // Other kinds are left out; the first in key order is named.
      {R"({"z":[1],"m":{"x":1},"t":"ok","c":true})", {{"t", "ok"}}, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (bool in_place : {false, true}) {
      TextMap texts;
      std::optional<std::string> other = "stale";
      ASSERT_THAT(ReadTexts(Roomy(c.in), in_place, texts, other), IsOk());
      EXPECT_EQ(texts, c.texts);
      EXPECT_EQ(other, c.other);
      // Each text keeps room to be read in place in its turn.
      for (const auto& [key, text] : texts) {
        if (text) {
          EXPECT_GE(text->capacity() - text->size(), kReadAhead);
        }
      }
    }
  }
}

// Texts are unescaped sixteen bytes at a time: every escape, at every place of a long text and
// next to others, must come out as the parser's own reading of the text gives it.
TEST(ReadTexts, EscapesAtEveryPlaceOfLongTexts) {
  const std::string escapes[] = {
      R"(\")",           R"(\\)",   R"(\/)",       R"(\n)",     R"(\t\b\f\r)",   R"(\u00e8)",
      R"(\ud83d\ude00)", R"(\\\")", R"(\"\"\"\")", R"(\\\\\\)", R"(\"\u003c\")", "\xc3\xa8",
  };
  for (const std::string& escape : escapes) {
    for (size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(escape + " at " + std::to_string(at));
      // The escape alone, and followed by a JSON document's escaped quotes.
      for (const std::string& after : {std::string(40 - at, 'b'), std::string(R"(\"k\":\"v\")")}) {
        const std::string content = std::string(at, 'a') + escape + after;
        const std::string text = R"({"p":")" + content + R"("})";
        auto parsed = Parse(text);
        ASSERT_THAT(parsed, IsOk());
        for (bool in_place : {false, true}) {
          TextMap texts;
          std::optional<std::string> other;
          ASSERT_THAT(ReadTexts(Roomy(text), in_place, texts, other), IsOk());
          ASSERT_TRUE(texts["p"].has_value());
          EXPECT_EQ(*texts["p"], parsed->Find("p")->Str());
        }
      }
      // An invalid escape fails wherever it stands.
      TextMap texts;
      std::optional<std::string> other;
      EXPECT_THAT(
          ReadTexts(R"({"p":")" + std::string(at, 'a') + escape + R"(\q"})", false, texts, other),
          FailsWith(StartsWith("invalid JSON")));
    }
  }
}

TEST(ReadTexts, TheWholeObjectIsChecked) {
  for (const char* text :
       {"[]", "\"x\"", "null", R"({"a":"\q"})", R"({"a":"\ud800"})", R"({"a":"x\u12"})",
        R"({"a":nul})", R"({"a":"x","b":[tru]})", R"({"a":"x","b":{"c":01}})", R"({"a":"x"} 1)",
        "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    TextMap texts;
    std::optional<std::string> other;
    EXPECT_THAT(ReadTexts(text, false, texts, other), FailsWith(StartsWith("invalid JSON")));
  }
}

}  // namespace
}  // namespace json
