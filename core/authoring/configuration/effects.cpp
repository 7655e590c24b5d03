/*
 * Registers the configuration check's two refinement effects, the strict configuration check and
 * the draft configuration check, with the engine's effect table by name.
 */
#include "core/authoring/configuration/effects.h"

#include <string_view>
#include <utility>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/engine/effects.h"
#include "core/authoring/engine/reading.h"

namespace authoring {

namespace {

using V = const json::Value*;
using P = const pathView&;
using C = validationContext*;
using K = const contract*;

// The refinement effects of the configuration check by name.
constexpr std::pair<std::string_view, refinement> kRefinements[] = {
    {"machine-configuration",
     [](V v, P p, C, K) { return refineConfigurationWithContext(asObject(v), p, nullptr); }},
    {"machine-configuration-draft",
     [](V v, P p, C c, K) { return refineConfigurationDraft(asObject(v), p, c); }},
};

}  // namespace

// The strict entry drops the context and passes nullptr. The draft entry forwards the context so
// that draft findings reach it.
void registerConfigurationEffects() {
  for (const auto& [name, run] : kRefinements) registerRefinement(name, run);
}

}  // namespace authoring
