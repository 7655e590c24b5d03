// Project documents as generic JSON trees: the missing marker, equality by value, deep copy, the
// bounded tree check, keyed arrays, change paths and the value at a path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/text_table.h"
#include "core/json/value.h"

namespace projectdoc {

// A document value, or the missing marker (nullopt): an absent member or element.
using Maybe = std::optional<json::Value>;
// The missing marker.
inline constexpr std::nullopt_t missing = std::nullopt;
// A change path: member names, "@" + element id, or "@order".
using Path = std::vector<std::string>;

// Values deeper than this below the root fail the bounded tree check.
inline constexpr int kMaxDepth = 80;

// Equality: numbers by value across their forms, objects regardless of member order, arrays by
// position; an invalid number equals nothing. Two exact decimal texts compare by their exact
// decimal values, so integers beyond 2^53 that share a double still differ.
bool Same(const json::Value& a, const json::Value& b);
bool Same(const Maybe& a, const Maybe& b);
// Deep copy (the missing marker stays missing).
json::Value Clone(const json::Value& v);
Maybe Clone(const Maybe& v);
// Success when `v` is a bounded tree: depth at most 80, valid numbers, no forbidden member.
base::Status Validate(const json::Value& v);
// True when `v`, placed at `depth`, is a bounded tree.
bool validTree(const json::Value& v, int depth);
// The value at `path` (the stored value, shared) or missing when the path does not exist.
// "@order" on an array gives its ids at once, unless segments follow and an element has the id
// "order": then the path runs through that element.
Maybe At(const json::Value& doc, std::span<const std::string> path);
// The compact, HTML-escaped JSON text of the path's segments ("[]" for the root).
std::string Key(std::span<const std::string> path);
// Same length and equal segments.
bool SamePath(std::span<const std::string> a, std::span<const std::string> b);
// The float value of a valid number; nullopt for an invalid number or a non-number.
std::optional<double> jsonNumber(const json::Value& v);
// The member names of the objects (non-objects count as empty), sorted by bytes, each once.
std::vector<std::string_view> keys(std::initializer_list<const json::Value*> objects);

// The ids of a keyed array in element order, and the element of an id.
class KeyedArray {
 public:
  std::vector<std::string_view> ids() const;
  size_t size() const { return ids_.size(); }
  // The element with this id, or nullptr.
  const json::Value* Find(std::string_view id) const;
  // The position of this id, or -1.
  int64_t Index(std::string_view id) const;
  const json::Value& At(size_t i) const { return (*elements_)[i]; }

 private:
  friend std::optional<KeyedArray> keyed(const json::Value& v);
  const json::Array* elements_ = nullptr;
  json::TextTable ids_;
};
// The ids and table of a keyed array (objects with distinct text "id", none of them "order",
// which "@order" would also name); nullopt for any other value. The views point into `v`,
// which must outlive the result unchanged.
std::optional<KeyedArray> keyed(const json::Value& v);

// True for "__proto__", "prototype" and "constructor".
bool ForbiddenSegment(std::string_view s);

}  // namespace projectdoc
