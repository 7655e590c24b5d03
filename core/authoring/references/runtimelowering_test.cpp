/*
 * Table-driven tests of the runtime-lowering entry points and the reference table helpers. Each
 * case turns a call's outcome into one string, often by writing JSON through Text or Compact, and
 * compares it with the expected text. SCOPED_TRACE names the failing case. The written JSON lists
 * object keys in sorted order, not in the order they were set.
 */
#include "core/authoring/references/runtimelowering.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/authoring/engine/contract.h"
#include "core/authoring/references/referencetable.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// A document that uses list-driven and indexed sources and a runtime reference table.
constexpr char kDocument[] = R"({"options":{
  "configuration":{"parameters":[{"id":"n","kind":"number","dataType":"Float"}],
    "valueLists":[{"id":"l","rows":[{"id":"r","value":1}]}],
    "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[
      {"id":"w","kind":"value","source":{"mode":"list","listId":"l"}},
      {"id":"i","kind":"value","source":{"mode":"indexed-parameter","parameterId":"n",
        "index":{"mode":"parameter","parameterId":"n"}}}]}]}]}]},
  "runtime":{"indexedReferences":{"references":[{"id":"n","signalId":"parameter.n"}]}}}})";

// A value json::Write cannot produce shows as "unwritable", so the comparison fails instead of an
// empty result being dereferenced.
std::string Text(const json::Value& v) {
  auto text = json::Write(v);
  return text ? *text : "unwritable";
}

// Every entry answers as for a document that uses neither feature and changes nothing, but for the
// calls that refuse what the document holds: the indexed lowering refuses its indexed source and a
// resource selection needs a selector.
TEST(RuntimeLowering, AnswersForADocumentWithoutTheFeatures) {
  // The calls receive the clone; the untouched original is what the document must still equal
  // after each case.
  const json::Value original = J(kDocument);
  json::Value document = original.Clone();
  const contract& c = *loadContract();
  // Each case pairs a name for the trace, a call that reports its outcome as text, and the text
  // expected.
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string want;
  };
  // All cases share one document and run in order, so any change made by a call would show in the
  // check after it. Parameter n is a number, so the indexed source that indexes it is refused with
  // the message given.
  const Case cases[] = {
      {"lowerListVariableAuthoring",
       [&] { return std::to_string(*lowerListVariableAuthoring(document)); }, "0"},
      {"lowerIndexedAuthoring over a variable that is no array",
       [&] { return Outcome(lowerIndexedAuthoring(document)); },
       "plain: Indexed reference n: select an array variable"},
      {"prepareResourceSelections",
       [&] { return std::to_string(prepareResourceSelections(c, document)->size()); }, "0"},
      {"finalizeResourceSelections",
       [&] {
         // With empty plans the call must succeed and leave signals, commands and projected as
         // given.
         json::Value projected = J("{}"), parsed = J("{}"), working = J("{}");
         json::Value signals = J("[]"), commands = J("[]");
         auto s = finalizeResourceSelections(c, document, projected, parsed, working, {}, signals,
                                             commands);
         return Outcome(s) + " " + Text(signals) + Text(commands) + Text(projected);
       },
       "ok [][]{}"},
      {"nestedLookupParameters",
       [&] { return std::to_string(nestedLookupParameters(document)->size()); }, "0"},
      {"indexedDefinitions",
       [&] {
         // No reference has id "other", so applies is false and both values stay default, which
         // Text writes as null.
         indexedDefinition d = indexedDefinitions(document, J(R"({"id":"other"})"));
         return std::to_string(d.applies) + Text(d.signal) + Text(d.command);
       },
       "0nullnull"},
      {"resourceSelection", [&] { return Outcome(resourceSelection(document, J("{}"), J("{}"))); },
       "plain: Resource selection requires an explicit selector"},
      {"listSelectorExpression without properties",
       [&] {
         // With no properties, the expression comes back exactly as written, $n included.
         auto text = listSelectorExpression(
             document, J(R"({"mode":"expression","expression":"$n + 1","properties":{}})"));
         return text ? *text : "plain: " + text.error().message;
       },
       "$n + 1"},
      {"listSelectorExpression over a property",
       [&] {
         // The operand names the maximum of axis x, which the document's configuration does not
         // define, and the call fails with the expected message.
         auto text = listSelectorExpression(
             document, J(R"({"mode":"expression","expression":"$max","properties":
                {"max":{"kind":"axis","id":"x","property":"maximum"}}})"));
         return text ? *text : "plain: " + text.error().message;
       },
       "plain: invalid numeric resource property"},
      {"runtimeReferences", [&] { return Text(*runtimeReferences(document)); },
       R"([{"id":"n","signalId":"parameter.n"}])"},
      {"runtimeReferences of a document without a table",
       [] { return std::to_string(runtimeReferences(J(R"({"options":{}})")) == nullptr); }, "1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.call(), tc.want);
    // Checked after every case, failing ones included, so no call may alter the document even when
    // it returns an error.
    EXPECT_EQ(Text(document), Text(original));
  }
}

// A parameter that stands for a reference gets the reference's signal and command, whatever
// binding data it carries itself; any other parameter, or a table at a mistyped level, gives none.
TEST(RuntimeLowering, IndexedDefinitions) {
  // The fourth entry repeats the first id with another kind and signalId, to show that the first
  // match is used. The third has an empty commandId, so it gets no command.
  constexpr char kTable[] = R"({"options":{"runtime":{"indexedReferences":{"version":1,
    "references":[
      {"id":"indexed.ref000001","kind":"number","signalId":"parameter.indexed.ref000001",
       "commandId":"parameter.indexed.ref000001.write","cases":[]},
      {"id":"indexed.ref000002","kind":"boolean","signalId":"parameter.indexed.ref000002",
       "cases":[]},
      {"id":"indexed.ref000003","kind":"text","signalId":"parameter.indexed.ref000003",
       "commandId":"","cases":[]},
      {"id":"indexed.ref000001","kind":"text","signalId":"second","cases":[]}]}}}})";
  struct Case {
    std::string name;
    std::string document;
    std::string parameter;
    std::string want;
  };
  // The writable case gives the parameter its own binding.nodeId and nodeId, yet the expected
  // signal and command carry an empty nodeId. Command fields other than label, indexedReferenceId
  // and feedbackSignalId come from indexedCommand. The read-only cases lack a label, so it comes
  // out as the empty text.
  const Case cases[] = {
      {"writable reference", kTable,
       R"({"id":"indexed.ref000001","label":"Speed","dataType":"Float",
           "binding":{"nodeId":"ns=2;s=x"},"nodeId":"ns=2;s=y"})",
       R"(1{"binding":{"dataType":"Float","indexedReferenceId":"indexed.ref000001","nodeId":"",)"
       R"("offset":0,"scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},)"
       R"("id":"parameter.indexed.ref000001","kind":"number","label":"Speed"})"
       R"({"confirm":false,"dataType":"Float","feedbackSignalId":"parameter.indexed.ref000001",)"
       R"("holdLeaseMs":1500,"id":"parameter.indexed.ref000001.write",)"
       R"("indexedReferenceId":"indexed.ref000001","label":"Speed","mode":"write","nodeId":"",)"
       R"("offValue":false,"payload":{"type":"number"},"permission":"machine.command",)"
       R"("pulseMs":300})"},
      {"read-only reference", kTable, R"({"id":"indexed.ref000002","dataType":"Boolean"})",
       R"(1{"binding":{"dataType":"Boolean","indexedReferenceId":"indexed.ref000002","nodeId":"",)"
       R"("offset":0,"scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},)"
       R"("id":"parameter.indexed.ref000002","kind":"boolean","label":""}null)"},
      {"empty command id", kTable, R"({"id":"indexed.ref000003","dataType":"String"})",
       R"(1{"binding":{"dataType":"String","indexedReferenceId":"indexed.ref000003","nodeId":"",)"
       R"("offset":0,"scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},)"
       R"("id":"parameter.indexed.ref000003","kind":"text","label":""}null)"},
      {"no matching reference", kTable, R"({"id":"indexed.ref000009"})", "0nullnull"},
      {"id that is not text", kTable, R"({"id":1})", "0nullnull"},
      {"no table", R"({"options":{}})", R"({"id":"indexed.ref000001"})", "0nullnull"},
      {"references not an array",
       R"({"options":{"runtime":{"indexedReferences":{"references":{"id":"a"}}}}})",
       R"({"id":"a"})", "0nullnull"},
      {"runtime not an object", R"({"options":{"runtime":[1]}})", R"({"id":"a"})", "0nullnull"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case parses its own document, so the cases with no table or a mistyped level share
    // nothing with kTable.
    indexedDefinition d = indexedDefinitions(J(tc.document), J(tc.parameter));
    EXPECT_EQ(std::to_string(d.applies) + Text(d.signal) + Text(d.command), tc.want);
  }
}

// Each family counts on its own and skips the ids already used; list and lookup references
// share one counter.
TEST(RuntimeLowering, ReferenceNumbering) {
  referenceNumbering n;
  // Marking 000001 and 000003 as used forces the indexed.ref family to skip them.
  n.Use("indexed.ref000001");
  n.Use("indexed.ref000003");
  std::string got;
  // Trace: indexed.ref skips used 1 and gives 2, then skips 3 and gives 4. indexed.path has its
  // own counter and gives 000001, then indexed.ref resumes at 5. list.ref and lookup.ref share the
  // list.ref family and take 1, 2 and 3 in turn, so lookup.ref000001 and list.ref000002 are never
  // issued.
  for (auto [prefix, family] : std::initializer_list<std::pair<const char*, const char*>>{
           {kIndexedRefPrefix, ""},
           {kIndexedRefPrefix, ""},
           {kIndexedPathPrefix, ""},
           {kIndexedRefPrefix, ""},
           {kListRefPrefix, kListRefPrefix},
           {kLookupRefPrefix, kListRefPrefix},
           {kListRefPrefix, kListRefPrefix}}) {
    got += n.Next(prefix, family) + " ";
  }
  EXPECT_EQ(got,
            "indexed.ref000002 indexed.ref000004 indexed.path000001 indexed.ref000005 "
            "list.ref000001 lookup.ref000002 list.ref000003 ");
  // Next records what it issues, while a number never issued stays unused.
  EXPECT_TRUE(n.Used("indexed.path000001"));
  EXPECT_FALSE(n.Used("indexed.path000002"));
}

// Every writer keeps the other families' references in their order and appends its own.
TEST(RuntimeLowering, MergeRuntimeReferences) {
  // The extra key "other" checks that siblings of indexedReferences survive. Each entry belongs to
  // one family, so each predicate's drops stand out.
  constexpr char kRuntime[] = R"({"indexedReferences":{"version":1,"references":[
    {"id":"list.ref000001","listSelection":{"version":1}},
    {"id":"indexed.ref000001"},
    {"id":"button.command.000001"},
    {"id":"resource.ref000001","listSelection":{},"cases":[{"resourceTarget":{"id":"x"}}]},
    {"id":"lookup.ref000002","listSelection":{}},
    {"id":"list.ref000003","listSelection":{}}]},"other":1})";
  struct Case {
    std::string name;
    referenceKeep keep;
    bool removeWhenEmpty;
    std::string runtime;
    std::string want;
  };
  // Indexed lowering keeps only listSelection entries, dropping indexed.ref000001 and the button.
  // The buttons drop only button.command.000001, and the dispatch drops the entry with a resource
  // target. The list lowering drops list.ref000001 as regenerated and list.ref000003 for its
  // listSelection, yet keeps lookup.ref000002 by prefix despite regeneration.
  const Case cases[] = {
      {"indexed lowering", keptByIndexedLowering, true, kRuntime,
       R"({"indexedReferences":{"references":[{"id":"list.ref000001","listSelection":)"
       R"({"version":1}},{"cases":[{"resourceTarget":{"id":"x"}}],"id":"resource.ref000001",)"
       R"("listSelection":{}},{"id":"lookup.ref000002","listSelection":{}},)"
       R"({"id":"list.ref000003","listSelection":{}},{"id":"new"}],"version":1},"other":1})"},
      {"button commands", keptByButtonCommands, false, kRuntime,
       R"({"indexedReferences":{"references":[{"id":"list.ref000001","listSelection":)"
       R"({"version":1}},{"id":"indexed.ref000001"},{"cases":[{"resourceTarget":{"id":"x"}}],)"
       R"("id":"resource.ref000001","listSelection":{}},{"id":"lookup.ref000002",)"
       R"("listSelection":{}},{"id":"list.ref000003","listSelection":{}},{"id":"new"}],)"
       R"("version":1},"other":1})"},
      {"resource dispatch", keptByResourceDispatch, false, kRuntime,
       R"({"indexedReferences":{"references":[{"id":"list.ref000001","listSelection":)"
       R"({"version":1}},{"id":"indexed.ref000001"},{"id":"button.command.000001"},)"
       R"({"id":"lookup.ref000002","listSelection":{}},{"id":"list.ref000003",)"
       R"("listSelection":{}},{"id":"new"}],"version":1},"other":1})"},
      {"list lowering", keptByListLowering({"list.ref000001", "lookup.ref000002"}), true, kRuntime,
       R"({"indexedReferences":{"references":[{"id":"indexed.ref000001"},)"
       R"({"id":"button.command.000001"},{"cases":[{"resourceTarget":{"id":"x"}}],)"
       R"("id":"resource.ref000001","listSelection":{}},{"id":"lookup.ref000002",)"
       R"("listSelection":{}},{"id":"new"}],"version":1},"other":1})"},
      {"no table yet", keptByIndexedLowering, true, R"({"other":1})",
       R"({"indexedReferences":{"references":[{"id":"new"}],"version":1},"other":1})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value runtime = J(tc.runtime);
    // Every case appends {"id":"new"} after the kept entries; with no table yet, one is created
    // with version 1.
    mergeRuntimeReferences(runtime, tc.keep, {J(R"({"id":"new"})")}, tc.removeWhenEmpty);
    EXPECT_EQ(Compact(runtime), tc.want);
  }

  // With nothing kept or added, the indexed lowering removes the table; the buttons leave an
  // empty list for a later writer.
  json::Value runtime = J(R"({"indexedReferences":{"references":[{"id":"indexed.ref000001"}]}})");
  // Button commands keep the indexed reference, and the rewrite adds version 1.
  mergeRuntimeReferences(runtime, keptByButtonCommands, {}, false);
  EXPECT_EQ(Compact(runtime),
            R"({"indexedReferences":{"references":[{"id":"indexed.ref000001"}],"version":1}})");
  runtime = J(R"({"indexedReferences":{"references":[{"id":"button.command.000001"}]}})");
  // Nothing remains, but removeWhenEmpty is false, so an empty list with version 1 is written.
  mergeRuntimeReferences(runtime, keptByButtonCommands, {}, false);
  EXPECT_EQ(Compact(runtime), R"({"indexedReferences":{"references":[],"version":1}})");
  runtime = J(R"({"indexedReferences":{"references":[{"id":"indexed.ref000001"}]}})");
  // The indexed lowering drops the entry that lacks listSelection and, with removeWhenEmpty set,
  // erases the key, leaving an empty object.
  mergeRuntimeReferences(runtime, keptByIndexedLowering, {}, true);
  EXPECT_EQ(Compact(runtime), "{}");
}

// Writers that only add never repeat a name; the indexed rebuild keeps the other subsystems'
// names once, sets its own by need and sorts by bytes.
TEST(RuntimeLowering, RequiredFeatures) {
  // Pairs with needed[] by position: internal first, nested second.
  const std::string_view own[] = {kInternalIndexedFeature, kNestedIndexingFeature};
  struct Case {
    std::string name;
    std::string runtime;
    bool internal, nested;
    std::string want;
  };
  // With nothing present or needed, no array appears, and own names alone are dropped with the key
  // erased. Duplicates of other names collapse, the unneeded nested name goes and the needed
  // internal one is added. The byte sort puts "Zeta" first, and unrelated runtime keys are kept.
  const Case cases[] = {
      {"none needed, none present", "{}", false, false, "{}"},
      {"own names dropped, array removed",
       R"({"requiredFeatures":["nested-variable-indexing-v1","runtime-internal-indexed-arrays-v1"]})",
       false, false, "{}"},
      {"others kept once and sorted",
       R"({"requiredFeatures":["write-limits-v1","Zeta","typed-list-sources-v1","write-limits-v1",)"
       R"("nested-variable-indexing-v1"]})",
       true, false,
       R"({"requiredFeatures":["Zeta","runtime-internal-indexed-arrays-v1",)"
       R"("typed-list-sources-v1","write-limits-v1"]})"},
      {"both added", R"({"x":1})", true, true,
       R"({"requiredFeatures":["nested-variable-indexing-v1",)"
       R"("runtime-internal-indexed-arrays-v1"],"x":1})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value runtime = J(tc.runtime);
    // Must follow the order of own.
    const bool needed[] = {tc.internal, tc.nested};
    rebuildRequiredFeatures(runtime, own, needed);
    EXPECT_EQ(Compact(runtime), tc.want);
  }

  json::Value runtime = J(R"({"requiredFeatures":["b","typed-list-sources-v1"]})");
  const std::string_view added[] = {kTypedListSourcesFeature, kNestedListLookupsFeature,
                                    kNestedListLookupsFeature};
  // Only missing names are appended, at the end and in request order, and the doubled
  // nested-list-lookups name is added once. Existing entries are not re-sorted.
  addRequiredFeatures(runtime, added);
  EXPECT_EQ(Compact(runtime),
            R"({"requiredFeatures":["b","typed-list-sources-v1","nested-list-lookups-v1"]})");
  runtime = J("{}");
  // An empty request leaves the runtime without a requiredFeatures member.
  addRequiredFeatures(runtime, {});
  EXPECT_EQ(Compact(runtime), "{}");
}

}  // namespace
}  // namespace authoring
