// Axis bindings and roles: the effective binding of a motion axis (its five structures, array
// elements of its group included), the read and write binding of every role and which roles apply
// to an axis.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The role bindings of an axis (contract::axisRoles).
struct axisRoleBindings {
  std::vector<std::string> Roles;  // operational roles, then Define roles, then the other roles
  json::Value Bindings;            // role name to {"read"?, "write"?}, empty when neither
};

// The builder's "axisBindings" entry of the axis normalised by the contract, with every
// structure ("define", "program", "status", "in", "out") present and those without an address
// taking the element `index` of their group's array binding.
base::Result<json::Value> effectiveAxis(const json::Value& axis, const json::Value& builder);
// Whether an operational role applies to the axis, by its capabilities and whether it is under
// percentage or speed control.
bool operationalApplies(const json::Value& axis, std::string_view role, bool percentage,
                        bool speed);
// Whether a role applies to the axis: a Define role by its row (or "speedMinimum" and
// "speedMaximum" under speed control), any other role by operationalApplies.
bool axisRoleApplies(const contract& c, const json::Value& axis, std::string_view role,
                     bool percentage, bool speed);

}  // namespace authoring
