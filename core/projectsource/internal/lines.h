// Line authoring: each line's recipes, its presentation compiled through the draft entry and
// checked as shared pages, and its widget bindings.
#pragma once

#include <string_view>
#include <unordered_map>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/entries.h"
#include "core/projectsource/error.h"
#include "core/projectsource/internal/drafts.h"

namespace projectsource {

// Machine id to its "lineId", from a document's machines; the views point into the document.
using MachineLines = std::unordered_map<std::string_view, std::string_view>;

// No error when every line of `document` passes; else the first failure. `library` and `icons`
// are the parsed component library and icon list (empty lists when the document has none).
base::Status validateLineAuthoring(const json::Value& document, const json::Value& library,
                                   const json::Value& icons, const AuthoringEntries& authoring);
// The same with the drafts' answers taken from `drafts`.
base::Status validateLineAuthoring(const json::Value& document, ProjectDrafts& drafts);
// The draft that the line configuration `config` has compiled: its presentation (null when it
// has none) when it has one or widget bindings that are not null; else none.
const json::Value* linePresentationDraft(const json::Value& config);
// No error when the recipes of `config`, the configuration at `path` of the line `line`, are
// sound and name no machine of another line.
base::Status validateLineRecipes(const json::Value& config, const SourcePath& path,
                                 std::string_view line, const MachineLines& machines);
// No error when each binding of the configuration's `lineWidgets` has the member set of its kind
// and names no machine of another line.
base::Status validateLineBindings(const json::Value& config, const SourcePath& path,
                                  std::string_view line, const MachineLines& machines);

}  // namespace projectsource
