#include "core/authoring/internal/pending.h"

#include "core/json/member.h"

namespace authoring {

base::Status refineValueListColumns(const json::Value*, const pathView&) { return {}; }

base::Status validateBuilderLocalState(const json::Value&) { return {}; }

base::Result<builderDefinitionMap> builderDefinitions(const json::Value* components) {
  builderDefinitionMap definitions;
  for (const json::Value& d : listOf(components)) {
    if (d.IsObject()) definitions.insert_or_assign(std::string(json::TextMember(&d, "id")), d);
  }
  return definitions;
}

base::Result<json::Value> applyBuilderOverride(const json::Value& widget, const json::Value&) {
  return widget;
}

bool builderTypedInputCompatible(const json::Value&, const json::Value&, const json::Value&) {
  return true;
}

base::Result<indexedAnalysis> analyzeIndexedWithContext(const json::Value&,
                                                        const json::Value& source,
                                                        validationContext*, const pathView&) {
  return indexedAnalysis{source, "", json::Value(), false};
}

base::Result<std::string> listAuthoringValueKindWithContext(const json::Value&, const json::Value&,
                                                            validationContext*, const pathView&) {
  return std::string("unknown");
}

}  // namespace authoring

namespace authoring {

base::Result<json::Value> WithBuilderLibrary(const json::Value& document, const json::Value&) {
  return document;
}

}  // namespace authoring
