/*
 * Mutates JSON documents by their tree for libFuzzer. MutateJSON parses the input, applies one to
 * three Change calls driven by a seeded Rng, and writes the tree back through Put. Change can also
 * record Twists, which leave the tree as it is but make Put write one member twice or one object's
 * members in reverse. Each Change lists every value as a Slot through Collect, picks one of them
 * and edits it with edge values from Scalar, NewValue, Key and MutatedScalar. Input that does not
 * parse, and output that does not fit, fall back to the plain byte mutator.
 */
#include "fuzz/support/json_mutator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace fuzzsupport {

namespace {

// Deterministic generator seeded by libFuzzer's seed, so the same seed gives the same changes.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  // Returns 0 for n == 0 instead of dividing by zero; OneIn(n) is true with chance 1/n.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }

 private:
  uint64_t s_;
};

// A place in the tree: the value, the container holding it (nullptr for the root) and where.
struct Slot {
  json::Value* value;
  json::Value* parent;
  std::string key;  // in an object parent
  size_t index;     // in an array parent
};

// Walks the tree depth-first and adds a Slot for every value, the root first. Slots hold pointers
// into the tree, so an edit can leave them dangling; for that reason Change collects them again on
// each call.
void Collect(json::Value& v, json::Value* parent, std::string key, size_t index,
             std::vector<Slot>& out) {
  out.push_back({&v, parent, std::move(key), index});
  if (v.IsArray()) {
    json::Array& items = v.Arr();
    for (size_t i = 0; i < items.size(); ++i) Collect(items[i], &v, {}, i, out);
  } else if (v.IsObject()) {
    for (json::Member& m : v.Obj()) Collect(m.value, &v, std::string(m.Key()), 0, out);
  }
}

// Numbers and texts at the edges of what readers accept.
constexpr std::string_view kNumbers[] = {"0",
                                         "-0",
                                         "1",
                                         "-1",
                                         "0.5",
                                         "1.0",
                                         "1e2",
                                         "1E-2",
                                         "1e400",
                                         "-1e400",
                                         "1e-400",
                                         "2147483648",
                                         "4294967296",
                                         "9007199254740993",
                                         "9223372036854775807",
                                         "9223372036854775808",
                                         "-9223372036854775809",
                                         "18446744073709551616",
                                         "123456789012345678901234567890.5"};
constexpr std::string_view kTexts[] = {
    "",
    " ",
    "a",
    "../a",
    "a/../b",
    "/a",
    "a/",
    "a\\b",
    "C:",
    "CON",
    "a.",
    "\xe2\x80\xa8",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "AAAA",
    "====",
    "00000000-0000-0000-0000-000000000000",
    "1.2.3",
    "0.0.0",
    "99999999999.0.0",
    "2024-02-29T23:59:60Z",
    "https://example.invalid/",
    "\x7f",
    std::string_view("a\0b", 3)};

// With no names given, falls back to the string "a".
json::Value Name(Rng& r, std::span<const std::string_view> names) {
  if (names.empty()) return json::Value::String("a");
  return json::Value::String(names[r.Below(names.size())]);
}

json::Value Scalar(Rng& r, std::span<const std::string_view> names) {
  // Cases 5 and 6 both reach the default, so a name is chosen two times in seven and each other
  // kind one time in seven.
  switch (r.Below(7)) {
    case 0:
      return json::Value();
    case 1:
      return json::Value::Bool(r.OneIn(2));
    case 2:
      return json::Value::NumberText(kNumbers[r.Below(std::size(kNumbers))]);
    case 3:
      return json::Value::String(kTexts[r.Below(std::size(kTexts))]);
    case 4: {
      // The lengths sit on and beside 64 and 256, plus two longer strings.
      static constexpr size_t kLengths[] = {63, 64, 65, 255, 256, 1024, 4097};
      return json::Value::String(std::string(kLengths[r.Below(std::size(kLengths))], 'a'));
    }
    default:
      return Name(r, names);
  }
}

// A key for a new or renamed member: one of `names`, else one already in the document.
std::string Key(Rng& r, std::span<const std::string_view> names, const std::vector<Slot>& slots) {
  // When names exist, three calls in four take one of them. Otherwise up to four random slots are
  // tried, and the root and array items are skipped because their keys are empty.
  if (!names.empty() && !r.OneIn(4)) return std::string(names[r.Below(names.size())]);
  for (int tries = 0; tries < 4; ++tries) {
    const Slot& s = slots[r.Below(slots.size())];
    if (!s.key.empty()) return s.key;
  }
  return "a";
}

// A new value: an edge scalar, an empty container or a copy of a subtree.
json::Value NewValue(Rng& r, std::span<const std::string_view> names,
                     const std::vector<Slot>& slots) {
  // Chances: an empty container one in four, a copy of a random subtree one in four, an edge
  // scalar two in four. The copy is a clone, so it stays valid after the tree is edited.
  switch (r.Below(4)) {
    case 0:
      return r.OneIn(2) ? json::Value::NewArray() : json::Value::NewObject();
    case 1:
      return slots[r.Below(slots.size())].value->Clone();
    default:
      return Scalar(r, names);
  }
}

// The bytes of a string or number mutated by `bytes`; a number that no longer reads as one
// becomes a string.
json::Value MutatedScalar(const json::Value& v, ByteMutator bytes) {
  // Integers and doubles that were not kept as text are returned unchanged; only strings and text
  // numbers have bytes to mutate.
  if (v.IsNumber() && v.Form() != json::NumberForm::kText) return v;
  std::string text(v.IsString() ? v.Str() : v.NumberTextView());
  const size_t size = text.size();
  // Leaves room for growth: "12" gets a 20-byte buffer and the mutator returns the new length
  // within it.
  text.resize(size * 2 + 16);
  text.resize(bytes(reinterpret_cast<uint8_t*>(text.data()), size, text.size()));
  if (v.IsNumber() && json::IsNumberText(text)) return json::Value::NumberText(text);
  return json::Value::String(text);
}

// What the writer does besides writing the tree: one member written twice (before or after its
// place, with another value) and one object written in reverse member order.
struct Twists {
  // Objects are matched by Identity, not by content, so a twist hits exactly one object; a later
  // Change that sets a twist replaces the earlier one.
  const void* repeat_in = nullptr;
  size_t repeat_at = 0;
  bool repeat_before = false;
  json::Value repeat_value;
  const void* reverse_in = nullptr;
};

void Put(json::Writer& w, const json::Value& v, const Twists& t) {
  switch (v.type()) {
    case json::Type::kNull:
      return w.Null();
    case json::Type::kBool:
      return w.Bool(v.AsBool());
    case json::Type::kNumber:
      if (v.Form() == json::NumberForm::kText) return w.NumberText(v.NumberTextView());
      if (v.Form() == json::NumberForm::kInt) return w.Int(v.AsInt());
      return w.Double(v.AsDouble());
    case json::Type::kString:
      return w.String(v.Str());
    case json::Type::kArray:
      w.BeginArray();
      for (const json::Value& item : v.Arr()) Put(w, item, t);
      return w.EndArray();
    case json::Type::kObject: {
      std::span<const json::Member> members = v.Obj().members();
      std::vector<const json::Member*> order;
      for (const json::Member& m : members) order.push_back(&m);
      // The order is reversed before repeat_at is checked, so repeat_at counts positions in
      // written order.
      if (v.Identity() == t.reverse_in) std::reverse(order.begin(), order.end());
      w.BeginObject();
      for (size_t i = 0; i < order.size(); ++i) {
        // The repeated key carries repeat_value, written either ahead of the member's own entry or
        // after it.
        const bool repeat = v.Identity() == t.repeat_in && i == t.repeat_at;
        if (repeat && t.repeat_before) {
          w.Key(order[i]->Key());
          Put(w, t.repeat_value, t);
        }
        w.Key(order[i]->Key());
        Put(w, order[i]->value, t);
        if (repeat && !t.repeat_before) {
          w.Key(order[i]->Key());
          Put(w, t.repeat_value, t);
        }
      }
      return w.EndObject();
    }
  }
}

// One change of the tree, or of how it is written.
void Change(Rng& r, json::Value& root, std::span<const std::string_view> names, ByteMutator bytes,
            Twists& twists) {
  std::vector<Slot> slots;
  Collect(root, nullptr, {}, 0, slots);
  // Every value, the root included, is equally likely to be picked.
  Slot& s = slots[r.Below(slots.size())];
  json::Value& v = *s.value;
  switch (r.Below(10)) {
    case 0:
      v = Scalar(r, names);
      return;
    case 1:
      v = NewValue(r, names, slots);
      return;
    case 2: {  // nest one level deeper
      // The old value is copied out before `v` is overwritten, then placed as the only child of
      // the new container.
      json::Value inner = v;
      v = r.OneIn(2) ? json::Value::NewArray() : json::Value::NewObject();
      if (v.IsArray()) {
        v.Arr().push_back(std::move(inner));
      } else {
        v.Obj().Set(Key(r, names, slots), std::move(inner));
      }
      return;
    }
    case 3:
    case 4:  // grow a container
      if (v.IsObject()) {
        v.Obj().Set(Key(r, names, slots), NewValue(r, names, slots));
      } else if (v.IsArray()) {
        json::Array& items = v.Arr();
        json::Value item = !items.empty() && r.OneIn(2) ? items[r.Below(items.size())].Clone()
                                                        : NewValue(r, names, slots);
        items.insert(r.Below(items.size() + 1), std::move(item));
      } else if (v.IsString() || v.IsNumber()) {
        v = MutatedScalar(v, bytes);
      }
      return;
    case 5:  // drop
      // The root has no parent and is never dropped.
      if (s.parent == nullptr) return;
      if (s.parent->IsObject()) {
        s.parent->Obj().Erase(s.key);
      } else {
        s.parent->Arr().erase(s.index);
      }
      return;
    case 6:  // rename
      if (s.parent != nullptr && s.parent->IsObject()) {
        // Copied before Erase, because erasing the member destroys the value that `v` refers to.
        json::Value moved = v;
        s.parent->Obj().Erase(s.key);
        s.parent->Obj().Set(Key(r, names, slots), std::move(moved));
      }
      return;
    case 7:
      if (v.IsString() || v.IsNumber()) v = MutatedScalar(v, bytes);
      return;
    case 8:
      if (v.IsObject() && !v.Obj().empty()) {
        // Only non-empty objects take a repeat, so repeat_at always names an existing position.
        twists.repeat_in = v.Identity();
        twists.repeat_at = r.Below(v.Obj().size());
        twists.repeat_before = r.OneIn(2);
        twists.repeat_value = NewValue(r, names, slots);
      }
      return;
    default:
      if (v.IsObject()) twists.reverse_in = v.Identity();
      return;
  }
}

}  // namespace

// With default Twists no object matches, so the tree is written exactly as it stands.
void WriteValueByValue(json::Writer& w, const json::Value& v) { Put(w, v, Twists{}); }

size_t MutateJSON(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                  std::span<const std::string_view> names, ByteMutator bytes) {
  Rng r(seed);
  // One input in four skips parsing and goes straight to the byte mutator, which keeps broken
  // syntax and dictionary entries in play.
  auto parsed = r.OneIn(4) ? base::Result<json::Value>(base::Fail("bytes"))
                           : json::Parse(std::string_view(reinterpret_cast<char*>(data), size));
  if (!parsed) return bytes(data, size, max_size);
  json::Value root = std::move(*parsed);
  Twists twists;
  // Between one and three changes, each applied to the tree that the previous change left.
  for (size_t n = 1 + r.Below(3); n > 0; --n) Change(r, root, names, bytes, twists);
  std::string out;
  json::Writer w(out);
  Put(w, root, twists);
  // When the writer fails or the output outgrows max_size, the original bytes, still untouched, go
  // to the byte mutator.
  if (!w.Finish() || out.size() > max_size) return bytes(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace fuzzsupport
