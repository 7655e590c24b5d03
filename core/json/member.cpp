#include "core/json/member.h"

#include "core/base/text.h"

namespace json {

const Value* MemberIgnoringCase(const Value& v, std::string_view name) {
  if (!v.IsObject()) return nullptr;
  const Value* found = nullptr;
  for (const Member& m : v.Obj()) {
    if (base::EqualFoldASCII(m.Key(), name)) found = &m.value;
  }
  return found;
}

}  // namespace json
