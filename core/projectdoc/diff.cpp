#include "core/projectdoc/diff.h"

#include <optional>
#include <string>

#include "core/projectdoc/detail.h"

namespace projectdoc {

namespace {

class Differ {
 public:
  explicit Differ(std::vector<Change>& out) : out_(out) {}

  void Walk(const json::Value* a, const json::Value* b) {
    // Shared nodes of two bounded trees are the same.
    if (a && b && a->Identity() && a->Identity() == b->Identity()) return;
    // Walking objects and keyed arrays directly finds the same changes as comparing them first,
    // without comparing the unchanged parts once per level.
    if (a && b && a->IsObject() && b->IsObject()) {
      detail::forEachKey(a, b, nullptr,
                         [&](std::string_view key, const json::Value* ma, const json::Value* mb,
                             const json::Value*) {
                           path_.emplace_back(key);
                           Walk(ma, mb);
                           path_.pop_back();
                         });
      return;
    }
    if (a && b && a->IsArray() && b->IsArray()) {
      if (std::optional<Keyed> ka = keyed(*a)) {
        if (std::optional<Keyed> kb = keyed(*b)) {
          WalkKeyed(*ka, *kb);
          return;
        }
      }
    }
    if (detail::same(a, b)) return;
    Change& c = out_.emplace_back();
    c.Path = path_;
    c.BeforeExists = a != nullptr;
    if (a) c.Before = a->Clone();
    c.AfterExists = b != nullptr;
    if (b) c.After = b->Clone();
  }

 private:
  void WalkKeyed(const Keyed& a, const Keyed& b) {
    auto element = [&](std::string_view id, const json::Value* ea, const json::Value* eb) {
      size_t mark = out_.size();
      path_.push_back("@" + std::string(id));
      Walk(ea, eb);
      path_.pop_back();
      if (!ea && out_.size() > mark) {
        Change& c = out_[mark];
        c.AnchorSet = true;
        int64_t at = b.Index(id);
        if (at > 0) c.AfterAnchor = std::string(b.ids()[static_cast<size_t>(at - 1)]);
      }
    };
    for (size_t i = 0; i < a.size(); ++i) element(a.ids()[i], &a.At(i), b.Find(a.ids()[i]));
    for (size_t i = 0; i < b.size(); ++i) {
      if (a.Index(b.ids()[i]) < 0) element(b.ids()[i], nullptr, &b.At(i));
    }
    // The common ids in each side's order: a difference is a move.
    size_t i = 0, j = 0;
    bool moved = false;
    for (;;) {
      while (i < a.size() && b.Index(a.ids()[i]) < 0) ++i;
      while (j < b.size() && a.Index(b.ids()[j]) < 0) ++j;
      if (i == a.size() || j == b.size()) break;
      if (a.ids()[i] != b.ids()[j]) {
        moved = true;
        break;
      }
      ++i;
      ++j;
    }
    if (!moved) return;
    Change& c = out_.emplace_back();
    c.Path = path_;
    c.Path.push_back("@order");
    c.BeforeExists = c.AfterExists = true;
    c.Before = idList(a);
    c.After = idList(b);
  }

  static json::Value idList(const Keyed& k) {
    json::Value ids = json::Value::NewArray(k.size());
    for (std::string_view id : k.ids()) ids.Arr().push_back(json::Value::String(id));
    return ids;
  }

  std::vector<Change>& out_;
  Path path_;
};

}  // namespace

base::Result<std::vector<Change>> Diff(const json::Value& before, const json::Value& after) {
  if (!validTree(before, 0) || !validTree(after, 0)) return base::Fail(kInvalidProjectDocument);
  std::vector<Change> out;
  Differ(out).Walk(&before, &after);
  return out;
}

}  // namespace projectdoc
