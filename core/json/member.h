// Readers of object members, each named after its rule. The lenient ones never fail;
// ReadOptionalText is the strict one. A pointer argument may be null, which reads as absent.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.h"

namespace json {

// The member `key` of `v`; nullptr when `v` is null, not an object or lacks it (a member holding
// null is present).
inline const Value* MemberOf(const Value* v, std::string_view key) {
  return v != nullptr && v->IsObject() ? v->Obj().Find(key) : nullptr;
}
// As MemberOf, but a member holding null reads as absent.
inline const Value* NonNullMember(const Value* v, std::string_view key) {
  const Value* m = MemberOf(v, key);
  return m != nullptr && !m->IsNull() ? m : nullptr;
}
// The member whose key equals `name` with A-Z and a-z taken as the same, the last such in key
// order; nullptr when there is none or `v` is not an object.
const Value* MemberIgnoringCase(const Value& v, std::string_view name);
// The member `key` when it is a string, else nullptr.
inline const Value* StringMember(const Value* v, std::string_view key) {
  const Value* m = MemberOf(v, key);
  return m != nullptr && m->IsString() ? m : nullptr;
}
// The text of `v` when it is a string, else "".
inline std::string_view TextOf(const Value* v) {
  return v != nullptr && v->IsString() ? v->Str() : std::string_view();
}
// The text of the member `key` when it is a string, else "".
inline std::string_view TextMember(const Value* v, std::string_view key) {
  return TextOf(MemberOf(v, key));
}
inline std::string_view TextMember(const Value& v, std::string_view key) {
  return TextMember(&v, key);
}
// The first element of the list `list` (none when it is no list) whose member "id" is the text
// `id`.
const Value* FirstWithID(const Value* list, std::string_view id);
// Copies the text of `v` into `out`. Absent (nullptr) and null leave `out` as it is; false, with
// `out` untouched, when `v` holds anything but a string.
bool ReadOptionalText(const Value* v, std::string& out);

}  // namespace json
