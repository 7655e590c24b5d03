#include "core/json/text_table.h"

namespace json {

namespace {

// Byte equality without a library call: most texts compared here are short.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;  // one shared text
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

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

uint32_t TextTable::Find(std::string_view text) const {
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

}  // namespace json
