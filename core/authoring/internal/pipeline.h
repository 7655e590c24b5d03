// The composition pipeline: compiles a machine-module document into its runtime configuration.
#pragma once

#include "core/authoring/contract.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The Issue of a document that is no object.
inline constexpr char kExpectedConfiguration[] = "Expected machine configuration";

// Compiles `document` with a builder component library (a list, possibly empty) on the shared
// contract (see contract::compileGraphicalWithLibrary); a load failure is returned unchanged.
base::Result<json::Value> CompileGraphicalWithLibrary(const json::Value& document,
                                                      const json::Value& library);

}  // namespace authoring
