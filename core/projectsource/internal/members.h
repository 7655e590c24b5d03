// Lenient reads of the project checks: a value of another JSON type than the one expected reads
// as empty, so checks that come before the shape is guaranteed never fail on it. And the walk of
// an optional list of bounded length.
#pragma once

#include <span>
#include <string_view>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/value.h"
#include "core/projectsource/error.h"
#include "core/projectsource/reading.h"

namespace projectsource {

using json::MemberOf;
using json::TextMember;
using json::TextOf;

// The elements of `v` when it is a list, else none.
inline std::span<const json::Value> ListOf(const json::Value* v) {
  if (!v || !v->IsArray()) return {};
  const json::Array& a = v->Arr();
  return {a.begin(), a.size()};
}
// number() of `v`, or 0 and not exact when `v` is absent.
inline WholeNumber NumberOf(const json::Value* v) { return v ? number(*v) : WholeNumber{}; }
// The value `v` points to, or null when it is absent.
inline const json::Value& OrNull(const json::Value* v) {
  static const json::Value kNull;
  return v ? *v : kNull;
}
// True when `text` counts at most `maximum` UTF-16 code units (a text never counts more units
// than bytes, so short texts are not walked).
inline bool AtMostUnits(std::string_view text, size_t maximum) {
  return text.size() <= maximum || base::UTF16Length(text) <= maximum;
}

// No error when `object` has no member `key`; else the member must be a list of at most `most`
// elements (else `message` at path/key), each of which `check(element, path/key/i)` passes, in
// order.
template <class Check>
base::Status CheckEachListed(const json::Value& object, const SourcePath& path,
                             std::string_view key, size_t most, std::string_view message,
                             Check&& check) {
  const json::Value* list = object.Find(key);
  if (!list) return {};
  const SourcePath at = path / key;
  if (!list->IsArray() || list->Arr().size() > most) return FailAt(at, message);
  std::span<const json::Value> elements = ListOf(list);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (base::Status s = check(elements[i], at / i); !s) return s;
  }
  return {};
}

}  // namespace projectsource
