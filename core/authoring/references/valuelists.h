// Value lists as typed data: the columns and cells of a list, the kind a list reference yields
// and the value source that one cell of a list stands for.
#pragma once

#include <string>
#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Columns and cells of a value list: unique column ids, cells only under declared columns, and
// every non-empty cell of the type of its column. A list without "columns" passes.
base::Status refineValueListColumns(const json::Value* list, const pathView& path);

// The scalar kind ("text", "number", "boolean", "state" or, in a draft whose variable is gone,
// "unknown") that the list reference (listId, field, property) of document.options.configuration
// yields. Failures are plain errors, but for an unknown variable of a Variable column without a
// context: the missing-reference Issue at `path`.
base::Result<std::string> listAuthoringValueKindWithContext(const json::Value& document,
                                                            const json::Value& reference,
                                                            validationContext* context,
                                                            const pathView& path);

// The value source that `cell` (the row's cell under the reference's field) stands for as a
// scalar of `kind` ("text", "state", "number" or "boolean"): a constant, a parameter or a
// concrete expression; null for an empty cell. Failures are plain errors.
base::Result<json::Value> listAuthoringValueSource(const json::Value& document,
                                                   const json::Value& reference,
                                                   const json::Value* cell, std::string_view kind);

// The cell of a list row under `field`: its "cells" entry when "cells" has the key (null
// included), else the row's own member of that name; nullptr when neither exists.
const json::Value* listCell(const json::Value& row, std::string_view field);

// Whether a cell is empty: absent, null or the empty text.
bool emptyListCell(const json::Value* cell);

// The value source that reads the parameter `id`.
json::Value parameterSource(std::string_view id);
// The reference to the property `property` of the resource `id` of `kind`.
json::Value propertyReference(std::string_view id, std::string_view kind,
                              std::string_view property);

// Registers the effects of this stage ("value-list-columns") with the engine.
void registerReferenceEffects();

}  // namespace authoring
