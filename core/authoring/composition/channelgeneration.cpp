/*
 * Builds a configuration's generated signals and commands and, before that, rewrites the fields of
 * its linearization and axis blocks. ComposeBlockFields regenerates those block fields in place
 * through shared handles and keeps the working builder's field bindings in step. GenerateChannels
 * then walks page-block fields, function blocks, shortcuts and parameters in that order,
 * collecting everything into one channelLists. Later steps consult that list's set of signal ids
 * to decide whether a command keeps its feedback. It clears earlier button references before any
 * button is defined, and returns the parameter list it used, with default decimals filled in.
 */
#include "core/authoring/composition/channelgeneration.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/authoring/composition/buttontargets.h"
#include "core/authoring/composition/generatedrecords.h"
#include "core/authoring/composition/internal/axisroles.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/composition/pageprojection.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// `field` takes the members of `result` in place of its own, staying the same object.
void TakeMembers(json::Value& field, const json::Value& result) {
  // Does nothing when both are the same value or either is not an object. Otherwise it copies
  // result's members into a list and assigns them, which drops field's previous members.
  if (field.Identity() == result.Identity() || !field.IsObject() || !result.IsObject()) return;
  std::vector<json::Member> members(result.Obj().begin(), result.Obj().end());
  field.Obj().Assign(members);
}

// A non-null variableCatalogVersion switches on catalog resolution of bindings and the expanded
// parameter list.
bool Catalog(const json::Value& configuration) {
  return json::NonNullMember(&configuration, "variableCatalogVersion") != nullptr;
}

// Every block of every section of every page, as handles that share the blocks.
std::vector<json::Value> PageBlocks(const json::Value& configuration) {
  std::vector<json::Value> out;
  for (const json::Value& page : listMember(&configuration, "pages")) {
    for (const json::Value& section : listMember(&page, "sections")) {
      for (const json::Value& block : listMember(&section, "blocks")) out.push_back(block);
    }
  }
  return out;
}

// Erases the working builder's fieldBindings entries keyed by the ids of the block's current
// fields, ahead of their regeneration; it does nothing when fieldBindings is missing or not an
// object.
void ForgetOldFields(const json::Value& block, json::Value& workingBuilder) {
  json::Value* bindings = workingBuilder.Find("fieldBindings");
  if (bindings == nullptr || !bindings->IsObject()) return;
  for (const json::Value& field : listMember(&block, "fields")) {
    if (const json::Value* id = json::StringMember(&field, "id")) bindings->Obj().Erase(id->Str());
  }
}

// Regenerates a linearization block's fields from the linearization named by linearizationId. The
// old bindings are forgotten first, and each new field's binding is resolved through the catalog
// when there is one and stored under the field's id before its numeric metadata is merged in. A
// failure returns partway: old bindings are already gone and some new ones may be stored, but
// block.fields is replaced only at the end.
base::Status Linearization(const contract& c, json::Value& document,
                           const json::Value& configuration, json::Value& block,
                           const json::Value& parsedBuilder, json::Value& workingBuilder,
                           numericMetadataLookup& lookup) {
  const std::string_view id = json::TextMember(&block, "linearizationId");
  ForgetOldFields(block, workingBuilder);
  const json::Value* linearization =
      firstWithID(json::MemberOf(&configuration, "linearizations"), id);
  if (linearization == nullptr) return base::Fail(fillIn(kUnknownLinearization, {id}));
  json::Value fields = c.linearFields(*linearization, json::TextMember(&block, "id"));
  // Hands the block's current fields to preserveFieldIDs along with the new ones.
  preserveFieldIDs(fields, json::MemberOf(&block, "fields"));
  for (json::Value& field : fields.Arr()) {
    const std::string_view role = json::TextMember(&field, "role");
    json::Value binding = c.linearBinding(*linearization, parsedBuilder, role);
    if (Catalog(configuration)) {
      base::Result<json::Value> resolved = resolveFieldBinding(document, binding);
      if (!resolved) return std::unexpected(resolved.error());
      binding = std::move(*resolved);
    }
    // Stored before the metadata lookup, so the working builder holds this binding even if that
    // lookup fails.
    objectIn(workingBuilder, "fieldBindings").Obj().Set(json::TextMember(&field, "id"), binding);
    base::Result<json::Value> inherited =
        lookup.field(field, binding, linearRoleOverrides(linearization, role));
    if (!inherited) return std::unexpected(inherited.error());
    TakeMembers(field, *inherited);
  }
  block.Obj().Set("fields", std::move(fields));
  return {};
}

// Same flow as Linearization, applied to axis blocks. Role bindings come from effectiveAxis over
// the parsed builder, and a role without a binding gets an empty object. Retention is checked per
// role. The old bindings are erased, but the new ones are not written back into the working
// builder.
base::Status DefineBlock(const contract& c, json::Value& document, const json::Value& configuration,
                         json::Value& block, const json::Value& parsedBuilder,
                         json::Value& workingBuilder, numericMetadataLookup& lookup) {
  const std::string_view axisId = json::TextMember(&block, "axisId");
  ForgetOldFields(block, workingBuilder);
  const json::Value* axis = firstWithID(json::MemberOf(&configuration, "axes"), axisId);
  if (axis == nullptr) return base::Fail(fillIn(kUnknownDefineAxis, {axisId}));
  json::Value fields = c.defineFields(*axis);
  base::Result<json::Value> effective = effectiveAxis(*axis, parsedBuilder);
  if (!effective) return std::unexpected(effective.error());
  const axisRoleBindings roles = c.axisRoles(*effective);
  for (json::Value& field : fields.Arr()) {
    const std::string_view role = json::TextMember(&field, "role");
    const json::Value* own = roles.Bindings.Find(role);
    json::Value binding = own != nullptr ? *own : json::Value::NewObject();
    if (Catalog(configuration)) {
      base::Result<json::Value> resolved = resolveFieldBinding(document, binding);
      if (!resolved) return std::unexpected(resolved.error());
      binding = std::move(*resolved);
    }
    // The retention check runs before the metadata lookup, and its failure stops the whole block.
    if (auto s = lookup.retentionRawMilliseconds(*axis, role, binding); !s) return s;
    base::Result<json::Value> inherited =
        lookup.field(field, binding, coordinateOverrides(axis, c.axisCoordinateRole(role)));
    if (!inherited) return std::unexpected(inherited.error());
    TakeMembers(field, *inherited);
  }
  block.Obj().Set("fields", std::move(fields));
  return {};
}

// The lists under generation and the ids of the signals made so far.
struct channelLists {
  json::Value signals = json::Value::NewArray();
  json::Value commands = json::Value::NewArray();
  std::unordered_set<std::string> signalIDs;

  // Adds a present signal and records its id. The return value tells whether one was added, and
  // callers pass it on as the withFeedback flag of the matching command.
  bool signal(std::optional<json::Value> s) {
    if (!s) return false;
    signalIDs.emplace(json::TextMember(&*s, "id"));
    signals.Arr().push_back(std::move(*s));
    return true;
  }
  void command(std::optional<json::Value> c) {
    if (c) commands.Arr().push_back(std::move(*c));
  }
};

// Prefers the definition from buttonCommandDefinitions. When that yields a command, its signal
// (absent for Internal targets) and the command are taken as they are. Otherwise the block's
// builder signal is used, and a toggle without one may take its state from its write address; the
// command is then told whether any feedback signal was made.
base::Status FunctionButton(const json::Value& block, json::Value& document,
                            const json::Value& parsedBuilder, const json::Value& workingBuilder,
                            const json::Value& expanded, channelLists& lists) {
  base::Result<buttonDefinition> defined =
      buttonCommandDefinitions(block, document, workingBuilder, &expanded);
  if (!defined) return std::unexpected(defined.error());
  if (defined->command) {
    lists.signal(std::move(defined->signal));
    lists.command(std::move(defined->command));
    return {};
  }
  std::optional<json::Value> feedback = buttonSignal(block, workingBuilder, kFunctionPrefix);
  // Only toggles fall back like this; the address comes from the parsed builder's entry for the
  // block id and must resolve to a non-blank node.
  if (!feedback && json::TextMember(&block, "mode") == "toggle") {
    const std::string_view id = json::TextMember(&block, "id");
    const json::Value* write =
        objectMember(objectMember(objectMember(&parsedBuilder, "fieldBindings"), id), "write");
    const std::string_view node = trimText(json::TextMember(write, "nodeId"));
    if (!node.empty()) {
      // An unresolvable node stops generation with the resolver's error, while a blank resolution
      // just leaves the toggle without feedback.
      base::Result<std::string> resolved = resolveVariableNode(document, node, false);
      if (!resolved) return std::unexpected(resolved.error());
      if (!trimText(*resolved).empty()) {
        // A toggle whose write address also shows its state.
        json::Value binding = json::Value::NewObject(4);
        if (const json::Value* type = json::MemberOf(write, "dataType")) {
          binding.Obj().Set("dataType", *type);
        }
        binding.Obj().Set("nodeId", textValue(*resolved));
        binding.Obj().Set("offset", json::Value::Int(0));
        binding.Obj().Set("scale", json::Value::Int(1));
        feedback = generatedSignal(std::string(kFunctionPrefix).append(id).append(".feedback"),
                                   std::string(json::TextMember(&block, "label")).append(" stato"),
                                   "boolean", std::move(binding));
      }
    }
  }
  const bool withFeedback = lists.signal(std::move(feedback));
  lists.command(buttonCommand(block, workingBuilder, kFunctionPrefix, withFeedback));
  return {};
}

// Time-setting fields not tied to a parameter get a signal when their working binding has a
// non-blank read node. They get a command when they have a writeCommandId and either a read or a
// write node.
void TimeSettingFields(const json::Value& block, const json::Value& workingBuilder,
                       channelLists& lists) {
  const json::Value* bindings = objectMember(&workingBuilder, "fieldBindings");
  for (const json::Value& field : listMember(&block, "fields")) {
    if (!json::TextMember(&field, "parameterId").empty()) continue;
    const json::Value* entry = objectMember(bindings, json::TextMember(&field, "id"));
    const bool read = !trimText(json::TextMember(objectMember(entry, "read"), "nodeId")).empty();
    const bool write = !trimText(json::TextMember(objectMember(entry, "write"), "nodeId")).empty();
    if (read) lists.signal(signalFromField(field, workingBuilder, kCommandPermission));
    if (json::TextMember(&field, "writeCommandId").empty() || (!read && !write)) continue;
    std::optional<json::Value> command =
        commandFromField(field, workingBuilder, kCommandPermission);
    if (!command) continue;
    // Example: a field with only a write node gets a command but no signal, so its readSignalId is
    // absent from signalIDs and feedbackSignalId is erased.
    if (!lists.signalIDs.contains(std::string(json::TextMember(&field, "readSignalId")))) {
      command->Obj().Erase("feedbackSignalId");
    }
    lists.command(std::move(command));
  }
}

}  // namespace

// Visits every page block that is an object. A linearization template with a non-empty
// linearizationId, and any axis template, is regenerated in place; the first failure stops the
// walk and leaves later blocks untouched. A document without a configuration is left as it is.
base::Status ComposeBlockFields(const contract& c, json::Value& document,
                                const json::Value& parsedBuilder, json::Value& workingBuilder,
                                numericMetadataLookup& lookup) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  if (configuration == nullptr) return {};
  for (json::Value block : PageBlocks(*configuration)) {
    if (!block.IsObject()) continue;
    if (json::TextMember(&block, "template") == "linearization" &&
        !json::TextMember(&block, "linearizationId").empty()) {
      if (auto s = Linearization(c, document, *configuration, block, parsedBuilder, workingBuilder,
                                 lookup);
          !s) {
        return s;
      }
    }
    if (json::TextMember(&block, "template") == "axis") {
      if (auto s = DefineBlock(c, document, *configuration, block, parsedBuilder, workingBuilder,
                               lookup);
          !s) {
        return s;
      }
    }
  }
  return {};
}

base::Result<generatedChannels> GenerateChannels(json::Value& document,
                                                 const json::Value& parsedBuilder,
                                                 const json::Value& workingBuilder,
                                                 const std::vector<std::string>& nestedLookups) {
  const json::Value* found = objectMember(objectMember(&document, "options"), "configuration");
  // A missing configuration becomes an empty object, so every loop over it runs over nothing.
  const json::Value configuration = found != nullptr ? *found : json::Value::NewObject();
  channelLists lists;
  for (const json::Value& block : PageBlocks(configuration)) {
    for (const json::Value& field : listMember(&block, "fields")) {
      const std::string_view parameter = json::TextMember(&field, "parameterId");
      // Fields whose readSignalId is "parameter." plus their parameterId (for example parameter.b
      // for parameterId b) are skipped here; the parameter pass at the end makes channels from the
      // parameters themselves.
      if (!parameter.empty() &&
          json::TextMember(&field, "readSignalId") == std::string("parameter.").append(parameter)) {
        continue;
      }
      lists.signal(signalFromField(field, workingBuilder, kDefineReadPermission));
      lists.command(commandFromField(field, workingBuilder, kDefineWritePermission));
    }
  }
  // Cleared before any button is defined, so this run's button references number from 000001 and
  // earlier ones do not accumulate.
  clearCompiledButtonTargets(document);
  std::optional<json::Value> expanded;
  for (const json::Value& block : functionBlocks(configuration)) {
    for (std::string_view condition : {"visibility", "enable"}) {
      lists.signal(conditionSignal(block, workingBuilder, condition, kFunctionPrefix));
    }
    const std::string_view kind = json::TextMember(&block, "template");
    // Buttons with a Local command source produce no channel here. The expanded parameter list is
    // built once, for the first other button, and shared by the rest.
    if (kind == "button" &&
        json::TextMember(objectMember(&block, "commandSource"), "mode") != "local") {
      if (!expanded) expanded = expandedConfigParameters(document, {});
      if (auto s = FunctionButton(block, document, parsedBuilder, workingBuilder, *expanded, lists);
          !s) {
        return std::unexpected(s.error());
      }
    } else if (kind == "time-setting") {
      TimeSettingFields(block, workingBuilder, lists);
    }
  }
  for (const json::Value& shortcut : listMember(&configuration, "shortcuts")) {
    for (std::string_view condition : {"visibility", "enable"}) {
      lists.signal(conditionSignal(shortcut, workingBuilder, condition, kShortcutPrefix));
    }
    // Only boolean-command shortcuts get a button command, with feedback only when a shortcut
    // signal was made.
    if (json::TextMember(&shortcut, "type") != "boolean-command") continue;
    const bool withFeedback = lists.signal(buttonSignal(shortcut, workingBuilder, kShortcutPrefix));
    lists.command(buttonCommand(shortcut, workingBuilder, kShortcutPrefix, withFeedback));
  }
  json::Value parameters = json::Value::NewArray();
  // With a catalog the parameter list is expanded using nestedLookups; otherwise it holds the
  // configuration's own parameter entries.
  if (Catalog(configuration)) {
    parameters = expandedConfigParameters(document, nestedLookups);
  } else {
    for (const json::Value& p : listMember(&configuration, "parameters")) {
      parameters.Arr().push_back(p);
    }
  }
  for (json::Value& p : parameters.Arr()) {
    // Parameters that already have non-null decimals, or whose data type has no default, stay as
    // they are. Others are replaced in the list by a deep copy that carries the default decimals,
    // and the returned list holds those copies.
    if (!p.IsObject() || json::NonNullMember(&p, "decimals") != nullptr) continue;
    if (std::optional<int> decimals = defaultDecimals(json::TextMember(&p, "dataType"))) {
      p = deepCopy(p);
      p.Obj().Set("decimals", json::Value::Int(*decimals));
    }
  }
  for (const json::Value& p : parameters.Arr()) {
    // A parameter that indexedDefinitions applies to contributes only its indexed signal and
    // command, each only when it is an object, and skips the plain per-parameter channels; the
    // document read here already includes this run's button references.
    indexedDefinition indexed = indexedDefinitions(document, p);
    if (indexed.applies) {
      if (indexed.signal.IsObject()) lists.signal(indexed.signal);
      if (indexed.command.IsObject()) lists.command(indexed.command);
      continue;
    }
    lists.signal(signalFromParameter(p, workingBuilder));
    lists.command(commandFromParameter(p, workingBuilder));
  }
  return generatedChannels{std::move(lists.signals), std::move(lists.commands),
                           std::move(parameters)};
}

}  // namespace authoring
