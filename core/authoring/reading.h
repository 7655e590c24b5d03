// The lenient reading rules of the authoring checks and the path a walk builds as it descends.
// A member holding null counts as absent; a member of an unexpected JSON type reads as the empty
// text, list or object, or as false.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The member `key` of `object` when `object` is an object holding it with a non-null value.
const json::Value* member(const json::Value* object, std::string_view key);
// `v` when it is an object, else nullptr.
const json::Value* asObject(const json::Value* v);
// The member `key` when it is an object, else nullptr.
const json::Value* objectMember(const json::Value* object, std::string_view key);
// The elements of `v` when it is a list, else an empty list.
const json::Array& listOf(const json::Value* v);
// The elements of the member `key` when it is a list, else an empty list.
const json::Array& listMember(const json::Value* object, std::string_view key);
// The text `v` holds, else "".
std::string_view textOf(const json::Value* v);
// The text of the member `key`, else "".
std::string_view textMember(const json::Value* object, std::string_view key);
// True when the member `key` is the boolean true.
bool isTrue(const json::Value* object, std::string_view key);
// The finite number of the member `key` (any number form), else nothing.
std::optional<double> numberMember(const json::Value* object, std::string_view key);

// `path` followed by `extra`.
Segments joinPath(const Segments& path, std::initializer_list<Segment> extra);
// A failure carrying the Issue at `path` followed by `extra`, with `message`.
std::unexpected<base::Error> failAt(const Segments& path, std::initializer_list<Segment> extra,
                                    std::string message);

// The path of a walk under construction: steps are views into the walked document (or into
// texts that outlive the walk), turned into Segments only when an Issue is made.
class pathStack {
 public:
  explicit pathStack(const Segments* base = nullptr) : base_(base) { steps_.reserve(16); }

  void push(std::string_view key) { steps_.push_back({key, 0, false}); }
  void push(int64_t index) { steps_.push_back({{}, index, true}); }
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
  const Segments* base_;
  std::vector<Step> steps_;
};

}  // namespace authoring
