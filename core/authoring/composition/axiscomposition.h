// Axis composition: the signals and commands generated from the role bindings of every motion
// axis of a projected configuration (contract::composeAxes), with their ids, labels, numeric
// presentation, permissions and command modes, and the axis's "signals" and "commands" maps that
// name them.
#pragma once

#include <string>
#include <string_view>

namespace authoring {

// The id of the signal that serves `role` of axis `axis` ("axis." + axis + "." + role token); its
// command id is the same followed by ".write".
std::string axisSignalID(std::string_view axis, std::string_view role);
// The feedback signal and the command id of the custom command `command` of axis `axis`.
std::string axisCustomSignalID(std::string_view axis, std::string_view command);
std::string axisCustomCommandID(std::string_view axis, std::string_view command);

}  // namespace authoring
