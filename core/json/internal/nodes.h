// Containers made in one step from values laid out one after the other (the parser's scratch
// stack), and trees freed in one go. Internal to the json package.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "core/json/value.h"

namespace json::detail {

// The orders in which the members of recent objects were sorted, by the keys they came with:
// records of one shape whose keys are not sorted, read one after another, are then sorted once.
// One per tree being built.
class KeyOrders {
 private:
  friend struct Nodes;
  static constexpr size_t kMaxKeys = 16;
  static constexpr int kSetBits = 3;
  struct Shape {
    uint8_t size = 0;
    uint8_t kept = 0;
    uint8_t order[kMaxKeys];
    uint64_t words[kMaxKeys][2];  // the keys' bytes as held in place
  };
  // Two ways per set of shapes, and which of them was used last.
  Shape shapes_[1 << kSetBits][2];
  uint8_t recent_[1 << kSetBits] = {};
};

struct Nodes {
  // Constructs at `to` (raw memory) the value at `from`, whose storage the caller then forgets
  // without destroying it: a move that leaves nothing behind to release.
  static void Relocate(Value* from, Value* to) noexcept { new (to) Value(Relocated{from}); }
  // Constructs at `out` (raw memory, which may be `items` itself) a new array holding the `n`
  // values at `items`, relocated into it.
  static void PlaceArray(Value* out, Value* items, size_t n);
  // The same for an object of the `n` members laid out at `items` as key, value, key, value...
  // (2n values) in reading order. Unless `sorted` says that their keys already ascend strictly,
  // they are sorted by key bytes (as remembered in `orders` when given) and of a repeated key
  // the last is kept, the others destroyed.
  static void PlaceObject(Value* out, Value* items, size_t n, bool sorted, KeyOrders* orders);
  // Constructs at `out` (raw memory) a string, or number text, of `s`. When `readable16`, the 16
  // bytes from `s.data()` may be read whatever the size of `s` (the padded input of a parse).
  [[gnu::always_inline]] static void PlaceString(Value* out, std::string_view s, bool readable16) {
    PlaceText(out, Value::kStrInline, Value::kStrHeap, s, readable16);
  }
  [[gnu::always_inline]] static void PlaceNumberText(Value* out, std::string_view s,
                                                     bool readable16) {
    PlaceText(out, Value::kTextInline, Value::kTextHeap, s, readable16);
  }
  // The bytes of a string held in place, its text from the third one on and zero-padded to
  // sixteen; nullptr for any other value.
  static const uint8_t* InPlaceText(const Value& v) noexcept {
    return v.bytes_[0] == Value::kStrInline ? v.bytes_ : nullptr;
  }
  // Frees the node `h` of a value tagged `tag` whose last holder let it go, and with it what
  // only that node held.
  static void Free(uint8_t tag, Heap* h) noexcept;

 private:
  static Heap* NewText(std::string_view s);
  // Free without its batch, and the release of a value's node that Free makes for each value
  // the node held.
  static void FreeTree(uint8_t tag, Heap* h) noexcept;
  static void LetGo(const Value& v) noexcept;
  [[gnu::always_inline]] static void PlaceText(Value* out, uint8_t inline_tag, uint8_t heap_tag,
                                               std::string_view s, bool readable16) {
    Value* v = new (out) Value;
    const size_t n = s.size();
    if (n > Value::kInlineMax) {
      v->SetHeap(heap_tag, NewText(s));
      return;
    }
    if (!readable16) {
      *v = Value::Text(static_cast<Value::Tag>(inline_tag), static_cast<Value::Tag>(heap_tag), s);
      return;
    }
    // Bytes 2-7 of the value hold the text's bytes 0-5 and bytes 8-15 its bytes 6-13, the rest
    // zero: two words read at once and masked to the text's size.
    static_assert(std::endian::native == std::endian::little && Value::kInlineMax == 14);
    uint64_t lo, hi;
    std::memcpy(&lo, s.data(), sizeof lo);
    std::memcpy(&hi, s.data() + 6, sizeof hi);
    const auto low_bytes = [](size_t k) {
      return k >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1;
    };
    lo = inline_tag | uint64_t{n} << 8 | (lo & low_bytes(n < 6 ? n : 6)) << 16;
    hi &= low_bytes(n > 6 ? n - 6 : 0);
    std::memcpy(v->bytes_, &lo, sizeof lo);
    std::memcpy(v->bytes_ + 8, &hi, sizeof hi);
  }
};

}  // namespace json::detail
