// Value-list lookups: authored lookups that select a row of a value list, nested in list
// sources of a configuration, and their compilation into typed lookup trees.
//
// A compiled node is an object with "mode" and "kind": {"constant", kind, value}, {"parameter",
// kind, parameterId}, {"expression", kind, expression, operands?} and {"list", kind, lookup,
// rows: [{match, value?}]}. Kinds are "boolean", "number" and "text" ("state" written "text");
// an expression's kind is the one its analysis infers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Bounds of one compiled lookup: nesting levels, and compiled nodes with expansion levels.
inline constexpr int kMaxLookupDepth = 8;
inline constexpr size_t kMaxLookupNodes = 16384;
// Most rows of a nested list.
inline constexpr size_t kMaxLookupRows = 4096;

inline constexpr char kLookupBudget[] = "nested list lookup exceeds finite depth or case budget";
inline constexpr char kExpansionBudget[] = "nested lookup exceeds finite depth or case budget";
// An indexed reference whose element cases are empty has no element to read.
inline constexpr char kNoElementCase[] = "indexed lookup has no element case to read";

// Compiles every list source of options.configuration that carries a lookup; the first failure
// as an Issue at that lookup's path (below `path`, the module's place in the document).
base::Status validateNestedListLookups(const json::Value* module, const pathView& path,
                                       validationContext* context);
// The compiled form of an authored lookup of `document`, or its first failure.
base::Result<json::Value> compileListLookupAuthoring(const json::Value& document,
                                                     const json::Value& lookup,
                                                     validationContext* context);

}  // namespace authoring
