// Draft-mode services that the contract's effects call: the module refinement in draft mode and
// the check of an Internal variable's initial value.
#pragma once

#include "core/authoring/context.h"
#include "core/authoring/internal/reading.h"
#include "core/authoring/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The module refinement in draft mode: with `context`, or a fresh one for this call.
base::Status refineDraftModule(const json::Value* module, const pathView& path,
                               validationContext* context);
// The configuration check in draft mode: with `context`, or a fresh one whose diagnostics are
// dropped after the call.
base::Status refineConfigurationDraft(const json::Value* configuration, const pathView& path,
                                      validationContext* context);
// No error when `value` is a valid Internal initial value; else the Issue at `path`.
base::Status validateInternalInitialValue(const json::Value* value, const pathView& path);

}  // namespace authoring
