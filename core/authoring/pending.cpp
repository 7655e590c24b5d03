#include "core/authoring/internal/pending.h"

namespace authoring {

base::Status refineAlarms(const json::Value*, const pathView&) { return {}; }
base::Status refineHMI(const json::Value*, const pathView&) { return {}; }
base::Status refineModuleWithContext(const json::Value*, const pathView&, validationContext*) {
  return {};
}
base::Status refineConfigurationWithContext(const json::Value*, const pathView&,
                                            validationContext*) {
  return {};
}
base::Status refineBuilderBox(const json::Value*, const pathView&) { return {}; }
base::Status refineBuilderStyle(const json::Value*, const pathView&) { return {}; }
base::Status refineValueListColumns(const json::Value*, const pathView&) { return {}; }
base::Status refineGraphicalParameter(const json::Value*, const pathView&) { return {}; }
base::Status refineSignalBinding(const json::Value*, const pathView&) { return {}; }
base::Status refineCommandBinding(const json::Value*, const pathView&) { return {}; }

}  // namespace authoring
