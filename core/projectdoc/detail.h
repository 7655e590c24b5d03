// Helpers shared by the document operations of this package (not part of its API).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace projectdoc::detail {

// A change path under walk: segments view the documents' own texts; an element segment holds
// the id and stands for "@" + id.
struct WalkSegment {
  std::string_view text;
  bool element;
};
using WalkPath = std::vector<WalkSegment>;
// The change path that a walk path stands for.
inline std::vector<std::string> materialize(const WalkPath& path) {
  std::vector<std::string> p;
  p.reserve(path.size());
  for (const WalkSegment& s : path) {
    p.push_back(s.element ? "@" + std::string(s.text) : std::string(s.text));
  }
  return p;
}

// Same() on values that may be missing (nullptr).
bool same(const json::Value* a, const json::Value* b);
// A hash that agrees with same(): values that are the same hash alike.
uint64_t hashValue(const json::Value& v);
inline uint64_t hashText(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Byte equality without a library call: most texts compared here are short.
inline bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The member `key` of an object, by a binary search on the keys' leading bytes.
inline json::Value* findMember(const json::Object& o, const json::Value& key) {
  auto ms = const_cast<json::Object&>(o).members();
  size_t lo = 0, hi = ms.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (json::Value::KeyLess(ms[mid].key, key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < ms.size() && !json::Value::KeyLess(key, ms[lo].key)) return &ms[lo].value;
  return nullptr;
}

// The member `key` of `v`, or nullptr when `v` is missing, no object or lacks it.
inline const json::Value* member(const json::Value* v, std::string_view key) {
  if (!v || !v->IsObject()) return nullptr;
  return findMember(v->Obj(), json::Value::String(key));
}
// The member "id" of an object, found by a scan that stops at the first name past it.
inline const json::Value* idMember(const json::Value* v) {
  if (!v || !v->IsObject()) return nullptr;
  for (const json::Member& m : v->Obj()) {
    std::string_view k = m.Key();
    if (!k.empty() && static_cast<unsigned char>(k[0]) > 'i') return nullptr;
    if (k.size() == 2 && k[0] == 'i' && k[1] == 'd') return &m.value;
  }
  return nullptr;
}
// The "id" of an object when it is text, or nullptr.
inline const json::Value* textId(const json::Value* v) {
  const json::Value* id = idMember(v);
  return id && id->IsString() ? id : nullptr;
}

// The text of a string member, or nullptr.
inline const json::Value* textMember(const json::Value* v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->IsString() ? m : nullptr;
}

// Calls f(key, ma, mb, mc) for every member name of the objects a, b and c (nullptr or a
// non-object counts as empty) in ascending byte order, with each object's member or nullptr.
template <class F>
void forEachKey(const json::Value* a, const json::Value* b, const json::Value* c, F&& f) {
  std::span<const json::Member> ms[3];
  const json::Value* vs[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    if (vs[i] && vs[i]->IsObject()) ms[i] = vs[i]->Obj().members();
  }
  size_t pos[3] = {0, 0, 0};
  for (;;) {
    const json::Member* heads[3];
    const json::Member* first = nullptr;
    bool allEqual = true;
    for (int i = 0; i < 3; ++i) {
      heads[i] = pos[i] < ms[i].size() ? &ms[i][pos[i]] : nullptr;
      if (!heads[i]) continue;
      if (!first) {
        first = heads[i];
      } else if (allEqual && !sameBytes(first->Key(), heads[i]->Key())) {
        allEqual = false;
      }
    }
    if (!first) return;
    // Objects of one document family mostly share their member names: when every head holds
    // the same name it is the least one.
    const json::Member* least = first;
    if (!allEqual) {
      for (int i = 0; i < 3; ++i) {
        if (heads[i] && json::Value::KeyLess(heads[i]->key, least->key)) least = heads[i];
      }
    }
    std::string_view key = least->Key();
    const json::Value* found[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      if (heads[i] && (allEqual || sameBytes(heads[i]->Key(), key))) {
        found[i] = &heads[i]->value;
        ++pos[i];
      }
    }
    f(key, found[0], found[1], found[2]);
  }
}

// A set of positions addressed by text: open addressing over hashes, the texts themselves
// supplied by the caller (textOf(position)) so that nothing is copied.
class TextIndex {
 public:
  void Reset(size_t n) {
    size_t cap = 8;
    while (cap < n * 2) cap *= 2;
    slots_.assign(cap, 0);
  }
  // The position of `text`, or -1.
  template <class TextOf>
  int64_t Find(std::string_view text, TextOf&& textOf) const {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = hashText(text) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) return -1;
      if (sameBytes(textOf(s - 1), text)) return s - 1;
    }
  }
  // Adds `position` under `text`; false (and nothing added) when the text is already there.
  template <class TextOf>
  bool Insert(std::string_view text, uint32_t position, TextOf&& textOf) {
    size_t mask = slots_.size() - 1;
    for (size_t i = hashText(text) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) {
        slots_[i] = position + 1;
        return true;
      }
      if (sameBytes(textOf(s - 1), text)) return false;
    }
  }

 private:
  std::vector<uint32_t> slots_;  // position + 1; 0 is free
};

}  // namespace projectdoc::detail
