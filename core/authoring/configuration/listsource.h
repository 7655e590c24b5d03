// Icons and images taken from a column of a value list: every row must hold a valid icon or a
// canonical reference to project media, and the row selector must read plain scalar variables.
#pragma once

#include <string_view>

#include "core/authoring/configuration/resourceproperties.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Checks the list source (`source`, "mode" "list") of an appearance of kind `appearance` ("icon"
// or "image") against document.options.configuration. Failures are plain errors; in draft mode
// (with a context) only a missing selector variable becomes a diagnostic, reported at `path`.
// The contract (the shared one when not given) checks icon cells.
base::Status validateCatalogListSourceWithContext(const json::Value& document,
                                                  const json::Value& source,
                                                  std::string_view appearance,
                                                  validationContext* context, const pathView& path);
base::Status validateCatalogListSourceWithContext(const contract& c, const json::Value& document,
                                                  const json::Value& source,
                                                  std::string_view appearance,
                                                  validationContext* context, const pathView& path);
// The same for a check that validates many sources of one document: `resources` holds the
// document, its expanded parameter list and resource indexes across the calls. `c` is the
// contract, or nullptr for the shared one.
base::Status ValidateCatalogListSource(const contract* c, ResourceProperties& resources,
                                       const json::Value& source, std::string_view appearance,
                                       validationContext* context, const pathView& path);

}  // namespace authoring
