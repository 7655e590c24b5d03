// The reference walk of an editor draft over its configuration, pages, widgets and components.
#pragma once

#include "core/authoring/engine/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Walks `document` (a machine-module draft) for its references with `context`, which keeps the
// diagnostics; the document is not changed.
base::Status validateDraftReferences(const json::Value& document, validationContext& context);

}  // namespace authoring
