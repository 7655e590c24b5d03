// The checks of the three localization records: the common record (source locale and
// translation catalogs) and the content record, which adds translation groups kept per scope.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/error.h"

namespace projectsource {

// No error when `value`, at `path`, is a localization record whose locale codes and translation
// keys are valid and unique after the project trim; else the first violation as a content error.
base::Status validateLocalizationSource(const json::Value& value, const SourcePath& path);
// validateLocalizationSource, then the translation groups of each scope of `groups`.
base::Status validateContentLocalization(const json::Value& value, const SourcePath& path);

}  // namespace projectsource
