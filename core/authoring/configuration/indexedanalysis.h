// The analysis of indexed sources against the configuration's variables and the configuration
// builder's imported leaves: which elements an "indexed-parameter" source can select and which
// nested leaves an "indexed-path" source can, with their read and write nodes, and the
// parameters that their indices read. An element is never guessed: an imported array must have
// its leaves imported one by one, an Internal one supplies them from its shape.
#pragma once

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/indexed.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Most cases of one reference, most index segments of a nested path, most segments, longest
// member name in UTF-16 code units.
inline constexpr size_t kMaxIndexedCases = 10000;
inline constexpr size_t kMaxNestedDimensions = 8;
inline constexpr size_t kMaxNestedSegments = 32;
inline constexpr size_t kMaxNestedNameUnits = 160;

// The analysis of an "indexed-parameter" source; an "indexed-path" source goes to
// analyzeIndexedPathWithContext. This is what analyzeIndexedWithContext runs once registered.
base::Result<indexedAnalysis> analyzeIndexedSource(const json::Value& document,
                                                   const json::Value& source,
                                                   validationContext* context,
                                                   const pathView& path);

// Fills `analysis` from the "indexed-path" source `source`. Every failure of its own is an
// Issue at `path` whose message begins "Nested reference: ".
base::Status analyzeIndexedPathWithContext(const json::Value& document, const json::Value& source,
                                           validationContext* context, const pathView& path,
                                           indexedAnalysis& analysis);

// Makes analyzeIndexedWithContext run analyzeIndexedSource.
void registerIndexedAnalysis();

}  // namespace authoring
