#include "core/projectdoc/merge.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json/write.h"
#include "core/projectdoc/detail.h"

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
  bool exactLocal = false;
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
    if (depth > kMaxDepth) return Invalid();
    if (b && l && r) {
      if (l->SameBits(*b) && r->SameBits(*b)) {
        // An unchanged scalar, or one node that all three share.
        if (!validTree(*b, depth)) return Invalid();
        return Take(r, kAll, true);
      }
      if (b->IsObject() && l->IsObject() && r->IsObject()) return Objects(*b, *l, *r, depth);
      if (b->IsArray() && l->IsArray() && r->IsArray()) {
        if (std::optional<Out> out = Arrays(*b, *l, *r, depth)) return std::move(*out);
        if (invalid_) return {};
      }
    }
    for (const json::Value* v : {b, l, r}) {
      if (v && !validTree(*v, depth)) return Invalid();
    }
    bool lb = detail::same(l, b), rb = detail::same(r, b);
    bool lr = (lb && rb) || detail::same(l, r);
    return Decide(b, l, r, (lb ? kLB : 0) | (rb ? kRB : 0) | (lr ? kLR : 0));
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  Out Invalid() {
    invalid_ = true;
    return {};
  }

  static Out Take(const json::Value* v, uint8_t flags, bool exactLocal) {
    Out out;
    if (v) out.value = v->Clone();
    out.present = v != nullptr;
    out.flags = flags;
    out.exactLocal = exactLocal;
    return out;
  }

  // The rules for values taken whole: remote when local changed nothing, local when remote
  // changed nothing or both agree, else a conflict.
  Out Decide(const json::Value* b, const json::Value* l, const json::Value* r, uint8_t flags) {
    const json::Value* taken;
    if (flags) {
      taken = (flags & kLB) ? r : l;
    } else {
      bool order = !path_.empty() && !path_.back().element && path_.back().Text() == "@order";
      taken = Conflicting(!l || !r ? "delete" : order ? "order" : "value", b, l, r) ? r : l;
    }
    bool exact = taken == l || ((flags & kLR) && l && r && sameForm(*l, *r));
    return Take(taken, flags, exact);
  }

  // Two values that are the same: also written alike? Only numbers have several forms.
  static bool sameForm(const json::Value& x, const json::Value& y) {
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
    out.exactLocal = exact;
    return out;
  }

  // Records the conflict at the current path unless a choice resolves it; true when the
  // remote side is to be taken.
  bool Conflicting(const char* kind, const json::Value* b, const json::Value* l,
                   const json::Value* r) {
    Path path = detail::materialize(path_);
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

  Out Objects(const json::Value& b, const json::Value& l, const json::Value& r, int depth) {
    size_t mark = members_.size();
    uint8_t flags = kAll;
    bool exact = true;
    detail::forEachKey(
        &b, &l, &r,
        [&](const json::Value& key, const json::Value* mb, const json::Value* ml,
            const json::Value* mr) {
          if (invalid_) return;
          if (detail::forbiddenName(key)) {
            Invalid();
            return;
          }
          if (mb && ml && mr && ml->SameBits(*mb) && mr->SameBits(*mb) && !mb->IsObject() &&
              !mb->IsArray()) {
            // An unchanged scalar, the commonest member by far: as Step would.
            if (depth + 1 > kMaxDepth || (mb->IsNumber() && !detail::validNumber(*mb))) {
              Invalid();
              return;
            }
            members_.emplace_back(key, *mr);
            return;
          }
          path_.push_back({{}, &key, false});
          Out m = Step(mb, ml, mr, depth + 1);
          path_.pop_back();
          flags &= m.flags;
          exact = exact && m.exactLocal;
          if (m.present) members_.emplace_back(key, std::move(m.value));
        });
    Out out;
    if (invalid_) {
      // nothing
    } else if (RetakeLocal(flags, exact)) {
      out = Take(&l, flags, true);
    } else {
      // The names come in order, each once.
      json::Value o = json::Value::NewObject(members_.size() - mark);
      o.Obj().Assign(std::span<json::Member>(members_.data() + mark, members_.size() - mark));
      out = Built(std::move(o), flags, exact);
    }
    members_.resize(mark);
    return out;
  }

  // Three arrays: nullopt when one of them is not keyed, else as Step.
  std::optional<Out> Arrays(const json::Value& b, const json::Value& l, const json::Value& r,
                            int depth) {
    const json::Array& xb = b.Arr();
    const json::Array& xl = l.Arr();
    const json::Array& xr = r.Arr();
    bool inPlace = xl.size() == xb.size() && xr.size() == xb.size();
    for (size_t i = 0; inPlace && i < xb.size(); ++i) {
      const json::Value* ib = detail::textId(&xb[i]);
      const json::Value* il = detail::textId(&xl[i]);
      const json::Value* ir = detail::textId(&xr[i]);
      if (!ib || !il || !ir) return std::nullopt;
      inPlace = json::Value::StrEqual(*ib, *il) && json::Value::StrEqual(*ib, *ir);
    }
    if (inPlace) return InPlace(b, l, r, depth);
    std::optional<Keyed> kb = keyed(b);
    if (!kb) return std::nullopt;
    std::optional<Keyed> kl = keyed(l);
    if (!kl) return std::nullopt;
    std::optional<Keyed> kr = keyed(r);
    if (!kr) return std::nullopt;
    return ById(l, *kb, *kl, *kr, depth);
  }

  // Every side keeps the ids in place: elements pair up by position, and whether the ids are
  // distinct matters only when both sides changed something.
  Out InPlace(const json::Value& b, const json::Value& l, const json::Value& r, int depth) {
    const json::Array& xb = b.Arr();
    size_t mark = items_.size(), conflictMark = conflicts_.size();
    uint8_t flags = kAll;
    bool exact = true;
    for (size_t i = 0; i < xb.size(); ++i) {
      path_.push_back({{}, detail::textId(&xb[i]), true});
      Out m = Step(&xb[i], &l.Arr()[i], &r.Arr()[i], depth + 1);
      path_.pop_back();
      if (invalid_) break;
      flags &= m.flags;
      exact = exact && m.exactLocal;
      if (m.present) items_.push_back(std::move(m.value));
    }
    Out out;
    if (invalid_) {
      // nothing
    } else if (flags == 0 && !keyed(b)) {
      // A repeated id: the arrays are one value, which both sides changed.
      conflicts_.resize(conflictMark);
      out = Decide(&b, &l, &r, 0);
    } else if (RetakeLocal(flags, exact)) {
      out = Take(&l, flags, true);
    } else {
      out = Built(arrayOf(mark, nullptr, 0), flags, exact);
    }
    items_.resize(mark);
    return out;
  }

  // The results from items_[mark], in the order given by `order` (indexes relative to mark) or
  // as they stand when it is null.
  json::Value arrayOf(size_t mark, const uint32_t* order, size_t n) {
    if (!order) n = items_.size() - mark;
    json::Value a = json::Value::NewArray(n);
    for (size_t i = 0; i < n; ++i)
      a.Arr().push_back(std::move(items_[mark + (order ? order[i] : i)]));
    return a;
  }

  Out ById(const json::Value& l, const Keyed& kb, const Keyed& kl, const Keyed& kr, int depth) {
    // Elements by id: base's ids, then those new in local, then those new in remote. An entry
    // of the table is a step; entryL and entryR give the entry of each position of the sides.
    const size_t nb = kb.size(), nl = kl.size(), nr = kr.size();
    std::vector<int64_t> lOfB = kl.Positions(kb), rOfB = kr.Positions(kb);
    std::vector<uint32_t> entryL(nl, kNone), entryR(nr, kNone);
    for (size_t i = 0; i < nb; ++i) {
      if (lOfB[i] >= 0) entryL[static_cast<size_t>(lOfB[i])] = static_cast<uint32_t>(i);
      if (rOfB[i] >= 0) entryR[static_cast<size_t>(rOfB[i])] = static_cast<uint32_t>(i);
    }
    struct Entry {
      std::string_view id;
      uint32_t item = kNone;  // position of the result after mark, kNone when missing
      bool common = false;
      bool placed = false;
      uint32_t prev = kNone, next = kNone;
    };
    std::vector<Entry> table;
    table.reserve(nb + nl + nr);
    size_t mark = items_.size();
    uint8_t flags = kAll;
    bool exact = true;
    auto element = [&](std::string_view id, const json::Value* eb, const json::Value* el,
                       const json::Value* er) {
      path_.push_back({id, nullptr, true});
      Out m = Step(eb, el, er, depth + 1);
      path_.pop_back();
      flags &= m.flags;
      exact = exact && m.exactLocal;
      Entry& e = table.emplace_back();
      e.id = id;
      if (m.present) {
        e.item = static_cast<uint32_t>(items_.size() - mark);
        items_.push_back(std::move(m.value));
      }
    };
    auto at = [](const Keyed& k, int64_t i) {
      return i < 0 ? nullptr : &k.At(static_cast<size_t>(i));
    };
    for (size_t i = 0; i < nb && !invalid_; ++i) {
      element(kb.ids()[i], &kb.At(i), at(kl, lOfB[i]), at(kr, rOfB[i]));
    }
    for (size_t j = 0; j < nl && !invalid_; ++j) {
      if (entryL[j] != kNone) continue;
      int64_t k = kr.Index(kl.ids()[j]);
      entryL[j] = static_cast<uint32_t>(table.size());
      if (k >= 0) entryR[static_cast<size_t>(k)] = static_cast<uint32_t>(table.size());
      element(kl.ids()[j], nullptr, &kl.At(j), at(kr, k));
    }
    for (size_t k = 0; k < nr && !invalid_; ++k) {
      if (entryR[k] != kNone) continue;
      entryR[k] = static_cast<uint32_t>(table.size());
      element(kr.ids()[k], nullptr, nullptr, &kr.At(k));
    }
    if (invalid_) {
      items_.resize(mark);
      return {};
    }

    bool lb = nl == nb, rb = nr == nb;
    for (size_t i = 0; i < nb; ++i) {
      lb = lb && lOfB[i] == static_cast<int64_t>(i);
      rb = rb && rOfB[i] == static_cast<int64_t>(i);
    }
    bool lr = nl == nr && ((lb && rb) || kl.ids() == kr.ids());
    if (!lb) flags &= ~kLB;
    if (!rb) flags &= ~kRB;
    if (!lr) flags &= ~kLR;

    // The order of the elements: a side taken whole keeps its own.
    std::vector<uint32_t> order;
    Out out;
    if (RetakeLocal(flags, exact)) {
      out = Take(&l, flags, true);
    } else if (flags) {
      const std::vector<uint32_t>& side = (flags & kLB) ? entryR : entryL;
      for (uint32_t e : side) {
        if (table[e].item != kNone) order.push_back(table[e].item);
      }
      out = Built(arrayOf(mark, order.data(), order.size()), flags, exact);
    } else {
      order = MergedOrder(table, kb, entryL, entryR, lOfB, rOfB);
      out = Built(arrayOf(mark, order.data(), order.size()), 0, false);
    }
    items_.resize(mark);
    return out;
  }

  // The item order of three keyed arrays that all changed: the merged order of the elements
  // every side keeps, then every other element right after the one before it in remote's,
  // local's or base's order.
  template <class Entry>
  std::vector<uint32_t> MergedOrder(std::vector<Entry>& table, const Keyed& kb,
                                    const std::vector<uint32_t>& entryL,
                                    const std::vector<uint32_t>& entryR,
                                    const std::vector<int64_t>& lOfB,
                                    const std::vector<int64_t>& rOfB) {
    const size_t nb = kb.size();
    std::vector<uint32_t> baseOrder, localOrder, remoteOrder;
    for (size_t i = 0; i < nb; ++i) {
      if (table[i].item != kNone && lOfB[i] >= 0 && rOfB[i] >= 0) {
        table[i].common = true;
        baseOrder.push_back(static_cast<uint32_t>(i));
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
      path_.push_back({"@order", nullptr, false});
      auto ids = [&](const std::vector<uint32_t>& entries) {
        json::Value v = json::Value::NewArray(entries.size());
        for (uint32_t e : entries) v.Arr().push_back(json::Value::String(table[e].id));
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
  // Merged members and elements of the containers being walked, innermost last.
  std::vector<json::Member> members_;
  std::vector<json::Value> items_;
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
