#include "core/json/member.h"

#include "core/base/text.h"

namespace json {

const Value* MemberOf(const Value* v, std::string_view key) {
  if (!v || !v->IsObject()) return nullptr;
  // A short key held in place compares eight bytes at a time, without a call to memcmp.
  return key.size() <= Value::kInlineMax ? v->Obj().Find(Value::String(key)) : v->Obj().Find(key);
}
const Value* NonNullMember(const Value* v, std::string_view key) {
  const Value* m = MemberOf(v, key);
  return m && !m->IsNull() ? m : nullptr;
}
const Value* StringMember(const Value* v, std::string_view key) {
  const Value* m = MemberOf(v, key);
  return m && m->IsString() ? m : nullptr;
}
const Value* FirstWithID(const Value* list, std::string_view id) {
  if (list == nullptr || !list->IsArray()) return nullptr;
  for (const Value& entry : list->Arr()) {
    const Value* v = StringMember(&entry, "id");
    if (v && v->Str() == id) return &entry;
  }
  return nullptr;
}
std::string_view TextOf(const Value* v) {
  return v && v->IsString() ? v->Str() : std::string_view();
}
std::string_view TextMember(const Value& v, std::string_view key) {
  return TextOf(MemberOf(&v, key));
}
std::string_view TextMember(const Value* v, std::string_view key) {
  return TextOf(MemberOf(v, key));
}
bool ReadOptionalText(const Value* v, std::string& out) {
  if (!v || v->IsNull()) return true;
  if (!v->IsString()) return false;
  out.assign(v->Str());
  return true;
}

const Value* MemberIgnoringCase(const Value& v, std::string_view name) {
  if (!v.IsObject()) return nullptr;
  const Value* found = nullptr;
  for (const Member& m : v.Obj()) {
    if (base::EqualFoldASCII(m.Key(), name)) found = &m.value;
  }
  return found;
}

}  // namespace json
