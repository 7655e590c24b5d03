#include "core/projectdoc/apply.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/projectdoc/internal/detail.h"

namespace projectdoc {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// A flat map from 64-bit hashes to node numbers; entries are never removed, only overwritten.
class HashSlots {
 public:
  void Reserve(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    if (cap > slots_.size()) Rehash(cap);
  }
  uint32_t Get(uint64_t h) const {
    if (slots_.empty()) return kNone;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots_[i].node == kNone) return kNone;
      if (slots_[i].hash == h) return slots_[i].node;
    }
  }
  uint32_t& Slot(uint64_t h) {
    if ((used_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots_[i].node == kNone) {
        ++used_;
        slots_[i].hash = h;
        return slots_[i].node;
      }
      if (slots_[i].hash == h) return slots_[i].node;
    }
  }

 private:
  struct Entry {
    uint64_t hash = 0;
    uint32_t node = kNone;
  };
  void Rehash(size_t cap) {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(cap, Entry{});
    used_ = 0;
    for (const Entry& e : old) {
      if (e.node != kNone) Slot(e.hash) = e.node;
    }
  }
  std::vector<Entry> slots_;
  size_t used_ = 0;
};

// A keyed array under edit: a linked list of its elements with an index from text id to
// element, so that finding, inserting and removing an element costs no walk of the array.
// The array's own storage is written back by Store().
class EditArray {
 public:
  explicit EditArray(const json::Value& array) : holder_(array) {
    json::Array& arr = holder_.Arr();
    nodes_.reserve(arr.size() + 8);
    index_.Reserve(arr.size());
    for (json::Value& e : arr) Link(Append(std::move(e)), tail_);
    arr.clear();
  }

  // The first element whose text "id" is `id`, or kNone.
  uint32_t Find(std::string_view id) const {
    uint64_t h = json::HashText(id);
    auto shared = shared_.empty() ? shared_.end() : shared_.find(h);
    if (shared == shared_.end()) {
      uint32_t n = index_.Get(h);
      return n != kNone && Has(n, h, id) ? n : kNone;
    }
    // Several elements held ids of this hash: only when two of them hold `id` now does the
    // order decide, and only then is the list walked.
    uint32_t found = kNone;
    bool repeated = false;
    for (uint32_t n : shared->second) {
      if (n == found || !Has(n, h, id)) continue;
      if (found != kNone) repeated = true;
      found = n;
    }
    if (!repeated) return found;
    for (uint32_t n = head_; n != kNone; n = nodes_[n].next) {
      if (Has(n, h, id)) return n;
    }
    return kNone;
  }
  json::Value& At(uint32_t n) { return nodes_[n].value; }
  // The element changed in place: its id may differ now.
  void Refresh(uint32_t n) { Index(n); }
  void Replace(uint32_t n, json::Value v) {
    nodes_[n].value = std::move(v);
    Index(n);
  }
  void Remove(uint32_t n) {
    Node& x = nodes_[n];
    (x.prev == kNone ? head_ : nodes_[x.prev].next) = x.next;
    (x.next == kNone ? tail_ : nodes_[x.next].prev) = x.prev;
    x.live = false;
    x.value = json::Value();
  }
  // After `after`, or at the start when it is kNone.
  void Insert(json::Value v, uint32_t after) { Link(Append(std::move(v)), after); }
  void PushBack(json::Value v) { Insert(std::move(v), tail_); }
  // The elements in order; the list is left empty.
  std::vector<json::Value> Take() {
    std::vector<json::Value> out;
    for (uint32_t n = head_; n != kNone; n = nodes_[n].next)
      out.push_back(std::move(nodes_[n].value));
    nodes_.clear();
    head_ = tail_ = kNone;
    return out;
  }
  // Writes the elements back into the array.
  void Store() {
    json::Array& arr = holder_.Arr();
    arr.clear();
    for (uint32_t n = head_; n != kNone; n = nodes_[n].next)
      arr.push_back(std::move(nodes_[n].value));
  }

 private:
  struct Node {
    json::Value value;
    uint32_t prev = kNone, next = kNone;
    uint64_t hash = 0;  // of the text id, when has_id
    bool has_id = false;
    bool live = true;
  };

  uint32_t Append(json::Value v) {
    nodes_.push_back(Node{std::move(v)});
    uint32_t n = static_cast<uint32_t>(nodes_.size() - 1);
    Index(n);
    return n;
  }
  void Link(uint32_t n, uint32_t after) {
    Node& x = nodes_[n];
    x.prev = after;
    x.next = after == kNone ? head_ : nodes_[after].next;
    (x.prev == kNone ? head_ : nodes_[x.prev].next) = n;
    (x.next == kNone ? tail_ : nodes_[x.next].prev) = n;
  }
  bool Holds(uint32_t n, uint64_t h) const {
    return nodes_[n].live && nodes_[n].has_id && nodes_[n].hash == h;
  }
  // The live element n has the text id `id` (of hash h).
  bool Has(uint32_t n, uint64_t h, std::string_view id) const {
    if (!Holds(n, h)) return false;
    const json::Value* v = detail::TextId(&nodes_[n].value);
    return v && v->Str() == id;
  }
  // Records the element's current text id. A hash that a second live element comes to hold (a
  // repeated id, or a rare collision) keeps all its elements as candidates from then on.
  void Index(uint32_t n) {
    const json::Value* id = detail::TextId(&nodes_[n].value);
    Node& x = nodes_[n];
    if (!id) {
      x.has_id = false;
      return;
    }
    uint64_t h = json::HashText(id->Str());
    if (x.has_id && x.hash == h) return;
    x.has_id = true;
    x.hash = h;
    if (auto it = shared_.find(h); it != shared_.end()) {
      it->second.push_back(n);
      return;
    }
    uint32_t& slot = index_.Slot(h);
    if (slot != kNone && slot != n && Holds(slot, h)) {
      uint32_t other = slot;
      shared_.emplace(h, std::vector<uint32_t>{other, n});
      return;
    }
    slot = n;
  }

  json::Value holder_;  // keeps the array node, and so its identity, alive
  std::vector<Node> nodes_;
  uint32_t head_ = kNone, tail_ = kNone;
  HashSlots index_;
  // Candidates of the hashes that more than one live element came to hold; an entry may name
  // elements that left the hash since.
  std::unordered_map<uint64_t, std::vector<uint32_t>> shared_;
};

// The order in which the changes are applied: the first pending change that does not wait,
// else the first pending one. A change with an anchor text waits while another pending change
// addresses the anchor element (same parent path, last segment "@" + anchor).
std::vector<size_t> schedule(std::span<const Change> changes) {
  const size_t n = changes.size();
  auto encode = [](std::string& out, std::string_view s) {
    uint32_t len = static_cast<uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&len), sizeof len);
    out.append(s);
  };
  std::vector<std::string> address(n);
  for (size_t i = 0; i < n; ++i) {
    for (const std::string& s : changes[i].Path) encode(address[i], s);
  }
  std::unordered_map<std::string, size_t> pendingAt;  // address -> pending changes there
  for (size_t i = 0; i < n; ++i) ++pendingAt[address[i]];
  struct Waiters {
    std::vector<size_t> others;  // released when no pending change addresses the anchor
    std::vector<size_t> self;    // address the anchor themselves: released when alone
  };
  std::unordered_map<std::string, Waiters> waiting;
  std::set<size_t> ready;
  for (size_t i = 0; i < n; ++i) {
    const Change& c = changes[i];
    if (!c.AfterAnchor || c.Path.empty()) {
      ready.insert(i);
      continue;
    }
    std::string anchor;
    for (size_t k = 0; k + 1 < c.Path.size(); ++k) encode(anchor, c.Path[k]);
    encode(anchor, detail::ElementSegment(*c.AfterAnchor));
    bool self = anchor == address[i];
    auto it = pendingAt.find(anchor);
    size_t others = (it == pendingAt.end() ? 0 : it->second) - (self ? 1 : 0);
    if (others == 0) {
      ready.insert(i);
    } else {
      Waiters& w = waiting[anchor];
      (self ? w.self : w.others).push_back(i);
    }
  }
  std::vector<bool> done(n, false);
  std::vector<size_t> order;
  order.reserve(n);
  size_t first = 0;  // every change before it is done
  while (order.size() < n) {
    while (done[first]) ++first;
    size_t pick = ready.empty() ? first : *ready.begin();
    ready.erase(pick);
    done[pick] = true;
    order.push_back(pick);
    size_t left = --pendingAt[address[pick]];
    auto it = waiting.find(address[pick]);
    if (it == waiting.end() || left > 1) continue;
    for (size_t w : left == 0 ? it->second.others : it->second.self) {
      if (!done[w]) ready.insert(w);
    }
  }
  return order;
}

class Applier {
 public:
  explicit Applier(bool strict) : strict_(strict) {}

  base::Status Run(Maybe& root, const Change& c) {
    c_ = &c;
    json::Value r;
    base::Result<Step> st = At(root ? &*root : nullptr, 0, r);
    if (!st) return std::unexpected(st.error());
    if (*st == Step::kSet) root = std::move(r);
    if (*st == Step::kRemove) root = missing;
    return {};
  }

  // Writes every edited array back and gives the result a root node of its own, also where no
  // change reached the root.
  void Finish(Maybe& root) {
    for (auto& [id, edit] : edits_) edit->Store();
    edits_.clear();
    if (root && (root->IsArray() || root->IsObject())) Own(*root);
  }

 private:
  enum class Step { kKeep, kSet, kRemove };

  // Applies the rest of the path from segment i to v (nullptr when missing). kSet hands back a
  // new value in `out`, kRemove asks the caller to remove v, kKeep means v was changed in place
  // or left alone.
  base::Result<Step> At(json::Value* v, size_t i, json::Value& out) {
    const Path& p = c_->Path;
    if (i == p.size()) {
      if (!c_->AfterExists) return Step::kRemove;
      out = c_->After.Clone();
      if (out.IsArray() || out.IsObject()) owned_.insert(out.Identity());
      return Step::kSet;
    }
    const std::string& s = p[i];
    if (v && (v->IsArray() || v->IsObject())) Own(*v);
    if (v && v->IsArray() && !s.empty() && s[0] == '@') {
      const bool more = i + 1 < p.size();
      const bool list = c_->AfterExists && c_->After.IsArray();
      // "@order" names the element "order" when there is one and the change is no plain reorder
      // (segments follow, or the after value is no list). Otherwise it is the array's order:
      // nothing moves without a list, and further segments are ignored.
      if (s == detail::kOrderSegment &&
          ((list && !more) || Edit(*v).Find(detail::kOrderId) == kNone)) {
        if (!list) return Step::kKeep;
        if (auto st = Reorder(*v); !st) return std::unexpected(st.error());
        return Step::kKeep;
      }
      EditArray& edit = Edit(*v);
      uint32_t n = edit.Find(std::string_view(s).substr(1));
      if (n == kNone) {
        if (more) return Gone(kElementGone);
        if (c_->AfterExists) Insert(edit, c_->After.Clone());
        return Step::kKeep;
      }
      json::Value r;
      base::Result<Step> st = At(&edit.At(n), i + 1, r);
      if (!st) return st;
      if (*st == Step::kSet) edit.Replace(n, std::move(r));
      if (*st == Step::kRemove) edit.Remove(n);
      if (*st == Step::kKeep) edit.Refresh(n);
      return Step::kKeep;
    }
    if (v && v->IsObject()) {
      json::Value* m = v->Obj().Find(s);
      json::Value r;
      base::Result<Step> st = At(m, i + 1, r);
      if (!st) return st;
      if (*st == Step::kSet) v->Obj().Set(s, std::move(r));
      if (*st == Step::kRemove && m) v->Obj().Erase(s);
      return Step::kKeep;
    }
    return Gone(kObjectGone);
  }

  base::Result<Step> Gone(const char* message) {
    if (strict_) return base::Fail(message);
    return Step::kKeep;  // lenient: the change is skipped
  }

  void Insert(EditArray& edit, json::Value v) {
    if (c_->AfterAnchor) {
      uint32_t a = edit.Find(*c_->AfterAnchor);
      if (a == kNone) {
        edit.PushBack(std::move(v));
      } else {
        edit.Insert(std::move(v), a);
      }
    } else if (c_->AnchorSet) {
      edit.Insert(std::move(v), kNone);
    } else {
      edit.PushBack(std::move(v));
    }
  }

  // Makes the container in this slot one of the result's own: a shallow copy of a container
  // that the given document shares, made once.
  void Own(json::Value& v) {
    if (owned_.contains(v.Identity())) return;
    v = v.CopyTop();
    owned_.insert(v.Identity());
  }

  EditArray& Edit(json::Value& array) {
    std::unique_ptr<EditArray>& e = edits_[array.Identity()];
    if (!e) e = std::make_unique<EditArray>(array);
    return *e;
  }

  // The elements listed in the change's after value (a list) in the listed order, then every
  // other element in its present order; each element appears once.
  base::Status Reorder(json::Value& array) {
    std::vector<json::Value> elems;
    if (auto it = edits_.find(array.Identity()); it != edits_.end()) {
      elems = it->second->Take();
      edits_.erase(it);
    } else {
      elems.reserve(array.Arr().size());
      for (json::Value& e : array.Arr()) elems.push_back(std::move(e));
    }
    const json::Array& list = c_->After.Arr();
    std::vector<std::pair<uint64_t, uint32_t>> byId;  // (hash of "id", position)
    for (size_t k = 0; k < elems.size(); ++k) {
      if (const json::Value* id = detail::IdMember(&elems[k])) {
        byId.emplace_back(detail::HashValue(*id), static_cast<uint32_t>(k));
      }
    }
    std::sort(byId.begin(), byId.end());
    if (strict_) {
      std::vector<std::pair<uint64_t, uint32_t>> entries;
      for (size_t k = 0; k < list.size(); ++k) {
        entries.emplace_back(detail::HashValue(list[k]), static_cast<uint32_t>(k));
      }
      std::sort(entries.begin(), entries.end());
      for (size_t a = 0; a < entries.size(); ++a) {
        for (size_t b = a + 1; b < entries.size() && entries[b].first == entries[a].first; ++b) {
          if (detail::SameMaybe(&list[entries[a].second], &list[entries[b].second])) {
            return base::Fail(kRepeatedOrderId);  // the call fails: the array is dropped
          }
        }
      }
    }
    std::vector<bool> placed(elems.size(), false);
    json::Array& out = array.Arr();
    out.clear();
    out.reserve(elems.size());
    for (const json::Value& want : list) {
      uint64_t h = detail::HashValue(want);
      auto it = std::lower_bound(byId.begin(), byId.end(), std::make_pair(h, uint32_t{0}));
      for (; it != byId.end() && it->first == h; ++it) {
        uint32_t k = it->second;
        if (!placed[k] && detail::SameMaybe(detail::IdMember(&elems[k]), &want)) {
          placed[k] = true;
          out.push_back(std::move(elems[k]));
        }
      }
    }
    for (size_t k = 0; k < elems.size(); ++k) {
      if (!placed[k]) out.push_back(std::move(elems[k]));
    }
    return {};
  }

  bool strict_;
  const Change* c_ = nullptr;
  std::unordered_map<const void*, std::unique_ptr<EditArray>> edits_;
  // Containers made during this call. The given document keeps its own nodes alive, so no
  // address here can come to name one of them.
  std::unordered_set<const void*> owned_;
};

}  // namespace

base::Result<Maybe> Apply(const json::Value& doc, std::span<const Change> changes, bool strict) {
  if (changes.size() > kMaxChanges || !validTree(doc, 0)) return base::Fail(kInvalidBoundedPatch);
  for (const Change& c : changes) {
    if (c.Path.size() > kMaxPathSegments || (c.AfterExists && !validTree(c.After, 0))) {
      return base::Fail(kInvalidPatchValue);
    }
    for (const std::string& s : c.Path) {
      if (ForbiddenSegment(s) || s.size() > kMaxSegmentBytes) return base::Fail(kInvalidPatchPath);
    }
  }
  Maybe root = doc;
  Applier applier(strict);
  for (size_t i : schedule(changes)) {
    if (auto st = applier.Run(root, changes[i]); !st) return std::unexpected(st.error());
  }
  applier.Finish(root);
  return root;
}

}  // namespace projectdoc
