// An index from texts to numbers in which the first insertion of a text wins. The texts live in one
// buffer and the table is open-addressed, so building an index of many short keys costs no
// allocation per key.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

class firstKeyIndex {
 public:
  // Room for `keys` keys of `bytes` bytes in all.
  void reserve(size_t keys, size_t bytes) {
    arena_.reserve(bytes);
    size_t size = 16;
    while (size < keys * 2) size *= 2;
    if (size > slots_.size()) rehash(size);
  }
  // Enters the text made of `pieces` with `value` unless it is empty or already entered.
  void insert(std::initializer_list<std::string_view> pieces, uint32_t value) {
    const size_t start = arena_.size();
    for (std::string_view piece : pieces) arena_.append(piece);
    const std::string_view key(arena_.data() + start, arena_.size() - start);
    if (key.empty()) return;
    if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const uint64_t hash = std::hash<std::string_view>()(key);
    size_t at = hash & (slots_.size() - 1);
    for (; slots_[at].value != kEmpty; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].hash == hash && text(slots_[at]) == key) {
        arena_.resize(start);
        return;
      }
    }
    slots_[at] = {hash, static_cast<uint32_t>(start), static_cast<uint32_t>(key.size()), value};
    ++used_;
  }
  // The value entered for `key`.
  std::optional<uint32_t> find(std::string_view key) const {
    if (slots_.empty() || key.empty()) return std::nullopt;
    const uint64_t hash = std::hash<std::string_view>()(key);
    for (size_t at = hash & (slots_.size() - 1); slots_[at].value != kEmpty;
         at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].hash == hash && text(slots_[at]) == key) return slots_[at].value;
    }
    return std::nullopt;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct slot {
    uint64_t hash = 0;
    uint32_t offset = 0, length = 0;
    uint32_t value = kEmpty;
  };
  std::string_view text(const slot& s) const { return {arena_.data() + s.offset, s.length}; }
  void rehash(size_t size) {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(size, slot{});
    for (const slot& s : old) {
      if (s.value == kEmpty) continue;
      size_t at = s.hash & (size - 1);
      while (slots_[at].value != kEmpty) at = (at + 1) & (size - 1);
      slots_[at] = s;
    }
  }

  std::string arena_;
  std::vector<slot> slots_;
  size_t used_ = 0;
};

}  // namespace authoring
