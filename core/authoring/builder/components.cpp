#include "core/authoring/builder/components.h"

#include "core/authoring/engine/effects.h"
#include "core/json/member.h"

namespace authoring {

base::Status refineBuilderBox(const json::Value*, const pathView&) { return {}; }
base::Status refineBuilderStyle(const json::Value*, const pathView&) { return {}; }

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

base::Result<json::Value> WithBuilderLibrary(const json::Value& document, const json::Value&) {
  return document;
}

void registerBuilderEffects() {
  registerRefinement("builder-box",
                     [](const json::Value* v, const pathView& p, validationContext*,
                        const contract*) { return refineBuilderBox(asObject(v), p); });
  registerRefinement("builder-style",
                     [](const json::Value* v, const pathView& p, validationContext*,
                        const contract*) { return refineBuilderStyle(asObject(v), p); });
}

}  // namespace authoring
