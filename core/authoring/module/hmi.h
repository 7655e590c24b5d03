// The panel section of a machine module ("options.hmi"): unique ids per collection, numeric
// value sources of parameters, and the references of manuals and synoptic items.
#pragma once

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The first fault of the section as an Issue at `path` followed by the member to blame; the
// section is never changed.
base::Status refineHMI(const json::Value* hmi, const pathView& path);

}  // namespace authoring
