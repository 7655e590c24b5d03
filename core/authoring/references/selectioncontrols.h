// Selection controls: whether a value fits a scalar variable kind, and whether a value list can
// serve as the choices (a label column and a typed value column) of a variable of that kind.
#pragma once

#include <string_view>

#include "core/json/value.h"

namespace authoring {

// "text" and "state": any text; "number": a finite JSON number (never a number in a text);
// "boolean": a boolean; any other kind: false.
bool selectionValueMatches(const json::Value& value, std::string_view kind);
// Whether the list of `lists` named by choices.listId has a "text" label column and a value
// column of the kind's type, at least one row, and in every row a label that is not blank and a
// value of the kind, no two values equal.
bool selectionOptionsValid(const json::Value* lists, const json::Value* choices,
                           std::string_view kind);

}  // namespace authoring
