// A plain model of Diff, Apply and Merge, written as directly as their rules read and without
// regard for speed, compared with the package on generated documents: small id sets (so ids
// repeat, are empty, are no text or are "order"), numbers in all their forms, anchors, waiting
// insertions and targets that are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/projectdoc/apply.h"
#include "core/projectdoc/diff.h"
#include "core/projectdoc/merge.h"
#include "core/projectdoc/testing/documents.h"

namespace projectdoc {
namespace {

using testing::Show;
using testing::W;

// ---------------------------------------------------------------------------------------------
// The model.

Maybe MemberOf(const Maybe& v, const std::string& name) {
  // Missing when v is missing, is not an object, or lacks the member.
  const json::Value* m = v && v->IsObject() ? v->Find(name) : nullptr;
  return m ? Maybe(*m) : missing;
}

// Only a string id counts; a numeric or null id, both of which the generator produces, leaves the
// element without a text id.
const json::Value* TextIdOf(const json::Value& e) {
  const json::Value* id = e.IsObject() ? e.Find("id") : nullptr;
  return id && id->IsString() ? id : nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The ids of a keyed array in element order: objects with distinct text ids, none of them
// "order". Nullopt for any other value.
std::optional<std::vector<std::string>> IdsOf(const Maybe& v) {
  // An empty array gives an empty id list and so counts as keyed. A non-object element, a non-text
  // id, a repeated id or the id "order" makes the whole array positional.
  if (!v || !v->IsArray()) return std::nullopt;
  std::vector<std::string> ids;
  for (const json::Value& e : v->Arr()) {
    const json::Value* id = TextIdOf(e);
    if (!id || id->Str() == "order" || Contains(ids, std::string(id->Str()))) return std::nullopt;
    ids.emplace_back(id->Str());
  }
  return ids;
}

// The position of the first element whose text id is `id`, or -1.
int64_t IndexOf(const json::Value& array, std::string_view id) {
  // A linear scan for the first match; in a keyed array ids are distinct, so the first match is
  // the only one.
  for (size_t k = 0; k < array.Arr().size(); ++k) {
    const json::Value* e = TextIdOf(array.Arr()[k]);
    if (e && e->Str() == id) return static_cast<int64_t>(k);
  }
  return -1;
}

Maybe ElementOf(const Maybe& array, std::string_view id) {
  int64_t at = array ? IndexOf(*array, id) : -1;
  return at < 0 ? missing : Maybe(array->Arr()[static_cast<size_t>(at)]);
}

// The union of member names comes from a std::set, so the model visits members in sorted name
// order, whatever their order in the objects.
std::vector<std::string> MemberNames(std::initializer_list<const Maybe*> objects) {
  std::set<std::string> names;
  for (const Maybe* o : objects) {
    if (!*o || !(*o)->IsObject()) continue;
    for (const json::Member& m : (*o)->Obj()) names.emplace(m.Key());
  }
  return {names.begin(), names.end()};
}

json::Value TextList(const std::vector<std::string>& ids) {
  json::Value list = json::Value::NewArray();
  for (const std::string& id : ids) list.Arr().push_back(json::Value::String(id));
  return list;
}

// Returns a copy of the path with one more segment.
Path With(const Path& path, std::string segment) {
  Path p = path;
  p.push_back(std::move(segment));
  return p;
}

// Diff.

void DiffWalk(const Maybe& a, const Maybe& b, const Path& path, std::vector<Change>& out) {
  // Values that Same finds equal give no change.
  if (Same(a, b)) return;
  // Two objects are compared over the union of their member names; a member on one side only
  // becomes an addition or a removal below.
  if (a && b && a->IsObject() && b->IsObject()) {
    for (const std::string& name : MemberNames({&a, &b})) {
      DiffWalk(MemberOf(a, name), MemberOf(b, name), With(path, name), out);
    }
    return;
  }
  std::optional<std::vector<std::string>> ia = IdsOf(a), ib = IdsOf(b);
  // Two keyed arrays are compared by id: first the ids of a in a's order, then the ids new in b in
  // b's order, each under an @id segment.
  if (ia && ib) {
    std::vector<std::string> all = *ia;
    for (const std::string& id : *ib) {
      if (!Contains(*ia, id)) all.push_back(id);
    }
    for (const std::string& id : all) {
      size_t mark = out.size();
      DiffWalk(ElementOf(a, id), ElementOf(b, id), With(path, "@" + id), out);
      // For an element new in b, the first change it produced gets AnchorSet, with the id before
      // it in b as AfterAnchor, or no AfterAnchor when it is first in b. Example: a [x] and b [y,
      // x] mark y's change as anchored without an AfterAnchor, so InsertionPlace puts y at the
      // front.
      if (!Contains(*ia, id) && out.size() > mark) {
        out[mark].AnchorSet = true;
        auto at = std::find(ib->begin(), ib->end(), id);
        if (at != ib->begin()) out[mark].AfterAnchor = *(at - 1);
      }
    }
    std::vector<std::string> keptA, keptB;
    for (const std::string& id : *ia) {
      if (Contains(*ib, id)) keptA.push_back(id);
    }
    for (const std::string& id : *ib) {
      if (Contains(*ia, id)) keptB.push_back(id);
    }
    // An order change is emitted only when the ids kept on both sides appear in a different
    // relative order. Example: [a, b, c] to [b, a] keeps [a, b] against [b, a], so @order is
    // emitted with the full before and after id lists.
    if (keptA != keptB) {
      Change& c = out.emplace_back();
      c.Path = With(path, "@order");
      c.BeforeExists = c.AfterExists = true;
      c.Before = TextList(*ia);
      c.After = TextList(*ib);
    }
    return;
  }
  // Anything else, such as a keyed array against a positional one, or a scalar, becomes one
  // whole-value change at this path.
  Change& c = out.emplace_back();
  c.Path = path;
  c.BeforeExists = a.has_value();
  if (a) c.Before = a->Clone();
  c.AfterExists = b.has_value();
  if (b) c.After = b->Clone();
}

// Never fails; the Result type matches Diff's so that Show can compare the two.
base::Result<std::vector<Change>> ModelDiff(const json::Value& a, const json::Value& b) {
  std::vector<Change> out;
  DiffWalk(a, b, {}, out);
  return out;
}

// Apply.

base::Result<Maybe> Reorder(const json::Value& array, const json::Array& list, bool strict) {
  // In strict mode a value repeated in the order list fails with kRepeatedOrderId.
  if (strict) {
    for (size_t x = 0; x < list.size(); ++x) {
      for (size_t y = x + 1; y < list.size(); ++y) {
        if (Same(list[x], list[y])) return base::Fail(kRepeatedOrderId);
      }
    }
  }
  const json::Array& elems = array.Arr();
  std::vector<bool> placed(elems.size(), false);
  json::Value out = json::Value::NewArray();
  // For each wanted id, every element not yet placed whose id is the same JSON value is placed, so
  // non-text ids can match too. Elements named by no entry follow in their old order.
  for (const json::Value& want : list) {
    for (size_t k = 0; k < elems.size(); ++k) {
      const json::Value* id = elems[k].IsObject() ? elems[k].Find("id") : nullptr;
      if (!placed[k] && id && Same(*id, want)) {
        placed[k] = true;
        out.Arr().push_back(elems[k]);
      }
    }
  }
  for (size_t k = 0; k < elems.size(); ++k) {
    if (!placed[k]) out.Arr().push_back(elems[k]);
  }
  return Maybe(out);
}

size_t InsertionPlace(const json::Value& array, const Change& c) {
  // With an anchor that is present, the element goes right after it; an anchor that is not found
  // appends at the end. AnchorSet without an anchor means the front, and no anchor at all means
  // the end.
  if (c.AfterAnchor) {
    int64_t at = IndexOf(array, *c.AfterAnchor);
    return at < 0 ? array.Arr().size() : static_cast<size_t>(at) + 1;
  }
  return c.AnchorSet ? 0 : array.Arr().size();
}

// The change applied from segment i on to v; every level builds a new copy.
base::Result<Maybe> ApplyStep(const Maybe& v, const Change& c, size_t i, bool strict) {
  const Path& p = c.Path;
  // At the end of the path the change's after value replaces whatever is there, or missing removes
  // it.
  if (i == p.size()) return c.AfterExists ? Maybe(c.After.Clone()) : missing;
  const std::string& s = p[i];
  // A target that cannot be reached fails in strict mode and leaves the value as it was in lenient
  // mode.
  auto gone = [&](const char* message) -> base::Result<Maybe> {
    if (strict) return base::Fail(message);
    return v;
  };
  if (v && v->IsArray() && s.starts_with("@")) {
    const bool more = i + 1 < p.size();
    const bool list = c.AfterExists && c.After.IsArray();
    int64_t at = IndexOf(*v, std::string_view(s).substr(1));
    // @order reorders when it is the last segment and carries an array, or when no element has the
    // id "order". In that second case, an after value that is not an array leaves the array as it
    // was. An element whose id is "order" is otherwise addressed like any other element.
    if (s == "@order" && ((list && !more) || at < 0)) {
      if (!list) return v;
      return Reorder(*v, c.After.Arr(), strict);
    }
    // A deeper path into an element that is not there is gone, while a path that ends at a missing
    // element adds that element.
    if (at < 0 && more) return gone(kElementGone);
    base::Result<Maybe> r =
        ApplyStep(at < 0 ? missing : Maybe(v->Arr()[static_cast<size_t>(at)]), c, i + 1, strict);
    if (!r) return r;
    json::Value out = v->Clone();
    // Three outcomes on the copy: replace the element that was found, insert a new one at
    // InsertionPlace, or erase the one that was found. Removing an element that is absent changes
    // nothing.
    if (*r && at >= 0) {
      out.Arr()[static_cast<size_t>(at)] = **r;
    } else if (*r) {
      out.Arr().insert(InsertionPlace(out, c), **r);
    } else if (at >= 0) {
      out.Arr().erase(static_cast<size_t>(at));
    }
    return Maybe(out);
  }
  // For an object, the step recurses into the named member, then sets or erases that member in a
  // copy.
  if (v && v->IsObject()) {
    base::Result<Maybe> r = ApplyStep(MemberOf(v, s), c, i + 1, strict);
    if (!r) return r;
    json::Value out = v->Clone();
    if (*r) {
      out.Obj().Set(s, **r);
    } else {
      out.Obj().Erase(s);
    }
    return Maybe(out);
  }
  // Scalars, missing values, and arrays addressed by a segment without "@" cannot hold the rest of
  // the path.
  return gone(kObjectGone);
}

// A change with an anchor waits while another pending change addresses the anchor element.
bool Waits(const Change& c, const Change& other) {
  // Only siblings count: the same path length and parent, with the other change's last segment
  // being the anchor element. Example: a change at [l, @b] anchored after a waits while a change
  // at [l, @a] is pending.
  if (!c.AfterAnchor || c.Path.empty() || other.Path.size() != c.Path.size()) return false;
  for (size_t k = 0; k + 1 < c.Path.size(); ++k) {
    if (other.Path[k] != c.Path[k]) return false;
  }
  return other.Path.back() == "@" + *c.AfterAnchor;
}

// The generated documents and changes keep within the limits of Apply, which its own tests
// cover: the model leaves them out, as it leaves out those of Diff and Merge.
base::Result<Maybe> ModelApply(const json::Value& doc, const std::vector<Change>& changes,
                               bool strict) {
  std::vector<const Change*> pending;
  for (const Change& c : changes) pending.push_back(&c);
  Maybe current = doc;
  // Each round takes the first pending change that waits on no other pending change. If every
  // change waits, pick stays at 0, so a cycle of anchors still ends.
  while (!pending.empty()) {
    size_t pick = 0;
    for (size_t x = 0; x < pending.size(); ++x) {
      bool waiting = false;
      for (size_t y = 0; y < pending.size() && !waiting; ++y) {
        waiting = y != x && Waits(*pending[x], *pending[y]);
      }
      if (!waiting) {
        pick = x;
        break;
      }
    }
    const Change& c = *pending[pick];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pick));
    base::Result<Maybe> next = ApplyStep(current, c, 0, strict);
    // The first failing change ends the replay with its error.
    if (!next) return next;
    current = std::move(*next);
  }
  return current;
}

// Merge.

class ModelMerger {
 public:
  explicit ModelMerger(const Choices& choices) : choices_(choices) {}
  std::vector<Conflict> conflicts;

  // Three-way merge of one value: when one side equals the base, the other side wins, and sides
  // that are equal yield local.
  Maybe Step(const Maybe& b, const Maybe& l, const Maybe& r, const Path& path) {
    if (Same(l, b)) return r;
    if (Same(r, b) || Same(l, r)) return l;
    // Objects on all three sides merge member by member; a member whose merge is missing is left
    // out.
    if (b && l && r && b->IsObject() && l->IsObject() && r->IsObject()) {
      json::Value o = json::Value::NewObject();
      for (const std::string& name : MemberNames({&b, &l, &r})) {
        Maybe m = Step(MemberOf(b, name), MemberOf(l, name), MemberOf(r, name), With(path, name));
        if (m) o.Obj().Set(name, *m);
      }
      return o;
    }
    std::optional<std::vector<std::string>> ib = IdsOf(b), il = IdsOf(l), ir = IdsOf(r);
    if (ib && il && ir) return Arrays(b, l, r, *ib, *il, *ir, path);
    // Any other disagreement is a conflict: "delete" when one side is missing, "order" for an
    // @order path, "value" otherwise.
    const char* kind = !l || !r                                   ? "delete"
                       : !path.empty() && path.back() == "@order" ? "order"
                                                                  : "value";
    auto chosen = choices_.find(Key(path));
    // With no choice for the path's key, the conflict is recorded and local wins. A choice of
    // "remote" takes remote, and any other choice takes local.
    if (chosen == choices_.end()) {
      conflicts.push_back({path, Key(path), kind, b, l, r});
      return l;
    }
    return chosen->second == "remote" ? r : l;
  }

 private:
  Maybe Arrays(const Maybe& b, const Maybe& l, const Maybe& r, const std::vector<std::string>& ib,
               const std::vector<std::string>& il, const std::vector<std::string>& ir,
               const Path& path) {
    // Every id is merged, base ids first, then new local ids, then new remote ids; elements that
    // merge to missing drop out.
    std::vector<std::string> all = ib;
    for (const std::vector<std::string>* side : {&il, &ir}) {
      for (const std::string& id : *side) {
        if (!Contains(all, id)) all.push_back(id);
      }
    }
    std::map<std::string, json::Value> merged;
    for (const std::string& id : all) {
      Maybe m = Step(ElementOf(b, id), ElementOf(l, id), ElementOf(r, id), With(path, "@" + id));
      if (m) merged[id] = *m;
    }
    // common holds the base ids that are still on both sides and in the merge. Its order in base,
    // local and remote is merged as an @order value through Step, so it may conflict.
    std::vector<std::string> common, localOrder, remoteOrder;
    for (const std::string& id : ib) {
      if (merged.contains(id) && Contains(il, id) && Contains(ir, id)) common.push_back(id);
    }
    for (const std::string& id : il) {
      if (Contains(common, id)) localOrder.push_back(id);
    }
    for (const std::string& id : ir) {
      if (Contains(common, id)) remoteOrder.push_back(id);
    }
    Maybe chosen =
        Step(TextList(common), TextList(localOrder), TextList(remoteOrder), With(path, "@order"));
    std::vector<std::string> order;
    for (const json::Value& e : chosen->Arr()) {
      if (e.IsString()) order.emplace_back(e.Str());
    }
    // Each id not yet in the order goes right after the previous merged id of the same list, or at
    // the front. Remote is walked first, then local, then base. Example: order [a], remote [a, r]
    // and local [l, a] give [a, r], then [l, a, r].
    for (const std::vector<std::string>* list : {&ir, &il, &ib}) {
      std::optional<std::string> previous;
      for (const std::string& id : *list) {
        if (!merged.contains(id)) continue;
        if (!Contains(order, id)) {
          auto at = previous ? std::find(order.begin(), order.end(), *previous) + 1 : order.begin();
          order.insert(at, id);
        }
        previous = id;
      }
    }
    json::Value a = json::Value::NewArray();
    for (const std::string& id : order) a.Arr().push_back(merged[id]);
    return a;
  }

  const Choices& choices_;
};

base::Result<MergeResult> ModelMerge(const json::Value& b, const json::Value& l,
                                     const json::Value& r, const Choices& choices) {
  ModelMerger m(choices);
  // The walk starts at the root with an empty path, and conflicts collect across the whole walk.
  Maybe out = m.Step(b, l, r, {});
  return MergeResult{out->Clone(), std::move(m.conflicts)};
}

// ---------------------------------------------------------------------------------------------
// Generated documents.

class Gen : public testing::Random {
 public:
  using Random::Random;

  // Scalars mostly numbers at 2^53, where exact texts that share one double still differ.
  void NearTwoTo53() { near_two_to_53_ = true; }

  json::Value Number() {
    // With NearTwoTo53 set, most numbers are 2^53, either as a double or as one of three texts
    // that share that double.
    if (near_two_to_53_ && Chance(70)) {
      static const char* near[] = {"9007199254740992", "9007199254740993", "9007199254740992.0"};
      return Chance(25) ? json::Value::Double(9007199254740992.0)
                        : json::Value::NumberText(near[Pick(std::size(near))]);
    }
    static const char* texts[] = {"1",
                                  "1.0",
                                  "1e0",
                                  "10e-1",
                                  "2",
                                  "9007199254740993",
                                  "0",
                                  "-0",
                                  "0.1",
                                  "1e-400",
                                  "0.10000000000000001",
                                  "9007199254740992"};
    // Otherwise a small int, a small double (now and then 2^53), or one of a fixed list of number
    // texts, so that each number form appears.
    switch (Pick(4)) {
      case 0:
        return json::Value::Int(Pick(3));
      case 1:
        return json::Value::Double(Chance(20) ? 9007199254740992.0 : Pick(3));
      default:
        return json::Value::NumberText(texts[Pick(std::size(texts))]);
    }
  }
  json::Value Scalar() {
    if (near_two_to_53_ && Chance(70)) return Number();
    switch (Pick(6)) {
      case 0:
        return json::Value();
      case 1:
        return json::Value::Bool(Chance(50));
      case 2:
      case 3:
        return Number();
      default:
        return json::Value::String(std::string(1, static_cast<char>('a' + Pick(3))));
    }
  }
  // Mostly one of a few texts, so that ids repeat; now and then a number or null.
  json::Value Id() {
    int roll = Pick(30);
    if (roll == 0) return json::Value::Int(1);
    if (roll == 1) return json::Value();
    static const char* ids[] = {"a", "b", "c", "d", "order", ""};
    return json::Value::String(ids[Pick(std::size(ids))]);
  }
  // An object that may carry an id, a v value and a scalar w; below depth 3, v can itself be a
  // container.
  json::Value Element(int depth) {
    json::Value e = json::Value::NewObject();
    if (!Chance(3)) e.Obj().Set("id", Id());
    if (Chance(60)) e.Obj().Set("v", depth > 3 ? Scalar() : Value(depth + 1));
    if (Chance(30)) e.Obj().Set("w", Scalar());
    return e;
  }
  json::Value Array(int depth) {
    json::Value a = json::Value::NewArray();
    for (int i = Pick(5); i > 0; --i) a.Arr().push_back(Chance(3) ? Scalar() : Element(depth + 1));
    return a;
  }
  json::Value Object(int depth) {
    static const char* names[] = {"a", "b", "c", "id", "@order", "l"};
    json::Value o = json::Value::NewObject();
    for (int i = Pick(4); i > 0; --i) o.Obj().Set(names[Pick(std::size(names))], Value(depth + 1));
    return o;
  }
  json::Value Value(int depth) {
    // Past depth 3 a scalar is always returned, which bounds the nesting.
    int kind = depth > 3 ? 0 : Pick(10);
    if (kind < 4) return Scalar();
    if (kind < 6) return Object(depth);
    return Array(depth);
  }

  // A copy with members and elements changed, removed and added, and elements swapped.
  json::Value Edit(const json::Value& v, int depth) {
    // Sometimes the value is replaced outright by a new one, whatever its type.
    if (Chance(8)) return Value(depth);
    if (v.IsObject()) {
      json::Value o = v.Clone();
      std::vector<std::string> names;
      // The names are collected first, so that the object can be changed while they are walked.
      for (const json::Member& m : o.Obj()) names.emplace_back(m.Key());
      for (const std::string& n : names) {
        int roll = Pick(10);
        if (roll == 0) {
          o.Obj().Erase(n);
        } else if (roll < 4) {
          o.Obj().Set(n, Edit(*o.Find(n), depth + 1));
        }
      }
      if (Chance(20)) o.Obj().Set(Chance(50) ? "id" : "x", Chance(50) ? Id() : Value(depth + 1));
      return o;
    }
    if (v.IsArray()) {
      std::vector<json::Value> items;
      for (const json::Value& e : v.Arr()) {
        int roll = Pick(10);
        if (roll == 0) continue;
        items.push_back(roll < 4 ? Edit(e, depth + 1) : e.Clone());
      }
      if (Chance(33)) {
        // Picking from size + 1 places lets the new element go at the end as well.
        items.insert(items.begin() + Pick(static_cast<int>(items.size()) + 1), Element(depth + 1));
      }
      if (items.size() > 1 && Chance(25)) {
        // Both indices may be equal, which leaves the order unchanged.
        std::swap(items[Pick(static_cast<int>(items.size()))],
                  items[Pick(static_cast<int>(items.size()))]);
      }
      json::Value a = json::Value::NewArray();
      for (json::Value& e : items) a.Arr().push_back(std::move(e));
      return a;
    }
    if (Chance(50)) return v.Clone();
    if (v.IsNumber() && Chance(50)) return Number();
    return Scalar();
  }

  // A copy in which some numbers that read as 2^53 are written as another such text: the
  // same as before by their doubles, but not by their texts.
  json::Value Retexted(const json::Value& v) {
    return testing::WithNumbers(v, [this](const json::Value& n) {
      static const char* texts[] = {"9007199254740992", "9007199254740993", "9007199254740992.0"};
      // Only numbers whose double is exactly 2^53 can be rewritten, and then only some of them.
      if (jsonNumber(n) != 9007199254740992.0 || Chance(50)) return n;
      return json::Value::NumberText(texts[Pick(std::size(texts))]);
    });
  }

  // Changes of any shape: paths through members, elements and orders, some gone, with and
  // without anchors.
  std::vector<Change> Changes() {
    // The segments mix member names, element segments, a bare "@" and "@order", and the anchors
    // may name no element, so that some targets are gone.
    static const char* segments[] = {"l", "a", "@a", "@b", "@c", "@", "@order", "v", "w", "id"};
    static const char* anchors[] = {"a", "b", "c", "zz", ""};
    std::vector<Change> changes;
    for (int n = Pick(6) + 1; n > 0; --n) {
      Change& c = changes.emplace_back();
      for (int k = Pick(4); k > 0; --k) c.Path.push_back(segments[Pick(std::size(segments))]);
      c.AfterExists = Chance(75);
      // Most @order changes carry a list of ids from Id, repeats and non-text ids included, which
      // exercises Reorder's strict check and id matching.
      if (c.AfterExists && !c.Path.empty() && c.Path.back() == "@order" && Chance(80)) {
        c.After = json::Value::NewArray();
        for (int k = Pick(4); k > 0; --k) c.After.Arr().push_back(Id());
      } else if (c.AfterExists) {
        c.After = Chance(50) ? Element(2) : Value(2);
      }
      // An anchor of 0 leaves AnchorSet false, 1 sets it without an AfterAnchor, and 2 or 3 also
      // pick an AfterAnchor.
      int anchor = Pick(4);
      c.AnchorSet = anchor > 0;
      if (anchor >= 2) c.AfterAnchor = anchors[Pick(std::size(anchors))];
    }
    return changes;
  }

 private:
  bool near_two_to_53_ = false;
};

// The document as a plain JSON decoding reads it back: every number a double.
json::Value ReadBack(const json::Value& v) {
  return testing::WithNumbers(
      v, [](const json::Value& n) { return json::Value::Double(*jsonNumber(n)); });
}

// Each model test runs seeds 1 through kCases, so a failure can be rerun from the seed in its
// trace.
constexpr uint32_t kCases = 500;

TEST(Model, Diff) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    json::Value a = g.Value(0);
    json::Value b = g.Edit(a, 0);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + W(a) + " -> " + W(b));
    // Show renders both results, errors included, as text, so a mismatch prints both of them.
    ASSERT_EQ(Show(Diff(a, b)), Show(ModelDiff(a, b)));
  }
}

// Apply, strict and lenient, of an input that stays as it was, with a root of the result's own.
void ExpectApply(const json::Value& doc, const std::vector<Change>& changes) {
  SCOPED_TRACE(W(doc) + "\n" + Show(changes));
  const std::string before = W(doc);
  for (bool strict : {true, false}) {
    base::Result<Maybe> got = Apply(doc, changes, strict);
    ASSERT_EQ(Show(got), Show(ModelApply(doc, changes, strict))) << "strict " << strict;
    // Apply must leave its input unchanged.
    EXPECT_EQ(W(doc), before);
    // A container result must have a root identity different from the input's, so the root is a
    // new value rather than the input itself.
    if (got && *got && (doc.IsArray() || doc.IsObject())) {
      EXPECT_NE((*got)->Identity(), doc.Identity());
    }
  }
}

// The changes between two edits of a document replayed onto the document: some of their
// targets are gone, some are there twice.
TEST(Model, ApplyReplaysChangesOntoAnotherVersion) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Gen g(seed);
    json::Value a = g.Value(0);
    json::Value b = g.Edit(a, 0);
    json::Value c = g.Edit(a, 0);
    std::vector<Change> changes = *ModelDiff(b, c);
    // Swapping the first and last changes can put a change ahead of one it depends on, which
    // exercises the waiting of anchored changes.
    if (changes.size() > 1 && g.Chance(30)) std::swap(changes.front(), changes.back());
    ExpectApply(a, changes);
  }
}

TEST(Model, ApplyRandomChanges) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Gen g(seed);
    json::Value a = g.Value(0);
    // Half the time the value is wrapped under a, next to an array under l, so that generated
    // paths that start with l or a find something to address.
    if (g.Chance(50)) {
      json::Value o = json::Value::NewObject();
      o.Obj().Set("l", g.Array(1));
      o.Obj().Set("a", a);
      a = o;
    }
    ExpectApply(a, g.Changes());
  }
}

// Three-way merges where both sides edit, without choices and then with choices for some of
// the conflicts (and one for no conflict).
TEST(Model, MergeBothSidesEdit) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    json::Value base = g.Value(0);
    json::Value local = g.Edit(base, 0);
    // Remote is sometimes an edit of local, so the two sides then share some of their edits.
    json::Value remote = g.Chance(10) ? g.Edit(local, 0) : g.Edit(base, 0);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\nbase " + W(base) + "\nlocal " + W(local) +
                 "\nremote " + W(remote));
    base::Result<MergeResult> first = ModelMerge(base, local, remote, {});
    ASSERT_EQ(Show(Merge(base, local, remote)), Show(first));
    Choices choices;
    // Choices are drawn from the conflicts of the first merge and keyed as that merge reports
    // them.
    for (const Conflict& c : first->Conflicts) {
      if (g.Chance(60)) choices[c.Key] = g.Chance(50) ? "local" : "remote";
    }
    // A choice for a key that matches no conflict must change nothing.
    if (g.Chance(10)) choices[R"(["nothing"])"] = "remote";
    SCOPED_TRACE("with choices");
    ASSERT_EQ(Show(Merge(base, local, remote, choices)),
              Show(ModelMerge(base, local, remote, choices)));
  }
}

// The base read back with doubles while both sides keep the exact texts they were edited in:
// each side can be the same as the base without being the same as the other. Some edits both
// sides make alike, and remote is often local with such numbers written otherwise, so that the
// containers around them differ from the base on both sides.
TEST(Model, MergeOverABaseReadBackWithDoubles) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    g.NearTwoTo53();
    json::Value written = g.Object(0);
    // The base holds every number as a double, while the written document keeps the exact texts.
    json::Value base = ReadBack(written);
    json::Value both = g.Edit(written, 0);  // the edits that both sides make alike
    json::Value local = g.Edit(both, 0);
    // Half the time remote is local with only some 2^53 numbers rewritten, so it differs from
    // local by text alone.
    json::Value remote = g.Chance(50) ? g.Retexted(local) : g.Edit(both, 0);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\nbase " + W(base) + "\nlocal " + W(local) +
                 "\nremote " + W(remote));
    // Only the merge without choices is compared here.
    ASSERT_EQ(Show(Merge(base, local, remote)), Show(ModelMerge(base, local, remote, {})));
  }
}

}  // namespace
}  // namespace projectdoc
