// The document of the built-in contract: its format, its roots, effects and tables, and the
// places where its effects sit.
#include "core/authoring/engine/builtin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/parse.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testsupport::IsOk;

const json::Value& Document() {
  // The parsed tree is built once on first call and reused by every test; a parsed tree keeps its
  // members sorted, so any check on member order must use DocumentOrder instead.
  static const json::Value doc = J(builtinContractText());
  return doc;
}

// If the shared contract failed to build, this records a test failure and then still reads its
// Data, so every test that depends on the compiled nodes and tables reports the failure.
const contractData& Data() {
  const auto& c = sharedContract();
  EXPECT_THAT(c, IsOk());
  return *c->Data;
}

// Trees are compared by their written JSON text. A write that fails gives the marker "unwritable",
// so the comparison fails with a readable message.
std::string Compact(const json::Value& v) {
  auto text = json::Write(v);
  return text ? *text : "unwritable";
}

// The member names of every object of the text in document order (a parsed tree holds them
// sorted), by the path of the object: its ancestors' member names joined by "/" ("[]" for a list).
const std::map<std::string, std::vector<std::string>>& DocumentOrder() {
  // Built once from a token walk over the raw text, because tokens arrive in source order. For
  // example, the text {"$defs":{"s0":{"properties":{"x":…}}}} gives "" → ["$defs"], "$defs" →
  // ["s0"] and "$defs/s0/properties" → ["x"].
  static const auto order = [] {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> stack;  // the path of each open object or list
    std::string key;                 // the last member name of the innermost object
    auto status = json::Walk(builtinContractText(), [&](const json::Token& t) -> base::Status {
      auto open = [&](const std::string& name) {
        // The outermost object gets the empty path. A child of it gets just its own name, with no
        // leading "/". Deeper children get their parent's path, then "/", then their name.
        stack.push_back(stack.empty()          ? ""
                        : stack.back().empty() ? name
                                               : stack.back() + "/" + name);
        // The name is cleared so that the next container opened directly inside this one does not
        // take the name of the member that held this one.
        key.clear();
      };
      switch (t.kind) {
        case json::TokenKind::kBeginObject:
          open(key);
          // The entry is created even when the object has no members, so an empty object is still
          // recorded under its path.
          out[stack.back()];
          break;
        case json::TokenKind::kBeginArray:
          // A list held by a member is filed under that member's name. "[]" is used only when no
          // member name is pending, as for a list nested directly in a list.
          open(key.empty() ? "[]" : key);
          break;
        case json::TokenKind::kEndObject:
        case json::TokenKind::kEndArray:
          // Objects and lists share one stack, so any closer pops exactly the path that its
          // matching opener pushed.
          stack.pop_back();
          break;
        case json::TokenKind::kKey:
          key = t.text;
          // Names are appended as they occur, so a member name written twice in one object would
          // be listed twice.
          out[stack.back()].push_back(key);
          break;
        default:
          break;
      }
      return {};
    });
    // A failed walk is reported, but whatever was collected up to that point is still cached and
    // returned.
    EXPECT_THAT(status, IsOk());
    return out;
  }();
  return order;
}

std::vector<std::string> Keys(const std::string& path) {
  // An unknown path gives an empty list rather than an error, so an equality check against the
  // expected names fails with a diff.
  auto it = DocumentOrder().find(path);
  return it == DocumentOrder().end() ? std::vector<std::string>{} : it->second;
}

// Where the text leaves two-space indentation: each line one level deeper than the line that
// opens its object or list, closing lines at the level of their opening line, a final line feed.
std::vector<std::string> IndentationFaults(std::string_view text) {
  // An empty result means the text meets every rule. Each entry names one line that breaks a rule,
  // so a failing comparison prints them all.
  std::vector<std::string> out;
  // The text must end with the closing brace and exactly one line feed. Because of that final line
  // feed, the loop below never meets an empty last line.
  if (!text.ends_with("}\n")) out.push_back("no final line feed after the closing brace");
  std::vector<size_t> open;  // the indentation of each open object or list
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line with no line feed runs to the end of the text. Setting `at` one past it then
    // ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    const size_t indent = line.find_first_not_of(' ');
    // find_first_not_of gives npos for an empty or all-space line, so such lines are reported and
    // take no part in the depth tracking.
    if (indent == std::string_view::npos || line.ends_with(' ')) {
      out.push_back("line " + std::to_string(number) + " is blank or ends in a blank");
      continue;
    }
    // The expected indentation is two more than that of the line that opened the innermost
    // container, or 0 at the top level.
    size_t want = open.empty() ? 0 : open.back() + 2;
    // A closing line must sit at its opener's indentation and closes that container. For example,
    // after `  "a": [` at indent 2, elements are expected at 4 and the closing `  ]` at 2.
    if (line[indent] == '}' || line[indent] == ']') {
      want = open.empty() ? 0 : open.back();
      if (!open.empty()) open.pop_back();
    }
    if (indent != want) {
      out.push_back("line " + std::to_string(number) + " is indented " + std::to_string(indent));
    }
    // Only a line ending in "{" or "[" opens a level. A one-line "[]" or "{}" value ends in its
    // closer and starts with a quote, so it neither opens nor closes a level.
    if (line.ends_with('{') || line.ends_with('[')) open.push_back(indent);
  }
  return out;
}

std::vector<std::string> Words(std::string_view text) {
  // Splits on any whitespace, so expected lists can be written as wrapped raw strings with any
  // line breaks and indentation.
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(BuiltinContractText, IsIndentedJSONWithItsMembersInOrder) {
  const std::string_view text = builtinContractText();
  // The expected value is empty, so on failure gtest prints every fault line.
  EXPECT_EQ(IndentationFaults(text), std::vector<std::string>{});
  // The top-level member names must appear in the text in exactly this order.
  EXPECT_EQ(Keys(""), (std::vector<std::string>{"$schema", "x-vorn-format", "roots", "effects",
                                                "tables", "$defs"}));
  // The declared JSON Schema dialect must match this text exactly.
  EXPECT_EQ(Document().Find("$schema")->Str(), "https://json-schema.org/draft/2020-12/schema");
  // The value is compared as written text, so it must be the bare number 1 and not a string.
  EXPECT_EQ(Compact(*Document().Find("x-vorn-format")), "1");
}

// The order in which a node's plan names other nodes: the order of their first definition.
std::vector<std::string> Named(const json::Value& plan) {
  // Gives node ids from a node's "x-vorn" plan. For an object, they are the field targets in the
  // plan's "order" list, then its catchall. Then come key, inner and options, each only if
  // present. For example, a record plan with "key":"s4" and "inner":"s5" gives [s4, s5].
  std::vector<std::string> out;
  auto text = [&](const char* key) {
    if (const json::Value* v = plan.Find(key)) out.emplace_back(v->Str());
  };
  if (const json::Value* order = plan.Find("order")) {
    for (const json::Value& name : order->Arr()) {
      // Each name in "order" is looked up under "fields" to find the node id that the field points
      // at.
      out.emplace_back(plan.Find("fields")->Find(name.Str())->Str());
    }
    text("catchall");
  }
  text("key");
  text("inner");
  if (const json::Value* options = plan.Find("options")) {
    for (const json::Value& o : options->Arr()) out.emplace_back(o.Str());
  }
  return out;
}

// The references of a node's schema keywords, in document order.
std::vector<std::string> Referenced(const std::string& id, const json::Value& node) {
  // Collects "$ref" targets in the order the schema text writes them: property targets first, then
  // additionalProperties, items, the node's own "$ref", and finally each anyOf entry.
  std::vector<std::string> out;
  auto add = [&](const json::Value* v) {
    // Members that are not objects, such as a boolean additionalProperties, have no reference and
    // are skipped.
    if (v == nullptr || !v->IsObject()) return;
    if (const json::Value* ref = v->Find("$ref")) out.emplace_back(ref->Str());
  };
  if (const json::Value* props = node.Find("properties")) {
    // Property names are taken from DocumentOrder because iterating the parsed object would give
    // them in sorted order, not text order.
    for (const std::string& name : Keys("$defs/" + id + "/properties")) add(props->Find(name));
  }
  add(node.Find("additionalProperties"));
  add(node.Find("items"));
  add(&node);
  if (const json::Value* any = node.Find("anyOf")) {
    for (const json::Value& v : any->Arr()) add(&v);
  }
  return out;
}

// "Twice" means each link between nodes is written both in the "x-vorn" plan and as a schema
// "$ref". This test checks that the two agree and that ids follow first use.
TEST(BuiltinContractText, NumbersNodesInOrderOfFirstDefinitionAndWritesEachReferenceTwice) {
  const json::Value& defs = *Document().Find("$defs");
  std::vector<std::string> ids = Keys("$defs");
  // Definition ids must run s0, s1, s2, … in text order. ASSERT stops at the first gap, because
  // the walk below relies on that numbering.
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], "s" + std::to_string(i));

  std::vector<std::string> first;
  std::set<std::string> seen;
  // A depth-first, pre-order walk. The generic lambda takes itself as `self` so that it can
  // recurse. `seen` makes shared nodes and cycles visited only once, at their first meeting.
  auto visit = [&](auto& self, const std::string& id) -> void {
    if (!seen.insert(id).second) return;
    first.push_back(id);
    for (const std::string& to : Named(*defs.Find(id)->Find("x-vorn"))) self(self, to);
  };
  // Roots are walked in text order, and each root's value is the id of its node.
  for (const std::string& root : Keys("roots")) {
    visit(visit, std::string(Document().Find("roots")->Find(root)->Str()));
  }
  // If the pre-order sequence equals the id list, every definition is reachable and is numbered at
  // the point it was first reached.
  EXPECT_EQ(first, ids) << "every node is reachable from a root, numbered where first met";

  for (const json::Member& m : defs.Obj()) {
    SCOPED_TRACE(std::string(m.Key()));
    const json::Value& plan = *m.value.Find("x-vorn");
    std::vector<std::string> named = Named(plan);
    // Referenced reads no member that names a record's key node. Named lists that key first for a
    // record, so it is dropped before comparing.
    if (plan.Find("kind")->Str() == "ZodRecord") named.erase(named.begin());  // the key node
    // Plan ids are bare, like "s3", while schema references are written as "#/$defs/s3".
    for (std::string& id : named) id = "#/$defs/" + id;
    EXPECT_EQ(Referenced(std::string(m.Key()), m.value), named);
  }
}

TEST(BuiltinContractText, HasExactlyTheKnownRootsSorted) {
  const auto want = Words(R"(
    alarmDefinitionSchema authPermissionSchema axisArrayBindingSchema builderActionSchema
    builderBooleanSchema builderBoxSchema builderComponentDefinitionSchema
    builderConditionBindingsSchema builderDocumentSchema builderEventsSchema
    builderExpressionSourceSchema builderImageAnchorSchema builderInputSchema
    builderInputValueSchema builderLayoutSchema builderLengthSchema
    builderListReferenceOperandsSchema builderListSourceSchema builderLocalSourceSchema
    builderMeasuredLengthSchema builderNumberSchema builderOverrideSchema
    builderOverrideValueSchema builderPropertySchema builderQuerySchema builderReferenceSchema
    builderResponsiveSchema builderSourceSchema builderSpaceSchema builderStateBindingsSchema
    builderStringSchema builderStyleSchema builderTrackSchema commandDefinitionSchema
    commandPayloadSchema compiledCommandLimitsSchema compiledInternalVariableSchema
    configurationBuilderSchema defineBlockSchema defineFieldSchema definePageSchema
    defineSectionSchema graphicalAxisBindingSchema graphicalAxisSchema
    graphicalAxisStructureBindingSchema graphicalFieldBindingSchema graphicalParameterSchema
    guardedCommandsSchema historyPolicySchema indexedParameterSourceSchema
    indexedPathSegmentSchema indexedPathSourceSchema indexedReferenceIndexSchema
    indexedSourceOperandsSchema internalInitialValueSchema internalVariableSchema
    linearizationBindingSchema localeCodeSchema localizationSchema
    machineAlarmCatalogEntrySchema machineAlarmConfigurationSchema
    machineAlarmOpcuaBindingSchema machineAlarmStorageSchema machineArrayGroupSchema
    machineBooleanExpressionSchema machineButtonCommandSourceSchema
    machineChartLiveSeriesSchema machineChartReferenceLineSchema
    machineChartSeriesOptionsSchema machineComponentSchema machineConfigurationDraftSchema
    machineConfigurationSchema machineContainerLayoutSchema machineFunctionBlockSchema
    machineFunctionPageSchema machineFunctionSectionSchema
    machineHistoryDurationRetentionSchema machineHistoryDurationUnitSchema
    machineHistoryRetentionSchema machineHistoryStorageSchema machineHmiAxisButtonIconSchema
    machineHmiAxisButtonSchema machineHmiAxisButtonsSchema machineHmiAxisCapabilitiesSchema
    machineHmiAxisCustomCommandIconSchema machineHmiAxisCustomCommandSchema
    machineHmiAxisMovementSchema machineHmiManualCommandsSchema machineHmiManualSchema
    machineHmiManualSignalsSchema machineHmiParameterSchema machineHmiSchema
    machineHmiSensorSchema machineHmiSynopticItemSchema machineHmiSynopticSchema
    machineHmiUtilitySchema machineLayoutPageSchema machineLinearizationSchema
    machineLoggerDefinitionSchema machineLoggerDurationUnitSchema machineLoggerStorageSchema
    machineManualPageSchema machineManualSectionSchema machineModuleConfigSchema
    machineModuleDraftConfigSchema machineNumericValueSourceSchema machineOptionsSchema
    machinePageBadgeSchema machinePageContainerWidgetSchema machinePageHeightSchema
    machinePageInlineWidgetSchema machinePageLeafWidgetSchema machinePageSectionSchema
    machinePageSynopticWidgetSchema machinePageTabSchema machinePageTabsWidgetSchema
    machinePageWidgetSchema machineRecipeDefinitionSchema machineRecipeVariableSchema
    machineRuntimePanelSchema machineShortcutIconSchema machineShortcutSchema
    machineSynopticAssetSchema machineSynopticPlacementSchema machineSynopticViewSchema
    machineToolbarIconSchema machineToolbarItemSchema machineToolbarStandardTargetSchema
    machineValueListColumnSchema machineValueListRowSchema machineValueListSchema
    machineWidgetLayoutSizeSchema numericPresentationSchema opcuaDataTypeSchema
    pageWidgetIconSchema projectIconIdSchema projectIconLibrarySchema projectIconNodeSchema
    projectIconSchema signalDefinitionSchema signalValueSchema technicalAxisGroupSchema
    technicalAxisSchema technicalMachineProfileSchema unresolvedArrayMemberSchema
    unresolvedVariableSchema variableGroupSchema variableMemberMetadataSchema
    variableTypeMemberSchema variableTypeSchema widgetNumericPresentationSchema)");
  // Checking the size of the literal catches a word lost or merged when editing the list.
  ASSERT_EQ(want.size(), 151u);
  // Keys gives text order, so equality with this alphabetical list also requires the roots to be
  // written sorted.
  EXPECT_EQ(Keys("roots"), want);
}

TEST(BuiltinContractText, ListsExactlyTheEffectsItsNodesUse) {
  const auto want = Words(R"(
    alarm-configuration boolean-expression bounded-widget-tree builder-box
    builder-property-count builder-query-range builder-style builder-visual-content
    canonical-command-limit chart-live-source custom-permissions define-field
    graphical-parameter guarded-command-catalog history-duration hmi-parameter
    indexed-command-binding indexed-member-path indexed-operand-count indexed-path-member
    indexed-signal-binding internal-initial-value linearization-decimals machine-configuration
    machine-configuration-draft machine-hmi machine-module machine-module-draft machine-options
    machine-page-height manual-command-mode numeric-expression numeric-format numeric-scaling
    project-icon-coordinate project-icon-library technical-profile typed-catalog-appearance
    value-list-columns value-list-row variable-member-metadata variable-member-metadata-path
    variable-member-metadata-record)");
  ASSERT_EQ(want.size(), 43u);
  std::vector<std::string> listed;
  // "effects" is a list of strings, read here in text order.
  for (const json::Value& e : Document().Find("effects")->Arr()) listed.emplace_back(e.Str());
  EXPECT_EQ(listed, want);

  std::set<std::string> used;
  std::map<std::string, int> phases;
  // Only Effects nodes count. Comparing the set with the list shows that the list is sorted, that
  // it names every effect in use, and that it names no unused effect.
  for (const node& n : Data().Nodes) {
    if (n.Kind != nodeKind::Effects) continue;
    used.insert(n.Plan.Effect);
    // Counts each effect node under the key "phase effect", for example "preprocess
    // bounded-widget-tree".
    ++phases[n.Plan.Phase + " " + n.Plan.Effect];
  }
  EXPECT_EQ(std::vector<std::string>(used.begin(), used.end()), want);
  // The phases of the three preprocess effect nodes and the one transform.
  EXPECT_EQ(phases["preprocess bounded-widget-tree"], 2);
  EXPECT_EQ(phases["preprocess linearization-decimals"], 1);
  EXPECT_EQ(phases["transform manual-command-mode"], 1);
  // Every phase must be refinement, preprocess or transform. The three effects that run as
  // preprocess or transform must never also appear as refinements.
  for (const auto& [key, count] : phases) {
    const bool refinement = key.starts_with("refinement ");
    EXPECT_TRUE(refinement || key.starts_with("preprocess ") || key.starts_with("transform "))
        << key;
    if (refinement) {
      EXPECT_NE(key, "refinement bounded-widget-tree");
      EXPECT_NE(key, "refinement linearization-decimals");
      EXPECT_NE(key, "refinement manual-command-mode");
    }
  }
}

// The nodes that a value at `path` below root `root` meets, through wrappers, unions and
// effects: "[]" steps into a list element, "{}" into a record entry, "{key}" into a record key.
std::set<int32_t> NodesAt(const std::string& root, const std::vector<std::string>& path) {
  // `at` is the set of nodes a value reaches at the current depth. It starts from the root's node
  // and is replaced at each path step.
  const contractData& d = Data();
  std::set<int32_t> at;
  auto expand = [&](auto& self, int32_t id) -> void {
    // Negative ids are skipped. The insert check stops loops and repeated work when unions or
    // wrappers share nodes.
    if (id < 0 || !at.insert(id).second) return;
    const node& n = d.Nodes[static_cast<size_t>(id)];
    // A union reaches all of its options. Other kinds that are not containers reach their inner
    // node. Objects, lists and records stop here, because entering them needs a path step.
    if (n.Kind == nodeKind::Union || n.Kind == nodeKind::DiscriminatedUnion) {
      for (int32_t o : n.OptionNodes) self(self, o);
    } else if (n.Kind != nodeKind::Object && n.Kind != nodeKind::Array &&
               n.Kind != nodeKind::Record) {
      self(self, n.InnerNode);
    }
  };
  // The root's value goes through d.find to get the index into Nodes.
  expand(expand, d.find(d.Roots.at(root)));
  // Each step keeps only the children that match. For example, "[]" follows a list's element node,
  // and a name follows an object field of that name. If no node matches, the set ends up empty.
  for (const std::string& step : path) {
    std::set<int32_t> next;
    for (int32_t id : at) {
      const node& n = d.Nodes[static_cast<size_t>(id)];
      if (n.Kind == nodeKind::Array && step == "[]") next.insert(n.InnerNode);
      if (n.Kind == nodeKind::Record && step == "{}") next.insert(n.InnerNode);
      if (n.Kind == nodeKind::Record && step == "{key}") next.insert(n.KeyNode);
      // Only object nodes go on to match the step against their field names.
      if (n.Kind != nodeKind::Object) continue;
      for (const node::field& f : n.OrderedFields) {
        if (f.Name.Str() == step) next.insert(f.Node);
      }
    }
    at.clear();
    // Each child reached is expanded again through wrappers and unions before the next step.
    for (int32_t id : next) expand(expand, id);
  }
  return at;
}

// Splits a path such as "options.hmi.parameters[].minimum.path[].name" into the steps options,
// hmi, parameters, [], minimum, path, [], name. "memberMetadata{key}" becomes memberMetadata and
// {key}. An empty path gives no steps, which means the root itself.
std::set<std::string> EffectsAt(const std::string& root, const std::string& path) {
  std::set<std::string> out;
  std::vector<std::string> steps;
  std::string step;
  for (char c : path) {
    if (c == '.' || c == '[' || c == '{') {
      if (!step.empty()) steps.push_back(step);
      // A "." only ends the current name. A bracket also starts a step that keeps the bracket, so
      // "[" and "]" join to form "[]".
      step = c == '.' ? "" : std::string(1, c);
    } else {
      step += c;
      if (c == ']' || c == '}') {
        steps.push_back(step);
        step.clear();
      }
    }
  }
  // Pushes the trailing name, which no separator ended.
  if (!step.empty()) steps.push_back(step);
  // The reached set includes every wrapper around the node at the path, so an effect that encloses
  // that node is found as well.
  for (int32_t id : NodesAt(root, steps)) {
    const node& n = Data().Nodes[static_cast<size_t>(id)];
    if (n.Kind == nodeKind::Effects) out.insert(n.Plan.Effect);
  }
  return out;
}

TEST(BuiltinContractEffects, SitWhereTheDocumentsNeedThem) {
  const std::string module = "machineModuleConfigSchema";
  struct Case {
    std::string root, path, effect;
  };
  // Each case names a root, a dotted path below it, and one effect that must be among the effects
  // met there.
  const Case cases[] = {
      {"machineAlarmConfigurationSchema", "", "alarm-configuration"},
      {"machineBooleanExpressionSchema", "", "boolean-expression"},
      {"machinePageWidgetSchema", "", "bounded-widget-tree"},
      {"machinePageInlineWidgetSchema", "", "bounded-widget-tree"},
      {"machinePageInlineWidgetSchema", "", "builder-visual-content"},
      {"builderBoxSchema", "", "builder-box"},
      {module, "options.hmi.parameters[].minimum.listReferences", "builder-property-count"},
      {module, "options.configuration.layoutPages[].inputBindings.visibilityExpression.properties",
       "builder-property-count"},
      {"builderQuerySchema", "", "builder-query-range"},
      {module, "options.configuration.layoutPages[].tabs[].sections[].responsive[]",
       "builder-query-range"},
      {"builderStyleSchema", "", "builder-style"},
      {"compiledCommandLimitsSchema", "commands[]", "canonical-command-limit"},
      {module, "options.configuration.functionPages[].sections[].blocks[].liveSeries[].source",
       "chart-live-source"},
      {module, "options.configuration.permissions", "custom-permissions"},
      {"defineFieldSchema", "", "define-field"},
      {"graphicalParameterSchema", "", "graphical-parameter"},
      {"compiledCommandLimitsSchema", "", "guarded-command-catalog"},
      {"guardedCommandsSchema", "", "guarded-command-catalog"},
      {"machineHistoryDurationRetentionSchema", "", "history-duration"},
      {"machineHmiParameterSchema", "", "hmi-parameter"},
      {"commandDefinitionSchema", "", "indexed-command-binding"},
      {module, "options.configuration.unresolvedArrayMembers[].memberPath", "indexed-member-path"},
      {module, "options.hmi.parameters[].minimum.indexedReferences", "indexed-operand-count"},
      {module, "options.hmi.parameters[].minimum.path[].name", "indexed-path-member"},
      {"signalDefinitionSchema", "", "indexed-signal-binding"},
      {"internalInitialValueSchema", "", "internal-initial-value"},
      {"machineLinearizationSchema", "", "linearization-decimals"},
      {"machineConfigurationSchema", "", "machine-configuration"},
      {module, "options.configuration", "machine-configuration"},
      {"machineConfigurationDraftSchema", "", "machine-configuration-draft"},
      {"machineModuleDraftConfigSchema", "options.configuration", "machine-configuration-draft"},
      {"machineHmiSchema", "", "machine-hmi"},
      {module, "", "machine-module"},
      {"machineModuleDraftConfigSchema", "", "machine-module-draft"},
      {"machineOptionsSchema", "", "machine-options"},
      {"machineModuleDraftConfigSchema", "options", "machine-options"},
      {"machinePageHeightSchema", "", "machine-page-height"},
      {module, "options.configuration.axes[].customCommands[].mode", "manual-command-mode"},
      {module, "options.hmi.parameters[].minimum.expression", "numeric-expression"},
      {module, "signals[].format", "numeric-format"},
      {module, "commands[].scalingFormula", "numeric-scaling"},
      {module, "options.configuration.iconLibrary[].nodes[].attrs.cx", "project-icon-coordinate"},
      {"projectIconLibrarySchema", "", "project-icon-library"},
      {"technicalMachineProfileSchema", "", "technical-profile"},
      {module, "options.technical", "technical-profile"},
      {module, "options.configuration.pageBuilder.components[].root.appearance",
       "typed-catalog-appearance"},
      {"machineValueListSchema", "", "value-list-columns"},
      {"machineValueListRowSchema", "", "value-list-row"},
      {"variableMemberMetadataSchema", "", "variable-member-metadata"},
      {module, "options.configuration.parameters[].memberMetadata{key}",
       "variable-member-metadata-path"},
      {module, "options.configuration.parameters[].memberMetadata",
       "variable-member-metadata-record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " at " + c.path);
    // This tests membership, so other effects may sit at the same place. For example, the inline
    // widget root carries two effects.
    EXPECT_TRUE(EffectsAt(c.root, c.path).contains(c.effect));
  }
  // These two exact checks show that the lookup does not gather unrelated effects. The scaling
  // formula meets only its own effect, and a plain label meets none.
  EXPECT_EQ(EffectsAt(module, "commands[].scalingFormula"),
            std::set<std::string>{"numeric-scaling"});
  EXPECT_EQ(EffectsAt(module, "signals[].label"), std::set<std::string>{});
}

TEST(BuiltinContractRoots, ShareTheNodesThatMeanOneThing) {
  const auto& roots = Data().Roots;
  // Equal root values mean the roots refer to one shared node rather than to equal copies.
  EXPECT_EQ(roots.at("machineAlarmStorageSchema"), roots.at("machineHistoryStorageSchema"));
  EXPECT_EQ(roots.at("machineAlarmStorageSchema"), roots.at("machineLoggerStorageSchema"));
  EXPECT_EQ(roots.at("machineHistoryDurationUnitSchema"),
            roots.at("machineLoggerDurationUnitSchema"));
  auto inner = [&](const char* root) {
    const node& n = Data().Nodes[static_cast<size_t>(Data().find(roots.at(root)))];
    // Both configuration roots must be effect nodes. Their effects differ, but they must wrap the
    // same Plan.Inner.
    EXPECT_EQ(n.Kind, nodeKind::Effects) << root;
    return n.Plan.Inner;
  };
  EXPECT_EQ(inner("machineConfigurationSchema"), inner("machineConfigurationDraftSchema"));
}

// Rows of a table as its columns' texts, read from the same pipe-separated rows in which the
// tables are documented; an empty cell is a member that the row does not have.
json::Value Table(const std::vector<std::string>& columns, std::string_view rows) {
  // Lines without a "|", such as the blank lines of a raw string, are skipped. Each row must have
  // at least as many cells as there are columns, or cells.at throws.
  json::Value out = json::Value::NewArray();
  std::istringstream in{std::string(rows)};
  for (std::string line; std::getline(in, line);) {
    if (line.find('|') == std::string::npos) continue;
    std::vector<std::string> cells;
    // The text before the first "|" is dropped. Because getline stops at the end of input, the
    // trailing "|" adds no extra empty cell.
    std::istringstream cellsIn(line.substr(line.find('|') + 1));
    for (std::string cell; std::getline(cellsIn, cell, '|');) {
      // For a cell of only spaces, find_first_not_of gives npos, so the whole cell is erased. The
      // next erase then removes from 0, which leaves it empty.
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    json::Value row = json::Value::NewObject();
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string& cell = cells.at(i);
      if (cell.empty()) continue;
      std::string path = columns[i];
      json::Value* at = &row;
      // A column name such as "read.memberPath" puts the value under a nested object "read",
      // created on first use and shared by the later "read.*" columns of the same row. Only the
      // first dot is split.
      if (auto dot = path.find('.'); dot != std::string::npos) {
        std::string outer = path.substr(0, dot);
        if (at->Find(outer) == nullptr) at->Obj().Set(outer, json::Value::NewObject());
        at = at->Find(outer);
        path = path.substr(dot + 1);
      }
      // Text made only of digits becomes a number. For example, "4294967295" becomes 4294967295.0.
      // Signed or decimal text and type names such as "Float" stay strings, while "true" and
      // "false" become booleans.
      const bool number = cell.find_first_not_of("0123456789") == std::string::npos;
      json::Value v = number            ? json::Value::Double(std::stod(cell))
                      : cell == "true"  ? json::Value::Bool(true)
                      : cell == "false" ? json::Value::Bool(false)
                                        : json::Value::String(cell);
      at->Obj().Set(path, v);
    }
    out.Arr().push_back(row);
  }
  return out;
}

TEST(BuiltinContractTables, HoldTheAxisAndLinearizationRoles) {
  const json::Value define = Table({"role", "group", "label", "kind", "dataType", "memberPath",
                                    "minimum", "maximum", "step", "unitSource"},
                                   R"(
| enabled | actuation | Enabled | boolean | Boolean | enabled | | | | |
| actuationType | actuation | Actuation type | number | Enum | actuation.actuationType | 0 | 1 | 1 | |
| forwardMovementType | actuation | Forward movement type | number | Enum | actuation.forwardMovement.movementType | 1 | 3 | 1 | |
| forwardTimeHoldToLatch | actuation | Forward hold-to-latch time | number | UInt32 | actuation.forwardMovement.timeHoldToLatch | 0 | 4294967295 | 1 | |
| reverseMovementType | actuation | Reverse movement type | number | Enum | actuation.backwardMovement.movementType | 1 | 3 | 1 | |
| reverseTimeHoldToLatch | actuation | Reverse hold-to-latch time | number | UInt32 | actuation.backwardMovement.timeHoldToLatch | 0 | 4294967295 | 1 | |
| speedMaximum | motor | Maximum speed | number | Float | speedReferenceManager.maxSpeed | | | | speed |
| speedMinimum | motor | Minimum speed | number | Float | speedReferenceManager.minSpeed | | | | speed |
| speedAcceleration | motor | Acceleration | number | Float | speedReferenceManager.acceleration | | | | |
| speedDeceleration | motor | Deceleration | number | Float | speedReferenceManager.deceleration | | | | |
| speedMaximumPulse | motor | Maximum pulse speed | number | Int16 | speedReferenceManager.maxSpeedPulse | | | 1 | |
| positionerStopRange | positioner | Stop range | number | Float | positioner.stopRange | | | | position |
| positionerToleranceRange | positioner | Tolerance range | number | Float | positioner.toleranceRange | | | | position |
| positionerDeceleration | positioner | Deceleration | number | Float | positioner.deceleration | | | | |
| positionerMaximumSpeed | positioner | Maximum speed | number | Float | positioner.maxSpeed | | | | speed |
| positionerMinimumSpeed | positioner | Minimum speed | number | Float | positioner.minSpeed | | | | speed |
| positionerDelayInPosition | positioner | Delay in position | number | Int16 | positioner.delayInPosition | | | 1 | |
| extraStrokeActualQuoteForward | extrastroke | Forward position | number | Float | extrastroke.actualQuoteForward | | | | position |
| extraStrokeActualQuoteReverse | extrastroke | Reverse position | number | Float | extrastroke.actualQuoteBackward | | | | position |
| extraStrokeDeceleration | extrastroke | Deceleration | number | Float | extrastroke.deceleration | | | | |
| extraStrokeStopRange | extrastroke | Stop range | number | Float | extrastroke.stopRange | | | | position |
| extraStrokeDesiredSpeed | extrastroke | Desired speed | number | Float | extrastroke.speedSetpoint | | | | speed |
| extraStrokeMaximumSpeed | extrastroke | Maximum speed | number | Float | extrastroke.maxSpeed | | | | speed |
| extraStrokeMinimumSpeed | extrastroke | Minimum speed | number | Float | extrastroke.minSpeed | | | | speed |
)");
  const json::Value operational =
      Table({"role", "read.structure", "read.memberPath", "read.dataType", "write.structure",
             "write.memberPath", "write.dataType"},
            R"(
| forwardManualCommand | status | actuation.forwardMovement.manualCommand | Boolean | | | |
| reverseManualCommand | status | actuation.backwardMovement.manualCommand | Boolean | | | |
| driveErrorCode | in | diagnostics.driveErrorCode | UInt32 | | | |
| axisErrorCode | in | diagnostics.axisErrorCode | UInt32 | | | |
| motorCurrent | in | diagnostics.motorCurrent | Int16 | | | |
| digitalInput | in | digitalIN | UInt32 | | | |
| analogInput | in | analogIN | Int16 | | | |
| digitalOutput | out | digitalOUT | UInt32 | | | |
| forward | status | actuation.forward | Boolean | status | actuation.forwardSB | Boolean |
| reverse | status | actuation.backward | Boolean | status | actuation.backwardSB | Boolean |
| speed | status | speedReferenceManager.speed | Float | | | |
| setpointReached | status | speedReferenceManager.setpointReached | Boolean | | | |
| speedSetpoint | program | speedReferenceManager.manualSpeed | Float | program | speedReferenceManager.manualSpeed | Float |
| programSpeedSetpoint | program | speedReferenceManager.speedSetpoint | Float | program | speedReferenceManager.speedSetpoint | Float |
| percentage | program | speedReferenceManager.percentage | Float | program | speedReferenceManager.percentage | Float |
| position | status | positioner.actualPosition | Float | | | |
| positionSetpoint | program | positioner.semiAuto.positionSetpoint | Float | program | positioner.semiAuto.positionSetpoint | Float |
| positionGo | status | positioner.semiAuto.command | Boolean | status | positioner.semiAuto.command | Boolean |
| inPosition | status | positioner.semiAuto.commandExecuted | Boolean | | | |
| physicalExtraStrokeForward | status | extrastroke.extrastrokeInFWHard | Boolean | | | |
| physicalExtraStrokeReverse | status | extrastroke.extrastrokeInBWHard | Boolean | | | |
| softwareExtraStrokeForward | status | extrastroke.extrastrokeOutFWSoft | Boolean | | | |
| softwareExtraStrokeReverse | status | extrastroke.extrastrokeOutBWSoft | Boolean | | | |
)");
  const json::Value linearization = Table({"role", "structure", "dataType", "writable"}, R"(
| calcType | define | Int16 | true |
| x1 | define | Float | true |
| x2 | define | Float | true |
| y1 | define | Float | true |
| y2 | define | Float | true |
| m | define | Float | true |
| q | define | Float | true |
| x | status | Float | false |
| y | status | Float | false |
)");
  // Wraps the compiled rows in a JSON list so that both sides are compared as written text,
  // including member names and value types.
  auto rows = [](const std::vector<json::Value>& table) {
    json::Value out = json::Value::NewArray();
    for (const json::Value& row : table) out.Arr().push_back(row);
    return Compact(out);
  };
  EXPECT_EQ(rows(Data().AxisDefine), Compact(define));
  EXPECT_EQ(rows(Data().AxisOperational), Compact(operational));
  EXPECT_EQ(rows(Data().Linearization), Compact(linearization));
  // The table names are checked in text order, next to the row contents checked above.
  EXPECT_EQ(Keys("tables"), (std::vector<std::string>{"axisDefineFieldDefinitions",
                                                      "axisOperationalRoleDefinitions",
                                                      "linearizationFieldDefinitions"}));
}

}  // namespace
}  // namespace authoring
