/*
 * Tests the reply helpers through recorded requests and responses. decodeRequest runs over a table
 * of content types, limits and bodies, and over bodies that break off in mid-read; each case
 * checks either the compact JSON of the decoded value or the status, code and message of its
 * APIFailure. sendError is checked for the body, status and logging of API and other failures,
 * sendJSON and jsonBytes for their different escaping, and decodeJSON against its in-place twin.
 */
#include "app/services/api/reply.h"

#include <cerrno>
#include <optional>
#include <string>

#include "core/http/testing/recorder.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "gtest/gtest.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

using testsupport::FailsWith;
using testsupport::HasAPIError;
using testsupport::IsOk;

// Turns a write failure into an obvious mismatch instead of dereferencing an empty result.
std::string Compact(const json::Value& v) {
  auto text = json::Write(v, json::kCompact);
  return text ? *text : "<unwritable>";
}

// A body that breaks off after some bytes, like a client that goes away.
class BrokenBody : public http::BodyReader {
 public:
  explicit BrokenBody(std::string data) : data_(std::move(data)) {}
  // Gives the data in pieces of at most n bytes, then fails every later read instead of signalling
  // the end of the body.
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == data_.size()) return base::Fail("connection reset");
    size_t take = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(DecodeRequestTest, Cases) {
  struct Case {
    const char* name;
    const char* content_type;  // nullptr: no header
    std::string body;
    int64_t limit;
    int want_status;  // 0: decoded
    const char* want_message;
    std::string want_value;                                // compact JSON of the value when decoded
    // Cases that set -1 model a body sent without a declared length, which makes decodeRequest
    // check the content type even when the body is empty.
    std::optional<int64_t> content_length = std::nullopt;  // default: the body's size
  };
  // Twelve bytes, so the limit cases can sit exactly at the body's size and one byte under it.
  const std::string twelve = R"({"a":"1234"})";  // 12 bytes
  // Worked traces: with limit 11, twelve bytes are read, 12 > 11, and the 11-byte window holds no
  // whole value, so the result is 413. With limit -5, cap is 0, one byte is read and the window is
  // empty, so again 413. "12 " with limit 2 also gives 413, because a number at the window's end
  // may go on. "{}      " with limit 4 gives a window "{}  " whose first value parses, so the
  // error names the trailing content.
  const Case cases[] = {
      {"empty body, no content type", nullptr, "", 100, 400, kMsgInvalidJSON, ""},
      {"empty body with type", "application/json", "", 100, 400, kMsgInvalidJSON, ""},
      {"blanks only", "application/json", " \n ", 100, 400, kMsgInvalidJSON, ""},
      {"charset accepted", "application/json; charset=utf-8", R"({"a":1})", 100, 0, "",
       R"({"a":1})"},
      {"text/plain", "text/plain", "{}", 100, 415, kMsgJSONRequired, ""},
      {"capitals", "Application/JSON", "{}", 100, 415, kMsgJSONRequired, ""},
      {"body without type", nullptr, "{}", 100, 415, kMsgJSONRequired, ""},
      {"unannounced length without type", nullptr, "", 100, 415, kMsgJSONRequired, "", -1},
      {"unannounced length with type", "application/json", "{}", 100, 0, "", "{}", -1},
      {"array", "application/json", "[1]", 100, 400, kMsgInvalidJSON, ""},
      {"text", "application/json", R"("x")", 100, 400, kMsgInvalidJSON, ""},
      {"number", "application/json", "7", 100, 400, kMsgInvalidJSON, ""},
      {"boolean", "application/json", " true ", 100, 400, kMsgInvalidJSON, ""},
      {"null stays", "application/json", "null", 100, 0, "", "null"},
      {"exactly the limit", "application/json", twelve, 12, 0, "", twelve},
      {"one byte over", "application/json", twelve, 11, 413, kMsgTooLarge, ""},
      {"negative limit is zero", "application/json", "{}", -5, 413, kMsgTooLarge, ""},
      {"scalar ending at the limit", "application/json", "12 ", 2, 413, kMsgTooLarge, ""},
      {"two empty objects", "application/json", "{}{}", 100, 400, kMsgTrailingJSON, ""},
      {"second value after blank", "application/json", "1 2", 100, 400, kMsgTrailingJSON, ""},
      {"trailing garbage", "application/json", "{} x", 100, 400, kMsgTrailingJSON, ""},
      {"trailing unclosed string", "application/json", "{}\"abc", 100, 400, kMsgTrailingJSON, ""},
      {"blanks past the limit", "application/json", "{}      ", 4, 400, kMsgTrailingJSON, ""},
      {"object then blanks", "application/json", "{} \n\t\r\n ", 100, 0, "", "{}"},
      {"malformed", "application/json", R"({"a":})", 100, 400, kMsgInvalidJSON, ""},
      {"unclosed", "application/json", "[1,2", 100, 400, kMsgInvalidJSON, ""},
      {"glued scalar", "application/json", "1x", 100, 400, kMsgInvalidJSON, ""},
      {"invalid first of two", "application/json", "[1,] {}", 100, 400, kMsgInvalidJSON, ""},
      {"braces inside strings", "application/json", R"({"a":"}{\"]"} {})", 100, 400,
       kMsgTrailingJSON, ""},
      {"exact number text", "application/json",
       R"({"n":1.50,"big":123456789012345678901234567890,"e":1E+2})", 1000, 0, "",
       R"({"big":123456789012345678901234567890,"e":1E+2,"n":1.50})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = http::test::NewRequest("POST", "/api/x", c.body);
    if (c.content_type) t.req.header.Set("Content-Type", c.content_type);
    // Only cases that name a length replace the one NewRequest gave.
    if (c.content_length) t.req.content_length = *c.content_length;
    auto v = decodeRequest(t.req, c.limit);
    if (c.want_status == 0) {
      ASSERT_THAT(v, IsOk());
      EXPECT_EQ(Compact(*v), c.want_value);
      continue;
    }
    // The status picks the code: 415 and 413 have their own, and every 400 is invalid_json whether
    // its message means malformed or trailing.
    const char* want_code = c.want_status == 415   ? kCodeJSONRequired
                            : c.want_status == 413 ? kCodeTooLarge
                                                   : kCodeInvalidJSON;
    ASSERT_THAT(v, HasAPIError(c.want_status, want_code));
    // The message is checked both in the payload and as the error's own text, which APIFailure
    // sets to the same words.
    EXPECT_EQ(AsAPIError(v.error())->Message, c.want_message);
    EXPECT_THAT(v, FailsWith(c.want_message));
  }
}

// Numbers keep their source text, so 0.10 keeps its trailing zero instead of becoming a double.
TEST(DecodeRequestTest, NumbersKeepTheirText) {
  auto t = http::test::NewRequest("POST", "/", R"({"n":0.10})");
  t.req.header.Set("Content-Type", "application/json");
  auto v = decodeRequest(t.req, 100);
  ASSERT_THAT(v, IsOk());
  ASSERT_EQ(v->Find("n")->Form(), json::NumberForm::kText);
  EXPECT_EQ(v->Find("n")->NumberTextView(), "0.10");
}

// The read fails, so `whole` is false. "{\"a\":" has no complete first value in the window and is
// invalid. "{} " has a sound first value ending at byte 2, so it counts as trailing even though
// only a blank followed.
TEST(DecodeRequestTest, BodyBreakingOff) {
  struct Case {
    const char* data;
    const char* want_message;
  };
  // Broken inside the value: invalid; broken after a whole value: something more was there.
  const Case cases[] = {{R"({"a":)", kMsgInvalidJSON}, {"{} ", kMsgTrailingJSON}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    BrokenBody body(c.data);
    auto t = http::test::NewRequest("POST", "/");
    // A body pointer with length -1 makes decodeRequest check the type and read until the reader
    // fails.
    t.req.content_length = -1;
    t.req.body = &body;
    t.req.header.Set("Content-Type", "application/json");
    auto v = decodeRequest(t.req, 100);
    ASSERT_THAT(v, HasAPIError(400, kCodeInvalidJSON));
    EXPECT_THAT(v, FailsWith(c.want_message));
  }
}

// Detail keys are merged into the error object next to code and message, and sendJSON writes them
// in sorted order.
TEST(SendErrorTest, APIErrorWithDetails) {
  json::Value details = json::Value::NewObject();
  details.Obj().Set("path", json::Value::String("a"));
  http::test::Recorder w;
  sendError(w, APIFailure(409, "path_conflict", "Percorso in conflitto", details));
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.sent.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.body,
            R"({"error":{"code":"path_conflict","message":"Percorso in conflitto","path":"a"}})"
            "\n");
}

// Details are set after code and message, so same-named detail keys overwrite them.
TEST(SendErrorTest, DetailsReplaceCodeAndMessage) {
  json::Value details = json::Value::NewObject();
  details.Obj().Set("code", json::Value::String("other_code"));
  details.Obj().Set("message", json::Value::String("Altro"));
  http::test::Recorder w;
  sendError(w, APIFailure(400, "first_code", "Primo", details));
  EXPECT_EQ(w.body, R"({"error":{"code":"other_code","message":"Altro"}})"
                    "\n");
}

// The payload is found through two layers of base::Wrap, so status and body are unchanged.
TEST(SendErrorTest, WrappedAPIErrorKeepsItsAnswer) {
  base::Error e =
      base::Wrap(base::Wrap(APIFailure(404, "not_here", "Assente"), "loading"), "route");
  http::test::Recorder w;
  sendError(w, e);
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, R"({"error":{"code":"not_here","message":"Assente"}})"
                    "\n");
}

// A failure without an apiError becomes the generic 500 body, so the system message with its path
// never reaches the client.
TEST(SendErrorTest, OtherErrorsAreA500WithoutTheirText) {
  http::test::Recorder w;
  sendError(w, base::SysError("open /secret/path", ENOENT));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(
      w.body,
      R"({"error":{"code":"ostrel_operation_failed","message":"Operazione Ostrel non riuscita"}})"
      "\n");
  EXPECT_EQ(w.body.find("secret"), std::string::npos);
  // The cause goes to the writer, for the log; refusals have none to give.
  ASSERT_EQ(w.failures.size(), 1u);
  // The cause is only required to begin the reported text; the writer may add more after it.
  EXPECT_EQ(w.failures[0].find("open /secret/path"), 0u);
  http::test::Recorder refused;
  // A non-500 APIFailure is an answer, not a fault, so nothing is reported.
  sendError(refused, APIFailure(409, "busy_code", "Occupato"));
  EXPECT_TRUE(refused.failures.empty());
}

TEST(SendErrorTest, RefusalsOfRoutes) {
  http::test::Recorder w;
  Refuse(w, 409, "busy_code", "Occupato <ora>");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, R"({"error":{"code":"busy_code","message":"Occupato \u003cora\u003e"}})"
                    "\n");
  http::test::Recorder m;
  RefuseMethod(m);
  EXPECT_EQ(m.status, 405);
  EXPECT_EQ(m.body, R"({"error":{"code":"method_not_allowed","message":"Metodo non consentito"}})"
                    "\n");
}

// Both outputs sort keys, so "b" is written after "a" even though it was set first.
TEST(JSONBytesTest, KeepsHTMLAndNoNewlineWhereSendJSONEscapes) {
  json::Value v = json::Value::NewObject();
  v.Obj().Set("b", json::Value::Int(1));
  v.Obj().Set("a", json::Value::String("<x>&"));
  auto bytes = jsonBytes(v);
  ASSERT_THAT(bytes, IsOk());
  EXPECT_EQ(*bytes, R"({"a":"<x>&","b":1})");

  http::test::Recorder w;
  sendJSON(w, 201, v);
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.sent.Get("Content-Type"), "application/json; charset=utf-8");
  // sendJSON escapes < > & and adds the final newline that jsonBytes leaves out.
  EXPECT_EQ(w.body, R"({"a":"\u003cx\u003e\u0026","b":1})"
                    "\n");
}

// Infinity cannot be written as JSON. The status is already sent by then, so only the body is
// lost.
TEST(SendJSONTest, UnwritableValueStillSendsTheStatus) {
  http::test::Recorder w;
  sendJSON(w, 200, json::Value::Double(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "");
}

TEST(DecodeJSONTest, Cases) {
  struct Case {
    const char* text;
    bool ok;
    bool trailing;  // when failing: the trailing error rather than the parser's own
  };
  // "1x" and "[1,]" fail with the parser's own error because no sound value begins them, while
  // "{}{}" and "1 2" name the trailing content.
  const Case cases[] = {
      {R"({"a":1.0})", true, false}, {" [] \n", true, false}, {"{}{}", false, true},
      {"{} 1", false, true},         {"1 2", false, true},    {"", false, false},
      {"1x", false, false},          {"{", false, false},     {"[1,]", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = decodeJSON(c.text);
    EXPECT_EQ(v.has_value(), c.ok);
    // The same, read where it lies.
    std::string roomy = c.text;
    // The spare capacity lets ParseInPlace read kReadAhead bytes past the text's end.
    roomy.reserve(roomy.size() + json::kReadAhead);
    auto in_place = decodeJSONInPlace(roomy);
    EXPECT_EQ(in_place.has_value(), c.ok);
    // Only cases that fail as expected go on to compare error texts.
    if (v || c.ok) continue;
    EXPECT_EQ(v.error().What() == kErrTrailingProjectJSON, c.trailing) << v.error().What();
    EXPECT_EQ(in_place.error().What(), v.error().What());
    // decodeJSON failures are plain errors, without an API payload, so a route must map them
    // itself.
    EXPECT_EQ(AsAPIError(v.error()), nullptr);
  }
  auto v = decodeJSON(R"({"a":1.0})");
  ASSERT_THAT(v, IsOk());
  // The number's text "1.0" is kept rather than being normalised to 1.
  EXPECT_EQ(v->Find("a")->NumberTextView(), "1.0");
}

TEST(ShaTest, LowerCaseHex) {
  // The well-known SHA-256 digest of "abc", in lower-case hex.
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace app
