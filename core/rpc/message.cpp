#include "core/rpc/message.h"

#include <optional>
#include <utility>

#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/texts.h"
#include "core/json/walk.h"
#include "core/json/write.h"

namespace rpc {

namespace {

// A member of the message checked as the whole message's reading checks it, one level below its
// root, building nothing.
base::Status CheckMember(std::string_view raw) {
  auto s = json::Check(raw, kMemberDepth);
  if (!s) return std::unexpected(BadMessage(s.error().message));
  return {};
}

// Ends a message written from `start` of `out`: one that fails or is over the bound leaves `out`
// as it was.
base::Status Finish(json::Writer& w, std::string& out, size_t start) {
  auto st = w.Finish();
  if (st && w.Size() > kMaxMessageBytes) st = base::Fail(kErrTooLarge);
  if (!st) out.resize(start);
  return st;
}

}  // namespace

base::Error FailureError(Failure f) {
  std::string text = f.message;
  return base::Error{std::move(text), 0, std::any(std::move(f))};
}

base::Error BadMessage(std::string_view detail) {
  return base::Error{std::string(kErrBadMessage) + ": " + std::string(detail), 0, {}};
}

const Failure* AsFailure(const base::Error& e) { return e.As<Failure>(); }

base::Result<std::string> Encode(const Message& m) {
  std::string out;
  if (auto st = EncodeTo(out, m); !st) return std::unexpected(std::move(st.error()));
  return out;
}

base::Status EncodeTo(std::string& out, const Message& m) {
  const size_t start = out.size();
  out.reserve(start + m.payload.size() + 128);
  json::Writer w(out, json::kReply);
  w.BeginObject();
  if (!m.id.empty()) w.Field("id", m.id);
  if (m.reply) w.FieldBool("reply", true);
  if (!m.operation.empty()) w.Field("operation", m.operation);
  if (!m.payload.empty()) {
    w.Key("payload");
    w.Raw(m.payload);
  }
  if (!m.result.IsNull()) w.Field("result", m.result);
  if (m.error) {
    w.Key("error");
    w.BeginObject();
    if (!m.error->code.empty()) w.Field("code", m.error->code);
    w.Field("message", m.error->message);
    w.EndObject();
  }
  w.EndObject();
  return Finish(w, out, start);
}

base::Status EncodeRequest(std::string& out, std::string_view id, std::string_view operation,
                           const PayloadWriter& payload) {
  const size_t start = out.size();
  json::Writer w(out, json::kReply);
  w.BeginObject();
  if (!id.empty()) w.Field("id", id);
  if (!operation.empty()) w.Field("operation", operation);
  w.Key("payload");
  payload(w);
  w.EndObject();
  return Finish(w, out, start);
}

base::Result<Message> DecodeLeavingResult(std::string_view text, bool in_place,
                                          std::string_view& result) {
  result = {};
  Message m;
  // A root that is no object is read as a whole: null is a message with nothing in it.
  const size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '{') {
    auto v = json::Parse(text);
    if (!v) return std::unexpected(BadMessage(v.error().message));
    if (v->IsNull()) return m;
    return std::unexpected(BadMessage("not a JSON object"));
  }
  auto members = json::UncheckedMembers(text, in_place);
  if (!members) return std::unexpected(BadMessage(members.error().message));
  // Every member is checked, but only the envelope's own are kept (the last of a repeated key, as
  // a tree holds them): a message of many members costs one reading of each. The payload is
  // handed on as text and the result left to the reader of the reply.
  std::optional<json::Value> id, operation, reply, error;
  std::string_view payload;
  for (const json::RawField& f : *members) {
    if (f.key == "result") {
      if (!result.empty()) {
        if (auto checked = CheckMember(result); !checked) return std::unexpected(checked.error());
      }
      result = f.raw;
      continue;
    }
    if (f.key == "payload") {
      if (auto checked = CheckMember(f.raw); !checked) return std::unexpected(checked.error());
      payload = f.raw;
      continue;
    }
    auto v = json::Parse(f.raw, json::ParseOptions{.max_depth = kMemberDepth});
    if (!v) return std::unexpected(BadMessage(v.error().message));
    if (f.key == "id") {
      id = std::move(*v);
    } else if (f.key == "operation") {
      operation = std::move(*v);
    } else if (f.key == "reply") {
      reply = std::move(*v);
    } else if (f.key == "error") {
      error = std::move(*v);
    }
  }
  const auto kept = [](const std::optional<json::Value>& v) { return v ? &*v : nullptr; };
  if (!json::ReadOptionalText(kept(id), m.id)) {
    return std::unexpected(BadMessage("\"id\" is not text"));
  }
  if (!json::ReadOptionalText(kept(operation), m.operation)) {
    return std::unexpected(BadMessage("\"operation\" is not text"));
  }
  if (reply && !reply->IsNull()) {
    if (!reply->IsBool()) return std::unexpected(BadMessage("\"reply\" is not a boolean"));
    m.reply = reply->AsBool();
  }
  m.payload.assign(payload);
  if (error && !error->IsNull()) {
    Failure f;
    if (!error->IsObject() || !json::ReadOptionalText(error->Find("code"), f.code) ||
        !json::ReadOptionalText(error->Find("message"), f.message)) {
      return std::unexpected(BadMessage("\"error\" is not a failure object"));
    }
    m.error = std::move(f);
  }
  return m;
}

base::Result<json::Value> DecodeResult(std::string_view result) {
  auto v = json::Parse(result,
                       json::ParseOptions{.max_depth = kMemberDepth, .numbers_as_doubles = true});
  if (!v) return std::unexpected(BadMessage(v.error().message));
  return v;
}

base::Result<Message> Decode(std::string_view text) {
  std::string_view result;
  auto m = DecodeLeavingResult(text, false, result);
  if (!m || result.empty()) return m;
  auto v = DecodeResult(result);
  if (!v) return std::unexpected(std::move(v.error()));
  m->result = std::move(*v);
  return m;
}

base::Result<std::string> EncodePayload(const json::Value& v) {
  return json::Write(v, json::WriteOptions{.escape_html = true});
}

}  // namespace rpc
