// The input bindings of page widgets once list and indexed sources are lowered: variable targets
// and static condition expressions are written into the configuration, Local state conditions
// stay for the panel.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Until input bindings are resolved, a configuration that still holds one is refused with this
// error rather than compiled with the binding ignored.
inline constexpr char kConditionBindingsUnsupported[] =
    "Resolving widget input bindings is not supported yet";

// Resolves the input bindings below options.configuration of `document` in place; the first
// failure.
base::Status resolveBuilderConditionBindings(json::Value& document);

}  // namespace authoring
