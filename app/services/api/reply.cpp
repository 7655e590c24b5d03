#include "app/services/api/reply.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/base/hash.h"
#include "core/base/read.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace app {

namespace {

base::Error JSONRequired() { return APIFailure(415, kCodeJSONRequired, kMsgJSONRequired); }
base::Error TooLarge() { return APIFailure(413, kCodeTooLarge, kMsgTooLarge); }
base::Error Trailing() { return APIFailure(400, kCodeInvalidJSON, kMsgTrailingJSON); }

// A text that fails to parse but begins with one sound value has something after it.
base::Result<json::Value> NamingTrailing(base::Result<json::Value> v, std::string_view bytes) {
  if (!v && json::ValidValueThenMore(bytes, true)) return base::Fail(kErrTrailingProjectJSON);
  return v;
}

}  // namespace

base::Error APIFailure(int status, std::string code, std::string message, json::Value details) {
  std::string text = message;
  return base::Error{
      std::move(text), 0,
      std::any(apiError{status, std::move(code), std::move(message), std::move(details)})};
}

const apiError* AsAPIError(const base::Error& e) { return e.As<apiError>(); }

void sendJSON(http::ResponseWriter& w, int status, const json::Value& v) {
  w.header().Set("Content-Type", kJSONContentType);
  w.WriteHeader(status);
  auto text = json::Write(v, json::kReply);
  // The status is out: a failure here can only cut the body short.
  if (text) (void)w.Write(*text);
}

void SendJSONText(http::ResponseWriter& w, int status, std::string_view json) {
  w.header().Set("Content-Type", kJSONContentType);
  w.WriteHeader(status);
  std::string text;
  text.reserve(json.size() + 1);
  text.append(json);
  text.push_back('\n');
  (void)w.Write(text);
}

void SendWritten(http::ResponseWriter& w, int status, json::Writer& out, const std::string& text) {
  if (auto done = out.Finish(); !done) return sendError(w, done.error());
  SendJSONText(w, status, text);
}

void SendRecord(http::ResponseWriter& w, int status, const json::WriteFunc& write) {
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  write(out);
  SendWritten(w, status, out, text);
}

void sendError(http::ResponseWriter& w, const base::Error& e) {
  const apiError* a = AsAPIError(e);
  int status = a ? a->Status : 500;
  json::Value inner = json::Value::NewObject();
  inner.Obj().Set("code", json::Value::String(a ? a->Code : kCodeOperationFailed));
  inner.Obj().Set("message", json::Value::String(a ? a->Message : kMsgOperationFailed));
  if (a && a->Details.IsObject()) {
    for (const json::Member& m : a->Details.Obj()) inner.Obj().Set(m.key, m.value);
  }
  json::Value body = json::Value::NewObject(1);
  body.Obj().Set("error", std::move(inner));
  // The client learns nothing of the cause; the server's log keeps it.
  if (status == 500) w.ReportFailure(e.message);
  sendJSON(w, status, body);
}

void Refuse(http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  sendError(w, APIFailure(status, std::string(code), std::string(message)));
}

void RefuseMethod(http::ResponseWriter& w) {
  Refuse(w, 405, kCodeMethodNotAllowed, kMsgMethodNotAllowed);
}

base::Error InvalidJSON() { return APIFailure(400, kCodeInvalidJSON, kMsgInvalidJSON); }

base::Result<json::Value> decodeRequest(http::Request& r, int64_t limit) {
  if (r.content_length != 0 && !r.header.Get("Content-Type").starts_with("application/json")) {
    return std::unexpected(JSONRequired());
  }
  // One byte past the limit tells a body that is too long.
  uint64_t cap = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  cap = std::min<uint64_t>(cap, std::numeric_limits<size_t>::max() - 1);
  std::string body;
  const bool read_failed =
      r.body != nullptr &&
      !base::ReadUpTo([&](char* p, size_t n) { return r.body->Read(p, n); }, cap + 1, body);
  bool over = body.size() > cap;
  bool whole = !over && !read_failed;
  if (whole) {
    auto v = json::Parse(body);
    // Every body is one object; null stays, as an object with no members to read.
    if (v && !v->IsObject() && !v->IsNull()) return std::unexpected(InvalidJSON());
    if (v) return v;
  }
  std::string_view window(body.data(), over ? cap : body.size());
  size_t end = json::FirstValueEnd(window, whole);
  if (end == std::string_view::npos) {
    return std::unexpected(over ? TooLarge() : InvalidJSON());
  }
  auto first = json::Parse(window.substr(0, end));
  if (!first) return std::unexpected(InvalidJSON());
  // The first value is sound: what follows it is a second value, garbage, too much white space
  // for the limit, or a body that broke off while looking for its end.
  return std::unexpected(Trailing());
}

base::Result<json::Value> decodeJSON(std::string_view bytes) {
  return NamingTrailing(json::Parse(bytes), bytes);
}

base::Result<json::Value> decodeJSONInPlace(const std::string& text) {
  return NamingTrailing(json::ParseInPlace(text), text);
}

base::Result<std::string> jsonBytes(const json::Value& v) { return json::Write(v, json::kCompact); }

std::string sha(std::string_view bytes) { return base::Sha256Hex(bytes); }

}  // namespace app
