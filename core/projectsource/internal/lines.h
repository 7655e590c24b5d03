// Line authoring: each line's recipes, its presentation compiled through the draft entry and
// checked as shared pages, and its widget bindings.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/entries.h"

namespace projectsource {

// No error when every line of `document` passes; else the first failure. `library` and `icons`
// are the parsed component library and icon list (empty lists when the document has none).
base::Status validateLineAuthoring(const json::Value& document, const json::Value& library,
                                   const json::Value& icons, const AuthoringEntries& authoring);

}  // namespace projectsource
