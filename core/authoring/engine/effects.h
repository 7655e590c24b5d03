// The two dispatchers of the contract's named effects: checks the structural rules cannot express
// and small rewrites, chosen by exact name. A value is nullptr when the member is absent. The
// engine knows no check: the stages that implement the refinements register them at start-up.
#pragma once

#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

struct contract;

// A refinement effect: checks the parsed value at `path` (see refineWithContext).
using refinement = base::Status (*)(const json::Value* value, const pathView& path,
                                    validationContext* context, const contract* parsing);
// Makes `run` the refinement named `effect`. Registration happens once, before any parse (see
// RegisterEffects); the table is not guarded for registrations that race with parses.
void registerRefinement(std::string_view effect, refinement run);

// Runs a "preprocess" effect before the inner node is parsed; the value to parse then, or the
// failure (an Issue's path is relative to the value). Unknown names are a plain error.
base::Result<json::Value> preprocess(std::string_view effect, const json::Value* value);

// Runs a "refinement" or "transform" effect on the parsed value at `path`, with the draft
// context (nullptr in strict mode); the value that replaces it, or the failure. Unknown names
// are a plain error. `path` is valid only during the call; an effect that keeps it copies it.
// Effects that parse again or read the contract's tables use `parsing`, the contract of the
// parse that runs the effect (the shared contract when nullptr).
base::Result<json::Value> refineWithContext(std::string_view effect, const json::Value* value,
                                            const pathView& path, validationContext* context,
                                            const contract* parsing = nullptr);

}  // namespace authoring
