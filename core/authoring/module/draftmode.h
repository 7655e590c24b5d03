// Draft-mode services that the contract's effects and the module refinement call: the module
// refinement in draft mode, the axis channels that a draft may name before they are generated,
// and the checks of Internal values and Internal signals.
#pragma once

#include <string>
#include <unordered_set>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The signal and command ids that compilation generates for a draft's axes.
struct AxisChannels {
  using idSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  idSet signals;
  idSet commands;
};

// The module refinement in draft mode: with `context`, or a fresh one for this call. The
// contract (the shared one when not given) parses the configuration builder and holds the axis
// role tables.
base::Status refineDraftModule(const json::Value* module, const pathView& path,
                               validationContext* context);
base::Status refineDraftModule(const contract& c, const json::Value* module, const pathView& path,
                               validationContext* context);
// For every axis of options.configuration.axes and every role of the contract's axis tables,
// "axis.<id>.<token>" and "axis.<id>.<role>" as signals and, followed by ".write", as commands;
// for every custom command, "axis.<id>.custom.<command>" and that followed by ".feedback". Empty
// when the contract does not load.
AxisChannels canonicalDraftAxisChannels(const json::Value* module);
AxisChannels canonicalDraftAxisChannels(const contract& c, const json::Value* module);
// No error when `value` is a valid Internal initial value; else the Issue at `path`.
base::Status validateInternalInitialValue(const json::Value* value, const pathView& path);
// The storage identity of an Internal signal: a root and a path given together, and then an id
// that is the storage id of that leaf.
base::Status validateInternalSignalDefinition(const json::Value* signal, const pathView& path);

}  // namespace authoring
