// The JSON operations every authoring pass shares: the deep copy, the number reader and the
// trimming rule. They keep no state.
#pragma once

#include <optional>
#include <string_view>

#include "core/authoring/engine/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Issue messages of cloneJSON.
inline constexpr char kNestingExceeded[] = "Document nesting exceeds 80 levels";
inline constexpr char kExpectedFiniteNumber[] = "Expected finite JSON number";
inline constexpr char kExpectedValue[] = "Expected JSON value";

// Deepest level a copied value may sit at (a whole document is at level 0).
inline constexpr int kMaxDepth = 80;

// A deep copy of `v`, which sits at `path` and `depth` in its document (both only place the
// Issue of a failure). Every number of the copy is a finite double; object members are copied in
// byte order of their names, so the first failure in that order is the one reported.
base::Result<json::Value> cloneJSON(const json::Value& v, const Segments& path = {}, int depth = 0);
// An absent value (nullptr) is no JSON value.
base::Result<json::Value> cloneJSON(const json::Value* v, const Segments& path = {}, int depth = 0);
// cloneJSON of a document, except that `shared` (a value inside it, by address) is checked as it
// would be copied, with the same failures in the same order, and then held as it is: for a
// caller that replaces that value before it changes anything in it.
base::Result<json::Value> cloneJSONSharing(const json::Value& v, const json::Value* shared);
// The deep copy of a value that has passed the contract: cloneJSON's, or, for a value cloneJSON
// refuses (deeper than 80 levels, a number beyond the double range), one that keeps it as it is.
json::Value deepCopy(const json::Value& v);

// The number any of the three number forms holds, when it is finite; nothing for every other
// value, for number text beyond the double range ("1e400") and for an absent value.
std::optional<double> numeric(const json::Value& v);
std::optional<double> numeric(const json::Value* v);

// `text` without leading and trailing authoring white space (base::IsScriptSpace), as a view
// into `text`.
std::string_view trimText(std::string_view text);

}  // namespace authoring
