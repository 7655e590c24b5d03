// The bounds of axis percentage and speed controls in the form that compilation reads: a
// constant or an expression source.
#pragma once

#include "core/json/value.h"

namespace authoring {

// A finite number becomes a constant source; a Local, list or property source becomes the
// expression "$axisControlBound0" with the source as that operand's reference; any other value
// comes back as it is.
json::Value axisControlBoundSource(const json::Value& bound);
// Rewrites, in place, the non-null "minimum" and "maximum" of every speed- and percentage-control
// block below `value` that is a number or a Local, list or property source; members named
// "initialValue" and "valueLists" are not entered. True when anything was rewritten.
bool lowerAxisControlBoundSources(json::Value& value);

}  // namespace authoring
