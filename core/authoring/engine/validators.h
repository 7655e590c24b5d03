// Small rules that the contract's effects and the configuration checks share: constants of value
// sources, steps, ranges, unique ids, scalar Internal initial values and indexed group slots.
// Each reports at most one Issue at the given path followed by the member to blame.
#pragma once

#include <optional>
#include <string_view>

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The constant a value source holds: a "constant" value or an "expression" that folds to a
// number without variables; nothing for other sources.
std::optional<double> constantValue(const json::Value* source);
// The literal "step" and the dynamic "stepSource" exclude each other; a constant dynamic step is
// positive.
base::Status exclusiveNumericStep(const json::Value* object, const pathView& path);
// Two JSON numbers in order (equal ones pass unless `strict`); non-numbers pass. The Issue sits
// at `path` itself.
base::Status checkRange(const json::Value* minimum, const json::Value* maximum,
                        const pathView& path, bool strict);
// Two value sources in order, when both hold constants.
base::Status constantRange(const json::Value* minimum, const json::Value* maximum,
                           const pathView& path, bool strict);
// The texts at `key` of the elements of `list` are unique; the Issue points at the later one.
base::Status unique(const json::Value* list, std::string_view key, const pathView& path);
// Whether a scalar initial value fits an OPC UA data type; 64-bit integers as canonical text.
bool validInternalInitial(const json::Value& value, std::string_view dataType);
// Entries ({"groupId", "index"}) lie inside existing groups ({"id", "firstIndex", "capacity"})
// and no two share a slot; messages "missingGroup", "outOfBounds", "duplicateIndex".
base::Status arrayIssues(const json::Value* groups, const json::Value* entries,
                         const pathView& path);

}  // namespace authoring
