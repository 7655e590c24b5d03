// Checks that the effect dispatcher forwards to and whose packages are not built yet. Until they
// are, each answers as if the document used none of the features it checks. A package that
// brings one of them removes its line here and in pending.cpp; the dispatcher's row stays.
#pragma once

#include "core/authoring/context.h"
#include "core/authoring/internal/reading.h"
#include "core/authoring/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Values of a page-builder widget box and style.
base::Status refineBuilderBox(const json::Value* box, const pathView& path);
base::Status refineBuilderStyle(const json::Value* style, const pathView& path);
// Columns and cells of a value list.
base::Status refineValueListColumns(const json::Value* list, const pathView& path);

}  // namespace authoring
