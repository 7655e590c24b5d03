// Compiled write limits: the dynamic bounds of writable numeric parameters (bounds that depend on
// other parameters of an Internal variable, on runtime-selected values or on a step source)
// compiled into the runtime catalogs "commandLimits" and "guardedCommands" of a module document,
// with every configuration refused in which such a bound could be bypassed.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Refusals; "%s" is the id named.
inline constexpr char kInvalidLimitSource[] = "invalid canonical write-limit source";
inline constexpr char kUnknownLimitTarget[] = "unknown canonical write-limit target: %s";
inline constexpr char kLimitScalar[] =
    "canonical write limits require a writable numeric scalar: %s";
inline constexpr char kLimitDepth[] = "write-limit dependency graph exceeds eight levels";
inline constexpr char kLimitCycle[] = "cyclic canonical write-limit dependency: %s";
inline constexpr char kLimitNumericSource[] =
    "canonical write limits require a known numeric source: %s";
inline constexpr char kLimitListCases[] = "canonical write limits require numeric list cases";
inline constexpr char kLimitOrigin[] =
    "dynamic write limits require a generated finite writable target for this exact metadata "
    "origin";
inline constexpr char kLimitBudgets[] = "canonical write-limit graph exceeds finite budgets";
inline constexpr char kLimitAliases[] = "conflicting canonical private aliases for %s";
inline constexpr char kLimitGuardedTarget[] = "invalid canonical guarded target: %s";
inline constexpr char kLimitOneDeclaration[] =
    "guarded physical leaves require one authoritative variable declaration";
inline constexpr char kLimitOperationalAlias[] =
    "unsupported operational alias on a guarded numeric leaf: %s";
inline constexpr char kLimitPrivateAlias[] = "unsupported private alias on a guarded numeric leaf";
// The runtime feature of documents with compiled write limits.
inline constexpr char kWriteLimitsFeature[] = "typed-list-write-limits-v1";
// Deepest nesting of list cases below a bound.
inline constexpr int kMaxLimitDepth = 8;

// One way in which a numeric leaf is written: the signal and command (the document's own) and
// the reference case that produced them (null for a direct target).
struct canonicalLimitTarget {
  std::string parameterID;
  json::Value signal;
  json::Value command;
  json::Value entry;
};

// One compiled leaf: its physical parameter, its targets (never empty) and its bound sources.
struct guardedLimit {
  json::Value parameter;
  std::vector<canonicalLimitTarget> targets;
  json::Value limits;
};

// The ids a limit source depends on.
base::Result<std::vector<std::string>> canonicalLimitDependencies(const json::Value& source);
// The physical parameter that a case of a runtime reference writes, or empty.
std::string limitPhysicalParameter(const json::Value& reference, const json::Value& entry);
// The canonical text of a target's shape: its command and signal without labels, ids and the
// marks of this compilation. Only compared, never stored.
std::string canonicalLimitTargetContract(const canonicalLimitTarget& target);
// Compiles the write limits of a module document in place.
base::Status compileCanonicalWriteLimits(json::Value& document);

}  // namespace authoring
