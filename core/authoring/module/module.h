// Cross-references of a machine-module document: unique ids in its top-level lists, signal and
// command references that name existing entries, configuration-builder bindings that match their
// logger and recipe definitions, and manual movements that match their commands' modes.
#pragma once

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Strict without a context; with one (draft mode) the delegated checks record missing variables
// as diagnostics and the axis channels that compilation generates count as existing. Issue
// paths begin with `path`, the module's place in the parsed document. The contract (the shared
// one when not given) parses the configuration builder and holds the axis role tables.
base::Status refineModuleWithContext(const json::Value* module, const pathView& path,
                                     validationContext* context);
base::Status refineModuleWithContext(const contract& c, const json::Value* module,
                                     const pathView& path, validationContext* context);

}  // namespace authoring
