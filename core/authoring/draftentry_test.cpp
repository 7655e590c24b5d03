/*
 * Tests the draft entry through small JSON machine modules built as strings. Module and Unresolved
 * assemble a configuration, optionally with unresolved records, and Draft runs
 * ParseDraftWithResources on it. Draft then reduces the result to an outcome, the diagnostic
 * variable ids and the returned config, and checks two invariants on every call: the inputs are
 * left unchanged, and privateOptions is present exactly when the answer is compiled. The tests
 * cover the choice between the fast and draft paths, pruning of unresolved records and metadata,
 * restoring library components and icons, which error wins when both stages fail, and concurrent
 * calls on the shared contract.
 */
#include "core/authoring/draftentry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/component_fixture.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// One project icon, used both as a library resource and as the draft's own icon.
constexpr char kIcon[] = R"({"id":"lucide:up","label":"Su","viewBox":"0 0 24 24",
  "nodes":[{"tag":"path","attrs":{"d":"M12 19V5"}}]})";

// A version-2 machine module whose configuration holds `members` (JSON members, without braces)
// besides the variable speed and one layout widget per id of `reads` showing that variable.
std::string Module(std::initializer_list<const char*> reads, std::string_view members = "") {
  std::string widgets;
  int n = 0;
  for (const char* id : reads) {
    // Widgets are named w0, w1, ... in the order of `reads`, each showing one variable.
    widgets += std::string(n ? "," : "") + R"({"id":"w)" + std::to_string(n) +
               R"(","kind":"variable","parameterId":")" + id + "\"}";
    ++n;
  }
  // The configuration always defines speed, so reads of speed resolve and any other id is missing.
  return R"({"schemaVersion":1,"title":"x","signals":[],"commands":[],"components":[],
    "options":{"configuration":{"version":2,)" +
         (members.empty() ? std::string() : std::string(members) + ",") +
         R"("parameters":[{"id":"speed","label":"S","kind":"number","dataType":"Float"}],
      "layoutPages":[{"id":"p","label":"P","tabs":[{"id":"t","label":"T","sections":[
        {"id":"s","label":"S","widgets":[)" +
         widgets + "]}]}]}]}}}";
}

// Each id becomes one number record of type Float in unresolvedVariables.
std::string Unresolved(std::initializer_list<const char*> ids) {
  std::string out = R"("unresolvedVariables":[)";
  int n = 0;
  for (const char* id : ids) {
    out += std::string(n++ ? "," : "") + R"({"id":")" + id +
           R"(","label":"L","kind":"number","dataType":"Float"})";
  }
  return out + "]";
}

struct Answer {
  std::string outcome;  // "compiled", "draft" or the failure
  std::vector<std::string> diagnostics;
  json::Value config;
};

// The input is serialised before and after the call to prove it is not modified.
Answer Draft(std::string_view document, std::string_view library = "[]",
             std::string_view icons = "[]") {
  const json::Value in = J(document);
  const std::string before = *json::Write(in);
  auto got = ParseDraftWithResources(in, J(library), J(icons));
  EXPECT_EQ(*json::Write(in), before);  // inputs never change
  // On failure the outcome is the error text from Outcome, with no diagnostics or config.
  if (!got) return {Outcome(got), {}, {}};
  // The outcome is classified only by whether diagnostics came back.
  Answer a{got->Diagnostics.empty() ? "compiled" : "draft", {}, got->Config};
  for (const Issue& d : got->Diagnostics) a.diagnostics.push_back(d.VariableID);
  // A compiled document carries its configuration builder; a draft answered as such does not.
  EXPECT_EQ(objectMember(&a.config, "privateOptions") != nullptr, a.outcome == "compiled");
  return a;
}

const json::Value* ConfigurationOf(const json::Value& document) {
  return objectMember(objectMember(&document, "options"), "configuration");
}

std::string Member(const json::Value& document, std::string_view key) {
  const json::Value* v = json::MemberOf(ConfigurationOf(document), key);
  // "absent" stands for a missing member, so comparisons work on plain strings.
  return v == nullptr ? "absent" : *json::Write(*v);
}

TEST(ParseDraftWithResources, FastPathOrDraftPath) {
  EXPECT_EQ(Draft(Module({"speed"})).outcome, "compiled");
  // A clean draft whose compiled form misses a variable is answered as a draft.
  Answer missing = Draft(Module({"ghost", "speed", "ghost"}));
  EXPECT_EQ(missing.outcome, "draft");
  EXPECT_EQ(missing.diagnostics, (std::vector<std::string>{"ghost", "ghost"}));
  // Unresolved records skip the fast path; when none is named any more they go and the draft
  // compiles after all.
  Answer resolved = Draft(Module({"speed"}, Unresolved({"old"})));
  EXPECT_EQ(resolved.outcome, "compiled");
  EXPECT_EQ(Member(resolved.config, "unresolvedVariables"), "absent");
}

TEST(ParseDraftWithResources, UnresolvedRecordsStayWhileADiagnosticNamesThem) {
  // Widgets read ghost, mot.speed and gho; the records are ghost, mot and gh.
  Answer a = Draft(Module({"ghost", "mot.speed", "gho"}, Unresolved({"ghost", "mot", "gh"})));
  ASSERT_EQ(a.outcome, "draft");
  EXPECT_EQ(a.diagnostics, (std::vector<std::string>{"ghost", "mot.speed", "gho"}));
  // "gh" is named by no id, only begun by "ghost" and "gho".
  std::vector<std::string> kept;
  for (const json::Value& r : listMember(ConfigurationOf(a.config), "unresolvedVariables")) {
    kept.emplace_back(json::TextMember(&r, "id"));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"ghost", "mot"}));
}

// Module() with a structure "motor" of type T (member speed) whose memberMetadata is
// `metadata`, and an unresolved record that still expects its member "torque".
std::string MotorModule(std::initializer_list<const char*> reads, std::string_view metadata) {
  // The unresolved record motor.torque expects a member that type T does not define.
  std::string doc = Module(reads, std::string(Unresolved({"motor.torque"})) +
                                      R"(,"variableTypes":[{"id":"T","label":"T","members":[
                                        {"path":"speed","label":"Speed","dataType":"Double"}]}])");
  const std::string list = R"("parameters":[)";
  // The motor parameter is inserted as the first entry of the parameters list, right after its
  // opening bracket.
  doc.insert(doc.find(list) + list.size(),
             R"({"id":"motor","label":"M","kind":"number","dataType":"String",
                 "structured":true,"typeId":"T","memberMetadata":)" +
                 std::string(metadata) + "},");
  return doc;
}

TEST(ParseDraftWithResources, PresentationOnlyMetadataOfExpectedMembersIsPruned) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> reads;
    const char* metadata;
    const char* outcome;
    std::vector<std::string> diagnostics;
    const char* kept;  // the memberMetadata left on motor
  } cases[] = {
      {"a unit and a label only: dropped, and the draft compiles",
       {"speed"},
       R"({"torque":{"unit":"Nm","label":"T"},"speed":{"unit":"rpm"}})",
       "compiled",
       {},
       R"({"speed":{"unit":"rpm"}})"},
      {"the last entry goes with its member",
       {"speed"},
       R"({"torque":{"label":"T"}})",
       "compiled",
       {},
       "absent"},
      {"a limit keeps its entry and its diagnostic",
       {"speed"},
       R"({"torque":{"minimum":{"mode":"constant","value":1}}})",
       "draft",
       {"motor.torque"},
       R"({"torque":{"minimum":{"mode":"constant","value":1}}})"},
      {"a widget that still reads the member keeps the entry",
       {"motor.torque"},
       R"({"torque":{"unit":"Nm"}})",
       "draft",
       {"motor.torque"},
       R"({"torque":{"unit":"Nm"}})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Answer a = Draft(MotorModule(tc.reads, tc.metadata));
    EXPECT_EQ(a.outcome, tc.outcome);
    EXPECT_EQ(a.diagnostics, tc.diagnostics);
    const json::Value* motor = nullptr;
    // Finds the motor parameter in the returned config, whichever path answered.
    for (const json::Value& p : listMember(ConfigurationOf(a.config), "parameters")) {
      if (json::TextMember(&p, "id") == "motor") motor = &p;
    }
    ASSERT_NE(motor, nullptr);
    const json::Value* kept = motor->Find("memberMetadata");
    EXPECT_EQ(kept == nullptr ? "absent" : *json::Write(*kept), tc.kept);
  }
  // A member that nothing expects is refused.
  Answer refused = Draft(MotorModule({"speed"}, R"({"ghost":{"unit":"x"}})"));
  EXPECT_EQ(refused.outcome,
            "authoring [options configuration parameters 0 memberMetadata ghost]: Member metadata "
            "requires a known scalar member path and valid array index");
}

TEST(ParseDraftWithResources, ResourcesAreRestoredInTheDraft) {
  // One library component, used to check that merged library components do not leak into the
  // answer.
  const std::string library =
      R"([{"id":"lib","label":"Lib","inputs":[],"root":{"id":"r","kind":"text"}}])";
  const std::string icons = "[" + std::string(kIcon) + "]";
  // No components and no icons of its own: an empty list, and no icon library.
  Answer a = Draft(Module({"ghost"}, R"("pageBuilder":{"theme":"dark"})"), library, icons);
  ASSERT_EQ(a.outcome, "draft");
  EXPECT_EQ(*json::Write(*json::MemberOf(objectMember(ConfigurationOf(a.config), "pageBuilder"),
                                         "components")),
            "[]");
  EXPECT_EQ(Member(a.config, "iconLibrary"), "absent");
  // Its own icon (the same one) and components come back as they were.
  const std::string own = R"("iconLibrary":[)" + std::string(kIcon) +
                          R"(],"pageBuilder":{"components":[{"id":"mine","label":"Mine","inputs":[],
                              "root":{"id":"r","kind":"text"}}]})";
  // The draft brings its own icon and its own component mine. Only those come back, not the
  // library's lib.
  a = Draft(Module({"ghost"}, own), library, icons);
  ASSERT_EQ(a.outcome, "draft");
  EXPECT_EQ(listMember(ConfigurationOf(a.config), "iconLibrary").size(), 1u);
  const json::Array& components =
      listMember(objectMember(ConfigurationOf(a.config), "pageBuilder"), "components");
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(json::TextMember(&components[0], "id"), "mine");
  // An icon of the draft with the same id and other content.
  std::string other = kIcon;
  // Same id as the project icon but a different label, so the icon merge reports a conflict.
  other.replace(other.find("Su"), 2, "Giu");
  EXPECT_EQ(Draft(Module({"ghost"}, R"("iconLibrary":[)" + other + "]"), "[]", icons).outcome,
            "authoring [options configuration iconLibrary]: Conflicting project icon");
}

TEST(ParseDraftWithResources, FaultsOfTheDocument) {
  // Neither a string nor an array is an object, so both fail before any parse.
  for (const char* document : {R"("text")", "[1]"}) {
    SCOPED_TRACE(document);
    EXPECT_EQ(Draft(document).outcome, "authoring []: Expected machine configuration");
  }
  // The compilation stopped at the missing variable; the draft parse goes on to the fault after
  // it, which is the answer.
  std::string twice = Module({"ghost", "speed"});
  // Renaming w1 to w0 gives the draft a duplicate widget id. Compiling stops earlier at ghost, a
  // missing variable, so the draft parse's error answers.
  twice.replace(twice.find(R"("id":"w1")"), 9, R"("id":"w0")");
  EXPECT_EQ(Draft(twice).outcome,
            "authoring [options configuration layoutPages 0 tabs 0 sections 0 widgets 1 id]: "
            "Duplicate configuration id w0");
}

// When both the compilation and the draft parse fail, the compilation's error wins unless it
// is a missing variable.
TEST(ParseDraftWithResources, WhichFailureAnswersWhenBothFail) {
  // An axis whose signal zz is undefined, a compile error that is not a missing variable.
  constexpr char kAxis[] =
      R"("axes":[{"id":"x","label":"X","capabilities":{},"signals":{"a":"zz"}}])";
  constexpr char kGhost[] =
      R"("variableCatalogVersion":1,"parameters":[{"id":"p","label":"P","kind":"number",
        "dataType":"Float"}])";
  constexpr char kGhostBinding[] =
      R"(,"privateOptions":{"configurationBuilder":{"fieldBindings":{
        "p":{"read":{"nodeId":"variable://ghost"}}}}})";
  // The title is inserted raw, so passing 5 makes it a number and breaks the draft schema.
  auto module = [](std::string_view title, std::string_view configuration,
                   std::string_view more = "") {
    return R"({"schemaVersion":1,"title":)" + std::string(title) +
           R"(,"signals":[],"commands":[],"components":[],"options":{"configuration":{)" +
           std::string(configuration) + "}}" + std::string(more) + "}";
  };
  struct Case {
    const char* name;
    std::string document;
    const char* want;
  } cases[] = {
      {"a plain compile error beats the draft parse", module("5", kAxis),
       "plain: axis references unknown signals zz"},
      {"the draft parses: the compile error after the walk", module(R"("T")", kAxis),
       "plain: axis references unknown signals zz"},
      {"a missing variable yields to the draft parse", module("5", kGhost, kGhostBinding),
       "authoring [title]: Expected string"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Draft(tc.document).outcome, tc.want);
  }
}

// What a project save stores: a manual widget whose axis a value list selects keeps its binding,
// and the virtual axis stays out of the axes.
TEST(ParseDraftWithResources, AListSelectedAxisKeepsItsBinding) {
  constexpr char kPress[] =
      R"({"schemaVersion":1,"title":"Press","signals":[],"commands":[],"components":[],
    "options":{"configuration":{"version":2,"layoutPages":[{"id":"page1","label":"Main","tabs":[
      {"id":"tab1","label":"Tab","sections":[{"id":"sec1","widgets":[{"id":"man",
        "kind":"axis-manual","label":"Manuale","inputBindings":{"axisId":{"mode":"list",
          "listId":"axisList","field":"axis","selector":{"mode":"parameter","parameterId":"sel"}}}}]}]}]}],
      "axes":[{"id":"A","label":"Nastro","groupId":"g1","index":0,"capabilities":{"forward":true}},
              {"id":"B","label":"Rulli","groupId":"g1","index":1,"capabilities":{"forward":true}}],
      "valueLists":[{"id":"axisList","label":"Assi","rows":[
        {"id":"r0","match":{"type":"value","value":0},"cells":{"axis":{"kind":"axis","id":"A"}}},
        {"id":"r1","match":{"type":"value","value":1},"cells":{"axis":{"kind":"axis","id":"B"}}}],
        "columns":[{"id":"axis","label":"Axis","type":"axis"}]}],
      "axisGroups":[{"id":"g1","label":"Motors","firstIndex":0,"capacity":2}],
      "parameters":[{"id":"sel","label":"Sel","kind":"number","dataType":"Int32",
                     "access":"read-write"}]}},
    "privateOptions":{"configurationBuilder":{
      "axisArrayBindings":{"g1":{"status":"ns=3;s=Axes.status","program":"ns=3;s=Axes.program"}},
      "fieldBindings":{"sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int32","scale":1,"offset":0},
                              "write":{"nodeId":"ns=2;s=Sel","dataType":"Int32"}}}}}})";
  // The module has no unresolved records and every reference resolves, so it is answered on the
  // fast path.
  Answer a = Draft(kPress);
  ASSERT_EQ(a.outcome, "compiled");
  // The one axis-manual widget of the first section.
  const json::Value& widget = listMember(
      &listMember(&listMember(&listMember(ConfigurationOf(a.config), "layoutPages")[0], "tabs")[0],
                  "sections")[0],
      "widgets")[0];
  EXPECT_EQ(*json::Write(widget),
            R"({"id":"man","inputBindings":{"axisId":{"field":"axis","listId":"axisList",)"
            R"("mode":"list","selector":{"mode":"parameter","parameterId":"sel"}}},)"
            R"("kind":"axis-manual","label":"Manuale"})");
  // Only the axes A and B remain.
  EXPECT_EQ(testing::ListIDs(*ConfigurationOf(a.config), "axes"), "A B");
}

// A library component that binds one member of the structure its instance passes.
TEST(ParseDraftWithResources, AComponentInputMemberOfTheLibrary) {
  // Builds a one-component library whose input binds member `member` of the structure passed in as
  // drive.
  auto library = [](std::string_view member) {
    return "[" +
           testing::MotorPanel(R"({"mode":"input","name":"drive","member":")" +
                               std::string(member) + R"("})") +
           "]";
  };
  const std::string document = testing::MotorPanelModule("");
  Answer a = Draft(document, library("speed"));
  ASSERT_EQ(a.outcome, "compiled");
  // The binding of speed produces exactly one signal.
  EXPECT_EQ(testing::ListIDs(a.config, "signals"), "parameter.motor1.speed");
  // Library components are not carried into the compiled configuration.
  EXPECT_EQ(*json::Write(*objectMember(ConfigurationOf(a.config), "pageBuilder")),
            R"({"components":[]})");
  // A member the structure lacks fails with the path of the component binding.
  EXPECT_EQ(Draft(document, library("nosuch")).outcome,
            "authoring [options configuration pageBuilder components 0 root inputBindings "
            "block.fields.0.parameterId]: Variable member path or array shape is incompatible: "
            "motor1.nosuch");
}

TEST(ParseDraftWithResources, DraftsOnSeveralThreadsShareOneContract) {
  // The set covers a compiled answer, a draft with diagnostics, and a draft with pruned records.
  const std::vector<std::string> documents = {
      Module({"speed"}), Module({"ghost", "speed"}),
      Module({"ghost", "mot.speed"}, Unresolved({"ghost", "mot"}))};
  std::vector<std::string> want;
  // Reference answers are computed serially first, then compared with concurrent runs.
  for (const std::string& d : documents) {
    auto got = ParseDraftWithResources(J(d), J("[]"), J("[]"));
    ASSERT_TRUE(got);
    std::string text;
    json::Writer w(text);
    got->Write(w);
    want.push_back(text);
  }
  // Eight threads, each running the three documents three times in order.
  std::vector<std::vector<std::string>> answers(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const std::string& d : documents) {
          auto got = ParseDraftWithResources(J(d), J("[]"), J("[]"));
          std::string text;
          json::Writer w(text);
          if (got) got->Write(w);
          answers[t].push_back(text);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& answer : answers) {
    // Answers repeat the document order, so index modulo the document count selects the expected
    // answer.
    for (size_t i = 0; i < answer.size(); ++i) EXPECT_EQ(answer[i], want[i % want.size()]);
  }
}

TEST(ParameterMemo, OneBuildPerRun) {
  // A draft that must take the draft path: its unresolved variable is still missing.
  const json::Value document =
      J(R"({"schemaVersion":1,"title":"x","signals":[],"commands":[],"components":[],
    "options":{"configuration":{"version":2,
      "unresolvedVariables":[{"id":"gone","label":"L","kind":"number","dataType":"Float"}],
      "parameters":[{"id":"speed","label":"S","kind":"number","dataType":"Float"}],
      "layoutPages":[{"id":"p","label":"P","tabs":[{"id":"t","label":"T","sections":[
        {"id":"s","label":"S","widgets":[{"id":"w","kind":"variable","parameterId":"gone"},
          {"id":"w2","kind":"variable","parameterId":"speed"}]}]}]}]}}})");
  const parameterRun run;
  // The second run is created while the first is still alive.
  const parameterRun joined;  // a run inside a run shares its memo
  EXPECT_EQ(&joined.memo(), &run.memo());
  // The call itself opens a run too, which joins the outer one, so its builds are counted on run's
  // memo.
  auto result = ParseDraftWithResources(document, json::Value::NewArray(), json::Value::NewArray());
  ASSERT_TRUE(result) << result.error().message;
  // Exactly one build for the whole call, although the draft path parses and checks the same
  // parameters more than once.
  EXPECT_EQ(run.memo().builds(), 1);
  // Outside a run nothing is kept.
}

}  // namespace
}  // namespace authoring
