// The check of the project settings: device profiles, connections, appearance, build, recipe
// storage and the top-level texts.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace projectsource {

// No error when the settings of `document` (the top-level object) pass their rule tables; else
// the first violation as a content error.
base::Status validateProjectSettings(const json::Value& document);

}  // namespace projectsource
