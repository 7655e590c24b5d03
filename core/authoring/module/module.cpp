/*
 * Checks the cross-references of a machine module in a fixed order and stops at the first failure,
 * so one Status names one fault. RefineModule first delegates nested list lookups and scalar-array
 * metadata bounds, then requires unique ids in four top-level lists, and only then builds one
 * References set that every later signal or command check shares. Component, alarm, feedback and
 * axis references follow, then the configuration builder, then the panel's manuals, sensors,
 * parameters and utilities. In draft mode the axis channels compilation will generate join the
 * known ids.
 */
#include "core/authoring/module/module.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "core/authoring/engine/validators.h"
#include "core/authoring/module/draftmode.h"
#include "core/authoring/module/internal/numericmetadata.h"
#include "core/authoring/references/listlookups.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Messages of the builder and manual checks; the tests compare them by full text, so rewording
// changes expected outcomes.
constexpr char kLoggerMissing[] = "Logger binding has no matching logger definition";
constexpr char kLoggerType[] = "Logger binding type does not match logger definition";
constexpr char kRecipeMissing[] = "Recipe binding has no matching recipe definition";
constexpr char kRecipeVariable[] = "Recipe binding has no matching variable definition";
constexpr char kMovement[] = "Manual movement type does not match command mode";

// Selects both the id set a reference is looked up in and the list name printed in its failure.
enum class Ref { kSignal, kCommand };

// The signal and command ids that references may name: the module's own and, in draft mode, the
// axis channels compilation will generate.
class References {
 public:
  // Signal ids go into a set, so a repeated id collapses; repeats are already refused by the
  // unique check that runs before References is built.
  References(const json::Value* module, const AxisChannels* channels)
      : commands_(listMember(module, "commands")), channels_(channels) {
    const json::Array& signals = listMember(module, "signals");
    signals_.reserve(signals.size());
    for (const json::Value& s : signals) signals_.insert(json::TextMember(&s, "id"));
  }

  // A reference passes unless it is a non-empty text that names nothing.
  bool known(Ref kind, const json::Value* value) const {
    std::string_view id = json::TextOf(value);
    // An empty id passes; a value that is not text, such as the number 7 of a component signal,
    // reads as empty here and passes too.
    if (id.empty()) return true;
    if (kind == Ref::kSignal) {
      // channels_ is null in strict mode, so generated axis channels count only for drafts.
      return signals_.contains(id) || (channels_ && channels_->signals.contains(id));
    }
    return commands_.contains(id) || (channels_ && channels_->commands.contains(id));
  }
  // The module's first command of that id.
  const json::Value* commandByID(std::string_view id) const {
    // An empty id returns null without a lookup, which makes a manual direction without a command
    // skip the movement comparison.
    return id.empty() ? nullptr : commands_.find(id);
  }

 private:
  std::unordered_set<std::string_view> signals_;
  FirstByID commands_;
  const AxisChannels* channels_;
};

// Turns the mixed keys and indexes of a failure path into Segments; indexes are stored as int64_t.
Segment Step(std::string_view key) { return std::string(key); }
Segment Step(size_t index) { return static_cast<int64_t>(index); }

// A reference at `at` followed by `steps`; the path is made only when the reference fails.
template <class... Steps>
base::Status Reference(const References& refs, Ref kind, const json::Value* value,
                       const pathView& at, Steps... steps) {
  // Known references return here, so the path and message below are built only for a failure.
  if (refs.known(kind, value)) return {};
  std::string list = kind == Ref::kSignal ? "signals" : "commands";
  return failAt(at, {Step(steps)...},
                "Unknown " + list + " reference: " + std::string(json::TextOf(value)));
}

// Every value of the "signals" object and then of the "commands" object of `owner` (each in
// byte order of the roles), at `at` followed by `steps`, the list name and the role.
template <class... Steps>
base::Status SignalsAndCommands(const References& refs, const json::Value* owner,
                                const pathView& at, Steps... steps) {
  // Signals are checked before commands, so an unknown signal hides any bad command of the same
  // owner; within each object the first failing role in byte order wins, e.g. atPosition before
  // fault before running.
  for (auto [name, kind] : {std::pair{"signals", Ref::kSignal}, {"commands", Ref::kCommand}}) {
    const json::Value* roles = objectMember(owner, name);
    if (roles == nullptr) continue;
    for (const json::Member& m : roles->Obj()) {
      if (auto s = Reference(refs, kind, &m.value, at, steps..., name, m.Key()); !s) return s;
    }
  }
  return {};
}

base::Status Components(const References& refs, const json::Value* module, const pathView& path) {
  const json::Array& components = listMember(module, "components");
  for (size_t i = 0; i < components.size(); ++i) {
    const json::Value* c = &components[i];
    // Motors are checked only through their signals and commands roles; every other type through
    // its single signal member.
    base::Status s = json::TextMember(c, "type") == "motor"
                         ? SignalsAndCommands(refs, c, path, "components", i)
                         : Reference(refs, Ref::kSignal, json::NonNullMember(c, "signal"), path,
                                     "components", i, "signal");
    // Only "value" components have their command checked, and only once their signal passed;
    // another type's command is not looked at.
    if (s && json::TextMember(c, "type") == "value") {
      s = Reference(refs, Ref::kCommand, json::NonNullMember(c, "command"), path, "components", i,
                    "command");
    }
    if (!s) return s;
  }
  return {};
}

base::Status Builder(const base::Result<contract>& c, const json::Value* module,
                     const json::Value& builder, const pathView& path) {
  // When the contract failed to load, the builder cannot be parsed, so the contract's error is
  // returned as is.
  if (!c) return std::unexpected(c.error());
  const Segments at = joinPath(path, {"privateOptions", "configurationBuilder"});
  // withDraft(nullptr) parses the builder strictly even for a draft module, so a schema fault such
  // as an unrecognized field fails in both modes; the checks below read the parsed value.
  auto parsed = c->withDraft(nullptr).parseRoot("configurationBuilderSchema", builder);
  if (!parsed) return std::unexpected(PrefixIssue(parsed.error(), at, false));
  const json::Value* configuration = objectMember(objectMember(module, "options"), "configuration");
  const FirstByID loggers(listMember(configuration, "loggers"));
  if (const json::Value* bindings = objectMember(&*parsed, "loggerBindings")) {
    // Bindings are visited in byte order of their keys, so of Z and A, A is reported first.
    for (const json::Member& b : bindings->Obj()) {
      const json::Value* logger = loggers.find(b.Key());
      if (logger == nullptr) return failAt(at, {"loggerBindings", Step(b.Key())}, kLoggerMissing);
      std::string_view node = json::TextMember(&b.value, "nodeId");
      std::string_view type = json::TextMember(&b.value, "dataType");
      const json::Value* defined = logger->Find("dataType");
      // Types are compared only when the binding has both a non-empty nodeId and a non-empty
      // dataType; then the logger must have a string dataType equal to it, e.g. Int32 against
      // Float fails.
      if (!node.empty() && !type.empty() &&
          (defined == nullptr || !defined->IsString() || defined->Str() != type)) {
        return failAt(at, {"loggerBindings", Step(b.Key()), "dataType"}, kLoggerType);
      }
    }
  }
  const FirstByID recipes(listMember(configuration, "recipes"));
  if (const json::Value* bindings = objectMember(&*parsed, "recipeBindings")) {
    for (const json::Member& b : bindings->Obj()) {
      const json::Value* recipe = recipes.find(b.Key());
      if (recipe == nullptr) return failAt(at, {"recipeBindings", Step(b.Key())}, kRecipeMissing);
      // A binding value that is not an object names no variables to check.
      if (!b.value.IsObject()) continue;
      const FirstByID variables(listMember(recipe, "variables"));
      for (const json::Member& v : b.value.Obj()) {
        // Variable keys are visited in byte order too, so of v9, v1 and a0 the unknown a0 is
        // reported first.
        if (!variables.contains(v.Key())) {
          return failAt(at, {"recipeBindings", Step(b.Key()), Step(v.Key())}, kRecipeVariable);
        }
      }
    }
  }
  return {};
}

// References of the members `keys` (with their kinds) of every element of the list `name` of
// `owner`, at `at` followed by `steps`, the list name, the index and the member.
template <class... Steps>
base::Status EachElement(const References& refs, const json::Value* owner, std::string_view name,
                         std::initializer_list<std::pair<const char*, Ref>> keys,
                         const pathView& at, Steps... steps) {
  // The first failure is at the lowest element index, and within an element at the first key in
  // the order given, e.g. a utility's feedbackSignalId before its commandId.
  const json::Array& list = listMember(owner, name);
  for (size_t i = 0; i < list.size(); ++i) {
    for (const auto& [key, kind] : keys) {
      if (auto s =
              Reference(refs, kind, json::NonNullMember(&list[i], key), at, steps..., name, i, key);
          !s) {
        return s;
      }
    }
  }
  return {};
}

base::Status Manuals(const References& refs, const json::Value* hmi, const pathView& path) {
  const json::Array& manuals = listMember(hmi, "manuals");
  for (size_t i = 0; i < manuals.size(); ++i) {
    const json::Value* manual = &manuals[i];
    // A manual's own roles are checked before its movement types and custom commands.
    if (auto s = SignalsAndCommands(refs, manual, path, "options", "hmi", "manuals", i); !s) {
      return s;
    }
    const json::Value* movement = objectMember(manual, "movement");
    const json::Value* commands = objectMember(manual, "commands");
    for (const char* direction : {"forward", "reverse"}) {
      std::string_view want = json::TextMember(movement, direction);
      const json::Value* command = refs.commandByID(json::TextMember(commands, direction));
      // A direction without a movement type, or whose command is not one of the module's own (a
      // generated axis channel, for one), is not compared.
      if (want.empty() || command == nullptr) continue;
      std::string_view mode = json::TextMember(command, "mode");
      // "hold-retain" needs a hold command whose latchMs is present and not null, so command bare
      // with latchMs null fails; any other movement type must equal the command's mode exactly.
      bool matches = want == "hold-retain"
                         ? mode == "hold" && json::NonNullMember(command, "latchMs") != nullptr
                         : mode == want;
      if (!matches) {
        return failAt(path,
                      {"options", "hmi", "manuals", static_cast<int64_t>(i), "movement", direction},
                      kMovement);
      }
    }
    if (auto s = EachElement(refs, manual, "customCommands",
                             {{"commandId", Ref::kCommand}, {"feedbackSignalId", Ref::kSignal}},
                             path, "options", "hmi", "manuals", i);
        !s) {
      return s;
    }
  }
  return {};
}

base::Status RefineModule(const base::Result<contract>& c, const json::Value* module,
                          const pathView& path, validationContext* context) {
  // These two run before the id checks, so a nested lookup fault is reported even over a duplicate
  // signal.
  if (auto s = validateNestedListLookups(module, path, context); !s) return s;
  if (auto s = scalarArrayMetadataBounds(module, context); !s) return s;
  for (const char* list : {"signals", "commands", "components", "alarms"}) {
    // Lists are checked in this order, so a repeated signal is reported ahead of a repeated
    // command.
    if (auto s = unique(json::NonNullMember(module, list), "id", {path, {list}}); !s) return s;
  }
  std::optional<AxisChannels> channels;
  // Axis channels are generated only with a context and a loaded contract; otherwise References
  // knows just the module's own ids.
  if (context != nullptr && c) channels = canonicalDraftAxisChannels(*c, module);
  const References refs(module, channels ? &*channels : nullptr);
  if (auto s = Components(refs, module, path); !s) return s;
  if (auto s = EachElement(refs, module, "alarms", {{"signalId", Ref::kSignal}}, path); !s) {
    return s;
  }
  if (auto s = EachElement(refs, module, "commands", {{"feedbackSignalId", Ref::kSignal}}, path);
      !s) {
    return s;
  }
  const json::Value* options = objectMember(module, "options");
  const json::Array& axes = listMember(objectMember(options, "configuration"), "axes");
  for (size_t i = 0; i < axes.size(); ++i) {
    if (auto s = SignalsAndCommands(refs, &axes[i], path, "options", "configuration", "axes", i);
        !s) {
      return s;
    }
  }
  const json::Value* privateOptions = objectMember(module, "privateOptions");
  if (const json::Value* builder =
          privateOptions != nullptr ? privateOptions->Find("configurationBuilder") : nullptr) {
    if (auto s = Builder(c, module, *builder, path); !s) return s;
  }
  const json::Value* hmi = objectMember(options, "hmi");
  if (auto s = Manuals(refs, hmi, path); !s) return s;
  if (auto s =
          EachElement(refs, hmi, "sensors", {{"signalId", Ref::kSignal}}, path, "options", "hmi");
      !s) {
    return s;
  }
  if (auto s = EachElement(refs, hmi, "parameters",
                           {{"signalId", Ref::kSignal}, {"commandId", Ref::kCommand}}, path,
                           "options", "hmi");
      !s) {
    return s;
  }
  return EachElement(refs, hmi, "utilities",
                     {{"feedbackSignalId", Ref::kSignal}, {"commandId", Ref::kCommand}}, path,
                     "options", "hmi");
}

}  // namespace

base::Status refineModuleWithContext(const json::Value* module, const pathView& path,
                                     validationContext* context) {
  return RefineModule(sharedContract(), module, path, context);
}

base::Status refineModuleWithContext(const contract& c, const json::Value* module,
                                     const pathView& path, validationContext* context) {
  return RefineModule(c, module, path, context);
}

}  // namespace authoring
