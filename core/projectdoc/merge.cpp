#include "core/projectdoc/merge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json/write.h"
#include "core/projectdoc/internal/detail.h"

namespace projectdoc {

namespace {

// Which sides of a subtree are the same: local as base, remote as base, local as remote.
enum : uint8_t { kLB = 1, kRB = 2, kLR = 4, kAll = 7 };

// The result of a merge step, already a copy of its own (absent: the missing marker).
struct Out {
  json::Value value;
  bool present = false;
  uint8_t flags = kAll;
  // The value is an exact copy of local's, number forms included. A side taken whole is taken
  // exactly as written, and parts built from remote may write the same numbers differently.
  bool exact_local = false;
};

class Merger {
 public:
  Merger(const Choices& choices, std::vector<Conflict>& conflicts)
      : choices_(choices), conflicts_(conflicts) {}

  // True once a document turned out not to be a bounded tree; the results are then meaningless.
  bool invalid() const { return invalid_; }

  // The merge step at `depth`, copying the result as it walks. Objects and keyed arrays are
  // always walked member by member (the flags of a container are those of its parts), so no
  // subtree is compared or copied more than once; the rules that take a whole side are then
  // decided from the flags. Every node of the three is checked on the way: the documents need
  // no separate check of their bounds.
  Out Step(const json::Value* b, const json::Value* l, const json::Value* r, int depth) {
    if (invalid_) return {};
    if (depth > kMaxDepth) return MarkInvalid();
    if (b && l && r) {
      if (l->SameBits(*b) && r->SameBits(*b)) {
        // An unchanged scalar, or one node that all three share.
        if (!validTree(*b, depth)) return MarkInvalid();
        return Take(r, kAll, true);
      }
      if (b->IsObject() && l->IsObject() && r->IsObject()) return Objects(*b, *l, *r, depth);
      if (b->IsArray() && l->IsArray() && r->IsArray()) {
        if (std::optional<Out> out = Arrays(*b, *l, *r, depth)) return std::move(*out);
        if (invalid_) return {};
      }
    }
    for (const json::Value* v : {b, l, r}) {
      if (v && !validTree(*v, depth)) return MarkInvalid();
    }
    // Each pair is compared: exact decimal texts can differ where each equals a double between.
    bool lb = detail::SameMaybe(l, b), rb = detail::SameMaybe(r, b), lr = detail::SameMaybe(l, r);
    return Decide(b, l, r, (lb ? kLB : 0) | (rb ? kRB : 0) | (lr ? kLR : 0));
  }

 private:
  static constexpr uint32_t kNone = detail::kNoPosition;

  Out MarkInvalid() {
    invalid_ = true;
    return {};
  }

  static Out Take(const json::Value* v, uint8_t flags, bool exact_local) {
    Out out;
    if (v) out.value = v->Clone();
    out.present = v != nullptr;
    out.flags = flags;
    out.exact_local = exact_local;
    return out;
  }

  // The rules for values taken whole: remote when local changed nothing, local when remote
  // changed nothing or both agree, else a conflict.
  Out Decide(const json::Value* b, const json::Value* l, const json::Value* r, uint8_t flags) {
    const json::Value* taken;
    if (flags) {
      taken = (flags & kLB) ? r : l;
    } else {
      bool order =
          !path_.empty() && !path_.back().element && path_.back().Text() == detail::kOrderSegment;
      taken = Conflicting(!l || !r ? "delete" : order ? "order" : "value", b, l, r) ? r : l;
    }
    bool exact = taken == l || ((flags & kLR) && l && r && SameForm(*l, *r));
    return Take(taken, flags, exact);
  }

  // Two values that are the same: also written alike? Only numbers have several forms.
  static bool SameForm(const json::Value& x, const json::Value& y) {
    if (x.SameBits(y) || x.IsString() || x.IsBool() || x.IsNull()) return true;
    return json::Identical(x, y);
  }

  // A container built from its parts, unless local is to be taken whole and the parts are not
  // written as local writes them: then a copy of local.
  bool RetakeLocal(uint8_t flags, bool exact) const { return flags && !(flags & kLB) && !exact; }
  static Out Built(json::Value v, uint8_t flags, bool exact) {
    Out out;
    out.value = std::move(v);
    out.present = true;
    out.flags = flags;
    out.exact_local = exact;
    return out;
  }

  // Records the conflict at the current path unless a choice resolves it; true when the
  // remote side is to be taken.
  bool Conflicting(const char* kind, const json::Value* b, const json::Value* l,
                   const json::Value* r) {
    Path path = detail::Materialize(path_);
    std::string key = Key(path);
    if (auto it = choices_.find(key); it != choices_.end()) return it->second == "remote";
    Conflict& c = conflicts_.emplace_back();
    c.Path = std::move(path);
    c.Key = std::move(key);
    c.Kind = kind;
    if (b) c.Base = *b;
    if (l) c.Local = *l;
    if (r) c.Remote = *r;
    return false;
  }

  // The member `key` of the three objects (each value may be missing). An unchanged scalar,
  // the commonest member by far, is taken here as Step would take it.
  void Member(const json::Value& key, const json::Value* mb, const json::Value* ml,
              const json::Value* mr, int depth, json::Object& into, uint8_t& flags, bool& exact) {
    if (detail::ForbiddenName(key)) {
      MarkInvalid();
      return;
    }
    if (mb && ml && mr && ml->SameBits(*mb) && mr->SameBits(*mb) && !mb->IsObject() &&
        !mb->IsArray()) {
      if (depth > kMaxDepth || (mb->IsNumber() && !detail::ValidNumber(*mb))) {
        MarkInvalid();
        return;
      }
      into.Append(key, *mr);
      return;
    }
    path_.push_back({{}, &key, false});
    Out m = Step(mb, ml, mr, depth);
    path_.pop_back();
    flags &= m.flags;
    exact = exact && m.exact_local;
    if (m.present) into.Append(key, std::move(m.value));
  }

  Out Objects(const json::Value& b, const json::Value& l, const json::Value& r, int depth) {
    auto xb = b.Obj().members(), xl = l.Obj().members(), xr = r.Obj().members();
    const size_t n = xb.size();
    // Objects of one document family mostly have the same names: then they pair up in place.
    bool inPlace = xl.size() == n && xr.size() == n;
    for (size_t k = 0; inPlace && k < n; ++k) {
      inPlace = json::Value::StrEqual(xb[k].key, xl[k].key) &&
                json::Value::StrEqual(xb[k].key, xr[k].key);
    }
    uint8_t flags = kAll;
    bool exact = true;
    json::Value o =
        json::Value::NewObject(inPlace ? n : std::max(n, std::max(xl.size(), xr.size())));
    if (inPlace) {
      if (n > 0 && depth + 1 > kMaxDepth) return MarkInvalid();
      json::Object& into = o.Obj();
      for (size_t k = 0; k < n; ++k) {
        const json::Value& key = xr[k].key;
        const json::Value& vb = xb[k].value;
        const json::Value& vr = xr[k].value;
        if (xl[k].value.SameBits(vb) && vr.SameBits(vb) && !vb.IsObject() && !vb.IsArray()) {
          // An unchanged scalar, the commonest member by far: taken as Step would take it.
          if (detail::ForbiddenName(key) || (vb.IsNumber() && !detail::ValidNumber(vb))) {
            return MarkInvalid();
          }
          into.Append(key, vr);
          continue;
        }
        Member(key, &vb, &xl[k].value, &vr, depth + 1, into, flags, exact);
        if (invalid_) return {};
      }
    } else {
      detail::ForEachKey(&b, &l, &r,
                         [&](const json::Value& key, const json::Value* mb, const json::Value* ml,
                             const json::Value* mr) {
                           if (!invalid_) Member(key, mb, ml, mr, depth + 1, o.Obj(), flags, exact);
                         });
    }
    if (invalid_) return {};
    if (RetakeLocal(flags, exact)) return Take(&l, flags, true);
    return Built(std::move(o), flags, exact);
  }

  // Three arrays: nullopt when one of them is not keyed, else as Step.
  std::optional<Out> Arrays(const json::Value& b, const json::Value& l, const json::Value& r,
                            int depth) {
    Ids ids;
    if (!detail::ReadIds(b.Arr(), ids.b) || !detail::ReadIds(l.Arr(), ids.l) ||
        !detail::ReadIds(r.Arr(), ids.r)) {
      return std::nullopt;
    }
    const size_t n = ids.b.size();
    bool inPlace = ids.l.size() == n && ids.r.size() == n;
    for (size_t i = 0; inPlace && i < n; ++i) {
      inPlace =
          json::Value::StrEqual(ids.b[i], ids.l[i]) && json::Value::StrEqual(ids.b[i], ids.r[i]);
    }
    if (inPlace) return InPlace(b, l, r, ids.b, depth);
    return ById(b, l, r, ids, depth);
  }

  struct Ids {
    json::TextTable b, l, r;
  };

  // Every side keeps the ids in place: elements pair up by position, and whether the ids are
  // distinct matters only when both sides changed something.
  Out InPlace(const json::Value& b, const json::Value& l, const json::Value& r,
              json::TextTable& ids, int depth) {
    const size_t n = ids.size();
    size_t conflictMark = conflicts_.size();
    uint8_t flags = kAll;
    bool exact = true;
    json::Value a = json::Value::NewArray(n);
    for (size_t i = 0; i < n; ++i) {
      path_.push_back({{}, &ids[i], true});
      Out m = Step(&b.Arr()[i], &l.Arr()[i], &r.Arr()[i], depth + 1);
      path_.pop_back();
      if (invalid_) return {};
      flags &= m.flags;
      exact = exact && m.exact_local;
      if (m.present) a.Arr().push_back(std::move(m.value));
    }
    if (flags == 0 && !ids.IndexAll()) {
      // A repeated id: the arrays are one value, which both sides changed.
      conflicts_.resize(conflictMark);
      return Decide(&b, &l, &r, 0);
    }
    if (RetakeLocal(flags, exact)) return Take(&l, flags, true);
    return Built(std::move(a), flags, exact);
  }

  // Elements by id: base's ids, then those new in local, then those new in remote. An entry of
  // the table is one step; entryL and entryR give the entry of each element of the sides.
  std::optional<Out> ById(const json::Value& b, const json::Value& l, const json::Value& r,
                          Ids& ids, int depth) {
    const size_t nb = ids.b.size(), nl = ids.l.size(), nr = ids.r.size();
    std::vector<uint32_t> entryL, entryR, lOfB, rOfB;
    if (!ids.b.IndexAll() || !detail::PlaceIds(ids.b, ids.l, entryL, lOfB) ||
        !detail::PlaceIds(ids.b, ids.r, entryR, rOfB)) {
      return std::nullopt;
    }
    // Ids that base lacks must be distinct on each side; a new one of remote may be local's.
    std::vector<uint32_t> newL, newR;
    for (uint32_t j = 0; j < nl; ++j) {
      if (entryL[j] == kNone) newL.push_back(j);
    }
    for (uint32_t k = 0; k < nr; ++k) {
      if (entryR[k] == kNone) newR.push_back(k);
    }
    if (!ids.l.Index(newL) || !ids.r.Index(newR)) return std::nullopt;
    std::vector<uint32_t> rOfNewL(newL.size(), kNone);
    for (size_t q = 0; q < newL.size(); ++q) rOfNewL[q] = ids.r.Find(ids.l[newL[q]].Str());

    std::vector<Entry> table(nb);
    table.reserve(nb + newL.size() + newR.size());
    uint8_t flags = kAll;
    bool exact = true;
    std::vector<json::Value> results;
    results.reserve(table.capacity());
    auto element = [&](uint32_t e, const json::Value& id, const json::Value* eb,
                       const json::Value* el, const json::Value* er) {
      path_.push_back({{}, &id, true});
      Out m = Step(eb, el, er, depth + 1);
      path_.pop_back();
      flags &= m.flags;
      exact = exact && m.exact_local;
      if (m.present) {
        table[e].item = static_cast<uint32_t>(results.size());
        results.push_back(std::move(m.value));
      }
    };
    auto at = [](const json::Value& a, uint32_t i) { return i == kNone ? nullptr : &a.Arr()[i]; };
    for (uint32_t i = 0; i < nb && !invalid_; ++i) {
      element(i, ids.b[i], &b.Arr()[i], at(l, lOfB[i]), at(r, rOfB[i]));
    }
    for (size_t q = 0; q < newL.size() && !invalid_; ++q) {
      uint32_t e = static_cast<uint32_t>(table.size());
      table.emplace_back();
      entryL[newL[q]] = e;
      if (rOfNewL[q] != kNone) entryR[rOfNewL[q]] = e;
      element(e, ids.l[newL[q]], nullptr, &l.Arr()[newL[q]], at(r, rOfNewL[q]));
    }
    for (uint32_t k : newR) {
      if (invalid_) break;
      if (entryR[k] != kNone) continue;
      uint32_t e = static_cast<uint32_t>(table.size());
      table.emplace_back();
      entryR[k] = e;
      element(e, ids.r[k], nullptr, nullptr, &r.Arr()[k]);
    }
    if (invalid_) return Out{};

    bool lb = nl == nb && newL.empty(), rb = nr == nb && newR.empty();
    for (uint32_t i = 0; i < nb && (lb || rb); ++i) {
      lb = lb && lOfB[i] == i;
      rb = rb && rOfB[i] == i;
    }
    bool lr = nl == nr;
    for (size_t j = 0; lr && !(lb && rb) && j < nl; ++j) {
      lr = json::Value::StrEqual(ids.l[j], ids.r[j]);
    }
    if (!lb) flags &= ~kLB;
    if (!rb) flags &= ~kRB;
    if (!lr) flags &= ~kLR;

    if (RetakeLocal(flags, exact)) return Take(&l, flags, true);
    // A side taken whole keeps its own order; else the orders merge.
    std::vector<uint32_t> order;
    if (flags) {
      for (uint32_t e : (flags & kLB) ? entryR : entryL) {
        if (table[e].item != kNone) order.push_back(table[e].item);
      }
    } else {
      order = MergedOrder(table, ids.b, entryL, entryR, lOfB, rOfB);
    }
    json::Value a = json::Value::NewArray(order.size());
    for (uint32_t item : order) a.Arr().push_back(std::move(results[item]));
    return Built(std::move(a), flags, flags ? exact : false);
  }

  struct Entry {
    uint32_t item = kNone;  // position of the step's result, kNone when missing
    uint32_t prev = kNone, next = kNone;
    bool common = false;
    bool placed = false;
  };

  // The result order of three keyed arrays that all changed: the merged order of the elements
  // every side keeps, then every other element right after the one before it in remote's,
  // local's or base's order.
  std::vector<uint32_t> MergedOrder(std::vector<Entry>& table, const json::TextTable& idsB,
                                    const std::vector<uint32_t>& entryL,
                                    const std::vector<uint32_t>& entryR,
                                    const std::vector<uint32_t>& lOfB,
                                    const std::vector<uint32_t>& rOfB) {
    const size_t nb = idsB.size();
    std::vector<uint32_t> baseOrder, localOrder, remoteOrder;
    for (uint32_t i = 0; i < nb; ++i) {
      if (table[i].item != kNone && lOfB[i] != kNone && rOfB[i] != kNone) {
        table[i].common = true;
        baseOrder.push_back(i);
      }
    }
    for (uint32_t e : entryL) {
      if (table[e].common) localOrder.push_back(e);
    }
    for (uint32_t e : entryR) {
      if (table[e].common) remoteOrder.push_back(e);
    }
    const std::vector<uint32_t>* chosen = &localOrder;
    if (localOrder == baseOrder) {
      chosen = &remoteOrder;
    } else if (remoteOrder != baseOrder && localOrder != remoteOrder) {
      static const json::Value order = json::Value::String(detail::kOrderSegment);
      path_.push_back({{}, &order, false});
      // Common elements are base's: their entries are base's positions.
      auto ids = [&](const std::vector<uint32_t>& entries) {
        json::Value v = json::Value::NewArray(entries.size());
        for (uint32_t e : entries) v.Arr().push_back(idsB[e]);
        return v;
      };
      json::Value bo = ids(baseOrder), lo = ids(localOrder), ro = ids(remoteOrder);
      if (Conflicting("order", &bo, &lo, &ro)) chosen = &remoteOrder;
      path_.pop_back();
    }

    uint32_t head = kNone, tail = kNone;
    auto link = [&](uint32_t e, uint32_t after) {
      Entry& x = table[e];
      x.placed = true;
      x.prev = after;
      x.next = after == kNone ? head : table[after].next;
      (x.prev == kNone ? head : table[x.prev].next) = e;
      (x.next == kNone ? tail : table[x.next].prev) = e;
    };
    for (uint32_t e : *chosen) link(e, tail);
    auto place = [&](auto&& entryAt, size_t n) {
      uint32_t prev = kNone;
      for (size_t i = 0; i < n; ++i) {
        uint32_t e = entryAt(i);
        if (table[e].item == kNone) continue;
        if (!table[e].placed) link(e, prev);
        prev = e;
      }
    };
    place([&](size_t k) { return entryR[k]; }, entryR.size());
    place([&](size_t j) { return entryL[j]; }, entryL.size());
    place([](size_t i) { return static_cast<uint32_t>(i); }, nb);
    std::vector<uint32_t> order;
    for (uint32_t e = head; e != kNone; e = table[e].next) order.push_back(table[e].item);
    return order;
  }

  const Choices& choices_;
  std::vector<Conflict>& conflicts_;
  detail::WalkPath path_;
  bool invalid_ = false;
};

}  // namespace

json::Value Conflict::ToValue() const {
  json::Value o = json::Value::NewObject(6);
  if (Base) o.Obj().Set("base", *Base);
  o.Obj().Set("key", json::Value::String(Key));
  o.Obj().Set("kind", json::Value::String(Kind));
  if (Local) o.Obj().Set("local", *Local);
  json::Value path = json::Value::NewArray(Path.size());
  for (const std::string& s : Path) path.Arr().push_back(json::Value::String(s));
  o.Obj().Set("path", std::move(path));
  if (Remote) o.Obj().Set("remote", *Remote);
  return o;
}

std::string Conflict::MarshalJSON() const {
  base::Result<std::string> s = json::Write(ToValue(), {.escape_html = true});
  return s ? *s : std::string();
}

base::Result<MergeResult> Merge(const json::Value& base, const json::Value& local,
                                const json::Value& remote, const Choices& choices) {
  for (const auto& [key, choice] : choices) {
    if ((choice != "local" && choice != "remote") || key.size() > kMaxChoiceKeyBytes) {
      return base::Fail(kInvalidConflictChoice);
    }
  }
  MergeResult result;
  Merger merger(choices, result.Conflicts);
  Out out = merger.Step(&base, &local, &remote, 0);
  if (merger.invalid()) return base::Fail(kInvalidBoundedDocument);
  result.Document = std::move(out.value);
  return result;
}

}  // namespace projectdoc
