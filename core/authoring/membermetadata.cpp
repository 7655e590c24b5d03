#include "core/authoring/internal/membermetadata.h"

#include <algorithm>

#include "core/authoring/configurationcheck.h"
#include "core/authoring/internal/jsonops.h"

namespace authoring {

json::Value memberParameterBase(const json::Value& variable) {
  if (!variable.IsObject()) return json::Value::NewObject();
  json::Value out = json::Value::NewObject(variable.Obj().size());
  for (const json::Member& m : variable.Obj()) {
    if (m.Key() == "memberMetadata" ||
        std::find(std::begin(kInheritedKeys), std::end(kInheritedKeys), m.Key()) !=
            std::end(kInheritedKeys)) {
      continue;
    }
    out.Obj().Append(m.key, deepCopy(m.value));
  }
  return out;
}

// Until member metadata is inherited, members and elements take no presentation from their
// variable: the effective metadata is empty, as for a variable that declares none.
json::Value effectiveMemberMetadataOverlay(const json::Value&, std::string_view, std::string_view,
                                           std::string_view) {
  return json::Value::NewObject();
}

json::Value effectiveMemberMetadata(const json::Value& variable, std::string_view memberPath,
                                    std::string_view index, std::string_view dataType) {
  return deepCopy(effectiveMemberMetadataOverlay(variable, memberPath, index, dataType));
}

// Until member metadata is checked, a variable's "memberMetadata" passes.
base::Status configurationCheck::memberMetadata(const json::Value*, const pathView&) { return {}; }

}  // namespace authoring
