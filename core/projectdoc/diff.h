// Diff: the change records that turn one project document into another.
#pragma once

#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/change.h"

namespace projectdoc {

// Failure of Diff when a document is not a bounded tree.
inline constexpr char kInvalidProjectDocument[] = "invalid project document";

// The changes from `before` to `after`, in walk order (members by sorted name, keyed-array
// elements by id, then the array's order); empty when nothing differs.
base::Result<std::vector<Change>> Diff(const json::Value& before, const json::Value& after);

}  // namespace projectdoc
