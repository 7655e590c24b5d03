// Checks that the effect dispatcher forwards to and whose packages are not built yet. Until they
// are, each answers as if the document used none of the features it checks. A package that
// brings one of them removes its line here and in pending.cpp; the dispatcher's row stays.
#pragma once

#include <map>
#include <string>

#include "core/authoring/context.h"
#include "core/authoring/draftreferences.h"
#include "core/authoring/internal/reading.h"
#include "core/authoring/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Columns and cells of a value list.
base::Status refineValueListColumns(const json::Value* list, const pathView& path);

// A widget with one instance override applied: the widget as it is.
base::Result<json::Value> applyBuilderOverride(const json::Value& widget,
                                               const json::Value& override);

// Until indexed references are analysed, the analysis holds the source alone: no kind, no
// element cases and no variable reported.
base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value& document,
                                                        const json::Value& source,
                                                        validationContext* context,
                                                        const pathView& path);

// The scalar kind that a value-list reference yields: "unknown" until value lists are typed.
base::Result<std::string> listAuthoringValueKindWithContext(const json::Value& document,
                                                            const json::Value& reference,
                                                            validationContext* context,
                                                            const pathView& path);

}  // namespace authoring
