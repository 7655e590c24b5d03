/*
 * Parses one JSON object and checks it fully in the constructor: parse, object type, no repeated
 * member at any depth, and only the allowed top-level keys. Callers then read typed members one by
 * one and call Done last. The first failure, from construction or from any read, is kept, turns
 * later reads into no-ops, and is what Done reports.
 */
#include "core/installation/strict.h"

#include <algorithm>

#include "core/json/parse.h"
#include "core/json/walk.h"
#include "lib/selfupdate/fields.h"

namespace installation {

// On failure `out` keeps its previous value.
bool ReadInt(const json::Value& v, int64_t& out) {
  auto n = selfupdate::WholeNumber(v);
  if (!n) return false;
  out = *n;
  return true;
}

StrictRecord::StrictRecord(std::string_view bytes, std::initializer_list<std::string_view> keys) {
  auto doc = json::Parse(bytes);
  if (!doc) {
    Fail(doc.error().message);
    return;
  }
  if (!doc->IsObject()) {
    Fail("json: an object is required");
    return;
  }
  // root_ is filled only for an object, so a failed parse leaves it empty and Member never
  // searches it.
  root_ = std::move(*doc);
  // At any depth: a file entry naming its digest twice must not mean one digest here and the
  // other to another reader.
  if (auto unique = json::UniqueMembers(bytes); !unique) {
    Fail(unique.error().message);
    return;
  }
  for (const json::Member& m : root_.Obj()) {
    // Only top-level keys are compared; nested objects are left to their callers.
    if (std::find(keys.begin(), keys.end(), m.Key()) == keys.end()) {
      Fail("json: unknown field \"" + std::string(m.Key()) + "\"");
      return;
    }
  }
}

// Keeps the first message, so Done names the earliest problem.
void StrictRecord::Fail(std::string message) {
  if (err_.empty()) err_ = std::move(message);
}

const json::Value* StrictRecord::Member(std::string_view key) {
  if (!err_.empty()) return nullptr;
  const json::Value* v = root_.Find(key);
  // A null member reads as absent, so callers keep their defaults.
  return v == nullptr || v->IsNull() ? nullptr : v;
}

void StrictRecord::Int(std::string_view key, int64_t& out) {
  const json::Value* v = Member(key);
  // Absent leaves `out` unchanged; a present non-integer fails the record.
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
  return &v->Obj();
}

base::Status StrictRecord::Done() const {
  if (!err_.empty()) return base::Fail(base::Code::kInvalid, err_);
  return {};
}

}  // namespace installation
