/*
 * Runs patched project documents through Validate, ValidateOperational and Parse, and compares the
 * shown result text with expected strings. A scripted set of authoring entries copies its input
 * unless the value asks for a failure, so the expected answers come from the pipeline's own step
 * order and blocking rules. RunPolicies checks each case serially, then with a WorkPool and a
 * DraftMemo, and expects the same answers every time. Further tests cover permission-name
 * agreement, failure order under concurrency, error mapping under a path prefix, composition of
 * entry results, copy isolation, and a seeded random mutation sweep in which every failure must
 * map to a project Error.
 */
#include "core/projectsource/internal/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/authoring/componentlibrary.h"
#include "core/projectsource/internal/source_testing.h"
#include "core/projectsource/memo.h"
#include "core/projectsource/pool.h"
#include "core/projectsource/reading.h"
#include "core/projectsource/source.h"

namespace projectsource {
namespace {

using testing::Content;
using testing::CopiedDraft;
using testing::CopiedIcons;
using testing::CopyingAuthoring;
using testing::Envelope;
using testing::J;
using testing::Patched;
using testing::Project;
using testing::Show;
using testing::W;

// The Issue written as {"path", "message", "code"?, "variableId"?}.
authoring::Issue IssueFrom(const json::Value& v) {
  // String segments of "path" stay text and any other segment is read as a number, so
  // ["options","hmi",2] gives two text segments and the index 2. "code" and "variableId" keep
  // their default values when the members are absent.
  authoring::Issue issue;
  if (const json::Value* path = v.Find("path")) {
    for (const json::Value& s : path->Arr()) {
      if (s.IsString()) {
        issue.Path.emplace_back(std::string(s.Str()));
      } else {
        issue.Path.emplace_back(number(s).value);
      }
    }
  }
  issue.Message = v.Find("message")->Str();
  if (const json::Value* code = v.Find("code")) issue.Code = code->Str();
  if (const json::Value* id = v.Find("variableId")) issue.VariableID = id->Str();
  return issue;
}

// A failure that the value asks for: {"fail": issue} an Issue, {"plainFailure": text} a plain
// error; nothing otherwise.
std::optional<base::Error> AskedFailure(const json::Value& v) {
  // "fail" is looked up first, so a value carrying both members yields the Issue, not the plain
  // error.
  if (const json::Value* issue = v.Find("fail")) return authoring::AsError(IssueFrom(*issue));
  if (const json::Value* text = v.Find("plainFailure")) {
    // The plain error is wrapped under "contract"; the "plain failure" case below expects its text
    // to read "contract: contract not loaded".
    return base::Wrap(base::Error{std::string(text->Str()), 0, {}}, "contract");
  }
  return std::nullopt;
}

// Entries that copy their input unless the value asks for a failure, so that the pipeline's own
// policies show apart from the compiler's; a draft with "diagnostics" (a list of issues) compiles
// to itself with those diagnostics.
AuthoringEntries Scripted() {
  // Turns a plain parsing function into an entry that returns the asked-for failure before
  // delegating, so the library and icon steps can be made to fail from inside the patched
  // document.
  auto parse = [](base::Result<json::Value> (*standIn)(const json::Value&)) {
    return [standIn](const json::Value& v) -> base::Result<json::Value> {
      if (std::optional<base::Error> e = AskedFailure(v)) return std::unexpected(*e);
      return standIn(v);
    };
  };
  return {
      .ParseBuilderComponentLibrary = parse(authoring::ParseBuilderComponentLibrary),
      .ParseIconLibrary = parse(CopiedIcons),
      .ParseDraftWithResources = [](const json::Value& draft, const json::Value& library,
                                    const json::Value& icons) -> base::Result<DraftResult> {
        // A failing draft never reaches CopiedDraft, so its diagnostics are never read.
        if (std::optional<base::Error> e = AskedFailure(draft)) return std::unexpected(*e);
        base::Result<DraftResult> r = CopiedDraft(draft, library, icons);
        // Diagnostics are appended only when the copy succeeded and the draft has the member. Each
        // entry goes through IssueFrom in list order, so the first listed entry becomes the first
        // diagnostic.
        if (const json::Value* diagnostics = draft.Find("diagnostics"); r && diagnostics) {
          for (const json::Value& d : diagnostics->Arr()) r->Diagnostics.push_back(IssueFrom(d));
        }
        return r;
      },
  };
}

// The machines {"id": "m<i>", "config": configs[i]}, all on line l1, as a patch; a config
// "absent" leaves the member out.
std::string Machines(std::initializer_list<std::string_view> configs) {
  // Builds patch text rather than a value. The counter numbers the ids from m1 and puts a comma
  // before every machine but the first; every machine sits at position 0. Example:
  // Machines({kClean, "absent"}) gives m1 with "config":{} and m2 with no config member.
  std::string s = R"({"machines":[)";
  int i = 0;
  for (std::string_view config : configs) {
    if (i) s += ",";
    s += R"({"id":"m)" + std::to_string(++i) + R"(","name":"M","lineId":"l1","position":0)";
    if (config != "absent") s += R"(,"config":)" + std::string(config);
    s += "}";
  }
  return s + "]}";
}

// Machine configs used as Machines arguments. The name of each one says which rule of the pipeline
// it triggers.
const std::string_view kClean = "{}";
const std::string_view kUnresolvedVariable =
    R"({"options":{"configuration":{"unresolvedVariables":[{"id":"speed"},{"id":"temp"}]}}})";
const std::string_view kUnresolvedMember =
    R"({"options":{"configuration":{"unresolvedArrayMembers":[
        {"rootId":"axes","memberPath":"[0].position"}]}}})";
const std::string_view kDiagnostic =
    R"({"diagnostics":[{"path":["options","hmi",2],"message":"Unknown variable",
        "code":"missing-variable-reference","variableId":"temp"},
        {"path":[],"message":"second"}]})";
// Asks for an Issue at ["options",0]. The pipeline reports it under the machine's config path.
const std::string_view kFailing = R"({"fail":{"path":["options",0],"message":"Required"}})";

// The operational block produced by kUnresolvedVariable as the first machine. Only the first
// unresolved id, "speed", is reported, at index 0 of the list, under machines[0].config.
const std::string kVariableBlock =
    R"(400 invalid_project Configurazione progetto non valida {"diagnostics":[)"
    R"({"code":"missing-variable-reference",)"
    R"("message":"Unresolved variable references block operational jobs",)"
    R"("path":["machines",0,"config","options","configuration","unresolvedVariables",0],)"
    R"("severity":"error","variableId":"speed"}]})";
// The same failure as kFailing when it is placed in the second machine, so its path gains the
// prefix ["machines",1,"config"].
const std::string kFailingMachine2 = Content(R"(["machines",1,"config","options",0])", "Required");

// One scenario: patch is merged into Project() by Patched, and the two strings are the Show text
// expected from each entry point.
struct PolicyCase {
  const char* name;
  std::string patch;
  std::string editing;      // Validate
  std::string operational;  // ValidateOperational
};

// Each case one draft after another, then side by side through a memo (twice: compiled, then
// kept), with the same answers.
void RunPolicies(std::span<const PolicyCase> cases) {
  // The base document and entries are built once. The single memo lives across all cases, so later
  // cases may meet drafts kept from earlier ones and must still answer the same.
  const json::Value base = Project();
  const AuthoringEntries entries = Scripted();
  WorkPool pool(4);
  DraftMemo memo;
  AuthoringEntries shared = entries;
  shared.Pool = &pool;
  shared.Memo = &memo;
  // The first run has no pool and no memo, so it is the serial reference for the two shared runs.
  const AuthoringEntries* runs[] = {&entries, &shared, &shared};
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value doc = Patched(base, c.patch);
    for (const AuthoringEntries* e : runs) {
      EXPECT_EQ(Show(Validate(doc, *e)), c.editing);
      EXPECT_EQ(Show(ValidateOperational(doc, *e)), c.operational);
    }
  }
}

// Editing validation accepts unresolved records and diagnostics, while the operational check turns
// them into a 400 block. Within one machine, unresolved variables come before array members, and
// array members come before diagnostics. Across machines the first block wins, but a hard failure
// in any machine replaces the block.
TEST(Pipeline, OperationalBlocksAndTheirPrecedence) {
  // The variableId joins rootId and memberPath with a dot: "axes" and "[0].position" give
  // "axes.[0].position".
  const std::string members_block =
      R"(400 invalid_project Configurazione progetto non valida {"diagnostics":[)"
      R"({"code":"missing-variable-reference",)"
      R"("message":"Unresolved array member references block operational jobs",)"
      R"("path":["machines",0,"config","options","configuration","unresolvedArrayMembers",0],)"
      R"("severity":"error","variableId":"axes.[0].position"}]})";
  // Only the first diagnostic of kDiagnostic is reported. Its own path ["options","hmi",2] is
  // appended to machines[0].config; the second diagnostic does not appear.
  const std::string diagnostic_block =
      R"(400 invalid_project Configurazione progetto non valida {"diagnostics":[)"
      R"({"code":"missing-variable-reference","message":"Unknown variable",)"
      R"("path":["machines",0,"config","options","hmi",2],"severity":"error",)"
      R"("variableId":"temp"}]})";
  // A diagnostic with no code is reported as a plain Content failure rather than a structured
  // block. Non-text ids become empty strings, so the joined id is just ".". Empty lists and
  // non-list records block nothing.
  const PolicyCase cases[] = {
      {"clean", Machines({kClean, kClean}), "ok", "ok"},
      {"unresolved variable", Machines({kUnresolvedVariable}), "ok", kVariableBlock},
      {"unresolved array member", Machines({kUnresolvedMember}), "ok", members_block},
      {"first diagnostic", Machines({kDiagnostic}), "ok", diagnostic_block},
      {"diagnostic without code", Machines({R"({"diagnostics":[{"path":["a"],"message":"Bad"}]})"}),
       "ok", Content(R"(["machines",0,"config","a"])", "Bad")},
      {"variables before members",
       Machines({R"({"options":{"configuration":{"unresolvedVariables":[{"id":"speed"}],
                   "unresolvedArrayMembers":[{"rootId":"a","memberPath":"b"}]}}})"}),
       "ok", kVariableBlock},
      {"members before diagnostics",
       Machines({R"({"options":{"configuration":{"unresolvedArrayMembers":[
                   {"rootId":"axes","memberPath":"[0].position"}]}},
                   "diagnostics":[{"path":[],"message":"d"}]})"}),
       "ok", members_block},
      {"ids that are not text read as empty",
       Machines({R"({"options":{"configuration":{"unresolvedArrayMembers":[{"rootId":1}]}}})"}),
       "ok",
       R"(400 invalid_project Configurazione progetto non valida {"diagnostics":[)"
       R"({"code":"missing-variable-reference",)"
       R"("message":"Unresolved array member references block operational jobs",)"
       R"("path":["machines",0,"config","options","configuration","unresolvedArrayMembers",0],)"
       R"("severity":"error","variableId":"."}]})"},
      {"empty or non-list unresolved records block nothing",
       Machines({R"({"options":{"configuration":{"unresolvedVariables":[],
                   "unresolvedArrayMembers":{"a":1}}},"diagnostics":[]})"}),
       "ok", "ok"},
      // The first machine's block wins over a later one.
      {"first block wins", Machines({kUnresolvedVariable, kUnresolvedMember}), "ok",
       kVariableBlock},
      // A hard failure of any machine wins over an earlier block.
      {"later failure beats block", Machines({kUnresolvedVariable, kFailing}), kFailingMachine2,
       kFailingMachine2},
      {"later permission conflict beats block",
       Machines({kUnresolvedVariable,
                 R"({"options":{"configuration":{"permissions":[{"code":"c","name":"A"},
                     {"code":"c","name":"B"}]}}})"}),
       Content(R"(["machines",1,"config","options","configuration","permissions",1,"code"])",
               "Il codice c identifica permessi con nomi diversi"),
       Content(R"(["machines",1,"config","options","configuration","permissions",1,"code"])",
               "Il codice c identifica permessi con nomi diversi")},
      {"first failure wins", Machines({kFailing, R"({"fail":{"path":[],"message":"Other"}})"}),
       Content(R"(["machines",0,"config","options",0])", "Required"),
       Content(R"(["machines",0,"config","options",0])", "Required")},
      {"config absent", Machines({kClean, "absent"}),
       Content(R"(["machines",1,"config"])", "Expected machine configuration"),
       Content(R"(["machines",1,"config"])", "Expected machine configuration")},
      {"plain failure", Machines({R"({"plainFailure":"contract not loaded"})"}),
       Content(R"(["machines",0,"config"])", "contract: contract not loaded"),
       Content(R"(["machines",0,"config"])", "contract: contract not loaded")},
  };
  RunPolicies(cases);
}

// The steps run in the order envelope, builder library, icon library, global pages draft, global
// pages check, machines. Each case puts a fault into two steps and expects the earlier step's
// error under both policies.
TEST(Pipeline, AnEarlierStepWins) {
  // Starts with a comma so it can be spliced into an object literal. A version 2 configuration
  // lets the global pages check pass, while the empty object in the "global pages check" case does
  // not.
  const std::string global_pages = R"(,"globalPages":{"options":{"configuration":{"version":2}}})";
  // A null builder library fails with the size-limit message. Diagnostics and unresolved records
  // inside global pages are not consulted, even by the operational check.
  const PolicyCase cases[] = {
      {"envelope before library", R"({"revision":-1,"builderComponents":null})",
       Envelope("Revisione progetto non valida"), Envelope("Revisione progetto non valida")},
      {"library null", R"({"builderComponents":null})",
       Content(R"(["builderComponents"])", "Expected at most 1000 component definitions"),
       Content(R"(["builderComponents"])", "Expected at most 1000 component definitions")},
      {"library before icons",
       R"({"builderComponents":{"fail":{"path":[3,"id"],"message":"Bad"}},"iconLibrary":{}})",
       Content(R"(["builderComponents",3,"id"])", "Bad"),
       Content(R"(["builderComponents",3,"id"])", "Bad")},
      {"icons before global pages", R"({"iconLibrary":[{"id":"a"},{"id":"a"}],"globalPages":null})",
       Content(R"(["iconLibrary",1,"id"])", "Duplicate project icon"),
       Content(R"(["iconLibrary",1,"id"])", "Duplicate project icon")},
      {"global pages draft", R"({"globalPages":null})",
       Content(R"(["globalPages"])", "Expected machine configuration"),
       Content(R"(["globalPages"])", "Expected machine configuration")},
      {"global pages check before machines",
       R"({"globalPages":{},"machines":[{"id":"m1","name":"M","lineId":"l1","position":0}]})",
       Envelope("Pagine globali: configurazione mancante"),
       Envelope("Pagine globali: configurazione mancante")},
      {"global pages diagnostics and unresolved records are not consulted",
       R"({"globalPages":{"diagnostics":[{"path":[],"message":"d"}],"options":{
           "configuration":{"version":2,"unresolvedVariables":[{"id":"x"}]}}}})",
       "ok", "ok"},
      {"with every composed part",
       R"({"builderComponents":[],"iconLibrary":[{"id":"i"}])" + global_pages + "}", "ok", "ok"},
  };
  RunPolicies(cases);
}

// These four members are rejected with an envelope error naming the key by Validate and Parse.
// ValidateOperational accepts them.
TEST(Pipeline, EditorManagedMembersPassOnlyTheOperationalCheck) {
  for (const char* key : {"location", "mediaAssets", "toolchainLock", "editor"}) {
    SCOPED_TRACE(key);
    json::Value doc = Project();
    doc.Obj().Set(key, J("{}"));
    EXPECT_EQ(Show(Validate(doc, CopyingAuthoring())),
              Envelope(std::string("Campo progetto non supportato: ") + key));
    EXPECT_EQ(Show(Parse(doc, CopyingAuthoring())),
              Envelope(std::string("Campo progetto non supportato: ") + key));
    EXPECT_EQ(Show(ValidateOperational(doc, CopyingAuthoring())), "ok");
    // The caller's document still holds the member afterwards, so any dropping of editor members
    // happens on a copy.
    EXPECT_TRUE(doc.Obj().Contains(key));  // the caller's document is not changed
  }
}

// Permission codes must map to one name across the project and all machines. The cases show that
// project codes and names are trimmed before comparison, machine codes are not, and the message
// quotes the machine's code as written. The conflict is reported at the later entry.
TEST(Pipeline, PermissionNamesAgreeAcrossTheProjectAndItsMachines) {
  auto machine = [](std::string_view permissions) {
    return R"({"options":{"configuration":{"permissions":)" + std::string(permissions) + "}}}";
  };
  // Expected failure at machines[machine].config.options.configuration.permissions[j].code,
  // quoting the given code.
  auto conflict = [](int machine, int j, std::string_view code) {
    return Content(R"(["machines",)" + std::to_string(machine) +
                       R"(,"config","options","configuration","permissions",)" + std::to_string(j) +
                       R"(,"code"])",
                   "Il codice " + std::string(code) + " identifica permessi con nomi diversi");
  };
  // A machine config that gives custom.ack the name "Conferma", the same name the project cases
  // use.
  const std::string ack = machine(R"([{"code":"custom.ack","name":"Conferma"}])");
  struct Case {
    const char* name;
    std::string patch;
    std::string want;
  };
  // substr(1) drops the leading brace of the Machines text so it can follow the project's
  // "permissions" member inside one object. Names that are not text read as empty, so two such
  // entries with the same code agree. The project's list must be a list of objects with unique
  // trimmed codes, and it is checked before any machine.
  const Case cases[] = {
      {"project code and name trimmed",
       R"({"permissions":[{"code":" custom.ack\t","name":" Conferma "}],)" +
           Machines({ack}).substr(1),
       "ok"},
      {"other name",
       R"({"permissions":[{"code":"custom.ack","name":"Conferma"}],)" +
           Machines({machine(R"([{"code":"custom.ack","name":"Riconosci"}])")}).substr(1),
       conflict(0, 0, "custom.ack")},
      {"machine code is not trimmed",
       R"({"permissions":[{"code":"custom.ack","name":"Conferma"}],)" +
           Machines({machine(R"([{"code":" custom.ack","name":"Altro"}])")}).substr(1),
       "ok"},
      {"message quotes the machine's code",
       Machines(
           {machine(R"([{"code":" x ","name":"A"}])"), machine(R"([{"code":" x ","name":"B"}])")}),
       conflict(1, 0, " x ")},
      {"two machines without a project permission",
       Machines({ack, machine(R"([{"code":"custom.ack","name":"Altro"}])")}),
       conflict(1, 0, "custom.ack")},
      {"within one machine", Machines({machine(R"([{"code":"a","name":"A"},{"code":"b","name":"B"},
                             {"code":"a","name":"C"}])")}),
       conflict(0, 2, "a")},
      // The project's own list is checked before: one code, object entries, a list.
      {"a project code once",
       R"({"permissions":[{"code":"custom.ack","name":"Vecchio"},
                          {"code":" custom.ack","name":"Conferma"}],)" +
           Machines({ack}).substr(1),
       Content(R"(["permissions",1,"code"])", "Codice permesso duplicato")},
      {"names not text read as empty",
       Machines({machine(R"([{"code":"a"},{"code":"a","name":7}])")}), "ok"},
      {"project entries that are not objects",
       R"({"permissions":[1,"x"],)" + Machines({machine(R"([{"code":"","name":"X"}])")}).substr(1),
       Content(R"(["permissions",0])", "Oggetto richiesto")},
      {"project permissions not a list", R"({"permissions":{"code":"a","name":"A"}})",
       Content(R"(["permissions"])", "Elenco permessi non valido")},
  };
  // Only the editing policy is checked here, with the copying entries.
  const json::Value base = Project();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(Validate(Patched(base, c.patch), CopyingAuthoring())), c.want);
  }
}

// Entries whose draft entry fails for drafts holding "fail"; the first machine's waits until the
// second's failure is in, so that the later failure is there first.
TEST(Pipeline, TheFirstFailureIsTheSerialOneWhateverFinishesFirst) {
  // second_done starts true so the serial run never waits. Each pooled pass resets it to false, so
  // machine index 1 cannot return its failure until machine index 3 has recorded its own.
  std::mutex mu;
  std::condition_variable cv;
  bool second_done = true;  // one after another, the first machine has nothing to wait for
  AuthoringEntries entries = CopyingAuthoring();
  entries.ParseDraftWithResources = [&](const json::Value& draft, const json::Value& library,
                                        const json::Value& icons) -> base::Result<DraftResult> {
    const json::Value* fail = draft.Find("fail");
    if (fail == nullptr) return CopiedDraft(draft, library, icons);
    // The wait ends when the flag is set or after 30 seconds. Either way the first failure is
    // returned, so a pool that never runs the two drafts at once only slows the test down.
    if (fail->Str() == "first") {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return second_done; });
      return authoring::Fail({"first"}, "First failure");
    }
    {
      // The flag is set under the mutex before notify_all, so the waiting predicate cannot miss
      // the change between its check and its wait.
      std::lock_guard lock(mu);
      second_done = true;
    }
    cv.notify_all();
    return authoring::Fail({"second"}, "Second failure");
  };
  const json::Value doc = Patched(Project(), R"({"machines":[
      {"id":"m1","name":"A","lineId":"l1","position":0,"config":{}},
      {"id":"m2","name":"B","lineId":"l1","position":1,"config":{"fail":"first"}},
      {"id":"m3","name":"C","lineId":"l1","position":2,"config":{}},
      {"id":"m4","name":"D","lineId":"l1","position":3,"config":{"fail":"second"}}]})");
  // Fail's path ["first"] appears under machines[1].config. This is the earlier failure in
  // document order even though it finishes last.
  const std::string want = Content(R"(["machines",1,"config","first"])", "First failure");
  ASSERT_EQ(Show(Validate(doc, entries)), want);  // one after another
  WorkPool pool(4);
  DraftMemo memo;
  entries.Pool = &pool;
  // One pass without a memo, then two passes with the same memo, so the third pass may find
  // entries kept by the second.
  for (DraftMemo* m : {static_cast<DraftMemo*>(nullptr), &memo, &memo}) {
    SCOPED_TRACE(m ? "memo" : "no memo");
    second_done = false;
    entries.Memo = m;
    EXPECT_EQ(Show(Validate(doc, entries)), want);
    EXPECT_EQ(Show(ValidateOperational(doc, entries)), want);
    EXPECT_EQ(Show(Parse(doc, entries)), want);
  }
}

// The issue's path is appended to the prefix, and status, code and message are fixed. A code
// carries variableId along, even an empty one; without a code, variableId is dropped. A wrapped
// issue still maps as the issue. A plain error is placed at the prefix itself, with its full text
// as the message.
TEST(ProjectAuthoringError, MapsIssuesAndPlainErrorsUnderThePrefix) {
  const SourcePath prefix{"lines", 2, "config", "presentation"};
  auto issue = [](std::string code, std::string variable) {
    // Every issue here has path ["options",4] and message "Unknown"; only the code and the
    // variable change.
    return authoring::AsError({{"options", int64_t{4}}, "Unknown", code, variable});
  };
  struct Case {
    const char* name;
    base::Error failure;
    std::string details;
  };
  const Case cases[] = {
      {"issue with code", issue("missing-variable-reference", "speed"),
       R"({"diagnostics":[{"code":"missing-variable-reference","message":"Unknown",)"
       R"("path":["lines",2,"config","presentation","options",4],"severity":"error",)"
       R"("variableId":"speed"}]})"},
      {"code with an empty variable", issue("missing-variable-reference", ""),
       R"({"diagnostics":[{"code":"missing-variable-reference","message":"Unknown",)"
       R"("path":["lines",2,"config","presentation","options",4],"severity":"error",)"
       R"("variableId":""}]})"},
      {"no code, a variable", issue("", "speed"),
       R"({"diagnostics":[{"message":"Unknown",)"
       R"("path":["lines",2,"config","presentation","options",4],"severity":"error"}]})"},
      {"wrapped issue", base::Wrap(issue("", ""), "compile"),
       R"({"diagnostics":[{"message":"Unknown",)"
       R"("path":["lines",2,"config","presentation","options",4],"severity":"error"}]})"},
      {"plain error", base::Error{"contract \"x\" <missing>", 0, {}},
       R"({"diagnostics":[{"message":"contract \"x\" <missing>",)"
       R"("path":["lines",2,"config","presentation"],"severity":"error"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error e = projectAuthoringError(prefix, c.failure);
    const Error* mapped = ErrorOf(e);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->Status, 400);
    EXPECT_EQ(mapped->Code, "invalid_project");
    EXPECT_EQ(mapped->Message, "Configurazione progetto non valida");
    EXPECT_EQ(W(mapped->Details), c.details);
  }
}

// The draft entry must receive the parsed library and icons, not the raw members. The composition
// must hold exactly what the entries returned.
TEST(Pipeline, ComposesWhatTheEntriesReturnAndPassesTheParsedResources) {
  // Each draft call records its library and icon arguments, so the count of entries is also the
  // count of draft calls.
  std::vector<std::string> seen;  // library and icons each draft was given
  AuthoringEntries entries = DefaultAuthoring();
  entries.ParseBuilderComponentLibrary = [](const json::Value&) -> base::Result<json::Value> {
    return J(R"(["parsed library"])");
  };
  entries.ParseIconLibrary = [](const json::Value&) -> base::Result<json::Value> {
    return J(R"(["parsed icons"])");
  };
  entries.ParseDraftWithResources = [&](const json::Value& draft, const json::Value& library,
                                        const json::Value& icons) -> base::Result<DraftResult> {
    seen.push_back(W(library) + " " + W(icons));
    // Each compiled config is a version 2 configuration that carries its draft under "from", so
    // every composed part can be traced back to its input.
    json::Value config = J(R"({"options":{"configuration":{"version":2}}})");
    config.Obj().Set("from", draft.Clone());
    return DraftResult{config, {}};
  };
  const json::Value doc = Patched(Project(), R"({"globalPages":{"g":1},"builderComponents":[],
      "iconLibrary":[],"machines":[{"id":"m1","name":"A","lineId":"l1","position":0,"config":{"a":1}},
      {"id":"m2","name":"B","lineId":"l1","position":1,"config":{"b":2}}]})");

  base::Result<projectComposition> c =
      validateProjectSourceWithPolicy(doc, Policy::kEditing, entries);
  ASSERT_TRUE(c) << Show(c);
  // Three calls: one for global pages and one for each of the two machines, all given the parsed
  // values.
  EXPECT_EQ(seen, std::vector<std::string>(3, R"(["parsed library"] ["parsed icons"])"));
  EXPECT_TRUE(c->hasBuilderLibrary);
  EXPECT_TRUE(c->hasIconLibrary);
  EXPECT_EQ(W(c->builderComponents), R"(["parsed library"])");
  ASSERT_TRUE(c->globalPages);
  EXPECT_EQ(W(c->globalPages->Find("from")->Clone()), R"({"g":1})");
  ASSERT_EQ(c->machines.size(), 2u);
  EXPECT_EQ(W(*c->machines[1].Find("from")), R"({"b":2})");

  // Without the two libraries, each draft gets empty lists.
  seen.clear();
  // With the bare project the single draft call gets empty lists, and both library flags and
  // globalPages stay unset.
  c = validateProjectSourceWithPolicy(Project(), Policy::kEditing, entries);
  ASSERT_TRUE(c) << Show(c);
  EXPECT_FALSE(c->hasBuilderLibrary);
  EXPECT_FALSE(c->hasIconLibrary);
  EXPECT_FALSE(c->globalPages);
  EXPECT_EQ(seen, std::vector<std::string>{"[] []"});
}

// Changes made to the parsed result, in a machine config and in the icon list, must leave the
// written form of the input unchanged.
TEST(Parse, ReturnsACopyThatTheInputDoesNotShare) {
  const json::Value doc = Patched(Project(), R"({"iconLibrary":[{"id":"i","svg":"<svg/>"}]})");
  const std::string before = W(doc);
  base::Result<json::Value> parsed = Parse(doc, CopyingAuthoring());
  ASSERT_TRUE(parsed) << Show(parsed);
  EXPECT_EQ(W(*parsed->Find("iconLibrary")), W(*doc.Find("iconLibrary")));
  parsed->Find("machines")->Arr()[0].Find("config")->Obj().Set("x", json::Value::Int(1));
  parsed->Find("iconLibrary")->Arr().clear();
  EXPECT_EQ(W(doc), before);
}

TEST(Pipeline, AnyValueGetsAnError) {
  // Each top-level value that is not a project object, including a list holding one, must give
  // this same format error from all three entry points.
  const std::string format = testing::Format();
  for (const char* text :
       {"null", "false", "0", R"("project")", "[]", R"([{"formatVersion":1}])"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Show(Validate(J(text), CopyingAuthoring())), format);
    EXPECT_EQ(Show(ValidateOperational(J(text), CopyingAuthoring())), format);
    EXPECT_EQ(Show(Parse(J(text), CopyingAuthoring())), format);
  }
}

// A project that reaches every step, for the mutation test below.
const char kRich[] = R"({"formatVersion":1,"id":"p","name":"P","revision":1,"description":"d",
  "createdAt":"t","updatedAt":"t","runtimeProjectId":"r","appearance":{},"build":{"target":"web"},
  "builderComponents":[{"id":"c","label":"C","root":{"id":"r","kind":"container"}}],
  "iconLibrary":[{"id":"i"}],
  "globalPages":{"options":{"configuration":{"version":2,"layoutPages":[{"tabs":[{"sections":[
    {"widgets":[{"kind":"container","events":{"click":[{"type":"navigate"}]},
                 "children":[{"kind":"alarms","scope":"global"}]}]}]}]}]}}},
  "toolchain":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64"},
  "lines":[{"id":"l1","name":"L","config":{"schemaVersion":1,
    "localization":{"sourceLocale":"it-IT","translations":{"en":{"k":"v"}}},
    "synoptics":[{"id":"main","label":"Main","width":800,"height":600,"backgroundColor":"#aabbcc",
      "markers":[{"machineId":"123e4567-e89b-12d3-a456-426614174000","x":1.5,"y":100}]}],
    "recipes":[{"id":"r1","label":"R","targets":[{"machineId":"m1","recipeId":"fill"}]}],
    "presentation":{"options":{"configuration":{"version":2}}},
    "lineWidgets":{"w1":{"kind":"running"},"w2":{"kind":"machine-widget","machineId":"m1",
      "widget":{"kind":"gauge"}},"w3":{"kind":"recipe-combinations","recipeId":"r1"}}}}],
  "machines":[{"id":"m1","name":"M","lineId":"l1","position":0,"connectionId":"c1","config":{"options":{
    "configuration":{"permissions":[{"code":"custom.a","name":"A"}],
    "unresolvedVariables":[{"id":"v"}],"unresolvedArrayMembers":[{"rootId":"a","memberPath":"b"}]}}}}],
  "connections":[{"id":"c1","name":"C","communication":{"pollIntervalMs":100}}],
  "profiles":[{"id":"d1","name":"D","lines":["l1"],"machines":["m1"],"sshPort":22}],
  "recipeStorage":{"m1":{"mode":"external","host":"h","database":"d","credentialRef":"c"}},
  "permissions":[{"code":"custom.a","name":"A"}],
  "systemLocalization":{"translations":{"de":{"save":"Speichern"}}},
  "contentLocalization":{"sourceLocale":"it","groups":{"line:l1":[{
    "id":"{123e4567-e89b-12d3-a456-426614174000}","sourceLocale":"it","source":"Avvio",
    "keys":["start"],"translations":{"en":"Start"}}]}},
  "commissioning":{"alarmDefinitions":{"m1":[{"id":"a1","groupId":"g","index":3,
    "values":{"type":1,"autoReset":true,"lamp":false,"horn":false},
    "expected":{"type":0,"autoReset":false,"lamp":true,"horn":true}}]}}})";

// Some value of any type and number form, invalid texts and non-finite numbers included.
json::Value AnyValue(std::mt19937& rng) {
  // Fourteen outcomes; the default covers case 13 and returns "m1", the machine id used throughout
  // kRich.
  switch (rng() % 14) {
    case 0:
      return json::Value();
    case 1:
      return json::Value::Bool(rng() % 2);
    case 2:
      // rng() yields 32-bit unsigned values, so subtracting 2^31 gives the range -2147483648
      // (rng() = 0) to 2147483647 (rng() = 4294967295).
      return json::Value::Int(static_cast<int64_t>(rng()) - (1ll << 31));
    case 3:
      return json::Value::Double(std::numeric_limits<double>::quiet_NaN());
    case 4:
      return json::Value::Double(rng() % 2 ? 1e300 : -2.5);
    case 5:
      return J("1e400");
    case 6:
      return J("-0.0");
    case 7:
      return json::Value::String("\xff\xfe ");
    case 8:
      return json::Value::String(rng() % 2 ? "" : "constructor");
    case 9:
      return J("[]");
    case 10:
      return J(R"([null,{"id":"x"},1])");
    case 11:
      return J(R"({"constructor":{}})");
    case 12:
      return J("{}");
    default:
      return json::Value::String("m1");
  }
}

// A container somewhere in `v`, chosen at random, and one of its slots replaced.
void MutateSomewhere(json::Value& v, std::mt19937& rng) {
  // Walks down from the root. In an object it first tries to erase a random member (1 in 4), then
  // to add "extra" or "__proto__" (1 in 5), then picks a member; in an array it picks a slot. A
  // scalar slot, or a container chosen 1 time in 3, is replaced with AnyValue; any other container
  // is entered.
  json::Value* at = &v;
  while (true) {
    std::span<json::Value> slots;
    if (at->IsArray()) {
      slots = {at->Arr().begin(), at->Arr().size()};
    } else if (at->IsObject()) {
      json::Object& o = at->Obj();
      if (!o.empty() && rng() % 4 == 0) {
        o.Erase(std::string(o.members()[rng() % o.size()].Key()));
        return;
      }
      if (rng() % 5 == 0) {
        o.Set(rng() % 2 ? "extra" : "__proto__", AnyValue(rng));
        return;
      }
      // An empty object or array, or a scalar at the root, ends the walk with nothing changed.
      if (o.empty()) return;
      json::Value& next = o.members()[rng() % o.size()].value;
      if (!(next.IsArray() || next.IsObject()) || rng() % 3 == 0) {
        next = AnyValue(rng);
        return;
      }
      at = &next;
      // Skips the array handling below, which would see an empty span for an object and return at
      // once.
      continue;
    }
    if (slots.empty()) return;
    json::Value& next = slots[rng() % slots.size()];
    if (!(next.IsArray() || next.IsObject()) || rng() % 3 == 0) {
      next = AnyValue(rng);
      return;
    }
    at = &next;
  }
}

template <class T>
const base::Error* Failure(const base::Result<T>& r) {
  return r ? nullptr : &r.error();
}

// The fixed seed makes the 1000 mutated documents the same on every run. kRich must first validate
// cleanly, so each failure comes from a mutation.
TEST(Pipeline, EveryMutationPassesOrGetsAnError) {
  const json::Value rich = J(kRich);
  ASSERT_EQ(Show(Validate(rich, CopyingAuthoring())), "ok");
  std::mt19937 rng(17);
  int failed = 0;
  for (int i = 0; i < 1000; ++i) {
    json::Value doc = rich.Clone();
    // n is drawn once per document, giving 1 to 3 mutations.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) MutateSomewhere(doc, rng);
    // The trace prints the mutated document next to any failed expectation, so the case can be
    // rebuilt by hand.
    SCOPED_TRACE(W(doc));
    const base::Status editing = Validate(doc, CopyingAuthoring());
    const base::Status operational = ValidateOperational(doc, CopyingAuthoring());
    const base::Result<json::Value> parsed = Parse(doc, CopyingAuthoring());
    // Each of the three entry points is checked on its own. Any failure must be a project Error,
    // not a bare base::Error.
    for (const base::Error* e : {Failure(editing), Failure(operational), Failure(parsed)}) {
      if (e) {
        ++failed;
        EXPECT_NE(ErrorOf(*e), nullptr) << e->What();
      }
    }
  }
  // At least one failure must occur, so the sweep shows that mutations reach the checks at all.
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace projectsource
