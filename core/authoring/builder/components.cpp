/*
 * Binds the engine effect names builder-box and builder-style to refineBuilderBox and
 * refineBuilderStyle; each callback passes the value as an object with its path and ignores the
 * validation context and the contract.
 */
#include "core/authoring/builder/components.h"

#include "core/authoring/builder/builderstyle.h"
#include "core/authoring/engine/effects.h"

namespace authoring {

void registerBuilderEffects() {
  registerRefinement("builder-box",
                     [](const json::Value* v, const pathView& p, validationContext*,
                        const contract*) { return refineBuilderBox(asObject(v), p); });
  registerRefinement("builder-style",
                     [](const json::Value* v, const pathView& p, validationContext*,
                        const contract*) { return refineBuilderStyle(asObject(v), p); });
}

}  // namespace authoring
