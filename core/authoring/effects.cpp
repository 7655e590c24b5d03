/*
 * Dispatches authoring effects by name: preprocess runs before parsing, and refineWithContext runs
 * on a parsed value. Of the two preprocess effects, one only checks the widget tree and the other
 * rewrites a linearization's decimals. refineWithContext turns "manual-command-mode" into "toggle"
 * or "hold" itself and sends every other name to a lookup table of status-returning checks.
 * Whenever a check succeeds, the caller gets back a copy of the input value. Only the two module
 * rows read the per-parse contract, and only the two draft rows receive the validation context.
 * Any name that neither function knows fails with an "unported" message that quotes the name.
 */
#include "core/authoring/internal/effects.h"

#include <unordered_map>

#include "core/authoring/configurationcheck.h"
#include "core/authoring/hmi.h"
#include "core/authoring/internal/bindings.h"
#include "core/authoring/internal/builderstyle.h"
#include "core/authoring/internal/draft.h"
#include "core/authoring/internal/effectchecks.h"
#include "core/authoring/internal/pending.h"
#include "core/authoring/internal/reading.h"
#include "core/authoring/internal/referencechecks.h"
#include "core/authoring/internal/widgets.h"
#include "core/authoring/module.h"
#include "core/base/text.h"
#include "core/json/member.h"

namespace authoring {

namespace {

using V = const json::Value*;
using P = const pathView&;
using C = validationContext*;
using K = const contract*;  // the contract of the parse; nullptr: the shared one
using check = base::Status (*)(V value, P path, C context, K contract);
namespace ec = effectchecks;

// The module refinement on the contract of the parse, strict and in draft mode.
base::Status Module(V module, P path, K k) {
  // A non-null k hands the parse's own contract to the refinement, and a null k falls back to the
  // overload that takes no contract. The strict module refinement never receives the caller's
  // validation context.
  return k ? refineModuleWithContext(*k, module, path, nullptr)
           : refineModuleWithContext(module, path, nullptr);
}
// Picks the contract the same way as Module, but passes the caller's validation context through to
// the draft refinement.
base::Status DraftModule(V module, P path, C context, K k) {
  return k ? refineDraftModule(*k, module, path, context)
           : refineDraftModule(module, path, context);
}

// The refinement effects by name: each row checks the parsed value or forwards it, and the value
// comes back unchanged. "manual-command-mode", the one transform, is handled beside the table.
const std::unordered_map<std::string_view, check>& refinements() {
  // The table is a function-local static, so it is built once, on the first call. Its string_view
  // keys point at string literals, so they stay valid for the whole run. The configuration-draft
  // and module-draft rows are the only ones that use the context C, and the two module rows are
  // the only ones that use the contract K.
  static const std::unordered_map<std::string_view, check> table = {
      {"alarm-configuration", [](V v, P p, C, K) { return refineAlarms(asObject(v), p); }},
      {"boolean-expression", [](V v, P p, C, K) { return ec::booleanExpression(v, p); }},
      {"builder-box", [](V v, P p, C, K) { return refineBuilderBox(asObject(v), p); }},
      {"builder-property-count", [](V v, P p, C, K) { return ec::builderPropertyCount(v, p); }},
      {"builder-query-range", [](V v, P p, C, K) { return ec::builderQueryRange(v, p); }},
      {"builder-style", [](V v, P p, C, K) { return refineBuilderStyle(asObject(v), p); }},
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
      {"machine-configuration",
       [](V v, P p, C, K) { return refineConfigurationWithContext(asObject(v), p, nullptr); }},
      {"machine-configuration-draft",
       [](V v, P p, C c, K) { return refineConfigurationDraft(asObject(v), p, c); }},
      {"machine-hmi", [](V v, P p, C, K) { return refineHMI(asObject(v), p); }},
      {"machine-module", [](V v, P p, C, K k) { return Module(asObject(v), p, k); }},
      {"machine-module-draft",
       [](V v, P p, C c, K k) { return DraftModule(asObject(v), p, c, k); }},
      {"machine-options", [](V v, P p, C, K) { return ec::machineOptions(v, p); }},
      {"machine-page-height", [](V v, P p, C, K) { return ec::machinePageHeight(v, p); }},
      {"numeric-expression", [](V v, P p, C, K) { return ec::numericExpression(v, p); }},
      {"numeric-format", [](V v, P p, C, K) { return ec::numericFormat(v, p); }},
      {"numeric-scaling", [](V v, P p, C, K) { return ec::numericScaling(v, p); }},
      {"project-icon-coordinate", [](V v, P p, C, K) { return ec::projectIconCoordinate(v, p); }},
      {"project-icon-library", [](V v, P p, C, K) { return ec::projectIconLibrary(v, p); }},
      {"technical-profile", [](V v, P p, C, K) { return ec::technicalProfile(v, p); }},
      {"typed-catalog-appearance", [](V v, P p, C, K) { return ec::typedCatalogAppearance(v, p); }},
      {"value-list-columns", [](V v, P p, C, K) { return refineValueListColumns(asObject(v), p); }},
      {"value-list-row", [](V v, P p, C, K) { return ec::valueListRow(v, p); }},
      {"variable-member-metadata", [](V v, P p, C, K) { return ec::variableMemberMetadata(v, p); }},
      {"variable-member-metadata-path",
       [](V v, P p, C, K) { return ec::variableMemberMetadataPath(v, p); }},
      {"variable-member-metadata-record",
       [](V v, P p, C, K) { return ec::variableMemberMetadataRecord(v, p); }},
  };
  // Returning a reference is valid because the static table outlives every caller.
  return table;
}

// A null pointer yields a default-constructed json::Value. Any other pointer yields a copy,
// because the return type is a value.
json::Value unchanged(const json::Value* v) { return v != nullptr ? *v : json::Value(); }

// A linearization's shared "decimals" becomes the default of its two axes.
json::Value linearizationDecimals(const json::Value* v) {
  // Anything that asObject does not accept as an object, null included, goes back through
  // unchanged and is not rewritten.
  if (asObject(v) == nullptr) return unchanged(v);
  // Dropping "decimals" frees one slot and the two axis defaults add at most two, so the result
  // never holds more than size + 1 members.
  json::Value out = json::Value::NewObject(v->Obj().size() + 1);
  // Every member except "decimals" is copied, so the shared key never reaches the output, even
  // when its value is not a number.
  for (const json::Member& m : v->Obj()) {
    if (m.Key() != "decimals") out.Obj().Set(m.key, m.value);
  }
  const json::Value* decimals = v->Find("decimals");
  // Only a numeric "decimals" is spread to the axes. A non-numeric one is dropped and nothing
  // takes its place.
  if (decimals != nullptr && decimals->IsNumber()) {
    for (const char* axis : {"xDecimals", "yDecimals"}) {
      // An axis value that is already set and non-null wins, and a missing or null one takes the
      // shared value. For example, {"decimals": 2, "xDecimals": 3} becomes {"xDecimals": 3,
      // "yDecimals": 2}.
      if (json::NonNullMember(&out, axis) == nullptr) out.Obj().Set(axis, *decimals);
    }
  }
  return out;
}

}  // namespace

// Handles exactly two effect names, checked in order, and any other name fails.
base::Result<json::Value> preprocess(std::string_view effect, const json::Value* value) {
  if (effect == "bounded-widget-tree") {
    // This effect only validates: on failure its error is forwarded, and on success the value
    // passes through unmodified.
    if (auto s = boundedWidgetTree(value); !s) return std::unexpected(s.error());
    return unchanged(value);
  }
  // This rewrite has no failure path, so a malformed input still comes back as a value.
  if (effect == "linearization-decimals") return linearizationDecimals(value);
  return base::Fail("unported authoring preprocess " + base::Quote(effect));
}

base::Result<json::Value> refineWithContext(std::string_view effect, const json::Value* value,
                                            const pathView& path, validationContext* context,
                                            const contract* parsing) {
  // Handled before the table lookup. Any value whose text is not exactly "toggle" becomes "hold",
  // so "pulse" becomes "hold" and "toggle" stays "toggle".
  if (effect == "manual-command-mode") {
    return json::Value::String(json::TextOf(value) == "toggle" ? "toggle" : "hold");
  }
  const auto& table = refinements();
  auto row = table.find(effect);
  // An unknown name fails loudly instead of letting the value through unchecked.
  if (row == table.end()) return base::Fail("unported authoring refinement " + base::Quote(effect));
  // Table rows only check the value and never rewrite it, so on success the input is copied back
  // unchanged.
  if (auto s = row->second(value, path, context, parsing); !s) return std::unexpected(s.error());
  return unchanged(value);
}

}  // namespace authoring
