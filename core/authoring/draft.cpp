/*
 * Entry points for module and configuration refinement that always hand the refinement a
 * validation context, plus the check of an internal state's initial value.
 */
#include "core/authoring/internal/draft.h"

#include "core/authoring/internal/pending.h"
#include "core/internalstate/value.h"

namespace authoring {

base::Status refineDraftModule(const json::Value* module, const pathView& path,
                               validationContext* context) {
  // A null context is replaced by a fresh one that lives only for this call, so whatever it
  // records is discarded.
  validationContext fresh;
  return refineModuleWithContext(module, path, context != nullptr ? context : &fresh);
}

base::Status refineConfigurationDraft(const json::Value* configuration, const pathView& path,
                                      validationContext* context) {
  validationContext fresh;
  return refineConfigurationWithContext(configuration, path, context != nullptr ? context : &fresh);
}

base::Status validateInternalInitialValue(const json::Value* value, const pathView& path) {
  // A null value fails with the same message as a value that ValidInitial rejects.
  if (value != nullptr && internalstate::ValidInitial(*value)) return {};
  return path.fail(
      "Internal initial values require bounded finite JSON without unsafe member keys");
}

}  // namespace authoring
