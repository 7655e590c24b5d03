// Until composite Internal variables get their leaves, a configuration is checked as if it had
// none: shapes and parameter shapes pass, and no leaves are built, so a composite Internal
// variable stands alone in the expanded parameter list.
#include "core/authoring/internal/internalvariables.h"

namespace authoring {

base::Result<json::Value> internalConfigurationShapes(const json::Value&, const pathView&) {
  return json::Value::NewArray();
}

base::Status validateInternalParameterShape(const json::Value&, const json::Value*,
                                            const pathView&) {
  return {};
}

base::Result<json::Value> expandedInternalParameters(const json::Value&, const json::Value&, bool) {
  return base::Fail("Internal variable leaves are not built");
}

}  // namespace authoring
