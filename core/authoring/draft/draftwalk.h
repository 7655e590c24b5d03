// The reference walk of an editor draft: every place where a machine draft names a variable, a
// component input or a Local slot, checked with the draft reference checks.
#pragma once

#include "core/authoring/engine/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Walks `document` (a machine-module draft) for its references with `context`, which keeps the
// diagnostics; the document is not changed.
base::Status validateDraftReferences(const json::Value& document, validationContext& context);

}  // namespace authoring
