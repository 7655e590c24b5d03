/*
 * An insert-only hash set of string views, using linear probing over a power-of-two table that
 * doubles whenever it would pass half full.
 */
#include "core/authoring/engine/textset.h"

#include <bit>
#include <functional>
#include <utility>

namespace authoring {

// Rounds 2 * expected + 16 up to a power of two, e.g. 1 gives 32 slots, so the probe mask stays
// valid.
textSet::textSet(size_t expected) : slots_(std::bit_ceil(2 * expected + 16)) {}

bool textSet::insert(std::string_view text) {
  if (text.empty()) return !std::exchange(empty_, true);
  if (2 * (size_ + 1) > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(text)&mask;; i = (i + 1) & mask) {
    if (slots_[i].data() == nullptr) {
      slots_[i] = text;
      ++size_;
      return true;
    }
    if (slots_[i] == text) return false;
  }
}

void textSet::grow() {
  std::vector<std::string_view> old(2 * slots_.size());
  old.swap(slots_);
  size_ = 0;
  for (std::string_view text : old) {
    if (text.data() != nullptr) insert(text);
  }
}

}  // namespace authoring
