/*
 * Turns button blocks into runtime actions, commands and signals. lowerLocalButtonCommands
 * rewrites button widgets backed by a local variable into set-variable event actions and a default
 * state expression. buttonCommandDefinitions builds, for a block backed by a boolean parameter, a
 * generated command and usually a feedback signal. It tries internal storage first, then a copy of
 * an indexed runtime reference, then the builder's field bindings. Copied references get ids with
 * a button prefix, numbered from the smallest free one, and clearCompiledButtonTargets strips
 * every object entry whose id carries that prefix.
 */
#include "core/authoring/composition/buttontargets.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/authoring/composition/generatedrecords.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/widgets.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"

namespace authoring {

namespace {

bool NonEmptyText(const json::Value* object, std::string_view key) {
  return !json::TextMember(object, key).empty();
}

// The canonical encoding of a value (object keys in byte order), or empty when it has none.
std::string Encoding(const json::Value& v) {
  base::Result<std::string> text = json::Write(v);
  return text ? *std::move(text) : std::string();
}

// Builds a set-variable action that writes value into a copy of source.
json::Value SetVariable(const json::Value& source, json::Value value) {
  json::Value out = json::Value::NewObject(3);
  out.Obj().Set("target", projectdoc::Clone(source));
  out.Obj().Set("type", textValue("set-variable"));
  out.Obj().Set("value", std::move(value));
  return out;
}

// Puts `action` first in the event list `name`, dropping existing copies of it.
void Prepend(json::Value& events, std::string_view name, json::Value action) {
  // Duplicates are found by comparing canonical encodings, so equal actions with members in a
  // different key order still match.
  const std::string encoded = Encoding(action);
  // The list is rebuilt rather than edited, so an action already present moves to the front
  // instead of appearing twice: [B, A] with A prepended becomes [A, B].
  json::Value list = json::Value::NewArray();
  list.Arr().push_back(std::move(action));
  const json::Value* existing = events.Find(name);
  for (const json::Value& old : listOf(existing)) {
    if (Encoding(old) != encoded) list.Arr().push_back(old);
  }
  events.Obj().Set(name, std::move(list));
}

base::Status LowerLocalButton(json::Value& widget) {
  // Widgets that are not function buttons with a local command source are left alone and count as
  // success.
  const json::Value* block = objectMember(&widget, "block");
  const json::Value* source = objectMember(block, "commandSource");
  if (json::TextMember(&widget, "kind") != "function" ||
      json::TextMember(block, "template") != "button" ||
      json::TextMember(source, "mode") != "local") {
    return {};
  }
  const json::Value* initial = json::MemberOf(source, "initialValue");
  // The local source must be a boolean variable with a boolean initial value.
  if (json::TextMember(source, "type") != "boolean" || initial == nullptr || !initial->IsBool()) {
    return base::Fail(kLocalButtonTarget);
  }
  json::Value& events = objectIn(widget, "events");
  // Toggle mode flips the variable on click through an expression over a local reference bound to
  // the source; any other mode holds it true between press and release.
  if (json::TextMember(block, "mode") == "toggle") {
    json::Value locals = json::Value::NewObject(1);
    locals.Obj().Set("buttonLocal", projectdoc::Clone(*source));
    json::Value value = json::Value::NewObject(3);
    value.Obj().Set("expression", textValue("!$buttonLocal"));
    value.Obj().Set("localReferences", std::move(locals));
    value.Obj().Set("mode", textValue("expression"));
    Prepend(events, "click", SetVariable(*source, std::move(value)));
  } else {
    Prepend(events, "press", SetVariable(*source, json::Value::Bool(true)));
    Prepend(events, "release", SetVariable(*source, json::Value::Bool(false)));
  }
  const json::Value* bindings = objectMember(&widget, "inputBindings");
  // Binds the widget's state to the source only when no state expression exists on the widget, its
  // block or its input bindings, so an explicit one is never replaced.
  if (!NonEmptyText(&widget, "stateExpression") && !NonEmptyText(block, "stateExpression") &&
      json::NonNullMember(bindings, "stateExpression") == nullptr) {
    objectIn(widget, "inputBindings").Obj().Set("stateExpression", projectdoc::Clone(*source));
  }
  return {};
}

// The runtime reference table's list, to edit; nullptr when the document has none.
json::Value* ReferenceList(json::Value& document) {
  json::Value* table =
      editMember(editMember(editMember(&document, "options"), "runtime"), "indexedReferences");
  if (table == nullptr || !table->IsObject()) return nullptr;
  json::Value* list = table->Find("references");
  return list != nullptr && list->IsArray() ? list : nullptr;
}

// The smallest free button reference id among the ids of `references`.
std::string FreeButtonID(const json::Array& references) {
  std::unordered_set<std::string_view> used;
  for (const json::Value& r : references) used.insert(json::TextMember(&r, "id"));
  // Example: with numbers 1 and 2 taken, 3 is chosen; the loop ends within one more step than
  // there are references, since each reference blocks at most one number.
  for (unsigned n = 1;; ++n) {
    char id[32];
    // The number follows the prefix, zero-padded to six digits.
    std::snprintf(id, sizeof id, "%s%06u", kButtonReferencePrefix, n);
    if (!used.contains(id)) return id;
  }
}

size_t CaseCount(const json::Value& reference) {
  // References without a cases array count as having no cases.
  const json::Value* cases = json::MemberOf(&reference, "cases");
  return cases != nullptr && cases->IsArray() ? cases->Arr().size() : 0;
}

// Appends the button reference of `reference` for the block `blockID` to `references`; its id.
base::Result<std::string> AddButtonReference(json::Value& references, const json::Value& reference,
                                             std::string_view blockID, std::string_view mode) {
  if (json::TextMember(&reference, "kind") != "boolean") return base::Fail(kButtonTargetBoolean);
  // The total counts the copy's cases together with those already listed, and both limits are
  // checked before anything is added.
  size_t cases = CaseCount(reference);
  for (const json::Value& r : references.Arr()) cases += CaseCount(r);
  if (references.Arr().size() >= kMaxButtonReferences || cases > kMaxReferenceCases) {
    return base::Fail(kButtonBudget);
  }
  const std::string id = FreeButtonID(references.Arr());
  json::Value copy = projectdoc::Clone(reference);
  const std::string command = std::string(kFunctionPrefix).append(blockID);
  copy.Obj().Set("id", textValue(id));
  copy.Obj().Set("signalId", textValue(command + ".feedback"));
  copy.Obj().Set("commandId", textValue(command));
  copy.Obj().Set("commandPolicy", textValue("button"));
  // Every case becomes a button command; a case without a command object or a boolean signal fails
  // the call, and references is untouched then because the copy is appended only at the end.
  if (json::Value* list = copy.Find("cases"); list != nullptr && list->IsArray()) {
    for (json::Value& c : list->Arr()) {
      json::Value* caseCommand = c.Find("command");
      const json::Value* signal = objectMember(&c, "signal");
      if (caseCommand == nullptr || !caseCommand->IsObject() || signal == nullptr ||
          json::TextMember(signal, "kind") != "boolean") {
        return base::Fail(kButtonTargetBoolean);
      }
      json::Value payload = json::Value::NewObject(1);
      payload.Obj().Set("type", textValue("none"));
      // Each case command gets the button mode, no payload, true as on and false as off, and the
      // command permission.
      caseCommand->Obj().Set("mode", textValue(mode));
      caseCommand->Obj().Set("payload", std::move(payload));
      caseCommand->Obj().Set("value", json::Value::Bool(true));
      caseCommand->Obj().Set("offValue", json::Value::Bool(false));
      caseCommand->Obj().Set("permission", textValue(kCommandPermission));
    }
  }
  references.Arr().push_back(std::move(copy));
  return id;
}

}  // namespace

// A document without a configuration is left as is; otherwise the first widget that fails stops
// the walk and its status is returned.
base::Status lowerLocalButtonCommands(json::Value& document) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  if (configuration == nullptr) return {};
  for (json::Value widget : pageWidgets(*configuration)) {
    if (!widget.IsObject()) continue;
    if (auto s = LowerLocalButton(widget); !s) return s;
  }
  return {};
}

void clearCompiledButtonTargets(json::Value& document) {
  json::Value* table =
      editMember(editMember(editMember(&document, "options"), "runtime"), "indexedReferences");
  // An absent table is left alone; otherwise every entry is kept in order unless it is an object
  // whose string id starts with the button prefix.
  if (table == nullptr || !table->IsObject()) return;
  json::Value kept = json::Value::NewArray();
  for (const json::Value& r : listMember(table, "references")) {
    const json::Value* id = json::MemberOf(&r, "id");
    if (r.IsObject() && id != nullptr && id->IsString() &&
        id->Str().starts_with(kButtonReferencePrefix)) {
      continue;
    }
    kept.Arr().push_back(r);
  }
  table->Obj().Set("references", std::move(kept));
}

base::Result<buttonDefinition> buttonCommandDefinitions(const json::Value& block,
                                                        json::Value& document,
                                                        const json::Value& builder,
                                                        const json::Value* expanded) {
  const json::Value* source = objectMember(&block, "commandSource");
  // A block without a command source produces an empty definition.
  if (source == nullptr) return buttonDefinition{};
  // Only parameter sources are handled here; any other mode fails.
  if (json::TextMember(source, "mode") != "parameter") return base::Fail(kButtonSourceNotLowered);
  json::Value own;
  // Expands the document's parameters when the caller has not passed them in.
  if (expanded == nullptr) {
    own = expandedConfigParameters(document, {});
    expanded = &own;
  }
  const json::Value* target = firstWithID(expanded, json::TextMember(source, "parameterId"));
  // The target must be an unstructured, non-array, read-write boolean parameter.
  if (target == nullptr || json::TextMember(target, "kind") != "boolean" ||
      json::TextMember(target, "access") != "read-write" || isTrue(target, "structured") ||
      isTrue(target, "isArray")) {
    return base::Fail(kButtonVariable);
  }
  const std::string_view blockID = json::TextMember(&block, "id");
  const std::string_view targetID = json::TextMember(target, "id");
  // Command and feedback ids derive from the block id: the function prefix plus the id, and that
  // plus ".feedback".
  const std::string commandID = std::string(kFunctionPrefix).append(blockID);
  const std::string signalID = commandID + ".feedback";
  std::string_view label = json::TextMember(&block, "label");
  // Any mode other than toggle is treated as hold.
  const std::string_view mode = json::TextMember(&block, "mode") == "toggle" ? "toggle" : "hold";
  // The command's name falls back to the block id when the label is empty; the signal's name uses
  // the label as it stands.
  json::Value command = generatedCommand(commandID, label.empty() ? blockID : label, mode);
  command.Obj().Set("dataType", textValue("Boolean"));
  command.Obj().Set("feedbackSignalId", textValue(signalID));
  // The node id starts empty and is filled only on the field-binding route.
  command.Obj().Set("nodeId", textValue(""));
  json::Value payload = json::Value::NewObject(1);
  payload.Obj().Set("type", textValue("none"));
  command.Obj().Set("payload", std::move(payload));
  command.Obj().Set("permission", textValue(kCommandPermission));
  command.Obj().Set("value", json::Value::Bool(true));
  json::Value binding = json::Value::NewObject(4);
  binding.Obj().Set("dataType", textValue("Boolean"));
  binding.Obj().Set("nodeId", textValue(""));
  binding.Obj().Set("offset", json::Value::Int(0));
  binding.Obj().Set("scale", json::Value::Int(1));
  json::Value signal =
      generatedSignal(signalID, std::string(label).append(" stato"), "boolean", binding);

  // Internally stored parameters need an internal id and the Boolean data type; they get no
  // signal, and their feedback comes from the parameter itself.
  if (json::TextMember(target, "source") == "internal") {
    const std::string_view internal = json::TextMember(objectMember(target, "internal"), "id");
    if (internal.empty() || json::TextMember(target, "dataType") != "Boolean") {
      return base::Fail(kInternalButtonStorage);
    }
    command.Obj().Set("internalId", textValue(internal));
    command.Obj().Set("feedbackSignalId", textValue(std::string("parameter.").append(targetID)));
    return buttonDefinition{std::nullopt, std::move(command)};
  }
  // A document reference with the target's id takes precedence over field bindings; the id of its
  // button copy goes on both binding and command.
  if (json::Value* references = ReferenceList(document)) {
    if (const json::Value* reference = firstWithID(references, targetID)) {
      base::Result<std::string> id = AddButtonReference(*references, *reference, blockID, mode);
      if (!id) return std::unexpected(id.error());
      binding.Obj().Set("indexedReferenceId", textValue(*id));
      command.Obj().Set("indexedReferenceId", textValue(*id));
      return buttonDefinition{std::move(signal), std::move(command)};
    }
  }
  // Last route: the builder's field bindings for the target, where a missing write node id falls
  // back to the read one.
  const json::Value* bindings = objectMember(objectMember(&builder, "fieldBindings"), targetID);
  const json::Value* read = objectMember(bindings, "read");
  std::string_view write = json::TextMember(objectMember(bindings, "write"), "nodeId");
  if (write.empty()) write = json::TextMember(read, "nodeId");
  // Both addresses must be non-blank after trimming.
  if (trimText(json::TextMember(read, "nodeId")).empty() || trimText(write).empty()) {
    return base::Fail(kButtonBinding);
  }
  // The signal reads a copy of the read binding forced to Boolean with unit scale and zero offset.
  json::Value readBinding = deepCopy(*read);
  readBinding.Obj().Set("dataType", textValue("Boolean"));
  readBinding.Obj().Set("scale", json::Value::Int(1));
  readBinding.Obj().Set("offset", json::Value::Int(0));
  signal.Obj().Set("binding", std::move(readBinding));
  command.Obj().Set("nodeId", textValue(write));
  return buttonDefinition{std::move(signal), std::move(command)};
}

}  // namespace authoring
