// Page-builder components: the effects of this stage. The component library, scopes, box and
// style checks, instance overrides and Local state have their own headers (builderlibrary.h,
// builderscope.h, builderstyle.h, builderoverrides.h, localstate.h).
#pragma once

#include "core/authoring/builder/builderoverrides.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Registers the effects of this stage ("builder-box", "builder-style") with the engine.
void registerBuilderEffects();

}  // namespace authoring
