// Local slots: small pieces of panel-side state owned by one page widget. The check that every
// Local slot source of a document stands where a typed presentation slot is allowed and is
// defined the same way wherever it is used, and the one writer of slot ids.
#pragma once

#include <string>
#include <string_view>

#include "core/authoring/engine/context.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Most UTF-8 bytes of a Local text.
inline constexpr size_t kMaxLocalBytes = 10000;

inline constexpr char kLocalPosition[] = "Local is only valid as a typed presentation slot";
inline constexpr char kConflictingLocal[] = "Conflicting Local slot";
inline constexpr char kLocalBudget[] = "Local slot budget exceeded";

// The slot id of a Local declaration `id` owned by widget `owner`: the compact JSON text of the
// array [owner, id], with HTML characters escaped as the editor writes them.
std::string localSlotID(std::string_view owner, std::string_view id);

// Checks every Local slot source of a machine-module document's configuration: position, slot id,
// initial value, one definition per slot and at most 4096 slots. The document is not changed.
base::Status validateBuilderLocalState(const json::Value& document);

}  // namespace authoring
