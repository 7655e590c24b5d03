/*
 * Compares, hashes and checks JSON document trees, and looks up values by path. Same goes to
 * SameMaybe, which recurses through arrays and objects; numbers are equal when their finite
 * doubles are equal and, when both are held as text, when their exact decimal values are too.
 * HashValue hashes numbers by their double value with -0 folded into 0, in line with that
 * comparison. Keyed arrays are arrays whose elements each carry a text id: ReadIds fills an id
 * table, keyed() builds the KeyedArray view from it, and PlaceIds matches ids between a base and a
 * side. Validate rejects trees that are too deep, contain invalid numbers or use forbidden member
 * names.
 */
#include "core/projectdoc/value.h"

#include <cstring>

#include "core/json/number.h"
#include "core/json/write.h"
#include "core/projectdoc/internal/detail.h"

namespace projectdoc {

namespace {

// A decimal number text reduced to sign, significant digits and the position of the decimal
// point before them: 0.d1d2... times ten to `point`.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  // For example, "12.50" gives digits "125" with point 2, and "0.05" gives digits "5" with point
  // -1.
  int64_t point = 0;
  bool huge = false;  // exponent beyond what is compared exactly
};

Decimal ReadDecimal(std::string_view t) {
  Decimal d;
  size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    d.negative = true;
    ++i;
  }
  int64_t intDigits = 0;
  bool inFraction = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      inFraction = true;
      continue;
    }
    // Counts digits before the point; the point position is derived from this count.
    if (!inFraction) ++intDigits;
    // Zeros before the first significant digit are not kept. In the integer part they take back
    // their count, and in the fraction each one moves the point one place down.
    if (d.digits.empty() && t[i] == '0') {
      if (!inFraction)
        --intDigits;  // a leading zero moves nothing
      else
        --d.point;
      continue;
    }
    d.digits += t[i];
  }
  d.point += intDigits;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    int64_t e = 0;
    for (; i < t.size(); ++i) {
      e = e * 10 + (t[i] - '0');
      // Reading stops once the exponent passes 10^12, and the number is marked huge.
      if (e > 1'000'000'000'000) {
        d.huge = true;
        break;
      }
    }
    d.point += neg ? -e : e;
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Two valid number texts whose doubles are equal: equal exactly when their decimal values are.
bool SameDecimal(std::string_view a, std::string_view b) {
  Decimal x = ReadDecimal(a), y = ReadDecimal(b);
  // Callers have already found the doubles equal, so a huge exponent is settled by that alone.
  if (x.huge || y.huge) return true;  // beyond exact reach: the doubles decide
  // Any zero has empty digits, so "-0" and "0.00" are the same whatever their signs.
  if (x.digits.empty() || y.digits.empty()) return x.digits.empty() && y.digits.empty();
  return x.negative == y.negative && x.point == y.point && x.digits == y.digits;
}

bool SameNumber(const json::Value& a, const json::Value& b) {
  // Identical texts need no parsing, but they still count as the same only if the number is valid.
  bool texts = a.Form() == json::NumberForm::kText && b.Form() == json::NumberForm::kText;
  if (texts && a.NumberTextView() == b.NumberTextView()) return detail::ValidNumber(a);
  // A value with no finite double is never the same as anything, itself included.
  std::optional<double> x = jsonNumber(a);
  if (!x) return false;
  std::optional<double> y = jsonNumber(b);
  if (!y || *x != *y) return false;
  // Mixed forms, such as Int 3 and the text "3.0", are compared only by their doubles; two texts
  // must also have equal decimal values.
  return !texts || SameDecimal(a.NumberTextView(), b.NumberTextView());
}

// Combines v into h in an order-dependent way, so arrays that hold the same elements in another
// order hash differently.
uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

namespace detail {

// One entry per element, in order: its id, or null when it has none. At returns this for a path
// step that asks for an array's order.
json::Value OrderIds(const json::Array& a) {
  json::Value ids = json::Value::NewArray(a.size());
  for (const json::Value& e : a) {
    const json::Value* id = IdMember(&e);
    ids.Arr().push_back(id ? *id : json::Value());
  }
  return ids;
}

// A null pointer stands for a missing value, and two missing values are the same. Object members
// are compared pairwise in their stored order.
bool SameMaybe(const json::Value* a, const json::Value* b) {
  if (!a || !b) return !a && !b;
  // Equal bits settle a scalar at once: only an invalid number is not the same as itself.
  if (a->SameBits(*b) && !a->IsArray() && !a->IsObject()) return !a->IsNumber() || ValidNumber(*a);
  switch (a->type()) {
    case json::Type::kNumber:
      return b->IsNumber() && SameNumber(*a, *b);
    case json::Type::kNull:
      return b->IsNull();
    case json::Type::kBool:
      return b->IsBool() && a->AsBool() == b->AsBool();
    case json::Type::kString:
      return b->IsString() && json::Value::StrEqual(*a, *b);
    case json::Type::kArray: {
      if (!b->IsArray()) return false;
      const json::Array& x = a->Arr();
      const json::Array& y = b->Arr();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!SameMaybe(&x[i], &y[i])) return false;
      }
      return true;
    }
    case json::Type::kObject: {
      if (!b->IsObject()) return false;
      auto x = a->Obj().members();
      auto y = b->Obj().members();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!json::Value::StrEqual(x[i].key, y[i].key) || !SameMaybe(&x[i].value, &y[i].value)) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// The table is refilled in element order. It fails as soon as an element has no text id or uses
// the reserved order id.
bool ReadIds(const json::Array& a, json::TextTable& ids) {
  ids.Clear(a.size());
  for (const json::Value& e : a) {
    const json::Value* id = TextId(&e);
    if (!id || id->Str() == kOrderId) return false;
    ids.Append(*id);
  }
  return true;
}

// Maps each side position to its base position and back; an id found on only one side stays
// kNoPosition. `guess` skips the search while the orders agree. Example: base [e1,e2,e3] and side
// [e2,e3,e4] give sideInBase [1,2,none] and baseInSide [none,0,1]. It returns false when a base id
// is matched twice.
bool PlaceIds(const json::TextTable& base, const json::TextTable& side,
              std::vector<uint32_t>& sideInBase, std::vector<uint32_t>& baseInSide) {
  sideInBase.assign(side.size(), kNoPosition);
  baseInSide.assign(base.size(), kNoPosition);
  size_t guess = 0;  // where the next id stands if the orders agree
  for (size_t j = 0; j < side.size(); ++j) {
    uint32_t at = guess < base.size() && json::Value::StrEqual(base[guess], side[j])
                      ? static_cast<uint32_t>(guess)
                      : base.Find(side[j].Str());
    if (at == kNoPosition) continue;
    if (baseInSide[at] != kNoPosition) return false;  // a repeated id
    baseInSide[at] = static_cast<uint32_t>(j);
    sideInBase[j] = at;
    guess = at + 1;
  }
  return true;
}

// Each type starts from its own tag (1 to 8), so values of different types seldom collide; all
// invalid numbers hash to 4.
uint64_t HashValue(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNull:
      return 1;
    case json::Type::kBool:
      return v.AsBool() ? 3 : 2;
    case json::Type::kNumber: {
      std::optional<double> d = jsonNumber(v);
      if (!d) return 4;
      // -0 == 0 is true, so both give the bits of +0.
      double x = *d == 0 ? 0.0 : *d;  // -0 and 0 are the same
      uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      return Mix(5, bits);
    }
    case json::Type::kString:
      return Mix(6, json::HashText(v.Str()));
    case json::Type::kArray: {
      uint64_t h = 7;
      for (const json::Value& e : v.Arr()) h = Mix(h, HashValue(e));
      return h;
    }
    case json::Type::kObject: {
      uint64_t h = 8;
      for (const json::Member& m : v.Obj())
        h = Mix(Mix(h, json::HashText(m.Key())), HashValue(m.value));
      return h;
    }
  }
  return 0;
}

}  // namespace detail

bool Same(const json::Value& a, const json::Value& b) { return detail::SameMaybe(&a, &b); }

// An empty Maybe becomes a null pointer, that is, missing.
bool Same(const Maybe& a, const Maybe& b) {
  return detail::SameMaybe(a ? &*a : nullptr, b ? &*b : nullptr);
}

json::Value Clone(const json::Value& v) { return v.Clone(); }

// A missing value stays missing.
Maybe Clone(const Maybe& v) {
  if (!v) return missing;
  return v->Clone();
}

std::optional<double> jsonNumber(const json::Value& v) { return json::FiniteNumber(v); }

// Switching on the length first means most names are ruled out without any string compare.
bool ForbiddenSegment(std::string_view s) {
  switch (s.size()) {
    case 9:
      return (s[0] == '_' && s == "__proto__") || (s[0] == 'p' && s == "prototype");
    case 11:
      return s[0] == 'c' && s == "constructor";
    default:
      return false;
  }
}

// The root is depth 0. The check fails past kMaxDepth, at any invalid number, or at any forbidden
// member name at any level.
bool validTree(const json::Value& v, int depth) {
  if (depth > kMaxDepth) return false;
  switch (v.type()) {
    case json::Type::kNumber:
      return detail::ValidNumber(v);
    case json::Type::kObject:
      for (const json::Member& m : v.Obj()) {
        if (ForbiddenSegment(m.Key()) || !validTree(m.value, depth + 1)) return false;
      }
      return true;
    case json::Type::kArray:
      for (const json::Value& e : v.Arr()) {
        if (!validTree(e, depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

base::Status Validate(const json::Value& v) {
  if (!validTree(v, 0)) {
    return base::Fail(
        "document is not a bounded tree (deeper than 80 levels, an invalid number or a "
        "forbidden member name)");
  }
  return {};
}

// Follows the path one step at a time and gives missing as soon as a step finds nothing. Elements
// are found by a linear scan for the first one with that text id.
Maybe At(const json::Value& doc, std::span<const std::string> path) {
  auto elementOf = [](const json::Value& array, std::string_view id) -> const json::Value* {
    for (const json::Value& e : array.Arr()) {
      const json::Value* eid = detail::TextId(&e);
      if (eid && eid->Str() == id) return &e;
    }
    return nullptr;
  };
  const json::Value* v = &doc;
  for (size_t i = 0; i < path.size() && v; ++i) {
    bool order = false;
    v = detail::AtStep(v, path[i], i + 1 < path.size(), elementOf, order);
    // A step that asks for the order ends the lookup: the array's id list is returned, and any
    // later steps are not followed.
    if (order) return detail::OrderIds(v->Arr());
  }
  if (!v) return missing;
  return *v;
}

// Writes the path as a JSON array of strings, so different paths give different keys: ["a","b"]
// and ["a,b"] differ.
std::string Key(std::span<const std::string> path) {
  std::string out;
  json::Writer w(out, {.escape_html = true, .escape_line_separators = true});
  w.BeginArray();
  for (const std::string& s : path) w.String(s);
  w.EndArray();
  (void)w.Finish();  // strings alone cannot fail
  return out;
}

bool SamePath(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Builds the sorted union of member names across all the objects, each name kept once.
std::vector<std::string_view> keys(std::initializer_list<const json::Value*> objects) {
  // Member lists are already sorted: merge them, three at a time.
  std::vector<std::string_view> out;
  std::vector<const json::Value*> list(objects);
  for (size_t i = 0; i < list.size(); i += 3) {
    std::vector<std::string_view> round;
    detail::ForEachKey(
        list[i], i + 1 < list.size() ? list[i + 1] : nullptr,
        i + 2 < list.size() ? list[i + 2] : nullptr,
        [&](const json::Value& k, auto*, auto*, auto*) { round.push_back(k.Str()); });
    std::vector<std::string_view> merged;
    merged.reserve(out.size() + round.size());
    size_t a = 0, b = 0;
    while (a < out.size() || b < round.size()) {
      if (b == round.size() || (a < out.size() && out[a] < round[b])) {
        merged.push_back(out[a++]);
      } else {
        // A name already in `out` advances both lists, so it is written only once.
        if (a < out.size() && out[a] == round[b]) ++a;
        merged.push_back(round[b++]);
      }
    }
    out = std::move(merged);
  }
  return out;
}

// The views point into this KeyedArray's id table.
std::vector<std::string_view> KeyedArray::ids() const {
  std::vector<std::string_view> out;
  out.reserve(ids_.size());
  for (size_t i = 0; i < ids_.size(); ++i) out.push_back(ids_[i].Str());
  return out;
}

const json::Value* KeyedArray::Find(std::string_view id) const {
  int64_t i = Index(id);
  return i < 0 ? nullptr : &(*elements_)[static_cast<size_t>(i)];
}

// Gives -1 when no element has the id.
int64_t KeyedArray::Index(std::string_view id) const {
  uint32_t p = ids_.Find(id);
  return p == detail::kNoPosition ? -1 : static_cast<int64_t>(p);
}

std::optional<KeyedArray> keyed(const json::Value& v) {
  KeyedArray k;
  // The view keeps a pointer to v's elements, so it is usable only while v lives and its array is
  // unchanged.
  if (!v.IsArray() || !detail::ReadIds(v.Arr(), k.ids_) || !k.ids_.IndexAll()) return std::nullopt;
  k.elements_ = &v.Arr();
  return k;
}

}  // namespace projectdoc
