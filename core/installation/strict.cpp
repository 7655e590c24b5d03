#include "core/installation/strict.h"

#include <algorithm>

#include "core/json/parse.h"
#include "lib/selfupdate/fields.h"

namespace installation {

bool ReadInt(const json::Value& v, int64_t& out) {
  auto n = selfupdate::WholeNumber(v);
  if (!n) return false;
  out = *n;
  return true;
}

StrictRecord::StrictRecord(std::string_view bytes, std::initializer_list<std::string_view> keys)
    : bytes_(bytes) {
  auto doc = json::Parse(bytes);
  if (!doc) {
    Fail(doc.error().message);
    return;
  }
  if (!doc->IsObject()) {
    Fail("json: an object is required");
    return;
  }
  root_ = std::move(*doc);
  auto raw = json::RawMembers(bytes, root_);
  if (!raw) {
    Fail(raw.error().message);
    return;
  }
  if (raw->size() != root_.Obj().size()) {
    Fail("json: repeated member");
    return;
  }
  for (const json::Member& m : root_.Obj()) {
    if (std::find(keys.begin(), keys.end(), m.Key()) == keys.end()) {
      Fail("json: unknown field \"" + std::string(m.Key()) + "\"");
      return;
    }
  }
}

void StrictRecord::Fail(std::string message) {
  if (err_.empty()) err_ = std::move(message);
}

const json::Value* StrictRecord::Member(std::string_view key) {
  if (!err_.empty()) return nullptr;
  const json::Value* v = root_.Find(key);
  return v == nullptr || v->IsNull() ? nullptr : v;
}

void StrictRecord::Int(std::string_view key, int64_t& out) {
  const json::Value* v = Member(key);
  if (v != nullptr && !ReadInt(*v, out))
    Fail("json: \"" + std::string(key) + "\" must be an integer");
}

void StrictRecord::Text(std::string_view key, std::string& out) {
  const json::Value* v = Member(key);
  if (v == nullptr) return;
  if (!v->IsString()) return Fail("json: \"" + std::string(key) + "\" must be a string");
  out = v->Str();
}

const json::Object* StrictRecord::Object(std::string_view key) {
  const json::Value* v = Member(key);
  if (v == nullptr) return nullptr;
  if (!v->IsObject()) {
    Fail("json: \"" + std::string(key) + "\" must be an object");
    return nullptr;
  }
  auto raw = json::RawMember(bytes_, root_, key);
  auto fields = raw ? json::RawMembers(*raw)
                    : base::Result<std::vector<json::RawField>>(std::unexpected(raw.error()));
  if (!fields) {
    Fail(fields.error().message);
    return nullptr;
  }
  if (fields->size() != v->Obj().size()) {
    Fail("json: repeated member in \"" + std::string(key) + "\"");
    return nullptr;
  }
  return &v->Obj();
}

base::Status StrictRecord::Done() const {
  if (!err_.empty()) return base::Fail(base::Code::kInvalid, err_);
  return {};
}

}  // namespace installation
