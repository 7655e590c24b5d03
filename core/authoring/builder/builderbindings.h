// Binding assignment: a binding of a page widget (a property path and a bound value: a literal,
// a resource reference or a value source) written into the widget itself, and the paths that
// may be bound at all; the ownership of a widget's own properties during component expansion and
// the resolution of the condition bindings that remain once list and indexed sources are lowered.
#pragma once

#include <string_view>

#include "core/authoring/builder/builderscope.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Whether `widget` accepts a list-driven or indexed variable target at `path`: field targets of
// existing fields of define widgets (not axis or linearization blocks) and time-setting blocks,
// "block.parameterId" of progress and gauge blocks, the setpoint and actual speed of speed- and
// percentage-control blocks.
bool componentVariableTargetSupported(const json::Value& widget, std::string_view path);

// A name under "block.variables." that a binding may set: a letter, then letters, digits or
// underscores, and none of the names that reach an object's prototype.
bool bindableVariableName(std::string_view name);

// Whether a binding may be written at `path` at all (field indexes and view indexes 0 to 99).
bool builderBindablePath(std::string_view path);

// Writes `value` bound at `path` into `widget` (in place): variable targets get the variable's
// id with its signal and command ids, list-driven titles, icons, images and variable widgets get
// their source records, conditions become expression text, resource properties and references
// their current value or id, anything else its literal. `document` is the machine-module
// document the widget belongs to; it is only read. Steps already done stay done on failure.
base::Status assignBuilderBindingInConfig(json::Value& widget, std::string_view path,
                                          const json::Value& value, const json::Value& document);

inline constexpr char kLocalCondition[] =
    "Local cannot participate in trusted visibility/enable conditions; use box.hidden for "
    "presentation hiding";

// The widget with everything it owns substituted in `scope` (its child widgets and its
// instance overrides left as they are, its custom variables gone), and its input bindings
// either written into it or kept: Local state conditions (only on "stateExpression"), list and
// indexed selections and conditions that later passes lower. A fresh widget.
base::Result<json::Value> ownBuilderWidget(const json::Value& widget, const builderLookup& scope,
                                           const json::Value& document);

// Writes the remaining variable targets and static conditions of every widget of the document's
// configuration into the widget, in place; Local state conditions and other bindings stay.
base::Status resolveBuilderConditionBindings(json::Value& document);

}  // namespace authoring
