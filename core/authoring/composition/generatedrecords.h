// Generated signals and commands: the records a panel reads and writes for every page field,
// parameter, visibility or enable condition, function-block button and shortcut, built from the
// configuration builder's field bindings. A builder returns a new record, or none when its source
// has no address for it (that is no failure); it never changes its inputs.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.h"

namespace authoring {

// Permissions of generated records.
inline constexpr char kDefineReadPermission[] = "machine.define.read";
inline constexpr char kDefineWritePermission[] = "machine.define.write";
inline constexpr char kCommandPermission[] = "machine.command";
// Record prefixes of function blocks and shortcuts.
inline constexpr char kFunctionPrefix[] = "function.";
inline constexpr char kShortcutPrefix[] = "shortcut.";

// The history of every generated signal: disabled, on change, kept 30 days.
json::Value generatedHistory();
// A signal with `id`, `label`, `kind`, `binding` and the generated history.
json::Value generatedSignal(std::string_view id, std::string_view label, std::string_view kind,
                            json::Value binding);
// A command with the timing every generated command carries (offValue false, pulseMs 300,
// holdLeaseMs 1500, confirm false), `id`, `label` and `mode`.
json::Value generatedCommand(std::string_view id, std::string_view label, std::string_view mode);
// Sets the "nodeId" (the empty text when absent) and the "dataType" (when present) of the write
// binding `write` on `command`.
void setCommandTarget(json::Value& command, const json::Value& write);
// The binding to write at `key` of the builder's field bindings: the write side when its address
// is not blank, else the read address with the write side's data type (a read-only binding
// writes its read address with its own data type, else `defaultDataType`).
json::Value resolvedWrite(std::string_view key, const json::Value& builder,
                          std::string_view defaultDataType);
// The signal and the command of a Define, linearization or time-setting field.
std::optional<json::Value> signalFromField(const json::Value& field, const json::Value& builder,
                                           std::string_view permission);
std::optional<json::Value> commandFromField(const json::Value& field, const json::Value& builder,
                                            std::string_view permission);
// The payload a parameter's command writes: its kind, and a number's constant bounds and step.
json::Value parameterPayload(const json::Value& parameter);
// The signal and the command of a parameter ("parameter." + id and "parameter." + id + ".write").
std::optional<json::Value> signalFromParameter(const json::Value& parameter,
                                               const json::Value& builder);
std::optional<json::Value> commandFromParameter(const json::Value& parameter,
                                                const json::Value& builder);
// The signal of a visibility or enable `condition` of a function block or shortcut entry, unless
// the entry states it as an expression.
std::optional<json::Value> conditionSignal(const json::Value& entry, const json::Value& builder,
                                           std::string_view condition, std::string_view prefix);
// The feedback signal and the command of a function-block button or a shortcut.
std::optional<json::Value> buttonSignal(const json::Value& entry, const json::Value& builder,
                                        std::string_view prefix);
std::optional<json::Value> buttonCommand(const json::Value& entry, const json::Value& builder,
                                         std::string_view prefix, bool withFeedback);

}  // namespace authoring
