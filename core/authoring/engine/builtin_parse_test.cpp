// Documents through the built-in contract: realistic machine modules and the other roots the
// program names keep what the engineer wrote and gain their defaults; faults give their Issues.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;
using testsupport::IsOk;

// A small machine: two signals and commands, a motor, an alarm, a panel section with a manual,
// and a configuration with a builder page, widgets, icons, an axis, a linearization, variables,
// a value list, alarms, a logger and a recipe.
constexpr char kModule[] = R"({
  "schemaVersion": 1,
  "title": "Pressa 3",
  "signals": [
    {"id": "press.running", "label": "In marcia", "kind": "boolean",
     "binding": {"nodeId": "ns=3;s=Press.Running", "dataType": "Boolean"}},
    {"id": "press.speed", "label": "Velocita", "kind": "number", "unit": "rpm", "decimals": 1,
     "format": "%6.1f", "binding": {"nodeId": "ns=3;s=Press.Speed", "dataType": "Float",
     "scalingFormula": "X/10"}, "history": {"enabled": true, "mode": "change",
     "retentionDays": 7}}
  ],
  "commands": [
    {"id": "press.start", "label": "Avvio", "mode": "pulse", "nodeId": "ns=3;s=Press.Start",
     "dataType": "Boolean", "value": true, "feedbackSignalId": "press.running"},
    {"id": "press.setpoint", "label": "Setpoint", "mode": "write", "nodeId": "ns=3;s=Press.Sp",
     "dataType": "Float", "payload": {"type": "number", "min": 0, "max": 100, "step": 0.5}}
  ],
  "components": [
    {"type": "motor", "id": "m1", "label": "Motore", "signals": {"running": "press.running"},
     "commands": {"forward": "press.start"}, "icon": "motor"}
  ],
  "alarms": [{"id": "a1", "label": "Porta aperta", "signalId": "press.running", "severity": 2}],
  "options": {
    "technical": {"groups": [{"id": "g1", "label": "Assi", "axes": [{"id": "x", "label": "X"}]}]},
    "hmi": {
      "manuals": [{"id": "x", "axisId": "x", "label": "Asse X", "direction": "bidirectional",
                   "movement": {"forward": "hold", "reverse": "hold"},
                   "customCommands": [{"id": "home", "label": "Zero", "commandId": "press.start"}]}],
      "sensors": [{"id": "s1", "label": "Porta", "signalId": "press.running",
                   "activeLabel": "Aperta", "inactiveLabel": "Chiusa"}],
      "parameters": [{"id": "speed", "label": "Velocita", "kind": "number", "min": 0, "max": 100,
                      "minimum": {"mode": "expression", "expression": "$limit * 2",
                                  "indexedReferences": {"limit": {"mode": "indexed-parameter",
                                  "parameterId": "limits", "index": 2}}}}],
      "synoptics": [{"assetId": "plant", "items": [{"type": "sensor", "refId": "s1", "x": 10,
                     "y": 20}]}]
    },
    "localization": {"sourceLocale": "it", "translations": {"en": {"press": "Press"}}},
    "configuration": {
      "version": 2,
      "pageBuilder": {"theme": "dark", "components": [
        {"id": "badge", "label": "Badge", "inputs": [{"name": "caption", "label": "Testo",
         "type": "string", "default": "OK"}],
         "root": {"id": "b", "kind": "text", "text": "OK", "inheritTypography": true}}
      ]},
      "iconLibrary": [{"id": "lucide:arrow-up", "label": "Su", "viewBox": "0 0 24 24",
                       "nodes": [{"tag": "path", "attrs": {"d": "M12 19V5"}},
                                 {"tag": "circle", "attrs": {"cx": "12.5", "cy": 4, "r": 1}}]}],
      "permissions": [{"code": "custom.maintenance", "label": "Manutenzione"}],
      "layoutPages": [{"id": "main", "label": "Principale", "height": "available",
        "tabs": [{"id": "t1", "label": "Stato", "sections": [{"id": "sec1", "label": "Motore",
          "responsive": [{"minWidth": 0, "maxWidth": 800}],
          "widgets": [
            {"id": "w1", "kind": "container", "layout": {"direction": "row"},
             "box": {"width": {"unit": "percent", "value": 50}, "grow": 1},
             "style": {"textColor": "#112233", "padding": {"top": 4}},
             "children": [
               {"id": "w2", "kind": "variable", "parameterId": "speed", "unit": "rpm",
                "appearance": {"textColor": {"mode": "constant", "value": "#ff0000"}}},
               {"id": "w3", "kind": "icon", "icon": "lucide:arrow-up"}]},
            {"id": "w4", "kind": "function", "block": {"id": "btn", "template": "button",
             "commandSource": {"mode": "parameter", "parameterId": "run"}},
             "children": [{"id": "w5", "kind": "text", "text": "Avvio"}]},
            {"id": "w6", "kind": "synoptic", "views": [{"id": "v1", "label": "Impianto",
             "src": "media://plant.png", "items": [{"id": "p1", "x": 5, "y": 6,
             "widget": {"id": "w7", "kind": "variable", "parameterId": "speed"}}]}]},
            {"id": "w8", "kind": "recipe-manager", "recipeId": "r1",
             "component": {"id": "badge", "inputs": {"caption": "Ricette"}}}
          ]}]}]}],
      "axes": [{"id": "x", "label": "Asse X", "groupId": "ga", "index": 0,
                "capabilities": {"forward": true, "reverse": true},
                "signals": {"speed": "press.speed"}, "commands": {},
                "customCommands": [{"id": "home", "label": "Zero", "mode": "pulse"}]}],
      "axisGroups": [{"id": "ga", "label": "Assi", "firstIndex": 0, "capacity": 4}],
      "linearizations": [{"id": "lin", "label": "Sensore", "decimals": 2, "xUnit": "mm"}],
      "parameters": [
        {"id": "speed", "label": "Velocita", "kind": "number", "dataType": "Float",
         "unit": "rpm", "minimum": {"mode": "constant", "value": 0},
         "maximum": {"mode": "constant", "value": 100}, "groupIds": ["g"]},
        {"id": "run", "label": "Marcia", "kind": "boolean", "dataType": "Boolean",
         "source": "internal", "internal": {"id": "internal.run", "initialValue": false}},
        {"id": "limits", "label": "Limiti", "kind": "number", "dataType": "Float", "isArray": true,
         "memberMetadata": {"[2]": {"label": "Terzo", "unit": "mm", "decimals": 2}}}
      ],
      "variableGroups": [{"id": "g", "label": "Processo"}],
      "variableTypes": [{"id": "t", "label": "Tipo", "members": [{"path": "a",
                         "dataType": "Int16"}]}],
      "valueLists": [{"id": "states", "label": "Stati",
        "columns": [{"id": "name", "label": "Nome", "type": "text"}],
        "rows": [{"id": "r0", "match": {"type": "value", "value": 0}, "cells": {"name": "Fermo"}},
                 {"id": "r1", "match": {"type": "range", "minimum": 1, "maximum": 9},
                  "text": "Marcia", "textColor": "#00ff00"},
                 {"id": "r2", "match": {"type": "bit", "index": 3}}]}],
      "alarms": {"maxAlarms": 10, "entries": [{"id": "e1", "label": "Porta", "groupId": "ag",
                 "index": 0}], "groups": [{"id": "ag", "label": "Sicurezza"}]},
      "loggers": [{"id": "log1", "label": "Velocita", "dataType": "Float",
                   "storage": {"retention": {"mode": "duration", "value": 30, "unit": "days"}}}],
      "recipes": [{"id": "r1", "label": "Ricetta", "variables": [{"id": "speed"}]}],
      "shortcuts": [{"id": "sc1", "label": "Avvio", "icon": "play"}],
      "toolbar": [{"id": "tb1", "kind": "standard", "target": "alarms"},
                  {"id": "tb2", "kind": "page", "pageId": "main", "tabId": "t1"}]
    }
  },
  "privateOptions": {"configurationBuilder": {"fieldBindings": {},
    "variableMemberNodes": {"limits": {"[2]": {"nodeId": "ns=3;s=Limits[2]"}}}}}
})";

// The places where `in` holds a member or element that `out` lacks or holds otherwise (numbers
// are compared as numbers).
void Dropped(const json::Value& in, const json::Value* out, const std::string& path,
             std::vector<std::string>& faults) {
  // A null out means the member or element is absent from the output. It is reported as missing,
  // and the recursion stops there.
  if (out == nullptr) {
    faults.push_back(path + " is missing");
  } else if (in.IsObject() && out->IsObject()) {
    // Only the input's members are walked, so defaults that the parse adds are ignored. Each step
    // appends ".key" to the path, so the paths read like ".options.configuration".
    for (const json::Member& m : in.Obj()) {
      Dropped(m.value, out->Find(m.Key()), path + "." + std::string(m.Key()), faults);
    }
  } else if (in.IsArray() && out->IsArray() && in.Arr().size() == out->Arr().size()) {
    for (size_t i = 0; i < in.Arr().size(); ++i) {
      Dropped(in.Arr()[i], &out->Arr()[i], path + "[" + std::to_string(i) + "]", faults);
    }
  } else if (in.IsNumber() && out->IsNumber()) {
    // Numbers are compared by value, so 2 and 2.0 count as the same even if they are written
    // differently.
    if (numeric(in) != numeric(*out)) faults.push_back(path + " changed");
  } else if (Outcome<json::Value>(in) != Outcome<json::Value>(*out)) {
    // Anything else is compared by its outcome text. A member whose kind changed, such as an
    // object that became a string, is reported here.
    faults.push_back(path + " changed");
  }
}

// The walk starts from an empty path, so a top-level member is reported as ".title".
std::vector<std::string> Dropped(const json::Value& in, const json::Value& out) {
  std::vector<std::string> faults;
  Dropped(in, &out, "", faults);
  return faults;
}

// The compact text of the value at a dotted path of object members and list positions.
std::string At(const json::Value& v, std::string_view path) {
  // Each step moves one level deeper. A missing object member, a step taken on a scalar, or a list
  // index that is too large sets at to null, which ends the walk.
  const json::Value* at = &v;
  while (!path.empty() && at != nullptr) {
    const size_t dot = path.find('.');
    std::string_view step = path.substr(0, dot);
    // When no dot remains, the rest of the path becomes empty, so the current step is the last
    // one.
    path = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (at->IsArray()) {
      // A step taken on a list must be digits, because std::stoul throws on anything else. For
      // example, "signals.0.binding" reads signals, then element 0, then binding.
      const size_t i = std::stoul(std::string(step));
      // An index past the end yields null, so At reports "absent" instead of reading out of range.
      at = i < at->Arr().size() ? &at->Arr()[i] : nullptr;
    } else {
      at = at->IsObject() ? at->Find(step) : nullptr;
    }
  }
  // "absent" cannot collide with the text of a string value, because Outcome's text of a string
  // includes its quotes.
  return at == nullptr ? "absent" : Outcome<json::Value>(*at);
}

// Runs the same document through both the strict module root and the draft module root, and
// expects the same results from each.
TEST(BuiltinParse, MachineModulesKeepWhatTheEngineerWroteAndGainTheirDefaults) {
  const json::Value in = J(kModule);
  for (const char* root : {"machineModuleConfigSchema", "machineModuleDraftConfigSchema"}) {
    SCOPED_TRACE(root);
    auto out = Parse(root, in);
    // ASSERT_THAT returns from the whole test, so a failure on the strict root skips the draft
    // root as well.
    ASSERT_THAT(out, IsOk());
    // Only the rewrites of two effects: the shared decimals of a linearization become those of
    // its axes, and a custom command that is not a toggle holds.
    EXPECT_EQ(
        Dropped(in, *out),
        (std::vector<std::string>{".options.configuration.axes[0].customCommands[0].mode changed",
                                  ".options.configuration.linearizations[0].decimals is missing"}));
    // Each path uses At's dotted steps, with list positions written as digits. The wanted text is
    // the compact form of the parsed value.
    struct Case {
      const char* path;
      const char* want;
    };
    // Most rows are defaults that the document never wrote, such as "description". The
    // linearization row traces the decimals rewrite: the shared 2 becomes both xDecimals and
    // yDecimals while xUnit is kept. The last row shows the custom command's "pulse" becoming
    // "hold".
    const Case defaults[] = {
        {"description", R"("")"},
        {"synoptic", R"({"accent":"#0ea5a4","variant":"generic"})"},
        {"signals.0.binding", R"({"dataType":"Boolean","nodeId":"ns=3;s=Press.Running",)"
                              R"("offset":0,"scale":1})"},
        {"signals.0.history", R"({"enabled":false,"mode":"change","retentionDays":30})"},
        {"commands.0.payload", R"({"type":"none"})"},
        {"commands.0.pulseMs", "300"},
        {"commands.0.holdLeaseMs", "1500"},
        {"commands.0.offValue", "false"},
        {"commands.0.permission", R"("machine.command")"},
        {"commands.0.confirm", "false"},
        {"options.hmi.utilities", "[]"},
        {"options.configuration.pages", "[]"},
        {"options.configuration.parameters.0.access", R"("read-write")"},
        {"options.configuration.parameters.1.internal.retentive", "false"},
        {"options.configuration.valueLists.0.rows.2.match.value", "true"},
        {"options.configuration.alarms.groups.0",
         R"({"capacity":51,"firstIndex":0,"id":"ag","label":"Sicurezza"})"},
        {"options.configuration.shortcuts.0.pulseMs", "300"},
        {"options.configuration.pageBuilder.components.0.inputs.0.default", R"("OK")"},
        {"options.configuration.layoutPages.0.tabs.0.sections.0.widgets.3.component.inputs",
         R"({"caption":"Ricette"})"},
        {"options.configuration.linearizations.0",
         R"({"id":"lin","label":"Sensore","xDecimals":2,"xUnit":"mm","yDecimals":2})"},
        {"options.configuration.axes.0.customCommands.0.mode", R"("hold")"},
    };
    // Each path gets its own trace, so a failing row names the member it checked.
    for (const Case& c : defaults) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(At(*out, c.path), c.want);
    }
  }
}

// Each root gets a document and the full compact text of its parsed result, so added defaults,
// trimmed text and dropped or kept unknown members are all visible.
TEST(BuiltinParse, TheRootsTheProgramNamesNormaliseTheirDocuments) {
  struct Case {
    const char* root;
    const char* in;
    const char* want;
  };
  // configurationBuilderSchema keeps the unknown member "custom", while
  // builderComponentDefinitionSchema drops "x", trims the label " Stretto " to "Stretto" and adds
  // empty inputs. graphicalAxisBindingSchema trims the define nodeId and gives every missing
  // structure an empty nodeId. indexedParameterSourceSchema trims the index expression and adds an
  // empty memberPath.
  const Case cases[] = {
      {"machineConfigurationSchema", R"({"axes": [{"id": "x"}]})",
       R"({"axes":[{"id":"x"}],"pages":[],"version":1})"},
      {"configurationBuilderSchema", "{}",
       R"({"fieldBindings":{},"managedCommandIds":[],"managedSignalIds":[]})"},
      {"configurationBuilderSchema",
       R"({"fieldBindings": {"speed": {"read": {"nodeId": "ns=3;s=S", "dataType": "Float"}}},
           "variableMemberAliases": {"v": {"[0]": null}}, "custom": 1})",
       R"({"custom":1,"fieldBindings":{"speed":{"read":{"dataType":"Float","nodeId":"ns=3;s=S"}}},)"
       R"("managedCommandIds":[],"managedSignalIds":[],"variableMemberAliases":{"v":{"[0]":null}}})"},
      {"builderComponentDefinitionSchema",
       R"({"id": "card", "label": "Scheda", "queries": [{"id": "q", "label": " Stretto ",
           "reference": "parent", "maxWidth": 400}],
           "root": {"id": "r", "kind": "container", "children": [{"kind": "icon"}]}, "x": 1})",
       R"({"id":"card","inputs":[],"label":"Scheda","queries":[{"id":"q","label":"Stretto",)"
       R"("maxWidth":400,"reference":"parent"}],"root":{"children":[{"kind":"icon"}],)"
       R"("id":"r","kind":"container"}})"},
      {"projectIconLibrarySchema",
       R"([{"id": "lucide:box", "label": "Scatola", "viewBox": "0 0 24 24",
            "nodes": [{"tag": "rect", "attrs": {"width": 20, "height": "20.5", "rx": 2}}]}])",
       R"([{"id":"lucide:box","label":"Scatola","nodes":[{"attrs":{"height":"20.5","rx":2,)"
       R"("width":20},"tag":"rect"}],"viewBox":"0 0 24 24"}])"},
      {"compiledCommandLimitsSchema",
       R"({"version": 1, "commands": [{"commandId": "a.write", "signalId": "a",
           "minimum": {"mode": "constant", "value": 0},
           "maximum": {"mode": "parameter", "parameterId": "top"}}]})",
       R"({"commands":[{"commandId":"a.write","maximum":{"mode":"parameter","parameterId":"top"},)"
       R"("minimum":{"mode":"constant","value":0},"signalId":"a"}],"version":1})"},
      {"guardedCommandsSchema",
       R"({"version": 1, "commands": [{"commandId": "a.write", "signalId": "a"}]})",
       R"({"commands":[{"commandId":"a.write","signalId":"a"}],"version":1})"},
      {"graphicalAxisBindingSchema", "{}",
       R"({"roles":{},"structures":{"define":{"nodeId":""},"program":{"nodeId":""},)"
       R"("status":{"nodeId":""}}})"},
      {"graphicalAxisBindingSchema",
       R"({"structures": {"define": {"nodeId": " ns=3;s=X.Define "}, "in": {}}})",
       R"({"roles":{},"structures":{"define":{"nodeId":"ns=3;s=X.Define"},"in":{"nodeId":""},)"
       R"("program":{"nodeId":""},"status":{"nodeId":""}}})"},
      {"indexedParameterSourceSchema",
       R"({"mode": "indexed-parameter", "parameterId": "limits",
           "index": {"mode": "expression", "expression": " $i + 1 "}})",
       R"({"index":{"expression":"$i + 1","mode":"expression"},"memberPath":"",)"
       R"("mode":"indexed-parameter","parameterId":"limits"})"},
      {"indexedPathSourceSchema",
       R"({"mode": "indexed-path", "parameterId": "axes",
           "path": [{"kind": "index", "index": 1}, {"kind": "member", "name": "speed"}]})",
       R"({"mode":"indexed-path","parameterId":"axes","path":[{"index":1,"kind":"index"},)"
       R"({"kind":"member","name":"speed"}]})"},
      {"pageWidgetIconSchema", R"("overview")", R"("overview")"},
      {"pageWidgetIconSchema", R"("lucide:arrow-up")", R"("lucide:arrow-up")"},
      {"builderOverrideSchema",
       R"({"label": "Nuovo", "properties": {"text": {"value": ["a", {"b": null}]},
           "color": {"unset": true}}, "events": {"click": [{"type": "logout"}]}})",
       R"({"events":{"click":[{"type":"logout"}]},"label":"Nuovo","properties":{"color":)"
       R"({"unset":true},"text":{"value":["a",{"b":null}]}}})"},
      {"machinePageWidgetSchema",
       R"({"id": "t", "kind": "tabs", "children": [{"id": "c", "kind": "container",
           "children": [{"id": "x", "kind": "alarms", "filter": "active"}]}]})",
       R"({"children":[{"children":[{"filter":"active","id":"x","kind":"alarms"}],"id":"c",)"
       R"("kind":"container"}],"id":"t","kind":"tabs"})"},
      // An input reference keeps the member it reads.
      {"builderSourceSchema", R"({"mode": "input", "name": "drive", "member": "speed"})",
       R"({"member":"speed","mode":"input","name":"drive"})"},
      // Widget conditions that name component inputs wait for the expansion to analyse them.
      {"machinePageWidgetSchema",
       R"({"id": "r", "kind": "container", "visibilityExpression": "@drive.speed > 0",
           "children": [{"id": "x", "kind": "text", "enableExpression": "@on && $run",
           "stateExpression": "$run"}]})",
       R"({"children":[{"enableExpression":"@on && $run","id":"x","kind":"text",)"
       R"("stateExpression":"$run"}],"id":"r","kind":"container",)"
       R"("visibilityExpression":"@drive.speed > 0"})"},
  };
  // The trace joins the root and the raw input so a failing case can be identified. Outcome gives
  // one text for both a parsed value and an issue, so a single comparison covers both.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.in);
    EXPECT_EQ(Outcome(Parse(c.root, J(c.in))), c.want);
  }
}

// Builds a widget tree whose depth counts the text leaf: Widgets(1) is the bare text widget, and
// Widgets(3) is container > container > text. Zero or a negative depth also gives the bare leaf.
std::string Widgets(int depth) {
  std::string tree = R"({"kind": "text"})";
  // Each pass wraps the tree built so far as the only child of a new container, adding one level.
  for (int i = 1; i < depth; ++i) tree = R"({"kind": "container", "children": [)" + tree + "]}";
  return tree;
}

// Builds a list of count icons with the ids lucide:i0 through lucide:i(count-1), so the list can
// reach the length bound without tripping the duplicate-id check. A count of 0 gives "[]".
std::string Icons(int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) {
    // Every icon except the first is preceded by a comma.
    list += std::string(i ? "," : "") + R"({"id": "lucide:i)" + std::to_string(i) +
            R"(", "label": "I", "viewBox": "0 0 24 24", "nodes": [{"tag": "path",)"
            R"( "attrs": {"d": "M0 0"}}]})";
  }
  return list + "]";
}

// Each row expects either success (a null want) or one exact issue text, which starts with the
// path of the fault in brackets.
TEST(BuiltinParse, FaultsGiveTheirIssues) {
  struct Case {
    const char* root;
    std::string in;
    const char* want;
  };
  // The issue text for the widget tree bounds, which the deep case below reuses.
  const std::string tree =
      "Widget tree must be acyclic, at most 16 levels deep and contain at "
      "most 10000 widgets";
  // Widgets(17) nests its text leaf under 16 containers, so the fault is reported at the leaf's
  // path of sixteen "children 0" steps. Widgets(16) stays within the bound.
  const std::string deep =
      "authoring [children 0 children 0 children 0 children 0 children 0 "
      "children 0 children 0 children 0 children 0 children 0 children 0 "
      "children 0 children 0 children 0 children 0 children 0]: " +
      tree;
  // Several rows come in boundary pairs, one at the limit and one just past it: depth 16 and 17,
  // 2048 and 2049 icons, and 3650 and 3651 days. Each pair proves the exact edge.
  const Case cases[] = {
      // A fault inside a container is reported by the first option of the widget union, the
      // leaf widgets, which have no variant for containers.
      {"machinePageWidgetSchema",
       R"({"kind": "container", "children": [{"kind": "text", "text": 5}]})",
       "authoring [kind]: Invalid discriminator"},
      {"machinePageWidgetSchema", R"({"kind": "gauge"})",
       "authoring [kind]: Invalid discriminator"},
      {"machinePageWidgetSchema", R"({"kind": "text", "text": 5})",
       "authoring [text]: Expected string"},
      {"machinePageWidgetSchema", R"({"kind": "text", "visibilityExpression": "$a + 1"})",
       "authoring [visibilityExpression]: expression must return boolean"},
      {"machinePageWidgetSchema", R"({"kind": "text", "stateExpression": "@1 > 0"})",
       "authoring [stateExpression]: unsupported expression syntax"},
      // Only widgets take scope references: the conditions of a function page block do not.
      {"machineFunctionBlockSchema",
       R"({"id": "f", "template": "chart", "visibilityExpression": "@on"})",
       "authoring [visibilityExpression]: unsupported expression syntax"},
      {"builderSourceSchema", R"({"mode": "input", "name": "drive", "member": 5})",
       "authoring [member]: Expected string"},
      {"machinePageWidgetSchema", Widgets(16), nullptr},
      {"machinePageWidgetSchema", Widgets(17), deep.c_str()},
      {"machinePageWidgetSchema",
       R"({"id": "a", "kind": "container", "children": [{"id": "b", "kind": "text"},
           {"id": "a", "kind": "text"}]})",
       "authoring [children 1 id]: Duplicate page element a"},
      {"machinePageWidgetSchema",
       R"({"kind": "function", "block": {"id": "f", "template": "chart"},
           "children": [{"kind": "text"}]})",
       "authoring [children]: Only buttons can contain visual content"},
      {"machinePageWidgetSchema",
       R"({"kind": "text", "appearance": {"title": {"mode": "source",
           "source": {"mode": "list", "listId": "l"}}}})",
       "authoring [appearance title]: Typed catalog sources are supported only for icon and "
       "image appearances"},
      {"projectIconLibrarySchema", Icons(2048), nullptr},
      {"projectIconLibrarySchema", Icons(2049), "authoring []: Array is too long"},
      {"projectIconLibrarySchema",
       R"([{"id": "lucide:a", "label": "A", "viewBox": "0 0 24 24",
            "nodes": [{"tag": "line", "attrs": {"x1": 0, "y1": 0, "x2": "1024.5", "y2": 1}}]}])",
       "authoring [0 nodes 0 attrs x2]: Icon coordinate is outside bounds"},
      {"projectIconLibrarySchema",
       R"([{"id": "lucide:a", "label": "A", "viewBox": "0 0 24 24", "nodes": [{"tag": "path",
            "attrs": {"d": "M0 0"}}]}, {"id": "lucide:a", "label": "B", "viewBox": "0 0 24 24",
            "nodes": [{"tag": "path", "attrs": {"d": "M1 1"}}]}])",
       "authoring [1 id]: Duplicate project icon"},
      {"projectIconLibrarySchema",
       R"([{"id": "lucide:a", "label": "A", "viewBox": "0 0 24 24", "color": "red",
            "nodes": [{"tag": "path", "attrs": {"d": "M0 0"}}]}])",
       "authoring [0 color]: Unrecognized field"},
      {"machineHistoryDurationRetentionSchema",
       R"({"mode": "duration", "value": 3650, "unit": "days"})", nullptr},
      {"machineHistoryDurationRetentionSchema",
       R"({"mode": "duration", "value": 3651, "unit": "days"})",
       "authoring [value]: Duration exceeds the 10 year limit"},
      {"machinePageHeightSchema", R"({"unit": "fr", "value": 1})",
       "authoring []: Page height cannot use a grid fraction"},
      {"machinePageHeightSchema", R"("auto")", nullptr},
      {"compiledCommandLimitsSchema", R"({"version": 1, "commands": []})",
       "authoring [commands]: Array is too short"},
      {"compiledCommandLimitsSchema",
       R"({"version": 1, "commands": [{"commandId": "a.write", "signalId": "a"}]})",
       "authoring [commands 0]: A canonical command limit requires at least one bound"},
      {"guardedCommandsSchema",
       R"({"version": 1, "commands": [{"commandId": "c", "signalId": "a"},
           {"commandId": "c", "signalId": "b"}]})",
       "authoring [commands 1 commandId]: Duplicate commandId: c"},
      {"machineConfigurationSchema", R"({"permissions": [{"code": "operator"}]})",
       "authoring [permissions 0 code]: Custom permission must start with custom."},
      {"machineConfigurationSchema",
       R"({"unresolvedVariables": [{"id": "v", "label": "V", "kind": "number",
           "dataType": "Float", "note": "x"}]})",
       "authoring [unresolvedVariables 0 note]: Unrecognized field"},
      {"machineConfigurationSchema",
       R"({"parameters": [{"id": "v", "label": "V", "kind": "number", "dataType": "Float",
           "memberMetadata": {"a..b": {}}}]})",
       "authoring [parameters 0 memberMetadata a..b]: Member metadata requires a canonical "
       "non-prototypal member path"},
      {"machineConfigurationSchema",
       R"({"valueLists": [{"id": "l", "label": "L", "rows": [{"id": "r",
           "match": {"type": "range", "minimum": 5, "maximum": 1}}]}]})",
       "authoring [valueLists 0 rows 0 match maximum]: Minimum must be lower than maximum"},
      {"machineHmiSchema", R"({"parameters": [{"id": "p", "min": 5, "max": 1}]})",
       "authoring [parameters 0 max]: Minimum must be lower than maximum"},
      {"machineHmiSchema",
       R"({"parameters": [{"id": "p", "minimum": {"mode": "indexed-path", "parameterId": "a",
           "path": [{"kind": "member", "name": "a.b"}]}}]})",
       "authoring [parameters 0 minimum path 0 name]: Nested reference member must be one "
       "canonical name"},
      {"signalDefinitionSchema",
       R"({"id": "s", "label": "S", "kind": "number", "format": "%x",
           "binding": {"nodeId": "n", "dataType": "Float"}})",
       "authoring [format]: invalid numeric format"},
      {"commandDefinitionSchema",
       R"({"id": "c", "label": "C", "mode": "write", "nodeId": "n", "scalingFormula": "X*X"})",
       "authoring [scalingFormula]: nonlinear scaling"},
      {"commandDefinitionSchema",
       R"({"id": "c", "label": "C", "mode": "write", "nodeId": "n", "pulseMs": 20})",
       "authoring [pulseMs]: Value does not match the authoring schema"},
      {"defineFieldSchema", R"({"id": "f", "min": 5, "max": 1})",
       "authoring [max]: Minimum must be lower than maximum"},
      {"machineOptionsSchema",
       R"({"technical": {"groups": [{"id": "g", "axes": [{"id": "x"}]}]},
           "hmi": {"manuals": [{"id": "m", "axisId": "z"}]}})",
       "authoring [hmi manuals 0 axisId]: Unknown technical axis"},
      {"technicalMachineProfileSchema",
       R"({"groups": [{"id": "g1", "axes": [{"id": "x"}]}, {"id": "g2", "axes": [{"id": "x"}]}]})",
       "authoring [groups 1 axes 0 id]: Technical axis ids must be unique"},
  };
  // Every case is parsed and compared, so one failing row does not hide the rows after it.
  for (const Case& c : cases) {
    // The trace is cut to 200 characters because the Icons(2049) input is very long.
    SCOPED_TRACE(std::string(c.root) + " " + c.in.substr(0, 200));
    auto out = Parse(c.root, J(c.in));
    // A null want means the document must parse. Any other want must equal the outcome text
    // exactly.
    if (c.want == nullptr) {
      EXPECT_THAT(out, IsOk());
    } else {
      EXPECT_EQ(Outcome(out), c.want);
    }
  }
}

// The reference walk of a configuration sees every member that names a variable, also in the
// objects that the contract describes only partly.
TEST(BuiltinParse, TheReferenceWalkFindsVariablesWhereverTheyAreNamed) {
  // Parsed as a draft, where the variables that nothing declares are diagnostics.
  auto parsed = Parse("machineConfigurationDraftSchema", J(R"({
    "recipes": [{"id": "r", "variables": [{"id": "v", "parameterId": "recipeSpeed"}]}],
    "loggers": [{"id": "l", "parameterId": "loggedSpeed"}],
    "valueLists": [{"id": "l", "label": "List"}], "axes": [{"id": "x"}],
    "layoutPages": [{"id": "p", "visibilityExpression": "$pageOn", "tabs": [{"id": "t",
      "sections": [{"id": "s", "widgets": [
        {"id": "a", "kind": "alarms", "parameterId": "alarmFilter"},
        {"id": "f", "kind": "function", "block": {"id": "b", "template": "speed-control",
         "axisId": "x", "variables": {"setpoint": "setpoint", "actualSpeed": "actual"}}},
        {"id": "v", "kind": "variable", "parameterId": "shown",
         "appearance": {"textColor": {"mode": "list", "listId": "l", "expression": "$row"}}}
      ]}]}]}]})"));
  // The rest of the test needs the parsed value, so it stops here if the draft parse failed.
  ASSERT_THAT(parsed, IsOk());
  // The draft-parsed value is walked with the shared contract's strict configuration root.
  const contract& c = *sharedContract();
  std::vector<std::string> found;
  // The callback receives each member name with its value. It returns true for the members it
  // records and false for all others.
  c.walkReferences(c->Roots.at("machineConfigurationSchema"), *parsed,
                   [&](std::string_view name, const json::Value& value) {
                     // The "xpression" suffix matches both "expression" and
                     // "visibilityExpression", whatever the case of the first letter.
                     if (name == "parameterId" || name.ends_with("xpression")) {
                       found.emplace_back(value.Str());
                       return true;
                     }
                     // Only an object-valued "variables" is read, such as the speed-control
                     // block's map, which gives "setpoint" and "actual". A recipe's "variables" is
                     // a list, so it is skipped here.
                     if (name == "variables" && value.IsObject()) {
                       for (const json::Member& m : value.Obj()) found.emplace_back(m.value.Str());
                       return true;
                     }
                     return false;
                   });
  // Sorting makes the check independent of the order in which the walk visits members.
  std::sort(found.begin(), found.end());
  // Neither the recipe variable's own id "v" nor the list reference "l" appears, because neither
  // reaches the callback through a recorded name.
  EXPECT_EQ(found, (std::vector<std::string>{"$pageOn", "$row", "actual", "alarmFilter",
                                             "loggedSpeed", "recipeSpeed", "setpoint", "shown"}));
}

// The same four inputs go through the alarm, history and logger storage roots: a valid duration,
// an over-large duration, a non-object retention and a list. The history and logger outcomes must
// equal the alarm root's outcome, whether that outcome is a success or an issue.
TEST(BuiltinParse, TheStorageRootsAnswerAlike) {
  for (const char* in : {R"({"retention": {"mode": "duration", "value": 2, "unit": "hours"}})",
                         R"({"retention": {"mode": "duration", "value": 87601, "unit": "hours"}})",
                         R"({"retention": 5})", R"([])"}) {
    // The trace names the input, so a mismatch shows which of the four documents the roots
    // disagree on.
    SCOPED_TRACE(in);
    const std::string alarm = Outcome(Parse("machineAlarmStorageSchema", J(in)));
    EXPECT_EQ(Outcome(Parse("machineHistoryStorageSchema", J(in))), alarm);
    EXPECT_EQ(Outcome(Parse("machineLoggerStorageSchema", J(in))), alarm);
  }
}

}  // namespace
}  // namespace authoring
