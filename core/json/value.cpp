#include "core/json/value.h"

#include <algorithm>
#include <new>

namespace json {

namespace {

detail::StrHeap* NewStrHeap(std::string_view s) {
  void* mem = ::operator new(sizeof(detail::StrHeap) + s.size());
  auto* h = new (mem) detail::StrHeap();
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

// Up to eight bytes from `p`, zero-padded, as a big-endian number: comparing two of them compares
// the bytes in order.
uint64_t Prefix(const uint8_t* p, size_t n) {
  uint64_t x = 0;
  std::memcpy(&x, p, n);
  return __builtin_bswap64(x);
}

}  // namespace

bool Value::KeyLess(const Value& a, const Value& b) noexcept {
  if (a.bytes_[0] == kStrInline && b.bytes_[0] == kStrInline) {
    // Inline texts are zero-padded: compare them eight and then six bytes at a time; a key that
    // is a prefix of the other sorts first.
    uint64_t x = Prefix(a.bytes_ + 2, 8), y = Prefix(b.bytes_ + 2, 8);
    if (x != y) return x < y;
    if (a.bytes_[1] > 8 && b.bytes_[1] > 8) {
      x = Prefix(a.bytes_ + 10, 6);
      y = Prefix(b.bytes_ + 10, 6);
      if (x != y) return x < y;
    }
    return a.bytes_[1] < b.bytes_[1];
  }
  return ByteLess(a.TextView(), b.TextView());
}

namespace {

bool MemberLess(const Member& a, const Member& b) { return Value::KeyLess(a.key, b.key); }

// Stable: equal keys keep their order, so the last one read stays last.
void SortMembers(std::vector<Member>& m) {
  if (m.size() > 24) {
    std::stable_sort(m.begin(), m.end(), MemberLess);
    return;
  }
  for (size_t i = 1; i < m.size(); ++i) {
    if (!MemberLess(m[i], m[i - 1])) continue;
    Member moving = std::move(m[i]);
    size_t j = i;
    for (; j > 0 && MemberLess(moving, m[j - 1]); --j) m[j] = std::move(m[j - 1]);
    m[j] = std::move(moving);
  }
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

Value Value::NewArray() {
  Value v;
  v.SetHeap(kArray, new detail::ArrHeap());
  return v;
}

Value Value::NewObject() {
  Value v;
  v.SetHeap(kObject, new detail::ObjHeap());
  return v;
}

void Value::ReleaseHeap() noexcept {
  detail::Heap* h = heap();
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (bytes_[0]) {
    case kArray:
      delete static_cast<detail::ArrHeap*>(h);
      break;
    case kObject:
      delete static_cast<detail::ObjHeap*>(h);
      break;
    default: {
      auto* s = static_cast<detail::StrHeap*>(h);
      s->~StrHeap();
      ::operator delete(s);
    }
  }
}

Value Value::Clone() const {
  if (bytes_[0] == kArray) {
    Value copy = NewArray();
    auto& dst = copy.Arr().items();
    const auto& src = Arr().items();
    dst.reserve(src.size());
    for (const Value& item : src) dst.push_back(item.Clone());
    return copy;
  }
  if (bytes_[0] == kObject) {
    Value copy = NewObject();
    std::vector<Member> members;
    members.reserve(Obj().size());
    for (const Member& m : Obj()) members.push_back(Member{m.key, m.value.Clone()});
    copy.Obj().Assign(std::move(members));
    return copy;
  }
  return *this;
}

size_t Object::LowerBound(std::string_view key) const noexcept {
  size_t lo = 0, hi = members_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (members_[mid].Key() < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Value* Object::Find(std::string_view key) noexcept {
  size_t i = LowerBound(key);
  return i < members_.size() && members_[i].Key() == key ? &members_[i].value : nullptr;
}

const Value* Object::Find(std::string_view key) const noexcept {
  size_t i = LowerBound(key);
  return i < members_.size() && members_[i].Key() == key ? &members_[i].value : nullptr;
}

Value& Object::Set(std::string_view key, Value v) {
  // Appending in key order is the common way objects are built: keep it O(1).
  if (members_.empty() || members_.back().Key() < key) {
    members_.push_back(Member{Value::String(key), std::move(v)});
    return members_.back().value;
  }
  size_t i = LowerBound(key);
  if (i < members_.size() && members_[i].Key() == key) {
    members_[i].value = std::move(v);
    return members_[i].value;
  }
  auto it = members_.insert(members_.begin() + static_cast<ptrdiff_t>(i),
                            Member{Value::String(key), std::move(v)});
  return it->value;
}

bool Object::Erase(std::string_view key) noexcept {
  size_t i = LowerBound(key);
  if (i >= members_.size() || members_[i].Key() != key) return false;
  members_.erase(members_.begin() + static_cast<ptrdiff_t>(i));
  return true;
}

void Object::Assign(std::vector<Member> members) {
  bool sorted = true;
  for (size_t i = 1; i < members.size() && sorted; ++i) {
    sorted = Value::KeyLess(members[i - 1].key, members[i].key);
  }
  if (!sorted) {
    SortMembers(members);
    // Of equal keys the last one read wins.
    size_t out = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i].Key() == members[i + 1].Key()) continue;
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
    members.resize(out);
  }
  members_ = std::move(members);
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
