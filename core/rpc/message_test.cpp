/*
 * Checks the link's message encoding from both sides: the exact bytes Encode, EncodeTo and
 * EncodeRequest write, the 32MiB bound, and how Decode and DecodeLeavingResult read envelopes.
 * Most tests are tables of cases run under SCOPED_TRACE, so a failure names its case. The decoding
 * tests pin down the rules a maintainer must keep: the last occurrence of a repeated key counts,
 * earlier ones are still checked, and payloads and results are kept as exact bytes. The last tests
 * check nesting depth counted from the root and that a Failure survives wrapping.
 */
#include "core/rpc/message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace rpc {
namespace {

using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

// A message with the given fields; the others stay empty.
Message Make(std::string id, bool reply, std::string operation, std::string payload,
             json::Value result = {}, std::optional<Failure> error = std::nullopt) {
  Message m;
  m.id = std::move(id);
  m.reply = reply;
  m.operation = std::move(operation);
  m.payload = std::move(payload);
  m.result = std::move(result);
  m.error = std::move(error);
  return m;
}

TEST(Message, EncodesFieldsInOrderLeavingEmptyOnesOut) {
  struct Case {
    const char* name;
    Message m;
    std::string want;
  };
  // The payload is raw text, so its key order b, a and its escape are expected in the output
  // unchanged; the result below is a parsed tree, whose expected text puts "a" before "z", keeps
  // 1.50 as written and HTML-escapes the strings.
  Message request = Make("i", false, "op", R"({"b":1,"a":"\u003c"})");
  Message ok = Make("i", true, "", "", json::Parse(R"({"z":"<&>","a":1.50})").value());
  Message failed = Make("i", true, "", "", {}, Failure{"c", "m"});
  // An empty code is left out, but the error's message key is still written even when empty, as
  // the "failure without code" case expects.
  Message no_code = Make("i", true, "", "", {}, Failure{"", ""});
  Case cases[] = {
      {"request", request,
       "{\"id\":\"i\",\"operation\":\"op\",\"payload\":{\"b\":1,\"a\":\"\\u003c\"}}\n"},
      {"event", Make("", false, "ev", "null"), "{\"operation\":\"ev\",\"payload\":null}\n"},
      {"result", ok,
       "{\"id\":\"i\",\"reply\":true,\"result\":{\"a\":1.50,\"z\":\"\\u003c\\u0026\\u003e\"}}\n"},
      {"failure", failed,
       "{\"id\":\"i\",\"reply\":true,\"error\":{\"code\":\"c\",\"message\":\"m\"}}\n"},
      {"failure without code", no_code,
       "{\"id\":\"i\",\"reply\":true,\"error\":{\"message\":\"\"}}\n"},
      {"empty", Message{}, "{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Encode(c.m);
    EXPECT_THAT(got, HasValue(c.want));
  }
}

TEST(Message, EncodingIsBoundedBy32MiBLineFeedIncluded) {
  Message m = Make("", false, "x", "\"\"");
  // The overhead already counts the two quotes of the empty string payload, so adding
  // kMaxMessageBytes minus overhead letters makes the text exactly 33554432 bytes, line feed
  // included.
  size_t overhead = Encode(m).value().size();
  m.payload = "\"" + std::string(kMaxMessageBytes - overhead, 'a') + "\"";
  auto exact = Encode(m);
  ASSERT_THAT(exact, IsOk());
  EXPECT_EQ(exact->size(), kMaxMessageBytes);
  // One more letter after the opening quote gives 33554433 bytes, one past the bound.
  m.payload.insert(1, "a");
  auto over = Encode(m);
  EXPECT_THAT(over, FailsWith(kErrTooLarge));
}

// Encoding into kept memory appends the message, or leaves the memory's text as it was.
TEST(Message, EncodingIntoKeptMemory) {
  // The payload alone is two bytes over the bound, so this fails whatever the envelope adds.
  Message big = Make("", false, "x", "\"" + std::string(kMaxMessageBytes, 'a') + "\"");
  Message nan = Make("i", true, "", "");
  // NaN has no JSON form, so encoding fails for a reason other than size.
  nan.result = json::Value::Double(std::nan(""));
  struct Case {
    std::string name;
    Message m;
    bool ok;
  } cases[] = {
      {"reply", Make("i", true, "", ""), true},
      {"too large", big, false},
      {"not finite", nan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix and the reserved room show that success appends after existing text and failure
    // restores it exactly, not merely emptied.
    std::string out = "kept";
    out.reserve(1 << 16);
    const auto st = EncodeTo(out, c.m);
    EXPECT_EQ(st.has_value(), c.ok);
    EXPECT_EQ(out, c.ok ? "kept" + Encode(c.m).value() : "kept");
  }
}

// A request written in one pass is the message with the separately encoded payload, to the
// byte.
TEST(Message, RequestsEncodeAsTheMessageOfTheirPayload) {
  // Edge cases for the one-pass writer: negative zero, an exponent out of double range, U+2028 and
  // U+2029, a NUL and escapes, and an empty array.
  const char* payloads[] = {
      "null",
      R"({"z":"<&>","a":[1.50,-0,1e400,true,null],"b":{"\u2028":"\u2029 \u00e9"}})",
      R"("\u0000\n\"\\")",
      "[]",
  };
  for (const char* text : payloads) {
    SCOPED_TRACE(text);
    json::Value v = json::Parse(text).value();
    Message m = Make("id-1", false, "projects.read", EncodePayload(v).value());
    std::string out;
    // The lambda writes the tree as EncodePayload does, so any difference comes from writing the
    // payload inside the envelope.
    ASSERT_THAT(EncodeRequest(out, "id-1", "projects.read", [&v](json::Writer& w) { w.Tree(v); }),
                IsOk());
    EXPECT_EQ(out, Encode(m).value());
  }
}

TEST(Message, DecodesKeepingPayloadTextAndIgnoringUnknownKeys) {
  // Leading space and a trailing line feed are allowed; the payload keeps its inner spacing and
  // key order but not the spaces around it.
  auto m = Decode(
      " {\"id\":\"r\",\"operation\":\"op\",\"extra\":[1],\"payload\": {\"b\": 1.50, \"a\":2} }\n");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->id, "r");
  EXPECT_EQ(m->operation, "op");
  EXPECT_EQ(m->payload, "{\"b\": 1.50, \"a\":2}");
  EXPECT_TRUE(m->IsRequest());

  // An "error" of null counts as no error.
  auto reply = Decode(R"({"id":"r","reply":true,"result":{"n":2.50},"error":null})");
  ASSERT_THAT(reply, IsOk());
  EXPECT_TRUE(reply->IsReply());
  EXPECT_FALSE(reply->error.has_value());
  ASSERT_EQ(reply->result.Find("n")->Form(), json::NumberForm::kDouble);  // results read as doubles
  EXPECT_EQ(reply->result.Find("n")->AsDouble(), 2.5);

  auto failed = Decode(R"({"id":"r","reply":true,"result":null,"error":{"message":"no"}})");
  ASSERT_THAT(failed, IsOk());
  EXPECT_TRUE(failed->result.IsNull());
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(failed->error->code, "");
  EXPECT_EQ(failed->error->message, "no");

  // A null payload is the text "null", unlike an absent one, which leaves the field empty.
  auto null_payload = Decode(R"({"operation":"ev","payload":null})");
  ASSERT_THAT(null_payload, IsOk());
  EXPECT_EQ(null_payload->payload, "null");
  EXPECT_TRUE(null_payload->IsEvent());
}

// The payload is handed on without being built: its exact bytes wherever it stands, the last
// one when the key repeats, and none when it is absent.
TEST(Message, DecodesThePayloadsExactBytes) {
  struct Case {
    const char* text;
    const char* payload;
  } cases[] = {
      {R"({"payload":[1, {"a" : "x\"y"} ] , "operation":"op"})", R"([1, {"a" : "x\"y"} ])"},
      {"{\"operation\":\"op\",\"payload\":\t-1.5e3 \n}\n", "-1.5e3"},
      {R"({"operation":"op","payload":"\u00e9","payload":true,"id":"i"})", "true"},
      {R"({"payload":{},"operation":"op","payload":{"b":[]}})", R"({"b":[]})"},
      {R"({"operation":"op","nested":{"payload":1}})", ""},
      {R"({"operation":"op","payload":"  spaced  "})", R"("  spaced  ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = Decode(c.text);
    ASSERT_THAT(m, IsOk());
    EXPECT_EQ(m->payload, c.payload);
    EXPECT_EQ(m->operation, "op");
  }
}

// Among many other members in descending key order, each envelope member counts by its last
// occurrence (an earlier one of the wrong kind is no fault) and every member is still checked.
TEST(Message, EnvelopeAmongManyMembersInDescendingOrder) {
  std::string many;
  // The 5000 members run from k5000 down to k1, so the envelope keys sit far apart around them.
  for (int i = 5000; i > 0; --i)
    many += ",\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  struct Case {
    std::string text;
    std::string id;  // empty: the message is refused
    bool reply = false;
  } cases[] = {
      {R"({"id":"a","reply":"no","zz":1)" + many + R"(,"reply":true,"id":"b"})", "b", true},
      {R"({"reply":true,"error":"x")" + many + R"(,"error":null,"id":"c","reply":null})", "c"},
      {R"({"id":"d")" + many + R"(,"k0":[tru]})", ""},
      {R"({"id":"e")" + many + R"(,"id":5})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto m = Decode(c.text);
    if (c.id.empty()) {
      EXPECT_THAT(m, FailsWith(StartsWith(kErrBadMessage)));
      continue;
    }
    ASSERT_THAT(m, IsOk());
    EXPECT_EQ(m->id, c.id);
    EXPECT_EQ(m->reply, c.reply);
    EXPECT_FALSE(m->error.has_value());
  }
}

TEST(Message, RefusesWhatIsNotAMessage) {
  for (const char* text :
       {"", "{\"id\":", "[1]", "\"x\"", "{\"id\":5}", "{\"reply\":\"yes\"}", "{\"operation\":[]}",
        "{\"reply\":true,\"error\":\"x\"}", "{\"reply\":true,\"result\":1e400}", "{} {}",
        // A payload is checked whole although it is not built.
        R"({"operation":"x","payload":{"a":tru}})", R"({"operation":"x","payload":[1,]})",
        R"({"operation":"x","payload":"\q"})", R"({"operation":"x","payload":01})",
        R"({"operation":"x","payload":{"\q":1}})", R"({"operation":"x","payload":[[1]})",
        R"({"operation":"x","payload":{"a":"b":1}}})"}) {
    SCOPED_TRACE(text);
    auto m = Decode(text);
    EXPECT_THAT(m, FailsWith(StartsWith(kErrBadMessage)));
  }
}

// A reply's result may be left to whoever reads the reply: its exact bytes, the last one when the
// key repeats (an earlier one is checked), not checked itself; Decode reads and checks it.
TEST(Message, ResultsLeftToTheirReader) {
  struct Case {
    std::string text;
    bool left;  // DecodeLeavingResult succeeds
    std::string result;
    bool decodes;  // Decode succeeds
  } cases[] = {
      {R"({"id":"r","reply":true,"result": {"n":2.50} })", true, R"({"n":2.50})", true},
      {R"({"id":"r","reply":true,"result":[tru],"x":1})", true, "[tru]", false},
      {R"({"id":"r","reply":true,"result":1e400})", true, "1e400", false},
      {R"({"id":"r","reply":true,"result":[tru],"result":2})", false, "", false},
      {R"({"id":"r","reply":true,"result":1,"result":"\q"})", true, R"("\q")", false},
      {R"({"id":"r","reply":true})", true, "", true},
      {R"({"id":"r","reply":true,"result":null,"x":[1,]})", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts stale to show that an absent result resets the view to empty.
    std::string_view result = "stale";
    // in_place is false: the test's text has no read-ahead bytes past its end.
    auto m = DecodeLeavingResult(c.text, false, result);
    EXPECT_EQ(m.has_value(), c.left);
    if (m) {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(m->id, "r");
      // The result's bytes are handed back instead of being built, so the field stays null.
      EXPECT_TRUE(m->result.IsNull());
    }
    EXPECT_EQ(Decode(c.text).has_value(), c.decodes);
  }
}

// Read member by member, a message nests no deeper than read whole: from its root.
TEST(Message, NestingCountsFromTheMessagesRoot) {
  const auto nested = [](size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  for (const std::string key : {"payload", "result", "extra"}) {
    SCOPED_TRACE(key);
    // The root object is itself one level, so a member may nest kMemberDepth levels; one more
    // fails, just as json::Parse fails on the whole text.
    for (size_t levels : {kMemberDepth, kMemberDepth + 1}) {
      const std::string text = R"({"id":"r","reply":true,")" + key + "\":" + nested(levels) + "}";
      EXPECT_EQ(Decode(text).has_value(), levels == kMemberDepth);
      EXPECT_EQ(json::Parse(text).has_value(), levels == kMemberDepth);
    }
  }
}

TEST(Message, FailureSurvivesWrapping) {
  // The Failure is still found through the "call" wrapper.
  base::Error e = base::Wrap(FailureError(Failure{"project_source_changed", "changed"}), "call");
  const Failure* f = AsFailure(e);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, "project_source_changed");
  // FailureError's text is the message alone, without the code.
  EXPECT_EQ(FailureError(Failure{"c", "text"}).message, "text");
  // An error with no Failure payload yields nullptr.
  EXPECT_EQ(AsFailure(base::Error{"plain", 0, {}}), nullptr);
}

}  // namespace
}  // namespace rpc
