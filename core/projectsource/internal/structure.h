// The structure check of a project document: timestamps, compiler selection, lines and their
// configurations, machines, localizations, permissions and commissioning data.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace projectsource {

// No error when the structure of `document` (the top-level object) is sound; else the first
// violation as a content error.
base::Status validateProjectStructure(const json::Value& document);

}  // namespace projectsource
