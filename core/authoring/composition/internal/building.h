// The small builders the composition passes share while they write records and maps.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace authoring {

// `text` as a JSON string.
inline json::Value textValue(std::string_view text) { return json::Value::String(text); }

// The object `key` of `parent`, to edit, made when it is absent or no object.
inline json::Value& objectIn(json::Value& parent, std::string_view key) {
  json::Value* v = parent.Find(key);
  if (v == nullptr || !v->IsObject()) v = &parent.Obj().Set(key, json::Value::NewObject());
  return *v;
}

// Copies onto `to` each of `keys` that `from` (may be nullptr) holds, null included.
inline void copyMembers(json::Value& to, const json::Value* from,
                        std::initializer_list<std::string_view> keys) {
  if (from == nullptr || !from->IsObject()) return;
  for (std::string_view key : keys) {
    if (const json::Value* v = from->Find(key)) to.Obj().Set(key, *v);
  }
}

// `format` with each "%s" replaced by the next of `args`.
inline std::string fillIn(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next != args.end()) out.append(*next++);
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

}  // namespace authoring
