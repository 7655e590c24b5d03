// Value lists as typed data: the columns and cells of a list and the kind a list reference
// yields. Until value lists are typed, every list passes and every reference yields "unknown".
#pragma once

#include <string>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Columns and cells of a value list.
base::Status refineValueListColumns(const json::Value* list, const pathView& path);

// The scalar kind that a value-list reference yields: "unknown" until value lists are typed.
base::Result<std::string> listAuthoringValueKindWithContext(const json::Value& document,
                                                            const json::Value& reference,
                                                            validationContext* context,
                                                            const pathView& path);

// Registers the effects of this stage ("value-list-columns") with the engine.
void registerReferenceEffects();

}  // namespace authoring
