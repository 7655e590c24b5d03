// For the document tests: copies of generated documents with their numbers written otherwise.
#pragma once

#include "core/json/value.h"

namespace projectdoc::testing {

// A copy of `v` in which every number n is replaced by f(n).
template <class F>
json::Value withNumbers(const json::Value& v, F&& f) {
  if (v.IsNumber()) return f(v);
  if (v.IsObject()) {
    json::Value o = json::Value::NewObject();
    for (const json::Member& m : v.Obj()) o.Obj().Set(m.key, withNumbers(m.value, f));
    return o;
  }
  if (v.IsArray()) {
    json::Value a = json::Value::NewArray();
    for (const json::Value& e : v.Arr()) a.Arr().push_back(withNumbers(e, f));
    return a;
  }
  return v;
}

}  // namespace projectdoc::testing
