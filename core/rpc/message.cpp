#include "core/rpc/message.h"

#include <utility>

#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace rpc {

namespace {

base::Error BadMessage(std::string_view detail) {
  return base::Error{std::string(kErrBadMessage) + ": " + std::string(detail), 0, {}};
}

// Results are read with their numbers as doubles; a number beyond that range is refused. The
// tree was just parsed and is ours, so it is converted in place.
bool NumbersToDoubles(json::Value& v) {
  switch (v.type()) {
    case json::Type::kNumber: {
      auto d = json::ToDouble(v);
      if (!d) return false;
      v = json::Value::Double(*d);
      return true;
    }
    case json::Type::kArray:
      for (json::Value& item : v.Arr()) {
        if (!NumbersToDoubles(item)) return false;
      }
      return true;
    case json::Type::kObject:
      for (json::Member& m : v.Obj()) {
        if (!NumbersToDoubles(m.value)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

base::Error FailureError(Failure f) {
  std::string text = f.message;
  return base::Error{std::move(text), 0, std::any(std::move(f))};
}

const Failure* AsFailure(const base::Error& e) { return e.As<Failure>(); }

base::Result<std::string> Encode(const Message& m) {
  std::string out;
  out.reserve(m.payload.size() + 128);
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
  if (auto st = w.Finish(); !st) return std::unexpected(st.error());
  if (out.size() > kMaxMessageBytes) return base::Fail(kErrTooLarge);
  return out;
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
  auto st = w.Finish();
  if (st && w.Size() > kMaxMessageBytes) st = base::Fail(kErrTooLarge);
  if (!st) out.resize(start);
  return st;
}

base::Result<Message> Decode(std::string_view text) {
  // The payload is handed on as text: checked, never built.
  std::string_view payload;
  auto tree = json::ParseLeavingMember(text, "payload", payload);
  if (!tree) return std::unexpected(BadMessage(tree.error().message));
  Message m;
  if (tree->IsNull()) return m;
  if (!tree->IsObject()) return std::unexpected(BadMessage("not a JSON object"));
  if (!json::ReadOptionalText(tree->Find("id"), m.id)) {
    return std::unexpected(BadMessage("\"id\" is not text"));
  }
  if (!json::ReadOptionalText(tree->Find("operation"), m.operation)) {
    return std::unexpected(BadMessage("\"operation\" is not text"));
  }
  if (const json::Value* v = tree->Find("reply"); v && !v->IsNull()) {
    if (!v->IsBool()) return std::unexpected(BadMessage("\"reply\" is not a boolean"));
    m.reply = v->AsBool();
  }
  m.payload.assign(payload);
  if (json::Value* v = tree->Find("result"); v && !v->IsNull()) {
    if (!NumbersToDoubles(*v)) return std::unexpected(BadMessage("\"result\" number out of range"));
    m.result = *v;
  }
  if (const json::Value* v = tree->Find("error"); v && !v->IsNull()) {
    Failure f;
    if (!v->IsObject() || !json::ReadOptionalText(v->Find("code"), f.code) ||
        !json::ReadOptionalText(v->Find("message"), f.message)) {
      return std::unexpected(BadMessage("\"error\" is not a failure object"));
    }
    m.error = std::move(f);
  }
  return m;
}

base::Result<std::string> EncodePayload(const json::Value& v) {
  return json::Write(v, json::WriteOptions{.escape_html = true});
}

}  // namespace rpc
