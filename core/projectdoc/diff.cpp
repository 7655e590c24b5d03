#include "core/projectdoc/diff.h"

#include <optional>
#include <string>

#include "core/projectdoc/detail.h"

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
      if (detail::same(a, b)) {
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
    c.Path = detail::materialize(path_);
    c.BeforeExists = a != nullptr;
    if (a) c.Before = a->Clone();
    c.AfterExists = b != nullptr;
    if (b) c.After = b->Clone();
    return true;
  }

  bool WalkObjects(const json::Value& a, const json::Value& b, int depth) {
    bool ok = true;
    detail::forEachKey(&a, &b, nullptr,
                       [&](const json::Value& key, const json::Value* ma, const json::Value* mb,
                           const json::Value*) {
                         if (!ok) return;
                         if (ma && mb && ma->SameBits(*mb) && !ma->IsObject() && !ma->IsArray()) {
                           // An unchanged scalar, the commonest member by far: as Walk would.
                           ok = !detail::forbiddenName(key) && depth + 1 <= kMaxDepth &&
                                (!ma->IsNumber() || detail::validNumber(*ma));
                           return;
                         }
                         path_.push_back({{}, &key, false});
                         ok = !detail::forbiddenName(key) && Walk(ma, mb, depth + 1);
                         path_.pop_back();
                       });
    return ok;
  }

  // Two arrays: nullopt when one of them is not keyed, else as Walk.
  std::optional<bool> WalkArrays(const json::Value& a, const json::Value& b, int depth) {
    // Most arrays keep their ids in place: then elements pair up by position, and whether the
    // ids are distinct matters only when something differs.
    const json::Array& x = a.Arr();
    const json::Array& y = b.Arr();
    bool inPlace = x.size() == y.size();
    for (size_t i = 0; inPlace && i < x.size(); ++i) {
      const json::Value* ia = detail::textId(&x[i]);
      const json::Value* ib = detail::textId(&y[i]);
      if (!ia || !ib) return std::nullopt;
      inPlace = json::Value::StrEqual(*ia, *ib);
    }
    if (inPlace) {
      size_t mark = out_.size();
      for (size_t i = 0; i < x.size(); ++i) {
        path_.push_back({{}, detail::textId(&x[i]), true});
        bool ok = Walk(&x[i], &y[i], depth + 1);
        path_.pop_back();
        if (!ok) return false;
      }
      if (out_.size() > mark && !keyed(a)) {
        // A repeated id: the arrays are one value, which differs.
        out_.resize(mark);
        return Replace(&a, &b, depth);
      }
      return true;
    }
    std::optional<Keyed> ka = keyed(a);
    if (!ka) return std::nullopt;
    std::optional<Keyed> kb = keyed(b);
    if (!kb) return std::nullopt;
    return WalkKeyed(*ka, *kb, depth);
  }

  bool WalkKeyed(const Keyed& a, const Keyed& b, int depth) {
    bool ok = true;
    auto element = [&](std::string_view id, const json::Value* ea, const json::Value* eb) {
      if (!ok) return;
      size_t mark = out_.size();
      path_.push_back({id, nullptr, true});
      ok = Walk(ea, eb, depth + 1);
      path_.pop_back();
      if (!ea && out_.size() > mark) {
        Change& c = out_[mark];
        c.AnchorSet = true;
        int64_t at = b.Index(id);
        if (at > 0) c.AfterAnchor = std::string(b.ids()[static_cast<size_t>(at - 1)]);
      }
    };
    std::vector<int64_t> inB = b.Positions(a);  // position in b of each of a's ids, or -1
    for (size_t i = 0; i < a.size(); ++i) {
      element(a.ids()[i], &a.At(i), inB[i] < 0 ? nullptr : &b.At(static_cast<size_t>(inB[i])));
    }
    std::vector<bool> inA(b.size(), false);
    for (size_t i = 0; i < a.size(); ++i) {
      if (inB[i] >= 0) inA[static_cast<size_t>(inB[i])] = true;
    }
    for (size_t j = 0; j < b.size(); ++j) {
      if (!inA[j]) element(b.ids()[j], nullptr, &b.At(j));
    }
    if (!ok) return false;
    // The common ids in each side's order: a difference is a move.
    size_t i = 0, j = 0;
    bool moved = false;
    for (;;) {
      while (i < a.size() && inB[i] < 0) ++i;
      while (j < b.size() && !inA[j]) ++j;
      if (i == a.size() || j == b.size()) break;
      if (static_cast<size_t>(inB[i]) != j) {
        moved = true;
        break;
      }
      ++i;
      ++j;
    }
    if (!moved) return true;
    Change& c = out_.emplace_back();
    c.Path = detail::materialize(path_);
    c.Path.push_back("@order");
    c.BeforeExists = c.AfterExists = true;
    c.Before = idList(a);
    c.After = idList(b);
    return true;
  }

  static json::Value idList(const Keyed& k) {
    json::Value ids = json::Value::NewArray(k.size());
    for (std::string_view id : k.ids()) ids.Arr().push_back(json::Value::String(id));
    return ids;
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
