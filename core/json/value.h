// json::Value: the JSON tree every subsystem shares.
//
// Scalars are values; arrays and objects are shared by reference (copying a Value shares the
// container, Clone() copies it deeply), so a node found by a walk can be changed in place and
// containers have an identity. Numbers remember their form: exact decimal text as read, a 64-bit
// integer, or a double. Object members are kept in ascending byte order of their keys.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace json {

enum class Type : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
enum class NumberForm : uint8_t { kText, kInt, kDouble };

class Value;
struct Member;
class Array;
class Object;
namespace detail {
struct Heap;
}

class Value {
 public:
  Value() noexcept { bytes_[0] = kNull; }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(const Value& o) noexcept;
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value() { Release(); }

  static Value Bool(bool b) noexcept;
  static Value Int(int64_t i) noexcept;
  // A double; writers refuse NaN and infinities.
  static Value Double(double d) noexcept;
  // Exact decimal text; the caller guarantees it is a valid JSON number (see IsNumberText).
  static Value NumberText(std::string_view text);
  static Value String(std::string_view s);
  // Empty containers with room for `capacity` elements allocated with the node.
  static Value NewArray(size_t capacity = 0);
  static Value NewObject(size_t capacity = 0);

  Type type() const noexcept;
  bool IsNull() const noexcept { return bytes_[0] == kNull; }
  bool IsBool() const noexcept { return bytes_[0] == kFalse || bytes_[0] == kTrue; }
  bool IsNumber() const noexcept { return type() == Type::kNumber; }
  bool IsString() const noexcept { return bytes_[0] == kStrInline || bytes_[0] == kStrHeap; }
  bool IsArray() const noexcept { return bytes_[0] == kArray; }
  bool IsObject() const noexcept { return bytes_[0] == kObject; }

  // Scalars; calling one on another type is a programming error (checked by assert).
  bool AsBool() const noexcept { return bytes_[0] == kTrue; }
  NumberForm Form() const noexcept;
  int64_t AsInt() const noexcept;           // form kInt
  double AsDouble() const noexcept;         // form kDouble
  std::string_view NumberTextView() const;  // form kText
  std::string_view Str() const noexcept;    // strings

  // Containers; calling one on another type is a programming error (checked by assert).
  Array& Arr() const noexcept;
  Object& Obj() const noexcept;

  // Identity of an array or object (nullptr for scalars): equal when two Values share a node.
  const void* Identity() const noexcept;
  // Deep copy: new containers all the way down; strings and numbers are immutable and shared.
  Value Clone() const;
  // Same type, number form and payload, or the same node: equal without looking further.
  // False says nothing (two nodes may hold equal values).
  bool SameBits(const Value& o) const noexcept;
  // Two strings of equal bytes; short ones compare in place, shared ones by their node.
  static bool StrEqual(const Value& a, const Value& b) noexcept;

  // Object member lookup; nullptr when this is not an object or the key is absent.
  Value* Find(std::string_view key) const;

  // Byte order of two strings (the order of object keys); fast for short keys.
  static bool KeyLess(const Value& a, const Value& b) noexcept;
  // The first eight bytes of a string as a big-endian number, zero-padded: ordering two of
  // them orders the strings, unless they are equal.
  uint64_t KeyPrefix() const noexcept;

 private:
  enum Tag : uint8_t {
    kNull,
    kFalse,
    kTrue,
    kInt,
    kDouble,
    kTextInline,
    kTextHeap,
    kStrInline,
    kStrHeap,
    kArray,
    kObject
  };
  static constexpr size_t kInlineMax = 14;

  detail::Heap* heap() const noexcept {
    detail::Heap* h;
    std::memcpy(&h, bytes_ + 8, sizeof h);
    return h;
  }
  void SetHeap(uint8_t tag, detail::Heap* h) noexcept {
    bytes_[0] = tag;
    std::memcpy(bytes_ + 8, &h, sizeof h);
  }
  uint64_t Word(size_t at) const noexcept {
    uint64_t w;
    std::memcpy(&w, bytes_ + at, sizeof w);
    return w;
  }
  bool IsHeap() const noexcept {
    uint8_t t = bytes_[0];
    return t == kTextHeap || t == kStrHeap || t == kArray || t == kObject;
  }
  void Release() noexcept;
  void ReleaseHeap() noexcept;
  static Value Text(Tag inline_tag, Tag heap_tag, std::string_view s);
  std::string_view TextView() const noexcept;

  alignas(8) uint8_t bytes_[16];
};

struct Member {
  Value key;  // always a string
  Value value;
  std::string_view Key() const noexcept { return key.Str(); }
};

namespace detail {
// A growable array whose first block may be allocated together with the node that owns it, so
// a container read from text costs one allocation.
template <class T>
class Slots {
 public:
  Slots() = default;
  Slots(T* block, size_t capacity) : data_(block), cap_(capacity), block_(block) {}
  ~Slots() {
    clear();
    if (data_ != block_) ::operator delete(data_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  size_t size() const noexcept { return size_; }
  T* begin() const noexcept { return data_; }
  T* end() const noexcept { return data_ + size_; }
  T& operator[](size_t i) const noexcept { return data_[i]; }
  void reserve(size_t n) {
    if (n > cap_) Grow(n);
  }
  T& push_back(T v) {
    if (size_ == cap_) Grow(size_ + 1);
    new (data_ + size_) T(std::move(v));
    return data_[size_++];
  }
  // Builds the element in its place: no temporary to copy through.
  template <class... A>
  T& emplace_back(A&&... a) {
    if (size_ == cap_) return push_back(T{std::forward<A>(a)...});  // a may live here
    new (data_ + size_) T{std::forward<A>(a)...};
    return data_[size_++];
  }
  T& insert(size_t i, T v) {
    if (i == size_) return push_back(std::move(v));
    if (size_ == cap_) Grow(size_ + 1);
    new (data_ + size_) T(std::move(data_[size_ - 1]));
    for (size_t j = size_ - 1; j > i; --j) data_[j] = std::move(data_[j - 1]);
    data_[i] = std::move(v);
    ++size_;
    return data_[i];
  }
  void erase(size_t i) noexcept {
    for (size_t j = i; j + 1 < size_; ++j) data_[j] = std::move(data_[j + 1]);
    data_[--size_].~T();
  }
  void clear() noexcept {
    for (size_t i = size_; i > 0; --i) data_[i - 1].~T();
    size_ = 0;
  }

 private:
  void Grow(size_t want) {
    size_t cap = cap_ * 2 > want ? cap_ * 2 : (want < 4 ? 4 : want);
    T* fresh = static_cast<T*>(::operator new(cap * sizeof(T)));
    for (size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (data_ != block_) ::operator delete(data_);
    data_ = fresh;
    cap_ = cap;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  T* block_ = nullptr;  // storage allocated with the owning node, never freed on its own
};
}  // namespace detail

class Array {
 public:
  Array() = default;
  Array(Value* block, size_t capacity) : items_(block, capacity) {}

  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.size() == 0; }
  Value& operator[](size_t i) noexcept { return items_[i]; }
  const Value& operator[](size_t i) const noexcept { return items_[i]; }
  Value& push_back(Value v) { return items_.push_back(std::move(v)); }
  Value& insert(size_t i, Value v) { return items_.insert(i, std::move(v)); }
  void erase(size_t i) noexcept { items_.erase(i); }
  void clear() noexcept { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }
  Value* begin() noexcept { return items_.begin(); }
  Value* end() noexcept { return items_.end(); }
  const Value* begin() const noexcept { return items_.begin(); }
  const Value* end() const noexcept { return items_.end(); }

 private:
  friend class Value;  // Clone fills a copy without the checks of insertion
  detail::Slots<Value> items_;
};

class Object {
 public:
  Object() = default;
  Object(Member* block, size_t capacity) : members_(block, capacity) {}

  size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.size() == 0; }
  // nullptr when absent (a member holding null is present).
  Value* Find(std::string_view key) noexcept;
  const Value* Find(std::string_view key) const noexcept;
  bool Contains(std::string_view key) const noexcept { return Find(key) != nullptr; }
  // Inserts or replaces; returns the stored value. Appending keys in order costs O(1).
  Value& Set(std::string_view key, Value v);
  Value& Set(Value key, Value v);
  // Appends a member whose key sorts after every key present, as when copying the members of
  // another object in their order: no comparison is made (only an assert checks the order).
  template <class K, class V>
  Value& Append(K&& key, V&& v) {
    assert(key.IsString());
    assert(members_.size() == 0 || Value::KeyLess(members_[members_.size() - 1].key, key));
    return members_.emplace_back(std::forward<K>(key), std::forward<V>(v)).value;
  }
  // Removes; false when absent.
  bool Erase(std::string_view key) noexcept;
  // Replaces all members with those of `members` (moved from): sorted by key bytes, a
  // repeated key keeps its last value.
  void Assign(std::span<Member> members);
  // Members in ascending byte order of keys.
  std::span<Member> members() noexcept { return {members_.begin(), members_.size()}; }
  std::span<const Member> members() const noexcept { return {members_.begin(), members_.size()}; }
  Member* begin() noexcept { return members_.begin(); }
  Member* end() noexcept { return members_.end(); }
  const Member* begin() const noexcept { return members_.begin(); }
  const Member* end() const noexcept { return members_.end(); }

 private:
  size_t LowerBound(std::string_view key) const noexcept;
  detail::Slots<Member> members_;
};

namespace detail {
// Refcounted header of every heap node; strings keep their bytes right after the header.
struct Heap {
  std::atomic<uint32_t> refs{1};
};
struct StrHeap : Heap {
  size_t size = 0;
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};
struct ArrHeap : Heap {
  ArrHeap(Value* block, size_t capacity) : arr(block, capacity) {}
  Array arr;
};
struct ObjHeap : Heap {
  ObjHeap(Member* block, size_t capacity) : obj(block, capacity) {}
  Object obj;
};
}  // namespace detail

inline Value::Value(const Value& o) noexcept {
  std::memcpy(bytes_, o.bytes_, sizeof bytes_);
  if (IsHeap()) heap()->refs.fetch_add(1, std::memory_order_relaxed);
}
inline Value::Value(Value&& o) noexcept {
  std::memcpy(bytes_, o.bytes_, sizeof bytes_);
  o.bytes_[0] = kNull;
}
inline Value& Value::operator=(const Value& o) noexcept {
  if (this != &o) {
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
  o.bytes_[0] = kNull;
  Release();
  std::memcpy(bytes_, taken, sizeof bytes_);
  return *this;
}
inline void Value::Release() noexcept {
  if (IsHeap()) ReleaseHeap();
  bytes_[0] = kNull;
}
inline Type Value::type() const noexcept {
  static constexpr Type kTypes[] = {Type::kNull,   Type::kBool,   Type::kBool,   Type::kNumber,
                                    Type::kNumber, Type::kNumber, Type::kNumber, Type::kString,
                                    Type::kString, Type::kArray,  Type::kObject};
  return kTypes[bytes_[0]];
}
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
  if (bytes_[0] == kStrInline || bytes_[0] == kTextInline) {
    return {reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]};
  }
  auto* h = static_cast<const detail::StrHeap*>(heap());
  return {h->data(), h->size};
}
inline std::string_view Value::Str() const noexcept {
  assert(IsString());
  return TextView();
}
inline std::string_view Value::NumberTextView() const {
  assert(bytes_[0] == kTextInline || bytes_[0] == kTextHeap);
  return TextView();
}
inline Array& Value::Arr() const noexcept {
  assert(IsArray());
  return static_cast<detail::ArrHeap*>(heap())->arr;
}
inline Object& Value::Obj() const noexcept {
  assert(IsObject());
  return static_cast<detail::ObjHeap*>(heap())->obj;
}
inline const void* Value::Identity() const noexcept {
  return (bytes_[0] == kArray || bytes_[0] == kObject) ? heap() : nullptr;
}
inline bool Value::SameBits(const Value& o) const noexcept {
  if (bytes_[0] != o.bytes_[0]) return false;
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
  if (a.bytes_[0] == kStrInline) return a.Word(0) == b.Word(0) && a.Word(8) == b.Word(8);
  if (a.heap() == b.heap()) return true;
  std::string_view x = a.TextView(), y = b.TextView();
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}
inline Value* Value::Find(std::string_view key) const {
  return bytes_[0] == kObject ? Obj().Find(key) : nullptr;
}

// Exact structural equality: same types, same number forms and values (texts byte for byte,
// doubles by ==), same strings, same members in order. For tests and caches; documents compare
// numbers by value in their own packages.
bool Identical(const Value& a, const Value& b);

}  // namespace json
