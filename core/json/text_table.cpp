/*
 * Fills the hash table over the texts list: Index and IndexAll first size the slots, then insert
 * each given position by linear probing and stop with false at the first text already present. The
 * list itself is never changed here.
 */
#include "core/json/text_table.h"

namespace json {

void TextTable::Clear(size_t n) {
  texts_.clear();
  texts_.reserve(n);
  slots_.clear();
}

bool TextTable::Index(std::span<const uint32_t> positions) {
  Reset(positions.size());
  for (uint32_t p : positions) {
    if (!Add(p)) return false;
  }
  return true;
}

bool TextTable::IndexAll() {
  Reset(texts_.size());
  for (uint32_t p = 0; p < texts_.size(); ++p) {
    if (!Add(p)) return false;
  }
  return true;
}

void TextTable::Reset(size_t n) {
  size_t cap = 8;
  while (cap < n * 2) cap *= 2;
  // The slot count is the smallest power of two that is at least 8 and at least twice the count,
  // e.g. 16 for 5 texts, so a mask wraps the probe and a free slot always ends it.
  slots_.assign(cap, 0);
}

bool TextTable::Add(uint32_t position) {
  std::string_view text = texts_[position]->Str();
  uint64_t h = HashText(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) {
      slots_[i] = (h >> 32 << 32) | (uint64_t{position} + 1);
      return true;
    }
    if (s >> 32 == h >> 32 && SameBytes(texts_[static_cast<uint32_t>(s) - 1]->Str(), text)) {
      return false;
    }
  }
}

}  // namespace json
