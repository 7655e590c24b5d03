// Helpers shared by the document operations of this package. Internal to the projectdoc package.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/number.h"
#include "core/json/text_table.h"
#include "core/json/value.h"
#include "core/projectdoc/value.h"

namespace projectdoc::detail {

// The segment that names the order of a keyed array.
inline constexpr std::string_view kOrderSegment = "@order";
// The element id that the order segment would also name: an array holding an element of this
// id is not keyed, so no change path needs the one segment for both.
inline constexpr std::string_view kOrderId = "order";

// The path segment of the keyed element `id`: "@" + id.
inline std::string ElementSegment(std::string_view id) {
  std::string s;
  s.reserve(id.size() + 1);
  s += '@';
  s.append(id);
  return s;
}

// A change path under walk: segments view the documents' own texts. A member name is held by
// its value and read only when the path is needed; an element segment holds the id and stands
// for "@" + id.
struct WalkSegment {
  std::string_view text;              // when name is null
  const json::Value* name = nullptr;  // a string
  bool element = false;
  std::string_view Text() const { return name ? name->Str() : text; }
};
using WalkPath = std::vector<WalkSegment>;
// The change path that a walk path stands for.
inline std::vector<std::string> Materialize(const WalkPath& path) {
  std::vector<std::string> p;
  p.reserve(path.size());
  for (const WalkSegment& s : path) {
    p.push_back(s.element ? ElementSegment(s.Text()) : std::string(s.Text()));
  }
  return p;
}

// ForbiddenSegment() of a member name, without reading a long name: the forbidden ones are short
// and so held in place.
inline bool ForbiddenName(const json::Value& name) {
  static const json::Value forbidden[] = {json::Value::String("__proto__"),
                                          json::Value::String("prototype"),
                                          json::Value::String("constructor")};
  return name.SameBits(forbidden[0]) || name.SameBits(forbidden[1]) || name.SameBits(forbidden[2]);
}

// A number text that certainly reads as a finite double without parsing it: no exponent and at
// most 308 bytes, so at most 308 digits (a branch-free scan, as most texts pass).
inline bool PlainlyFinite(std::string_view t) {
  bool exponent = false;
  for (char c : t) exponent |= (c | 0x20) == 'e';
  return !exponent && t.size() <= 308;
}
// A number that is valid (jsonNumber has a value for it); only a text that is not plainly finite
// is parsed.
inline bool ValidNumber(const json::Value& v) {
  switch (v.Form()) {
    case json::NumberForm::kInt:
      return true;
    case json::NumberForm::kDouble:
      return std::isfinite(v.AsDouble());
    case json::NumberForm::kText:
      return PlainlyFinite(v.NumberTextView()) || json::FiniteNumber(v).has_value();
  }
  return false;
}
// Same() on values that may be missing (nullptr).
bool SameMaybe(const json::Value* a, const json::Value* b);
// A hash that agrees with SameMaybe(): values that are the same hash alike.
uint64_t HashValue(const json::Value& v);
// `s` without the ASCII blanks (" \t\n\r\v\f") around it.
inline std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// The member "id" of an object, found by a scan that stops at the first name past it.
inline const json::Value* IdMember(const json::Value* v) {
  if (!v || !v->IsObject()) return nullptr;
  for (const json::Member& m : v->Obj()) {
    std::string_view k = m.Key();
    if (!k.empty() && static_cast<unsigned char>(k[0]) > 'i') return nullptr;
    if (k.size() == 2 && k[0] == 'i' && k[1] == 'd') return &m.value;
  }
  return nullptr;
}
// The "id" of an object when it is text, or nullptr.
inline const json::Value* TextId(const json::Value* v) {
  const json::Value* id = IdMember(v);
  return id && id->IsString() ? id : nullptr;
}

// Calls f(key, ma, mb, mc) for every member name of the objects a, b and c (nullptr or a
// non-object counts as empty) in ascending byte order, with the name as one of the objects holds
// it and each object's member or nullptr.
template <class F>
void ForEachKey(const json::Value* a, const json::Value* b, const json::Value* c, F&& f) {
  const json::Member* pos[3] = {nullptr, nullptr, nullptr};
  const json::Member* end[3] = {nullptr, nullptr, nullptr};
  const json::Value* vs[3] = {a, b, c};
  bool object[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    if (vs[i] && vs[i]->IsObject()) {
      object[i] = true;
      pos[i] = vs[i]->Obj().begin();
      end[i] = vs[i]->Obj().end();
    }
  }
  // Objects of one document family mostly have the same names: then they pair up in place.
  const json::Member* first = nullptr;
  size_t n = 0;
  bool inPlace = true;
  for (int i = 0; i < 3 && inPlace; ++i) {
    if (!object[i]) continue;
    if (!first) {
      first = pos[i];
      n = static_cast<size_t>(end[i] - pos[i]);
      continue;
    }
    inPlace = static_cast<size_t>(end[i] - pos[i]) == n;
    for (size_t k = 0; inPlace && k < n; ++k) {
      inPlace = json::Value::StrEqual(first[k].key, pos[i][k].key);
    }
  }
  if (inPlace) {
    for (size_t k = 0; k < n; ++k) {
      f(first[k].key, object[0] ? &pos[0][k].value : nullptr,
        object[1] ? &pos[1][k].value : nullptr, object[2] ? &pos[2][k].value : nullptr);
    }
    return;
  }
  for (;;) {
    const json::Member* least = nullptr;
    bool allEqual = true;
    for (int i = 0; i < 3; ++i) {
      if (pos[i] == end[i]) continue;
      if (!least) {
        least = pos[i];
      } else if (!json::Value::StrEqual(least->key, pos[i]->key)) {
        // Objects of one document family mostly share their member names: only a difference
        // needs the order.
        allEqual = false;
        if (json::Value::KeyLess(pos[i]->key, least->key)) least = pos[i];
      }
    }
    if (!least) return;
    const json::Value* found[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      if (pos[i] != end[i] && (allEqual || json::Value::StrEqual(pos[i]->key, least->key))) {
        found[i] = &pos[i]->value;
        ++pos[i];
      }
    }
    f(least->key, found[0], found[1], found[2]);
  }
}

inline constexpr uint32_t kNoPosition = json::TextTable::kNoPosition;

// Reads the text ids of `a`'s elements into `ids`; false when an element is no object, has no
// text "id" or has the id "order".
bool ReadIds(const json::Array& a, json::TextTable& ids);

// Where each id of `side` stands in `base` (kNoPosition: not there; base has all its positions
// in the table) and, inversely, where each of base's ids stands in `side`. Fast where the two
// orders agree. False when two ids of `side` stand at one place.
bool PlaceIds(const json::TextTable& base, const json::TextTable& side,
              std::vector<uint32_t>& sideInBase, std::vector<uint32_t>& baseInSide);

// The element ids of an array as "@order" gives them: each "id" unchanged, null for none.
json::Value OrderIds(const json::Array& a);

// One segment of At from `v` (nullptr: missing); `more` when segments follow. The next value,
// or nullptr when the path does not exist; at the order of an array the walk ends: `order` is
// set and the array returned. elementOf(array, id) gives the first element whose text "id" is
// `id`, or nullptr.
template <class ElementOf>
const json::Value* AtStep(const json::Value* v, std::string_view s, bool more,
                          ElementOf&& elementOf, bool& order) {
  order = false;
  if (!v || ForbiddenSegment(s)) return nullptr;
  if (v->IsObject()) return v->Obj().Find(s);
  if (!v->IsArray() || s.empty() || s[0] != '@') return nullptr;
  if (s == kOrderSegment) {
    if (const json::Value* e = more ? elementOf(*v, kOrderId) : nullptr) return e;
    order = true;
    return v;
  }
  return elementOf(*v, s.substr(1));
}

}  // namespace projectdoc::detail
