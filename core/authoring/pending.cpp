#include "core/authoring/pending.h"

namespace authoring {

base::Status refineAlarms(const json::Value*, const Segments&) { return {}; }
base::Status refineHMI(const json::Value*, const Segments&) { return {}; }
base::Status refineModuleWithContext(const json::Value*, const Segments&, validationContext*) {
  return {};
}
base::Status refineConfigurationWithContext(const json::Value*, const Segments&,
                                            validationContext*) {
  return {};
}
base::Status refineBuilderBox(const json::Value*, const Segments&) { return {}; }
base::Status refineBuilderStyle(const json::Value*, const Segments&) { return {}; }
base::Status refineValueListColumns(const json::Value*, const Segments&) { return {}; }
base::Status refineGraphicalParameter(const json::Value*, const Segments&) { return {}; }
base::Status refineSignalBinding(const json::Value*, const Segments&) { return {}; }
base::Status refineCommandBinding(const json::Value*, const Segments&) { return {}; }

}  // namespace authoring
