// The line source check: a line configuration's version, its localization, and its synoptic
// views with the markers that place machines on them.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/error.h"

namespace projectsource {

// No error when `value`, a line's configuration at `path`, is an object that passes; else the
// first violation as a content error.
base::Status validateLineSource(const json::Value& value, const SourcePath& path);

}  // namespace projectsource
