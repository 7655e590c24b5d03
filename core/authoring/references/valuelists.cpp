#include "core/authoring/references/valuelists.h"

#include "core/authoring/engine/effects.h"

namespace authoring {

base::Status refineValueListColumns(const json::Value*, const pathView&) { return {}; }

base::Result<std::string> listAuthoringValueKindWithContext(const json::Value&, const json::Value&,
                                                            validationContext*, const pathView&) {
  return std::string("unknown");
}

void registerReferenceEffects() {
  registerRefinement("value-list-columns",
                     [](const json::Value* v, const pathView& p, validationContext*,
                        const contract*) { return refineValueListColumns(asObject(v), p); });
}

}  // namespace authoring
