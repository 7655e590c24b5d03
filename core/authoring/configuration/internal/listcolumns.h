// Value lists as the configuration check reads them: the columns a list offers.
#pragma once

#include <string_view>

#include "core/authoring/configuration/listsources.h"
#include "core/json/value.h"

namespace authoring {

// Whether `list` (nullptr: none, which has no columns) has the column `column`: one of the
// implicit columns of a list without "columns" (icon, text, image, value, textColor,
// backgroundColor), else a declared one, or "value" when some row has a value.
bool listColumnExists(const json::Value* list, std::string_view column);

}  // namespace authoring
