#include "core/projectdoc/diff.h"

#include <optional>
#include <string>

#include "core/projectdoc/internal/detail.h"

namespace projectdoc {

namespace {

class Differ {
 public:
  explicit Differ(std::vector<Change>& out) : out_(out) {}

  // Walks a and b at `depth`, checking on the way that both are bounded trees: every node the
  // walk passes is checked here, every subtree it does not enter by validTree. False when
  // either document is not a bounded tree.
  bool Walk(const json::Value* a, const json::Value* b, int depth) {
    if (depth > kMaxDepth) return false;
    if (a && b) {
      if (a->Identity() && a->Identity() == b->Identity()) return validTree(*a, depth);
      // Walking objects and keyed arrays directly finds the same changes as comparing them
      // first, without comparing the unchanged parts once per level.
      if (a->IsObject() && b->IsObject()) return WalkObjects(*a, *b, depth);
      if (a->IsArray() && b->IsArray()) {
        if (std::optional<bool> ok = WalkArrays(*a, *b, depth)) return *ok;
      }
      if (detail::SameMaybe(a, b)) {
        // Equal values have the same members and depth, and an invalid number equals nothing.
        return !a->IsObject() && !a->IsArray() ? true : validTree(*a, depth);
      }
    }
    return Replace(a, b, depth);
  }

 private:
  // One change that replaces a by b.
  bool Replace(const json::Value* a, const json::Value* b, int depth) {
    if ((a && !validTree(*a, depth)) || (b && !validTree(*b, depth))) return false;
    Change& c = out_.emplace_back();
    c.Path = detail::Materialize(path_);
    c.BeforeExists = a != nullptr;
    if (a) c.Before = a->Clone();
    c.AfterExists = b != nullptr;
    if (b) c.After = b->Clone();
    return true;
  }

  bool WalkObjects(const json::Value& a, const json::Value& b, int depth) {
    bool ok = true;
    detail::ForEachKey(&a, &b, nullptr,
                       [&](const json::Value& key, const json::Value* ma, const json::Value* mb,
                           const json::Value*) {
                         if (!ok) return;
                         if (ma && mb && ma->SameBits(*mb) && !ma->IsObject() && !ma->IsArray()) {
                           // An unchanged scalar, the commonest member by far: as Walk would.
                           ok = !detail::ForbiddenName(key) && depth + 1 <= kMaxDepth &&
                                (!ma->IsNumber() || detail::ValidNumber(*ma));
                           return;
                         }
                         path_.push_back({{}, &key, false});
                         ok = !detail::ForbiddenName(key) && Walk(ma, mb, depth + 1);
                         path_.pop_back();
                       });
    return ok;
  }

  // Two arrays: nullopt when one of them is not keyed, else as Walk.
  std::optional<bool> WalkArrays(const json::Value& a, const json::Value& b, int depth) {
    json::TextTable ia, ib;
    if (!detail::ReadIds(a.Arr(), ia) || !detail::ReadIds(b.Arr(), ib)) return std::nullopt;
    // Most arrays keep their ids in place: then elements pair up by position, and whether the
    // ids are distinct matters only when something differs.
    bool inPlace = ia.size() == ib.size();
    for (size_t i = 0; inPlace && i < ia.size(); ++i) {
      inPlace = json::Value::StrEqual(ia[i], ib[i]);
    }
    if (inPlace) {
      size_t mark = out_.size();
      for (size_t i = 0; i < ia.size(); ++i) {
        path_.push_back({{}, &ia[i], true});
        bool ok = Walk(&a.Arr()[i], &b.Arr()[i], depth + 1);
        path_.pop_back();
        if (!ok) return false;
      }
      if (out_.size() > mark && !ia.IndexAll()) {
        // A repeated id: the arrays are one value, which differs.
        out_.resize(mark);
        return Replace(&a, &b, depth);
      }
      return true;
    }
    std::vector<uint32_t> aInB, bInA, added;
    if (!ia.IndexAll() || !detail::PlaceIds(ia, ib, bInA, aInB)) return std::nullopt;
    for (uint32_t j = 0; j < ib.size(); ++j) {
      if (bInA[j] == detail::kNoPosition) added.push_back(j);
    }
    if (!ib.Index(added)) return std::nullopt;

    auto at = [](const json::Value& v, uint32_t i) {
      return i == detail::kNoPosition ? nullptr : &v.Arr()[i];
    };
    for (size_t i = 0; i < ia.size(); ++i) {
      path_.push_back({{}, &ia[i], true});
      bool ok = Walk(&a.Arr()[i], at(b, aInB[i]), depth + 1);
      path_.pop_back();
      if (!ok) return false;
    }
    for (uint32_t j : added) {
      size_t mark = out_.size();
      path_.push_back({{}, &ib[j], true});
      bool ok = Walk(nullptr, &b.Arr()[j], depth + 1);
      path_.pop_back();
      if (!ok) return false;
      if (out_.size() > mark) {
        // The whole new element: it goes after the one before it, or first.
        Change& c = out_[mark];
        c.AnchorSet = true;
        if (j > 0) c.AfterAnchor = std::string(ib[j - 1].Str());
      }
    }
    // The common ids in each side's order: a difference is a move.
    uint32_t last = 0;
    bool moved = false;
    for (uint32_t j : aInB) {
      if (j == detail::kNoPosition) continue;
      if (j < last) {
        moved = true;
        break;
      }
      last = j;
    }
    if (!moved) return true;
    Change& c = out_.emplace_back();
    c.Path = detail::Materialize(path_);
    c.Path.emplace_back(detail::kOrderSegment);
    c.BeforeExists = c.AfterExists = true;
    c.Before = IdList(ia);
    c.After = IdList(ib);
    return true;
  }

  static json::Value IdList(const json::TextTable& ids) {
    json::Value list = json::Value::NewArray(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) list.Arr().push_back(ids[i]);
    return list;
  }

  std::vector<Change>& out_;
  detail::WalkPath path_;
};

}  // namespace

base::Result<std::vector<Change>> Diff(const json::Value& before, const json::Value& after) {
  std::vector<Change> out;
  if (!Differ(out).Walk(&before, &after, 0)) return base::Fail(kInvalidProjectDocument);
  return out;
}

}  // namespace projectdoc
