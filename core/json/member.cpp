/*
 * Finds members of lists and objects by walking their elements: an entry of a list by its "id"
 * text, a member by key with ASCII letter case folded, and a strict optional text read.
 */
#include "core/json/member.h"

#include "core/base/text.h"

namespace json {

const Value* FirstWithID(const Value* list, std::string_view id) {
  if (list == nullptr || !list->IsArray()) return nullptr;
  for (const Value& entry : list->Arr()) {
    const Value* v = StringMember(&entry, "id");
    if (v && v->Str() == id) return &entry;
  }
  return nullptr;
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
    // No early exit: a later match overwrites, so the last match in key order is returned.
    if (base::EqualFoldASCII(m.Key(), name)) found = &m.value;
  }
  return found;
}

}  // namespace json
