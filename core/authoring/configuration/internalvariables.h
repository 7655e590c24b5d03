// Internal variables of a configuration (variables the panel keeps itself, "source" "internal"):
// the leaves of composite ones, their runtime shapes and the checks of both.
#pragma once

#include <vector>

#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/internalstate/leaves.h"
#include "core/json/value.h"

namespace authoring {

// The configuration's "variableTypes" (nullptr: none) read as typed records; a value of the
// wrong JSON type fails.
base::Result<std::vector<internalstate::Type>> readVariableTypes(const json::Value* variableTypes);
// The leaves of an Internal variable's value, its record read through its JSON form.
base::Result<std::vector<internalstate::Leaf>> internalParameterLeaves(
    const json::Value& parameter, const json::Value* variableTypes);
base::Result<std::vector<internalstate::Leaf>> internalParameterLeaves(
    const json::Value& parameter, const std::vector<internalstate::Type>& types);
// For an Internal variable, the leaves of its value can be built against `variableTypes`; the
// failure is the Issue at `path` followed by "internal". Other variables pass.
base::Status validateInternalParameterShape(const json::Value& parameter,
                                            const json::Value* variableTypes, const pathView& path);
// The composite Internal variable itself followed by one parameter per leaf of its value, or the
// failure to build the leaves; `identity` keeps member metadata as the variable's own objects.
base::Result<json::Value> expandedInternalParameters(const json::Value& parameter,
                                                     const json::Value& configuration,
                                                     bool identity);
// The shape records of the configuration's composite Internal variables, or the first failure
// (at a path below `path` followed by "parameters"); the leaf count and the bytes of initial
// values and shapes stay within the panel's budgets.
base::Result<json::Value> internalConfigurationShapes(const json::Value& configuration,
                                                      const pathView& path);
// `document` with options.runtime.internalShapes and its required feature written (or a stale
// table removed) on a deep copy; `document` itself when there is nothing to write or remove.
base::Result<json::Value> compileInternalShapes(const json::Value& document);

}  // namespace authoring
