/*
 * Implements the lenient JSON readers and the two path types declared with them. Every reader
 * takes a possibly null pointer and falls back to nullptr, an empty list or false, so callers can
 * chain lookups without checks. pathStack and pathView keep references until segments() is asked
 * for, and fail() and failAt() build that copy only when an Issue is made.
 */
#include "core/authoring/engine/reading.h"

#include <iterator>
#include <utility>

#include "core/authoring/engine/jsonops.h"
#include "core/json/member.h"

namespace authoring {

namespace {
// A static empty list, so the reference returned by listOf stays valid after the call.
const json::Array& emptyList() {
  static const json::Array empty;
  return empty;
}
}  // namespace

const json::Value* asObject(const json::Value* v) {
  return v != nullptr && v->IsObject() ? v : nullptr;
}

const json::Value* objectMember(const json::Value* object, std::string_view key) {
  return asObject(json::NonNullMember(object, key));
}

json::Value* editMember(json::Value* v, std::string_view key) {
  // Uses Find directly instead of NonNullMember, so a member holding null is still returned for
  // editing.
  return v != nullptr && v->IsObject() ? v->Obj().Find(key) : nullptr;
}

const json::Array& listOf(const json::Value* v) {
  return v != nullptr && v->IsArray() ? v->Arr() : emptyList();
}

const json::Array& listMember(const json::Value* object, std::string_view key) {
  return listOf(json::NonNullMember(object, key));
}

const json::Value* firstWithID(const json::Value* list, std::string_view id) {
  for (const json::Value& entry : listOf(list)) {
    // Entries that are not objects are skipped, and the first matching entry wins when ids repeat.
    if (entry.IsObject() && json::TextMember(&entry, "id") == id) return &entry;
  }
  return nullptr;
}

bool isTrue(const json::Value* object, std::string_view key) {
  const json::Value* v = json::NonNullMember(object, key);
  // A missing or non-boolean member makes both isTrue and isFalse return false, so !isTrue is not
  // the same as isFalse.
  return v != nullptr && v->IsBool() && v->AsBool();
}

bool isFalse(const json::Value* object, std::string_view key) {
  const json::Value* v = json::NonNullMember(object, key);
  return v != nullptr && v->IsBool() && !v->AsBool();
}

std::optional<double> numberMember(const json::Value* object, std::string_view key) {
  return numeric(json::NonNullMember(object, key));
}

Segments pathStack::segments() const {
  Segments out;
  out.reserve((base_ ? base_->size() : 0) + steps_.size());
  if (base_) out.insert(out.end(), base_->begin(), base_->end());
  for (const Step& s : steps_) {
    if (s.isIndex) {
      out.emplace_back(s.index);
    } else {
      // Steps hold views, so each key is copied into an owned string here.
      out.emplace_back(std::string(s.key));
    }
  }
  return out;
}

std::unexpected<base::Error> pathStack::fail(std::string message) const {
  return Fail(segments(), std::move(message));
}

void pathView::appendTo(Segments& out) const {
  // Parent segments come first, then the whole path, then the walk, then the extra segments, so
  // nested views read outermost first.
  if (parent_ != nullptr) parent_->appendTo(out);
  if (path_ != nullptr) out.insert(out.end(), path_->begin(), path_->end());
  if (walk_ != nullptr) {
    Segments walked = walk_->segments();
    out.insert(out.end(), std::make_move_iterator(walked.begin()),
               std::make_move_iterator(walked.end()));
  }
  out.insert(out.end(), extra_.begin(), extra_.end());
}

Segments pathView::segments() const {
  // A view made from a pathStack sets only walk_, so its segments can be returned directly with no
  // extra copy.
  if (walk_ != nullptr) return walk_->segments();
  Segments out;
  appendTo(out);
  return out;
}

std::unexpected<base::Error> pathView::fail(std::string message) const {
  return Fail(segments(), std::move(message));
}

Segments joinPath(const pathView& path, std::initializer_list<Segment> extra) {
  Segments out = path.segments();
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::unexpected<base::Error> failAt(const pathView& path, std::initializer_list<Segment> extra,
                                    std::string message) {
  return Fail(joinPath(path, extra), std::move(message));
}

}  // namespace authoring
