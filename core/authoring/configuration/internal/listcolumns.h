// Value lists as the configuration check reads them: the columns a list offers and the list
// sources that name them.
#pragma once

#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Whether `list` (nullptr: none, which has no columns) has the column `column`: one of the
// implicit columns of a list without "columns" (icon, text, image, value, textColor,
// backgroundColor), else a declared one, or "value" when some row has a value.
bool listColumnExists(const json::Value* list, std::string_view column);
// The value-list sources and list operands of expressions in `configuration` name known lists,
// columns and kinds; the first failure below `path`.
base::Status validateListColumnSources(const json::Value* configuration,
                                       const json::Value& document, const pathView& path,
                                       validationContext* context);

}  // namespace authoring
