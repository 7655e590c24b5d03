#include "core/authoring/references/runtimelowering.h"

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

const json::Value* runtimeReferences(const json::Value& document) {
  const json::Value* table = objectMember(
      objectMember(objectMember(&document, "options"), "runtime"), "indexedReferences");
  const json::Value* references = json::MemberOf(table, "references");
  return references != nullptr && references->IsArray() ? references : nullptr;
}

// Nothing is lowered until value lists and indexed references are: their sources stay as
// authored, and the checks that reach them report them.
base::Result<bool> lowerListVariableAuthoring(json::Value&) { return false; }
base::Result<bool> lowerIndexedAuthoring(json::Value&) { return false; }

base::Result<std::vector<resourceSelectionPlan>> prepareResourceSelections(const contract&,
                                                                           json::Value&) {
  return std::vector<resourceSelectionPlan>{};
}

base::Status finalizeResourceSelections(const contract&, json::Value&, json::Value&,
                                        const json::Value&, json::Value&,
                                        const std::vector<resourceSelectionPlan>&, json::Value&,
                                        json::Value&) {
  return {};
}

base::Result<json::Value> resourceSelection(const json::Value&, const json::Value&,
                                            const json::Value&) {
  return base::Fail(kResourceSelectionUnsupported);
}

indexedDefinition indexedDefinitions(const json::Value&, const json::Value&) { return {}; }

}  // namespace authoring
