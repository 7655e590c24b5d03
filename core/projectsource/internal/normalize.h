// Normalisation: the stored and transmitted form of a project that passed validation.
#pragma once

#include "core/json/value.h"
#include "core/projectsource/internal/pipeline.h"

namespace projectsource {

// A new document built from a deep copy of `document` and what the pipeline composed from it;
// `document` is not changed.
json::Value Normalize(const json::Value& document, projectComposition composition);

}  // namespace projectsource
