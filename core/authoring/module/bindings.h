// How a configuration parameter, a module signal and a module command are bound to their data:
// to the PLC (an OPC UA node or a compiled indexed reference) or to Internal storage, and with
// which numeric treatment. Each reports the first fault as an Issue below `path`.
#pragma once

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// "graphical-parameter": Internal typing, numeric treatment, 64-bit integers, member overrides
// and constant limits of a configuration parameter.
base::Status refineGraphicalParameter(const json::Value* parameter, const pathView& path);
// "indexed-signal-binding": an Internal signal's value and identity, or a PLC signal's node.
base::Status refineSignalBinding(const json::Value* signal, const pathView& path);
// "indexed-command-binding": an Internal command's write semantics, or a PLC command's node.
base::Status refineCommandBinding(const json::Value* command, const pathView& path);

}  // namespace authoring
