// json::Value: the JSON tree every subsystem shares.
//
// Sharing and lifetime: scalars are values; arrays and objects are nodes shared by reference.
// Copying a Value shares its node, so a change made through one copy shows through every other;
// Clone() copies deeply, and Identity() tells whether two Values share a node. A node lives while
// a Value refers to it. Only a non-const Value gives a mutable container or member: a function
// that takes `const Value&` changes nothing through it (one that changes a tree takes `Value&`,
// or `Value` by value, which shares the node).
//
//   json::Value a = json::Value::NewArray();
//   json::Value b = a;                       // shares the node: b.Identity() == a.Identity()
//   b.Arr().push_back(json::Value::Int(1));  // a.Arr().size() == 1 as well
//   json::Value c = a.Clone();               // a new node: c.Identity() != a.Identity()
//   c.Arr().clear();                         // a and b still hold their element
//
// Numbers remember their form: exact decimal text as read, a 64-bit integer, or a double. Object
// members are kept in ascending byte order of their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/internal/slots.h"

namespace json {

enum class Type : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
enum class NumberForm : uint8_t { kText, kInt, kDouble };

class Array;
class Object;
namespace detail {
struct Heap;
struct Nodes;
struct Relocated;
}  // namespace detail

class Value {
 public:
  Value() noexcept;  // null
  Value(std::nullptr_t) noexcept;
  Value(const Value& o) noexcept;  // shares o's node
  Value(Value&& o) noexcept;       // o becomes null
  Value& operator=(const Value& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value();

  // Strings and number texts of up to this many bytes are held in place, without allocation.
  static constexpr size_t kInlineMax = 14;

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
  bool IsNull() const noexcept;
  bool IsBool() const noexcept;
  bool IsNumber() const noexcept;
  bool IsString() const noexcept;
  bool IsArray() const noexcept;
  bool IsObject() const noexcept;

  // Scalars; calling one on another type is a programming error (checked by assert).
  bool AsBool() const noexcept;
  NumberForm Form() const noexcept;
  int64_t AsInt() const noexcept;           // form kInt
  double AsDouble() const noexcept;         // form kDouble
  std::string_view NumberTextView() const;  // form kText
  std::string_view Str() const noexcept;    // strings

  // Containers; calling one on another type is a programming error (checked by assert). Only a
  // non-const Value gives them mutable.
  const Array& Arr() const noexcept;
  Array& Arr() noexcept;
  const Object& Obj() const noexcept;
  Object& Obj() noexcept;

  // Identity of an array or object (nullptr for scalars): equal when two Values share a node.
  const void* Identity() const noexcept;
  // Deep copy: new containers all the way down; strings and numbers are immutable and shared.
  Value Clone() const;
  // A new array or object holding this one's elements or members, which it shares; a scalar as
  // it is. What a caller changes at the top of the copy leaves this value alone.
  Value CopyTop() const;
  // Deep copy that shares nothing with this value, texts included, carved together: what a
  // long-lived cache keeps, so that it holds no memory of the tree it was made from.
  Value CloneUnshared() const;
  // Same type, number form and payload, or the same node: equal without looking further.
  // False says nothing (two nodes may hold equal values).
  bool SameBits(const Value& o) const noexcept;
  // Two strings of equal bytes; short ones compare in place, shared ones by their node.
  static bool StrEqual(const Value& a, const Value& b) noexcept;

  // Object member lookup; nullptr when this is not an object or the key is absent. The lenient
  // readers of core/json/member.h build on it.
  const Value* Find(std::string_view key) const noexcept;
  Value* Find(std::string_view key) noexcept;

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
  detail::Heap* heap() const noexcept;
  void SetHeap(uint8_t tag, detail::Heap* h) noexcept;
  uint64_t Word(size_t at) const noexcept;
  bool IsHeap() const noexcept;
  void Release() noexcept;
  void ReleaseHeap() noexcept;
  static Value Text(Tag inline_tag, Tag heap_tag, std::string_view s);
  // KeyLess when a key is not held in place.
  static bool KeyLessElsewhere(const Value& a, const Value& b) noexcept;
  friend class Object;          // compares short keys with the bytes of its members' keys
  friend struct detail::Nodes;  // builds and frees nodes without the checks of each step
  // Takes the bytes of a value whose storage its holder then forgets without destroying it.
  explicit Value(detail::Relocated from) noexcept;
  std::string_view TextView() const noexcept;

  alignas(8) uint8_t bytes_[16];
};

struct Member {
  Value key;  // always a string
  Value value;
  std::string_view Key() const noexcept { return key.Str(); }
};

class Array {
 public:
  Array() = default;
  Array(Value* block, size_t capacity);

  size_t size() const noexcept;
  bool empty() const noexcept;
  Value& operator[](size_t i) noexcept;
  const Value& operator[](size_t i) const noexcept;
  Value& push_back(Value v);
  Value& insert(size_t i, Value v);
  void erase(size_t i) noexcept;
  void clear() noexcept;
  void reserve(size_t n);
  Value* begin() noexcept;
  Value* end() noexcept;
  const Value* begin() const noexcept;
  const Value* end() const noexcept;

 private:
  friend class Value;  // Clone fills a copy without the checks of insertion
  friend struct detail::Nodes;
  detail::Slots<Value> items_;
};

class Object {
 public:
  Object() = default;
  Object(Member* block, size_t capacity);

  size_t size() const noexcept;
  bool empty() const noexcept;
  // nullptr when absent (a member holding null is present).
  Value* Find(std::string_view key) noexcept;
  const Value* Find(std::string_view key) const noexcept;
  // The same with the key as a string Value: short keys compare eight bytes at a time in place.
  Value* Find(const Value& key) noexcept;
  const Value* Find(const Value& key) const noexcept;
  bool Contains(std::string_view key) const noexcept;
  // Inserts or replaces; returns the stored value. Appending keys in order costs O(1).
  Value& Set(std::string_view key, Value v);
  Value& Set(Value key, Value v);
  // Appends a member whose key sorts after every key present, as when copying the members of
  // another object in their order: no comparison is made (only an assert checks the order).
  template <class K, class V>
  Value& Append(K&& key, V&& v);
  // Removes; false when absent.
  bool Erase(std::string_view key) noexcept;
  // Replaces all members with those of `members` (moved from): sorted by key bytes, a
  // repeated key keeps its last value.
  void Assign(std::span<Member> members);
  // Members in ascending byte order of keys.
  std::span<Member> members() noexcept;
  std::span<const Member> members() const noexcept;
  Member* begin() noexcept;
  Member* end() noexcept;
  const Member* begin() const noexcept;
  const Member* end() const noexcept;

 private:
  size_t LowerBound(std::string_view key) const noexcept;
  size_t LowerBound(const Value& key) const noexcept;
  // LowerBound for a key longer than Value::kInlineMax.
  size_t LowerBoundLong(std::string_view key) const noexcept;
  // Whether the key of `m` sorts before the short key `key`, given as it is held in place:
  // `words` are the big-endian numbers of its bytes 0-7 and 6-13, zero-padded.
  static bool BeforeShort(const Member& m, const uint64_t (&words)[2],
                          std::string_view key) noexcept;
  // The position of `key`, or size() when absent.
  size_t IndexOf(std::string_view key) const noexcept;
  size_t IndexOf(const Value& key) const noexcept;
  // The value at position `i`, or nullptr for size().
  Value* At(size_t i) noexcept;
  const Value* At(size_t i) const noexcept;
  friend struct detail::Nodes;
  detail::Slots<Member> members_;
};

// Exact structural equality: same types, same number forms and values (texts byte for byte,
// doubles by ==), same strings, same members in order. For tests and caches; documents compare
// numbers by value in their own packages.
bool Identical(const Value& a, const Value& b);

}  // namespace json

#include "core/json/internal/value_inl.h"
