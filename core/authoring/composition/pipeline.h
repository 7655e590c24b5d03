// The composition pipeline: compiles a machine-module document into its runtime configuration.
#pragma once

#include "core/authoring/engine/contract.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The Issue of a document that is no object.
inline constexpr char kExpectedConfiguration[] = "Expected machine configuration";

// Compiles `document` with a builder component library (a list, possibly empty) on the shared
// contract (see compileGraphicalWithLibrary); a load failure is returned unchanged.
base::Result<json::Value> CompileGraphicalWithLibrary(const json::Value& document,
                                                      const json::Value& library);

// Compiles a machine-module document with a builder component library (a list, possibly empty)
// into its runtime form on contract `c`; the caller's document is never changed.
base::Result<json::Value> compileGraphicalWithLibrary(const contract& c,
                                                      const json::Value& document,
                                                      const json::Value& library);
// The same without a library: the pipeline on a deep copy of the document.
base::Result<json::Value> compileGraphical(const contract& c, const json::Value& document);
// The pipeline on a document that nobody else holds and that it changes freely.
base::Result<json::Value> composeGraphicalDetached(const contract& c, json::Value document);

}  // namespace authoring
