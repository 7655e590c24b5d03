// The variables that the panel runtime defines for every machine expression.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/machineexpr/expression.h"

namespace authoring {

inline constexpr std::pair<std::string_view, std::string_view> kRuntimeSymbols[] = {
    {"vorn.runtime.user.id", machineexpr::kString},
    {"vorn.runtime.user.name", machineexpr::kString},
    {"vorn.runtime.user.role", machineexpr::kString},
    {"vorn.runtime.user.email", machineexpr::kString},
    {"vorn.runtime.user.group", machineexpr::kString},
    {"vorn.runtime.user.username", machineexpr::kString},
    {"vorn.runtime.language", machineexpr::kString},
    {"vorn.runtime.activeAlarms", machineexpr::kNumber},
    {"vorn.runtime.user.authenticated", machineexpr::kBoolean},
};

// The type ("string", "number", "boolean") of a runtime variable id ("vorn.runtime.user.role",
// ...), or nothing.
inline std::optional<std::string_view> RuntimeSymbolType(std::string_view id) {
  for (const auto& [symbol, type] : kRuntimeSymbols) {
    if (symbol == id) return type;
  }
  return std::nullopt;
}

}  // namespace authoring
