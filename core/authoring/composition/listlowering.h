// The list pass of composition (lowerListVariableAuthoring, declared with the other passes in
// references/runtimelowering.h): every list target, list operand and lookup source of a module
// document becomes a generated parameter that stands for a "list.ref" or "lookup.ref" reference
// of the runtime reference table, and the configuration reads those parameters instead.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/value.h"

namespace authoring {

inline constexpr size_t kMaxListReferences = 256;
inline constexpr size_t kMaxListRows = 4096;
inline constexpr size_t kMaxListCases = 16384;

inline constexpr char kTooManyListTargets[] = "too many variable-list targets";
inline constexpr char kListRowBounds[] = "variable list requires 1..4096 rows";
inline constexpr char kListCaseBudget[] = "variable-list case budget exceeded";
inline constexpr char kConcreteListDependencies[] = "list selector requires concrete dependencies";
inline constexpr char kConcreteListScalar[] = "list selector requires a concrete scalar: %s";
inline constexpr char kExplicitListCells[] = "variable list cells require explicit references";
inline constexpr char kKnownListTarget[] = "list target must be a known scalar: %s";
inline constexpr char kOneListTargetKind[] = "list targets require one compatible scalar kind";
inline constexpr char kListTargetBinding[] = "list target missing imported binding: %s";
inline constexpr char kFiniteListTarget[] = "variable list requires a finite target";
// options.runtime holds something other than an object.
inline constexpr char kRuntimeNotObject[] = "options.runtime must be an object";

// The OPC UA data type of a generated parameter of `kind`: Boolean, Double or String.
std::string_view generatedDataType(std::string_view kind);
// The signal of a generated case: no node, the generated data type of `kind`, history off.
json::Value virtualCaseSignal(std::string_view id, std::string_view kind);
// The rows of a list-selection record: per row of `list`, its position and a copy of its "match"
// object (null when it has none).
json::Value listSelectionRows(const json::Value& list);
// A reference of the runtime table that a list selection dispatches: {"cases", "id", "index":
// {"mode": "list-selection-v1"}, "kind" (left out when `kind` is nullptr), "listSelection",
// "memberPath", "parameterId", "signalId"}.
json::Value listSelectionReference(std::string_view id, std::string_view signalID,
                                   std::string_view parameterID, std::string_view memberPath,
                                   const json::Value* kind, json::Value selection,
                                   json::Value cases);
// options.runtime of `document`, created empty when absent or null; nullptr when it holds
// anything else, which no pass may overwrite.
json::Value* editableRuntime(json::Value& document);

}  // namespace authoring
