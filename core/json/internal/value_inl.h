// The inline bodies of json::Value, json::Array and json::Object and the heap nodes behind them.
// Included by core/json/value.h only.
#pragma once

#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace json {

namespace detail {
// A value moved bit for bit (see Value(detail::Relocated)).
struct Relocated {
  // The Value(Relocated) constructor copies these bytes without adding a reference, so afterwards
  // the source's node must not be released a second time through it.
  Value* from;
};
// Refcounted header of every heap node; strings keep their bytes right after the header.
struct Heap {
  // A new node has one holder, the Value that makes it; each copy construction adds one.
  std::atomic<uint32_t> refs{1};
  bool in_slab = false;  // carved from a slab (core/json/internal/slab.h)
};
// data() points just past the header, so the block holding a StrHeap needs room for `size` bytes
// after it.
struct StrHeap : Heap {
  size_t size = 0;
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};
// The block given here is the first storage of the Slots inside, so an array whose elements fit in
// it needs no further allocation.
struct ArrHeap : Heap {
  ArrHeap(Value* block, size_t capacity) : arr(block, capacity) {}
  Array arr;
};
struct ObjHeap : Heap {
  ObjHeap(Member* block, size_t capacity) : obj(block, capacity) {}
  Object obj;
};

// The first member that `before` does not hold to sort before the key sought (a binary search).
template <class Before>
size_t FirstNotBefore(std::span<const Member> members, Before before) {
  size_t lo = 0, hi = members.size();
  while (lo < hi) {
    // Written as lo + (hi - lo) / 2 so the sum cannot overflow.
    size_t mid = lo + (hi - lo) / 2;
    if (before(members[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Returns members.size() when every member sorts before the key. For keys "a", "c", "e" and
  // sought "d": mid 1 ("c" before) makes lo 2, mid 2 ("e" not before) makes hi 2, and the result
  // is 2.
  return lo;
}
// Eight bytes from `p` as a big-endian number: ordering two of them orders the bytes.
inline uint64_t BigEndianWord(const uint8_t* p) noexcept {
  uint64_t x;
  // memcpy because `p` may be unaligned (keys start at bytes_ + 2).
  std::memcpy(&x, p, sizeof x);
  // After the swap the first byte is the most significant, so comparing two words as integers
  // compares their bytes as memcmp would.
  if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
  return x;
}
}  // namespace detail

// ---- Value: storage

inline detail::Heap* Value::heap() const noexcept {
  detail::Heap* h;
  // The node pointer sits at bytes_ + 8 and is read with memcpy, which asks nothing of its
  // alignment.
  std::memcpy(&h, bytes_ + 8, sizeof h);
  return h;
}
// Overwrites the tag and pointer without releasing what was held; the caller must already have
// released it or never held a node.
inline void Value::SetHeap(uint8_t tag, detail::Heap* h) noexcept {
  bytes_[0] = tag;
  std::memcpy(bytes_ + 8, &h, sizeof h);
}
inline uint64_t Value::Word(size_t at) const noexcept {
  uint64_t w;
  std::memcpy(&w, bytes_ + at, sizeof w);
  return w;
}
inline bool Value::IsHeap() const noexcept {
  uint8_t t = bytes_[0];
  // These are the only tags whose word at offset 8 is a node pointer; copies and Release touch
  // reference counts only for them.
  return t == kTextHeap || t == kStrHeap || t == kArray || t == kObject;
}

// ---- Value: life

inline Value::Value() noexcept { bytes_[0] = kNull; }
inline Value::Value(std::nullptr_t) noexcept : Value() {}
inline Value::Value(detail::Relocated r) noexcept {
  // Bits only: no reference is added (see detail::Relocated).
  std::memcpy(bytes_, r.from->bytes_, sizeof bytes_);
}
inline Value::Value(const Value& o) noexcept {
  std::memcpy(bytes_, o.bytes_, sizeof bytes_);
  // Relaxed ordering is enough: the source already holds a reference, so the node cannot be freed
  // while the count goes up.
  if (IsHeap()) heap()->refs.fetch_add(1, std::memory_order_relaxed);
}
inline Value::Value(Value&& o) noexcept {
  std::memcpy(bytes_, o.bytes_, sizeof bytes_);
  // Only the tag is cleared; the leftover pointer bytes are ignored because kNull is not a heap
  // tag, so the reference moves over without a count change.
  o.bytes_[0] = kNull;
}
inline Value& Value::operator=(const Value& o) noexcept {
  if (this != &o) {
    // Copying first adds a reference to o's node before this Value releases its own, so assigning
    // an element of this Value's own container (v = v.Arr()[0]) keeps that element's node alive.
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}
inline Value& Value::operator=(Value&& o) noexcept {
  // Take o's bytes before releasing: o may live inside the container this Value releases
  // (v = std::move(v.Arr()[0])).
  uint8_t taken[sizeof bytes_];
  std::memcpy(taken, o.bytes_, sizeof bytes_);
  // Nulling o before Release means that when o lives in the released container, its destructor
  // finds nothing to release, and the reference is counted once, in `taken`.
  o.bytes_[0] = kNull;
  Release();
  std::memcpy(bytes_, taken, sizeof bytes_);
  return *this;
}
inline Value::~Value() { Release(); }
inline void Value::Release() noexcept {
  if (IsHeap()) ReleaseHeap();
  // The tag becomes null after releasing, so a second Release, as in the destructor that follows
  // an assignment, does nothing.
  bytes_[0] = kNull;
}

// ---- Value: types and scalars

inline Type Value::type() const noexcept {
  // Indexed by the tag itself, so each tag's numeric value must be the index of its type here: two
  // tags map to bool, four to number, two to string.
  static constexpr Type kTypes[] = {Type::kNull,   Type::kBool,   Type::kBool,   Type::kNumber,
                                    Type::kNumber, Type::kNumber, Type::kNumber, Type::kString,
                                    Type::kString, Type::kArray,  Type::kObject};
  return kTypes[bytes_[0]];
}
inline bool Value::IsNull() const noexcept { return bytes_[0] == kNull; }
inline bool Value::IsBool() const noexcept { return bytes_[0] == kFalse || bytes_[0] == kTrue; }
// Goes through type() because four tags denote numbers.
inline bool Value::IsNumber() const noexcept { return type() == Type::kNumber; }
inline bool Value::IsString() const noexcept {
  return bytes_[0] == kStrInline || bytes_[0] == kStrHeap;
}
inline bool Value::IsArray() const noexcept { return bytes_[0] == kArray; }
inline bool Value::IsObject() const noexcept { return bytes_[0] == kObject; }

// Every tag other than kTrue reads as false, including tags that are not booleans.
inline bool Value::AsBool() const noexcept { return bytes_[0] == kTrue; }
inline NumberForm Value::Form() const noexcept {
  switch (bytes_[0]) {
    case kInt:
      return NumberForm::kInt;
    case kDouble:
      return NumberForm::kDouble;
    default:
      return NumberForm::kText;
  }
}
inline int64_t Value::AsInt() const noexcept {
  assert(bytes_[0] == kInt);
  int64_t i;
  std::memcpy(&i, bytes_ + 8, sizeof i);
  return i;
}
inline double Value::AsDouble() const noexcept {
  assert(bytes_[0] == kDouble);
  double d;
  std::memcpy(&d, bytes_ + 8, sizeof d);
  return d;
}
inline std::string_view Value::TextView() const noexcept {
  // Inline texts keep their length in bytes_[1] and their bytes from bytes_ + 2; any other tag is
  // taken to point to a StrHeap, so callers check the tag first.
  if (bytes_[0] == kStrInline || bytes_[0] == kTextInline) {
    return {reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]};
  }
  auto* h = static_cast<const detail::StrHeap*>(heap());
  return {h->data(), h->size};
}
// Keys held in place are zero-padded: their bytes 0-7, then 6-13, as big-endian numbers, then
// their lengths, order them as their bytes do (a key that is a prefix of another sorts first).
inline bool Value::KeyLess(const Value& a, const Value& b) noexcept {
  if (a.bytes_[0] != kStrInline || b.bytes_[0] != kStrInline) return KeyLessElsewhere(a, b);
  uint64_t x = detail::BigEndianWord(a.bytes_ + 2), y = detail::BigEndianWord(b.bytes_ + 2);
  if (x != y) return x < y;
  // The second word covers key bytes 6-13; bytes 6 and 7 are compared again, harmlessly, since
  // they were equal in the first word.
  x = detail::BigEndianWord(a.bytes_ + 8);
  y = detail::BigEndianWord(b.bytes_ + 8);
  if (x != y) return x < y;
  // Equal padded bytes with different lengths can only come from trailing zero bytes: "a" against
  // "a" followed by a NUL byte compares equal up to here and is ordered by length, 1 before 2.
  return a.bytes_[1] < b.bytes_[1];
}
inline std::string_view Value::Str() const noexcept {
  assert(IsString());
  return TextView();
}
inline std::string_view Value::NumberTextView() const {
  assert(bytes_[0] == kTextInline || bytes_[0] == kTextHeap);
  return TextView();
}

// ---- Value: containers

inline const Array& Value::Arr() const noexcept {
  assert(IsArray());
  // The reference points into the node and stays valid only while some Value holds that node.
  return static_cast<const detail::ArrHeap*>(heap())->arr;
}
inline Array& Value::Arr() noexcept {
  assert(IsArray());
  return static_cast<detail::ArrHeap*>(heap())->arr;
}
inline const Object& Value::Obj() const noexcept {
  assert(IsObject());
  return static_cast<const detail::ObjHeap*>(heap())->obj;
}
inline Object& Value::Obj() noexcept {
  assert(IsObject());
  return static_cast<detail::ObjHeap*>(heap())->obj;
}
inline const void* Value::Identity() const noexcept {
  // Only containers have an identity: two strings sharing one node still give nullptr, so equal
  // identities mean the same Array or Object node.
  return (bytes_[0] == kArray || bytes_[0] == kObject) ? heap() : nullptr;
}
inline bool Value::SameBits(const Value& o) const noexcept {
  if (bytes_[0] != o.bytes_[0]) return false;
  // The default covers numbers and heap texts. For numbers, equal bits differ from equal values
  // (0.0 and -0.0 differ). For heap tags the pointer is compared, so equal texts in separate nodes
  // differ.
  switch (bytes_[0]) {
    case kNull:
    case kFalse:
    case kTrue:
      return true;
    case kTextInline:
    case kStrInline:
      return Word(0) == o.Word(0) && Word(8) == o.Word(8);  // zero-padded
    default:
      return Word(8) == o.Word(8);
  }
}
inline bool Value::StrEqual(const Value& a, const Value& b) noexcept {
  assert(a.IsString() && b.IsString());
  // Texts of up to kInlineMax bytes are always in place and longer ones never: equal strings
  // have equal tags.
  if (a.bytes_[0] != b.bytes_[0]) return false;
  // The 16 bytes hold the tag, the length and the zero-padded text, so equal words mean equal
  // strings.
  if (a.bytes_[0] == kStrInline) return a.Word(0) == b.Word(0) && a.Word(8) == b.Word(8);
  // One shared node: equal without reading the bytes.
  if (a.heap() == b.heap()) return true;
  std::string_view x = a.TextView(), y = b.TextView();
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}
inline const Value* Value::Find(std::string_view key) const noexcept {
  // A non-object has no members, so it gives nullptr for any key.
  return bytes_[0] == kObject ? Obj().Find(key) : nullptr;
}
inline Value* Value::Find(std::string_view key) noexcept {
  return bytes_[0] == kObject ? Obj().Find(key) : nullptr;
}

// ---- Array

inline Array::Array(Value* block, size_t capacity) : items_(block, capacity) {}
inline size_t Array::size() const noexcept { return items_.size(); }
inline bool Array::empty() const noexcept { return items_.size() == 0; }
inline Value& Array::operator[](size_t i) noexcept { return items_[i]; }
inline const Value& Array::operator[](size_t i) const noexcept { return items_[i]; }
// `v` is taken by value, so an argument copied from an element of this array already lives outside
// the storage that Grow may free.
inline Value& Array::push_back(Value v) { return items_.push_back(std::move(v)); }
inline Value& Array::insert(size_t i, Value v) { return items_.insert(i, std::move(v)); }
// Moves the later elements down one place; `i` must be below size().
inline void Array::erase(size_t i) noexcept { items_.erase(i); }
inline void Array::clear() noexcept { items_.clear(); }
inline void Array::reserve(size_t n) { items_.reserve(n); }
inline Value* Array::begin() noexcept { return items_.begin(); }
inline Value* Array::end() noexcept { return items_.end(); }
inline const Value* Array::begin() const noexcept { return items_.begin(); }
inline const Value* Array::end() const noexcept { return items_.end(); }

// ---- Object

inline Object::Object(Member* block, size_t capacity) : members_(block, capacity) {}
inline size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.size() == 0; }
inline bool Object::Contains(std::string_view key) const noexcept { return Find(key) != nullptr; }
template <class K, class V>
Value& Object::Append(K&& key, V&& v) {
  assert(key.IsString());
  // Keys must arrive in strictly rising order, which keeps the members sorted and free of
  // duplicates for the binary searches below.
  assert(members_.size() == 0 || Value::KeyLess(members_[members_.size() - 1].key, key));
  return members_.emplace_back(std::forward<K>(key), std::forward<V>(v)).value;
}
inline std::span<Member> Object::members() noexcept { return {members_.begin(), members_.size()}; }
inline std::span<const Member> Object::members() const noexcept {
  return {members_.begin(), members_.size()};
}
inline Member* Object::begin() noexcept { return members_.begin(); }
inline Member* Object::end() noexcept { return members_.end(); }
inline const Member* Object::begin() const noexcept { return members_.begin(); }
inline const Member* Object::end() const noexcept { return members_.end(); }
// Lookups are inline: the document walks look up short keys often. A short key is compared as
// the keys held in place are: two big-endian words of its zero-padded bytes, then its length,
// which orders texts of up to kInlineMax bytes as their bytes do.
inline bool Object::BeforeShort(const Member& m, const uint64_t (&words)[2],
                                std::string_view key) noexcept {
  const Value& k = m.key;
  // A key held elsewhere is longer than any short key.
  if (k.bytes_[0] != Value::kStrInline) return k.TextView() < key;
  const uint64_t w0 = detail::BigEndianWord(k.bytes_ + 2);
  if (w0 != words[0]) return w0 < words[0];
  const uint64_t w1 = detail::BigEndianWord(k.bytes_ + 8);
  if (w1 != words[1]) return w1 < words[1];
  // Equal padded bytes: the shorter key sorts first, as KeyLess does for keys held in place.
  return k.bytes_[1] < key.size();
}
inline size_t Object::LowerBound(std::string_view key) const noexcept {
  // A long key cannot equal any key held in place, so it takes the other path.
  if (key.size() > Value::kInlineMax) return LowerBoundLong(key);
  // Lays the key out as a key held in place is (zero-padded from byte 2), so its two words are
  // computed once, outside the search.
  uint8_t bytes[16] = {};
  // memcpy must not get an empty view's pointer, which may be null.
  if (!key.empty()) std::memcpy(bytes + 2, key.data(), key.size());
  const uint64_t words[2] = {detail::BigEndianWord(bytes + 2), detail::BigEndianWord(bytes + 8)};
  return detail::FirstNotBefore(members(),
                                [&](const Member& m) { return BeforeShort(m, words, key); });
}
inline size_t Object::IndexOf(std::string_view key) const noexcept {
  size_t i = LowerBound(key);
  // LowerBound gives the first member not before the key; only an equal key there is a hit.
  // Otherwise the result is size(), which At turns into nullptr.
  return i < members_.size() && members_[i].Key() == key ? i : members_.size();
}
inline Value* Object::Find(std::string_view key) noexcept { return At(IndexOf(key)); }
inline const Value* Object::Find(std::string_view key) const noexcept { return At(IndexOf(key)); }
inline size_t Object::LowerBound(const Value& key) const noexcept {
  // `key` must be a string Value; KeyLess handles any mix of keys held in place and elsewhere.
  return detail::FirstNotBefore(members(),
                                [&key](const Member& m) { return Value::KeyLess(m.key, key); });
}
inline size_t Object::IndexOf(const Value& key) const noexcept {
  size_t i = LowerBound(key);
  // Neither key before the other means equal under KeyLess's order.
  return i < members_.size() && !Value::KeyLess(key, members_[i].key) ? i : members_.size();
}
inline Value* Object::Find(const Value& key) noexcept { return At(IndexOf(key)); }
inline const Value* Object::Find(const Value& key) const noexcept { return At(IndexOf(key)); }
inline Value* Object::At(size_t i) noexcept {
  // Any index from size() up gives nullptr, which is how IndexOf's miss becomes a null Find.
  return i < members_.size() ? &members_[i].value : nullptr;
}
inline const Value* Object::At(size_t i) const noexcept {
  return i < members_.size() ? &members_[i].value : nullptr;
}

}  // namespace json
