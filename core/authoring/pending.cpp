#include "core/authoring/internal/pending.h"

namespace authoring {

// Only the first step of the configuration check runs: a draft's unresolved records are taken
// in (and rewritten in the parsed configuration), and strict mode refuses them.
base::Status refineConfigurationWithContext(const json::Value* configuration, const pathView& path,
                                            validationContext* context) {
  if (context == nullptr) return strictUnresolved(configuration, path);
  if (configuration == nullptr) return {};
  json::Value parsed = *configuration;  // shares the parsed configuration that is rewritten
  return context->expectations(parsed, path);
}
base::Status refineBuilderBox(const json::Value*, const pathView&) { return {}; }
base::Status refineBuilderStyle(const json::Value*, const pathView&) { return {}; }
base::Status refineValueListColumns(const json::Value*, const pathView&) { return {}; }

}  // namespace authoring
