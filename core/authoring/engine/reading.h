// The lenient reading rules of the authoring checks and the path a walk builds as it descends.
// A member holding null counts as absent (json::NonNullMember; texts through json::TextMember); a
// member of an unexpected JSON type reads as the empty text, list or object, or as false.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// `v` when it is an object, else nullptr.
const json::Value* asObject(const json::Value* v);
// The member `key` when it is an object, else nullptr.
const json::Value* objectMember(const json::Value* object, std::string_view key);
// The member `key` of `v`, to edit in place, when `v` is an object and holds it (null included).
json::Value* editMember(json::Value* v, std::string_view key);
// The elements of `v` when it is a list, else an empty list.
const json::Array& listOf(const json::Value* v);
// The elements of the member `key` when it is a list, else an empty list.
const json::Array& listMember(const json::Value* object, std::string_view key);
// The first object of the list `list` whose "id" is `id`, else nullptr.
const json::Value* firstWithID(const json::Value* list, std::string_view id);
// True when the member `key` is the boolean true.
bool isTrue(const json::Value* object, std::string_view key);
// True when the member `key` is the boolean false.
bool isFalse(const json::Value* object, std::string_view key);
// The finite number of the member `key` (any number form), else nothing.
std::optional<double> numberMember(const json::Value* object, std::string_view key);

// The path of a walk under construction: steps are views into the walked document (or into
// texts that outlive the walk), turned into Segments only when an Issue is made.
class pathStack {
 public:
  explicit pathStack(const Segments* base = nullptr) : base_(base) {}

  void push(std::string_view key) { grow().push_back({key, 0, false}); }
  void push(int64_t index) { grow().push_back({{}, index, true}); }
  void pop() { steps_.pop_back(); }
  size_t size() const { return steps_.size(); }
  void truncate(size_t n) { steps_.resize(n); }
  // The base path followed by the steps.
  Segments segments() const;
  // A failure carrying the Issue at the current path with `message`.
  std::unexpected<base::Error> fail(std::string message) const;

 private:
  struct Step {
    std::string_view key;
    int64_t index;
    bool isIndex;
  };
  // Room for 16 steps from the first one on; a walk that never descends allocates nothing.
  std::vector<Step>& grow() {
    if (steps_.capacity() == 0) steps_.reserve(16);
    return steps_;
  }
  const Segments* base_;
  std::vector<Step> steps_;
};

// Steps pushed onto a walk's path for the life of the object, for a walk that returns from many
// places below them.
class pathSteps {
 public:
  using step = std::variant<std::string_view, int64_t>;
  pathSteps(pathStack& path, std::initializer_list<step> steps) : path_(path), size_(path.size()) {
    for (const step& s : steps) {
      if (const auto* key = std::get_if<std::string_view>(&s)) {
        path.push(*key);
      } else {
        path.push(std::get<int64_t>(s));
      }
    }
  }
  ~pathSteps() { path_.truncate(size_); }
  pathSteps(const pathSteps&) = delete;
  pathSteps& operator=(const pathSteps&) = delete;

 private:
  pathStack& path_;
  size_t size_;
};

// The path handed to a check that reads it only to place an Issue: a whole path, the path of a
// walk under way, a braced list of segments, or another view followed by a few segments. It
// refers to what it was made from and copies nothing until segments() is asked for, so a check
// that passes costs no copy. A view made from a braced list refers to that list: make such a
// view only as the argument of a call.
class pathView {
 public:
  pathView() = default;  // the empty path
  pathView(const Segments& path) : path_(&path) {}
  pathView(const pathStack& walk) : walk_(&walk) {}
  pathView(std::initializer_list<Segment> path) : extra_(path) {}
  pathView(const pathView& parent, std::initializer_list<Segment> extra)
      : parent_(&parent), extra_(extra) {}

  // The path as Segments (a fresh copy).
  Segments segments() const;
  // A failure carrying the Issue at this path with `message`.
  std::unexpected<base::Error> fail(std::string message) const;

 private:
  void appendTo(Segments& out) const;

  const Segments* path_ = nullptr;
  const pathStack* walk_ = nullptr;
  const pathView* parent_ = nullptr;
  std::initializer_list<Segment> extra_;
};

// `path` followed by `extra`.
Segments joinPath(const pathView& path, std::initializer_list<Segment> extra);
// A failure carrying the Issue at `path` followed by `extra`, with `message`.
std::unexpected<base::Error> failAt(const pathView& path, std::initializer_list<Segment> extra,
                                    std::string message);

}  // namespace authoring
