// A hash of texts for unordered containers keyed by std::string that are searched with a
// std::string_view, without making a string for each search.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace authoring {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// A set of ids searched with views.
using idTextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace authoring
