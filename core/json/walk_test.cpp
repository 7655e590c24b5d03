/*
 * Tests Walk, WalkInPlace, Check and UniqueMembers against each other. Trace turns a token stream
 * into one comparable line, and most cases run twice, over a copied text and over one read in
 * place. Malformed texts must fail with the same "invalid JSON: " prefix from every entry point.
 * Check is held to the walk's verdict, including texts the faster tape parser refuses and the walk
 * then settles, and depth bounds below the tape parser's own limit.
 */
#include "core/json/walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace json {
namespace {

using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::IsOk;

// The tokens as one line: kinds by their first letter-ish and texts; with `in_place`, from
// WalkInPlace over a copy of the text with room past its end.
base::Result<std::string> Trace(std::string_view text, bool in_place = false) {
  std::string out;
  const TokenVisitor visit = [&](const Token& t) -> base::Status {
    // Indexed by TokenKind, so this order must follow the enum's; brackets and null carry no text
    // of their own.
    static constexpr const char* kNames[] = {"{", "}", "[", "]", "k:", "s:", "n:", "b:", "null"};
    out += kNames[static_cast<int>(t.kind)];
    if (t.kind == TokenKind::kKey || t.kind == TokenKind::kString || t.kind == TokenKind::kNumber ||
        t.kind == TokenKind::kBool) {
      out += t.text;
    }
    out += ' ';
    return {};
  };
  // Reserving before the assignment leaves at least kReadAhead bytes of capacity past the text, so
  // WalkInPlace reads it where it lies rather than falling back to Walk.
  std::string roomy;
  roomy.reserve(text.size() + kReadAhead);
  roomy = text;
  auto s = in_place ? WalkInPlace(roomy, visit) : Walk(text, visit);
  if (!s) return std::unexpected(s.error());
  return out;
}

TEST(WalkTest, TokensInDocumentOrder) {
  struct Case {
    std::string in, tokens;
  } cases[] = {
      {R"({"b":1,"a":[true,null,"x\n"],"b":-2.50e1})",
       "{ k:b n:1 k:a [ b:true null s:x\n ] k:b n:-2.50e1 } "},
      {" \"top\" ", "s:top "},
      {"17", "n:17 "},
      {"{}", "{ } "},
      {R"({"\u00e8":{}})", "{ k:\u00e8 { } } "},
      // Strings with and without escapes, the last one ending the text.
      {R"(["plain","t\u00e9st","a\"b\\","",  "end"  ])",
       "[ s:plain s:t\u00e9st s:a\"b\\ s: s:end ] "},
      {R"(  "last"  )", "s:last "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Each case must give the same tokens whether the text is copied into padded storage or read
    // in place.
    for (bool in_place : {false, true}) {
      auto t = Trace(c.in, in_place);
      ASSERT_THAT(t, IsOk());
      EXPECT_EQ(*t, c.tokens);
    }
  }
}

TEST(WalkTest, MalformedTextFails) {
  for (std::string_view in : {"", "{", "[1,]", "{\"a\":1} x", "1 2", "nul", "01", "\"\xff\"",
                              "[\"a\tb\"]", "\"a\\qb\"", "\"open",
                              // A plain string followed by what cannot follow it, brackets
                              // balanced: a skip that counts brackets only takes them.
                              R"(["a":1}])", R"({"a":"b":1}})", R"(["{a":{"b":{"a":" "}}},"j"])"}) {
    SCOPED_TRACE(in);
    for (bool in_place : {false, true}) {
      auto t = Trace(in, in_place);
      EXPECT_THAT(t, FailsWith(StartsWith("invalid JSON: ")));
    }
    // Check and UniqueMembers go through the same reading, so they must refuse the same texts.
    EXPECT_THAT(Check(in), FailsWith(StartsWith("invalid JSON: ")));
    EXPECT_THAT(UniqueMembers(in), FailsWith(StartsWith("invalid JSON: ")));
  }
  // The walk starts at depth 0 and each container adds one, so the third array of "[[[1]]]" sits
  // at depth 3, past the bound of 2.
  auto deep = Walk(
      "[[[1]]]", [](const Token&) -> base::Status { return {}; }, 2);
  ASSERT_THAT(deep, FailsWith("invalid JSON: nested deeper than 2 levels"));
  // A bound below the faster parser's own nesting limit still holds.
  EXPECT_THAT(Check("[[[1]]]", 2), FailsWith("invalid JSON: nested deeper than 2 levels"));
  // Two nested arrays reach depth 2, which the bound still allows.
  EXPECT_THAT(Check("[[1]]", 2), IsOk());
  // Object, object, array, object make four levels, one past the bound of 3.
  EXPECT_THAT(Check(R"({"a":{"b":[{}]}})", 3),
              FailsWith("invalid JSON: nested deeper than 3 levels"));
}

TEST(WalkTest, VisitorFailureStopsTheWalk) {
  int seen = 0;
  auto s = Walk(R"(["a","stop","c"])", [&](const Token& t) -> base::Status {
    ++seen;
    if (t.text == "stop") return base::Fail("stopped");
    return {};
  });
  ASSERT_THAT(s, FailsWith("stopped"));
  // The tokens "[", "a" and "stop" are visited; the failure on "stop" keeps "c" and "]" from ever
  // reaching the visitor.
  EXPECT_EQ(seen, 3);
}

TEST(WalkTest, VisitorMayParseWhileWalking) {
  std::string seen;
  // Parse runs inside the visitor: Walk keeps its own buffer and parser, so this nested read
  // cannot disturb the walk in progress.
  auto s = Walk(R"(["{\"x\":1}","[2]"])", [&](const Token& t) -> base::Status {
    if (t.kind != TokenKind::kString) return {};
    auto inner = Parse(t.text);
    if (!inner) return std::unexpected(inner.error());
    seen += inner->IsObject() ? "o" : "a";
    return {};
  });
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(seen, "oa");
}

TEST(WalkTest, CheckGivesTheTypeOfAWholeValue) {
  struct Case {
    std::string_view in;
    Type type;
  } cases[] = {{R"({"a":[1,{"b":null}]})", Type::kObject},
               {" [] ", Type::kArray},
               {"\"x\"", Type::kString},
               {"-1.5e3", Type::kNumber},
               {"false", Type::kBool},
               {"null", Type::kNull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Check(c.in);
    ASSERT_THAT(t, IsOk());
    EXPECT_EQ(*t, c.type);
  }
  for (std::string_view bad : {"{\"a\":}", "{} {}", "[1,", ""}) {
    SCOPED_TRACE(bad);
    // A failed Check converts to false; each of these must fail rather than yield a type.
    EXPECT_FALSE(Check(bad));
  }
}

// Check settles most texts with a faster parser; its verdict must be the walk's, also where that
// parser refuses what a walk accepts.
TEST(WalkTest, CheckAgreesWithAWalk) {
  // Among these, 1e400 is beyond a double's range and 300 brackets exceed the tape parser's
  // nesting of 256, so both are settled by the walk; 1024 and 1025 brackets sit at and just past
  // the default bound.
  std::vector<std::string> texts = {
      R"({"a":[1,{"b":null}],"c":"\u00e8\n"})",
      "1e400",
      "[-1e400, 123456789012345678901234567890]",
      "\"\\ud800\"",
      "\"\\udc00x\"",
      "[\"\\ud83d\\ude00\"]",
      "{\"a\":\"\x01\"}",
      "[01]",
      "{\"a\" 1}",
      "[true false]",
      "{} x",
      "\"\xc3\x28\"",
      std::string(300, '[') + std::string(300, ']'),
      std::string(1024, '[') + std::string(1024, ']'),
      std::string(1025, '[') + std::string(1025, ']'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    std::optional<Type> first;
    auto walked = Walk(text, [&](const Token& t) -> base::Status {
      if (first) return {};
      // Only the first token is mapped, and it is always an opening bracket or a scalar, so the
      // entries for closing brackets and keys are never chosen.
      static constexpr Type kTypes[] = {Type::kObject, Type::kObject, Type::kArray,
                                        Type::kArray,  Type::kString, Type::kString,
                                        Type::kNumber, Type::kBool,   Type::kNull};
      first = kTypes[static_cast<int>(t.kind)];
      return {};
    });
    auto checked = Check(text);
    // Both must agree on success and, on failure, on the exact message, whichever parser settled
    // the text.
    ASSERT_EQ(checked.has_value(), walked.has_value());
    if (checked) {
      EXPECT_EQ(*checked, *first);
    } else {
      EXPECT_EQ(checked.error().message, walked.error().message);
    }
  }
}

TEST(UniqueMembersTest, RepeatedKeysAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", ""},
      {R"([{"x":1},{"x":1}])", ""},
      {R"("a")", ""},
      {R"({"a":1,"a":1})", R"(invalid JSON: repeated member "a")"},
      {R"({"a":1,"b":{"c":1,"c":2}})", R"(invalid JSON: repeated member "c")"},
      {R"([{"x":[{"k":1,"k":2}]}])", R"(invalid JSON: repeated member "k")"},
      {R"({"\u0061":1,"a":2})", R"(invalid JSON: repeated member "a")"},
      {R"({"a":1,)", "invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Status s = UniqueMembers(c.text);
    // An empty expected error means the text must be accepted.
    if (*c.error == '\0') {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, FailsWith(StartsWith(c.error)));
    }
  }
}

}  // namespace
}  // namespace json
