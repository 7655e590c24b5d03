/*
 * Reads the runtime reference table from a document and routes indexed lowering through a lowerer
 * registered at start-up. It also builds a signal and an optional write command for a parameter
 * whose id matches a reference. runtimeReferences is the shared lookup, and indexedDefinitions
 * searches its array in order. Without a registered lowerer, lowerIndexedAuthoring only checks
 * whether the configuration has indexed sources.
 */
#include "core/authoring/references/runtimelowering.h"

#include <atomic>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/indexed.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/authoring/references/referencetable.h"
#include "core/json/member.h"

namespace authoring {

const json::Value* runtimeReferences(const json::Value& document) {
  const json::Value* table = objectMember(
      objectMember(objectMember(&document, "options"), "runtime"), "indexedReferences");
  // A table whose references member is missing or is not an array counts as absent.
  const json::Value* references = json::MemberOf(table, "references");
  return references != nullptr && references->IsArray() ? references : nullptr;
}

namespace {
// Atomic, so registration and lowering on different threads see either no lowerer or the
// registered one.
std::atomic<indexedLowerer> registeredLowerer{nullptr};
}  // namespace

void registerIndexedLowerer(indexedLowerer run) { registeredLowerer.store(run); }

base::Result<bool> lowerIndexedAuthoring(json::Value& document) {
  // A registered lowerer takes over entirely; the analysis below runs only before registration.
  if (indexedLowerer run = registeredLowerer.load()) return run(document);
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  // A missing configuration is analysed as a default json::Value, so analysis errors still
  // propagate.
  auto sources = indexedSources(configuration != nullptr ? *configuration : json::Value());
  if (!sources) return std::unexpected(sources.error());
  // Any indexed source means the lowering cannot run yet. With none, the document is left
  // unchanged and false is returned.
  if (!sources->empty()) return base::Fail(kIndexedAnalysisMissing);
  return false;
}

indexedDefinition indexedDefinitions(const json::Value& document, const json::Value& parameter) {
  const json::Value* id = json::MemberOf(&parameter, "id");
  if (id == nullptr || !id->IsString()) return {};
  const json::Value* reference = nullptr;
  // The first reference whose text id equals the parameter's wins; later duplicates are ignored.
  for (const json::Value& r : listOf(runtimeReferences(document))) {
    const json::Value* rid = json::MemberOf(&r, "id");
    if (rid != nullptr && rid->IsString() && rid->Str() == id->Str()) {
      reference = &r;
      break;
    }
  }
  if (reference == nullptr) return {};
  const std::string_view referenceID = json::TextMember(reference, "id");
  const std::string_view kind = json::TextMember(reference, "kind");
  const std::string_view signalID = json::TextMember(reference, "signalId");
  const std::string_view dataType = json::TextMember(&parameter, "dataType");
  const json::Value label = json::Value::String(json::TextMember(&parameter, "label"));

  // The parameter's own binding and nodeId are not read. The binding always gets an empty nodeId,
  // scale 1 and offset 0, and only dataType and label come from the parameter.
  indexedDefinition d;
  d.applies = true;
  d.signal = json::Value::NewObject(5);
  json::Object& s = d.signal.Obj();
  s.Set("id", json::Value::String(signalID));
  s.Set("kind", json::Value::String(kind));
  s.Set("label", label);
  json::Value binding = json::Value::NewObject(5);
  binding.Obj().Set("nodeId", json::Value::String(""));
  binding.Obj().Set("dataType", json::Value::String(dataType));
  binding.Obj().Set("scale", json::Value::Int(1));
  binding.Obj().Set("offset", json::Value::Int(0));
  // referenceID equals the parameter's text id, so this is skipped only for an empty id.
  if (!referenceID.empty())
    binding.Obj().Set("indexedReferenceId", json::Value::String(referenceID));
  s.Set("binding", std::move(binding));
  s.Set("history", referenceHistory());

  const std::string_view commandID = json::TextMember(reference, "commandId");
  // A missing or empty commandId leaves d.command as a default value, which the tests write as
  // null.
  if (!commandID.empty()) {
    d.command = indexedCommand(commandID, kind, dataType, "", nullptr);
    d.command.Obj().Set("label", label);
    d.command.Obj().Set("indexedReferenceId", json::Value::String(referenceID));
    d.command.Obj().Set("feedbackSignalId", json::Value::String(signalID));
  }
  return d;
}

}  // namespace authoring
