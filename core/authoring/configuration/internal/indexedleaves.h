// Package-private: what the analyses of element and nested indexed references share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/internalstate/leaves.h"
#include "core/json/value.h"

namespace authoring {

// The Internal leaf record of `leaf` of the Internal `variable`: a copy of its "internal"
// record with the leaf's storage id, the root's id, the leaf path and its initial value.
json::Value internalLeafRecord(const json::Value& variable, const internalstate::Leaf& leaf);

// Whether `p` may be read as an index: a known numeric scalar.
bool indexVariable(const json::Value* p);

// The read and write root node ids of `variableID` in the document's configuration builder,
// trimmed; empty when not mapped.
struct indexedRoots {
  std::string_view read;
  std::string_view write;
};
indexedRoots indexedRootNodes(const json::Value* builder, std::string_view variableID);

// Adds to `ids`, once each, the parameters that the index `selector` reads: a "parameter"
// index's id, the variables of an "expression" index. They are the ids to request from the
// expanded list, so that an array element read as an index is found there. The expression's
// own error when it does not parse.
base::Status addIndexReadIDs(const json::Value& selector, std::vector<std::string>& ids);

}  // namespace authoring
