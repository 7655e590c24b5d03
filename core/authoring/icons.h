// The project icon library: vector icons that every machine of a project may use. A machine
// compiles with its own icons plus the project's, and its compiled configuration keeps only its
// own icon list.
#pragma once

#include "core/authoring/engine/contract.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The project's icon list as the root projectIconLibrarySchema normalises it, with unique ids.
// The contract is the shared one when not given.
base::Result<json::Value> ParseIconLibrary(const json::Value& value);
base::Result<json::Value> ParseIconLibrary(const contract& c, const json::Value& value);
// Merges `icons` into the configuration object's "iconLibrary": a new list of its own entries, then
// each icon whose id none of them has. An icon whose id an entry has with other content fails at
// options, configuration, iconLibrary with "Conflicting project icon", followed by the id when
// `namedConflict`.
base::Status mergeProjectIcons(json::Value& configuration, const json::Value& icons,
                               bool namedConflict);
// Compiles a machine-module document with a builder component library (a list) and the project's
// icons (a list, as ParseIconLibrary returns it) lent to its configuration's "iconLibrary".
base::Result<json::Value> CompileGraphicalWithResources(const json::Value& document,
                                                        const json::Value& library,
                                                        const json::Value& icons);
base::Result<json::Value> CompileGraphicalWithResources(const contract& c,
                                                        const json::Value& document,
                                                        const json::Value& library,
                                                        const json::Value& icons);

}  // namespace authoring
