/*
 * Tests lowerIndexedAuthoring on one fixed configuration and builder. Document splices a widget
 * array and an optional runtime into kConfiguration, and Lower runs the lowering and reduces the
 * result to compact JSON of the changed flag, the page widgets, the appended parameters and
 * options.runtime, compared against golden strings. The other tests each check one rule: shared
 * keys, index dependencies, id numbering, merging into an existing reference table, the rewrite
 * and its refusals, the key and nested-case budgets, UTF-16 ordering with constant ids, and
 * condition bindings. RegisterEffects runs once before the suite's tests.
 */
#include "core/authoring/configuration/indexedlowering.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/builder/builderbindings.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/stages.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;

// "arr" an imported Int16 array with three leaves (element 2 read-only), "levels" an Internal
// array of Doubles, "robot" an imported structure with an array member, "counters" an imported
// Int32 array whose elements serve as indices, and "i" a scalar index.
constexpr char kConfiguration[] = R"({
  "variableTypes":[{"id":"cellT","members":[{"path":"speed","dataType":"Float"},
                                            {"path":"on","dataType":"Boolean","writable":false},
                                            {"path":"top speed","dataType":"Float"}]}],
  "parameters":[
    {"id":"arr","label":"Array","kind":"number","dataType":"Int16","isArray":true,
     "access":"read-write","minimum":{"mode":"constant","value":-5},"unit":"mm"},
    {"id":"levels","label":"Levels","kind":"number","dataType":"Double","isArray":true,
     "source":"internal","access":"read-write",
     "internal":{"id":"levels.root","initialValue":[1,2]}},
    {"id":"grid","label":"Grid","kind":"number","dataType":"Struct","structured":true,
     "isArray":true,"typeId":"cellT","access":"read-write"},
    {"id":"counters","label":"Counters","kind":"number","dataType":"Int32","isArray":true,
     "access":"read-write"},
    {"id":"i","label":"I","kind":"number","dataType":"Int32","access":"read-write"}],
  "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":WIDGETS}]}]}]})";

// Node ids for each leaf; a leaf without "writable": true, such as "[2]" of arr or "[2].speed" of
// grid, is read-only, so its case gets no command. Grid has no "[1]" leaves, so its speed
// reference has cases for elements 0 and 2 only, and counters has no write binding at all.
constexpr char kBuilder[] = R"({
  "fieldBindings":{
    "arr":{"read":{"nodeId":"ns=2;s=arr"},"write":{"nodeId":"ns=2;s=arr"}},
    "grid":{"read":{"nodeId":"ns=2;s=grid"},"write":{"nodeId":"ns=2;s=grid"}},
    "counters":{"read":{"nodeId":"ns=2;s=counters"}}},
  "variableMemberNodes":{
    "arr":{"[0]":{"nodeId":"a0","writable":true},"[1]":{"nodeId":"a1","writable":true},
           "[2]":{"nodeId":"a2"}},
    "grid":{"[0].speed":{"nodeId":"g0","writable":true},"[2].speed":{"nodeId":"g2"},
            "[0].on":{"nodeId":"o0"},"[0].top speed":{"nodeId":"t0"}},
    "counters":{"[0]":{"nodeId":"c0"},"[2]":{"nodeId":"c2"}}}})";

// The document whose page widgets are `widgets` (a JSON array), with `runtime` as
// options.runtime when not empty.
json::Value Document(const std::string& widgets, const std::string& runtime = "") {
  // The 7-character placeholder "WIDGETS" is replaced by the widget array, so `widgets` must
  // already be valid JSON.
  std::string configuration = kConfiguration;
  configuration.replace(configuration.find("WIDGETS"), 7, widgets);
  // The configuration goes under options, the runtime next to it when given, and the builder under
  // privateOptions.configurationBuilder.
  std::string text = R"({"options":{"configuration":)" + configuration;
  if (!runtime.empty()) text += R"(,"runtime":)" + runtime;
  text += R"(},"privateOptions":{"configurationBuilder":)" + std::string(kBuilder) + "}}";
  return J(text);
}

// The widgets, the parameters appended by the lowering and options.runtime after it, as sorted
// compact JSON; or the failure.
std::string Lower(json::Value& document) {
  // The parameter count before the lowering marks where the appended parameters begin.
  const json::Value* configuration = document.Find("options")->Find("configuration");
  const size_t before = configuration->Find("parameters")->Arr().size();
  auto changed = lowerIndexedAuthoring(document);
  // A failure is reported as "fail: " and the outcome text, e.g. "fail: plain: Choose one variable
  // target".
  if (!changed) return "fail: " + testing::Outcome(changed);
  // Looked up again after the lowering, which replaced the configuration's value.
  configuration = document.Find("options")->Find("configuration");
  json::Value out = json::Value::NewObject();
  out.Obj().Set("changed", json::Value::Bool(*changed));
  // Every configuration here has one page with one tab and one section.
  const json::Value& page = configuration->Find("layoutPages")->Arr()[0];
  const json::Value& section = page.Find("tabs")->Arr()[0].Find("sections")->Arr()[0];
  out.Obj().Set("widgets", *section.Find("widgets"));
  json::Value added = json::Value::NewArray();
  const json::Array& parameters = configuration->Find("parameters")->Arr();
  // Only parameters past the earlier count are reported, in the order the lowering appended them.
  for (size_t k = before; k < parameters.size(); ++k) added.Arr().push_back(parameters[k]);
  out.Obj().Set("added", std::move(added));
  // Present only when the document had a runtime or the lowering created one; the constant-only
  // case shows none.
  if (const json::Value* runtime = document.Find("options")->Find("runtime")) {
    out.Obj().Set("runtime", *runtime);
  }
  return Compact(out);
}

class IndexedLowering : public ::testing::Test {
 protected:
  // Registers the effects once for the whole suite, before its first test.
  static void SetUpTestSuite() { RegisterEffects(); }
};

std::string Widget(const std::string& id, const std::string& source) {
  // A value widget whose source is the given JSON.
  return R"({"id":")" + id + R"(","kind":"value","source":)" + source + "}";
}

std::string Element(const std::string& array, const std::string& index,
                    const std::string& member = "") {
  // An indexed-parameter source; the memberPath member is written only when a path is given.
  return R"({"mode":"indexed-parameter","parameterId":")" + array + R"(","index":)" + index +
         (member.empty() ? "" : R"(,"memberPath":")" + member + "\"") + "}";
}

// An index read from the scalar parameter "i", so the index is not constant and every element gets
// a case.
constexpr char kByI[] = R"({"mode":"parameter","parameterId":"i"})";

TEST_F(IndexedLowering, GoldenConfigurations) {
  struct Case {
    std::string name;
    std::string widgets;
    std::string want;
  };
  // The nested path reads the speed member of grid element INDEX; the 5-character INDEX is
  // replaced by an index JSON.
  const std::string gridPath =
      R"({"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index","index":INDEX},)"
      R"({"kind":"member","name":"speed"}]})";
  auto path = [&](const std::string& index) {
    std::string p = gridPath;
    return p.replace(p.find("INDEX"), 5, index);
  };
  // The element case shows three arr cases, the last without a command because a2 is read-only,
  // and the minimum and unit copied from arr's definition; the member case has cases for grid
  // elements 0 and 2 only; the Internal case reuses the levels.0 and levels.1 parameters and
  // requires the internal feature; the nested case numbers a path reference with a tuple selection
  // and the nested feature; constant indices add nothing, create no runtime and name members
  // directly, negative zero as "arr.0".
  const Case cases[] = {
      {"element reference, parameter index", Widget("w", Element("arr", kByI)),
       R"({"added":[{"access":"read-write","dataType":"Int16","id":"indexed.ref000001","isArray":f)"
       R"(alse,"kind":"number","label":"Array","structured":false,"unit":"mm"}],"changed":true,"ru)"
       R"(ntime":{"indexedReferences":{"references":[{"cases":[{"command":{"confirm":false,"dataTy)"
       R"(pe":"Int16","holdLeaseMs":1500,"id":"indexed.ref000001.case1.write","mode":"write","node)"
       R"(Id":"a0","offValue":false,"payload":{"min":-5,"type":"number"},"permission":"machine.com)"
       R"(mand","pulseMs":300},"index":0,"metadata":{"decimals":0,"minimum":{"mode":"constant","va)"
       R"(lue":-5},"unit":"mm"},"signal":{"binding":{"dataType":"Int16","nodeId":"a0","offset":0,")"
       R"(scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.r)"
       R"(ef000001.case1","kind":"number"}},{"command":{"confirm":false,"dataType":"Int16","holdLe)"
       R"(aseMs":1500,"id":"indexed.ref000001.case2.write","mode":"write","nodeId":"a1","offValue")"
       R"(:false,"payload":{"min":-5,"type":"number"},"permission":"machine.command","pulseMs":300)"
       R"(},"index":1,"metadata":{"decimals":0,"minimum":{"mode":"constant","value":-5},"unit":"mm)"
       R"("},"signal":{"binding":{"dataType":"Int16","nodeId":"a1","offset":0,"scale":1},"history")"
       R"(:{"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.ref000001.case2","ki)"
       R"(nd":"number"}},{"index":2,"metadata":{"decimals":0,"minimum":{"mode":"constant","value":)"
       R"(-5},"unit":"mm"},"signal":{"binding":{"dataType":"Int16","nodeId":"a2","offset":0,"scale)"
       R"(":1},"history":{"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.ref000)"
       R"(001.case3","kind":"number"}}],"commandId":"parameter.indexed.ref000001.write","id":"inde)"
       R"(xed.ref000001","index":{"mode":"parameter","parameterId":"i"},"kind":"number","memberPat)"
       R"(h":"","parameterId":"arr","signalId":"parameter.indexed.ref000001"}],"version":1}},"widg)"
       R"(ets":[{"id":"w","kind":"value","source":{"mode":"parameter","parameterId":"indexed.ref00)"
       R"(0001"}}]})"},
      {"member reference", Widget("w", Element("grid", kByI, "speed")),
       R"({"added":[{"access":"read-write","dataType":"Float","id":"indexed.ref000001","isArray":f)"
       R"(alse,"kind":"number","label":"Grid.speed","structured":false}],"changed":true,"runtime":)"
       R"({"indexedReferences":{"references":[{"cases":[{"command":{"confirm":false,"dataType":"Fl)"
       R"(oat","holdLeaseMs":1500,"id":"indexed.ref000001.case1.write","mode":"write","nodeId":"g0)"
       R"(","offValue":false,"payload":{"type":"number"},"permission":"machine.command","pulseMs":)"
       R"(300},"index":0,"metadata":{"decimals":3},"signal":{"binding":{"dataType":"Float","nodeId)"
       R"(":"g0","offset":0,"scale":1},"history":{"enabled":false,"mode":"change","retentionDays":)"
       R"(30},"id":"indexed.ref000001.case1","kind":"number"}},{"index":2,"metadata":{"decimals":3)"
       R"(},"signal":{"binding":{"dataType":"Float","nodeId":"g2","offset":0,"scale":1},"history":)"
       R"({"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.ref000001.case2","kin)"
       R"(d":"number"}}],"commandId":"parameter.indexed.ref000001.write","id":"indexed.ref000001",)"
       R"("index":{"mode":"parameter","parameterId":"i"},"kind":"number","memberPath":"speed","par)"
       R"(ameterId":"grid","signalId":"parameter.indexed.ref000001"}],"version":1}},"widgets":[{"i)"
       R"(d":"w","kind":"value","source":{"mode":"parameter","parameterId":"indexed.ref000001"}}]})"},
      {"Internal array", Widget("w", Element("levels", kByI)),
       R"({"added":[{"access":"read-write","dataType":"Double","id":"indexed.ref000001","isArray":)"
       R"(false,"kind":"number","label":"Levels","structured":false}],"changed":true,"runtime":{"i)"
       R"(ndexedReferences":{"references":[{"cases":[{"command":{"confirm":false,"dataType":"Doubl)"
       R"(e","feedbackSignalId":"parameter.levels.0","holdLeaseMs":1500,"id":"parameter.levels.0.w)"
       R"(rite","internalId":"internal-leaf-7b402f1c12200f2ebce412013a5d8476","mode":"write","node)"
       R"(Id":"","offValue":false,"payload":{"type":"number"},"permission":"machine.command","puls)"
       R"(eMs":300},"index":0,"metadata":{"decimals":3},"parameterId":"levels.0","signal":{"bindin)"
       R"(g":{"dataType":"Double","nodeId":"","offset":0,"scale":1},"history":{"enabled":false,"mo)"
       R"(de":"change","retentionDays":30},"id":"parameter.levels.0","internal":{"id":"internal-le)"
       R"(af-7b402f1c12200f2ebce412013a5d8476","initialValue":1,"path":"[0]","rootId":"levels.root)"
       R"("},"kind":"number"}},{"command":{"confirm":false,"dataType":"Double","feedbackSignalId":)"
       R"("parameter.levels.1","holdLeaseMs":1500,"id":"parameter.levels.1.write","internalId":"in)"
       R"(ternal-leaf-7b402f1a4e200f2ebce412013a5cdbe3","mode":"write","nodeId":"","offValue":fals)"
       R"(e,"payload":{"type":"number"},"permission":"machine.command","pulseMs":300},"index":1,"m)"
       R"(etadata":{"decimals":3},"parameterId":"levels.1","signal":{"binding":{"dataType":"Double)"
       R"(","nodeId":"","offset":0,"scale":1},"history":{"enabled":false,"mode":"change","retentio)"
       R"(nDays":30},"id":"parameter.levels.1","internal":{"id":"internal-leaf-7b402f1a4e200f2ebce)"
       R"(412013a5cdbe3","initialValue":2,"path":"[1]","rootId":"levels.root"},"kind":"number"}}],)"
       R"("commandId":"parameter.indexed.ref000001.write","id":"indexed.ref000001","index":{"mode")"
       R"(:"parameter","parameterId":"i"},"kind":"number","memberPath":"","parameterId":"levels",")"
       R"(signalId":"parameter.indexed.ref000001"}],"version":1},"requiredFeatures":["runtime-inte)"
       R"(rnal-indexed-arrays-v1"]},"widgets":[{"id":"w","kind":"value","source":{"mode":"paramete)"
       R"(r","parameterId":"indexed.ref000001"}}]})"},
      {"nested path", Widget("w", path(kByI)),
       R"({"added":[{"access":"read-write","dataType":"Float","id":"indexed.path000001","isArray":)"
       R"(false,"kind":"number","label":"Grid","structured":false}],"changed":true,"runtime":{"ind)"
       R"(exedReferences":{"references":[{"cases":[{"command":{"confirm":false,"dataType":"Float",)"
       R"("holdLeaseMs":1500,"id":"parameter.grid.0.speed.write","mode":"write","nodeId":"g0","off)"
       R"(Value":false,"payload":{"type":"number"},"permission":"machine.command","pulseMs":300},")"
       R"(index":0,"metadata":{"decimals":3},"parameterId":"grid.0.speed","signal":{"binding":{"da)"
       R"(taType":"Float","nodeId":"g0","offset":0,"scale":1},"history":{"enabled":false,"mode":"c)"
       R"(hange","retentionDays":30},"id":"parameter.grid.0.speed","kind":"number"}},{"index":1,"m)"
       R"(etadata":{"decimals":3},"parameterId":"grid.2.speed","signal":{"binding":{"dataType":"Fl)"
       R"(oat","nodeId":"g2","offset":0,"scale":1},"history":{"enabled":false,"mode":"change","ret)"
       R"(entionDays":30},"id":"parameter.grid.2.speed","kind":"number"}}],"commandId":"parameter.)"
       R"(indexed.path000001.write","id":"indexed.path000001","index":{"mode":"tuple-selection-v1")"
       R"(},"kind":"number","memberPath":"","parameterId":"grid","signalId":"parameter.indexed.pat)"
       R"(h000001","tupleSelection":{"rows":[{"index":0,"indices":[0]},{"index":1,"indices":[2]}],)"
       R"("selectors":[{"mode":"parameter","parameterId":"i"}],"version":1}}],"version":1},"requir)"
       R"(edFeatures":["nested-variable-indexing-v1"]},"widgets":[{"id":"w","kind":"value","source)"
       R"(":{"mode":"parameter","parameterId":"indexed.path000001"}}]})"},
      {"expression index",
       Widget("w", Element("arr", R"({"mode":"expression","expression":"$i + 1"})")),
       R"({"added":[{"access":"read-write","dataType":"Int16","id":"indexed.ref000001","isArray":f)"
       R"(alse,"kind":"number","label":"Array","structured":false,"unit":"mm"}],"changed":true,"ru)"
       R"(ntime":{"indexedReferences":{"references":[{"cases":[{"command":{"confirm":false,"dataTy)"
       R"(pe":"Int16","holdLeaseMs":1500,"id":"indexed.ref000001.case1.write","mode":"write","node)"
       R"(Id":"a0","offValue":false,"payload":{"min":-5,"type":"number"},"permission":"machine.com)"
       R"(mand","pulseMs":300},"index":0,"metadata":{"decimals":0,"minimum":{"mode":"constant","va)"
       R"(lue":-5},"unit":"mm"},"signal":{"binding":{"dataType":"Int16","nodeId":"a0","offset":0,")"
       R"(scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.r)"
       R"(ef000001.case1","kind":"number"}},{"command":{"confirm":false,"dataType":"Int16","holdLe)"
       R"(aseMs":1500,"id":"indexed.ref000001.case2.write","mode":"write","nodeId":"a1","offValue")"
       R"(:false,"payload":{"min":-5,"type":"number"},"permission":"machine.command","pulseMs":300)"
       R"(},"index":1,"metadata":{"decimals":0,"minimum":{"mode":"constant","value":-5},"unit":"mm)"
       R"("},"signal":{"binding":{"dataType":"Int16","nodeId":"a1","offset":0,"scale":1},"history")"
       R"(:{"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.ref000001.case2","ki)"
       R"(nd":"number"}},{"index":2,"metadata":{"decimals":0,"minimum":{"mode":"constant","value":)"
       R"(-5},"unit":"mm"},"signal":{"binding":{"dataType":"Int16","nodeId":"a2","offset":0,"scale)"
       R"(":1},"history":{"enabled":false,"mode":"change","retentionDays":30},"id":"indexed.ref000)"
       R"(001.case3","kind":"number"}}],"commandId":"parameter.indexed.ref000001.write","id":"inde)"
       R"(xed.ref000001","index":{"expression":"$i + 1","mode":"expression"},"kind":"number","memb)"
       R"(erPath":"","parameterId":"arr","signalId":"parameter.indexed.ref000001"}],"version":1}},)"
       R"("widgets":[{"id":"w","kind":"value","source":{"mode":"parameter","parameterId":"indexed.)"
       R"(ref000001"}}]})"},
      {"constant indices name the member parameters",
       Widget("a", Element("arr", "1")) + "," +
           Widget("b", Element("arr", R"({"mode":"constant","value":-0})")) + "," +
           Widget("c", Element("grid", "0", "speed")) + "," + Widget("d", path("2")),
       R"({"added":[],"changed":true,"widgets":[{"id":"a","kind":"value","source":{"mode":"paramet)"
       R"(er","parameterId":"arr.1"}},{"id":"b","kind":"value","source":{"mode":"parameter","param)"
       R"(eterId":"arr.0"}},{"id":"c","kind":"value","source":{"mode":"parameter","parameterId":"g)"
       R"(rid.0.speed"}},{"id":"d","kind":"value","source":{"mode":"parameter","parameterId":"grid)"
       R"(.2.speed"}}]})"},
  };
  // Each case starts from a fresh document, so generated ids number from 000001 every time.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Document("[" + tc.widgets + "]");
    EXPECT_EQ(Lower(document), tc.want);
  }
}

// Sources with one canonical key, whatever their member order, share one reference.
TEST_F(IndexedLowering, EqualKeysShareOneReference) {
  // The second source spells the first with its members in another order, so both have one
  // canonical key.
  json::Value document =
      Document("[" + Widget("a", Element("arr", kByI)) + "," +
               Widget("b", R"({"index":{"parameterId":"i","mode":"parameter"},"parameterId":"arr",)"
                           R"("mode":"indexed-parameter"})") +
               "]");
  // Only success is required here; the changed flag is not checked.
  ASSERT_TRUE(lowerIndexedAuthoring(document));
  const json::Value& options = *document.Find("options");
  const json::Value& page = options.Find("configuration")->Find("layoutPages")->Arr()[0];
  // Both widgets name the same generated parameter.
  EXPECT_EQ(Compact(*page.Find("tabs")->Arr()[0].Find("sections")->Arr()[0].Find("widgets")),
            R"([{"id":"a","kind":"value","source":{"mode":"parameter","parameterId":)"
            R"("indexed.ref000001"}},{"id":"b","kind":"value","source":{"mode":"parameter",)"
            R"("parameterId":"indexed.ref000001"}}])");
  // One reference is built for the two widgets.
  EXPECT_EQ(options.Find("runtime")->Find("indexedReferences")->Find("references")->Arr().size(),
            1u);
}

// An array element or member that an index reads becomes a concrete parameter, appended once
// and ahead of the generated parameters; a dependency already among the parameters adds nothing.
TEST_F(IndexedLowering, IndexDependenciesBecomeParameters) {
  // An index read from "counters.2", an array element that becomes a parameter only when the
  // lowering adds it.
  const std::string byCounter = R"({"mode":"parameter","parameterId":"counters.2"})";
  struct Case {
    std::string name;
    std::string widgets;
    std::string want;  // the ids of the appended parameters
  };
  // The expected ids list dependencies first, each once, whether two references or one expression
  // read them; "i" already exists, so the last case adds only the generated parameter.
  const Case cases[] = {
      {"one element read by two references",
       Widget("a", Element("arr", byCounter)) + "," +
           Widget("b", Element("grid", byCounter, "speed")),
       "counters.2 indexed.ref000001 indexed.ref000002 "},
      {"two elements read by one expression",
       Widget("a",
              Element("arr", R"({"mode":"expression","expression":"$counters.0 - $counters.2"})")),
       "counters.0 counters.2 indexed.ref000001 "},
      {"a plain parameter", Widget("a", Element("arr", kByI)), "indexed.ref000001 "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Document("[" + tc.widgets + "]");
    // The parameter count before the lowering marks where the appended ids begin.
    const size_t before =
        document.Find("options")->Find("configuration")->Find("parameters")->Arr().size();
    auto changed = lowerIndexedAuthoring(document);
    ASSERT_TRUE(changed) << testing::Outcome(changed);
    const json::Array& parameters =
        document.Find("options")->Find("configuration")->Find("parameters")->Arr();
    std::string got;
    for (size_t k = before; k < parameters.size(); ++k) {
      // Each appended id is followed by a blank, so an empty result means nothing was added.
      got += std::string(parameters[k].Find("id")->Str()) + " ";
    }
    EXPECT_EQ(got, tc.want);
  }
}

// Ids already taken are skipped; element and nested references count apart.
TEST_F(IndexedLowering, NumberingSkipsTakenIds) {
  // An element reference on arr, one on the Internal array levels and a nested path on grid, all
  // indexed by i.
  json::Value document = Document("[" + Widget("a", Element("arr", kByI)) + "," +
                                  Widget("b", Element("levels", kByI)) + "," +
                                  Widget("c", R"({"mode":"indexed-path","parameterId":"grid",)"
                                              R"("path":[{"kind":"index","index":{"mode":)"
                                              R"("parameter","parameterId":"i"}},)"
                                              R"({"kind":"member","name":"speed"}]})") +
                                  "]");
  json::Array& parameters =
      document.Find("options")->Find("configuration")->Find("parameters")->Arr();
  // Takes the first element id before the lowering runs.
  parameters.push_back(J(R"({"id":"indexed.ref000001","kind":"number","dataType":"Int32"})"));
  ASSERT_TRUE(lowerIndexedAuthoring(document));
  std::string ids;
  for (const json::Value& r : document.Find("options")
                                  ->Find("runtime")
                                  ->Find("indexedReferences")
                                  ->Find("references")
                                  ->Arr()) {
    ids += std::string(r.Find("id")->Str()) + " ";
  }
  // The arr reference skips the taken 000001, the nested path starts its own count at path000001,
  // and levels takes the next element id; the order follows the sorted keys.
  EXPECT_EQ(ids, "indexed.ref000002 indexed.path000001 indexed.ref000003 ");
}

// The lowering keeps the list references of an existing table ahead of its own, drops stale
// indexed and button references, and rebuilds the features by need.
TEST_F(IndexedLowering, ExistingTable) {
  // An existing table with an indexed reference left from before, a list reference and a button
  // command reference, a duplicated feature, a nested feature that no reference needs, and an
  // unrelated "other" member that must survive.
  constexpr char kRuntime[] = R"({"indexedReferences":{"version":1,"references":[
    {"id":"indexed.ref000001","cases":[]},
    {"id":"list.ref000001","listSelection":{"version":1},"cases":[]},
    {"id":"button.command.000001","cases":[]}]},
    "requiredFeatures":["write-limits-v1","nested-variable-indexing-v1","typed-list-sources-v1",
                        "write-limits-v1"],"other":true})";
  struct Case {
    std::string name;
    std::string widgets;
    std::string want;  // the reference ids, then the features
  };
  // Features come out sorted without duplicates; nested-variable-indexing-v1 goes because no
  // remaining reference has a tuple selection, and the internal feature appears only for the
  // levels reference.
  const Case cases[] = {
      {"a new Internal reference", Widget("a", Element("levels", kByI)),
       "list.ref000001 indexed.ref000001 | runtime-internal-indexed-arrays-v1 "
       "typed-list-sources-v1 write-limits-v1"},
      {"constant indices only", Widget("a", Element("arr", "1")),
       "list.ref000001 | typed-list-sources-v1 write-limits-v1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The same existing runtime is given to each case.
    json::Value document = Document("[" + tc.widgets + "]", kRuntime);
    ASSERT_TRUE(lowerIndexedAuthoring(document));
    const json::Value& runtime = *document.Find("options")->Find("runtime");
    std::string got;
    // The reference ids come first, then "|" and the features.
    for (const json::Value& r : runtime.Find("indexedReferences")->Find("references")->Arr()) {
      got += std::string(r.Find("id")->Str()) + " ";
    }
    got += "|";
    for (const json::Value& f : runtime.Find("requiredFeatures")->Arr()) {
      got += " " + std::string(f.Str());
    }
    EXPECT_EQ(got, tc.want);
    // Members of the runtime that the lowering does not own are kept.
    EXPECT_TRUE(runtime.Find("other")->AsBool());
  }

  // Without indexed sources the table and the features stay as they are, and nothing is
  // reported as changed.
  json::Value document = Document("[" + Widget("a", kByI) + "]", kRuntime);
  // Snapshot of the runtime before a lowering with no indexed sources.
  const std::string before = Compact(*document.Find("options")->Find("runtime"));
  auto changed = lowerIndexedAuthoring(document);
  ASSERT_TRUE(changed);
  // Success with false: nothing indexed was found.
  EXPECT_FALSE(*changed);
  EXPECT_EQ(Compact(*document.Find("options")->Find("runtime")), before);

  // A table left empty is removed, and so are features when none remain.
  document = Document("[" + Widget("a", Element("arr", "1")) + "]",
                      R"({"indexedReferences":{"references":[{"id":"indexed.ref000001"}]},)"
                      R"("requiredFeatures":["nested-variable-indexing-v1"]})");
  // Only a constant index is lowered here, so the old reference and the unneeded feature both go,
  // leaving an empty runtime object.
  ASSERT_TRUE(lowerIndexedAuthoring(document));
  EXPECT_EQ(Compact(*document.Find("options")->Find("runtime")), "{}");
}

// The rewrite of setters, expressions and variable targets, and its refusals.
TEST_F(IndexedLowering, Rewrite) {
  struct Case {
    std::string name;
    std::string widget;
    std::string want;  // the rewritten widget, or the failure
  };
  // An arr element indexed by i, reused as the indexed source in several cases.
  const std::string byI = Element("arr", kByI);
  // The constant press setter is rewritten; the release setter is refused at position 1 because
  // the "other" event holds position 0; listed operands are replaced while "$other" stays;
  // "grid.0.top speed" is refused as an operand yet accepted as a plain source; variable targets
  // take the source's id or are refused when doubled; initialValue keeps its indexed source.
  const Case cases[] = {
      {"press setter with a constant index",
       R"({"id":"b","kind":"button","events":{"press":[{"type":"set-variable","target":)" +
           Element("arr", "1") + R"(,"value":1}]}})",
       R"({"events":{"press":[{"target":{"mode":"parameter","parameterId":"arr.1"},)"
       R"("type":"set-variable","value":1}]},"id":"b","kind":"button"})"},
      {"release setter with a parameter index",
       R"({"id":"b","kind":"button","events":{"release":[{"type":"other"},)"
       R"({"type":"set-variable","target":)" +
           byI + R"(}]}})",
       "fail: plain: Widget b.events.release.1.target: dynamic press/release setters require "
       "a server-managed hold"},
      {"expression operands listed among the indexed references",
       R"({"id":"e","kind":"value","source":{"mode":"expression",)"
       R"("expression":"$indexedInput0 * 2 + $other + $one","indexedReferences":{)"
       R"("indexedInput0":)" +
           byI + R"(,"one":)" + Element("arr", "1") + R"(}}})",
       R"({"id":"e","kind":"value","source":{"expression":)"
       R"("$indexed.ref000001 * 2 + $other + $arr.1","mode":"expression"}})"},
      {"an id that is no whole operand name",
       R"({"id":"e","kind":"value","source":{"mode":"expression","expression":"$x + 1",)"
       R"("indexedReferences":{"x":)" +
           Element("grid", "0", "top speed") + R"(}}})",
       R"(fail: plain: Indexed parameter id "grid.0.top speed" cannot be written as one )"
       R"(expression operand)"},
      {"the same id as a plain source",
       R"({"id":"e","kind":"value","source":)" + Element("grid", "0", "top speed") + "}",
       R"({"id":"e","kind":"value","source":{"mode":"parameter","parameterId":"grid.0.top speed"}})"},
      {"variable target from a parameter source",
       R"({"id":"v","kind":"variable","parameterId":"","parameterSource":)" + byI + "}",
       R"({"id":"v","kind":"variable","parameterId":"indexed.ref000001"})"},
      {"variable target with both",
       R"({"id":"v","kind":"variable","parameterId":"x",)"
       R"("parameterSource":)" +
           byI + "}",
       "fail: plain: Choose one variable target"},
      {"variable target with a field",
       R"({"id":"v","kind":"variable","field":"f","parameterSource":)" + byI + "}",
       "fail: plain: Choose one variable target"},
      {"copied members keep their sources",
       R"({"id":"c","kind":"value","initialValue":)" + byI + R"(,"source":)" + byI + "}",
       R"({"id":"c","initialValue":{"index":{"mode":"parameter","parameterId":"i"},"mode":)"
       R"("indexed-parameter","parameterId":"arr"},"kind":"value","source":{"mode":)"
       R"("parameter","parameterId":"indexed.ref000001"}})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Document("[" + tc.widget + "]");
    auto changed = lowerIndexedAuthoring(document);
    // Starts as the failure text and is replaced by the rewritten first widget on success.
    std::string got = "fail: " + testing::Outcome(changed);
    if (changed) {
      const json::Value& page =
          document.Find("options")->Find("configuration")->Find("layoutPages")->Arr()[0];
      got =
          Compact(page.Find("tabs")->Arr()[0].Find("sections")->Arr()[0].Find("widgets")->Arr()[0]);
    }
    EXPECT_EQ(got, tc.want);
  }
}

// At most 256 distinct keys.
TEST_F(IndexedLowering, KeyBudget) {
  // 256 is the largest accepted count and 257 the first refused.
  for (int keys : {256, 257}) {
    SCOPED_TRACE(keys);
    std::string widgets;
    for (int k = 0; k < keys; ++k) {
      // Each expression differs by its constant, so every widget is a distinct key even though all
      // share the id "w".
      widgets += (k ? "," : "") +
                 Widget("w", Element("arr", R"({"mode":"expression","expression":"$i + )" +
                                                std::to_string(k) + "\"}"));
    }
    json::Value document = Document("[" + widgets + "]");
    auto changed = lowerIndexedAuthoring(document);
    EXPECT_EQ(testing::Outcome(changed),
              keys == 256 ? "ok" : std::string("plain: ") + kTooManyIndexedReferences);
  }
}

// At most 10,000 cases over all nested references together.
TEST_F(IndexedLowering, NestedCaseBudget) {
  // Reads the speed member of grid element i.
  const std::string speed =
      R"({"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index","index":)"
      R"({"mode":"parameter","parameterId":"i"}},{"kind":"member","name":"speed"}]})";
  // Reads the "on" member of grid element i, which has one leaf.
  const std::string on =
      R"({"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index","index":)"
      R"({"mode":"parameter","parameterId":"i"}},{"kind":"member","name":"on"}]})";
  struct Case {
    std::string name;
    std::string widgets;
    std::string want;
  };
  // 10,000 speed leaves give one reference of 10,000 cases, exactly the budget; adding the on
  // reference with its single leaf makes 10,001.
  const Case cases[] = {
      {"10,000 cases in one reference", Widget("a", speed), "ok"},
      {"10,001 over two", Widget("a", speed) + "," + Widget("b", on),
       std::string("plain: ") + kNestedCaseBudget},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Document("[" + tc.widgets + "]");
    json::Value nodes = json::Value::NewObject();
    // Replaces grid's member nodes with 10,000 speed leaves, g0 to g9999, plus the one "on" leaf.
    for (int k = 0; k < 10000; ++k) {
      json::Value leaf = json::Value::NewObject();
      leaf.Obj().Set("nodeId", json::Value::String("g" + std::to_string(k)));
      nodes.Obj().Set("[" + std::to_string(k) + "].speed", std::move(leaf));
    }
    nodes.Obj().Set("[0].on", J(R"({"nodeId":"o0"})"));
    document.Find("privateOptions")
        ->Find("configurationBuilder")
        ->Find("variableMemberNodes")
        ->Obj()
        .Set("grid", std::move(nodes));
    // The outcome is "ok" or "plain: " with the budget message.
    EXPECT_EQ(testing::Outcome(lowerIndexedAuthoring(document)), tc.want);
  }
}

TEST(IndexedLoweringKeys, Utf16OrderAndConstantIds) {
  struct Order {
    std::string a, b;
    bool less;
  };
  // By code point U+FF01 is below U+1F600, but in UTF-16 the emoji's leading surrogate is below
  // U+FF01, so the emoji sorts first; U+D7FF stays below both.
  const Order orders[] = {
      {"a\U0001F600", "a\uFF01", true},  // a supplementary character before U+E000..U+FFFF
      {"a\uFF01", "a\U0001F600", false},
      {"a\uD7FF", "a\U0001F600", true},  // below the surrogates, as in bytes
      {"ab", "abc", true},               // a prefix first
      {"abc", "ab", false},
      {"ab", "ab", false},
      {"a\U0001F600", "a\U0001F601", true},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.a + " " + o.b);
    EXPECT_EQ(utf16Less(o.a, o.b), o.less);
  }

  struct Id {
    double index;
    std::string member;
    std::string want;
  };
  // Every "[n]" becomes ".n", negative and multi-digit too; "a[x]" is kept as written, a blank
  // stays, 2.5 keeps its fraction, 1e21 is written in full and -0.0 gives "0".
  const Id ids[] = {
      {3, "limits[2].max", "machineAxes.3.limits.2.max"}, {-0.0, "", "machineAxes.0"},
      {0, "a[-1][10]", "machineAxes.0.a.-1.10"},          {2.5, "", "machineAxes.2.5"},
      {1e21, "", "machineAxes.1000000000000000000000"},   {-4, "a[x]", "machineAxes.-4.a[x]"},
      {7, "motor speed", "machineAxes.7.motor speed"},
  };
  for (const Id& id : ids) {
    SCOPED_TRACE(id.want);
    // All ids start from the parameter "machineAxes".
    EXPECT_EQ(constantIndexedID("machineAxes", id.index, id.member), id.want);
  }
}

// Widget input bindings are refused until they are resolved; an empty set is dropped.
TEST_F(IndexedLowering, ConditionBindingsStandIn) {
  // An empty inputBindings set is dropped by the condition-binding step, which runs even without
  // indexed sources.
  json::Value document = Document(R"([{"id":"a","kind":"value","inputBindings":{}}])");
  ASSERT_TRUE(lowerIndexedAuthoring(document));
  EXPECT_EQ(Compact(document.Find("options")->Find("configuration")->Find("layoutPages")->Arr()[0]),
            R"({"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[{"id":"a",)"
            R"("kind":"value"}]}]}]})");
  // A non-empty binding set is refused with kConditionBindingsUnsupported.
  document = Document(
      R"([{"id":"a","kind":"value","inputBindings":{"visibleExpression":{"mode":"expression"}}}])");
  EXPECT_EQ(testing::Outcome(lowerIndexedAuthoring(document)),
            std::string("plain: ") + kConditionBindingsUnsupported);
}

}  // namespace
}  // namespace authoring
