// Axes and linearizations chosen at run time by a value-list row. Preparing
// (prepareResourceSelections, declared with the other passes in references/runtimelowering.h)
// binds each such widget to a virtual resource, a copy of its first target; the role dispatch
// (finalizeResourceSelections) then turns every role of the virtual resource into a
// "resource.ref" reference whose cases name the signal and command of each row's target, and
// writes the catalog of targets (options.runtime.resourceTargets). resourceSelection builds the
// rule that picks the row.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/value.h"

namespace authoring {

inline constexpr size_t kMaxResourceRows = 4096;
inline constexpr size_t kMaxResourceCatalog = 4096;
inline constexpr size_t kMaxTableReferences = 256;
inline constexpr size_t kMaxTableCases = 16384;

inline constexpr char kUnsupportedResourceBinding[] =
    "Unsupported dynamic operational resource binding at %s";
inline constexpr char kResourceListColumn[] = "Dynamic %s requires a compatible finite list column";
inline constexpr char kInvalidResourceTarget[] = "Invalid %s list target";
inline constexpr char kUnknownResourceTarget[] = "Unknown finite %s resource target";
inline constexpr char kIncompatibleResourceTargets[] =
    "Dynamic %s targets require compatible capabilities, units and formats";
inline constexpr char kResourceIdentityCollision[] =
    "Dynamic resource identity collides with the authoring catalog";
inline constexpr char kResourceOneLookup[] = "choose one explicit list lookup";
inline constexpr char kResourceScalarSelector[] =
    "Resource selection requires one concrete scalar selector";
inline constexpr char kResourceExplicitSelector[] =
    "Resource selection requires an explicit selector";
inline constexpr char kResourceImportedScalars[] =
    "Resource selection requires imported concrete scalar variables: %s";

inline constexpr char kNoCanonicalRoles[] = "Dynamic resource has no mapped canonical roles";
inline constexpr char kNoncanonicalAxisRole[] = "Noncanonical dynamic axis role identity: %s";
inline constexpr char kUnknownLinearizationRole[] = "Unknown canonical linearization %s.%s";
inline constexpr char kConflictingLinearization[] =
    "Conflicting canonical linearization definition";
inline constexpr char kUnmappedResourceRole[] = "Unmapped canonical %s role %s.%s";
inline constexpr char kResourceRolesDiffer[] =
    "Dynamic %s role policies and numeric metadata must match: %s";
inline constexpr char kResourceBudget[] = "Dynamic resource finite catalog budget exceeded";

// What every target of one selection must share: a linearization's units and decimals (3 when
// absent); an axis's capabilities, units, button layout and decimals (speed 3 and position 0 when
// absent). `target` may be nullptr.
json::Value resourceProfile(const json::Value* target, std::string_view kind);

// What two targets of a role must share: the signal without its identity, binding and history
// ("metadata"), its binding without the node ("read") and, with a command, the command without
// its identity and nodes ("policy").
json::Value resourceRoleShape(const json::Value& signal, const json::Value* command);

}  // namespace authoring
