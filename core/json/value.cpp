#include "core/json/value.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <ranges>
#include <vector>

#include "core/json/internal/bytes.h"
#include "core/json/internal/nodes.h"
#include "core/json/internal/slab.h"

namespace json {

namespace {

detail::StrHeap* NewStrHeap(std::string_view s) {
  bool in_slab;
  void* mem = detail::AllocateBlock(sizeof(detail::StrHeap) + s.size(), in_slab);
  auto* h = new (mem) detail::StrHeap();
  h->in_slab = in_slab;
  h->size = s.size();
  detail::CopyBytes(h->data(), s.data(), s.size());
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

// The positions of `n` keys (`key(i)` the i-th in reading order) in ascending byte order of the
// keys; of a repeated key only the last one read.
class Positions {
 public:
  template <class KeyAt>
  Positions(size_t n, KeyAt key) {
    // Positions are sorted with the first eight bytes of their keys: cheap to move and, mostly,
    // to compare. Equal keys stay in reading order, so the last one read is the one kept.
    auto less = [&](uint64_t prefix_a, size_t a, uint64_t prefix_b, size_t b) {
      if (prefix_a != prefix_b) return prefix_a < prefix_b;
      if (Value::KeyLess(key(a), key(b))) return true;
      if (Value::KeyLess(key(b), key(a))) return false;
      return a < b;
    };
    if (n <= kSmall) {
      // Insertion sort over separate arrays of words: each load reads what one store wrote, so
      // it never waits for the stores of the fill just before.
      uint64_t prefix[kSmall];
      index_ = small_;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t p = key(i).KeyPrefix();
        size_t j = i;
        for (; j > 0 && less(p, i, prefix[j - 1], index_[j - 1]); --j) {
          prefix[j] = prefix[j - 1];
          index_[j] = index_[j - 1];
        }
        prefix[j] = p;
        index_[j] = i;
      }
      Unique(n, key, [&](size_t k) { return prefix[k]; });
      return;
    }
    struct Position {
      uint64_t prefix;
      size_t index;
    };
    std::vector<Position> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {key(i).KeyPrefix(), i};
    std::sort(order.begin(), order.end(), [&](const Position& a, const Position& b) {
      return less(a.prefix, a.index, b.prefix, b.index);
    });
    large_.resize(n);
    index_ = large_.data();
    for (size_t i = 0; i < n; ++i) index_[i] = order[i].index;
    Unique(n, key, [&](size_t k) { return order[k].prefix; });
  }
  Positions(const Positions&) = delete;
  Positions& operator=(const Positions&) = delete;

  size_t size() const { return size_; }
  const size_t* begin() const { return index_; }
  const size_t* end() const { return index_ + size_; }

 private:
  static constexpr size_t kSmall = 32;
  // Keeps the last of each run of equal keys among the `n` sorted positions, `prefix(k)` being
  // the first eight bytes of the k-th one's key.
  template <class KeyAt, class PrefixAt>
  void Unique(size_t n, KeyAt key, PrefixAt prefix) {
    // Keys with different prefixes differ; only equal prefixes need the full comparison.
    size_t k = 1;
    while (k < n && prefix(k - 1) != prefix(k)) ++k;
    size_t kept = k - 1;
    for (--k; k < n; ++k) {
      if (k + 1 < n && prefix(k) == prefix(k + 1) &&
          key(index_[k]).Str() == key(index_[k + 1]).Str()) {
        continue;
      }
      index_[kept++] = index_[k];
    }
    size_ = kept;
  }

  size_t small_[kSmall];
  std::vector<size_t> large_;
  size_t* index_;
  size_t size_ = 0;
};

}  // namespace

namespace detail {

Heap* Nodes::NewText(std::string_view s) { return NewStrHeap(s); }

void Nodes::PlaceArray(Value* out, Value* items, size_t n) {
  auto* node = NewNode<ArrHeap, Value>(n);
  Value* to = node->arr.items_.Extend(n);
  for (size_t i = 0; i < n; ++i) new (to + i) Value(Relocated{items + i});
  Value* v = new (out) Value;
  v->SetHeap(Value::kArray, node);
}

void Nodes::PlaceObject(Value* out, Value* items, size_t n, bool sorted, KeyOrders* orders) {
  // Members go in the order of `index`, `kept` of them: the others are of a repeated key and
  // are destroyed, the places of those moved out becoming null first.
  const auto place = [&](const auto& index, size_t kept) {
    ObjHeap* node = NewNode<ObjHeap, Member>(kept);
    Member* to = node->obj.members_.Extend(kept);
    for (size_t k = 0; k < kept; ++k) {
      Value* m = items + 2 * index[k];
      new (to + k) Member{Value(Relocated{m}), Value(Relocated{m + 1})};
    }
    if (kept < n) {
      for (size_t k = 0; k < kept; ++k) {
        new (items + 2 * index[k]) Value;
        new (items + 2 * index[k] + 1) Value;
      }
      for (size_t i = 0; i < 2 * n; ++i) items[i].~Value();
    }
    Value* v = new (out) Value;
    v->SetHeap(Value::kObject, node);
  };
  if (sorted) {
    place(std::views::iota(size_t{0}, n), n);
    return;
  }
  KeyOrders::Shape* shape = nullptr;
  if (orders != nullptr && n >= 2 && n <= KeyOrders::kMaxKeys) {
    // The shape is known when the same keys came in the same order; only keys held in place
    // are remembered, by their bytes.
    uint64_t words[KeyOrders::kMaxKeys][2];
    bool in_place = true;
    for (size_t i = 0; i < n && in_place; ++i) {
      const Value& key = items[2 * i];
      in_place = key.bytes_[0] == Value::kStrInline;
      std::memcpy(words[i], key.bytes_, sizeof words[i]);
    }
    if (in_place) {
      const uint64_t mix = (words[0][0] ^ (words[1][0] << 1) ^ n) * 0x9e3779b97f4a7c15;
      const size_t set = mix >> (64 - KeyOrders::kSetBits);
      const auto same = [&](const KeyOrders::Shape& known) {
        if (known.size != n) return false;
        uint64_t differ = 0;
        for (size_t i = 0; i < n; ++i) {
          differ |= (known.words[i][0] ^ words[i][0]) | (known.words[i][1] ^ words[i][1]);
        }
        return differ == 0;
      };
      for (int way = 0; way < 2; ++way) {
        KeyOrders::Shape& known = orders->shapes_[set][way];
        if (same(known)) {
          orders->recent_[set] = static_cast<uint8_t>(way);
          place(known.order, known.kept);
          return;
        }
      }
      // The way not used last takes the new shape.
      const int way = orders->recent_[set] ^ 1;
      orders->recent_[set] = static_cast<uint8_t>(way);
      shape = &orders->shapes_[set][way];
      shape->size = static_cast<uint8_t>(n);
      std::memcpy(shape->words, words, n * sizeof words[0]);
    }
  }
  Positions order(n, [items](size_t i) -> const Value& { return items[2 * i]; });
  if (shape != nullptr) {
    shape->kept = static_cast<uint8_t>(order.size());
    for (size_t k = 0; k < order.size() && k < KeyOrders::kMaxKeys; ++k) {
      shape->order[k] = static_cast<uint8_t>(order.begin()[k]);
    }
  }
  place(order.begin(), order.size());
}

void Nodes::LetGo(const Value& v) noexcept {
  if (!v.IsHeap()) return;
  Heap* h = v.heap();
  if (h->refs.load(std::memory_order_acquire) != 1 &&
      h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  FreeTree(v.bytes_[0], h);
}

void Nodes::FreeTree(uint8_t tag, Heap* h) noexcept {
  // The elements are let go here, without a step of their own each, then forgotten by the node.
  switch (tag) {
    case Value::kArray: {
      auto* node = static_cast<ArrHeap*>(h);
      for (const Value& item : node->arr) LetGo(item);
      node->arr.items_.Forget();
      DeleteNode(node);
      return;
    }
    case Value::kObject: {
      auto* node = static_cast<ObjHeap*>(h);
      for (const Member& m : node->obj) {
        LetGo(m.key);
        LetGo(m.value);
      }
      node->obj.members_.Forget();
      DeleteNode(node);
      return;
    }
    default: {
      auto* text = static_cast<StrHeap*>(h);
      bool in_slab = text->in_slab;
      text->~StrHeap();
      FreeBlock(text, in_slab);
    }
  }
}

void Nodes::Free(uint8_t tag, Heap* h) noexcept {
  // A tree's blocks go back to their slabs a run at a time.
  FreeBatch batch;
  FreeTree(tag, h);
}

}  // namespace detail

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
  detail::Nodes::Free(bytes_[0], h);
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
  const size_t n = members.size();
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) {
    sorted = Value::KeyLess(members[i - 1].key, members[i].key);
  }
  if (sorted) {
    members_.reserve(n);
    for (Member& m : members) members_.push_back(std::move(m));
    return;
  }
  Positions order(n, [&](size_t i) -> const Value& { return members[i].key; });
  members_.reserve(order.size());
  for (size_t i : order) members_.push_back(std::move(members[i]));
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
