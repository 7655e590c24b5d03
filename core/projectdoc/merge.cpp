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

// The result of a merge step: a value of one of the inputs (nullptr: missing), or a new one.
struct Out {
  const json::Value* ref = nullptr;
  bool built = false;
  json::Value value;
  uint8_t flags = kAll;
};

class Merger {
 public:
  Merger(const Choices& choices, std::vector<Conflict>& conflicts)
      : choices_(choices), conflicts_(conflicts) {}

  // The merge step. Objects and keyed arrays are always walked member by member (the flags of a
  // container are those of its parts), so no subtree is compared more than once; the rules
  // that take a whole side are then decided from the flags.
  Out Step(const json::Value* b, const json::Value* l, const json::Value* r) {
    if (b && l && r && b->IsObject() && l->IsObject() && r->IsObject()) return Objects(b, l, r);
    if (b && l && r && b->IsArray() && l->IsArray() && r->IsArray()) {
      std::optional<Keyed> kb = keyed(*b), kl, kr;
      if (kb) kl = keyed(*l);
      if (kl) kr = keyed(*r);
      if (kr) return Arrays(l, r, *kb, *kl, *kr);
    }
    uint8_t flags = (detail::same(l, b) ? kLB : 0) | (detail::same(r, b) ? kRB : 0) |
                    (detail::same(l, r) ? kLR : 0);
    if (flags) return Whole(l, r, flags);
    bool order = !path_.empty() && !path_.back().element && path_.back().text == "@order";
    std::string kind = !l || !r ? "delete" : order ? "order" : "value";
    Out out;
    out.ref = Conflicting(kind, b, l, r) ? r : l;
    out.flags = 0;
    return out;
  }

  static json::Value Materialize(Out& out) {
    if (out.built) return std::move(out.value);
    return out.ref->Clone();
  }

 private:
  static bool present(const Out& o) { return o.built || o.ref; }

  // A side taken whole: remote when local changed nothing, else local.
  static Out Whole(const json::Value* l, const json::Value* r, uint8_t flags) {
    Out out;
    out.ref = (flags & kLB) ? r : l;
    out.flags = flags;
    return out;
  }

  // Records the conflict at the current path unless a choice resolves it; true when the
  // remote side is to be taken.
  bool Conflicting(std::string kind, const json::Value* b, const json::Value* l,
                   const json::Value* r) {
    Path path = detail::materialize(path_);
    std::string key = Key(path);
    if (auto it = choices_.find(key); it != choices_.end()) return it->second == "remote";
    Conflict& c = conflicts_.emplace_back();
    c.Path = std::move(path);
    c.Key = std::move(key);
    c.Kind = std::move(kind);
    if (b) c.Base = *b;
    if (l) c.Local = *l;
    if (r) c.Remote = *r;
    return false;
  }

  Out Objects(const json::Value* b, const json::Value* l, const json::Value* r) {
    size_t mark = pending_.size();
    uint8_t flags = kAll;
    detail::forEachKey(b, l, r,
                       [&](std::string_view key, const json::Value* mb, const json::Value* ml,
                           const json::Value* mr) {
                         path_.push_back({key, false});
                         Out m = Step(mb, ml, mr);
                         path_.pop_back();
                         flags &= m.flags;
                         if (present(m)) pending_.push_back({key, std::move(m)});
                       });
    if (flags) {
      pending_.resize(mark);
      return Whole(l, r, flags);
    }
    Out out;
    out.built = true;
    out.flags = 0;
    out.value = json::Value::NewObject(pending_.size() - mark);
    for (size_t i = mark; i < pending_.size(); ++i) {
      out.value.Obj().Set(pending_[i].key, Materialize(pending_[i].out));
    }
    pending_.resize(mark);
    return out;
  }

  Out Arrays(const json::Value* l, const json::Value* r, const Keyed& kb, const Keyed& kl,
             const Keyed& kr) {
    // Elements by id: base's ids, then those new in local, then those new in remote.
    struct Entry {
      std::string_view id;
      Out out;
      bool common = false;
      bool placed = false;
      uint32_t prev = kNone, next = kNone;
    };
    std::vector<Entry> table;
    detail::TextIndex index;
    index.Reset(kb.size() + kl.size() + kr.size());
    auto textOf = [&table](uint32_t p) { return table[p].id; };
    uint8_t flags = kAll;
    auto element = [&](std::string_view id, const json::Value* eb, const json::Value* el,
                       const json::Value* er) {
      path_.push_back({id, true});
      Out m = Step(eb, el, er);
      path_.pop_back();
      flags &= m.flags;
      if (!present(m)) return;
      table.push_back({id, std::move(m)});
      index.Insert(id, static_cast<uint32_t>(table.size() - 1), textOf);
    };
    auto sameIds = [](const Keyed& x, const Keyed& y) {
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!detail::sameBytes(x.ids()[i], y.ids()[i])) return false;
      }
      return true;
    };
    bool lb = sameIds(kl, kb), rb = sameIds(kr, kb);
    if (lb && rb) {
      // Every side keeps the ids in place: elements pair up by position.
      for (size_t i = 0; i < kb.size(); ++i) element(kb.ids()[i], &kb.At(i), &kl.At(i), &kr.At(i));
    } else {
      for (std::string_view id : kb.ids()) element(id, kb.Find(id), kl.Find(id), kr.Find(id));
      for (size_t i = 0; i < kl.size(); ++i) {
        if (kb.Index(kl.ids()[i]) < 0)
          element(kl.ids()[i], nullptr, &kl.At(i), kr.Find(kl.ids()[i]));
      }
      for (size_t i = 0; i < kr.size(); ++i) {
        std::string_view id = kr.ids()[i];
        if (kb.Index(id) < 0 && kl.Index(id) < 0) element(id, nullptr, nullptr, &kr.At(i));
      }
    }
    if (!lb) flags &= ~kLB;
    if (!rb) flags &= ~kRB;
    if (!sameIds(kl, kr)) flags &= ~kLR;
    if (flags) return Whole(l, r, flags);

    auto find = [&](std::string_view id) { return index.Find(id, textOf); };
    // The orders of the elements that every side keeps.
    std::vector<std::string_view> baseOrder, localOrder, remoteOrder;
    for (std::string_view id : kb.ids()) {
      int64_t e = find(id);
      if (e >= 0 && kl.Index(id) >= 0 && kr.Index(id) >= 0) {
        table[static_cast<size_t>(e)].common = true;
        baseOrder.push_back(id);
      }
    }
    for (std::string_view id : kl.ids()) {
      if (int64_t e = find(id); e >= 0 && table[static_cast<size_t>(e)].common) {
        localOrder.push_back(id);
      }
    }
    for (std::string_view id : kr.ids()) {
      if (int64_t e = find(id); e >= 0 && table[static_cast<size_t>(e)].common) {
        remoteOrder.push_back(id);
      }
    }
    const std::vector<std::string_view>* order = &localOrder;
    if (localOrder == baseOrder) {
      order = &remoteOrder;
    } else if (remoteOrder != baseOrder && localOrder != remoteOrder) {
      path_.push_back({"@order", false});
      json::Value bo = idList(baseOrder), lo = idList(localOrder), ro = idList(remoteOrder);
      if (Conflicting("order", &bo, &lo, &ro)) order = &remoteOrder;
      path_.pop_back();
    }

    // The chosen order, then every other element right after the one before it in remote's,
    // local's or base's order.
    uint32_t head = kNone, tail = kNone;
    auto link = [&](uint32_t e, uint32_t after) {
      Entry& x = table[e];
      x.placed = true;
      x.prev = after;
      x.next = after == kNone ? head : table[after].next;
      (x.prev == kNone ? head : table[x.prev].next) = e;
      (x.next == kNone ? tail : table[x.next].prev) = e;
    };
    for (std::string_view id : *order) link(static_cast<uint32_t>(find(id)), tail);
    for (const Keyed* side : {&kr, &kl, &kb}) {
      uint32_t prev = kNone;
      for (std::string_view id : side->ids()) {
        int64_t e = find(id);
        if (e < 0) continue;
        uint32_t at = static_cast<uint32_t>(e);
        if (!table[at].placed) link(at, prev);
        prev = at;
      }
    }
    Out out;
    out.built = true;
    out.flags = 0;
    out.value = json::Value::NewArray(table.size());
    for (uint32_t e = head; e != kNone; e = table[e].next) {
      out.value.Arr().push_back(Materialize(table[e].out));
    }
    return out;
  }

  static json::Value idList(const std::vector<std::string_view>& ids) {
    json::Value v = json::Value::NewArray(ids.size());
    for (std::string_view id : ids) v.Arr().push_back(json::Value::String(id));
    return v;
  }

  static constexpr uint32_t kNone = UINT32_MAX;

  // Merged members of the objects being walked, innermost last.
  struct Pending {
    std::string_view key;
    Out out;
  };

  const Choices& choices_;
  std::vector<Conflict>& conflicts_;
  detail::WalkPath path_;
  std::vector<Pending> pending_;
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
  if (!validTree(base, 0) || !validTree(local, 0) || !validTree(remote, 0)) {
    return base::Fail(kInvalidBoundedDocument);
  }
  MergeResult result;
  Merger merger(choices, result.Conflicts);
  Out out = merger.Step(&base, &local, &remote);
  result.Document = Merger::Materialize(out);
  return result;
}

}  // namespace projectdoc
