/*
 * These tests build small module documents from JSON text, run composeHMI or structureInfo on them
 * and compare the compacted result with the expected JSON. Most tests are tables of cases, and
 * each case builds a fresh document so no state carries over. Module assembles the document from
 * its parts, and Compose takes the configuration and parameters out of it the way a compilation
 * would, then returns the composed options.hmi section. Expected strings list keys alphabetically,
 * following the key order Compact prints.
 */
#include "core/authoring/composition/hmisection.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/composition/internal/building.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;
using testing::ListIDs;
using testing::Outcome;

// A module whose configuration holds `configuration` (members without braces), whose signals
// and commands have the ids listed, and whose options hold `hmi` when it is not empty.
json::Value Module(const std::string& configuration, const std::string& signals,
                   const std::string& commands, const std::string& hmi = "",
                   const std::string& more = "") {
  // Turns space-separated ids into an array of {"id":...} records, so "lf cs" becomes
  // [{"id":"lf"},{"id":"cs"}] and an empty string becomes []. A comma is written only once `out`
  // holds more than the opening bracket.
  auto records = [](const std::string& ids) {
    std::string out = "[";
    size_t start = 0;
    while (start < ids.size()) {
      size_t end = ids.find(' ', start);
      if (end == std::string::npos) end = ids.size();
      if (out.size() > 1) out += ",";
      out += R"({"id":")" + ids.substr(start, end - start) + "\"}";
      start = end + 1;
    }
    return out + "]";
  };
  // The hmi member is left out entirely when `hmi` is empty, and `more` adds extra top-level
  // members after options, for example privateOptions.
  return J(R"({"signals":)" + records(signals) + R"(,"commands":)" + records(commands) +
           R"(,"options":{"configuration":{)" + configuration + "}" +
           (hmi.empty() ? "" : R"(,"hmi":)" + hmi) + "}" + (more.empty() ? "" : "," + more) + "}");
}

// The configuration is copied out of the document before composing, because composeHMI writes into
// the same document, for instance adding sensor ids to its axes. A configuration without a
// parameters list is passed as an empty array.
json::Value Compose(json::Value& document, const idTextSet& previous = {}) {
  const json::Value configuration =
      *objectMember(objectMember(&document, "options"), "configuration");
  const json::Value parameters = [&] {
    const json::Value* list = configuration.Find("parameters");
    return list != nullptr ? *list : json::Value::NewArray();
  }();
  EXPECT_EQ(Outcome(composeHMI(Builtin(), document, configuration, parameters, previous)), "ok");
  return *objectMember(objectMember(&document, "options"), "hmi");
}

// limitReverse is empty, so only the forward sensor is expected. Custom command c1 has both a
// command and a signal and is expected to gain commandId and feedbackSignalId, while c2 has
// neither and stays as written.
constexpr char kAxis[] =
    R"("axes":[{"id":"x","label":"X","capabilities":{"reverse":true,"forward":false},
        "subtitle":"","speedUnit":"mm/s","buttons":{"a":1},
        "signals":{"limitForward":"lf","limitReverse":"","custom.c1":"cs"},
        "commands":{"custom.c1":"cc"},"customCommands":[{"id":"c1","label":"C"},{"id":"c2"}]}])";

// Expects one manual for axis x with its direction and presentation derived from the axis, plus
// one sensor built from the forward limit signal "lf" and the operator labels.
TEST(ComposeHMI, ManualsAndLimitSensors) {
  json::Value document = Module(kAxis, "lf cs", "cc");
  json::Value hmi = Compose(document);
  EXPECT_EQ(Compact(hmi),
            R"({"manuals":[{"axisId":"x","buttons":{"a":1},)"
            R"("capabilities":{"forward":false,"reverse":true},"commands":{"custom.c1":"cc"},)"
            R"("customCommands":[{"commandId":"cc","feedbackSignalId":"cs","id":"c1","label":"C"},)"
            R"({"id":"c2"}],"direction":"bidirectional","id":"x","label":"X",)"
            R"("movement":{"reverse":"hold"},"positionDecimalPlaces":0,"positionPresentation":{},)"
            R"("sensorIds":["axis.x.limitForward"],)"
            R"("signals":{"custom.c1":"cs","limitForward":"lf","limitReverse":""},)"
            R"("speedDecimalPlaces":3,"speedPresentation":{"unit":"mm/s"},"speedUnit":"mm/s"}],)"
            R"("parameters":[],"sensors":[{"activeLabel":"Attivo","id":"axis.x.limitForward",)"
            R"("inactiveLabel":"Libero","label":"Finecorsa avanti","signalId":"lf"}],)"
            R"("synoptics":[],"utilities":[]})");
  // The axis itself gained the sensor id; a second composition adds it once only.
  hmi = Compose(document);
  // Reads the axis back from the document, which the first composition changed.
  const json::Value* axis =
      &listMember(objectMember(objectMember(&document, "options"), "configuration"), "axes")[0];
  EXPECT_EQ(Compact(*axis->Find("sensorIds")), R"(["axis.x.limitForward"])");
  EXPECT_EQ(Compact(*listMember(&hmi, "manuals")[0].Find("sensorIds")),
            R"(["axis.x.limitForward"])");
  EXPECT_EQ(ListIDs(hmi, "sensors"), "axis.x.limitForward");
}

// Each case names the hmi list to check. Sensors are compared by their ids only, and the other
// lists as whole compact JSON.
TEST(ComposeHMI, EngineersEntriesAndReferences) {
  struct Case {
    const char* name;
    std::string configuration, signals, commands, hmi;
    const char* list;
    const char* want;
  } cases[] = {
      {"own sensor kept when its signal exists, dropped without one",
       R"("axes":[{"id":"x","signals":{}}])", "s1", "",
       R"({"sensors":[{"id":"mine","signalId":"s1"},{"id":"bare"},{"id":"axis.x.old","signalId":"s1"},
           {"id":"axis.y.other","signalId":"s1"}]})",
       "sensors", "mine axis.y.other"},
      {"own parameter loses a removed signal, keeps the rest", "", "", "",
       R"({"parameters":[{"id":"own","label":"L","signalId":"gone","commandId":"c"}]})",
       "parameters", R"([{"id":"own","label":"L"}])"},
      {"earlier generated entries, listed parameters and extra strokes replaced",
       R"("axes":[{"id":"a.b"}],"parameters":[{"id":"p","label":"P","access":"read"}])",
       "parameter.old parameter.p", "",
       R"({"parameters":[{"id":"old","signalId":"parameter.old"},{"id":"p","note":1},
           {"id":"axis.a.b.extra-stroke-1"},{"id":"axis.a.extra-stroke-2"}]})",
       "parameters",
       R"([{"id":"axis.a.extra-stroke-2"},{"id":"p","label":"P","signalId":"parameter.p",)"
       R"("source":"process"}])"},
      {"synoptic items follow their lists",
       R"("synoptics":[{"assetId":"a","items":[{"type":"parameter","refId":"p"},
           {"type":"parameter","refId":"q"},{"type":"utility","refId":"u"},{"type":"other","refId":"p"}]},
           {"assetId":"b","items":5}],"parameters":[{"id":"p","label":"P"}])",
       "", "", R"({"utilities":[{"id":"u"}],"synoptics":[{"assetId":"old"}]})", "synoptics",
       R"([{"assetId":"a","items":[{"refId":"p","type":"parameter"},{"refId":"u","type":"utility"}]},)"
       R"({"assetId":"b","items":[]}])"},
      {"function pages drop utility items and utilities",
       R"("functionPages":[],"synoptics":[{"assetId":"a","items":[{"type":"utility","refId":"u"}]}])",
       "", "", R"({"utilities":[{"id":"u"}]})", "synoptics", R"([{"assetId":"a","items":[]}])"},
  };
  // In the first case, "mine" has an existing signal and "bare" has none. "axis.x.old" uses the
  // generated prefix of the existing axis x and is expected to go, while "axis.y.other" belongs to
  // no axis and stays. In the third case, "old" points at a signal of the previous compilation and
  // is dropped, "p" gives way to the generated entry, and "axis.a.b.extra-stroke-1" names the
  // existing axis a.b. The engineer's remaining entries are expected before the generated ones.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Module(tc.configuration, tc.signals, tc.commands, tc.hmi);
    // The same previous-signal set is passed to every case, and only the case with "parameter.old"
    // is affected by it.
    idTextSet previous = {"parameter.old"};
    json::Value hmi = Compose(document, previous);
    const std::string list = tc.list;
    EXPECT_EQ(list == "sensors" ? ListIDs(hmi, list) : Compact(*hmi.Find(list)), tc.want);
    // Function pages are also expected to empty the utilities list.
    if (std::string(tc.name).starts_with("function")) {
      EXPECT_EQ(Compact(*hmi.Find("utilities")), "[]");
    }
  }
}

// The parameters are passed to composeHMI directly instead of through the configuration. The
// configuration supplies the variable groups, the structured parameters s and s.a, the signal
// parameter.v and the command parameter.p.write.
TEST(ComposeHMI, OperatorParameters) {
  const std::string groups =
      R"("variableGroups":[{"id":"ga","label":"A","enableExpression":"x","enablePermissions":["e1"],
        "visibilityPermissions":["v1","v2"]},
        {"id":"gb","label":"B","enableExpression":"y","visibilityPermissions":["v2","v3"]},
        {"id":"gc","label":"C","enableExpression":"  "}],)";
  // Two groups are expected to join their enable expressions as "(x) && (y)", to merge their
  // permissions in order without repeats, and to replace the parameter's own group with their
  // labels. A blank expression such as that of gc is skipped, and labels follow the
  // configuration's group order. The parameter with access read-write is expected with source
  // "program", the others with "process". A constant minimum is also copied to "min", the
  // parameter-based maximum is not, and the unknown key unit2 is dropped. For "s.a.b" the expected
  // structureId is "s".
  struct Case {
    const char* name;
    std::string parameter;
    const char* want;
  } cases[] = {
      {"two groups",
       R"({"id":"p","label":"P","kind":"number","access":"read-write","groupIds":["ga","gb"],"group":"own"})",
       R"j({"enableExpression":"(x) && (y)","enablePermissions":["e1"],"group":"A, B",)j"
       R"("groupIds":["ga","gb"],"id":"p","kind":"number","label":"P","source":"program",)"
       R"("visibilityPermissions":["v1","v2","v3"]})"},
      {"one expression blank, groups in configuration order",
       R"({"id":"p","groupIds":["gc","gb"]})",
       R"({"enableExpression":"y","enablePermissions":[],"group":"B, C","groupIds":["gc","gb"],)"
       R"("id":"p","source":"process","visibilityPermissions":["v2","v3"]})"},
      {"no known group keeps its own group", R"({"id":"p","groupId":"none","group":"own"})",
       R"({"group":"own","id":"p","source":"process"})"},
      {"presentation, constants and records",
       R"({"id":"v","unit":"mm","decimals":2,"minimum":{"mode":"constant","value":1},
          "maximum":{"mode":"parameter","parameterId":"q"},"step":0.5,"unit2":1})",
       R"({"decimals":2,"id":"v","maximum":{"mode":"parameter","parameterId":"q"},"min":1,)"
       R"("minimum":{"mode":"constant","value":1},"signalId":"parameter.v","source":"process",)"
       R"("step":0.5,"unit":"mm"})"},
      {"member of a structured variable", R"({"id":"s.a.b"})",
       R"({"id":"s.a.b","source":"process","structureId":"s"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = Module(
        groups + R"("parameters":[{"id":"s","structured":true},{"id":"s.a","structured":true}])",
        "parameter.v", "parameter.p.write");
    const json::Value configuration =
        *objectMember(objectMember(&document, "options"), "configuration");
    // Each case supplies exactly one parameter, so the entry under test is the first in the list.
    json::Value parameters = J("[" + tc.parameter + "]");
    ASSERT_EQ(Outcome(composeHMI(Builtin(), document, configuration, parameters, {})), "ok");
    const json::Value* hmi = objectMember(objectMember(&document, "options"), "hmi");
    json::Value entry = listMember(hmi, "parameters")[0];
    // commandId is removed before comparing, so these cases do not check it.
    entry.Obj().Erase("commandId");
    EXPECT_EQ(Compact(entry), tc.want);
  }
}

// The member nodes of "s" are expected to give the element indices 0 and 2: "[x]" is not numeric,
// and "[2].a" repeats index 2. The only plain node, "a", is the one member path, and it takes
// label A and zero decimals from type T.
TEST(StructureInfo, MembersElementsAndPublicMetadata) {
  const std::string configuration =
      R"("variableTypes":[{"id":"T","members":[{"path":"a","dataType":"Int16","label":"A"},
          {"path":"b","dataType":"Int16","isArray":true},{"path":"c"}]}],
        "parameters":[{"id":"ref"}])";
  json::Value document =
      Module(configuration, "", "", "",
             R"("privateOptions":{"configurationBuilder":{"variableMemberNodes":{"s":{
          "[2].a":{},"[0]":{},"[2]":{},"[x]":{},"a":{}}}}})");
  // Listing "ref" among the indexed references makes "ref + 1" a limit that changes at run time.
  objectIn(*document.Find("options"), "runtime")
      .Obj()
      .Set("indexedReferences", J(R"({"references":[{"id":"ref"}]})"));
  const std::string metadata =
      R"("memberMetadata":{"a":{"unit":"mm","minimum":{"mode":"expression","expression":"ref + 1"},
          "maximum":{"mode":"constant","value":9},"stepSource":{"mode":"constant","value":1}},
          "[1]":{"label":"E","stepSource":null,"minimum":{"mode":"indexed-parameter"}}})";
  // For the writable parameter, the expected metadata loses minimum and maximum on both entries,
  // while the read-only one keeps them. stepSource is absent from both, even where it is null.
  struct Case {
    const char* name;
    std::string parameter;
    const char* want;
  } cases[] = {
      {"writable structure over a reference parameter",
       R"({"id":"s","typeId":"T","structured":true,"access":"read-write","dataType":"Int16",)" +
           metadata + "}",
       R"({"elementIndices":[0,2],"isArray":false,"memberCount":1,)"
       R"("memberMetadata":{"[1]":{"label":"E"},"a":{"decimals":0,"label":"A","unit":"mm"}},)"
       R"("memberPaths":["a"]})"},
      {"read-only structure keeps its limits",
       R"({"id":"s","typeId":"T","structured":true,"access":"read","dataType":"Int16",)" +
           metadata + "}",
       R"({"elementIndices":[0,2],"isArray":false,"memberCount":1,)"
       R"("memberMetadata":{"[1]":{"label":"E","minimum":{"mode":"indexed-parameter"}},)"
       R"("a":{"decimals":0,"label":"A","maximum":{"mode":"constant","value":9},)"
       R"("minimum":{"expression":"ref + 1","mode":"expression"},"unit":"mm"}},)"
       R"("memberPaths":["a"]})"},
      {"internal array counts its initial values",
       R"({"id":"s","isArray":true,"source":"internal","internal":{"initialValue":[1,2,3]}})",
       R"({"elementIndices":[0,1,2],"isArray":true,"memberCount":0,"memberPaths":[]})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Compact(structureInfo(document, J(tc.parameter))), tc.want);
  }
}

// A manuals value of 5 does not fail the call, and the error reported for that case names
// synoptics. Each message gives the JSON path of the section or list that has the wrong type.
TEST(ComposeHMI, RefusesSectionsOfAnotherType) {
  struct Case {
    const char* hmi;
    const char* want;
  } cases[] = {
      {"5", "authoring [options hmi]: Expected object"},
      {R"({"sensors":null})", "authoring [options hmi sensors]: Expected array"},
      {R"({"parameters":{}})", "authoring [options hmi parameters]: Expected array"},
      {R"({"manuals":5,"synoptics":"x"})", "authoring [options hmi synoptics]: Expected array"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.hmi);
    json::Value document = Module("", "", "", tc.hmi);
    const json::Value configuration = J("{}");
    EXPECT_EQ(Outcome(composeHMI(Builtin(), document, configuration, J("[]"), {})), tc.want);
  }
  // A null hmi section is not refused, and composing it is expected to give all five lists empty.
  json::Value document = Module("", "", "", "null");
  EXPECT_EQ(Compact(Compose(document)),
            R"({"manuals":[],"parameters":[],"sensors":[],"synoptics":[],"utilities":[]})");
}

}  // namespace
}  // namespace authoring
