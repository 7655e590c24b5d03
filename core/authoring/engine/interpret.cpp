// The plan interpreter: one recursive step per node, as contract::parse describes.
#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/effects.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/base/text.h"
#include "core/json/member.h"

namespace authoring {

namespace {

constexpr char kRequired[] = "Required";
constexpr char kExpectedArray[] = "Expected array";
constexpr char kArrayTooShort[] = "Array is too short";
constexpr char kArrayTooLong[] = "Array is too long";
constexpr char kExpectedObject[] = "Expected object";
constexpr char kUnrecognizedField[] = "Unrecognized field";
constexpr char kInvalidRecordKey[] = "Invalid record key";
constexpr char kKeysCollide[] = "Record keys collide after normalization";
constexpr char kInvalidDiscriminator[] = "Invalid discriminator";
constexpr char kExpectedString[] = "Expected string";
constexpr char kStringTooLong[] = "String is too long";
constexpr char kStringTooShort[] = "String is too short";
constexpr char kInvalidString[] = "Invalid string";
constexpr char kExpectedNumber[] = "Expected finite number";
constexpr char kSchemaMismatch[] = "Value does not match the authoring schema";
constexpr char kNotAllowed[] = "Value is not allowed";

// One walk over a value. A failure is kept in its cheapest form (a constant message and a copy
// of the path) until the walk ends, since a union drops all but its first option's failure.
class walker {
 public:
  walker(const contract& c, const Segments* base)
      : c_(c), d_(*c.Data), draft_(c.Draft), path_(base), failure_{{}, nullptr, pathStack(base)} {}

  bool step(int32_t id, const json::Value* v, int depth, parsed& out);

  base::Error error() {
    if (failure_.whole) return std::move(*failure_.whole);
    return failure_.at.fail(failure_.message).error();
  }

 private:
  struct failure {
    std::optional<base::Error> whole;  // a failure that came complete (effects, plain errors)
    const char* message;               // otherwise an Issue of the walk at `at`
    pathStack at;
  };

  bool fail(const char* message) {
    failure_.whole.reset();
    failure_.message = message;
    failure_.at = path_;
    return false;
  }
  bool failAt(std::string_view key, const char* message) {
    path_.push(key);
    return fail(message);
  }
  bool failWith(base::Error e) {
    failure_.whole = std::move(e);
    return false;
  }
  // An Issue whose path is relative to the current value gets the current path in front.
  bool failBelow(const base::Error& e) {
    if (IssueOf(e) == nullptr) return failWith(e);
    return failWith(PrefixIssue(e, path_.segments()));
  }

  bool leaf(const node& n, const json::Value& v, json::Value result, parsed& out) {
    if (!n.Leaf || !n.Leaf->Valid(v)) return fail(kSchemaMismatch);
    out = {std::move(result), true};
    return true;
  }
  bool effects(const node& n, const json::Value* v, int depth, parsed& out);
  bool unionOf(const node& n, const json::Value* v, int depth, parsed& out);
  bool text(const node& n, const json::Value& v, parsed& out);
  bool array(const node& n, const json::Value& v, int depth, parsed& out);
  bool object(const node& n, const json::Value& v, int depth, parsed& out);
  bool record(const node& n, const json::Value& v, int depth, parsed& out);

  const contract& c_;  // handed to the effects, which may parse again
  const contractData& d_;
  validationContext* draft_;
  pathStack path_;
  failure failure_;
  // Per object being built, innermost last: present member results, the declared members the
  // input holds, and the positions of the undeclared input members.
  struct placed {
    int32_t rank;  // the member's place among the node's fields in name order
    json::Value value;
    const json::Value* key;  // the input's key, or nullptr for the node's
  };
  std::vector<placed> built_;
  struct member {
    int32_t field;  // the member's place in the node's field order
    const json::Value* value;
    const json::Value* key;  // the input's key, or nullptr
  };
  std::vector<member> present_;
  std::vector<size_t> undeclared_;
  // Values that preprocess effects put in place of the input: paths may point into them.
  std::deque<json::Value> replaced_;
};

bool walker::step(int32_t id, const json::Value* v, int depth, parsed& out) {
  if (depth > kMaxDepth) return fail(kNestingExceeded);
  if (id < 0) return failWith(base::Error{kBrokenReference, 0, {}});
  const node& n = d_.Nodes[id];
  switch (n.Kind) {
    case nodeKind::Lazy:
      return step(n.InnerNode, v, depth, out);
    case nodeKind::Default:
      return step(n.InnerNode, v != nullptr ? v : &n.Plan.Default, depth, out);
    case nodeKind::Optional:
      if (v == nullptr) {
        out = {};
        return true;
      }
      return step(n.InnerNode, v, depth, out);
    case nodeKind::Nullable:
      if (v != nullptr && v->IsNull()) {
        out = {json::Value(), true};
        return true;
      }
      return step(n.InnerNode, v, depth, out);
    case nodeKind::Effects:
      return effects(n, v, depth, out);
    case nodeKind::Union:
      return unionOf(n, v, depth, out);
    case nodeKind::Unknown: {
      if (v == nullptr) {
        out = {};
        return true;
      }
      auto copy = cloneJSON(*v, {}, depth);
      if (!copy) return failBelow(copy.error());
      out = {std::move(*copy), true};
      return true;
    }
    default:
      break;
  }
  if (v == nullptr) return fail(kRequired);
  switch (n.Kind) {
    case nodeKind::Enum:
    case nodeKind::Null:
    case nodeKind::Boolean:
      return leaf(n, *v, *v, out);
    case nodeKind::Literal:
      if (!v->IsNumber()) return leaf(n, *v, *v, out);
      [[fallthrough]];  // a number literal compares the number as a double
    case nodeKind::Number: {
      std::optional<double> d = numeric(*v);
      if (!d) return fail(kExpectedNumber);
      json::Value number = json::Value::Double(*d);
      return leaf(n, number, number, out);
    }
    case nodeKind::String:
      return text(n, *v, out);
    case nodeKind::Array:
      return array(n, *v, depth, out);
    case nodeKind::Object:
      return object(n, *v, depth, out);
    case nodeKind::Record:
      return record(n, *v, depth, out);
    case nodeKind::DiscriminatedUnion: {
      if (!v->IsObject()) return fail(kExpectedObject);
      auto it = n.VariantNodes.find(json::TextMember(v, n.Plan.Discriminator));
      if (it == n.VariantNodes.end()) return failAt(n.Plan.Discriminator, kInvalidDiscriminator);
      return step(it->second, v, depth, out);
    }
    case nodeKind::Never:
      return fail(kNotAllowed);
    default:
      return failWith(base::Error{"unported authoring type " + base::Quote(n.Plan.Kind), 0, {}});
  }
}

bool walker::effects(const node& n, const json::Value* v, int depth, parsed& out) {
  const json::Value* input = v;
  if (n.Preprocess) {
    auto r = preprocess(n.Plan.Effect, v);
    if (!r) return failBelow(r.error());
    if (v != nullptr && (r->Identity() == nullptr || r->Identity() != v->Identity())) {
      replaced_.push_back(std::move(*r));
      input = &replaced_.back();
    }
  }
  if (!step(n.InnerNode, input, depth, out)) return false;
  if (n.Preprocess) return true;
  // The effect reads the path only to place an Issue: it gets a view, copied only on failure.
  auto r = refineWithContext(n.Plan.Effect, out.Present ? &out.Value : nullptr, path_, draft_, &c_);
  if (!r) return failWith(std::move(r.error()));
  out.Value = std::move(*r);
  return true;
}

bool walker::unionOf(const node& n, const json::Value* v, int depth, parsed& out) {
  if (n.OptionNodes.empty()) return failWith(base::Error{kBrokenReference, 0, {}});
  const size_t mark = path_.size(), built = built_.size(), present = present_.size(),
               undeclared = undeclared_.size();
  std::optional<failure> first;
  for (int32_t option : n.OptionNodes) {
    path_.truncate(mark);
    built_.resize(built);
    present_.resize(present);
    undeclared_.resize(undeclared);
    if (step(option, v, depth, out)) return true;
    if (!first) first = std::move(failure_);
  }
  failure_ = std::move(*first);
  return false;
}

bool walker::text(const node& n, const json::Value& v, parsed& out) {
  if (!v.IsString()) return fail(kExpectedString);
  std::string_view s = v.Str();
  int64_t units = -1;  // the length, measured once per text
  auto length = [&] {
    if (units < 0) units = static_cast<int64_t>(base::UTF16Length(s));
    return units;
  };
  for (size_t i = 0; i < n.CheckKinds.size(); ++i) {
    const check& c = n.Plan.Checks[i];
    switch (n.CheckKinds[i]) {
      case node::checkKind::Max:
        if (length() > c.Value) return fail(kStringTooLong);
        break;
      case node::checkKind::Min:
        if (length() < c.Value) return fail(kStringTooShort);
        break;
      case node::checkKind::Trim:
        if (std::string_view t = trimText(s); t.size() != s.size()) {
          s = t;
          units = -1;
        }
        break;
      case node::checkKind::Regex:
        if (!RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *c.Compiled)) {
          return fail(kInvalidString);
        }
        break;
      case node::checkKind::Unported:
        return failWith(base::Error{kUnportedStringCheck, 0, {}});
    }
  }
  out = {s.size() == v.Str().size() ? v : json::Value::String(s), true};
  return true;
}

bool walker::array(const node& n, const json::Value& v, int depth, parsed& out) {
  if (!v.IsArray()) return fail(kExpectedArray);
  const json::Array& items = v.Arr();
  const auto count = static_cast<int64_t>(items.size());
  if (n.MinItems && count < *n.MinItems) return fail(kArrayTooShort);
  if (n.MaxItems && count > *n.MaxItems) return fail(kArrayTooLong);
  json::Value list = json::Value::NewArray(items.size());
  json::Array& result = list.Arr();
  for (size_t i = 0; i < items.size(); ++i) {
    path_.push(static_cast<int64_t>(i));
    parsed element;
    if (!step(n.InnerNode, &items[i], depth + 1, element)) return false;
    path_.pop();
    result.push_back(element.Present ? std::move(element.Value) : json::Value());
  }
  out = {std::move(list), true};
  return true;
}

bool walker::object(const node& n, const json::Value& v, int depth, parsed& out) {
  if (!v.IsObject()) return fail(kExpectedObject);
  const std::span<const json::Member> members = v.Obj().members();
  const size_t fields = n.OrderedFields.size(), mark = built_.size(), extra = undeclared_.size(),
               first = present_.size();
  // Pair the declared members with the input's in one merge of the two sorted name lists; the
  // input members left over are the undeclared ones, already in byte order.
  if (n.ExactOrder) {
    size_t j = 0, r = 0;
    while (j < members.size() && r < fields) {
      if (json::Value::KeyLess(members[j].key, n.SortedNames[r])) {
        undeclared_.push_back(j++);
      } else if (json::Value::KeyLess(n.SortedNames[r], members[j].key)) {
        ++r;
      } else {
        present_.push_back({n.SortedFields[r++], &members[j].value, &members[j].key});
        ++j;
      }
    }
    while (j < members.size()) undeclared_.push_back(j++);
    // In field order, the order the members are stepped into.
    const auto from = present_.begin() + static_cast<std::ptrdiff_t>(first);
    for (auto i = from + (from != present_.end()); i < present_.end(); ++i) {
      for (auto k = i; k > from && k[-1].field > k->field; --k) std::swap(k[-1], *k);
    }
  } else {
    for (size_t k = 0; k < fields; ++k) {
      if (const json::Value* found = v.Obj().Find(n.OrderedFields[k].Name.Str())) {
        present_.push_back({static_cast<int32_t>(k), found, nullptr});
      }
    }
    for (size_t j = 0; j < members.size(); ++j) {
      if (!std::binary_search(n.Declared.begin(), n.Declared.end(), members[j].Key())) {
        undeclared_.push_back(j);
      }
    }
  }
  // A step below the deepest level fails before anything else, at the first member.
  if (depth + 1 > kMaxDepth && fields > 0)
    return failAt(n.OrderedFields[0].Name.Str(), kNestingExceeded);
  // The present members and those that cannot be absent, in field order; an absent optional
  // member is absent, so most declared members are never stepped into. The present results are
  // kept with their place in name order, to be appended in it.
  const size_t last = present_.size();
  size_t a = first, b = 0;
  while (a < last || b < n.Mandatory.size()) {
    const int32_t k = b == n.Mandatory.size() || (a < last && present_[a].field < n.Mandatory[b])
                          ? present_[a].field
                          : n.Mandatory[b];
    const json::Value *input = nullptr, *key = nullptr;
    if (a < last && present_[a].field == k) {
      input = present_[a].value;
      key = present_[a++].key;
    }
    if (b < n.Mandatory.size() && n.Mandatory[b] == k) ++b;
    const node::field& f = n.OrderedFields[static_cast<size_t>(k)];
    path_.push(f.Name.Str());
    parsed result;
    if (!step(f.Node, input, depth + 1, result)) return false;
    path_.pop();
    if (result.Present) {
      built_.push_back({n.Rank[static_cast<size_t>(k)], std::move(result.Value), key});
    }
  }
  present_.resize(first);
  const auto start = built_.begin() + static_cast<std::ptrdiff_t>(mark);
  for (auto i = start + (start != built_.end()); i < built_.end(); ++i) {
    for (auto j = i; j > start && j[-1].rank > j->rank; --j) std::swap(j[-1], *j);
  }
  const size_t undeclared = undeclared_.size();
  const bool keepsUndeclared = !n.Plan.Catchall.empty() || n.Plan.Unknown == "passthrough";
  json::Value made =
      json::Value::NewObject(built_.size() - mark + (keepsUndeclared ? undeclared - extra : 0));
  json::Object& result = made.Obj();
  // A key of the input is this thread's own: the node's, shared by every thread, would have its
  // count changed from all of them.
  for (auto i = start; i < built_.end(); ++i) {
    result.Set(i->key != nullptr ? *i->key : n.SortedNames[static_cast<size_t>(i->rank)],
               std::move(i->value));
  }
  built_.resize(mark);
  for (size_t u = extra; u < undeclared; ++u) {
    const json::Member& m = members[undeclared_[u]];
    if (!n.Plan.Catchall.empty()) {
      path_.push(m.Key());
      parsed r;
      if (!step(n.CatchallNode, &m.value, depth + 1, r)) return false;
      path_.pop();
      if (r.Present) result.Set(m.key, std::move(r.Value));
    } else if (n.Plan.Unknown == "passthrough") {
      auto copy = cloneJSON(m.value, {}, depth + 1);
      if (!copy) {
        path_.push(m.Key());
        return failBelow(copy.error());
      }
      result.Set(m.key, std::move(*copy));
    } else if (n.Plan.Unknown == "strict") {
      return failAt(m.Key(), kUnrecognizedField);
    }
  }
  undeclared_.resize(extra);
  out = {std::move(made), true};
  return true;
}

bool walker::record(const node& n, const json::Value& v, int depth, parsed& out) {
  if (!v.IsObject()) return fail(kExpectedObject);
  const json::Object& input = v.Obj();
  json::Value built = json::Value::NewObject(input.size());
  json::Object& result = built.Obj();
  for (const json::Member& m : input) {
    path_.push(m.Key());
    parsed key;
    if (!step(n.KeyNode, &m.key, depth + 1, key)) return false;
    if (!key.Present || !key.Value.IsString()) return fail(kInvalidRecordKey);
    if (result.Contains(key.Value.Str())) return fail(kKeysCollide);
    parsed entry;
    if (!step(n.InnerNode, &m.value, depth + 1, entry)) return false;
    path_.pop();
    if (entry.Present) result.Set(std::move(key.Value), std::move(entry.Value));
  }
  out = {std::move(built), true};
  return true;
}

}  // namespace

base::Result<json::Value> contract::parseRoot(std::string_view root,
                                              const json::Value& value) const {
  auto it = Data->Roots.find(root);
  if (it == Data->Roots.end()) {
    return base::Fail("unknown authoring schema " + base::Quote(root));
  }
  walker w(*this, nullptr);
  parsed out;
  if (!w.step(Data->find(it->second), &value, 0, out)) return std::unexpected(w.error());
  return std::move(out.Value);
}

base::Result<parsed> contract::parse(std::string_view id, const json::Value* value,
                                     const Segments& path, int depth) const {
  walker w(*this, &path);
  parsed out;
  if (!w.step(Data->find(id), value, depth, out)) return std::unexpected(w.error());
  return out;
}

}  // namespace authoring
