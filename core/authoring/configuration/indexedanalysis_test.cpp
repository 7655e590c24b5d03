/*
 * Tests analyzeIndexedWithContext on indexed-parameter and indexed-path sources against one shared
 * configuration and builder table. Document patches those tables per case and wraps them as
 * options.configuration and privateOptions.configurationBuilder. Analyze runs one source at path
 * [w 0] and reduces the result to Summary or to its failure text. Strict mode passes no context;
 * draft mode passes a fresh validationContext whose diagnostics some tests also check. A few tests
 * compare every field through AnalysisJSON, and the last two check that one expanded list serves a
 * whole parameterRun and that the document is not changed.
 */
#include "core/authoring/configuration/indexedanalysis.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/stages.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/internalstate/leaves.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

// The analysis as one JSON object of all its fields (the variable by its id).
std::string AnalysisJSON(const indexedAnalysis& a) {
  std::string out;
  // Fields are written in a fixed order, and the expected strings in the full-analysis tests
  // depend on that order.
  json::Writer w(out);
  w.BeginObject();
  w.Field("source", a.Source);
  // Only the variable's id is written, so the expected text need not repeat the whole variable.
  w.Field("variable", json::TextMember(&a.Variable, "id"));
  w.Field("kind", a.Kind);
  w.Field("dataType", a.DataType);
  w.Field("label", a.Label);
  w.Key("cases");
  w.BeginArray();
  for (const indexedCase& c : a.Cases) {
    w.BeginObject();
    w.Key("index");
    w.Double(c.Index);
    w.Key("indices");
    w.BeginArray();
    // Indices stays empty for indexed-parameter cases and holds one element number per dimension
    // for nested ones, for example [1,0].
    for (double i : c.Indices) w.Double(i);
    w.EndArray();
    w.Field("node", c.Node);
    w.Field("write", c.Write);
    w.Field("metadata", c.Metadata);
    w.Field("internal", c.Internal);
    w.Field("parameterId", c.ParameterID);
    w.FieldBool("writable", c.Writable);
    w.EndObject();
  }
  w.EndArray();
  w.Key("dependencies");
  w.BeginArray();
  for (const std::string& d : a.Dependencies) w.String(d);
  w.EndArray();
  w.FieldBool("writable", a.Writable);
  // tupleSelection is null for indexed-parameter results and an object with rows and selectors for
  // nested ones.
  w.Field("tupleSelection", a.TupleSelection);
  w.Field("constantId", a.ConstantID);
  w.EndObject();
  // EXPECT rather than ASSERT, so a writer failure marks the test as failed but the text is still
  // returned.
  EXPECT_TRUE(w.Finish());
  return out;
}

// A short form: kind, data type, label, each case's index (with "w" and its write node when
// writable, its parameter id when it has one) and the dependencies.
std::string Summary(const indexedAnalysis& a) {
  // For example "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps: i".
  std::string out = a.Kind + " " + a.DataType + " '" + a.Label + "' cases:";
  for (const indexedCase& c : a.Cases) {
    out += " " + json::FormatDouble(c.Index);
    if (!c.ParameterID.empty()) out += "(" + c.ParameterID + ")";
    // Internal cases print "w=" with nothing after it, because they have no write node.
    if (c.Writable) out += "w=" + c.Write;
  }
  out += " deps:";
  for (const std::string& d : a.Dependencies) out += " " + d;
  return out;
}

std::string Failure(const base::Error& e) {
  // An Issue prints with its path, as in "authoring [w 0 parameterId]: Unknown variable reference
  // nope"; a plain error, such as a Refuse reason, prints its message only.
  if (const Issue* issue = IssueOf(e)) return issue->Error();
  return e.message;
}

// The types, parameters and builder tables shared by the cases: "arr" an imported Int16 array,
// "axes" an imported array of axisT structures with a separate write root, "levels" an Internal
// array of Doubles, "tanks" an Internal array of tankT structures, "robot" an imported structure
// with an array member, "grid" an imported array of structures with scalar members, and
// scalars to index with.
constexpr char kConfiguration[] = R"({
  "variableTypes":[
    {"id":"axisT","members":[{"path":"speed","label":"Speed","dataType":"Float"},
                             {"path":"on","dataType":"Boolean","writable":false},
                             {"path":"count","dataType":"UInt64"}]},
    {"id":"tankT","members":[{"path":"level","dataType":"Double"},
                             {"path":"values","dataType":"Int32","isArray":true}]},
    {"id":"robotT","members":[{"path":"axes","dataType":"Int32","isArray":true},
                              {"path":"name","dataType":"String"}]},
    {"id":"cellT","members":[{"path":"speed","dataType":"Float"},
                             {"path":"on","dataType":"Boolean","writable":false}]}],
  "parameters":[
    {"id":"arr","label":"Array","kind":"number","dataType":"Int16","isArray":true,
     "access":"read-write","minimum":{"mode":"constant","value":-5}},
    {"id":"axes","label":"Axes","kind":"number","dataType":"Struct","isArray":true,
     "structured":true,"typeId":"axisT","access":"read-write"},
    {"id":"levels","label":"Levels","kind":"number","dataType":"Double","isArray":true,
     "source":"internal","access":"read-write",
     "internal":{"id":"levels.root","initialValue":[1,2,3]}},
    {"id":"tanks","label":"Tanks","kind":"number","dataType":"String","isArray":true,
     "structured":true,"typeId":"tankT","source":"internal","access":"read-write",
     "internal":{"id":"tanks.root","initialValue":[{"level":1,"values":[4,5]},
                                                   {"level":2,"values":[6,7]}]}},
    {"id":"robot","label":"Robot","kind":"number","dataType":"Struct","structured":true,
     "typeId":"robotT","access":"read-write"},
    {"id":"grid","label":"Grid","kind":"number","dataType":"Struct","structured":true,
     "isArray":true,"typeId":"cellT","access":"read-write"},
    {"id":"i","label":"I","kind":"number","dataType":"Int32","access":"read-write"},
    {"id":"j","label":"J","kind":"number","dataType":"Int32","access":"read-write"},
    {"id":"flag","label":"Flag","kind":"boolean","dataType":"Boolean"},
    {"id":"motor","label":"Motor","kind":"number","dataType":"Struct","structured":true,
     "typeId":"axisT"}]})";

// arr's keys are out of numeric order, its read root is padded so it trims to the write root, and
// "[0]x" and "[3].x" never match arr's empty member path. axes has a separate write root, so only
// "[0].speed" with "sw0" can write, and "[0].on" stays read-only because its member is not
// writable. robot's keys never open with '['. grid's "[01]" and "[+1]" keys are non-canonical.
constexpr char kBuilder[] = R"({
  "fieldBindings":{
    "arr":{"read":{"nodeId":" ns=2;s=arr "},"write":{"nodeId":"ns=2;s=arr"}},
    "axes":{"read":{"nodeId":"ns=2;s=axes"},"write":{"nodeId":"ns=2;s=axesW"}},
    "robot":{"read":{"nodeId":"ns=2;s=robot"}},
    "grid":{"read":{"nodeId":"ns=2;s=grid"},"write":{"nodeId":"ns=2;s=grid"}}},
  "variableMemberNodes":{
    "arr":{"[10]":{"nodeId":"a10","writable":true},"[2]":{"nodeId":"a2","writable":true,
           "writeNodeId":" w2 "},"[1]":{"nodeId":"a1"},"[0]x":{"nodeId":"ignored"},
           "[3].x":{"nodeId":"ignored"}},
    "axes":{"[0].speed":{"nodeId":"s0","writable":true,"writeNodeId":"sw0"},
            "[1].speed":{"nodeId":"s1"},"[0].on":{"nodeId":"o0","writable":true},
            "[0].count":{"nodeId":"c0"}},
    "robot":{"axes[0]":{"nodeId":"r0","writable":true},"axes[1]":{"nodeId":"r1"},
             "axes[01]":{"nodeId":"lead"},"axes[+1]":{"nodeId":"plus"},
             "name":{"nodeId":"rn"}},
    "grid":{"[0].speed":{"nodeId":"g0","writable":true},"[2].speed":{"nodeId":"g2"},
            "[10].speed":{"nodeId":"g10","dataType":"Float"},"[0].on":{"nodeId":"o0"},
            "[01].speed":{"nodeId":"lead"},"[+1].speed":{"nodeId":"plus"}}}})";

// The document with `change` (a JSON object) applied: each member "parameters/<id>",
// "fieldBindings/<id>" or "variableMemberNodes/<id>" replaces that entry (null removes it).
json::Value Document(const std::string& change = "{}") {
  // Each call parses fresh copies, so a patch never reaches the shared base document.
  json::Value configuration = J(kConfiguration);
  json::Value builder = J(kBuilder);
  const json::Value changes = J(change);
  for (const json::Member& m : changes.Obj()) {
    const std::string_view key = m.Key();
    // "parameters/arr" splits into table "parameters" and id "arr".
    const size_t slash = key.find('/');
    const std::string_view table = key.substr(0, slash);
    const std::string_view id = key.substr(slash + 1);
    if (table == "parameters") {
      json::Array& list = configuration.Find("parameters")->Arr();
      for (size_t k = 0; k < list.size(); ++k) {
        // The old entry with that id is removed; a replacement is appended at the end of the list,
        // and null only removes.
        if (json::TextMember(&list[k], "id") == id) list.erase(k);
      }
      if (!m.value.IsNull()) list.push_back(m.value);
    } else {
      // Any other table name is looked up in the builder, so it must be "fieldBindings" or
      // "variableMemberNodes".
      json::Value* entries = builder.Find(table);
      entries->Obj().Erase(id);
      if (!m.value.IsNull()) entries->Obj().Set(id, m.value);
    }
  }
  // These are the two places analyzeIndexedSource reads: options.configuration and
  // privateOptions.configurationBuilder.
  json::Value document = json::Value::NewObject();
  json::Value options = json::Value::NewObject();
  options.Obj().Set("configuration", std::move(configuration));
  json::Value privateOptions = json::Value::NewObject();
  privateOptions.Obj().Set("configurationBuilder", std::move(builder));
  document.Obj().Set("options", std::move(options));
  document.Obj().Set("privateOptions", std::move(privateOptions));
  return document;
}

class IndexedAnalysis : public ::testing::Test {
 protected:
  // Runs once before any case of the suite calls analyzeIndexedWithContext.
  static void SetUpTestSuite() { RegisterEffects(); }

  // The summary of the analysis, or its failure.
  static std::string Analyze(const json::Value& document, const std::string& source,
                             validationContext* context = nullptr) {
    // The path Segments{"w", 0} appears in failures as "[w 0 ...]", extended by the analysis with
    // "parameterId" or "index".
    base::Result<indexedAnalysis> a =
        analyzeIndexedWithContext(document, J(source), context, Segments{"w", int64_t{0}});
    return a ? Summary(*a) : Failure(a.error());
  }
};

// Element("arr", "2") gives {"mode":"indexed-parameter","parameterId":"arr","index":2}; a member
// adds "memberPath".
std::string Element(const std::string& array, const std::string& index,
                    const std::string& member = "") {
  return R"({"mode":"indexed-parameter","parameterId":")" + array + R"(","index":)" + index +
         (member.empty() ? "" : R"(,"memberPath":")" + member + "\"") + "}";
}

// Indexed-parameter sources in strict mode, each compared to its Summary or its failure text.
TEST_F(IndexedAnalysis, ElementsOfArrays) {
  struct Case {
    const char* name;
    std::string source;
    std::string change;
    std::string want;
  };
  // A parameter index reading "i", so dependencies end with "deps: i".
  const std::string param = R"({"mode":"parameter","parameterId":"i"})";
  const Case cases[] = {
      {"imported array: key order is numeric, separate write leaf, trimmed root",
       Element("arr", param), "{}", "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps: i"},
      {"constant element", Element("arr", "2"), "{}",
       "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps:"},
      {"constant outside the cases", Element("arr", "5"), "{}",
       "Indexed reference arr: selected index is not an imported array element"},
      {"fractional constant", Element("arr", R"({"mode":"constant","value":2.5})"), "{}",
       "Indexed reference arr: selected index is not an imported array element"},
      {"non-canonical key", Element("arr", "1"),
       R"({"variableMemberNodes/arr":{"[01]":{"nodeId":"x"}}})",
       "Indexed reference arr: imported array index or leaf is invalid"},
      {"key beyond 32 bits", Element("arr", "1"),
       R"({"variableMemberNodes/arr":{"[2147483648]":{"nodeId":"x"}}})",
       "Indexed reference arr: imported array index or leaf is invalid"},
      {"blank leaf node", Element("arr", "1"),
       R"({"variableMemberNodes/arr":{"[1]":{"nodeId":"  "}}})",
       "Indexed reference arr: imported array index or leaf is invalid"},
      {"leaf of another type", Element("arr", "1"),
       R"({"variableMemberNodes/arr":{"[1]":{"nodeId":"x","dataType":"Float"}}})",
       "Indexed reference arr: member data type differs"},
      {"no leaves", Element("arr", "1"), R"({"variableMemberNodes/arr":null})",
       "Indexed reference arr: import between 1 and 10000 scalar leaf mappings"},
      {"no read root", Element("arr", "1"), R"({"fieldBindings/arr":{"write":{"nodeId":"w"}}})",
       "Indexed reference arr: map the array read root before importing its scalar leaves"},
      {"write root equal to the read root: the leaf writes itself", Element("arr", "10"),
       R"({"fieldBindings/arr":{"read":{"nodeId":"r"},"write":{"nodeId":"r"}}})",
       "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps:"},
      {"separate write root and no write leaf", Element("arr", "10"),
       R"({"fieldBindings/arr":{"read":{"nodeId":"r"},"write":{"nodeId":"w"}}})",
       "Indexed reference arr: import the explicit write leaf mapping; the write address cannot "
       "be inferred"},
      {"read-only array", Element("arr", "1"),
       R"({"parameters/arr":{"id":"arr","label":"Array","dataType":"Int16","isArray":true}})",
       "number Int16 'Array' cases: 1 2 10 deps:"},
      {"member of structures, member label", Element("axes", param, "speed"), "{}",
       "number Float 'Axes.Speed' cases: 0w=sw0 1 deps: i"},
      {"member not writable", Element("axes", "0", "on"), "{}",
       "boolean Boolean 'Axes.on' cases: 0 deps:"},
      {"64-bit member is text", Element("axes", "0", "count"), "{}",
       "text UInt64 'Axes.count' cases: 0 deps:"},
      {"structure without member", Element("axes", "0"), "{}",
       "Indexed reference axes: select a scalar array member"},
      {"unknown member", Element("axes", "0", "speed2"), "{}",
       "Indexed reference axes: select a scalar array member"},
      {"member of scalars", Element("arr", "1", "speed"), "{}",
       "Indexed reference arr: select a scalar array member"},
      {"not an array", Element("i", "0"), "{}", "Indexed reference i: select an array variable"},
      {"no data type", Element("arr", "1"), R"({"parameters/arr":{"id":"arr","isArray":true}})",
       "Indexed reference arr: scalar data type is unavailable"},
      {"Internal array", Element("levels", param), "{}",
       "number Double 'Levels' cases: 0(levels.0)w= 1(levels.1)w= 2(levels.2)w= deps: i"},
      {"Internal array of structures, array member element", Element("tanks", "1", "values[1]"),
       "{}",
       "number Int32 'Tanks.values[1]' cases: 0(tanks.0.values.1)w= 1(tanks.1.values.1)w= deps:"},
      {"index parameter not numeric",
       Element("arr", R"({"mode":"parameter","parameterId":"flag"})"), "{}",
       "Indexed reference arr: index requires a numeric scalar variable"},
      {"unknown index parameter", Element("arr", R"({"mode":"parameter","parameterId":"nope"})"),
       "{}", "Indexed reference arr: index requires a numeric scalar variable"},
      {"expression over a structure",
       Element("arr", R"({"mode":"expression","expression":"$motor + 1"})"), "{}",
       "Indexed reference arr: unknown parameter motor"},
      {"expression dependencies in order of first use",
       Element("arr", R"({"mode":"expression","expression":"$j + $i * $j"})"), "{}",
       "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps: j i"},
      {"comparison as index", Element("arr", R"({"mode":"expression","expression":"$i > 1"})"),
       "{}", "authoring []: expression must return number"},
      {"component input in strict mode", Element("arr", R"({"mode":"input","name":"n"})"), "{}",
       "Indexed reference arr: unresolved component index input"},
      {"unknown array", Element("nope", "1"), "{}",
       "authoring [w 0 parameterId]: Unknown variable reference nope"},
  };
  // Cases without a change share one document, and the others build their own patched copy.
  const json::Value base = Document();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Analyze(tc.change == "{}" ? base : Document(tc.change), tc.source), tc.want);
  }
}

TEST_F(IndexedAnalysis, ImportedAndInternalAnalysesInFull) {
  const json::Value document = Document();
  // An empty path is enough here because this analysis is expected to succeed.
  base::Result<indexedAnalysis> imported = analyzeIndexedWithContext(
      document, J(Element("arr", R"({"mode":"parameter","parameterId":"i"})")), nullptr, {});
  ASSERT_TRUE(imported) << imported.error().message;
  // Every case carries the metadata from effectiveMemberMetadata: decimals 0 for Int16 plus arr's
  // minimum. Imported cases have internal null, a non-writable case has an empty write, and the
  // overall writable is true because cases 2 and 10 are writable.
  EXPECT_EQ(
      AnalysisJSON(*imported),
      R"({"source":{"index":{"mode":"parameter","parameterId":"i"},"mode":"indexed-parameter",)"
      R"("parameterId":"arr"},"variable":"arr","kind":"number","dataType":"Int16","label":"Array",)"
      R"("cases":[{"index":1,"indices":[],"node":"a1","write":"","metadata":{"decimals":0,)"
      R"("minimum":{"mode":"constant","value":-5}},"internal":null,"parameterId":"","writable":false},)"
      R"({"index":2,"indices":[],"node":"a2","write":"w2","metadata":{"decimals":0,)"
      R"("minimum":{"mode":"constant","value":-5}},"internal":null,"parameterId":"","writable":true},)"
      R"({"index":10,"indices":[],"node":"a10","write":"a10","metadata":{"decimals":0,)"
      R"("minimum":{"mode":"constant","value":-5}},"internal":null,"parameterId":"","writable":true}],)"
      R"("dependencies":["i"],"writable":true,"tupleSelection":null,"constantId":""})");

  base::Result<indexedAnalysis> internal =
      analyzeIndexedWithContext(document, J(Element("levels", "2")), nullptr, {});
  ASSERT_TRUE(internal) << internal.error().message;
  // Three cases, one per element of levels' initialValue [1,2,3].
  ASSERT_EQ(internal->Cases.size(), 3u);
  // Case 2 holds initialValue 3 and rootId "levels.root", and its id comes from the same StorageID
  // call.
  EXPECT_EQ(testing::Compact(internal->Cases[2].Internal),
            R"({"id":")" + internalstate::StorageID("levels.root", "[2]") +
                R"(","initialValue":3,"path":"[2]","rootId":"levels.root"})");
  // Internal cases are located only by their Internal record.
  EXPECT_TRUE(internal->Cases[2].Node.empty());
  EXPECT_TRUE(internal->Cases[2].Write.empty());
}

TEST_F(IndexedAnalysis, CaseLimit) {
  // The exact limit passes and one more fails.
  for (int count : {10000, 10001}) {
    SCOPED_TRACE(count);
    json::Value nodes = json::Value::NewObject();
    // Keys "[0]" to "[count-1]", each mapped to node "n<k>" with no dataType and no writable flag.
    for (int k = 0; k < count; ++k) {
      json::Value leaf = json::Value::NewObject();
      leaf.Obj().Set("nodeId", json::Value::String("n" + std::to_string(k)));
      nodes.Obj().Set("[" + std::to_string(k) + "]", std::move(leaf));
    }
    json::Value document = Document();
    // Replaces arr's table in the builder of this document only.
    document.Find("privateOptions")
        ->Find("configurationBuilder")
        ->Find("variableMemberNodes")
        ->Obj()
        .Set("arr", std::move(nodes));
    // The constant 9999 exists in both tables, so only the case count decides the outcome.
    base::Result<indexedAnalysis> a =
        analyzeIndexedWithContext(document, J(Element("arr", "9999")), nullptr, {});
    if (count == 10000) {
      ASSERT_TRUE(a) << a.error().message;
      EXPECT_EQ(a->Cases.size(), 10000u);
      // 9999 is last because the cases are sorted by index.
      EXPECT_EQ(a->Cases.back().Index, 9999);
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().message,
                "Indexed reference arr: import between 1 and 10000 scalar leaf mappings");
    }
  }
}

// The same sources in strict mode and in draft mode, with the diagnostics the draft keeps.
TEST_F(IndexedAnalysis, StrictAndDraftModes) {
  // Each source is run three ways: its strict result, its draft result, and the draft's
  // diagnostics rendered as "[path] variable" joined by spaces.
  struct Case {
    const char* name;
    std::string source;
    std::string strict;
    std::string draft;
    std::string diagnostics;
  };
  const Case cases[] = {
      {"unknown array", Element("gone", R"({"mode":"parameter","parameterId":"i"})"),
       "authoring [w 0 parameterId]: Unknown variable reference gone",
       "  '' cases: deps:", "[w 0 parameterId] gone"},
      {"unknown array, fractional index", Element("gone", "1.5"),
       "authoring [w 0 parameterId]: Unknown variable reference gone",
       "authoring [w 0 index]: Array index must be an integer", "[w 0 parameterId] gone"},
      {"unknown array, structured index",
       Element("gone", R"({"mode":"parameter","parameterId":"motor"})"),
       "authoring [w 0 parameterId]: Unknown variable reference gone",
       "authoring [w 0 index parameterId]: Numeric source requires a scalar numeric parameter",
       "[w 0 parameterId] gone"},
      {"unknown index variable", Element("arr", R"({"mode":"parameter","parameterId":"k"})"),
       "Indexed reference arr: index requires a numeric scalar variable",
       "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps: k", "[w 0 index] k"},
      {"unknown expression variables",
       Element("arr", R"({"mode":"expression","expression":"$k + $i + $m"})"),
       "Indexed reference arr: unknown parameter k",
       "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps: k i m", "[w 0 index] k [w 0 index] m"},
      {"component input", Element("arr", R"({"mode":"input","name":"n"})"),
       "Indexed reference arr: unresolved component index input",
       "number Int16 'Array' cases: 1 2w=w2 10w=a10 deps:", ""},
  };
  const json::Value document = Document();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Analyze(document, tc.source), tc.strict);
    // A fresh context per case keeps diagnostics from one case out of the next.
    validationContext draft;
    EXPECT_EQ(Analyze(document, tc.source, &draft), tc.draft);
    std::string diagnostics;
    for (const Issue& d : draft.diagnostics) {
      // Renders one diagnostic, for example "[w 0 index] k".
      diagnostics += std::string(diagnostics.empty() ? "" : " ") + "[";
      for (size_t k = 0; k < d.Path.size(); ++k) {
        diagnostics += (k ? " " : "");
        // A path segment is either a string key or an int64 position.
        if (const auto* key = std::get_if<std::string>(&d.Path[k])) {
          diagnostics += *key;
        } else {
          diagnostics += std::to_string(std::get<int64_t>(d.Path[k]));
        }
      }
      diagnostics += "] " + d.VariableID;
    }
    EXPECT_EQ(diagnostics, tc.diagnostics);
  }
}

// A removed member that the draft still expects: the analysis holds the expected data type and
// no cases; a constant index must be one of the expected elements.
TEST_F(IndexedAnalysis, RemovedMemberExpectations) {
  // A draft context holding an expectation for "torque", a member absent from axisT. The tests
  // expect data type Int64 (kind "text"), no cases, and a constant index limited to 0 or 1.
  const json::Value document = Document();
  // Only dataType and arrayIndices of this record show in the results below.
  const json::Value record = J(R"({"rootId":"axes","rootLabel":"Axes","rootDataType":"Struct",
      "typeId":"axisT","memberPath":"torque","dataType":"Int64","arrayIndices":[0,1]})");
  struct Case {
    const char* index;
    std::string want;
  };
  // Index 1 and a parameter index both succeed, and index 3 is outside arrayIndices.
  const Case cases[] = {
      {"1", "text Int64 'Axes.torque' cases: deps:"},
      {R"({"mode":"parameter","parameterId":"i"})", "text Int64 'Axes.torque' cases: deps:"},
      {"3", "Indexed reference axes: selected index differs from its removed-member expectation"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.index);
    validationContext draft;
    // The context also receives the builder table.
    draft.Private = *document.Find("privateOptions")->Find("configurationBuilder");
    // The key embeds a NUL between "axes" and "torque", so its length of 11 must be given; a plain
    // C string would stop at the NUL.
    draft.arrayMembers.emplace(std::string("axes\0torque", 11), record);
    EXPECT_EQ(Analyze(document, Element("axes", tc.index, "torque"), &draft), tc.want);
    // Without a context the same source is refused, so the expectation exists only in draft mode.
    EXPECT_EQ(Analyze(document, Element("axes", tc.index, "torque")),
              "Indexed reference axes: select a scalar array member");
  }
  validationContext none;
  // A draft context without the record refuses too.
  EXPECT_EQ(Analyze(document, Element("axes", "0", "torque"), &none),
            "Indexed reference axes: select a scalar array member");
}

std::string Path(const std::string& root, const std::string& segments) {
  // Path("grid", Index("0")) gives
  // {"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index","index":0}]}.
  return R"({"mode":"indexed-path","parameterId":")" + root + R"(","path":[)" + segments + "]}";
}
std::string Member(const std::string& name) {
  return R"({"kind":"member","name":")" + name + "\"}";
}
// index is inserted as raw JSON: a number, an object selector or, in one case, a string.
std::string Index(const std::string& index) { return R"({"kind":"index","index":)" + index + "}"; }

// Indexed-path sources, delegated to analyzeIndexedPathWithContext. Here a case's index is its row
// position, so grid's elements 0, 2, 10 become cases 0, 1, 2, and its parameter id keeps the
// element number, for example "grid.2.speed".
TEST_F(IndexedAnalysis, NestedPaths) {
  struct Case {
    const char* name;
    std::string source;
    std::string want;
  };
  const std::string i = R"({"mode":"parameter","parameterId":"i"})";
  // A trailing member segment, so a grid index selects the "speed" leaf of one element.
  const std::string speed = "," + Member("speed");
  std::string eight;
  // Eight index segments of 0, the dimension limit; the cases add a ninth or repeat the block to
  // pass 32 segments.
  for (int k = 0; k < 8; ++k) eight += (k ? "," : "") + Index("0");
  // A constant passes only when some row holds that element: "2" exists in grid while "1" does
  // not. tanks' two indices over two values give four rows.
  const Case cases[] = {
      {"array root: canonical keys only, sorted numerically", Path("grid", Index(i) + speed),
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps: i"},
      {"constant index", Path("grid", Index("2") + speed),
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps:"},
      {"constant without a leaf", Path("grid", Index("1") + speed),
       "authoring [w 0]: Nested reference: constant dimensions have no imported scalar leaf"},
      {"Internal root mixing a variable and a constant dimension",
       Path("tanks", Index(i) + "," + Member("values") + "," + Index("1")),
       "number Int32 'Tanks' cases: 0(tanks.0.values.0)w= 1(tanks.0.values.1)w= "
       "2(tanks.1.values.0)w= 3(tanks.1.values.1)w= deps: i"},
      {"Internal constants without a leaf",
       Path("tanks", Index(i) + "," + Member("values") + "," + Index("2")),
       "authoring [w 0]: Nested reference: constant dimensions have no imported scalar leaf"},
      {"array member of an imported structure: no declared scalar",
       Path("robot", Member("axes") + "," + Index(i)),
       "authoring [w 0]: Nested reference: path must resolve a declared scalar of one "
       "compatible data type"},
      {"array root starting with a member", Path("grid", Member("speed")),
       "authoring [w 0]: Nested reference: path does not match its root array shape"},
      {"structure root starting with an index", Path("robot", Index("0")),
       "authoring [w 0]: Nested reference: path does not match its root array shape"},
      {"structure root without index", Path("motor", Member("speed")),
       "authoring [w 0]: Nested reference: select between 1 and 8 dimensions"},
      {"scalar root", Path("i", Index("0")),
       "authoring [w 0]: Nested reference: select a declared structure or array"},
      {"empty path", Path("robot", ""),
       "authoring [w 0]: Nested reference: path must contain between 1 and 32 segments"},
      {"dotted member", Path("robot", Member("a.b")),
       "authoring [w 0]: Nested reference: member must be one canonical name"},
      {"bracketed member", Path("robot", Member("a[0]")),
       "authoring [w 0]: Nested reference: member must be one canonical name"},
      {"padded member", Path("robot", Member(" a")),
       "authoring [w 0]: Nested reference: member must be one canonical name"},
      {"member with pattern characters matches itself only",
       Path("robot", Member("a+|x*") + "," + Index("0")),
       "authoring [w 0]: Nested reference: import between 1 and 10000 nested scalar leaf "
       "mappings"},
      {"161 units", Path("robot", Member(std::string(161, 'a'))),
       "authoring [w 0]: Nested reference: member must be one canonical name"},
      {"160 units", Path("robot", Member(std::string(160, 'a'))),
       "authoring [w 0]: Nested reference: select between 1 and 8 dimensions"},
      {"nine dimensions", Path("grid", eight + "," + Index("0")),
       "authoring [w 0]: Nested reference: select between 1 and 8 dimensions"},
      {"eight dimensions", Path("grid", eight),
       "authoring [w 0]: Nested reference: import between 1 and 10000 nested scalar leaf "
       "mappings"},
      {"33 segments",
       Path("grid", eight + "," + eight + "," + eight + "," + eight + "," + Index("0")),
       "authoring [w 0]: Nested reference: path must contain between 1 and 32 segments"},
      {"unsupported segment", Path("robot", R"({"kind":"slice"})"),
       "authoring [w 0]: Nested reference: unsupported path segment"},
      {"Int32 bounds",
       Path("tanks", Index("2147483647") + "," + Member("values") + "," + Index("-2147483648")),
       "authoring [w 0]: Nested reference: constant dimensions have no imported scalar leaf"},
      {"beyond Int32", Path("grid", Index("2147483648")),
       "authoring [w 0]: Nested reference: index constant must be Int32"},
      {"fractional constant", Path("grid", Index(R"({"mode":"constant","value":1.5})")),
       "authoring [w 0]: Nested reference: index constant must be Int32"},
      {"folded expression",
       Path("grid", Index(R"({"mode":"expression","expression":"4 / 2"})") + speed),
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps:"},
      {"non-numeric constant", Path("grid", Index(R"({"mode":"constant","value":true})")),
       "authoring [w 0]: Nested reference: index constant must be numeric"},
      {"index parameter not numeric",
       Path("grid", Index(R"({"mode":"parameter","parameterId":"flag"})") + speed),
       "authoring [w 0]: Nested reference: index requires a numeric scalar variable"},
      {"unknown index parameter",
       Path("grid", Index(R"({"mode":"parameter","parameterId":"k"})") + speed),
       "authoring [w 0]: Nested reference: index requires a numeric scalar variable"},
      {"expression over an array",
       Path("grid", Index(R"({"mode":"expression","expression":"$arr + 1"})") + speed),
       "unknown parameter arr"},
      {"component input", Path("grid", Index(R"({"mode":"input","name":"n"})") + speed),
       "authoring [w 0]: Nested reference: resolve typed component inputs before compiling a "
       "nested selection"},
      {"text selector", Path("grid", Index(R"("1")") + speed),
       "authoring [w 0]: Nested reference: unsupported nested selector"},
      {"unknown root", Path("gone", Index("0")),
       "authoring [w 0 parameterId]: Unknown variable reference gone"},
  };
  // Every case runs in strict mode against the unpatched document.
  const json::Value document = Document();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Analyze(document, tc.source), tc.want);
  }
}

TEST_F(IndexedAnalysis, NestedFaultsOfTheLeafTables) {
  struct Case {
    const char* name;
    std::string change;
    std::string want;
  };
  // A parameter index into grid followed by "speed", the same source for every table fault below.
  const std::string source =
      Path("grid", Index(R"({"mode":"parameter","parameterId":"i"})") + "," + Member("speed"));
  // Each case patches grid's bindings or leaves, or its parameter entry. Per these cases a blank
  // node or a foreign type fails, while no write root lets a writable leaf write itself.
  const Case cases[] = {
      {"index beyond 32 bits",
       R"({"variableMemberNodes/grid":{"[2147483648].speed":{"nodeId":"x"}}})",
       "authoring [w 0]: Nested reference: imported index must be Int32"},
      {"blank node", R"({"variableMemberNodes/grid":{"[0].speed":{"nodeId":" "}}})",
       "authoring [w 0]: Nested reference: scalar leaf has no imported NodeId"},
      {"leaf of another type",
       R"({"variableMemberNodes/grid":{"[0].speed":{"nodeId":"x","dataType":"Double"}}})",
       "authoring [w 0]: Nested reference: path must resolve a declared scalar of one compatible "
       "data type"},
      {"no leaves", R"({"variableMemberNodes/grid":null})",
       "authoring [w 0]: Nested reference: import between 1 and 10000 nested scalar leaf "
       "mappings"},
      {"no read root", R"({"fieldBindings/grid":{"write":{"nodeId":"w"}}})",
       "authoring [w 0]: Nested reference: map the declared read root before selecting nested "
       "leaves"},
      {"separate write root, no write leaf",
       R"({"fieldBindings/grid":{"read":{"nodeId":"r"},"write":{"nodeId":"w"}}})",
       "authoring [w 0]: Nested reference: import the explicit nested write leaf; write "
       "addresses cannot be inferred"},
      {"separate write root, write leaf",
       R"({"fieldBindings/grid":{"read":{"nodeId":"r"},"write":{"nodeId":"w"}},)"
       R"("variableMemberNodes/grid":{"[0].speed":{"nodeId":"x","writable":true,"writeNodeId":" y "}}})",
       "number Float 'Grid' cases: 0(grid.0.speed)w=y deps: i"},
      {"no write root: the leaf writes itself", R"({"fieldBindings/grid":{"read":{"nodeId":"r"}}})",
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps: i"},
      {"read-only root",
       R"({"parameters/grid":{"id":"grid","label":"Grid","structured":true,"isArray":true,"typeId":"cellT"}})",
       "number Float 'Grid' cases: 0(grid.0.speed) 1(grid.2.speed) 2(grid.10.speed) deps: i"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Analyze(Document(tc.change), source), tc.want);
  }
}

TEST_F(IndexedAnalysis, NestedAnalysisInFull) {
  const json::Value document = Document();
  // The tanks selection mixes a parameter over elements with the constant value index 1.
  base::Result<indexedAnalysis> a =
      analyzeIndexedWithContext(document,
                                J(Path("tanks", Index(R"({"mode":"parameter","parameterId":"i"})") +
                                                    "," + Member("values") + "," + Index("1"))),
                                nullptr, {});
  ASSERT_TRUE(a) << a.error().message;
  // Four rows with indices [0,0] to [1,1], Internal records and parameter ids. The tupleSelection
  // keeps the rows and both selectors with version 1, and constantId is empty because one selector
  // is a parameter.
  EXPECT_EQ(
      AnalysisJSON(*a),
      R"({"source":{"mode":"indexed-path","parameterId":"tanks","path":[{"index":{"mode":"paramet)"
      R"(er","parameterId":"i"},"kind":"index"},{"kind":"member","name":"values"},{"index":1,"kin)"
      R"(d":"index"}]},"variable":"tanks","kind":"number","dataType":"Int32","label":"Tanks","cas)"
      R"(es":[{"index":0,"indices":[0,0],"node":"","write":"","metadata":{"decimals":0},"internal)"
      R"(":{"id":"internal-leaf-80eb355b6829869afb6f941f7dd082b4","initialValue":4,"path":"[0].va)"
      R"(lues[0]","rootId":"tanks.root"},"parameterId":"tanks.0.values.0","writable":true},{"inde)"
      R"(x":1,"indices":[0,1],"node":"","write":"","metadata":{"decimals":0},"internal":{"id":"in)"
      R"(ternal-leaf-80eb35586c29869afb6f941f7dce5a39","initialValue":5,"path":"[0].values[1]","r)"
      R"(ootId":"tanks.root"},"parameterId":"tanks.0.values.1","writable":true},{"index":2,"indic)"
      R"(es":[1,0],"node":"","write":"","metadata":{"decimals":0},"internal":{"id":"internal-leaf)"
      R"(-fed02004231fd0b77c3cf37685363175","initialValue":6,"path":"[1].values[0]","rootId":"tan)"
      R"(ks.root"},"parameterId":"tanks.1.values.0","writable":true},{"index":3,"indices":[1,1],")"
      R"(node":"","write":"","metadata":{"decimals":0},"internal":{"id":"internal-leaf-fed020071f)"
      R"(1fd0b77c3cf376853859f0","initialValue":7,"path":"[1].values[1]","rootId":"tanks.root"},")"
      R"(parameterId":"tanks.1.values.1","writable":true}],"dependencies":["i"],"writable":true,")"
      R"(tupleSelection":{"rows":[{"index":0,"indices":[0,0]},{"index":1,"indices":[0,1]},{"index)"
      R"(":2,"indices":[1,0]},{"index":3,"indices":[1,1]}],"selectors":[{"mode":"parameter","para)"
      R"(meterId":"i"},{"mode":"constant","value":1}],"version":1},"constantId":""})");

  // An all-constant selection: constantId names the selected leaf "grid.10.speed" and dependencies
  // stay empty.
  base::Result<indexedAnalysis> constant = analyzeIndexedWithContext(
      document, J(Path("grid", Index("10") + "," + Member("speed"))), nullptr, {});
  ASSERT_TRUE(constant) << constant.error().message;
  // The analysis is still writable because row 0 is writable, even though the selected leaf g10 is
  // not.
  EXPECT_EQ(
      AnalysisJSON(*constant),
      R"({"source":{"mode":"indexed-path","parameterId":"grid","path":[{"index":10,"kind":"index")"
      R"(},{"kind":"member","name":"speed"}]},"variable":"grid","kind":"number","dataType":"Float)"
      R"(","label":"Grid","cases":[{"index":0,"indices":[0],"node":"g0","write":"g0","metadata":{)"
      R"("decimals":3},"internal":null,"parameterId":"grid.0.speed","writable":true},{"index":1,")"
      R"(indices":[2],"node":"g2","write":"","metadata":{"decimals":3},"internal":null,"parameter)"
      R"(Id":"grid.2.speed","writable":false},{"index":2,"indices":[10],"node":"g10","write":"",")"
      R"(metadata":{"decimals":3},"internal":null,"parameterId":"grid.10.speed","writable":false})"
      R"(],"dependencies":[],"writable":true,"tupleSelection":{"rows":[{"index":0,"indices":[0]},)"
      R"({"index":1,"indices":[2]},{"index":2,"indices":[10]}],"selectors":[{"mode":"constant","v)"
      R"(alue":10}],"version":1},"constantId":"grid.10.speed"})");
}

TEST_F(IndexedAnalysis, NestedStrictAndDraftModes) {
  struct Case {
    const char* name;
    std::string source;
    std::string strict;
    std::string draft;
    size_t diagnostics;
  };
  const std::string speed = "," + Member("speed");
  // Strict failures against draft successes, with only the number of diagnostics checked: the
  // draft expression "$k - $i" reports one.
  const Case cases[] = {
      {"unknown root", Path("gone", Index("0")),
       "authoring [w 0 parameterId]: Unknown variable reference gone", "  '' cases: deps:", 1},
      {"unknown selector variable",
       Path("grid", Index(R"({"mode":"parameter","parameterId":"k"})") + speed),
       "authoring [w 0]: Nested reference: index requires a numeric scalar variable",
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps: k",
       1},
      {"unknown expression variable",
       Path("grid", Index(R"({"mode":"expression","expression":"$k - $i"})") + speed),
       "unknown parameter k",
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps: k "
       "i",
       1},
      {"component input", Path("grid", Index(R"({"mode":"input","name":"n"})") + speed),
       "authoring [w 0]: Nested reference: resolve typed component inputs before compiling a "
       "nested selection",
       "number Float 'Grid' cases: 0(grid.0.speed)w=g0 1(grid.2.speed) 2(grid.10.speed) deps:", 0},
  };
  const json::Value document = Document();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Analyze(document, tc.source), tc.strict);
    validationContext draft;
    EXPECT_EQ(Analyze(document, tc.source, &draft), tc.draft);
    EXPECT_EQ(draft.diagnostics.size(), tc.diagnostics);
  }
}

// Within one run the expanded parameter list is built once, however many sources are analysed.
TEST_F(IndexedAnalysis, OneExpandedListPerRun) {
  const json::Value document = Document();
  // The memo belongs to this run, so every analysis below should reuse one build.
  parameterRun run;
  for (const std::string& source :
       {Element("arr", R"({"mode":"parameter","parameterId":"i"})"), Element("axes", "0", "speed"),
        Element("levels", R"({"mode":"expression","expression":"$i + $j"})"),
        Element("gone", "1")}) {
    SCOPED_TRACE(source);
    validationContext draft;
    // Each source, including the unknown array "gone", succeeds in draft mode.
    EXPECT_TRUE(analyzeIndexedWithContext(document, J(source), &draft, {}));
  }
  // One build across four sources, as none of them reads an id the first list lacks.
  EXPECT_EQ(run.memo().builds(), 1);
}

// The analysis reads the document and never changes it.
TEST_F(IndexedAnalysis, DocumentUnchanged) {
  const json::Value document = Document();
  // A serialised snapshot, compared after each source has been analysed in both modes.
  const std::string before = *json::Write(document);
  for (const std::string& source :
       {Element("arr", R"({"mode":"parameter","parameterId":"k"})"), Element("levels", "1"),
        Element("tanks", "0", "values[0]"), Path("tanks", Index("0") + "," + Member("level")),
        Path("grid", Index("0") + "," + Member("speed"))}) {
    validationContext draft;
    (void)analyzeIndexedWithContext(document, J(source), &draft, {});
    (void)analyzeIndexedWithContext(document, J(source), nullptr, {});
  }
  // Equal text shows that neither mode wrote back into the document.
  EXPECT_EQ(*json::Write(document), before);
}

}  // namespace
}  // namespace authoring
