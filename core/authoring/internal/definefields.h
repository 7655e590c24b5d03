// Define and linearization fields. The role token is the identifier form of a role name that
// every generated axis id uses ("axis." + axis id + "." + token). The field lists and the
// linearization binding are members of the contract (contract::defineFields, linearFields,
// linearBinding), which holds the tables.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.h"

namespace authoring {

// `role` decomposed canonically, without the combining diacritical marks U+0300..U+036F, in
// lower case, every run of characters other than a-z and 0-9 written "-", without leading and
// trailing "-": "speedMaximum" gives "speedmaximum", "Velocità Max" gives "velocita-max".
std::string roleToken(std::string_view role);
// Whether the Define field of `row` (of "axisDefineFieldDefinitions") applies to the axis: the
// direction roles by the "forward" and "reverse" capabilities, the groups "motor", "positioner"
// and "extrastroke" by theirs, every other row always.
bool defineApplies(const json::Value& axis, const json::Value& row);
// A capability of the axis: only the boolean true counts.
bool axisCapability(const json::Value& axis, std::string_view name);

}  // namespace authoring
