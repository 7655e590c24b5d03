// The authoring chain set up: the engine's effect table filled by the stages that implement the
// effects.
#pragma once

namespace authoring {

// Registers the effects of every stage with the engine, once per process. The public entries
// call it; a program that calls a stage directly (a test, a benchmark, the server at start-up)
// calls it before its first parse.
void RegisterEffects();

}  // namespace authoring
