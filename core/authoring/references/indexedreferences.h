// Canonical keys of indexed sources, which tell equal references apart from different ones so
// that each distinct reference is compiled once, and the write command of an indexed element.
// Every function here is pure: it reads the values it is given and never changes them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/machineexpr/expression.h"

namespace authoring {

inline constexpr char kUnsupportedIndexedNode[] = "Unsupported indexed expression node";
inline constexpr char kUnresolvedIndexedInput[] = "Unresolved indexed component input";

// The tree of an index, written in its declared member order: "type", "value", "parameterId",
// "operator", then the sub-nodes ("operand"; "left", "right"; "condition", "yes", "no").
struct indexedNode {
  std::string Type;                   // "literal", "parameter", "unary", "binary" or "conditional"
  json::Value Value;                  // literal nodes
  bool HasValue = false;              // a literal's value is written even when it is false, 0 or ""
  std::string ParameterID;            // parameter nodes; not written when empty
  std::string Operator;               // unary and binary nodes; not written when empty
  std::vector<indexedNode> Children;  // operand | left, right | condition, yes, no

  // Writes the node as canonical JSON.
  void Write(json::Writer& w) const;
};

// Canonical JSON: compact, members in declared order, no HTML escaping, U+2028 and U+2029 as
// themselves, doubles in ECMAScript form with negative zero as "-0", decimal text as read.
inline constexpr json::WriteOptions kCanonicalKey{.escape_html = false,
                                                  .escape_line_separators = false};

// The node of a parsed index expression; "Unsupported indexed expression node" for a node kind
// that an index cannot hold.
base::Result<indexedNode> indexedExpressionNode(const machineexpr::Expression& parsed);
// The node of the "index" of an indexed-parameter source (a number, or a "constant",
// "parameter" or "expression" object); "Unresolved indexed component input" for anything else.
base::Result<indexedNode> indexedIndexNode(const json::Value* index);

// The canonical key of an "indexed-parameter" or "indexed-path" source.
base::Result<std::string> indexedKey(const json::Value& source);
// The canonical key of an "indexed-path" source: {"parameterId", "path"}, each segment
// {"kind", "name"?, "index"?} with the index as its canonical node.
base::Result<std::string> indexedPathKey(const json::Value& source);

// Whether the walks for indexed sources and list lookups leave the member `key` unsearched:
// "pageBuilder", "valueLists", "iconLibrary" and "initialValue".
bool indexedWalkSkips(std::string_view key);

// Every indexed source below `value` by canonical key (a later equal source replaces an earlier
// one). Constant sources and the members "pageBuilder", "valueLists", "iconLibrary" and
// "initialValue" are not searched. The first key failure stops the walk.
base::Result<std::map<std::string, json::Value>> indexedSources(const json::Value& value);

// The write payload of an indexed element of `kind`: a Boolean, a text of at most 65535
// characters, or a number bounded by the constant limits and the step of `metadata` (may be
// nullptr).
json::Value indexedPayload(std::string_view kind, const json::Value* metadata);
// The write command of an indexed element.
json::Value indexedCommand(std::string_view id, std::string_view kind, std::string_view dataType,
                           std::string_view nodeID, const json::Value* metadata);

}  // namespace authoring
