/*
 * Tests validateDraftReferences by wrapping JSON fragments into a draft document, running the walk
 * with a fresh validationContext, and comparing the returned status text and the recorded
 * diagnostics with exact expected strings. A failing status stops the walk with one message.
 * Unknown variable references are instead collected as diagnostics while the walk still returns
 * "ok". The helpers Layout, W and Components build fragments whose paths the expectations spell
 * out. Walk also checks on every run that the document is left unchanged and that a successful
 * walk leaves the context's mode flags cleared.
 */
#include "core/authoring/draft/draftwalk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// Four variables spliced into a configuration: a writable number, a read-only number, a writable
// boolean and a writable number array, so the rule cases can hit the writable, kind and index
// checks.
constexpr char kParameters[] = R"("parameters":[
  {"id":"speed","kind":"number","access":"read-write","dataType":"Float"},
  {"id":"ro","kind":"number","access":"read","dataType":"Float"},
  {"id":"flag","kind":"boolean","access":"read-write","dataType":"Boolean"},
  {"id":"arr","kind":"number","access":"read-write","dataType":"Float","isArray":true}])";

// A layout of one page, tab and section holding `widgets` (a JSON list).
std::string Layout(std::string_view widgets) {
  // The page has id "p" and label "Main", and every list holds one entry, so a widget's path uses
  // index 0 at each level, as W assumes; the "navigate by label" case relies on the label "Main".
  return R"("layoutPages":[{"id":"p","label":"Main","tabs":[{"sections":[{"widgets":)" +
         std::string(widgets) + "}]}]}]";
}

// The path of widget `n` of Layout.
std::string W(int n) {
  // Paths are space-separated keys and indices from the document root, so this only matches
  // widgets on page 0 built by Layout; other pages are spelled out in full.
  return "options configuration layoutPages 0 tabs 0 sections 0 widgets " + std::to_string(n);
}

// Definitions built here are reported under "options configuration pageBuilder components i",
// where i is their list index.
std::string Components(std::string_view components) {
  return R"("pageBuilder":{"components":)" + std::string(components) + "}";
}

// outcome is "ok" or the text of the failing status; diagnostics are the non-fatal issues, in the
// order the walk recorded them.
struct Walked {
  std::string outcome;
  std::vector<std::string> diagnostics;
};

// The configuration is placed inside options, and extra is appended as sibling keys of options, so
// a non-empty extra must begin with a comma. definitions names the component ids treated as the
// draft's own; any other definition is treated as coming from the library.
Walked Walk(std::string_view configuration, std::string_view extra = "",
            std::optional<validationContext::textSet> definitions = std::nullopt) {
  json::Value document = J(R"({"options":{"configuration":{)" + std::string(configuration) + "}}" +
                           std::string(extra) + "}");
  // The serialized text before the walk is compared with the text after it, so any change the walk
  // makes to the document fails every test that uses Walk.
  const std::string before = *json::Write(document);
  validationContext context;
  context.machineDefinitions = std::move(definitions);
  Walked out{Outcome(validateDraftReferences(document, context)), {}};
  for (const Issue& d : context.diagnostics) out.diagnostics.push_back(d.Error());
  EXPECT_EQ(*json::Write(document), before);  // never changed
  // Only a successful walk is required to leave projected, definitionOnly and rendering false and
  // origin empty; a failing walk may stop with them still set.
  if (out.outcome == "ok") {
    EXPECT_FALSE(context.projected);
    EXPECT_FALSE(context.definitionOnly);
    EXPECT_FALSE(context.rendering);
    EXPECT_TRUE(context.origin.empty());
  }
  return out;
}

// Expected text of one unknown-reference diagnostic, e.g. path "x y" and id "c1" give "authoring
// [x y]: Unknown variable reference c1".
std::string Unknown(const std::string& path, const std::string& id) {
  return "authoring [" + path + "]: Unknown variable reference " + id;
}

// A document without options.configuration, and one whose configuration is an array, both return
// ok. The one shared context shows that neither adds a diagnostic.
TEST(DraftReferenceWalk, WithoutAConfigurationNothingIsChecked) {
  validationContext context;
  for (const char* document : {R"({})", R"({"options":{"configuration":[1]}})"}) {
    EXPECT_EQ(Outcome(validateDraftReferences(J(document), context)), "ok");
  }
  EXPECT_TRUE(context.diagnostics.empty());
}

// The expected order is shortcuts, then builder bindings, then layout widgets, then the draft's
// own definitions, then what library instances expand to. The library definition's inner l1 is not
// reported again. Its lib1 appears once, at the instance's inputs path W(2).
TEST(DraftReferenceWalk, DiagnosticsComeInTheOrderOfTheWalk) {
  // "own" is a definition of the draft; "lib" comes from the library.
  const std::string configuration =
      std::string(kParameters) + R"(,"shortcuts":[{"parameterId":"c1"}],)" +
      Layout(R"([{"id":"w0","kind":"function","block":{"parameterId":"l1"}},
                 {"id":"i1","kind":"component","component":{"id":"own","inputs":{}}},
                 {"id":"i2","kind":"component","component":{"id":"lib","inputs":{}}},
                 {"id":"w3","kind":"function","block":{"parameterId":"l1"}}])") +
      "," + Components(R"([
        {"id":"own","inputs":[],"root":{"id":"r","kind":"function","block":{"parameterId":"d1"}}},
        {"id":"lib","inputs":[],"root":{"id":"r","kind":"container","children":[
          {"id":"c","kind":"function","block":{"parameterId":"lib1"}},
          {"id":"d","kind":"function","block":{"parameterId":"l1"}}]}}])");
  // loggerBindings is written before fieldBindings, yet fieldBindings is reported first, so the
  // order of the walk does not follow the key order in the JSON.
  const std::string builder =
      R"(,"privateOptions":{"configurationBuilder":{
        "loggerBindings":{"x":{"mode":"parameter","parameterId":"b2"}},
        "fieldBindings":{"x":{"mode":"parameter","parameterId":"b1"}}}})";
  // Only "own" counts as a definition of the draft here, which makes "lib" a library component.
  Walked got = Walk(configuration, builder, validationContext::textSet{"own"});
  EXPECT_EQ(got.outcome, "ok");
  EXPECT_EQ(
      got.diagnostics,
      (std::vector<std::string>{
          Unknown("options configuration shortcuts 0 parameterId", "c1"),
          Unknown("privateOptions configurationBuilder fieldBindings x parameterId", "b1"),
          Unknown("privateOptions configurationBuilder loggerBindings x parameterId", "b2"),
          Unknown(W(0) + " block parameterId", "l1"),
          Unknown(W(3) + " block parameterId", "l1"),
          Unknown("options configuration pageBuilder components 0 root block parameterId", "d1"),
          Unknown(W(2) + " component inputs", "lib1"),
      }));
  // Without a library every definition is walked in the first pass, and the expansion finds
  // every id already reported.
  got = Walk(configuration);
  // ASSERT stops the test before the indexing below could read past a shorter list. Six entries
  // rather than seven or more shows that an id found again is not reported twice.
  ASSERT_EQ(got.diagnostics.size(), 6u);
  EXPECT_EQ(got.diagnostics[4],
            Unknown("options configuration pageBuilder components 1 root children 0 block "
                    "parameterId",
                    "lib1"));
  EXPECT_EQ(got.diagnostics[5],
            Unknown("options configuration pageBuilder components 1 root children 1 block "
                    "parameterId",
                    "l1"));
}

// The budget is 10000 widget visits. The counter is shared across all pages of one layout and
// starts again for each definition.
TEST(DraftReferenceWalk, WidgetVisitBudget) {
  auto widgets = [](int n) {
    std::string list = "[";
    // These widgets have no id and are still counted against the budget.
    for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"kind":"text"})";
    return list + "]";
  };
  // Exactly 10000 passes, and the 10001st widget fails at its own path, index 10000.
  EXPECT_EQ(Walk(Layout(widgets(10000))).outcome, "ok");
  EXPECT_EQ(Walk(Layout(widgets(10001))).outcome,
            "authoring [" + W(10000) + "]: Expanded widget budget exceeded");
  // The counter runs across pages and restarts for each definition.
  std::string two = R"("layoutPages":[{"tabs":[{"sections":[{"widgets":)" + widgets(5000) +
                    R"(}]}]},{"tabs":[{"sections":[{"widgets":)" + widgets(5001) + "}]}]}]";
  // 5000 widgets on page 0 plus 5001 on page 1 make 10001, so the failure falls on page 1, widget
  // 5000.
  EXPECT_EQ(Walk(two).outcome,
            "authoring [options configuration layoutPages 1 tabs 0 sections 0 widgets 5000]: "
            "Expanded widget budget exceeded");
  // Each child gets its own id, t0, t1 and so on.
  auto named = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) {
      list += std::string(i ? "," : "") + R"({"kind":"text","id":"t)" + std::to_string(i) + "\"}";
    }
    return list + "]";
  };
  std::string definitions = Components(R"([{"id":"a","root":{"kind":"container","children":)" +
                                       named(9999) + R"(}},{"id":"b","root":{"kind":"container",
                                       "children":)" +
                                       named(9999) + "}}]");
  // Each definition costs its root plus 9999 children, 10000 visits, so both pass only because the
  // counter starts again for definition b.
  EXPECT_EQ(Walk(definitions).outcome, "ok");
}

// A chain of `n` components, each root an instance of the next; the layout holds an instance of
// the first.
std::string Chain(int n) {
  // Components are numbered from c1, so component ci sits at list index i-1. Only the last root is
  // a plain text widget; every other root is an instance of the next component.
  std::string list = "[";
  for (int i = 1; i <= n; ++i) {
    std::string root = i == n ? R"({"id":"r","kind":"text"})"
                              : R"({"id":"r","kind":"component","component":{"id":"c)" +
                                    std::to_string(i + 1) + R"("}})";
    // A comma is placed before every entry but the first.
    list += std::string(i > 1 ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","root":)" +
            root + "}";
  }
  return Layout(R"([{"id":"i","kind":"component","component":{"id":"c1"}}])") + "," +
         Components(list + "]");
}

// Sixteen nested instances pass. With seventeen, the walk fails at components 16 root, the root of
// c17, and the error is the widget budget message.
TEST(DraftReferenceWalk, ComponentNestingAndRecursion) {
  EXPECT_EQ(Walk(Chain(16)).outcome, "ok");
  EXPECT_EQ(Walk(Chain(17)).outcome,
            "authoring [options configuration pageBuilder components 16 root]: Expanded widget "
            "budget exceeded");
  // An instance naming a component absent from the definitions fails at its "component id" path.
  EXPECT_EQ(Walk(Layout(R"([{"id":"i","kind":"component","component":{"id":"ghost"}}])")).outcome,
            "authoring [" + W(0) + " component id]: Unknown component");
  // A definition that contains an instance of itself fails with a "plain:" message that carries
  // the cycle and no path.
  EXPECT_EQ(Walk(Layout(R"([{"id":"i","kind":"component","component":{"id":"a"}}])") + "," +
                 Components(R"([{"id":"a","root":{"id":"r","kind":"container","children":[
                   {"id":"x","kind":"component","component":{"id":"a"}}]}}])"))
                .outcome,
            "plain: Recursive component a -> a");
}

// Component a has a required input need, an optional input opt that defaults to the variable
// speed, and a string input slot. Its child c reads opt through an input binding.
TEST(DraftReferenceWalk, InstancesInputsAndOverrides) {
  const std::string component = Components(R"([{"id":"a",
    "inputs":[{"name":"need","type":"number","required":true},
              {"name":"opt","type":"number","default":{"mode":"parameter","parameterId":"speed"}},
              {"name":"slot","type":"string"}],
    "root":{"id":"r","kind":"container","children":[
      {"id":"c","kind":"text","inputBindings":{"text":{"mode":"input","name":"opt"}}}]}}])");
  // Each run wraps one instance of a in a layout next to kParameters and the definition, so every
  // failure is reported under W(0).
  auto run = [&](std::string_view inst) {
    return Walk(std::string(kParameters) + "," +
                Layout(R"([{"id":"i","kind":"component","component":)" + std::string(inst) + "}]") +
                "," + component);
  };
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1}})").outcome, "ok");
  // Leaving out need, the only required input, fails at the path where that input would stand.
  EXPECT_EQ(run(R"({"id":"a","inputs":{}})").outcome,
            "authoring [" + W(0) + " component inputs need]: Missing required component input");
  // A number Local given to the string input slot is refused as incompatible.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1,"slot":{"mode":"local","slotId":"s",
                  "type":"number","initialValue":0}}})")
                .outcome,
            "authoring [" + W(0) + " component inputs slot]: Incompatible Local input");
  // Outside any component, an input-mode value has no input named nope to read, so it fails as an
  // unknown input.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":{"mode":"input","name":"nope"}}})").outcome,
            "authoring [" + W(0) + " component inputs need]: Unknown component input");
  // Overrides: keyed by the root's id as written, or by a descendant's own id.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1},"overrides":{"r":{},"c":{}}})").outcome, "ok");
  // Override keys are checked in turn; c is accepted, and zz, which names neither the root nor a
  // descendant, fails at its own key.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1},"overrides":{"c":{},"zz":{}}})").outcome,
            "authoring [" + W(0) +
                " component overrides zz]: Unknown component override "
                "descendant");
  // The values of an override are reported where they stand, not at the instance's inputs.
  Walked got = run(R"({"id":"a","inputs":{"need":1},"overrides":{"c":{"properties":{
      "inputBindings.parameterId":{"value":{"mode":"parameter","parameterId":"ghost"}}}}}})");
  EXPECT_EQ(got.outcome, "ok");
  EXPECT_EQ(got.diagnostics,
            std::vector<std::string>{Unknown(W(0) + " component overrides c properties "
                                                    "inputBindings.parameterId value parameterId",
                                             "ghost")});
  // A failing application is reported at the override's key with the failure's text.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1},"overrides":{"c":{"properties":{
                  "text":{"value":5}}}}})")
                .outcome,
            "authoring [" + W(0) + " component overrides c]: Expected string");
  // block.template is refused even though its value has the right type.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1},"overrides":{"c":{"properties":{
                  "block.template":{"value":"x"}}}}})")
                .outcome,
            "authoring [" + W(0) +
                " component overrides c]: Property cannot be overridden in an instance: "
                "block.template");
  // A plain label override is accepted on both the root and a descendant.
  EXPECT_EQ(run(R"({"id":"a","inputs":{"need":1},"overrides":{"r":{"label":"Root"},
                  "c":{"label":"Child"}}})")
                .outcome,
            "ok");
  // An input bound to an unknown variable: one diagnostic at the instance's inputs, however often
  // the expansion reads it.
  got = run(R"({"id":"a","inputs":{"need":1,"opt":{"mode":"parameter","parameterId":"gone"}}})");
  EXPECT_EQ(got.outcome, "ok");
  EXPECT_EQ(got.diagnostics, (std::vector<std::string>{
                                 Unknown(W(0) + " component inputs opt parameterId", "gone"),
                             }));
}

// Each case is one layout checked with kParameters and the array leaves below. want is the
// expected outcome, so a case that breaks a rule fails the whole walk.
TEST(DraftReferenceWalk, WidgetRules) {
  struct Case {
    const char* name;
    std::string widgets;
    std::string want;
  } cases[] = {
      {"one Local id twice on a widget",
       R"([{"id":"w","kind":"text","customVariables":[
         {"name":"a","id":"x","storage":"local","type":"number"},
         {"name":"b","id":"x","storage":"local","type":"number"}]}])",
       "authoring [" + W(0) +
           " customVariables 1 id]: Local declaration identities must be unique on a widget"},
      {"one Local id on two widgets",
       R"([{"id":"w","kind":"text","customVariables":[
           {"name":"a","id":"x","storage":"local","type":"number"}]},
         {"id":"v","kind":"text","customVariables":[
           {"name":"a","id":"x","storage":"local","type":"number"}]}])",
       "ok"},
      {"binding of a field", R"([{"id":"w","kind":"text","inputBindings":{
         "block.fields.7.parameterId":{"mode":"parameter","parameterId":"speed"}}}])",
       "ok"},
      {"binding of field 100", R"([{"id":"w","kind":"text","inputBindings":{
         "block.fields.100.parameterId":{"mode":"parameter","parameterId":"speed"}}}])",
       "authoring [" + W(0) +
           " inputBindings block.fields.100.parameterId]: Unsupported "
           "component binding"},
      {"binding of style", R"([{"id":"w","kind":"text","inputBindings":{"style":1}}])",
       "authoring [" + W(0) + " inputBindings style]: Unsupported component binding"},
      {"binding of a block variable", R"([{"id":"w","kind":"text","inputBindings":{
         "block.variables.limit2":1}}])",
       "ok"},
      {"binding of a prototype name", R"([{"id":"w","kind":"text","inputBindings":{
         "block.variables.constructor":1}}])",
       "authoring [" + W(0) +
           " inputBindings block.variables.constructor]: Unsupported component binding"},
      {"binding of the prototype", R"([{"id":"w","kind":"text","inputBindings":{
         "block.variables.prototype":1}}])",
       "authoring [" + W(0) +
           " inputBindings block.variables.prototype]: Unsupported component binding"},
      {"navigate by label", R"([{"id":"w","kind":"button","events":{"press":[
         {"type":"navigate","page":"Main"}]}}])",
       "ok"},
      {"navigate nowhere", R"([{"id":"w","kind":"button","events":{"press":[
         {"type":"navigate","page":{"mode":"constant","value":"Other"}}]}}])",
       "authoring [" + W(0) + " events press 0 page]: Destination page not found or ambiguous"},
      {"setter of a read-only variable", R"([{"id":"w","kind":"button","events":{"press":[
         {"type":"set-variable","target":{"mode":"parameter","parameterId":"ro"},"value":1}]}}])",
       "authoring [" + W(0) +
           " events press 0 target]: Event target requires a writable scalar "
           "variable"},
      {"setter of the wrong kind", R"([{"id":"w","kind":"button","events":{"press":[
         {"type":"set-variable","target":{"mode":"parameter","parameterId":"flag"},
          "value":1}]}}])",
       "authoring [" + W(0) + " events press 0 value]: Incompatible event value"},
      {"dynamic press setter", R"([{"id":"w","kind":"button","events":{"press":[
         {"type":"set-variable","target":{"mode":"indexed-parameter","parameterId":"arr",
          "index":{"mode":"parameter","parameterId":"speed"}},"value":1}]}}])",
       "authoring [" + W(0) +
           " events press 0]: Dynamic press/release setters require a "
           "server-managed hold"},
      {"constant press setter", R"([{"id":"w","kind":"button","events":{"press":[
         {"type":"set-variable","target":{"mode":"indexed-parameter","parameterId":"arr",
          "index":2},"value":1}]}}])",
       "ok"},
      {"dynamic change setter", R"([{"id":"w","kind":"button","events":{"change":[
         {"type":"set-variable","target":{"mode":"indexed-parameter","parameterId":"arr",
          "index":{"mode":"parameter","parameterId":"speed"}},"value":1}]}}])",
       "ok"},
      {"setter of an element the array does not import",
       R"([{"id":"w","kind":"button","events":{"change":[
         {"type":"set-variable","target":{"mode":"indexed-parameter","parameterId":"arr",
          "index":7},"value":1}]}}])",
       "authoring [" + W(0) +
           " events change 0 target]: Indexed reference arr: selected index is not an imported "
           "array element"},
      {"element of the wrong kind", R"([{"id":"w","kind":"led","valueSource":{
         "mode":"indexed-parameter","parameterId":"arr","index":1}}])",
       "ok"},
      {"nested source over an array without such leaves", R"([{"id":"w","kind":"text",
         "valueSource":{"mode":"indexed-path","parameterId":"arr","path":[
         {"kind":"index","index":{"mode":"parameter","parameterId":"speed"}},
         {"kind":"member","name":"x"}]}}])",
       "authoring [" + W(0) +
           " valueSource]: Nested reference: import between 1 and 10000 nested scalar leaf "
           "mappings"},
  };
  // The array's read root and its imported element leaves.
  const char kArrayLeaves[] = R"(,"privateOptions":{"configurationBuilder":{
      "fieldBindings":{"arr":{"read":{"nodeId":"ns=2;s=arr"}}},
      "variableMemberNodes":{"arr":{"[0]":{"nodeId":"a0","writable":true},
                                    "[1]":{"nodeId":"a1","writable":true},
                                    "[2]":{"nodeId":"a2","writable":true}}}}})";
  // SCOPED_TRACE adds the case name to any failed expectation in the loop.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Walk(std::string(kParameters) + "," + Layout(tc.widgets), kArrayLeaves).outcome,
              tc.want);
  }
  // Two pages with the label: ambiguous.
  EXPECT_EQ(Walk(R"("layoutPages":[{"id":"a","label":"X"},{"id":"b","label":"X","tabs":[
                  {"sections":[{"widgets":[{"id":"w","kind":"button","events":{"press":[
                  {"type":"navigate","page":"X"}]}}]}]}]}])")
                .outcome,
            "authoring [options configuration layoutPages 1 tabs 0 sections 0 widgets 0 events "
            "press 0 page]: Destination page not found or ambiguous");
}

// Declaration x on widget w, with default 4, gives exactly one recorded slot after a successful
// walk.
TEST(DraftReferenceWalk, LocalSlotsAreRecordedInTheSecondPassOnly) {
  json::Value document =
      J(R"({"options":{"configuration":{)" + Layout(R"([{"id":"w","kind":"text","customVariables":[
                             {"name":"a","id":"x","storage":"local","type":"number",
                              "default":4}],
                             "text":{"mode":"input","name":"a"}}])") +
        "}}}");
  validationContext context;
  ASSERT_EQ(Outcome(validateDraftReferences(document, context)), "ok");
  ASSERT_EQ(context.localSlots.size(), 1u);
  // The slot id is the JSON array text of the widget id and the declaration id, and the declared
  // default becomes initialValue.
  EXPECT_EQ(*json::Write(context.localSlots.begin()->second),
            R"({"initialValue":4,"slotId":"[\"w\",\"x\"]","type":"number"})");
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

// Motor and Pump are two structured variable types, and motor and pump are variables of each.
// Component a takes an input m that must be a variable of type Motor.
TEST(DraftReferenceWalk, DefinitionsTypedInputsAndLocalStateAreChecked) {
  const std::string types =
      R"("variableTypes":[{"id":"Motor","members":[]},{"id":"Pump","members":[]}],
    "parameters":[{"id":"motor","kind":"number","structured":true,"typeId":"Motor"},
                  {"id":"pump","kind":"number","structured":true,"typeId":"Pump"}])";
  const std::string typed = Components(R"([{"id":"a","label":"",
    "inputs":[{"name":"m","label":"","type":"variable","typeId":"Motor"}],
    "root":{"id":"r","kind":"text"}}])");
  // Builds an instance of a whose input m names the given variable by id.
  auto instance = [](std::string_view variable) {
    return Layout(
        R"([{"id":"i","kind":"component","component":{"id":"a","inputs":{"m":{"kind":"variable","id":")" +
        std::string(variable) + R"("}}}}])");
  };
  // extra is appended to the document as in Walk. want is the exact outcome text.
  struct Case {
    const char* name;
    std::string configuration, extra, want;
  } cases[] = {
      {"typed input of its type", types + "," + typed + "," + instance("motor"), "", "ok"},
      {"typed input of another type", types + "," + typed + "," + instance("pump"), "",
       "authoring [" + W(0) + " component inputs m]: Incompatible structured variable input"},
      {"a definition the set check refuses",
       Components(
           R"([{"id":"a","inputs":[{"name":"x","type":"number","storage":"local"}],"root":{"id":"r"}}])"),
       "", "plain: Public component inputs cannot allocate Local storage"},
      {"the builder's bindings come before the definitions",
       Components(R"([{"id":"a","root":{"id":"r","kind":"container","component":{"id":"a"}}}])"),
       R"(,"privateOptions":{"configurationBuilder":{"fieldBindings":{"f":{"mode":"input","name":"nope"}}}})",
       "authoring [privateOptions configurationBuilder fieldBindings f]: Unknown component input"},
      {"a Local outside a presentation slot",
       Layout(
           R"([{"id":"w","kind":"text","label":{"mode":"local","slotId":"[\"w\",\"d\"]","type":"number","initialValue":0}}])"),
       "", "plain: Local is only valid as a typed presentation slot"},
      {"a Local in a presentation slot",
       Layout(
           R"([{"id":"w","kind":"text","style":{"textColor":{"mode":"local","slotId":"[\"w\",\"d\"]","type":"number","initialValue":0}}}])"),
       "", "ok"},
  };
  // Each case runs on its own fresh context through Walk, so no state carries from one case to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.configuration, c.extra).outcome, c.want);
  }
}

}  // namespace
}  // namespace authoring
