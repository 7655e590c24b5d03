// The small builders the composition passes share while they write records and maps.
#pragma once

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

}  // namespace authoring
