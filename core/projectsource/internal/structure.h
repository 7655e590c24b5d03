// The structure check of a project document: timestamps, compiler selection, lines and their
// configurations, machines, localizations, permissions and commissioning data.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/error.h"

namespace projectsource {

// No error when the structure of `document` (the top-level object) is sound; else the first
// violation as a content error.
base::Status validateProjectStructure(const json::Value& document);
// No error when `value`, the project's permission list at `path`, holds at most 256 entries,
// each with a code that, trimmed, is a custom permission code ("custom." first) seen once.
base::Status validateSourcePermissions(const json::Value& value, const SourcePath& path);
// No error when `value`, the commissioning data, is an object whose alarm definitions are sound;
// paths begin with "commissioning".
base::Status validateCommissioningSource(const json::Value& value);

}  // namespace projectsource
