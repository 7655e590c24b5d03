// For the document tests: documents from and to text, results as text, the randomness of
// generated documents, and copies of documents with their numbers written otherwise.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/projectdoc/change.h"
#include "core/projectdoc/merge.h"

namespace projectdoc::testing {

// The document of a valid JSON text.
inline json::Value J(std::string_view text) { return *json::Parse(text); }
// The compact JSON text of a value, numbers in the forms they are held in.
inline std::string W(const json::Value& v) { return *json::Write(v); }

// One line per change record.
inline std::string Show(const std::vector<Change>& changes) {
  std::string s;
  for (const Change& c : changes) s += c.MarshalJSON() + "\n";
  return s;
}
// Results written out, or "error: " and the failure.
inline std::string Show(const base::Result<std::vector<Change>>& d) {
  if (!d) return "error: " + d.error().message;
  return Show(*d);
}
// The written document, or "missing".
inline std::string Show(const base::Result<Maybe>& r) {
  if (!r) return "error: " + r.error().message;
  return *r ? W(**r) : "missing";
}
// The merged document, then one line per conflict.
inline std::string Show(const base::Result<MergeResult>& r) {
  if (!r) return "error: " + r.error().message;
  std::string s = W(r->Document);
  for (const Conflict& c : r->Conflicts) s += "\n" + c.MarshalJSON();
  return s;
}

// The random choices of a document generator, the same for the same seed.
class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  // 0 to n - 1.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

 private:
  std::mt19937 rng_;
};

// A copy of `v` in which every number n is replaced by f(n).
template <class F>
json::Value WithNumbers(const json::Value& v, F&& f) {
  if (v.IsNumber()) return f(v);
  if (v.IsObject()) {
    json::Value o = json::Value::NewObject();
    for (const json::Member& m : v.Obj()) o.Obj().Set(m.key, WithNumbers(m.value, f));
    return o;
  }
  if (v.IsArray()) {
    json::Value a = json::Value::NewArray();
    for (const json::Value& e : v.Arr()) a.Arr().push_back(WithNumbers(e, f));
    return a;
  }
  return v;
}

}  // namespace projectdoc::testing
