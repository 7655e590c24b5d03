#include "core/authoring/draft.h"

#include "core/authoring/pending.h"
#include "core/internalstate/value.h"

namespace authoring {

base::Status refineDraftModule(const json::Value* module, const Segments& path,
                               validationContext* context) {
  validationContext fresh;
  return refineModuleWithContext(module, path, context != nullptr ? context : &fresh);
}

base::Status refineConfigurationDraft(const json::Value* configuration, const Segments& path,
                                      validationContext* context) {
  validationContext fresh;
  return refineConfigurationWithContext(configuration, path, context != nullptr ? context : &fresh);
}

base::Status validateInternalInitialValue(const json::Value* value, const Segments& path) {
  if (value != nullptr && internalstate::ValidInitial(*value)) return {};
  return Fail(path,
              "Internal initial values require bounded finite JSON without unsafe member keys");
}

}  // namespace authoring
