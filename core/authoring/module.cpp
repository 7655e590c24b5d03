/*
 * Checks the cross-references of a machine-module document. Ids must be unique within each list.
 * Every signal or command reference in components, alarms, commands, axes and the HMI's manuals,
 * sensors, parameters and utilities must name an entry of the module or, in draft mode, a
 * generated axis channel. Configuration-builder logger and recipe bindings must match their
 * definitions. RefineModule runs these steps in a fixed order and returns the first failure. One
 * References object, built after the uniqueness checks, supplies the id lookups for every later
 * step. The two public overloads differ only in which contract they pass down.
 */
#include "core/authoring/module.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/authoring/draft.h"
#include "core/authoring/listlookups.h"
#include "core/authoring/numericmetadata.h"
#include "core/authoring/validators.h"

namespace authoring {

namespace {

constexpr char kLoggerMissing[] = "Logger binding has no matching logger definition";
constexpr char kLoggerType[] = "Logger binding type does not match logger definition";
constexpr char kRecipeMissing[] = "Recipe binding has no matching recipe definition";
constexpr char kRecipeVariable[] = "Recipe binding has no matching variable definition";
constexpr char kMovement[] = "Manual movement type does not match command mode";

// The signal and command ids that references may name: the module's own and, in draft mode, the
// axis channels compilation will generate.
class References {
 public:
  // signals_ holds string views taken from the module, so the module must outlive this object.
  // commands_ is a FirstByID, so when ids repeat the first command wins.
  References(const json::Value* module, const AxisChannels* channels)
      : commands_(FirstByID(listMember(module, "commands"))), channels_(channels) {
    const json::Array& signals = listMember(module, "signals");
    signals_.reserve(signals.size());
    for (const json::Value& s : signals) signals_.insert(textMember(&s, "id"));
  }

  // A reference passes unless it is a non-empty text that names nothing.
  base::Status signal(const json::Value* value, const pathView& at) const {
    std::string_view id = textOf(value);
    // An empty id passes, leaving unset references to the schema. Other ids are looked up first
    // among the module's own signals, then among the draft channels when there are any.
    if (id.empty() || signals_.contains(id) || (channels_ && channels_->signals.contains(id))) {
      return {};
    }
    return at.fail("Unknown signals reference: " + std::string(id));
  }
  base::Status command(const json::Value* value, const pathView& at) const {
    std::string_view id = textOf(value);
    if (id.empty() || commands_.contains(id) || (channels_ && channels_->commands.contains(id))) {
      return {};
    }
    return at.fail("Unknown commands reference: " + std::string(id));
  }
  // The module's first command of that id.
  const json::Value* commandByID(std::string_view id) const {
    // For an empty id this gives nullptr. An id that is known only as a draft channel also gives
    // nullptr, because only the module's own commands are indexed.
    return id.empty() ? nullptr : commands_.find(id);
  }

 private:
  std::unordered_set<std::string_view> signals_;
  FirstByID commands_;
  // This is null outside draft mode, so generated channel ids are then unknown.
  const AxisChannels* channels_;
};

// Every value of the object `roles` (in byte order of the roles) as a reference of one kind.
template <class Test>
base::Status EachRole(const json::Value* roles, const pathView& at, std::string_view name,
                      Test test) {
  if (roles == nullptr) return {};
  // Each role's path is `at` plus the list name and the role key, for example components 3 signals
  // run.
  for (const json::Member& m : roles->Obj()) {
    if (auto s = test(&m.value, pathView(at, {std::string(name), std::string(m.Key())})); !s) {
      return s;
    }
  }
  return {};
}

base::Status SignalsAndCommands(const References& refs, const json::Value* owner,
                                const pathView& at) {
  auto signal = [&](const json::Value* v, const pathView& p) { return refs.signal(v, p); };
  auto command = [&](const json::Value* v, const pathView& p) { return refs.command(v, p); };
  // Signal roles are checked before command roles, and the first failure stops the walk.
  if (auto s = EachRole(objectMember(owner, "signals"), at, "signals", signal); !s) return s;
  return EachRole(objectMember(owner, "commands"), at, "commands", command);
}

base::Status Components(const References& refs, const json::Value* module, const pathView& path) {
  const json::Array& components = listMember(module, "components");
  for (size_t i = 0; i < components.size(); ++i) {
    const json::Value* c = &components[i];
    const auto at = static_cast<int64_t>(i);
    // A motor is checked only through its role objects. Every other component checks "signal", and
    // a "value" component also checks "command".
    if (textMember(c, "type") == "motor") {
      if (auto s = SignalsAndCommands(refs, c, pathView(path, {"components", at})); !s) return s;
      continue;
    }
    if (auto s = refs.signal(member(c, "signal"), {path, {"components", at, "signal"}}); !s) {
      return s;
    }
    if (textMember(c, "type") == "value") {
      if (auto s = refs.command(member(c, "command"), {path, {"components", at, "command"}}); !s) {
        return s;
      }
    }
  }
  return {};
}

base::Status Builder(const base::Result<contract>& c, const json::Value* module,
                     const json::Value& builder, const pathView& path) {
  // A failed contract load becomes this step's error, so it surfaces only when the module has a
  // configurationBuilder.
  if (!c) return std::unexpected(c.error());
  // The builder is parsed with draft mode off. The binding checks below read the parsed value, not
  // the raw builder.
  auto parsed = c->withDraft(nullptr).parseRoot("configurationBuilderSchema", builder);
  if (!parsed) {
    // The parse error is placed under privateOptions configurationBuilder of the module's path.
    return std::unexpected(PrefixIssue(
        parsed.error(), joinPath(path, {"privateOptions", "configurationBuilder"}), false));
  }
  const json::Value* configuration = objectMember(objectMember(module, "options"), "configuration");
  const FirstByID loggers(listMember(configuration, "loggers"));
  if (const json::Value* bindings = objectMember(&*parsed, "loggerBindings")) {
    for (const json::Member& b : bindings->Obj()) {
      const Segments at = joinPath(
          path, {"privateOptions", "configurationBuilder", "loggerBindings", std::string(b.Key())});
      const json::Value* logger = loggers.find(b.Key());
      if (logger == nullptr) return Fail(at, kLoggerMissing);
      std::string_view node = textMember(&b.value, "nodeId"),
                       type = textMember(&b.value, "dataType");
      const json::Value* defined = logger->Find("dataType");
      // A data-type mismatch is raised only when the binding sets both nodeId and dataType. The
      // binding then fails if the logger's dataType is missing, is not text or differs.
      if (!node.empty() && !type.empty() &&
          (defined == nullptr || !defined->IsString() || defined->Str() != type)) {
        return failAt(at, {"dataType"}, kLoggerType);
      }
    }
  }
  const FirstByID recipes(listMember(configuration, "recipes"));
  if (const json::Value* bindings = objectMember(&*parsed, "recipeBindings")) {
    for (const json::Member& b : bindings->Obj()) {
      const Segments at = joinPath(
          path, {"privateOptions", "configurationBuilder", "recipeBindings", std::string(b.Key())});
      const json::Value* recipe = recipes.find(b.Key());
      if (recipe == nullptr) return Fail(at, kRecipeMissing);
      // A recipe binding that is not an object is only checked for its recipe key.
      if (!b.value.IsObject()) continue;
      const FirstByID variables(listMember(recipe, "variables"));
      for (const json::Member& v : b.value.Obj()) {
        // Each key of the binding must name a variable of that recipe; for example, a key "speed"
        // fails at recipeBindings <recipe id> speed when the recipe lists no variable with id
        // "speed".
        if (!variables.contains(v.Key())) {
          return failAt(at, {std::string(v.Key())}, kRecipeVariable);
        }
      }
    }
  }
  return {};
}

base::Status Manuals(const References& refs, const json::Value* hmi, const pathView& path) {
  const json::Array& manuals = listMember(hmi, "manuals");
  for (size_t i = 0; i < manuals.size(); ++i) {
    const json::Value* manual = &manuals[i];
    const auto at = static_cast<int64_t>(i);
    if (auto s =
            SignalsAndCommands(refs, manual, pathView(path, {"options", "hmi", "manuals", at}));
        !s) {
      return s;
    }
    const json::Value* movement = objectMember(manual, "movement");
    const json::Value* commands = objectMember(manual, "commands");
    for (const char* direction : {"forward", "reverse"}) {
      std::string_view want = textMember(movement, direction);
      const json::Value* command = refs.commandByID(textMember(commands, direction));
      // The mode is checked only when the movement names one and the command resolves. Draft
      // channel commands resolve to null here and are skipped.
      if (want.empty() || command == nullptr) continue;
      std::string_view mode = textMember(command, "mode");
      // "hold-retain" needs mode "hold" and a latchMs member; for example, mode "hold" without
      // latchMs fails at movement forward. Any other movement must equal the mode.
      bool matches = want == "hold-retain" ? mode == "hold" && member(command, "latchMs") != nullptr
                                           : mode == want;
      if (!matches) {
        return failAt(path, {"options", "hmi", "manuals", at, "movement", direction}, kMovement);
      }
    }
    const json::Array& customs = listMember(manual, "customCommands");
    for (size_t j = 0; j < customs.size(); ++j) {
      const json::Value* custom = &customs[j];
      const auto k = static_cast<int64_t>(j);
      if (auto s = refs.command(
              member(custom, "commandId"),
              {path, {"options", "hmi", "manuals", at, "customCommands", k, "commandId"}});
          !s) {
        return s;
      }
      if (auto s = refs.signal(
              member(custom, "feedbackSignalId"),
              {path, {"options", "hmi", "manuals", at, "customCommands", k, "feedbackSignalId"}});
          !s) {
        return s;
      }
    }
  }
  return {};
}

// Steps 10 to 12: the references of the panel's sensors, parameters and utilities.
base::Status PanelItems(const References& refs, const json::Value* hmi, const pathView& path) {
  // Sensors check signalId, parameters check signalId and then commandId, and utilities check
  // feedbackSignalId and then commandId; each list reports its first failing entry.
  const json::Array& sensors = listMember(hmi, "sensors");
  for (size_t i = 0; i < sensors.size(); ++i) {
    if (auto s =
            refs.signal(member(&sensors[i], "signalId"),
                        {path, {"options", "hmi", "sensors", static_cast<int64_t>(i), "signalId"}});
        !s) {
      return s;
    }
  }
  const json::Array& parameters = listMember(hmi, "parameters");
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto at = static_cast<int64_t>(i);
    if (auto s = refs.signal(member(&parameters[i], "signalId"),
                             {path, {"options", "hmi", "parameters", at, "signalId"}});
        !s) {
      return s;
    }
    if (auto s = refs.command(member(&parameters[i], "commandId"),
                              {path, {"options", "hmi", "parameters", at, "commandId"}});
        !s) {
      return s;
    }
  }
  const json::Array& utilities = listMember(hmi, "utilities");
  for (size_t i = 0; i < utilities.size(); ++i) {
    const auto at = static_cast<int64_t>(i);
    if (auto s = refs.signal(member(&utilities[i], "feedbackSignalId"),
                             {path, {"options", "hmi", "utilities", at, "feedbackSignalId"}});
        !s) {
      return s;
    }
    if (auto s = refs.command(member(&utilities[i], "commandId"),
                              {path, {"options", "hmi", "utilities", at, "commandId"}});
        !s) {
      return s;
    }
  }
  return {};
}

base::Status RefineModule(const base::Result<contract>& c, const json::Value* module,
                          const pathView& path, validationContext* context) {
  // Nested list lookups and scalar-array metadata bounds are checked before any reference.
  if (auto s = validateNestedListLookups(module, path, context); !s) return s;
  if (auto s = scalarArrayMetadataBounds(module, context); !s) return s;
  for (const char* list : {"signals", "commands", "components", "alarms"}) {
    // Duplicate ids are rejected before References is built, so the lookups below see unique
    // signals and commands.
    if (auto s = unique(member(module, list), "id", {path, {list}}); !s) return s;
  }
  std::optional<AxisChannels> channels;
  // Draft channels are computed only with a context and a loaded contract. Without a context,
  // references to generated axis channels fail as unknown.
  if (context != nullptr && c) channels = canonicalDraftAxisChannels(*c, module);
  // The pointer refers into `channels`, which lives until this function returns.
  const References refs(module, channels ? &*channels : nullptr);
  if (auto s = Components(refs, module, path); !s) return s;
  const json::Array& alarms = listMember(module, "alarms");
  for (size_t i = 0; i < alarms.size(); ++i) {
    if (auto s = refs.signal(member(&alarms[i], "signalId"),
                             {path, {"alarms", static_cast<int64_t>(i), "signalId"}});
        !s) {
      return s;
    }
  }
  const json::Array& commands = listMember(module, "commands");
  for (size_t i = 0; i < commands.size(); ++i) {
    if (auto s = refs.signal(member(&commands[i], "feedbackSignalId"),
                             {path, {"commands", static_cast<int64_t>(i), "feedbackSignalId"}});
        !s) {
      return s;
    }
  }
  const json::Value* options = objectMember(module, "options");
  const json::Array& axes = listMember(objectMember(options, "configuration"), "axes");
  for (size_t i = 0; i < axes.size(); ++i) {
    if (auto s = SignalsAndCommands(
            refs, &axes[i],
            pathView(path, {"options", "configuration", "axes", static_cast<int64_t>(i)}));
        !s) {
      return s;
    }
  }
  const json::Value* privateOptions = objectMember(module, "privateOptions");
  if (const json::Value* builder =
          privateOptions != nullptr ? privateOptions->Find("configurationBuilder") : nullptr) {
    // Builder runs before the HMI checks, so a builder failure is reported first.
    if (auto s = Builder(c, module, *builder, path); !s) return s;
  }
  const json::Value* hmi = objectMember(options, "hmi");
  if (auto s = Manuals(refs, hmi, path); !s) return s;
  return PanelItems(refs, hmi, path);
}

}  // namespace

base::Status refineModuleWithContext(const json::Value* module, const pathView& path,
                                     validationContext* context) {
  // The shared contract's load result is passed as it is: a failed load skips the draft channels
  // and fails only in the builder step.
  return RefineModule(sharedContract(), module, path, context);
}

base::Status refineModuleWithContext(const contract& c, const json::Value* module,
                                     const pathView& path, validationContext* context) {
  return RefineModule(c, module, path, context);
}

}  // namespace authoring
