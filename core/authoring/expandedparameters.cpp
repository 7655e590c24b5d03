#include "core/authoring/internal/expandedparameters.h"

#include "core/authoring/internal/reading.h"
#include "core/json/member.h"

namespace authoring {

// Until members, elements and Internal leaves are generated, the expanded list is the
// configuration's own "parameters" list itself (an empty list when it has none).
json::Value expandedParametersWithMetadataIdentity(const json::Value& configuration, bool,
                                                   const std::vector<std::string>&) {
  const json::Value* parameters = json::NonNullMember(&configuration, "parameters");
  if (parameters != nullptr && parameters->IsArray()) return *parameters;
  return json::Value::NewArray();
}

json::Value expandedConfigParameters(const json::Value& document,
                                     const std::vector<std::string>& extra) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  if (configuration == nullptr) return json::Value::NewArray();
  return expandedParametersWithMetadataIdentity(*configuration, false, extra);
}

}  // namespace authoring
