// Numeric metadata of variables and widgets: the presentation and limits that members and
// elements inherit, and the checks that keep them on existing leaves.
#pragma once

#include "core/authoring/engine/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Every element key ("[n]") of the member metadata of a scalar array names an existing element;
// Issue paths lead from the module root. In draft mode a missing element is a diagnostic.
base::Status scalarArrayMetadataBounds(const json::Value* module, validationContext* context);

}  // namespace authoring
