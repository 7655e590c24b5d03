// The composition pipeline: one fixed order of passes over a working document that nobody else
// holds. What one compilation leaves for the next is stored in the document itself: the managed
// id lists of the configuration builder name the records it generated, so that the next
// compilation replaces them instead of adding them twice.
#include "core/authoring/composition/pipeline.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderbindings.h"
#include "core/authoring/builder/builderevents.h"
#include "core/authoring/builder/builderexpansion.h"
#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/composition/buttontargets.h"
#include "core/authoring/composition/channelgeneration.h"
#include "core/authoring/composition/hmisection.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/composition/recipeselections.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/composition/writelimits.h"
#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/authoring/module/effectchecks.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"

namespace authoring {

namespace {

constexpr char kExpectedObject[] = "Expected object";
constexpr char kExpectedArray[] = "Expected array";
// Returned when a library is given but the contract lacks the component root.
constexpr char kNewerContract[] = "Project components require a newer authoring contract";
// Root whose presence in the contract enables components; without it neither a library nor a
// pageBuilder is expanded.
constexpr char kComponentRoot[] = "builderComponentDefinitionSchema";

// The document's options.configuration, reached through editMember at each level.
json::Value* configurationOf(json::Value& document) {
  return editMember(editMember(&document, "options"), "configuration");
}

// The parse of `value` against `root`, its Issue moved below `prefix`.
base::Result<json::Value> parseBelow(const contract& c, std::string_view root,
                                     const json::Value& value, const Segments& prefix) {
  auto parsed = c.parseRoot(root, value);
  // The issue keeps its content but gets prefix in front of its path, so a fault found inside the
  // configuration is reported from the document root, below options.configuration.
  if (!parsed) return std::unexpected(PrefixIssue(parsed.error(), prefix));
  return parsed;
}

// The keys of privateOptions.configurationBuilder.fieldBindings.
std::vector<std::string> fieldBindingKeys(const json::Value& document) {
  std::vector<std::string> keys;
  const json::Value* bindings =
      objectMember(objectMember(objectMember(&document, "privateOptions"), "configurationBuilder"),
                   "fieldBindings");
  // When any level of the chain is missing or no object, there are no keys.
  if (bindings != nullptr) {
    for (const json::Member& m : bindings->Obj()) keys.emplace_back(m.Key());
  }
  return keys;
}

// The entries of the builder's managed list `key` ("" for one that is no text).
idTextSet managedSet(const json::Value& builder, std::string_view key) {
  idTextSet ids;
  for (const json::Value& id : listMember(&builder, key)) ids.emplace(json::TextOf(&id));
  return ids;
}

// The ids of `records` in order, each once ("" for one that is no text).
json::Value managedList(const json::Value& records) {
  json::Value out = json::Value::NewArray();
  idTextSet seen;
  for (const json::Value& r : listOf(&records)) {
    const std::string_view id = json::TextMember(&r, "id");
    // emplace reports whether the id is new, so records with ids [a, b, a] give [a, b].
    if (seen.emplace(id).second) out.Arr().push_back(textValue(id));
  }
  return out;
}

// The entries of `kept` whose id is not in `previous`, then every generated record.
json::Value merged(const json::Value& kept, const idTextSet& previous,
                   const json::Value& generated) {
  json::Value out = json::Value::NewArray(kept.Arr().size() + generated.Arr().size());
  for (const json::Value& r : kept.Arr()) {
    // Drops the records that the previous compilation generated before adding this run's ones.
    // Kept [x, g], previous {g} and generated [g', h] give [x, g', h], so regenerated records are
    // replaced rather than doubled, and authored records stay ahead of generated ones.
    if (!previous.contains(json::TextMember(&r, "id"))) out.Arr().push_back(r);
  }
  for (const json::Value& r : generated.Arr()) out.Arr().push_back(r);
  return out;
}

// Every value of each axis's "signals" and "commands" names a record of the document's list of
// that name or a generated one.
base::Status checkAxisReferences(const json::Value& document, const json::Value& projected,
                                 const json::Value& signals, const json::Value& commands) {
  struct kind {
    const char* name;
    idTextSet ids;
  };
  // The known ids of each kind come from the document's own list plus the records generated in
  // this run.
  kind kinds[2] = {{"signals", {}}, {"commands", {}}};
  const json::Value* generated[2] = {&signals, &commands};
  for (int k = 0; k < 2; ++k) {
    for (const json::Value& r : listMember(&document, kinds[k].name)) {
      kinds[k].ids.emplace(json::TextMember(&r, "id"));
    }
    for (const json::Value& r : listOf(generated[k])) {
      kinds[k].ids.emplace(json::TextMember(&r, "id"));
    }
  }
  for (const json::Value& axis : listMember(&projected, "axes")) {
    for (const kind& k : kinds) {
      const json::Value* map = objectMember(&axis, k.name);
      if (map == nullptr) continue;
      // Every value of the axis's map must be a known id; the first unknown one ends the check
      // with an error naming the kind and the id.
      for (const json::Member& m : map->Obj()) {
        const std::string_view id = json::TextOf(&m.value);
        if (!k.ids.contains(id)) {
          return base::Fail(fillIn("axis references unknown %s %s", {k.name, id}));
        }
      }
    }
  }
  return {};
}

// A condition of a layout widget may name component inputs and custom variables ("@" and a
// name) because the expansion puts their values in; without an expansion such a text stays as
// written and is analysed as it is, which refuses it.
base::Status checkUnexpandedConditions(const json::Value& widget, pathStack& path) {
  for (std::string_view key : {"visibilityExpression", "enableExpression", "stateExpression"}) {
    const json::Value* text = json::MemberOf(&widget, key);
    // Only text conditions holding '@' are analysed; absent, non-text or '@'-free ones are passed
    // over.
    if (text == nullptr || !text->IsString() || text->Str().find('@') == std::string_view::npos) {
      continue;
    }
    // pathSteps adds the key to path while `at` lives, so an error raised by the analysis points
    // at this condition.
    pathSteps at(path, {key});
    if (base::Status s = effectchecks::booleanExpression(text, path); !s) return s;
  }
  return builderChildren(widget, [&](const json::Value& child, const childPlace& place) {
    // A negative View marks an ordinary child. Otherwise the child is the widget of an item in a
    // synoptic view, and the path spells out views, view index, items, item index and widget.
    if (place.View < 0) {
      pathSteps at(path, {"children", place.Index});
      return checkUnexpandedConditions(child, path);
    }
    pathSteps at(path, {"views", place.View, "items", place.Index, "widget"});
    return checkUnexpandedConditions(child, path);
  });
}

base::Status checkUnexpandedLayout(const json::Value& configuration) {
  pathStack path;
  // Paths start at options.configuration.layoutPages so errors point into the whole document,
  // although the walk receives only the configuration.
  pathSteps base(path, {"options", "configuration", "layoutPages"});
  return layoutSectionWidgets(configuration, path, [&](const json::Value& widget) {
    return checkUnexpandedConditions(widget, path);
  });
}

bool isVersionTwo(const json::Value& configuration) {
  const std::optional<double> version = numeric(json::MemberOf(&configuration, "version"));
  // Only a numeric version equal to 2 counts, so 2.0 counts too.
  return version && *version == 2;
}

// Whether the pipeline expands components in `document`: its first step then parses the
// configuration and puts the result in its place, so the working document may hold the caller's
// configuration instead of a copy that would be read once and dropped.
bool ExpandsComponents(const contract& c, const json::Value& document) {
  // Same condition as `expand` in composeGraphicalDetached, except that there pageBuilder must
  // also be an object.
  return c.Data->Roots.contains(kComponentRoot) &&
         objectMember(objectMember(objectMember(&document, "options"), "configuration"),
                      "pageBuilder") != nullptr;
}

}  // namespace

base::Result<json::Value> CompileGraphicalWithLibrary(const json::Value& document,
                                                      const json::Value& library) {
  // A failure to obtain the shared contract is returned as the compilation's error.
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return compileGraphicalWithLibrary(*c, document, library);
}

base::Result<json::Value> compileGraphicalWithLibrary(const contract& c,
                                                      const json::Value& document,
                                                      const json::Value& library) {
  // With no library entries the compilation is the plain one.
  if (listOf(&library).empty()) return compileGraphical(c, document);
  if (!c.Data->Roots.contains(kComponentRoot)) return base::Fail(kNewerContract);
  // The project's own components are located in the caller's document before anything changes;
  // each step tolerates a missing level.
  const json::Value* own = document.Find("options");
  own = own != nullptr ? own->Find("configuration") : nullptr;
  own = own != nullptr ? own->Find("pageBuilder") : nullptr;
  own = own != nullptr ? own->Find("components") : nullptr;
  auto withLibrary = WithBuilderLibrary(document, library, ExpandsComponents(c, document));
  if (!withLibrary) return withLibrary;
  if (!withLibrary->IsObject()) return Fail({}, kExpectedConfiguration);
  auto compiled = composeGraphicalDetached(c, std::move(*withLibrary));
  if (!compiled) return compiled;
  // After compilation the pageBuilder's components are set to a copy of the project's own list, or
  // to an empty array when it had none, replacing whatever the compiled pageBuilder held there.
  json::Value* pageBuilder = editMember(configurationOf(*compiled), "pageBuilder");
  if (pageBuilder != nullptr && pageBuilder->IsObject()) {
    pageBuilder->Obj().Set("components", own != nullptr ? deepCopy(*own) : json::Value::NewArray());
  }
  return compiled;
}

base::Result<json::Value> compileGraphical(const contract& c, const json::Value& document) {
  // When expansion will parse the configuration and put the result in its place, the configuration
  // is named to cloneJSONSharing as the part the clone may share with the caller.
  auto copy = cloneJSONSharing(
      document, ExpandsComponents(c, document)
                    ? json::MemberOf(objectMember(&document, "options"), "configuration")
                    : nullptr);
  if (!copy) return copy;
  if (!copy->IsObject()) return Fail({}, kExpectedConfiguration);
  return composeGraphicalDetached(c, std::move(*copy));
}

// Runs every pass on a document it owns and returns the final parse of the whole module
// configuration, or the first failure. The order is: expansion, shapes, lowering, resource and
// condition preparation, then, inside one block, configuration parsing, projection, builder
// parsing, channel generation, axes, resources, HMI and write limits, and finally the choice of
// the output configuration.
base::Result<json::Value> composeGraphicalDetached(const contract& c, json::Value document) {
  const parameterRun run;
  if (!document.IsObject()) return Fail({}, kExpectedConfiguration);
  // A null options is allowed; any other non-object is refused at the path "options".
  if (const json::Value* options = document.Find("options");
      options != nullptr && !options->IsNull() && !options->IsObject()) {
    return Fail({"options"}, kExpectedObject);
  }

  // Component expansion.
  std::optional<json::Value> preExpansion;
  std::vector<std::string> expansionBindings;
  const json::Value* pageBuilder = editMember(configurationOf(document), "pageBuilder");
  const bool expand =
      c.Data->Roots.contains(kComponentRoot) && pageBuilder != nullptr && pageBuilder->IsObject();
  if (expand) {
    json::Value& options = *document.Find("options");
    // Expansion works on the parsed configuration. The copy taken right after parsing is the
    // authored form that later replaces the output configuration for version-2 or lowered
    // documents.
    auto parsed = parseBelow(c, "machineConfigurationSchema", *options.Find("configuration"),
                             {"options", "configuration"});
    if (!parsed) return parsed;
    preExpansion = deepCopy(*parsed);
    options.Obj().Set("configuration", std::move(*parsed));
    // Bindings that exist before expansion are remembered so that those added by it can be removed
    // at the end: before {a} and after {a, b} give expansionBindings [b].
    const std::vector<std::string> noted = fieldBindingKeys(document);
    const idTextSet before(noted.begin(), noted.end());
    auto expanded = expandBuilderComponentsDetached(std::move(document));
    if (!expanded) return expanded;
    document = std::move(*expanded);
    if (base::Status s = resolveBuilderTimeFields(document); !s) return std::unexpected(s.error());
    for (std::string& key : fieldBindingKeys(document)) {
      if (!before.contains(key)) expansionBindings.push_back(std::move(key));
    }
  }

  auto shaped = compileInternalShapes(document);
  if (!shaped) return shaped;
  document = std::move(*shaped);
  // Restoring after lowering prefers the pre-expansion copy: with one, this copy is never read.
  std::optional<json::Value> postShapes;
  // Without expansion, the configuration as it stands after shapes is copied as the authored form
  // to restore if lowering happens.
  if (const json::Value* configuration = configurationOf(document);
      !preExpansion && configuration) {
    postShapes = deepCopy(*configuration);
  }

  if (base::Status s = lowerLocalButtonCommands(document); !s) return std::unexpected(s.error());
  auto listLowered = lowerListVariableAuthoring(document);
  if (!listLowered) return std::unexpected(listLowered.error());
  auto indexLowered = lowerIndexedAuthoring(document);
  if (!indexLowered) return std::unexpected(indexLowered.error());
  // Taken before the resource selections and the recipe selections repoint list-driven widgets
  // in place: the saved layout keeps its bindings, as it does when components or lowering
  // restore the authored form. The pre-expansion copy, when there is one, stands in for it.
  const json::Value* authored = configurationOf(document);
  const bool versionTwoLayout =
      authored != nullptr && authored->IsObject() && isVersionTwo(*authored);
  std::optional<json::Value> versionTwo;
  // Without expansion, the version-2 authored form is this copy, taken before resource and recipe
  // selections change widgets in place.
  if (versionTwoLayout && !preExpansion) versionTwo = deepCopy(*authored);
  auto plans = prepareResourceSelections(c, document);
  if (!plans) return std::unexpected(plans.error());
  if (base::Status s = resolveBuilderConditionBindings(document); !s) {
    return std::unexpected(s.error());
  }
  // Lowering makes the output carry an authored configuration: the pre-expansion copy if expansion
  // ran, otherwise the post-shapes one. postShapes is released once restore holds what is needed.
  const bool lowered = *listLowered || *indexLowered;
  std::optional<json::Value> restore;
  if (lowered) restore = preExpansion ? preExpansion : postShapes;
  postShapes.reset();
  // Events are validated only when expansion or lowering changed the document.
  if (lowered || expand) {
    if (base::Status s = validateBuilderEvents(document); !s) return std::unexpected(s.error());
  }

  json::Object& top = document.Obj();
  json::Value* privateOptions = top.Find("privateOptions");
  // privateOptions may be absent or null; any other non-object is refused, and function passwords
  // are removed from an object.
  if (privateOptions != nullptr && !privateOptions->IsNull() && !privateOptions->IsObject()) {
    return Fail({"privateOptions"}, kExpectedObject);
  }
  if (privateOptions != nullptr && privateOptions->IsObject()) {
    privateOptions->Obj().Erase("functionPasswords");
  }
  json::Value* options = top.Find("options");
  const json::Value* rawConfiguration = configurationOf(document);
  // Without options or a configuration there is nothing to compose, and the document goes straight
  // to the final parse.
  if (options == nullptr || !options->IsObject() || rawConfiguration == nullptr ||
      rawConfiguration->IsNull()) {
    return c.parseRoot("machineModuleConfigSchema", document);
  }
  // These three must be arrays: signals and commands are dereferenced for merging below without
  // further checks.
  for (const char* key : {"signals", "commands", "components"}) {
    const json::Value* list = top.Find(key);
    if (list == nullptr || !list->IsArray()) return Fail({key}, kExpectedArray);
  }

  // The working values of the passes end with this block: the final parse, which builds the
  // largest tree of the run, reuses their memory.
  {
    auto parsed = parseBelow(c, "machineConfigurationSchema", *rawConfiguration,
                             {"options", "configuration"});
    if (!parsed) return parsed;
    // The parsed configuration replaces the raw one, so the following passes read the parsed form.
    const json::Value parsedConfiguration = std::move(*parsed);
    options->Obj().Set("configuration", parsedConfiguration);
    // Without expansion nothing substituted component inputs or custom variables, so conditions
    // naming them with '@' must pass the expression analysis as written.
    if (!expand) {
      if (base::Status s = checkUnexpandedLayout(parsedConfiguration); !s) {
        return std::unexpected(s.error());
      }
    }
    if (base::Status s = prepareRecipeSelections(document); !s) return std::unexpected(s.error());
    if (base::Status s = validateNumericWidgetPresentations(document); !s) {
      return std::unexpected(s.error());
    }
    // The parsed configuration is not read again: it becomes the projected one.
    json::Value projected = parsedConfiguration;
    // The projection rewrites the configuration into the version-1 page model, and the projected
    // form becomes the document's configuration for the later passes.
    c.projectPagesInPlace(projected);
    options->Obj().Set("configuration", projected);

    privateOptions = top.Find("privateOptions");
    if (privateOptions == nullptr || !privateOptions->IsObject()) {
      // privateOptions is created when it is missing or no object, so that the builder can be
      // stored.
      privateOptions = &top.Set("privateOptions", json::Value::NewObject());
    }
    json::Value stored = *privateOptions;  // shares the object, which later sets may move
    const json::Value* rawBuilder = stored.Find("configurationBuilder");
    // An absent or null configurationBuilder is parsed as an empty object.
    auto parsedBuilder = parseBelow(
        c, "configurationBuilderSchema",
        rawBuilder != nullptr && !rawBuilder->IsNull() ? *rawBuilder : json::Value::NewObject(),
        {"privateOptions", "configurationBuilder"});
    if (!parsedBuilder) return parsedBuilder;
    const json::Value builder = std::move(*parsedBuilder);
    auto nested = nestedLookupParameters(document);
    if (!nested) return std::unexpected(nested.error());
    numericMetadataLookup lookup = newNumericMetadataLookup(document);
    stored.Obj().Set("configurationBuilder", builder);

    const json::Value* catalogVersion = json::MemberOf(&projected, "variableCatalogVersion");
    // A non-null variableCatalogVersion makes `working` the resolved builder with variable
    // bindings expanded; without it `working` starts as the parsed builder.
    const bool catalog = catalogVersion != nullptr && !catalogVersion->IsNull();
    json::Value working = builder;
    if (catalog) {
      auto resolved = resolvedBuilder(document, builder);
      if (!resolved) return std::unexpected(resolved.error());
      working = std::move(*resolved);
      if (base::Status s = expandVariableBindings(document, working, *nested); !s) {
        return std::unexpected(s.error());
      }
    }
    // The ids this builder generated in the previous compilation, read before anything new is
    // generated; they decide which existing signals and commands are replaced.
    const idTextSet previousSignals = managedSet(working, "managedSignalIds");
    const idTextSet previousCommands = managedSet(working, "managedCommandIds");

    if (base::Status s = ComposeBlockFields(c, document, builder, working, lookup); !s) {
      return std::unexpected(s.error());
    }
    auto channels = GenerateChannels(document, builder, working, *nested);
    if (!channels) return std::unexpected(channels.error());
    json::Value& signals = channels->signals;
    json::Value& commands = channels->commands;
    if (base::Status s = c.composeAxes(document, projected, builder, *plans, signals, commands);
        !s) {
      return std::unexpected(s.error());
    }
    if (base::Status s = finalizeResourceSelections(c, document, projected, builder, working,
                                                    *plans, signals, commands);
        !s) {
      return std::unexpected(s.error());
    }
    if (base::Status s = checkAxisReferences(document, projected, signals, commands); !s) {
      return std::unexpected(s.error());
    }
    // The new managed lists name exactly this run's generated records, so the next compilation can
    // replace them in turn.
    working.Obj().Set("managedSignalIds", managedList(signals));
    working.Obj().Set("managedCommandIds", managedList(commands));
    top.Set("signals", merged(*top.Find("signals"), previousSignals, signals));
    top.Set("commands", merged(*top.Find("commands"), previousCommands, commands));

    // The HMI pass also receives the signal ids managed before this run.
    if (base::Status s = composeHMI(c, document, projected, channels->parameters, previousSignals);
        !s) {
      return std::unexpected(s.error());
    }
    if (base::Status s = compileCanonicalWriteLimits(document); !s) {
      return std::unexpected(s.error());
    }
    // options is fetched again after the passes, and its technical member is removed from the
    // output.
    options = top.Find("options");
    options->Obj().Erase("technical");

    // Fetched again because the sets above may have replaced the privateOptions object.
    stored = *top.Find("privateOptions");
    // With a catalog, the stored builder is the parsed one with only the new managed lists added,
    // so the resolved and expanded bindings of `working` stay out of the saved builder. Otherwise
    // `working` is stored as it is.
    if (catalog) {
      json::Value kept = builder;
      for (const char* key : {"managedSignalIds", "managedCommandIds"}) {
        kept.Obj().Set(key, *working.Find(key));
      }
      stored.Obj().Set("configurationBuilder", kept);
    } else {
      stored.Obj().Set("configurationBuilder", working);
    }

    // The configuration the compiled document carries.
    if (versionTwoLayout) {
      json::Value axes = json::Value::NewArray();
      for (const json::Value& axis : listMember(&projected, "axes")) {
        const std::string_view id = json::TextMember(&axis, "id");
        bool isVirtual = false;
        for (const resourceSelectionPlan& plan : *plans) {
          if (plan.kind == "axis" && plan.virtualID == id) isVirtual = true;
        }
        if (!isVirtual) axes.Arr().push_back(axis);
      }
      json::Value& chosen = preExpansion ? *preExpansion : *versionTwo;
      chosen.Obj().Set("axes", axes);
      options->Obj().Set("configuration", chosen);
    }
    // After lowering, the authored configuration is output with the axes of the configuration the
    // document carries at this point. Because this runs after the version-2 step, it takes
    // precedence when both apply.
    if (restore) {
      if (const json::Value* axes = configurationOf(document)->Find("axes")) {
        restore->Obj().Set("axes", *axes);
      }
      options->Obj().Set("configuration", *restore);
    }
  }

  // Bindings that expansion added are erased from the stored builder, so they are not kept in the
  // output.
  if (json::Value* bindings =
          editMember(editMember(editMember(&document, "privateOptions"), "configurationBuilder"),
                     "fieldBindings");
      bindings != nullptr && bindings->IsObject()) {
    for (const std::string& key : expansionBindings) bindings->Obj().Erase(key);
  }
  // The whole document, parsed against the module schema, is the result.
  return c.parseRoot("machineModuleConfigSchema", document);
}

}  // namespace authoring
