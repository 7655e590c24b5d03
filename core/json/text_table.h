// Texts held by a tree, in list order, with a hash table from text to position that is filled
// only for the positions asked for. The texts stay where the tree holds them: comparing them by
// their values rarely needs to read their bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace json {

// A hash of a text's bytes, eight at a time with a multiply-xorshift mix: for tables of short
// texts that are hashed often, such as ids.
uint64_t HashText(std::string_view s);

class TextTable {
 public:
  // What Find gives for a text that is not in the table.
  static constexpr uint32_t kNoPosition = UINT32_MAX;

  // Empties the list and the table and makes room for `n` texts.
  void Clear(size_t n);
  // Appends a string held by a tree that outlives the table unchanged.
  void Append(const Value& text) { texts_.push_back(&text); }
  size_t size() const { return texts_.size(); }
  const Value& operator[](size_t i) const { return *texts_[i]; }
  // Puts the given positions in the table; false when one holds a text already there.
  bool Index(std::span<const uint32_t> positions);
  // Puts every position in the table; false when a text repeats.
  bool IndexAll();
  // The position of `text` among those in the table, or kNoPosition.
  uint32_t Find(std::string_view text) const;

 private:
  void Reset(size_t n);
  bool Add(uint32_t position);
  // Byte equality without a library call: most texts compared here are short.
  static bool SameBytes(std::string_view a, std::string_view b);
  std::vector<const Value*> texts_;
  // A slot holds the high half of the text's hash (compared before the text) and position + 1;
  // 0 is free.
  std::vector<uint64_t> slots_;
};

inline uint64_t HashText(std::string_view s) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  uint64_t h = (s.size() + 1) * kMul;
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  h *= 0xd6e8feb86659fd93ULL;
  return h ^ (h >> 32);
}

// Find is inline: the walks that pair ids call it once per element.
inline uint32_t TextTable::Find(std::string_view text) const {
  if (slots_.empty()) return kNoPosition;
  uint64_t h = HashText(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) return kNoPosition;
    uint32_t p = static_cast<uint32_t>(s) - 1;
    if (s >> 32 == h >> 32 && SameBytes(texts_[p]->Str(), text)) return p;
  }
}

inline bool TextTable::SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;  // one shared text
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace json
