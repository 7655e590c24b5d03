// The Define fields of an axis and the fields of a linearization, made from the contract's tables
// (contract::defineFields, contract::linearFields), the PLC binding of a linearization role
// (contract::linearBinding) and which Define fields apply to an axis. Every generated id uses the
// role token of the module stage.
#pragma once

#include <string_view>

#include "core/json/value.h"

namespace authoring {

// Whether the Define field of `row` (of "axisDefineFieldDefinitions") applies to the axis: the
// direction roles by the "forward" and "reverse" capabilities, the groups "motor", "positioner"
// and "extrastroke" by theirs, every other row always.
bool defineApplies(const json::Value& axis, const json::Value& row);
// A capability of the axis: only the boolean true counts.
bool axisCapability(const json::Value& axis, std::string_view name);

}  // namespace authoring
