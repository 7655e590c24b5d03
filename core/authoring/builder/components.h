// Page-builder components: the instance overrides and the effects of this stage. Until instance
// overrides are built, an override changes nothing. The component library, scopes, box and style
// checks and Local state have their own headers (builderlibrary.h, builderscope.h,
// builderstyle.h, localstate.h).
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// A widget with one instance override applied: the widget as it is.
base::Result<json::Value> applyBuilderOverride(const json::Value& widget,
                                               const json::Value& override);

// Registers the effects of this stage ("builder-box", "builder-style") with the engine.
void registerBuilderEffects();

}  // namespace authoring
