#include "core/json/value.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <vector>

#include "core/json/internal/slab.h"

namespace json {

namespace {

detail::StrHeap* NewStrHeap(std::string_view s) {
  bool in_slab;
  void* mem = detail::AllocateBlock(sizeof(detail::StrHeap) + s.size(), in_slab);
  auto* h = new (mem) detail::StrHeap();
  h->in_slab = in_slab;
  h->size = s.size();
  if (!s.empty()) std::memcpy(h->data(), s.data(), s.size());
  return h;
}

bool ByteLess(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

bool Value::KeyLessElsewhere(const Value& a, const Value& b) noexcept {
  return ByteLess(a.TextView(), b.TextView());
}

uint64_t Value::KeyPrefix() const noexcept {
  static_assert(kInlineMax >= 8);  // a text on the heap has more than eight bytes
  if (bytes_[0] == kStrInline) return detail::BigEndianWord(bytes_ + 2);
  return detail::BigEndianWord(reinterpret_cast<const uint8_t*>(TextView().data()));
}

namespace {

// A container node with room for `capacity` elements right after it.
template <class Node, class Elem>
Node* NewNode(size_t capacity) {
  static_assert(sizeof(Node) % alignof(Elem) == 0);
  bool in_slab;
  void* mem = detail::AllocateBlock(sizeof(Node) + capacity * sizeof(Elem), in_slab);
  auto* node =
      new (mem) Node(reinterpret_cast<Elem*>(static_cast<char*>(mem) + sizeof(Node)), capacity);
  node->in_slab = in_slab;
  return node;
}

template <class Node>
void DeleteNode(Node* node) {
  bool in_slab = node->in_slab;
  node->~Node();
  detail::FreeBlock(node, in_slab);
}

}  // namespace

Value Value::Bool(bool b) noexcept {
  Value v;
  v.bytes_[0] = b ? kTrue : kFalse;
  return v;
}

Value Value::Int(int64_t i) noexcept {
  Value v;
  v.bytes_[0] = kInt;
  std::memcpy(v.bytes_ + 8, &i, sizeof i);
  return v;
}

Value Value::Double(double d) noexcept {
  Value v;
  v.bytes_[0] = kDouble;
  std::memcpy(v.bytes_ + 8, &d, sizeof d);
  return v;
}

Value Value::Text(Tag inline_tag, Tag heap_tag, std::string_view s) {
  Value v;
  if (s.size() <= kInlineMax) {
    std::memset(v.bytes_ + 1, 0, sizeof v.bytes_ - 1);
    v.bytes_[0] = inline_tag;
    v.bytes_[1] = static_cast<uint8_t>(s.size());
    if (!s.empty()) std::memcpy(v.bytes_ + 2, s.data(), s.size());
  } else {
    v.SetHeap(heap_tag, NewStrHeap(s));
  }
  return v;
}

Value Value::NumberText(std::string_view text) { return Text(kTextInline, kTextHeap, text); }
Value Value::String(std::string_view s) { return Text(kStrInline, kStrHeap, s); }

Value Value::NewArray(size_t capacity) {
  Value v;
  v.SetHeap(kArray, NewNode<detail::ArrHeap, Value>(capacity));
  return v;
}

Value Value::NewObject(size_t capacity) {
  Value v;
  v.SetHeap(kObject, NewNode<detail::ObjHeap, Member>(capacity));
  return v;
}

void Value::ReleaseHeap() noexcept {
  detail::Heap* h = heap();
  // A node held by this value alone cannot gain another holder meanwhile: it goes without an
  // atomic step (the acquire pairs with the release of the holders that went before).
  if (h->refs.load(std::memory_order_acquire) != 1 &&
      h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  switch (bytes_[0]) {
    case kArray:
      DeleteNode(static_cast<detail::ArrHeap*>(h));
      break;
    case kObject:
      DeleteNode(static_cast<detail::ObjHeap*>(h));
      break;
    default: {
      auto* s = static_cast<detail::StrHeap*>(h);
      bool in_slab = s->in_slab;
      s->~StrHeap();
      detail::FreeBlock(s, in_slab);
    }
  }
}

Value Value::CopyTop() const {
  if (bytes_[0] == kArray) {
    Value out = NewArray(Arr().size());
    for (const Value& item : Arr()) out.Arr().push_back(item);
    return out;
  }
  if (bytes_[0] == kObject) {
    Value out = NewObject(Obj().size());
    for (const Member& m : Obj()) out.Obj().Append(m.key, m.value);
    return out;
  }
  return *this;
}

Value Value::Clone() const {
  if (bytes_[0] != kArray && bytes_[0] != kObject) return *this;
  // One scope for the whole copy: its nodes are carved one after the other.
  detail::SlabScope scope(0);
  auto copy = [](const auto& self, const Value& v) -> Value {
    if (v.bytes_[0] == kArray) {
      const Array& from = v.Arr();
      Value out = NewArray(from.size());
      detail::Slots<Value>& to = out.Arr().items_;
      for (const Value& item : from) to.emplace_back(self(self, item));
      return out;
    }
    if (v.bytes_[0] == kObject) {
      // The members are already sorted and distinct: copy them in their order.
      const Object& from = v.Obj();
      Value out = NewObject(from.size());
      Object& to = out.Obj();
      for (const Member& m : from) to.Append(m.key, self(self, m.value));
      return out;
    }
    return v;
  };
  return copy(copy, *this);
}

Value Value::CloneUnshared() const {
  // The bytes the copy carves, so that one slab holds it (a slab that grows by doubling would
  // leave up to half of its last block unused for as long as the copy lives).
  auto measure = [](const auto& self, const Value& v) -> size_t {
    constexpr size_t kBlock = 16;  // what a slab adds to each block, at most
    auto block = [](size_t n) { return kBlock + ((n + 7) & ~size_t{7}); };
    switch (v.bytes_[0]) {
      case kTextHeap:
      case kStrHeap:
        return block(sizeof(detail::StrHeap) + v.TextView().size());
      case kArray: {
        size_t n = block(sizeof(detail::ArrHeap) + v.Arr().size() * sizeof(Value));
        for (const Value& item : v.Arr()) n += self(self, item);
        return n;
      }
      case kObject: {
        size_t n = block(sizeof(detail::ObjHeap) + v.Obj().size() * sizeof(Member));
        for (const Member& m : v.Obj()) n += self(self, m.key) + self(self, m.value);
        return n;
      }
      default:
        return 0;
    }
  };
  detail::SlabScope scope(measure(measure, *this) + 64);
  auto copy = [](const auto& self, const Value& v) -> Value {
    switch (v.bytes_[0]) {
      case kTextHeap:
        return NumberText(v.TextView());
      case kStrHeap:
        return String(v.TextView());
      case kArray: {
        const Array& from = v.Arr();
        Value out = NewArray(from.size());
        detail::Slots<Value>& to = out.Arr().items_;
        for (const Value& item : from) to.emplace_back(self(self, item));
        return out;
      }
      case kObject: {
        const Object& from = v.Obj();
        Value out = NewObject(from.size());
        Object& to = out.Obj();
        for (const Member& m : from) to.Append(self(self, m.key), self(self, m.value));
        return out;
      }
      default:
        return v;
    }
  };
  return copy(copy, *this);
}

size_t Object::LowerBoundLong(std::string_view key) const noexcept {
  return detail::FirstNotBefore(members(), [key](const Member& m) { return m.Key() < key; });
}

Value& Object::Set(std::string_view key, Value v) {
  // Appending in key order is the common way objects are built: keep it O(1).
  if (members_.size() == 0 || members_[members_.size() - 1].Key() < key) {
    return members_.push_back(Member{Value::String(key), std::move(v)}).value;
  }
  size_t i = LowerBound(key);
  if (i < members_.size() && members_[i].Key() == key) return members_[i].value = std::move(v);
  return members_.insert(i, Member{Value::String(key), std::move(v)}).value;
}

Value& Object::Set(Value key, Value v) {
  assert(key.IsString());
  if (members_.size() == 0 || Value::KeyLess(members_[members_.size() - 1].key, key)) {
    return members_.push_back(Member{std::move(key), std::move(v)}).value;
  }
  size_t i = LowerBound(key.Str());
  if (i < members_.size() && members_[i].Key() == key.Str()) {
    return members_[i].value = std::move(v);
  }
  return members_.insert(i, Member{std::move(key), std::move(v)}).value;
}

bool Object::Erase(std::string_view key) noexcept {
  size_t i = IndexOf(key);
  if (i == members_.size()) return false;
  members_.erase(i);
  return true;
}

void Object::Assign(std::span<Member> members) {
  members_.clear();
  members_.reserve(members.size());
  bool sorted = true;
  for (size_t i = 1; i < members.size() && sorted; ++i) {
    sorted = Value::KeyLess(members[i - 1].key, members[i].key);
  }
  if (sorted) {
    for (Member& m : members) members_.push_back(std::move(m));
    return;
  }
  // Sort positions, not members: a position with the key's first eight bytes is cheap to move
  // and to compare. Equal keys stay in reading order, so the last one read is the one kept.
  struct Slot {
    uint64_t prefix;
    size_t index;
  };
  const size_t n = members.size();
  Slot small[32];
  std::vector<Slot> large;
  Slot* order = small;
  if (n > std::size(small)) {
    large.resize(n);
    order = large.data();
  }
  for (size_t i = 0; i < n; ++i) order[i] = {members[i].key.KeyPrefix(), i};
  auto less = [&](const Slot& a, const Slot& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (Value::KeyLess(members[a.index].key, members[b.index].key)) return true;
    if (Value::KeyLess(members[b.index].key, members[a.index].key)) return false;
    return a.index < b.index;
  };
  if (n <= std::size(small)) {
    for (size_t i = 1; i < n; ++i) {
      Slot moving = order[i];
      size_t j = i;
      for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = moving;
    }
  } else {
    std::sort(order, order + n, less);
  }
  for (size_t k = 0; k < n; ++k) {
    Member& m = members[order[k].index];
    // Keys with different prefixes differ; only equal prefixes need the full comparison.
    if (k + 1 < n && order[k].prefix == order[k + 1].prefix &&
        m.Key() == members[order[k + 1].index].Key()) {
      continue;
    }
    members_.push_back(std::move(m));
  }
}

bool Identical(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::kNull:
      return true;
    case Type::kBool:
      return a.AsBool() == b.AsBool();
    case Type::kNumber:
      if (a.Form() != b.Form()) return false;
      switch (a.Form()) {
        case NumberForm::kInt:
          return a.AsInt() == b.AsInt();
        case NumberForm::kDouble:
          return a.AsDouble() == b.AsDouble();
        case NumberForm::kText:
          return a.NumberTextView() == b.NumberTextView();
      }
      return false;
    case Type::kString:
      return a.Str() == b.Str();
    case Type::kArray: {
      const Array& x = a.Arr();
      const Array& y = b.Arr();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Identical(x[i], y[i])) return false;
      }
      return true;
    }
    case Type::kObject: {
      const Object& x = a.Obj();
      const Object& y = b.Obj();
      if (x.size() != y.size()) return false;
      auto xm = x.members();
      auto ym = y.members();
      for (size_t i = 0; i < xm.size(); ++i) {
        if (xm[i].Key() != ym[i].Key() || !Identical(xm[i].value, ym[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace json
