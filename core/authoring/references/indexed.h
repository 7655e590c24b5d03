// Indexed references: sources that select an element of a parameter or a path by an index, as the
// draft walk analyses them. Until indexed references are analysed, the analysis holds the source
// alone.
#pragma once

#include <string>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The analysis of an indexed source ("indexed-parameter" or "indexed-path").
struct indexedAnalysis {
  json::Value Source;  // the source as analysed
  std::string Kind;    // scalar kind of the referenced elements, possibly empty
  json::Value Cases;   // element cases; null when none
  bool Writable = false;
};

// The analysis of `source`: no kind, no element cases and no variable reported.
base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value& document,
                                                        const json::Value& source,
                                                        validationContext* context,
                                                        const pathView& path);

}  // namespace authoring
