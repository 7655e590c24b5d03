/*
 * Reads the members of one JSON object into caller fields, keeping only the first type error.
 * Member is the common gate: it yields nothing once a failure is stored, for a null or non-object
 * value, and for absent or null members. Every reader therefore leaves its field as it was in
 * those cases. Wrong stores a message of the form "decode <record>: "<key>" must be <want>", and
 * Done hands back that first failure.
 */
#include "lib/selfupdate/fields.h"

#include "core/base/base64.h"
#include "core/json/member.h"
#include "core/json/number.h"

namespace selfupdate {

std::optional<int64_t> WholeNumber(const json::Value& v) {
  if (!v.IsNumber()) return std::nullopt;
  // Integers held as such are taken directly, and text-form numbers are parsed. Any other form
  // fails, which is why 1.5 is refused as an integer.
  if (v.Form() == json::NumberForm::kInt) return v.AsInt();
  if (v.Form() != json::NumberForm::kText) return std::nullopt;
  return json::ParseInt64(v.NumberTextView());
}

Fields::Fields(std::string_view record, const json::Value& v) : record_(record), v_(&v) {
  if (!v.IsNull() && !v.IsObject()) {
    err_ =
        base::Error{"decode " + record_ + ": an object is required", 0, {}, base::Code::kInvalid};
  }
}

const json::Value* Fields::Member(std::string_view key) {
  // After a failure every lookup yields nullptr, which turns all later reads into no-ops.
  if (err_ || !v_->IsObject()) return nullptr;
  const json::Value* m = v_->Find(key);
  if (m == nullptr || m->IsNull()) return nullptr;
  return m;
}

void Fields::Wrong(std::string_view key, std::string_view want) {
  // Only the first error is kept, so a later wrong member cannot replace it.
  if (err_) return;
  std::string m = "decode " + record_ + ": \"";
  m.append(key).append("\" must be ").append(want);
  err_ = base::Error{std::move(m), 0, {}, base::Code::kInvalid};
}

void Fields::Text(std::string_view key, std::string& out) {
  // Absent, null and post-failure members reach ReadOptionalText as nullptr. A false return is
  // reported as a type error, which Wrong drops if one is already kept.
  if (!json::ReadOptionalText(Member(key), out)) Wrong(key, "a string");
}

void Fields::Int(std::string_view key, int64_t& out) {
  const json::Value* m = Member(key);
  if (m == nullptr) return;
  auto n = WholeNumber(*m);
  if (!n) return Wrong(key, "an integer");
  out = *n;
}

void Fields::Bool(std::string_view key, bool& out) {
  const json::Value* m = Member(key);
  if (m == nullptr) return;
  if (!m->IsBool()) return Wrong(key, "a boolean");
  out = m->AsBool();
}

void Fields::Bytes(std::string_view key, std::string& out) {
  const json::Value* m = Member(key);
  if (m == nullptr) return;
  if (!m->IsString()) return Wrong(key, "a base64 string");
  auto bytes = base::Base64Decode(m->Str());
  if (!bytes) return Wrong(key, "a base64 string");
  out = std::move(*bytes);
}

void Fields::Texts(std::string_view key, std::vector<std::string>& out) {
  const json::Value* m = Member(key);
  if (m == nullptr) return;
  if (!m->IsArray()) return Wrong(key, "a list of strings");
  // Elements are gathered in a local list so that out stays unchanged when any element has the
  // wrong type.
  std::vector<std::string> list;
  for (const json::Value& e : m->Arr()) {
    if (!e.IsString()) return Wrong(key, "a list of strings");
    list.emplace_back(e.Str());
  }
  out = std::move(list);
}

void Fields::Ints(std::string_view key, std::vector<int64_t>& out) {
  const json::Value* m = Member(key);
  if (m == nullptr) return;
  if (!m->IsArray()) return Wrong(key, "a list of integers");
  std::vector<int64_t> list;
  for (const json::Value& e : m->Arr()) {
    auto n = WholeNumber(e);
    if (!n) return Wrong(key, "a list of integers");
    list.push_back(*n);
  }
  out = std::move(list);
}

const json::Value* Fields::Object(std::string_view key) {
  const json::Value* m = Member(key);
  if (m != nullptr && !m->IsObject()) {
    Wrong(key, "an object");
    return nullptr;
  }
  return m;
}

base::Status Fields::Done() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

}  // namespace selfupdate
