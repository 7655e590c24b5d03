// Internal variables of a configuration (variables the panel keeps itself, "source" "internal"):
// the leaves of composite ones, their runtime shapes and the checks of both.
#pragma once

#include "core/authoring/internal/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The shape records of the configuration's composite Internal variables, or the first failure
// (at a path below `path` followed by "parameters").
base::Result<json::Value> internalConfigurationShapes(const json::Value& configuration,
                                                      const pathView& path);
// For an Internal variable, the leaves of its value can be built against `variableTypes`; the
// failure is the Issue at `path` followed by "internal". Other variables pass.
base::Status validateInternalParameterShape(const json::Value& parameter,
                                            const json::Value* variableTypes, const pathView& path);
// The composite Internal variable itself followed by one parameter per leaf of its value, or the
// failure to build the leaves; `identity` keeps member metadata as the variable's own objects.
base::Result<json::Value> expandedInternalParameters(const json::Value& parameter,
                                                     const json::Value& configuration,
                                                     bool identity);

}  // namespace authoring
