/*
 * Tests cloneJSON's number conversion, failure order, depth limit and shared-node mode against
 * plain copies, then numeric across every value kind and trimText on the authoring white space
 * set. The tests are mostly table-driven, with SCOPED_TRACE naming each failing case.
 */
#include "core/authoring/engine/jsonops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testsupport::IsOk;

// This dereferences the parse result without checking it, so every test input must be valid JSON.
json::Value ParseText(std::string_view text) { return *json::Parse(text); }

// On a success or a plain error, this records a test failure and returns a static empty Issue, so
// the caller's comparisons still run instead of dereferencing null.
const Issue& IssueIn(const base::Result<json::Value>& r) {
  static const Issue none;
  if (r || IssueOf(r.error()) == nullptr) {
    ADD_FAILURE() << "expected an Issue";
    return none;
  }
  return *IssueOf(r.error());
}

// `levels` arrays nested around one text.
json::Value Nested(int levels) {
  json::Value v = json::Value::String("leaf");
  for (int i = 0; i < levels; ++i) {
    json::Value outer = json::Value::NewArray();
    outer.Arr().push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(CloneJSON, CopiesDeeplyWithEveryNumberAsDouble) {
  // 9007199254740993 is 2^53+1, which a double cannot hold, so it rounds to 9007199254740992. The
  // written copy shows "a" before "b" although "b" was parsed first.
  json::Value doc = ParseText(R"({"b":[1,2.5,"x",true,null],"a":{"n":-0,"big":9007199254740993}})");
  auto copy = cloneJSON(doc);
  ASSERT_THAT(copy, IsOk());
  EXPECT_EQ(*json::Write(*copy),
            R"({"a":{"big":9007199254740992,"n":-0},"b":[1,2.5,"x",true,null]})");
  // -0 survives as a negative-zero Double, not as an integer 0.
  const json::Value& n = *copy->Find("a")->Find("n");
  EXPECT_EQ(n.Form(), json::NumberForm::kDouble);
  EXPECT_TRUE(std::signbit(n.AsDouble()));
  EXPECT_EQ(copy->Find("b")->Arr()[0].Form(), json::NumberForm::kDouble);

  // The copy shares no container with its source.
  EXPECT_NE(copy->Identity(), doc.Identity());
  // Nested containers are distinct too, not just the root.
  EXPECT_NE(copy->Find("b")->Identity(), doc.Find("b")->Identity());
  // Pushing a sixth element onto the source list leaves the copy's list at five, which proves the
  // copy is independent.
  doc.Find("b")->Arr().push_back(json::Value::Int(9));
  EXPECT_EQ(copy->Find("b")->Arr().size(), 5u);

  // int64 max converts to 2^63 as a double; the literal on 459 names that same double.
  json::Value i = json::Value::Int(std::numeric_limits<int64_t>::max());
  auto big = cloneJSON(i);
  ASSERT_THAT(big, IsOk());
  EXPECT_EQ(big->AsDouble(), 9223372036854775807.0);
}

TEST(CloneJSON, ReportsTheFirstFailureInWalkingOrder) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  auto object = [](std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value o = json::Value::NewObject();
    for (const auto& [k, v] : members) o.Obj().Set(k, v);
    return o;
  };
  auto list = [](std::initializer_list<json::Value> items) {
    json::Value a = json::Value::NewArray();
    for (const json::Value& v : items) a.Arr().push_back(v);
    return a;
  };
  struct Case {
    const char* name;
    json::Value value;
    Segments path;
    const char* message;
  };
  // Each case starts at path {"root"} and depth 3, so every expected path begins with "root".
  const Case cases[] = {
      // Members are walked in byte order of their names, whatever order they were set in.
      {"b then a",
       object({{"b", json::Value::Double(nan)}, {"a", json::Value::Double(nan)}}),
       {"root", "a"},
       kExpectedFiniteNumber},
      {"list elements in order",
       list({json::Value::Int(1), object({{"z", json::Value::Double(inf)}}),
             json::Value::Double(nan)}),
       {"root", int64_t{1}, "z"},
       kExpectedFiniteNumber},
      {"number text beyond the double range",
       list({json::Value::NumberText("1e400")}),
       {"root", int64_t{0}},
       kExpectedFiniteNumber},
      {"negative infinity", json::Value::Double(-inf), {"root"}, kExpectedFiniteNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cloneJSON(c.value, {"root"}, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(IssueIn(r).Path, c.path);
    EXPECT_EQ(IssueIn(r).Message, c.message);
    // The base::Error message is exactly the Issue's bracketed text.
    EXPECT_EQ(r.error().message, IssueIn(r).Error());
  }
  // The pointer overload rejects nullptr with kExpectedValue at the given path.
  EXPECT_EQ(IssueIn(cloneJSON(nullptr, {"x"})).Message, kExpectedValue);
}

TEST(CloneJSON, NumberTextReadsLikeADouble) {
  struct Case {
    const char* text;
    double want;
  };
  // Underflowing text rounds to zero and keeps its sign. The largest finite double and the
  // smallest denormal read exactly, while 1.8e308 on 528 overflows and fails.
  const Case cases[] = {
      {"1e-400", 0},  // below the double range: zero
      {"-1e-400", -0.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"0.1", 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = cloneJSON(json::Value::NumberText(c.text));
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->AsDouble(), c.want);
    EXPECT_EQ(std::signbit(r->AsDouble()), std::signbit(c.want));
  }
  EXPECT_FALSE(cloneJSON(json::Value::NumberText("1.8e308")));
}

TEST(CloneJSON, NestingStopsBelowLevelEighty) {
  // 80 lists around a text put the text at level 80: accepted.
  EXPECT_TRUE(cloneJSON(Nested(80)));
  // 81 lists put it at level 81, below 81 zeros.
  auto deep = cloneJSON(Nested(81));
  ASSERT_FALSE(deep);
  EXPECT_EQ(IssueIn(deep).Message, kNestingExceeded);
  // The failure is at the leaf itself, at depth 81, so its path is the 81 list indices leading to
  // it.
  EXPECT_EQ(IssueIn(deep).Path, Segments(81, int64_t{0}));

  // A copy that starts at level 80 takes a text or an empty list, not a list with an element.
  EXPECT_TRUE(cloneJSON(json::Value::String("t"), {}, 80));
  // An empty list at level 80 passes because it has no child to push to level 81.
  EXPECT_TRUE(cloneJSON(json::Value::NewArray(), {}, 80));
  // The list's one element sits at level 81, so the Issue path is the start path plus index 0.
  auto one = cloneJSON(Nested(1), {"p"}, 80);
  ASSERT_FALSE(one);
  EXPECT_EQ(IssueIn(one).Path, (Segments{"p", int64_t{0}}));
  // Starting past the limit fails on the value itself, at its own path with no step added.
  auto start = cloneJSON(json::Value::String("t"), {"p"}, 81);
  ASSERT_FALSE(start);
  EXPECT_EQ(IssueIn(start).Path, Segments{"p"});

  // A far deeper document fails the same way without walking all of it.
  EXPECT_EQ(IssueIn(cloneJSON(Nested(1000))).Message, kNestingExceeded);
}

TEST(CloneJSON, ASharedValueFailsAsItsCopyWouldAndIsHeldAsItIs) {
  struct Case {
    const char* name;
    const char* shared;  // the member of "options" held as it is
    const char* text;
  };
  // Each document is copied both plainly and with "configuration" shared, and both results must
  // match.
  const Case cases[] = {
      {"clean", "configuration", R"({"a":1,"options":{"configuration":{"n":2,"l":[1,{"x":3}]}}})"},
      {"failure inside", "configuration",
       R"({"a":1,"options":{"configuration":{"l":[1,{"x":1e400}]},"z":1e400}})"},
      {"failure before it", "configuration",
       R"({"a":1e400,"options":{"configuration":{"l":[1e400]}}})"},
      {"failure after it", "configuration",
       R"({"options":{"configuration":{"l":[1]},"z":[1e400]}})"},
      {"too deep inside", "configuration",
       R"({"options":{"configuration":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value document = ParseText(c.text);
    const json::Value* shared = document.Find("options")->Find(c.shared);
    auto copied = cloneJSON(document);
    auto sharing = cloneJSONSharing(document, shared);
    // Both calls must either succeed or fail; on failure, the Issue path and message must be the
    // same.
    ASSERT_EQ(copied.has_value(), sharing.has_value());
    if (!copied) {
      EXPECT_EQ(IssueIn(sharing).Path, IssueIn(copied).Path);
      EXPECT_EQ(IssueIn(sharing).Message, IssueIn(copied).Message);
      continue;
    }
    // The shared value is the document's own node; the rest is a copy.
    EXPECT_EQ(sharing->Find("options")->Find(c.shared)->Identity(), shared->Identity());
    EXPECT_NE(sharing->Find("options")->Identity(), document.Find("options")->Identity());
    // Apart from identity, the two results write out to the same text.
    EXPECT_EQ(*json::Write(*sharing), *json::Write(*copied));
  }
}

TEST(Numeric, ReadsTheThreeNumberFormsWhenFinite) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    json::Value value;
    std::optional<double> want;
  };
  // The table covers each number form, range edges, non-finite doubles, and every non-number kind,
  // which all yield nothing.
  const Case cases[] = {
      {"double", json::Value::Double(2.5), 2.5},
      {"integer", json::Value::Int(-7), -7.0},
      {"largest integer", json::Value::Int(std::numeric_limits<int64_t>::min()),
       -9223372036854775808.0},
      {"text", json::Value::NumberText("1.5e3"), 1500.0},
      {"text beyond range", json::Value::NumberText("1e400"), std::nullopt},
      {"text below range", json::Value::NumberText("1e-400"), 0.0},
      {"largest double", json::Value::Double(std::numeric_limits<double>::max()),
       std::numeric_limits<double>::max()},
      {"smallest double", json::Value::Double(-std::numeric_limits<double>::max()),
       -std::numeric_limits<double>::max()},
      {"infinity", json::Value::Double(inf), std::nullopt},
      {"NaN", json::Value::Double(nan), std::nullopt},
      {"boolean", json::Value::Bool(true), std::nullopt},
      {"the text 5 as a string", json::Value::String("5"), std::nullopt},
      {"null", json::Value(), std::nullopt},
      {"object", json::Value::NewObject(), std::nullopt},
      {"list", json::Value::NewArray(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numeric(c.value), c.want);
  }
  // The pointer overload returns nothing for nullptr.
  EXPECT_EQ(numeric(nullptr), std::nullopt);  // absent
  // Number text "-0" keeps its negative sign.
  EXPECT_TRUE(std::signbit(*numeric(json::Value::NumberText("-0"))));
}

TEST(TrimText, UsesTheAuthoringWhitespaceSet) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Trimming works on whole UTF-8 sequences. Any sequence that is not in the set, whether invalid,
  // truncated, or outside the BMP, ends the trim on its side.
  const Case cases[] = {
      {"\xef\xbb\xbfname\xe3\x80\x80", "name"},  // U+FEFF before, U+3000 after
      {"name\xc2\x85", "name\xc2\x85"},          // U+0085 is not white space here
      {"\t\n\v\f\r \xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
       "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80\xef\xbb\xbf",
       ""},                                                            // every character of the set
      {"  a \xc2\xa0 b  ", "a \xc2\xa0 b"},                            // characters between stay
      {"\xe2\x80\x8b x \xe2\x80\x8b", "\xe2\x80\x8b x \xe2\x80\x8b"},  // U+200B is not in the set
      {" \xff\xfe ", "\xff\xfe"},                            // invalid bytes are no white space
      {" \xe2\x80", "\xe2\x80"},                             // a truncated U+2028 neither
      {"\xf0\x9f\x98\x80\xe3\x80\x80", "\xf0\x9f\x98\x80"},  // outside the BMP
      {"", ""},
  };
  // The result is a view into c.in, which outlives the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimText(c.in), c.want);
  }
}

}  // namespace
}  // namespace authoring
