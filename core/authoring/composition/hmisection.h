// The operator-panel section of a compiled module (options.hmi): one manual screen per axis, the
// limit-switch sensors, the operator's parameter list, the utilities and the synoptic items. Its
// generated entries are rebuilt on every compilation beside the engineer's own, and references
// that no longer resolve are dropped.
#pragma once

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/texthash.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Operator labels of the limit-switch sensors.
inline constexpr char kLimitForwardLabel[] = "Finecorsa avanti";
inline constexpr char kLimitReverseLabel[] = "Finecorsa indietro";
inline constexpr char kSensorActiveLabel[] = "Attivo";
inline constexpr char kSensorInactiveLabel[] = "Libero";

// Composes options.hmi of `document` from the projected configuration `configuration` (whose
// axes gain the ids of their limit sensors), the parameter list of the channel generation and the
// signal ids the previous compilation generated. Only a section or list of the wrong JSON type
// fails.
base::Status composeHMI(const contract& c, json::Value& document, const json::Value& configuration,
                        const json::Value& parameters, const idTextSet& previousSignals);

// The manual entry of `axis` without its presentation keys.
json::Value generatedManual(const json::Value& axis);

// The structure description of a structured or array parameter.
json::Value structureInfo(const json::Value& document, const json::Value& parameter);

// `metadata` as the panel may show it: never its stepSource, and without minimum and maximum
// when `parameter` is writable and `effective` (the effective metadata behind it) makes those
// limits change at run time.
json::Value publicStructureMemberMetadata(const json::Value& document, const json::Value& parameter,
                                          const json::Value& metadata,
                                          const json::Value& effective);

}  // namespace authoring
