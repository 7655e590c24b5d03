// The contract's refinement effects that the module checks implement.
#pragma once

namespace authoring {

// Registers the refinements of this stage with the engine's effect table.
void registerModuleEffects();

}  // namespace authoring
