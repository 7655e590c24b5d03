// Numeric metadata of variables and widgets: the presentation and limits that members and
// elements inherit, and the checks that keep them on existing leaves.
#pragma once

#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The refusal of member metadata for an element that a scalar array does not have.
inline constexpr char kUnknownScalarArrayMember[] = "Unknown concrete scalar-array member";

// The element index of a member metadata key "[n]" whose n is a canonical member index.
struct scalarArrayKey {
  std::string_view index;
  bool isIndex = false;
};
scalarArrayKey scalarArrayIndex(std::string_view key);

// Every element key ("[n]") of the member metadata of a scalar array names an existing element;
// Issue paths lead from the module root. In draft mode a missing element is a diagnostic.
base::Status scalarArrayMetadataBounds(const json::Value* module, validationContext* context);

}  // namespace authoring
