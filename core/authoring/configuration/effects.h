// The contract's refinement effects that the configuration check implements.
#pragma once

namespace authoring {

// Registers the refinements of this stage with the engine's effect table.
void registerConfigurationEffects();

}  // namespace authoring
