/*
 * Validates an authoring configuration in numbered steps, stopping at the first failure.
 * refineConfigurationWithContext copies the configuration, settles unresolved records, bounds the
 * widgets, and builds a configurationCheck. It then runs Collections, Variables, Layout, Version2,
 * LegacyPages, Rest and the toolbar check in that order. configurationCheck holds the copy, the
 * expanded parameters, lookups over expanded and own parameters and a by-id index of collections.
 * Its access, enter and require helpers check expressions, duplicate ids and references. The
 * configurationIDs set is shared by legacy pages, axes, parameters and shortcuts, so ids must be
 * distinct across all of them; layout items use layoutIDs.
 */
#include "core/authoring/configuration/configurationcheck.h"

#include <string>
#include <unordered_set>

#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/internal/listcolumns.h"
#include "core/authoring/configuration/internal/listwalk.h"
#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/module/referencechecks.h"
#include "core/json/member.h"

namespace authoring {

namespace {

constexpr char kLoggerColumn[] = "Logger display requires an existing text list column";
constexpr char kInternalIdentity[] = "Internal storage identities must be unique";
constexpr char kPanelPages[] = "Panel visibility requires a unique existing ordinary page";
constexpr char kVersion2Pages[] = "Version 2 pages are owned exclusively by layoutPages";
constexpr char kManualAxis[] = "Duplicate manual axis";
constexpr char kDefineAxis[] = "Axis already has a Define block";

using Status = base::Status;

// Steps 4 to 9: unique ids, group slots, value list rows, logger display columns, list column
// sources and variable type members.
Status Collections(configurationCheck& check, const pathView& path) {
  // Every listed collection must have distinct ids within itself. Uniqueness across collections is
  // left to enter in the later steps.
  const json::Value* cfg = &check.configuration;
  for (const char* collection :
       {"linearizations", "linearizationGroups", "axisGroups", "valueLists", "variableGroups",
        "variableTypes", "loggers", "recipes", "synopticAssets"}) {
    if (Status s = unique(json::NonNullMember(cfg, collection), "id", {path, {collection}}); !s) {
      return s;
    }
  }
  // Axes are checked against the slots that axisGroups define, and linearizations against
  // linearizationGroups.
  if (Status s = arrayIssues(json::NonNullMember(cfg, "axisGroups"),
                             json::NonNullMember(cfg, "axes"), {path, {"axes"}});
      !s) {
    return s;
  }
  if (Status s =
          arrayIssues(json::NonNullMember(cfg, "linearizationGroups"),
                      json::NonNullMember(cfg, "linearizations"), {path, {"linearizations"}});
      !s) {
    return s;
  }
  const json::Array& lists = listMember(cfg, "valueLists");
  for (size_t i = 0; i < lists.size(); ++i) {
    if (Status s = unique(json::NonNullMember(&lists[i], "rows"), "id",
                          {path, {"valueLists", static_cast<int64_t>(i), "rows"}});
        !s) {
      return s;
    }
  }
  const json::Array& loggers = listMember(cfg, "loggers");
  for (size_t i = 0; i < loggers.size(); ++i) {
    const json::Value* display = objectMember(&loggers[i], "valueList");
    // A logger without a valueList display has nothing to check.
    if (display == nullptr) continue;
    const json::Value* list = check.byID("valueLists", json::TextMember(display, "listId"));
    std::string_view column = json::TextMember(display, "columnId");
    bool shown = false;
    // The column must exist in the list. If the list declares columns, a declared column must have
    // type "text", while a column that exists without being declared passes. Without declared
    // columns, only "text" passes. Example: columns [{"id":"a","type":"number"}] with columnId "a"
    // is refused.
    if (listColumnExists(list, column)) {
      if (const json::Value* columns = json::NonNullMember(list, "columns")) {
        const FirstByID declared(listOf(columns));
        const json::Value* found = declared.find(column);
        shown = found == nullptr || json::TextMember(found, "type") == "text";
      } else {
        shown = column == "text";
      }
    }
    if (!shown)
      return failAt(path, {"loggers", static_cast<int64_t>(i), "valueList"}, kLoggerColumn);
  }
  if (Status s = validateListColumnSources(cfg, *cfg, path, check.context); !s) return s;
  const json::Array& types = listMember(cfg, "variableTypes");
  for (size_t i = 0; i < types.size(); ++i) {
    // Member paths must be distinct within each variable type.
    if (Status s = unique(json::NonNullMember(&types[i], "members"), "path",
                          {path, {"variableTypes", static_cast<int64_t>(i), "members"}});
        !s) {
      return s;
    }
  }
  return {};
}

// Steps 10 to 12: variable groups, Internal shapes and the first pass over the parameters.
Status Variables(configurationCheck& check, pathStack& path) {
  const json::Value* cfg = &check.configuration;
  // Group visibility and enable expressions are checked; state expressions are not, because the
  // flag is false.
  if (Status s =
          eachElement(path, cfg, "variableGroups",
                      [&](const json::Value& group) { return check.access(&group, path, false); });
      !s) {
    return s;
  }
  // Internal shapes are validated before the per-parameter pass that relies on them.
  if (auto shapes = internalConfigurationShapes(*cfg, path); !shapes) {
    return std::unexpected(shapes.error());
  }
  const json::Value* types = json::NonNullMember(cfg, "variableTypes");
  // The views point into cfg, which outlives this pass.
  std::unordered_set<std::string_view> internalIDs;
  return eachElement(path, cfg, "parameters", [&](const json::Value& p) -> Status {
    if (Status s = validateInternalParameterShape(p, types, path); !s) return s;
    if (const json::Value* internal = objectMember(&p, "internal")) {
      // A second parameter with the same internal.id is refused at that member.
      if (!internalIDs.insert(json::TextMember(internal, "id")).second) {
        return failAt(path, {"internal", "id"}, kInternalIdentity);
      }
    }
    // Each group id is required once, even if the parameter lists it twice.
    const json::Value groups = variableGroupIDs(p);
    for (const json::Value& group : groups.Arr()) {
      if (Status s = check.require("variableGroups", &group, {path, {"groupIds"}}); !s) return s;
    }
    // A missing or empty typeId means an untyped parameter and is not looked up.
    if (const json::Value* type = json::StringMember(&p, "typeId"); type && !type->Str().empty()) {
      if (Status s = check.require("variableTypes", type, {path, {"typeId"}}); !s) return s;
    }
    return check.memberMetadata(&p, path);
  });
}

// Step 13: the version-2 layout.
Status Layout(configurationCheck& check, pathStack& path) {
  const json::Value* cfg = &check.configuration;
  // Ordinary pages are those without a panel. Only these may appear in a panel's pageIds, and each
  // only once, so a panel cannot list itself or another panel.
  std::unordered_set<std::string_view> ordinary;
  for (const json::Value& page : listMember(cfg, "layoutPages")) {
    if (json::NonNullMember(&page, "panel") == nullptr)
      ordinary.insert(json::TextMember(&page, "id"));
  }
  return eachElement(path, cfg, "layoutPages", [&](const json::Value& page) -> Status {
    // Pages, tabs and sections share layoutIDs, so an id must be unique across every level of the
    // layout. Tabs get access checks as well; sections do not.
    if (Status s = check.enter(check.layoutIDs, &page, path); !s) return s;
    if (Status s = check.access(&page, path, false); !s) return s;
    const json::Array& shown = listMember(objectMember(&page, "panel"), "pageIds");
    std::unordered_set<std::string_view> listed;
    for (size_t n = 0; n < shown.size(); ++n) {
      std::string_view id = json::TextOf(&shown[n]);
      if (!ordinary.contains(id) || !listed.insert(id).second) {
        return failAt(path, {"panel", "pageIds", static_cast<int64_t>(n)}, kPanelPages);
      }
    }
    return eachElement(path, &page, "tabs", [&](const json::Value& tab) -> Status {
      if (Status s = check.enter(check.layoutIDs, &tab, path); !s) return s;
      if (Status s = check.access(&tab, path, false); !s) return s;
      return eachElement(path, &tab, "sections", [&](const json::Value& section) -> Status {
        if (Status s = check.enter(check.layoutIDs, &section, path); !s) return s;
        return eachElement(path, &section, "widgets",
                           [&](const json::Value& widget) { return check.widget(&widget, path); });
      });
    });
  });
}

// Step 14: a version-2 configuration keeps no legacy pages.
Status Version2(configurationCheck& check, const pathView& path) {
  // Only a version of exactly 2 is checked, and any other or absent version passes.
  if (numberMember(&check.configuration, "version") != 2.0) return {};
  for (const char* legacy :
       {"pages", "functionPages", "manualPages", "synoptics", "synopticAssets"}) {
    // Any non-empty legacy list is refused, reported at layoutPages.
    if (!listMember(&check.configuration, legacy).empty()) {
      return failAt(path, {"layoutPages"}, kVersion2Pages);
    }
  }
  return {};
}

// Step 15, manual pages: each axis of a section once, and known.
Status ManualAxes(configurationCheck& check, const json::Value& section, pathStack& path) {
  const json::Array& axes = listMember(&section, "axisIds");
  std::unordered_set<std::string_view> listed;
  path.push("axisIds");
  for (size_t k = 0; k < axes.size(); ++k) {
    path.push(static_cast<int64_t>(k));
    // An axis listed twice in one section is refused before its existence is checked.
    if (!listed.insert(json::TextOf(&axes[k])).second) return path.fail(kManualAxis);
    if (Status s = check.require("axes", &axes[k], path); !s) return s;
    path.pop();
  }
  path.pop();
  return {};
}

// Step 15, a block of a define page; `defined` holds the axes that have a Define block.
Status DefineBlock(configurationCheck& check, const json::Value& block,
                   std::unordered_set<std::string_view>& defined, pathStack& path) {
  std::string_view shown = json::TextMember(&block, "template");
  // An empty or absent linearizationId is accepted, but an axis block must name an existing axis.
  // Templates other than these two pass unchecked.
  if (shown == "linearization") {
    const json::Value* id = json::StringMember(&block, "linearizationId");
    if (id != nullptr && !id->Str().empty()) {
      if (Status s = check.require("linearizations", id, {path, {"linearizationId"}}); !s) return s;
    }
  } else if (shown == "axis") {
    const json::Value* axis = json::NonNullMember(&block, "axisId");
    if (Status s = check.require("axes", axis, {path, {"axisId"}}); !s) return s;
    // Two axis blocks with the same axisId are refused, even on different define pages, because
    // defined spans all of LegacyPages.
    if (!defined.insert(json::TextOf(axis)).second) return failAt(path, {"axisId"}, kDefineAxis);
  }
  return {};
}

// Step 15: the legacy manual, define and function pages.
Status LegacyPages(configurationCheck& check, pathStack& path) {
  std::unordered_set<std::string_view> defined;
  for (std::string_view collection : {"manualPages", "pages", "functionPages"}) {
    Status s = eachElement(path, &check.configuration, collection, [&](const json::Value& page) {
      if (Status s = check.enter(check.configurationIDs, &page, path); !s) return s;
      return eachElement(path, &page, "sections", [&](const json::Value& section) -> Status {
        if (Status s = check.enter(check.configurationIDs, &section, path); !s) return s;
        // Manual sections hold axes only and have no blocks.
        if (collection == "manualPages") return ManualAxes(check, section, path);
        return eachElement(path, &section, "blocks", [&](const json::Value& block) -> Status {
          if (Status s = check.enter(check.configurationIDs, &block, path); !s) return s;
          const bool define = collection == "pages";
          // Define blocks go through DefineBlock; function blocks go through check.function with
          // state expressions included.
          if (Status s = define ? DefineBlock(check, block, defined, path)
                                : check.function(&block, path, true);
              !s) {
            return s;
          }
          // Fields take part in id uniqueness only in define blocks and in function blocks with
          // template "time-setting".
          if (!define && json::TextMember(&block, "template") != "time-setting") return {};
          return eachElement(path, &block, "fields", [&](const json::Value& field) {
            return check.enter(check.configurationIDs, &field, path);
          });
        });
      });
    });
    if (!s) return s;
  }
  return {};
}

// Steps 16 to 20: axes, the second pass over the parameters, shortcuts, recipes and synoptic
// overlays.
Status Rest(configurationCheck& check, pathStack& path) {
  const json::Value* cfg = &check.configuration;
  Status s = eachElement(path, cfg, "axes", [&](const json::Value& axis) {
    // Axes enter the shared configurationIDs set, so an axis id must differ from every legacy
    // page, section, block and field id.
    if (Status s = check.enter(check.configurationIDs, &axis, path); !s) return s;
    return unique(json::NonNullMember(&axis, "customCommands"), "id", {path, {"customCommands"}});
  });
  if (!s) return s;
  s = eachElement(path, cfg, "parameters", [&](const json::Value& p) -> Status {
    if (Status s = check.enter(check.configurationIDs, &p, path); !s) return s;
    // Each bound is checked against the expanded parameters. A minimum or maximum in parameter
    // mode is also checked against the configuration's own parameters with the flag set. The
    // stepSource skips this second check.
    for (std::string_view key : {"minimum", "maximum", "stepSource"}) {
      const json::Value* source = json::NonNullMember(&p, key);
      path.push(key);
      if (Status s = NumericSourceIndexed(source, check.expanded(), path, false); !s) return s;
      if (key != "stepSource" && asObject(source) != nullptr &&
          json::TextMember(source, "mode") == "parameter") {
        if (Status s = NumericSourceIndexed(source, check.own(), path, true); !s) return s;
      }
      path.pop();
    }
    return {};
  });
  if (!s) return s;
  s = eachElement(path, cfg, "shortcuts", [&](const json::Value& shortcut) {
    if (Status s = check.enter(check.configurationIDs, &shortcut, path); !s) return s;
    return check.access(&shortcut, path, false);
  });
  if (!s) return s;
  s = eachElement(path, cfg, "recipes", [&](const json::Value& recipe) {
    return unique(json::NonNullMember(&recipe, "variables"), "id", {path, {"variables"}});
  });
  if (!s) return s;
  return eachElement(path, cfg, "synoptics", [&](const json::Value& synoptic) {
    return eachElement(path, &synoptic, "items",
                       [&](const json::Value& item) { return check.legacyOverlay(&item, path); });
  });
}

}  // namespace

// A single shared empty object, built once on first use, for callers that need a reference to one.
const json::Value& emptyObject() {
  static const json::Value empty = json::Value::NewObject();
  return empty;
}

base::Status refineConfigurationWithContext(const json::Value* configuration, const pathView& path,
                                            validationContext* context) {
  // Shares the caller's configuration: a draft's unresolved records are rewritten in it.
  json::Value cfg = configuration != nullptr ? *configuration : json::Value::NewObject();
  // With a context, its expectations settle unresolved records; with none, strictUnresolved
  // handles them. refineConfigurationDraft always supplies a context.
  if (Status s =
          context != nullptr ? context->expectations(cfg, path) : strictUnresolved(&cfg, path);
      !s) {
    return s;
  }
  // Widgets are bounded in the copy before any check reads them.
  if (Status s = boundedConfigurationWidgets(&cfg, path); !s) return s;
  configurationCheck check(context, cfg);
  // The base segments must outlive the path stack built on them.
  const Segments base = path.segments();
  pathStack at(&base);
  if (Status s = Collections(check, at); !s) return s;
  if (Status s = Variables(check, at); !s) return s;
  if (Status s = Layout(check, at); !s) return s;
  if (Status s = Version2(check, at); !s) return s;
  if (Status s = LegacyPages(check, at); !s) return s;
  if (Status s = Rest(check, at); !s) return s;
  return check.toolbar(at);
}

// Looks up the value's id in the given list by "id" and fails with the unknown-reference message
// followed by that id.
base::Status requireItem(const json::Value* value, const json::Value* list, const pathView& path) {
  std::string_view id = json::TextOf(value);
  if (firstWithID(list, id) != nullptr) return {};
  return path.fail(kUnknownReference + std::string(id));
}

// groupIds takes precedence over groupId. Duplicates are dropped and the first occurrence kept, so
// ["a","b","a"] gives ["a","b"]. An empty or absent groupId gives an empty array.
json::Value variableGroupIDs(const json::Value& parameter) {
  json::Value out = json::Value::NewArray();
  if (const json::Value* ids = json::NonNullMember(&parameter, "groupIds")) {
    std::unordered_set<std::string_view> seen;
    for (const json::Value& id : listOf(ids)) {
      if (seen.insert(json::TextOf(&id)).second) out.Arr().push_back(id);
    }
  } else if (const json::Value* id = json::StringMember(&parameter, "groupId");
             id != nullptr && !id->Str().empty()) {
    out.Arr().push_back(*id);
  }
  return out;
}

// parameters holds the expanded parameter list, and expanded_ looks up within it. own_ covers the
// configuration's own parameters list, so checks can tell expanded ids from declared ones.
configurationCheck::configurationCheck(validationContext* context, const json::Value& configuration)
    : context(context),
      configuration(configuration),
      parameters(runParameters(configuration, false, {})->list),
      expanded_(context, &parameters),
      own_(context, json::NonNullMember(&configuration, "parameters")),
      collections_(configuration) {}

base::Status configurationCheck::access(const json::Value* item, const pathView& path, bool state) {
  for (const char* member : {"visibilityExpression", "enableExpression", "stateExpression"}) {
    // Breaking here is enough because stateExpression is last in the list. With state false, only
    // the visibility and enable expressions are checked as boolean.
    if (!state && std::string_view(member) == "stateExpression") break;
    if (Status s = ExpressionReferencesIndexed(json::NonNullMember(item, member), "boolean",
                                               expanded_, {path, {member}});
        !s) {
      return s;
    }
  }
  return {};
}

base::Status configurationCheck::enter(idSet& ids, const json::Value* element,
                                       const pathView& path) {
  std::string_view id = json::TextMember(element, "id");
  // A second insertion of the same id fails, reported at "id" with the id appended.
  if (ids.insert(id)) return {};
  return failAt(path, {"id"}, kDuplicateConfigurationID + std::string(id));
}

const json::Value* configurationCheck::byID(std::string_view collection, std::string_view id) {
  return collections_.find(collection, id);
}

// Like requireItem, but it resolves the id through the collection index built from the
// configuration.
base::Status configurationCheck::require(std::string_view collection, const json::Value* value,
                                         const pathView& path) {
  std::string_view id = json::TextOf(value);
  if (byID(collection, id) != nullptr) return {};
  return path.fail(kUnknownReference + std::string(id));
}

ResourceProperties& configurationCheck::resources() {
  // The resource index is built once, on first use, over a minimal document
  // {"options":{"configuration":…}} and the expanded parameters. document_ is kept as a member
  // because resources_ is built from it.
  if (!resources_) {
    document_ = json::Value::NewObject(1);
    json::Value options = json::Value::NewObject(1);
    options.Obj().Set("configuration", configuration);
    document_.Obj().Set("options", std::move(options));
    resources_.emplace(document_, parameters);
  }
  return *resources_;
}

base::Status refineConfigurationDraft(const json::Value* configuration, const pathView& path,
                                      validationContext* context) {
  // A fresh context stands in when none is given, so drafts always go through the context's
  // expectations rather than strictUnresolved.
  validationContext fresh;
  return refineConfigurationWithContext(configuration, path, context != nullptr ? context : &fresh);
}

}  // namespace authoring
