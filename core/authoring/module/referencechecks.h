// Checks that tie one part of a machine configuration to another: alarm entries against their
// groups, the variables of a machine expression, and the data a numeric value source reads. In
// a draft (with a validation context) an unknown variable becomes a diagnostic of the context.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/runtimesymbols.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Alarm entries fit "maxAlarms" or the groups' capacities, ids are unique, and each entry sits at
// a free index of an existing group.
base::Status refineAlarms(const json::Value* alarms, const pathView& path);
// Every variable of the expression is a runtime symbol or a numeric or Boolean parameter of
// `parameters`, and the expression has the `expected` type over those kinds.
base::Status expressionReferences(const json::Value* expression, std::string_view expected,
                                  const json::Value* parameters, const pathView& path,
                                  validationContext* context = nullptr);
// A numeric value source reads numeric data only; a "parameter" source is checked only with
// `checkParameter`.
base::Status numericSource(const json::Value* source, const json::Value* parameters,
                           const pathView& path, bool checkParameter,
                           validationContext* context = nullptr);

// The same two checks through an index of the parameter list (and its context), for a check
// that makes many of them over one list.
base::Status ExpressionReferencesIndexed(const json::Value* expression, std::string_view expected,
                                         ParameterIndex& parameters, const pathView& path);
base::Status NumericSourceIndexed(const json::Value* source, ParameterIndex& parameters,
                                  const pathView& path, bool checkParameter);
// expressionReferences over the symbols that `find` gives for an id (nullptr: not listed). In a
// draft a symbol of kind "unknown" (an operand whose variable was removed) counts as listed.
base::Status ExpressionReferencesFinding(
    const json::Value* expression, std::string_view expected,
    const std::function<const json::Value*(std::string_view)>& find, validationContext* context,
    const pathView& path);

}  // namespace authoring
