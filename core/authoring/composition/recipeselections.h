// Recipe widgets of the version-2 layout whose recipe a value-list row chooses: each becomes a
// finite table from row to recipe under options.runtime.recipeSelections, which the panel
// dispatches, and the widget is bound to that table's reference.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr char kUnsupportedRecipeBinding[] = "Unsupported dynamic recipe binding";
inline constexpr char kRecipeColumnRequired[] =
    "Dynamic recipe selection requires a compatible finite recipe column";
inline constexpr char kRecipeIdentityCollision[] =
    "Dynamic recipe identity collides with the authoring catalog";
inline constexpr char kUnknownRecipeTarget[] = "Unknown finite recipe target";
inline constexpr char kRecipeTargetRequired[] =
    "Dynamic recipe selection requires at least one recipe target";
inline constexpr char kSelectionBudgetExceeded[] =
    "Combined finite resource and recipe selection budget exceeded";

// Rows a recipe selection list may have, and the budget it shares with the runtime reference
// table.
inline constexpr size_t kMaxRecipeRows = 4096;
inline constexpr size_t kMaxSelectionReferences = 256;
inline constexpr size_t kMaxSelectionCases = 16384;

// Turns every list-driven recipe binding of the working document's parsed configuration into a
// recipe selection reference, in place. A document without one is left exactly as it is.
base::Status prepareRecipeSelections(json::Value& document);

}  // namespace authoring
