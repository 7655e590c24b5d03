// Value-list lookups: authored lookups that select a row of a value list, nested in list
// sources of a configuration, and their compilation.
#pragma once

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Compiles every list source of options.configuration that carries a lookup; the first failure
// at that lookup's path (below `path`, the module's place in the document).
base::Status validateNestedListLookups(const json::Value* module, const pathView& path,
                                       validationContext* context);
// The compiled form of an authored lookup of `document`, or its first failure.
base::Result<json::Value> compileListLookupAuthoring(const json::Value& document,
                                                     const json::Value& lookup,
                                                     validationContext* context);

}  // namespace authoring
