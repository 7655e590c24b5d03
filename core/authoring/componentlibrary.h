// The entry by which the project source model parses a project's page-builder component library.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Parses the value of a project's `builderComponents` with the shared contract: the normalised
// definitions in order, or the first failure (an Issue's path starts at the list); a failure to
// load the contract is returned unchanged.
base::Result<json::Value> ParseBuilderComponentLibrary(const json::Value& value);

}  // namespace authoring
