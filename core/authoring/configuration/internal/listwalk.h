// Package-private: walking the lists of a configuration with the path of the walk, for the parts
// of the configuration check.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// An empty object, for elements and members that are not objects.
const json::Value& emptyObject();
// `v` when it is an object, else the empty object.
inline const json::Value& objectOrEmpty(const json::Value* v) {
  return v != nullptr && v->IsObject() ? *v : emptyObject();
}

// Calls `step(element)` for every element of the list member `key` of `owner`, in order, with
// `path` extended by `key` and the element's index while it runs; an element that is not an
// object comes as the empty object. Stops at the first failure, leaving `path` there.
template <class Step>
base::Status eachElement(pathStack& path, const json::Value* owner, std::string_view key,
                         Step&& step) {
  const json::Array& list = listMember(owner, key);
  if (list.empty()) return {};
  path.push(key);
  for (size_t i = 0; i < list.size(); ++i) {
    path.push(static_cast<int64_t>(i));
    if (base::Status s = step(objectOrEmpty(&list[i])); !s) return s;
    path.pop();
  }
  path.pop();
  return {};
}

}  // namespace authoring
