/*
 * Tests member metadata: the effective values that members and elements inherit, the overlay
 * sharing the variable's objects while the copy does not, the configuration check in strict and
 * draft mode, the schema's limits on entries, and draft pruning. Configuration builds a small
 * configuration with one metadata object placed on a chosen parameter, and CheckOutcome reports
 * "ok" or the path and message of the failure. Draft cases pass a validationContext and then read
 * the diagnostics it collected. The pruning tests build contexts by hand, so they need no check
 * run.
 */
#include "core/authoring/configuration/membermetadata.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/testing/configuration_fixture.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::CheckOutcome;
using testing::Compact;
using testing::J;
using testing::Outcome;

TEST(EffectiveMemberMetadata, InheritanceAndEntries) {
  struct Case {
    const char* what;
    const char* variable;
    const char* member;
    const char* index;
    const char* dataType;
    const char* want;
  } cases[] = {
      {"a Float member takes default decimals and every inherited key", R"({"unit":"mm",
        "scalingFormula":"X*2","minimum":{"mode":"constant","value":1},"step":0.5,"label":"V"})",
       "speed", "", "Float",
       R"({"decimals":3,"minimum":{"mode":"constant","value":1},"scalingFormula":"X*2",)"
       R"("step":0.5,"unit":"mm"})"},
      {"the variable's decimals win over the default", R"({"decimals":1})", "speed", "", "Double",
       R"({"decimals":1})"},
      {"an Int32 member shows no decimals", "{}", "count", "", "Int32", R"({"decimals":0})"},
      {"no data type inherits everything, without default decimals",
       R"({"unit":"mm","roundingMode":"up"})", "x", "", "", R"({"roundingMode":"up","unit":"mm"})"},
      {"a String member inherits nothing", R"({"unit":"mm","decimals":2,"format":"%d"})", "name",
       "", "String", "{}"},
      {"an Int64 member inherits an integer format only",
       R"({"format":"%05d","unit":"mm","minimum":{"mode":"constant","value":1},
          "scalingFormula":"X*2","decimals":4})",
       "count", "", "Int64", R"({"decimals":0,"format":"%05d"})"},
      {"an Int64 member refuses a fixed-point format", R"({"format":"%.1f"})", "count", "",
       "UInt64", R"({"decimals":0})"},
      {"a null presentation key is no presentation; a null limit stays",
       R"({"unit":null,"minimum":null})", "speed", "", "Float", R"({"decimals":3,"minimum":null})"},
      {"an entry's step removes an inherited step source",
       R"({"stepSource":{"mode":"constant","value":2},"memberMetadata":{"speed":{"step":1}}})",
       "speed", "", "Float", R"({"decimals":3,"step":1})"},
      {"an entry's step source removes an inherited step",
       R"({"step":3,"memberMetadata":{"speed":{"stepSource":{"mode":"constant","value":2}}}})",
       "speed", "", "Float", R"({"decimals":3,"stepSource":{"mode":"constant","value":2}})"},
      {"an entry's bare decimals replaces an inherited format",
       R"({"format":"%.2f","memberMetadata":{"speed":{"decimals":1,"label":"S"}}})", "speed", "",
       "Float", R"({"decimals":1,"label":"S"})"},
      {"an element entry overrides the member entry for its element",
       R"({"memberMetadata":{"speed":{"unit":"a","label":"A"},"[2].speed":{"unit":"b"}}})", "speed",
       "2", "Float", R"({"decimals":3,"label":"A","unit":"b"})"},
      {"another element keeps the member entry",
       R"({"memberMetadata":{"speed":{"unit":"a","label":"A"},"[2].speed":{"unit":"b"}}})", "speed",
       "1", "Float", R"({"decimals":3,"label":"A","unit":"a"})"},
      {"an element of a scalar array",
       R"({"unit":"mm","memberMetadata":{"[3]":{"unit":"cm","maximum":{"mode":"constant",
          "value":9}}}})",
       "", "3", "Int16", R"({"decimals":0,"maximum":{"mode":"constant","value":9},"unit":"cm"})"},
      {"an entry of another form replaces the variable's",
       R"({"scalingFormula":"X","memberMetadata":{"v":{"numericTransform":{"scale":2}}}})", "v", "",
       "Float", R"({"decimals":3,"numericTransform":{"scale":2}})"},
  };
  // The overlay and the deep copy must both print as the same text.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    json::Value variable = J(tc.variable);
    EXPECT_EQ(Compact(effectiveMemberMetadataOverlay(variable, tc.member, tc.index, tc.dataType)),
              tc.want);
    EXPECT_EQ(Compact(effectiveMemberMetadata(variable, tc.member, tc.index, tc.dataType)),
              tc.want);
  }
}

TEST(EffectiveMemberMetadata, TheOverlayHoldsTheVariablesOwnObjects) {
  // The step source comes from the element entry "[1].speed" and the other two from the variable
  // and the member entry, so each layer is covered.
  json::Value variable = J(R"({"minimum":{"mode":"constant","value":1},
    "memberMetadata":{"speed":{"maximum":{"mode":"constant","value":5}},
                      "[1].speed":{"stepSource":{"mode":"parameter","parameterId":"s"}}}})");
  const json::Value* minimum = variable.Find("minimum");
  const json::Value* maximum = variable.Find("memberMetadata")->Find("speed")->Find("maximum");
  const json::Value* step = variable.Find("memberMetadata")->Find("[1].speed")->Find("stepSource");
  const json::Value overlay = effectiveMemberMetadataOverlay(variable, "speed", "1", "Float");
  EXPECT_EQ(overlay.Find("minimum")->Identity(), minimum->Identity());
  EXPECT_EQ(overlay.Find("maximum")->Identity(), maximum->Identity());
  EXPECT_EQ(overlay.Find("stepSource")->Identity(), step->Identity());
  const json::Value copy = effectiveMemberMetadata(variable, "speed", "1", "Float");
  EXPECT_EQ(Compact(copy), Compact(overlay));
  for (const char* key : {"minimum", "maximum", "stepSource"}) {
    SCOPED_TRACE(key);
    // The copy prints the same but must hold objects distinct from the variable's.
    EXPECT_NE(copy.Find(key)->Identity(), overlay.Find(key)->Identity());
  }
}

// A configuration with a structure "motor", a scalar array "levels", an array of structures
// "axes", and the parameters "flag" (Boolean) and "limit" (Double); `metadata` is the
// memberMetadata of the variable `on`.
std::string Configuration(std::string_view on, std::string_view metadata,
                          std::string_view more = "") {
  std::string parameters[] = {
      R"({"id":"motor","label":"Motor","kind":"number","dataType":"String","structured":true,
          "typeId":"motorT","minimum":{"mode":"constant","value":0})",
      R"({"id":"levels","label":"Levels","kind":"number","dataType":"Double","isArray":true)",
      R"({"id":"axes","label":"Axes","kind":"number","dataType":"String","structured":true,
          "isArray":true,"typeId":"motorT")",
      R"({"id":"bare","label":"Bare","kind":"number","isArray":true)",
      R"({"id":"flag","label":"Flag","kind":"boolean","dataType":"Boolean")",
      R"({"id":"limit","label":"Limit","kind":"number","dataType":"Double")",
  };
  std::string list;
  for (std::string& p : parameters) {
    // The quotes around the id stop "motor" from matching the text "motorT".
    if (p.find("\"" + std::string(on) + "\"") != std::string::npos) {
      p += R"(,"memberMetadata":)" + std::string(metadata);
    }
    list += (list.empty() ? "" : ",") + p + "}";
  }
  // motorT has speed (Double), count (Int64), name (String), the array limits (Float), group with
  // no data type, and group.max (Int32).
  return R"({"variableTypes":[{"id":"motorT","members":[
      {"path":"speed","dataType":"Double"},{"path":"count","dataType":"Int64"},
      {"path":"name","dataType":"String"},{"path":"limits","dataType":"Float","isArray":true},
      {"path":"group"},{"path":"group.max","dataType":"Int32"}]}],
    "parameters":[)" +
         list + "]" + (more.empty() ? "" : "," + std::string(more)) + "}";
}

TEST(MemberMetadataCheck, StrictMode) {
  // The prefix of messages for parameter 0, "motor"; the entry key and any sub-path follow it.
  const std::string kp = "authoring [parameters 0 memberMetadata ";
  const std::string shape =
      "Member metadata requires a known scalar member path and valid array "
      "index";
  const std::string scaling =
      "Int64/UInt64: scalatura e arrotondamento non disponibili senza perdita di precisione";
  struct Case {
    const char* on;
    const char* metadata;
    std::string want;
  } cases[] = {
      {"motor", R"({"speed":{"unit":"rpm","label":"Speed","decimals":1,
          "minimum":{"mode":"parameter","parameterId":"limit"},"stepSource":{"mode":"constant",
          "value":0.5}},"group.max":{"maximum":{"mode":"expression","expression":"$limit*2"}}})",
       "ok"},
      {"motor", R"({"ghost":{"label":"G"}})", kp + "ghost]: " + shape},
      {"motor", R"({"limits":{"label":"L"}})", kp + "limits]: " + shape},
      {"motor", R"({"limits[1]":{"label":"L"}})", kp + "limits[1]]: " + shape},
      {"motor", R"({"group":{"label":"G"}})", kp + "group]: " + shape},
      {"motor", R"({"[1].speed":{"label":"S"}})", kp + "[1].speed]: " + shape},
      // 64-bit members: a label and integer formats only.
      {"motor", R"({"count":{"label":"N","format":"%3d","numericFormat":{"integer":true}}})", "ok"},
      {"motor", R"({"count":{"format":"%.1f"}})",
       kp + "count format]: Int64/UInt64 supportano solo il formato intero %d"},
      {"motor", R"({"count":{"numericFormat":{"width":3}}})",
       kp + "count format]: Int64/UInt64 supportano solo il formato intero %d"},
      {"motor", R"({"count":{"unit":"pcs"}})", kp + "count unit]: " + scaling},
      // Several refused keys: the first in byte order is named.
      {"motor", R"({"count":{"unit":"pcs","roundingMode":"up","decimals":0,"label":"N"}})",
       kp + "count decimals]: " + scaling},
      {"motor", R"({"name":{"label":"N"}})", "ok"},
      {"motor", R"({"name":{"label":"N","unit":"x"}})",
       kp + "name unit]: Numeric member metadata requires a numeric leaf"},
      // Limits: the effective bounds are in order, and a parameter bound is a numeric leaf.
      {"motor", R"({"speed":{"maximum":{"mode":"constant","value":-1}}})",
       kp + "speed]: Minimum must be lower than maximum"},
      {"motor", R"({"speed":{"minimum":{"mode":"constant","value":-5},
          "maximum":{"mode":"constant","value":-1}}})",
       "ok"},
      {"motor", R"({"speed":{"minimum":{"mode":"parameter","parameterId":"motor.count"}}})",
       kp + "speed minimum parameterId]: Member limit requires a numeric catalog leaf"},
      {"motor", R"({"speed":{"stepSource":{"mode":"parameter","parameterId":"motor"}}})",
       kp + "speed stepSource parameterId]: Member limit requires a numeric catalog leaf"},
      {"motor", R"({"speed":{"maximum":{"mode":"parameter","parameterId":"motor.speed"}}})", "ok"},
      {"motor", R"({"speed":{"maximum":{"mode":"parameter","parameterId":"ghost"}}})",
       kp + "speed maximum parameterId]: Unknown variable reference ghost"},
      // A scalar array takes element keys only, with canonical indexes.
      {"levels", R"({"[0]":{"unit":"a"},"[4294967295]":{"unit":"b"},"[-1]":{"unit":"c"}})", "ok"},
      {"levels", R"({"[03]":{"unit":"a"}})",
       "authoring [parameters 1 memberMetadata [03]]: " + shape},
      {"levels", R"({"speed":{"unit":"a"}})",
       "authoring [parameters 1 memberMetadata speed]: " + shape},
      {"bare", R"({"[3]":{"label":"x"}})", "authoring [parameters 3 memberMetadata [3]]: " + shape},
      // An array of structures takes members of elements; the element alone is no member.
      {"axes", R"({"[2].speed":{"unit":"a"},"speed":{"unit":"b"}})", "ok"},
      {"axes", R"({"[2]":{"unit":"a"}})", "authoring [parameters 2 memberMetadata [2]]: " + shape},
      {"axes", R"({"[2].limits[0]":{"unit":"a"}})",
       "authoring [parameters 2 memberMetadata [2].limits[0]]: " + shape},
  };
  // Without a context the check runs in strict mode, so unknown members fail at once.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.metadata);
    EXPECT_EQ(CheckOutcome(Configuration(tc.on, tc.metadata)), tc.want);
  }
}

TEST(MemberMetadataCheck, ThroughTheBuiltInContract) {
  // A scalar array with `n` element entries.
  auto levels = [](int n, const char* more = "") {
    std::string entries;
    for (int i = 0; i < n; ++i) {
      entries += (i ? ",\"[" : "\"[") + std::to_string(i) + R"(]":{"unit":"mm"})";
    }
    return R"({"parameters":[{"id":"levels","label":"L","kind":"number","dataType":"Double",)"
           R"("isArray":true,"memberMetadata":{)" +
           entries + more + "}}]}";
  };
  struct Case {
    const char* what;
    std::string configuration, want;
  } cases[] = {
      {"10,000 entries", levels(10000), "ok"},
      {"10,001 entries", levels(10001),
       "authoring [parameters 0 memberMetadata]: Too many member metadata overrides"},
      {"an element past the grammar", levels(2, R"(,"[01]":{"unit":"x"})"),
       "authoring [parameters 0 memberMetadata [01]]: Member metadata requires a canonical "
       "non-prototypal member path"},
      {"a member key on a scalar array", levels(2, R"(,"speed":{"unit":"x"})"),
       "authoring [parameters 0 memberMetadata speed]: Member metadata requires a known scalar "
       "member path and valid array index"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Goes through the schema, which caps the entries at 10,000 and rejects "[01]" with its own
    // message, before the member check is reached.
    base::Result<json::Value> parsed = Parse("machineConfigurationSchema", J(tc.configuration));
    EXPECT_EQ(parsed ? "ok" : Outcome(parsed), tc.want);
  }
}

// What the unresolved records of a draft still expect: member "torque" of "motor", and member
// "limit.min" of the elements 0 and 1 of "axes".
constexpr char kExpected[] =
    R"("unresolvedVariables":[{"id":"motor.torque","label":"Torque","kind":"number",
        "dataType":"Double"}],
      "unresolvedArrayMembers":[{"rootId":"axes","rootLabel":"Axes","rootDataType":"String",
        "typeId":"motorT","memberPath":"limit.min","dataType":"Int32","arrayIndices":[0,1]}])";

// "axes" gets member nodes for the speed of elements 0 and 1; each case builds a fresh context, so
// no diagnostics carry over.
validationContext DraftContext() {
  validationContext draft;
  draft.Private = J(R"({"variableMemberNodes":{"axes":{"[0].speed":"n0","[1].speed":"n1"}}})");
  return draft;
}

TEST(MemberMetadataCheck, DraftModeAcceptsExpectedMembersAsMissingReferences) {
  struct Case {
    const char* on;
    const char* metadata;
    const char* want;
    const char* diagnostic;  // "path: variable id", or empty
  } cases[] = {
      {"motor", R"({"torque":{"unit":"Nm","minimum":{"mode":"constant","value":1}}})", "ok",
       "parameters 0 memberMetadata torque: motor.torque"},
      {"axes", R"({"[1].limit.min":{"label":"Min"}})", "ok",
       "parameters 2 memberMetadata [1].limit.min: axes.1.limit.min"},
      {"axes", R"({"limit.min":{"unit":"mm"}})", "ok",
       "parameters 2 memberMetadata limit.min: axes.limit.min"},
      // The expected data type decides what the entry may hold.
      {"axes", R"({"limit.min":{"scalingFormula":"X"}})", "ok",
       "parameters 2 memberMetadata limit.min: axes.limit.min"},
      {"motor", R"({"torque":{"minimum":{"mode":"constant","value":3},
          "maximum":{"mode":"constant","value":1}}})",
       "authoring [parameters 0 memberMetadata torque]: Minimum must be lower than maximum",
       "parameters 0 memberMetadata torque: motor.torque"},
      // A member that nothing expects is refused as in strict mode.
      {"motor", R"({"ghost":{"unit":"x"}})",
       "authoring [parameters 0 memberMetadata ghost]: Member metadata requires a known scalar "
       "member path and valid array index",
       ""},
      {"axes", R"({"[5].limit.min":{"unit":"x"}})",
       "authoring [parameters 2 memberMetadata [5].limit.min]: Member metadata requires a known "
       "scalar member path and valid array index",
       ""},
      // A parameter bound that is missing is one more diagnostic.
      {"motor", R"({"speed":{"maximum":{"mode":"parameter","parameterId":"gone"}}})", "ok",
       "parameters 0 memberMetadata speed maximum parameterId: gone"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.metadata);
    validationContext draft = DraftContext();
    // With a context the check runs in draft mode, so members expected by kExpected become
    // diagnostics rather than failures.
    EXPECT_EQ(CheckOutcome(Configuration(tc.on, tc.metadata, kExpected), &draft), tc.want);
    std::string diagnostics;
    for (const Issue& d : draft.diagnostics) {
      std::string path;
      // Prints string segments as they are and integer segments in decimal, joined by spaces.
      for (const Segment& s : d.Path) {
        if (!path.empty()) path += ' ';
        path += std::holds_alternative<std::string>(s) ? std::get<std::string>(s)
                                                       : std::to_string(std::get<int64_t>(s));
      }
      diagnostics += (diagnostics.empty() ? "" : "; ") + path + ": " + d.VariableID;
    }
    EXPECT_EQ(diagnostics, tc.diagnostic);
  }
  // Without a context the same records are refused before any metadata.
  EXPECT_EQ(CheckOutcome(Configuration("motor", R"({"torque":{"unit":"Nm"}})", kExpected)),
            "authoring [unresolvedVariables 0]: Unknown variable reference motor.torque");
}

// Diagnostics of a draft at the member-metadata keys of `configuration`.
Issue MetadataDiagnostic(int64_t parameter, const std::string& key, const std::string& leaf,
                         std::string code = kMissingVariableCode) {
  // The fields are path, message, code and variable id; the path has the six-segment shape that
  // pruneDraftPresentationMetadata looks for.
  return Issue{{"options", "configuration", "parameters", parameter, "memberMetadata", key},
               kUnknownVariable + leaf,
               std::move(code),
               leaf};
}

TEST(PruneDraftPresentationMetadata, DropsPresentationOnlyEntriesOfMissingMembers) {
  // "torque" and "load" are presentation-only; "power" holds a limit; "speed" gets another
  // diagnostic code; "kept" is presentation-only but named by another diagnostic; "other" has one
  // presentation-only entry.
  json::Value cfg = J(R"({"parameters":[
    {"id":"motor","memberMetadata":{"torque":{"unit":"Nm","label":"T"},"power":{"minimum":
      {"mode":"constant","value":1}},"load":{},"speed":{"unit":"x"},"kept":{"format":"%d"}}},
    {"id":"other","memberMetadata":{"only":{"decimals":2,"numericFormat":{}}}}]})");
  validationContext draft;
  const Issue elsewhere{
      {"options", "configuration", "layoutPages", 0}, "x", kMissingVariableCode, "motor.kept"};
  draft.diagnostics = {
      MetadataDiagnostic(0, "torque", "motor.torque"),
      MetadataDiagnostic(0, "power", "motor.power"),
      MetadataDiagnostic(0, "load", "motor.load"),
      MetadataDiagnostic(0, "speed", "motor.speed", "other-code"),
      MetadataDiagnostic(0, "kept", "motor.kept"),
      elsewhere,
      MetadataDiagnostic(1, "only", "other.only"),
      MetadataDiagnostic(2, "torque", "out.of.range"),
  };
  // Expected: torque and load are erased; other.only is erased and its empty memberMetadata goes
  // with it; index 2 is past the two parameters and stays; motor.kept survives through the
  // layoutPages diagnostic.
  draft.pruneDraftPresentationMetadata(cfg);
  std::string kept;
  for (const Issue& d : draft.diagnostics) kept += d.VariableID + " ";
  // Entries with limits keep their diagnostic; other codes, other paths and other parameters stay.
  EXPECT_EQ(kept, "motor.power motor.speed motor.kept out.of.range ");
  EXPECT_EQ(Compact(cfg),
            R"({"parameters":[{"id":"motor","memberMetadata":{"kept":{"format":"%d"},)"
            R"("power":{"minimum":{"mode":"constant","value":1}},"speed":{"unit":"x"}}},)"
            R"({"id":"other"}]})");
}

TEST(PruneDraftPresentationMetadata, KeepsEntriesOfRemovedArrayMembersThatAreStillReferenced) {
  const char kRecord[] = R"({"rootId":"axes","memberPath":"limit.min","arrayIndices":[0,1]})";
  struct Case {
    const char* what;
    Issue other;
    bool kept;
  } cases[] = {
      {"another element of the same removed member",
       {{"options", "configuration", "layoutPages", 0},
        "x",
        kMissingVariableCode,
        "axes.0.limit.min"},
       true},
      {"the removed member itself",
       {{"options", "configuration", "layoutPages", 0},
        "x",
        kMissingVariableCode,
        "axes.limit.min"},
       true},
      {"another member",
       {{"options", "configuration", "layoutPages", 0}, "x", kMissingVariableCode, "axes.0.speed"},
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    validationContext draft;
    // The explicit length of 14 keeps the NUL between "axes" and "limit.min" inside the key.
    draft.arrayMembers.emplace(std::string("axes\0limit.min", 14), J(kRecord));
    draft.diagnostics = {MetadataDiagnostic(0, "[1].limit.min", "axes.1.limit.min"), tc.other};
    json::Value cfg =
        J(R"({"parameters":[{"id":"axes","memberMetadata":{"[1].limit.min":{"label":"M"}}}]})");
    draft.pruneDraftPresentationMetadata(cfg);
    // The candidate diagnostic is always removed, whether or not its entry is kept.
    ASSERT_EQ(draft.diagnostics.size(), 1u);
    EXPECT_EQ(cfg.Find("parameters")->Arr()[0].Find("memberMetadata") != nullptr, tc.kept);
    // The answer must match prune's decision: an entry is kept only while a remaining diagnostic
    // refers to the same removed member.
    EXPECT_EQ(draft.hasDraftMemberReference("axes.1.limit.min"), tc.kept);
  }
}

}  // namespace
}  // namespace authoring
