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

// Same() on values that may be missing (nullptr).
bool same(const json::Value* a, const json::Value* b);
// A hash that agrees with same(): values that are the same hash alike.
uint64_t hashValue(const json::Value& v);
inline uint64_t hashText(std::string_view s) { return std::hash<std::string_view>{}(s); }

// The member `key` of `v`, or nullptr when `v` is missing, no object or lacks it.
inline const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->IsObject() ? v->Obj().Find(key) : nullptr;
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
    const json::Value* least = nullptr;
    for (int i = 0; i < 3; ++i) {
      if (pos[i] < ms[i].size() && (!least || json::Value::KeyLess(ms[i][pos[i]].key, *least))) {
        least = &ms[i][pos[i]].key;
      }
    }
    if (!least) return;
    std::string_view key = least->Str();
    const json::Value* found[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      if (pos[i] < ms[i].size() && ms[i][pos[i]].Key() == key) found[i] = &ms[i][pos[i]++].value;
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
      if (textOf(s - 1) == text) return s - 1;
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
      if (textOf(s - 1) == text) return false;
    }
  }

 private:
  std::vector<uint32_t> slots_;  // position + 1; 0 is free
};

}  // namespace projectdoc::detail
