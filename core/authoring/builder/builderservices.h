// The services of later authoring stages that component expansion and binding assignment call:
// the check of list-driven icon and image sources and the lowering of Local buttons. The stage
// set-up (RegisterEffects) fills the table once, before any expansion runs; a call before that
// fails with a plain error.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

struct builderServices {
  // validateCatalogListSourceWithContext without a draft context: the list source `source` of an
  // appearance ("icon" or "image") against the document's configuration.
  base::Status (*catalogListSource)(const json::Value& document, const json::Value& source,
                                    std::string_view appearance) = nullptr;
  // lowerLocalButtonCommands: Local buttons of the document become events that set their slot.
  base::Status (*lowerLocalButtons)(json::Value& document) = nullptr;
};

// Makes `services` the table; called once at set-up.
void registerBuilderServices(const builderServices& services);
// The table, or the failure of a program that never registered it.
base::Result<const builderServices*> BuilderServices();

}  // namespace authoring
