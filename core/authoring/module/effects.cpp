/*
 * Builds the module stage's table that maps effect names to refinements, and registers it with the
 * engine. Every entry has the same signature of value, path, context and contract. Most entries
 * ignore the last two and forward to an effectchecks function or a module-level refiner. The
 * machine-module entries pass the contract of the parse through, and the draft entry also passes
 * the context.
 */
#include "core/authoring/module/effects.h"

#include <string_view>
#include <utility>

#include "core/authoring/engine/effects.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/module/bindings.h"
#include "core/authoring/module/draftmode.h"
#include "core/authoring/module/effectchecks.h"
#include "core/authoring/module/hmi.h"
#include "core/authoring/module/module.h"
#include "core/authoring/module/referencechecks.h"

namespace authoring {

namespace {

using V = const json::Value*;
using P = const pathView&;
using C = validationContext*;
using K = const contract*;  // the contract of the parse; nullptr: the shared one
namespace ec = effectchecks;

// The module refinement on the contract of the parse, strict and in draft mode.
base::Status Module(V module, P path, K k) {
  // Strict refinement passes no context. The draft path always has one, either the caller's or a
  // fresh one made by refineDraftModule.
  return k ? refineModuleWithContext(*k, module, path, nullptr)
           : refineModuleWithContext(module, path, nullptr);
}
// A null contract selects the overloads that use the shared contract.
base::Status DraftModule(V module, P path, C context, K k) {
  return k ? refineDraftModule(*k, module, path, context)
           : refineDraftModule(module, path, context);
}

// The refinement effects of the module checks by name: each row checks the parsed value or forwards
// it, and the value comes back unchanged.
constexpr std::pair<std::string_view, refinement> kRefinements[] = {
    {"alarm-configuration", [](V v, P p, C, K) { return refineAlarms(asObject(v), p); }},
    {"boolean-expression", [](V v, P p, C, K) { return ec::booleanExpression(v, p); }},
    {"builder-property-count", [](V v, P p, C, K) { return ec::builderPropertyCount(v, p); }},
    {"builder-query-range", [](V v, P p, C, K) { return ec::builderQueryRange(v, p); }},
    {"builder-visual-content", [](V v, P p, C, K) { return ec::builderVisualContent(v, p); }},
    {"canonical-command-limit", [](V v, P p, C, K) { return ec::canonicalCommandLimit(v, p); }},
    {"chart-live-source", [](V v, P p, C, K) { return ec::chartLiveSource(v, p); }},
    {"custom-permissions", [](V v, P p, C, K) { return ec::customPermissions(v, p); }},
    {"define-field", [](V v, P p, C, K) { return ec::defineField(v, p); }},
    {"graphical-parameter", [](V v, P p, C, K) { return refineGraphicalParameter(v, p); }},
    {"guarded-command-catalog", [](V v, P p, C, K) { return ec::guardedCommandCatalog(v, p); }},
    {"history-duration", [](V v, P p, C, K) { return ec::historyDuration(v, p); }},
    {"hmi-parameter", [](V v, P p, C, K) { return ec::hmiParameter(v, p); }},
    {"indexed-command-binding", [](V v, P p, C, K) { return refineCommandBinding(v, p); }},
    {"indexed-member-path", [](V v, P p, C, K) { return ec::indexedMemberPath(v, p); }},
    {"indexed-operand-count", [](V v, P p, C, K) { return ec::indexedOperandCount(v, p); }},
    {"indexed-path-member", [](V v, P p, C, K) { return ec::indexedPathMember(v, p); }},
    {"indexed-signal-binding", [](V v, P p, C, K) { return refineSignalBinding(v, p); }},
    {"internal-initial-value", [](V v, P p, C, K) { return validateInternalInitialValue(v, p); }},
    {"machine-hmi", [](V v, P p, C, K) { return refineHMI(asObject(v), p); }},
    {"machine-module", [](V v, P p, C, K k) { return Module(asObject(v), p, k); }},
    {"machine-module-draft", [](V v, P p, C c, K k) { return DraftModule(asObject(v), p, c, k); }},
    {"machine-options", [](V v, P p, C, K) { return ec::machineOptions(v, p); }},
    {"machine-page-height", [](V v, P p, C, K) { return ec::machinePageHeight(v, p); }},
    {"numeric-expression", [](V v, P p, C, K) { return ec::numericExpression(v, p); }},
    {"numeric-format", [](V v, P p, C, K) { return ec::numericFormat(v, p); }},
    {"numeric-scaling", [](V v, P p, C, K) { return ec::numericScaling(v, p); }},
    {"project-icon-coordinate", [](V v, P p, C, K) { return ec::projectIconCoordinate(v, p); }},
    {"project-icon-library", [](V v, P p, C, K) { return ec::projectIconLibrary(v, p); }},
    {"technical-profile", [](V v, P p, C, K) { return ec::technicalProfile(v, p); }},
    {"typed-catalog-appearance", [](V v, P p, C, K) { return ec::typedCatalogAppearance(v, p); }},
    {"value-list-row", [](V v, P p, C, K) { return ec::valueListRow(v, p); }},
    {"variable-member-metadata", [](V v, P p, C, K) { return ec::variableMemberMetadata(v, p); }},
    {"variable-member-metadata-path",
     [](V v, P p, C, K) { return ec::variableMemberMetadataPath(v, p); }},
    {"variable-member-metadata-record",
     [](V v, P p, C, K) { return ec::variableMemberMetadataRecord(v, p); }},
};

}  // namespace

void registerModuleEffects() {
  // Registers every row under its name, in table order.
  for (const auto& [name, run] : kRefinements) registerRefinement(name, run);
}

}  // namespace authoring
