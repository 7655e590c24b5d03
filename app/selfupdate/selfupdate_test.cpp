/*
 * Exercises the self-update route against a live server whose release source is a local test feed.
 * The tests cover the status object and its key order, the refusals of actions and of malformed
 * requests, a check that stages and applies, rollbacks and feed failures, the restart guard,
 * request labels, job synchronisation through fake Connectors, detaching an orphaned trial run,
 * and the automatic schedule. SelfUpdateTest builds the server, calls the route over HTTP and can
 * set up a launcher so the server counts as supervised. SyncTest adds Connectors whose job calls
 * wait at a shared gate and count how many run at once. Internals are reached through
 * testing::Access, for example to restart the automatic task with short timings.
 */
#include "app/selfupdate/selfupdate.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/selfupdate/activity_table.h"
#include "app/services/devices/jobs.h"
#include "app/testing/access.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/base/random.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/platform/atomic.h"
#include "core/updates/control.h"
#include "core/updates/envelope.h"
#include "core/updates/pointer.h"
#include "core/updates/release.h"
#include "gtest/gtest.h"
#include "tests/support/eventually.h"
#include "tests/support/ostrel_release.h"
#include "tests/support/process.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"
#include "vo/version.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::Access;
using testing::LiveOstrel;
using testing::Parse;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;

// Used both as the server's desktop owner and in the launcher record; the restart and stop request
// files must name this process identifier.
constexpr int64_t kRunnerPID = 4242;  // the desktop runner the launcher record names

std::string Str(const json::Value* v) { return std::string(json::TextOf(v)); }
std::string At(const json::Value& v, std::string_view key) { return Str(v.Find(key)); }

// The platform part of the feed paths, matching the architecture the server looks up, so a
// published release applies to this host.
std::string LinuxPlatform() { return "linux-" + updates::ServerHost().Arch; }

// A preview job also carries a preview object whose "stopped" is false.
json::Value JobReply(const std::string& id, const std::string& project, const std::string& kind,
                     const std::string& status) {
  json::Value j = json::Value::NewObject();
  j.Obj().Set("id", json::Value::String(id));
  j.Obj().Set("projectId", json::Value::String(project));
  j.Obj().Set("kind", json::Value::String(kind));
  j.Obj().Set("status", json::Value::String(status));
  if (kind == "preview") {
    json::Value p = json::Value::NewObject();
    p.Obj().Set("stopped", json::Value::Bool(false));
    j.Obj().Set("preview", std::move(p));
  }
  return j;
}

// The job goes under "job", the shape both the job table and the fake Connectors' answers use.
json::Value Wrapped(json::Value job) {
  json::Value r = json::Value::NewObject();
  r.Obj().Set("job", std::move(job));
  return r;
}

// The live server with the test feed as its release source, and its update route.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // The options point the server at the test feed, trust the feed's certificate and the test
  // release key, and name kRunnerPID as the desktop owner.
  SelfUpdateTest()
      : o_(testing::FastLimits(), [this](Options& o, const testsupport::TempDir&) {
          o.PublicReleaseFeed = feed_.base();
          o.ReleasePublicKey = testsupport::ReleaseKey().PublicPEM();
          http::Client c;
          c.RootCAs = feed_.certificate();
          o.ReleaseHTTPClient = c;
          o.DesktopOwnerPID = kRunnerPID;
        }) {}
  // Reaps the child that HoldLauncher started, if any, so no lock holder outlives the test.
  ~SelfUpdateTest() override { testsupport::ReapChild(launcher_); }

  SelfUpdate& updates() { return Access::SelfUpdateOf(o_.app()); }
  std::string Data() { return o_.app().Platform().Paths.Data; }

  // An empty `type` sends no Content-Type header; each call may wait up to 30 seconds for the
  // answer.
  HttpAnswer Call(std::string method, std::string body = "",
                  const std::string& type = "application/json") {
    testsupport::HttpCall call;
    call.method = std::move(method);
    call.target = std::string(kOstrelUpdatesRoute);
    if (!type.empty()) call.headers.emplace_back("Content-Type", type);
    call.body = std::move(body);
    call.wait_seconds = 30;
    return testsupport::Http(o_.address(), call);
  }
  json::Value Status() {
    // A GET also refreshes the tracked jobs before it answers.
    HttpAnswer a = Call("GET", "", "");
    EXPECT_EQ(a.status, 200) << a.body;
    return Parse(a.body);
  }
  // The status object as the route writes it, without the job refresh of a GET.
  std::string StatusText() {
    std::string text;
    json::Writer w(text);
    updates().ostrelUpdateStatus().Write(w);
    EXPECT_TRUE(w.Finish());
    return text;
  }
  HttpAnswer Post(const std::string& body) { return Call("POST", body); }
  // The message of a 409 answer; "" (and a failure) for another status.
  std::string Refusal(const std::string& body) {
    // Checks the error code as well, so any refusal through this helper is a 409 with
    // kCodeOstrelUpdateFailed.
    HttpAnswer a = Post(body);
    EXPECT_EQ(a.status, 409) << body << " " << a.body;
    auto v = Parse(a.body);
    EXPECT_EQ(Str(json::MemberOf(v.Find("error"), "code")), kCodeOstrelUpdateFailed);
    return Str(json::MemberOf(v.Find("error"), "message"));
  }
  // Polls the status until its phase is none of `passing`; the phases seen, in order.
  std::vector<std::string> PhasesUntilSettled(std::vector<std::string> passing = {"checking",
                                                                                  "downloading"}) {
    // Each phase is recorded once per change. The poll stops at the first phase outside `passing`,
    // or after 60 seconds, so callers check the last element.
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::string phase = At(Status(), "phase");
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
      if (std::ranges::find(passing, phase) == passing.end()) return seen;
      if (std::chrono::steady_clock::now() > until) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void Publish(const testsupport::Published& p, const std::string& version = "0.9.0") {
    // Both the envelope and the archive of `version` go under the platform's directory of the
    // feed.
    feed_.Put("ostrel/" + p.platform + "/latest.json", p.envelope);
    feed_.Put("ostrel/" + p.platform + "/ostrel-" + version + ".zip", p.archive);
  }
  // A launcher of this data folder: its record names the runner, a child process holds its lock.
  void HoldLauncher() {
    // Written with mode 0600 while a child process holds launcher.lock; from then on the status
    // reports the server as supervised.
    updates::launcherOwner owner{static_cast<int64_t>(::getpid()), kRunnerPID, "ostrel",
                                 "http://127.0.0.1/health", std::string(64, 'c')};
    ASSERT_TRUE(platform::AtomicWrite(Data() + "/launcher.json", updates::Encode(owner), 0600));
    launcher_ = testsupport::HoldLockInChild(Data() + "/launcher.lock");
    ASSERT_GT(launcher_, 0);
  }
  // Records `job` for the session of `agent`.
  void Track(const FakeConnector& agent, const json::Value& job) {
    // Registers the job directly in the job table under the agent's session, without any HTTP
    // call.
    auto s = Access::Jobs(o_.app()).rememberJobs(agent.id(), json::TextMember(job, "projectId"),
                                                 Wrapped(job.Clone()), nullptr);
    ASSERT_TRUE(s.has_value()) << s.error().message;
  }
  // True once the platform application takes new operations again.
  bool Accepting() { return o_.app().Platform().Begin().has_value(); }
  // Waits until the server sees `agent`'s link gone.
  void WaitOffline(const FakeConnector& agent) {
    // The hub is read under its lock, the same way the detachment reads it.
    EXPECT_TRUE(testsupport::Eventually([&] {
      auto lock = o_.hub().Lock();
      return !o_.hub().LiveLocked(agent.id());
    }));
  }
  size_t AuditFiles() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Data())) {
      // Only files named with the audit prefix count, so the other files of the data folder do
      // not.
      n += e.path().filename().string().starts_with(kOrphanAuditPrefix) ? 1 : 0;
    }
    return n;
  }

  // Declared before o_ because members are built in declaration order and o_'s options lambda
  // reads feed_.
  testsupport::ReleaseFeed feed_;
  LiveOstrel o_;
  testsupport::TempDir tmp_;
  pid_t launcher_ = -1;
};

TEST_F(SelfUpdateTest, StatusOfAFreshServer) {
  json::Value s = Status();
  std::vector<std::string> keys;
  // The keys are gathered in written order, and the expected list is alphabetical. This shows that
  // progress, activities and detachedActivities are sorted in among the other keys.
  for (const auto& [k, v] : s.Obj()) keys.emplace_back(json::TextOf(&k));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "activities", "automatic", "busy", "checkOnlyAutomatic", "checkedAt",
                      "currentVersion", "detachedActivities", "error", "keyFingerprint",
                      "orphanTrackingDetachment", "phase", "policyValid", "processId", "progress",
                      "restartUnavailableReason", "source", "supervised", "version"}));
  EXPECT_EQ(At(s, "currentVersion"), vo::kVersion);
  EXPECT_EQ(testing::Text(*s.Find("processId")), std::to_string(::getpid()));
  for (const char* empty : {"phase", "error", "version", "checkedAt"}) EXPECT_EQ(At(s, empty), "");
  // The progress is a record inside the sorted object: its keys in the order of its fields.
  HttpAnswer raw = Call("GET", "", "");
  // The raw text shows the progress record between processId and restartUnavailableReason, with
  // its own keys in field order: phase, completed, total.
  EXPECT_NE(
      raw.body.find(R"("processId":)" + std::to_string(::getpid()) +
                    R"(,"progress":{"phase":"","completed":0,"total":0},"restartUnavailable)"),
      std::string::npos)
      << raw.body;
  // With no policy file, automatic is false and the policy still counts as valid.
  EXPECT_FALSE(s.Find("automatic")->AsBool());
  EXPECT_TRUE(s.Find("policyValid")->AsBool());
  EXPECT_EQ(At(s, "source"), feed_.base());
  EXPECT_EQ(At(s, "keyFingerprint"), *updates::Fingerprint(testsupport::ReleaseKey().PublicPEM()));
  EXPECT_FALSE(s.Find("supervised")->AsBool());
  EXPECT_EQ(At(s, "restartUnavailableReason"), kRestartUnavailable);
  EXPECT_FALSE(s.Find("busy")->AsBool());
  EXPECT_EQ(testing::Text(*s.Find("activities")), "[]");
  EXPECT_EQ(testing::Text(*s.Find("detachedActivities")), "[]");
  EXPECT_TRUE(s.Find("orphanTrackingDetachment")->AsBool());
  EXPECT_TRUE(s.Find("checkOnlyAutomatic")->AsBool());

  // The policy: written by "configure", unreadable when malformed.
  HttpAnswer a = Post(R"({"action":"configure","automatic":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(Parse(a.body).Find("automatic")->AsBool());
  // The policy file holds only "automatic", written with two-space indentation.
  EXPECT_EQ(testsupport::ReadWholeFile(Data() + "/ostrel-updates.json"),
            "{\n  \"automatic\": true\n}\n");
  // A string where a boolean belongs makes the policy invalid: automatic reads false and
  // policyValid false.
  ASSERT_TRUE(
      platform::AtomicWrite(Data() + "/ostrel-updates.json", R"({"automatic":"yes"})", 0600));
  s = Status();
  EXPECT_FALSE(s.Find("automatic")->AsBool());
  EXPECT_FALSE(s.Find("policyValid")->AsBool());
  // Configuring again replaces the invalid file, so the policy becomes valid once more.
  ASSERT_EQ(Post(R"({"action":"configure","automatic":false})").status, 200);
  s = Status();
  EXPECT_TRUE(s.Find("policyValid")->AsBool());
  EXPECT_FALSE(s.Find("automatic")->AsBool());

  // With a launcher of its own the server is supervised.
  HoldLauncher();
  s = Status();
  EXPECT_TRUE(s.Find("supervised")->AsBool());
  EXPECT_EQ(At(s, "restartUnavailableReason"), "");
}

// An activity with only the members a request always has.
ostrelUpdateActivity RequestActivity() {
  ostrelUpdateActivity a;
  a.ID = "request-1";
  a.Label = "Operazione Ostrel";
  a.State = "running";
  return a;
}

// An activity goes out with its keys in the order of its fields, the empty optional ones left out.
TEST(ActivityRecord, KeysInTheOrderOfItsFields) {
  struct Case {
    const char* name;
    ostrelUpdateActivity activity;
    const char* want;
  };
  const Case cases[] = {
      {"a request", RequestActivity(),
       R"({"id":"request-1","label":"Operazione Ostrel","state":"running","cancellable":false})"},
      {"every key",
       {.ID = "j1",
        .Label = "Prova",
        .Project = "Linea",
        .Profile = "Dispositivo 1",
        .Connector = "PC <ufficio>",
        .State = "succeeded",
        .Problem = "Connector non raggiungibile",
        .Cancellable = true,
        .Detachable = true,
        .DetachToken = "t0",
        .Mode = "control",
        .AuditID = "a1",
        .Unknown = true,
        .Background = true},
       R"({"id":"j1","label":"Prova","project":"Linea","profile":"Dispositivo 1",)"
       R"("connector":"PC \u003cufficio\u003e","state":"succeeded",)"
       R"("problem":"Connector non raggiungibile","cancellable":true,"detachable":true,)"
       R"("detachToken":"t0","mode":"control","auditId":"a1","outcomeUnknown":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    json::Writer w(text, json::WriteOptions{.escape_html = true});
    WriteActivity(w, c.activity);
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(text, c.want);
  }
}

TEST_F(SelfUpdateTest, Refusals) {
  // Messages come from different layers: RunAction's own tests, the selection checks of the
  // synchronisation, the token shape and job lookup of the detachment, the ownership test of
  // apply, and the launcher's refusal of a restart. A null body, or one with only "automatic",
  // reaches RunAction with an empty action.
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  } cases[] = {
      {"unknown action", R"({"action":"upgrade"})", kErrUnknownAction},
      {"empty action", R"({"action":""})", kErrUnknownAction},
      {"only automatic", R"({"automatic":true})", kErrUnknownAction},
      {"null body", "null", kErrUnknownAction},
      {"configure without automatic", R"({"action":"configure"})", kErrAutomaticMissing},
      {"stop without ids", R"({"action":"stop","confirmed":true,"ids":[]})", kErrConfirmStop},
      {"stop unconfirmed", R"({"action":"stop","ids":[")" + base::NewUUID() + R"("]})",
       kErrConfirmStop},
      {"stop of an unknown job",
       R"({"action":"stop","confirmed":true,"ids":[")" + base::NewUUID() + R"("]})",
       kErrSelectionChanged},
      {"stop twice the same",
       [] {
         std::string id = base::NewUUID();
         // The same identifier twice is refused as a bad selection before any job is looked up.
         return R"({"action":"stop","confirmed":true,"ids":[")" + id + R"(",")" + id + R"("]})";
       }(),
       kErrBadSelection},
      {"stop of a non-identifier", R"({"action":"stop","confirmed":true,"ids":["x"]})",
       kErrBadSelection},
      {"detach without the acknowledgement",
       R"({"action":"detach-orphan","confirmed":true,"acknowledgement":"yes"})", kErrConfirmDetach},
      {"detach unconfirmed",
       R"({"action":"detach-orphan","acknowledgement":"tracking-only-outcome-unknown"})",
       kErrConfirmDetach},
      {"detach with a short token",
       R"({"action":"detach-orphan","confirmed":true,"acknowledgement":"tracking-only-outcome-unknown","id":")" +
           base::NewUUID() + R"(","token":")" + std::string(63, 'a') + R"("})",
       kErrBadReference},
      {"detach with an upper-case token",
       R"({"action":"detach-orphan","confirmed":true,"acknowledgement":"tracking-only-outcome-unknown","id":")" +
           base::NewUUID() + R"(","token":")" + std::string(64, 'A') + R"("})",
       kErrBadReference},
      {"detach of an untracked job",
       R"({"action":"detach-orphan","confirmed":true,"acknowledgement":"tracking-only-outcome-unknown","id":")" +
           base::NewUUID() + R"(","token":")" + std::string(64, 'a') + R"("})",
       kErrReferenceChanged},
      {"apply without a launcher", R"({"action":"apply"})", kErrNotLauncherOwned},
      {"restart without a launcher", R"({"action":"restart"})", updates::kErrLauncherOwnership},
  };
  std::string many = R"({"action":"stop","confirmed":true,"ids":[)";
  // 101 identifiers, one more than kMaxStopSelection, are refused before any job is looked at.
  for (int i = 0; i < 101; ++i) many += (i ? ",\"" : "\"") + base::NewUUID() + "\"";
  many += "]}";
  EXPECT_EQ(Refusal(many), kErrConfirmStop);
  for (const Case& c : cases) {
    // After each refusal the platform must take operations again, including the restart refused
    // after it had quiesced.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Refusal(c.body), c.message);
    // Nothing is left quiesced.
    EXPECT_TRUE(Accepting());
  }
  // None of these refusals started a check, so the phase is still empty.
  EXPECT_EQ(At(Status(), "phase"), "");

  // With a launcher but nothing staged.
  HoldLauncher();
  // Once the launcher is held, apply passes the ownership test and stops at the missing staged
  // release.
  EXPECT_EQ(Refusal(R"({"action":"apply"})"), kErrNothingReady);

  // Shapes the route refuses before any action.
  struct Shape {
    const char* what;
    std::string method, body, type;
    int status;
    std::string code;
  } shapes[] = {
      {"HEAD", "HEAD", "", "", 405, "method_not_allowed"},
      {"PUT", "PUT", "{}", "application/json", 405, "method_not_allowed"},
      {"DELETE", "DELETE", "", "", 405, "method_not_allowed"},
      {"not JSON", "POST", "action=check", "text/plain", 415, "json_required"},
      {"too large", "POST", R"({"action":")" + std::string(5000, 'x') + "\"}", "application/json",
       413, "request_too_large"},
      {"action of another type", "POST", R"({"action":5})", "application/json", 400,
       "invalid_json"},
      {"ids of another type", "POST", R"({"action":"stop","ids":[1]})", "application/json", 400,
       "invalid_json"},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(c.what);
    HttpAnswer a = Call(c.method, c.body, c.type);
    EXPECT_EQ(a.status, c.status) << a.body;
    // A HEAD answer has no body to parse.
    if (c.method != "HEAD") {
      EXPECT_EQ(Str(json::MemberOf(Parse(a.body).Find("error"), "code")), c.code);
    }
  }
}

TEST_F(SelfUpdateTest, ChecksWithoutAFeed) {
  // A server built without options has no release feed, so a check is refused before any thread
  // starts.
  LiveOstrel bare;
  testsupport::HttpCall call;
  call.method = "POST";
  call.target = std::string(kOstrelUpdatesRoute);
  call.headers = {{"Content-Type", "application/json"}};
  call.body = R"({"action":"check"})";
  HttpAnswer a = testsupport::Http(bare.address(), call);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(Str(json::MemberOf(Parse(a.body).Find("error"), "message")), kErrNoUpdateSource);
}

TEST_F(SelfUpdateTest, CheckStagesAndApplies) {
  testsupport::Published p = testsupport::OstrelRelease(tmp_, LinuxPlatform());
  Publish(p);
  // The check stays on the feed until a second one has been refused and the status read.
  feed_.Hold("ostrel/" + p.platform + "/latest.json");
  HttpAnswer a = Post(R"({"action":"check"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The POST reply already shows checking, because the phase is set before the check thread
  // starts.
  EXPECT_EQ(At(Parse(a.body), "phase"), "checking");
  // A second check while one runs.
  EXPECT_EQ(Refusal(R"({"action":"check"})"), kErrUpdateRunning);
  EXPECT_EQ(At(Status(), "phase"), "checking");
  feed_.LetGo("ostrel/" + p.platform + "/latest.json");
  // From there on in order, though a poll may miss a phase, until ready.
  const std::vector<std::string> order = {"checking", "downloading", "ready"};
  std::vector<std::string> phases = PhasesUntilSettled();
  // Each phase is ranked by its index in `order`, so the sorted test fails if the phases ever go
  // backwards, while a skipped phase still passes.
  EXPECT_TRUE(std::ranges::is_sorted(phases, {}, [&](const std::string& phase) {
    return std::ranges::find(order, phase) - order.begin();
  })) << ::testing::PrintToString(phases);
  EXPECT_EQ(phases.back(), "ready");
  json::Value s = Status();
  EXPECT_EQ(At(s, "version"), "0.9.0");
  EXPECT_EQ(At(s, "error"), "");
  // The progress keeps the last report of the staging.
  EXPECT_EQ(At(*s.Find("progress"), "phase"), "verifying");
  const std::string checked = At(s, "checkedAt");
  // Twenty characters is a whole-second UTC time with no fraction.
  EXPECT_EQ(checked.size(), 20u) << checked;

  // Found again: already staged, so ready at once with the earlier time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Post(R"({"action":"check"})").status, 200);
  EXPECT_EQ(PhasesUntilSettled().back(), "ready");
  EXPECT_EQ(At(Status(), "checkedAt"), checked);

  // Not owned by a launcher: refused, and nothing is quiesced.
  EXPECT_EQ(Refusal(R"({"action":"apply"})"), kErrNotLauncherOwned);
  EXPECT_TRUE(Accepting());

  // A running job holds the update back.
  HoldLauncher();
  auto agent = o_.Agent();
  ASSERT_NE(agent, nullptr);
  const std::string job = base::NewUUID();
  // A running build, tracked and reported by its Connector, makes the server busy, so both apply
  // and restart are refused.
  json::Value record = JobReply(job, "p1", "build", "running");
  agent->PutJob(record.Clone());
  Track(*agent, record);
  EXPECT_EQ(Refusal(R"({"action":"apply"})"), kErrBusyForApply);
  EXPECT_EQ(Refusal(R"({"action":"restart"})"), kErrBusyForRestart);
  // The next GET refreshes the job from the Connector, finds it succeeded and clears busy.
  agent->PutJob(JobReply(job, "p1", "build", "succeeded"));
  EXPECT_FALSE(Status().Find("busy")->AsBool());

  // The launcher cannot be asked: the server takes requests again and stays ready.
  fs::create_directories(Data() + "/stop-request.json/keep");
  EXPECT_NE(Refusal(R"({"action":"apply"})"), "");
  EXPECT_TRUE(Accepting());
  EXPECT_EQ(At(Status(), "phase"), "ready");
  fs::remove_all(Data() + "/stop-request.json");

  // The successful apply writes the update pointer with pendingHealth set, plus restart and stop
  // requests that name the runner.
  a = Post(R"({"action":"apply"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(At(Parse(a.body), "phase"), "restarting");
  auto pointer = updates::ReadPointer(o_.app().Platform().Paths);
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ(pointer->version, "0.9.0");
  EXPECT_TRUE(pointer->pendingHealth);
  for (const char* request : {"/restart-request.json", "/stop-request.json"}) {
    EXPECT_EQ(testsupport::ReadWholeFile(Data() + request),
              "{\n  \"processId\": " + std::to_string(kRunnerPID) + "\n}\n");
  }
  // From now on mutating requests wait for the restart, and no check starts.
  HttpAnswer blocked = o_.ProjectCall(*agent, "POST", "/api/projects", R"({"name":"x"})");
  // During the restart, a mutating request to another route answers 503 with the ostrel_restarting
  // code.
  EXPECT_EQ(blocked.status, 503);
  EXPECT_EQ(Str(json::MemberOf(Parse(blocked.body).Find("error"), "code")), "ostrel_restarting");
  EXPECT_EQ(Refusal(R"({"action":"check"})"), kErrUpdateRunning);
  EXPECT_EQ(At(Status(), "phase"), "restarting");
}

TEST_F(SelfUpdateTest, CheckOnlyRollbackAndFailures) {
  testsupport::Published p = testsupport::OstrelRelease(tmp_, LinuxPlatform());
  Publish(p);
  // The one-shot automatic look-up: check only.
  Access::RestartAutomatic(updates(), {.first_check = std::chrono::milliseconds(10)});
  EXPECT_TRUE(testsupport::Eventually([&] { return At(Status(), "phase") == "available"; }));
  json::Value s = Status();
  EXPECT_EQ(At(s, "version"), "0.9.0");
  EXPECT_EQ(At(s, "checkedAt").size(), 20u);
  HoldLauncher();
  // An available release is not staged, so apply finds nothing ready even with a launcher.
  EXPECT_EQ(Refusal(R"({"action":"apply"})"), kErrNothingReady);

  // The launcher rolled this version back: every later check ends in an error.
  ASSERT_TRUE(platform::AtomicWrite(
      Data() + "/update-result.json",
      R"({"at":"2026-01-01T00:00:00Z","status":"rolled-back","version":"0.9.0"})", 0600));
  ASSERT_EQ(Post(R"({"action":"check"})").status, 200);
  EXPECT_EQ(PhasesUntilSettled().back(), "error");
  s = Status();
  EXPECT_EQ(At(s, "error"), kErrRolledBack);
  EXPECT_EQ(At(s, "version"), "0.9.0");
  fs::remove(Data() + "/update-result.json");

  // Nothing newer.
  feed_.Put("ostrel/" + p.platform + "/latest.json",
            testsupport::OstrelRelease(tmp_, LinuxPlatform(), std::string(vo::kVersion)).envelope);
  ASSERT_EQ(Post(R"({"action":"check"})").status, 200);
  EXPECT_EQ(PhasesUntilSettled().back(), "current");
  s = Status();
  EXPECT_EQ(At(s, "version"), "");
  EXPECT_EQ(At(s, "error"), "");

  // A feed that fails.
  feed_.Remove("ostrel/" + p.platform + "/latest.json");
  ASSERT_EQ(Post(R"({"action":"check"})").status, 200);
  EXPECT_EQ(PhasesUntilSettled().back(), "error");
  EXPECT_NE(At(Status(), "error"), "");
}

TEST_F(SelfUpdateTest, RestartGuardAndResume) {
  // The refused check below must come within the quiet wait: far more time than it takes.
  Access::RestartAutomatic(updates(), {.quiesce = std::chrono::seconds(10)});
  HoldLauncher();
  // An in-flight presence update: not busy, yet quiescing waits for it.
  auto op = o_.app().Platform().Begin();
  ASSERT_TRUE(op.has_value());
  http::Request presence;
  presence.method = "POST";
  presence.path = "/api/shared-projects/p1/presence";
  auto untrack = o_.app().trackOstrelRequest(presence);
  EXPECT_FALSE(Status().Find("busy")->AsBool());

  // The restart passes the busy test, because the presence request is background, then waits in
  // quiescing for the open operation. After the quiet wait it fails with kErrNotQuiet.
  auto restart = std::async(std::launch::async, [&] { return Post(R"({"action":"restart"})"); });
  // Only once the guard is set is the check refused, which is what this step asserts.
  ASSERT_TRUE(testsupport::Eventually([&] { return Access::RestartGuarded(updates()); }));
  EXPECT_EQ(Refusal(R"({"action":"check"})"), kErrUpdateRunning);
  HttpAnswer r = restart.get();
  EXPECT_EQ(r.status, 409);
  EXPECT_THAT(Str(json::MemberOf(Parse(r.body).Find("error"), "message")),
              ::testing::StartsWith(kErrNotQuiet));
  // Both the tracking and the operation end, so nothing holds quiescing any more.
  untrack();
  op->Release();
  // The failed restart put everything back: checks start, operations are taken.
  EXPECT_TRUE(Accepting());
  // The failed restart cleared its guard without setting a phase, so the phase is still empty.
  EXPECT_EQ(At(Status(), "phase"), "");
  // A check still running when the restart is handed over records nothing over it.
  feed_.ClearAsked();
  // The envelope "{}" cannot be a valid release, and the check stays held at the feed until LetGo.
  feed_.Put("ostrel/" + LinuxPlatform() + "/latest.json", "{}");
  feed_.Hold("ostrel/" + LinuxPlatform() + "/latest.json");
  HttpAnswer check = Post(R"({"action":"check"})");
  EXPECT_EQ(check.status, 200) << check.body;
  r = Post(R"({"action":"restart"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(At(Parse(r.body), "phase"), "restarting");
  // The restart quiesced the platform, so new operations are refused from here on.
  EXPECT_FALSE(Accepting());
  EXPECT_TRUE(fs::exists(Data() + "/restart-request.json"));
  // One request at the feed shows the check is stuck there while the restart completes.
  EXPECT_TRUE(testsupport::Eventually([&] { return feed_.Asked().size() == 1; }));
  // The check ends after the hand-over; a while later it still has recorded nothing.
  feed_.LetGo("ostrel/" + LinuxPlatform() + "/latest.json");
  // The released check fails on the bad envelope; its failure is dropped because the phase is
  // restarting, and 1.2 seconds give it time to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  json::Value s = Status();
  EXPECT_EQ(At(s, "phase"), "restarting");
  EXPECT_EQ(At(s, "error"), "");
}

TEST_F(SelfUpdateTest, LabelsAndBackgroundRequests) {
  struct Case {
    std::string method, path, label;
    bool background;
  } cases[] = {
      {"POST", "/api/projects/p1/jobs", "Avvio o arresto operazione", false},
      {"POST", "/api/compiler-downloads/x", "Download compilatore", false},
      {"POST", "/api/shared-projects/p1/push", "Invio modifiche collaborative", false},
      {"POST", "/api/shared-projects/p1/pull", "Ricezione modifiche collaborative", false},
      {"POST", "/api/shared-projects/p1/checkout", "Creazione copia locale", false},
      {"POST", "/api/shared-projects/p1/local-copy", "Creazione copia locale", false},
      {"POST", "/api/shared-projects/p1/presence", "Sincronizzazione progetto", true},
      {"PUT", "/api/shared-projects/p1/presence", "Sincronizzazione progetto", false},
      {"POST", "/api/shared-projects/-p/presence", "Sincronizzazione progetto", false},
      {"POST", "/api/shared-projects/a/b/presence", "Sincronizzazione progetto", false},
      {"PUT", "/api/projects/p1", "Salvataggio o apertura progetto", false},
      {"POST", "/api/credentials", "Configurazione credenziali", false},
      {"POST", "/api/other", "Operazione Ostrel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Each tracked request runs within an operation, as a real request would; the status is read
    // directly so no GET refresh or request of its own takes part.
    auto op = o_.app().Platform().Begin();
    ASSERT_TRUE(op.has_value());
    http::Request r;
    r.method = c.method;
    r.path = c.path;
    auto untrack = o_.app().trackOstrelRequest(r);
    json::Value s = Parse(StatusText());
    // A request makes the server busy exactly when it is not background, and background ones are
    // left out of the list.
    EXPECT_EQ(s.Find("busy")->AsBool(), !c.background);
    const json::Value& list = *s.Find("activities");
    if (c.background) {
      EXPECT_EQ(list.Arr().size(), 0u);
    } else {
      ASSERT_EQ(list.Arr().size(), 1u);
      EXPECT_EQ(At(list.Arr()[0], "label"), c.label);
      EXPECT_EQ(At(list.Arr()[0], "state"), "running");
      // Request entries get identifiers starting with "request-" and are never cancellable.
      EXPECT_TRUE(At(list.Arr()[0], "id").starts_with("request-"));
      EXPECT_FALSE(list.Arr()[0].Find("cancellable")->AsBool());
    }
    untrack();
  }

  // Operations registered without a request of their own: the placeholder, and busy.
  auto first = o_.app().Platform().Begin();
  auto second = o_.app().Platform().Begin();
  const std::string text = StatusText();
  json::Value s = Parse(text);
  EXPECT_TRUE(s.Find("busy")->AsBool());
  // An activity is a record: its keys in the order of its fields.
  EXPECT_NE(
      text.find(
          R"("activities":[{"id":"pending-request","label":"Operazione Ostrel in completamento",)"
          R"("state":"running","cancellable":false}],"automatic":)"),
      std::string::npos)
      << text;
  // One of them tracked: it is listed, with no placeholder.
  http::Request r;
  r.method = "POST";
  r.path = "/api/projects";
  // Tracking one request lists that request alone, even though the second operation is still open.
  auto untrack = o_.app().trackOstrelRequest(r);
  s = Parse(StatusText());
  ASSERT_EQ(s.Find("activities")->Arr().size(), 1u);
  EXPECT_EQ(At(s.Find("activities")->Arr()[0], "label"), "Salvataggio o apertura progetto");
  untrack();
  // A known job kind gets its own label; any other kind gets the general one.
  EXPECT_EQ(JobLabel("manager-recover"), "Recupero Runtime Manager");
  EXPECT_EQ(JobLabel("other"), "Operazione sul progetto");
}

// Jobs on fake Connectors, refreshed and stopped through them.
class SyncTest : public SelfUpdateTest {
 protected:
  // A Connector whose job calls count how many run at once and wait at the gate.
  std::unique_ptr<FakeConnector> Counted() {
    auto agent = o_.Agent();
    FakeConnector* raw = agent.get();
    // Each call counts itself as running and raises max_, then waits at the gate. It answers with
    // the agent's stored job, marked cancelled for a cancel call.
    auto answer = [this, raw](const std::string& verb) {
      return FakeConnector::Behaviour::Answer([this, raw, verb](const json::Value& p) {
        int now = ++running_;
        int seen = max_.load();
        // compare_exchange_weak reloads `seen` on failure, so the loop ends once max_ is at least
        // `now`.
        while (now > seen && !max_.compare_exchange_weak(seen, now)) {
        }
        {
          std::unique_lock lock(gate_mu_);
          // The 60-second bound stops a test that never opens the gate from hanging forever.
          gate_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        }
        --running_;
        json::Value job = raw->Job(std::string(json::TextMember(p, "id")));
        if (verb == "cancel") job.Obj().Set("status", json::Value::String("cancelled"));
        return base::Result<json::Value>(Wrapped(std::move(job)));
      });
    };
    agent->On("compiler.jobs.get", answer("get"));
    agent->On("compiler.jobs.cancel", answer("cancel"));
    return agent;
  }
  std::string Add(FakeConnector& agent, const std::string& kind = "build",
                  const std::string& status = "running") {
    std::string id = base::NewUUID();
    json::Value job = JobReply(id, "p1", kind, status);
    agent.PutJob(job.Clone());
    Track(agent, job);
    return id;
  }
  // A copy of the owner record, or nullopt when the job is no longer tracked.
  std::optional<jobOwner> Owner(const std::string& id) { return Access::Jobs(o_.app()).Find(id); }
  // Job calls that reach an agent wait there while the gate is closed.
  void Gate(bool open) {
    {
      std::lock_guard lock(gate_mu_);
      open_ = open;
    }
    // Waiters are woken after the mutex is released, and each waiter rereads open_ under the
    // mutex.
    gate_cv_.notify_all();
  }
  // Waits until `n` job calls run at once, held by the closed gate.
  bool Running(int n) {
    return testsupport::Eventually([&] { return running_.load() == n; });
  }

  std::atomic<int> running_{0}, max_{0};
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  // The gate is open by default, so counted agents answer at once unless a test closes it.
  bool open_ = true;
};

TEST_F(SyncTest, StopsAtMostFourAtOnceAndRecordsProblems) {
  Gate(false);
  std::vector<std::unique_ptr<FakeConnector>> agents;
  std::vector<std::string> ids;
  // Three counted agents with two jobs each put six jobs behind the closed gate.
  for (int i = 0; i < 3; ++i) {
    agents.push_back(Counted());
    for (int j = 0; j < 2; ++j) ids.push_back(Add(*agents.back()));
  }
  // One job whose Connector answers about another job, one whose Connector is gone.
  auto liar = o_.Agent();
  const std::string lied = Add(*liar);
  // The liar answers every job call about a different, random identifier.
  for (const char* op : {"compiler.jobs.cancel", "compiler.jobs.get"}) {
    liar->On(op,
             FakeConnector::Behaviour::Answer([](const json::Value&) -> base::Result<json::Value> {
               return Wrapped(JobReply(base::NewUUID(), "p1", "build", "cancelled"));
             }));
  }
  auto gone = o_.Agent();
  const std::string orphan = Add(*gone);
  // This agent is gone before the stop starts, so its job cannot be reached at all.
  gone->Disconnect();
  WaitOffline(*gone);

  std::string body = R"({"action":"stop","confirmed":true,"ids":[)";
  for (const std::string& id : ids) body += "\"" + id + "\",";
  body += "\"" + lied + "\",\"" + orphan + "\"]}";
  // Posted on another thread, because the stop blocks while the gate is closed.
  auto stop = std::async(std::launch::async, [&] { return Post(body); });
  // Four calls at once, and no more while they are held: the slots are full, the
  // synchronisation under way.
  EXPECT_TRUE(Running(4));
  // A second synchronisation is refused at once; a status read still answers.
  EXPECT_EQ(Refusal(body), kErrSyncRunning);
  // All eight jobs are still listed: six held at the gate, plus the liar's and the gone agent's.
  EXPECT_EQ(Status().Find("activities")->Arr().size(), 8u);
  Gate(true);
  HttpAnswer a = stop.get();
  // The six counted jobs stop, but the other two do not, so the stop is refused. Its message joins
  // both problems with a single newline.
  EXPECT_EQ(a.status, 409);
  std::string message = Str(json::MemberOf(Parse(a.body).Find("error"), "message"));
  EXPECT_NE(message.find(kErrIncoherentReply), std::string::npos) << message;
  EXPECT_NE(message.find(kErrConnectorUnreachable), std::string::npos) << message;
  EXPECT_EQ(std::ranges::count(message, '\n'), 1);
  // The peak concurrency never rose above four.
  EXPECT_EQ(max_.load(), 4);
  // Cancelled through their Connectors, the six counted jobs are no longer active.
  for (const std::string& id : ids) EXPECT_FALSE(Owner(id)->Active);
  EXPECT_EQ(Owner(lied)->Problem, kErrIncoherentReply);
  EXPECT_EQ(Owner(orphan)->Problem, kErrConnectorUnreachable);
  // The status lists the two that still run, with their problems.
  json::Value s = Status();
  std::vector<std::string> problems;
  for (const json::Value& act : s.Find("activities")->Arr()) problems.push_back(At(act, "problem"));
  std::ranges::sort(problems);
  EXPECT_EQ(problems, (std::vector<std::string>{kErrConnectorUnreachable, kErrIncoherentReply}));
}

TEST_F(SyncTest, SharedDeadline) {
  // The synchronisation ends while four calls hold every slot: the caller's context ends, which
  // the synchronisation's own deadline is made from, once the four run.
  Gate(false);
  std::vector<std::unique_ptr<FakeConnector>> agents;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    agents.push_back(Counted());
    ids.push_back(Add(*agents.back()));
  }
  {
    std::lock_guard lock(Access::Jobs(o_.app()).Mu());
    // Every job starts with the problem "earlier", which shows afterwards which ones got a result.
    for (const std::string& id : ids) Access::Jobs(o_.app()).OwnersLocked()[id].Problem = "earlier";
  }
  // The caller's context; cancelling it while four calls wait ends the whole synchronisation.
  base::Context ends = base::Context::Background().WithCancel();
  auto sync = std::async(std::launch::async,
                         [&] { return updates().syncOstrelUpdateJobs(ends, std::nullopt); });
  EXPECT_TRUE(Running(4));
  ends.Cancel();
  Gate(true);
  // The synchronisation fails, and still no more than four calls ever ran together.
  EXPECT_FALSE(sync.get());
  EXPECT_EQ(max_.load(), 4);
  // The job that never got a slot keeps its earlier problem; the others carry the timeout.
  int earlier = 0;
  for (const std::string& id : ids) earlier += Owner(id)->Problem == "earlier" ? 1 : 0;
  EXPECT_EQ(earlier, 1);
}

TEST_F(SyncTest, OrphanedTrialRun) {
  auto agent = o_.Agent();
  // A preview reported as succeeded is still listed as an activity while its Connector is online.
  const std::string id = Add(*agent, "preview", "succeeded");
  auto find = [](const json::Value& s, std::string_view list, const std::string& id) {
    for (const json::Value& a : s.Find(list)->Arr()) {
      if (At(a, "id") == id) return a.Clone();
    }
    return json::Value();
  };
  json::Value listed = find(Status(), "activities", id);
  ASSERT_TRUE(listed.IsObject());
  EXPECT_EQ(At(listed, "label"), "Prova");
  // While the Connector is online, the run is neither detachable nor given a token.
  EXPECT_EQ(listed.Find("detachable"), nullptr);
  EXPECT_EQ(listed.Find("detachToken"), nullptr);

  // The Connector goes away: the run becomes detachable.
  agent->Disconnect();
  WaitOffline(*agent);
  json::Value s = Status();
  listed = find(s, "activities", id);
  ASSERT_TRUE(listed.IsObject());
  EXPECT_TRUE(listed.Find("detachable")->AsBool());
  const std::string token = At(listed, "detachToken");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(At(listed, "problem"), kErrConnectorUnreachable);
  // An orphaned run still makes the server busy until it is detached.
  EXPECT_TRUE(s.Find("busy")->AsBool());
  auto detach = [&](const std::string& token) {
    return R"({"action":"detach-orphan","confirmed":true,"acknowledgement":"tracking-only-outcome-unknown","id":")" +
           id + R"(","token":")" + token + R"("})";
  };

  // A token from before the record changed is refused.
  {
    // Changing the owner's problem text changes its token, so the earlier token is refused and no
    // audit file is written.
    std::lock_guard lock(Access::Jobs(o_.app()).Mu());
    Access::Jobs(o_.app()).OwnersLocked()[id].Problem = "changed";
  }
  EXPECT_EQ(Refusal(detach(token)), kErrReferenceChanged);
  EXPECT_EQ(AuditFiles(), 0u);
  // A fresh token is read from a new GET.
  const std::string fresh = At(find(Status(), "activities", id), "detachToken");
  ASSERT_EQ(fresh.size(), 64u);

  // After a detachment the server is no longer busy, and the run moves from activities to
  // detachedActivities with outcomeUnknown set.
  HttpAnswer a = Post(detach(fresh));
  ASSERT_EQ(a.status, 200) << a.body;
  s = Parse(a.body);
  EXPECT_FALSE(s.Find("busy")->AsBool());
  EXPECT_FALSE(find(s, "activities", id).IsObject());
  json::Value detached = find(s, "detachedActivities", id);
  ASSERT_TRUE(detached.IsObject());
  EXPECT_TRUE(detached.Find("outcomeUnknown")->AsBool());
  // Detached entries are never cancellable.
  EXPECT_FALSE(detached.Find("cancellable")->AsBool());
  const std::string audit = At(detached, "auditId");
  ASSERT_EQ(AuditFiles(), 1u);
  // The audit file, named by the audit identifier shown in the entry, records the job, its
  // session, the observed state and the unknown outcome.
  auto record = json::Parse(
      testsupport::ReadWholeFile(Data() + "/" + std::string(kOrphanAuditPrefix) + audit + ".json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(At(*record, "jobId"), id);
  EXPECT_EQ(At(*record, "connectorSession"), agent->id());
  EXPECT_EQ(At(*record, "observedState"), "succeeded");
  EXPECT_EQ(At(*record, "outcome"), "unknown");
  EXPECT_FALSE(record->Find("processStopConfirmed")->AsBool());

  // Not twice.
  EXPECT_EQ(Refusal(detach(fresh)), kErrReferenceChanged);
  EXPECT_EQ(AuditFiles(), 1u);

  // The Connector links again: the run counts again and its refresh clears the detachment.
  ASSERT_TRUE(agent->Link().has_value());
  // Once the agent links again, a GET refresh brings the run back among the activities, without a
  // problem or a detach option, and clears TrackingDetached.
  EXPECT_TRUE(testsupport::Eventually([&] {
    s = Status();
    return find(s, "activities", id).IsObject();
  }));
  listed = find(s, "activities", id);
  ASSERT_TRUE(listed.IsObject());
  EXPECT_EQ(listed.Find("detachable"), nullptr);
  EXPECT_EQ(At(listed, "problem"), "");
  EXPECT_TRUE(s.Find("busy")->AsBool());
  EXPECT_EQ(s.Find("detachedActivities")->Arr().size(), 0u);
  EXPECT_FALSE(Owner(id)->TrackingDetached);
}

TEST_F(SelfUpdateTest, AutomaticTask) {
  testsupport::Published p = testsupport::OstrelRelease(tmp_, LinuxPlatform());
  Publish(p);
  const std::string latest = "ostrel/" + p.platform + "/latest.json";
  // Counts how many times the feed was asked for latest.json since ClearAsked.
  auto looks = [&] {
    auto asked = feed_.Asked();
    return std::ranges::count(asked, latest);
  };
  struct Case {
    // `first` expects the first wake to look, and `later` expects ticks to look as well. A missing
    // or off policy looks only once, automatic on keeps looking, and an invalid policy never
    // looks.
    const char* what;
    std::string policy;  // "" none
    bool first, later;
  } cases[] = {
      {"no policy", "", true, false},
      {"automatic off", R"({"automatic":false})", true, false},
      {"automatic on", R"({"automatic":true})", true, true},
      {"invalid policy", R"({"automatic":1})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Data() + "/ostrel-updates.json");
    if (!c.policy.empty()) {
      ASSERT_TRUE(platform::AtomicWrite(Data() + "/ostrel-updates.json", c.policy, 0600));
    }
    feed_.ClearAsked();
    // With a 10 ms one-shot and a 150 ms ticker, the first look comes almost at once and a second,
    // when allowed, soon after.
    Access::RestartAutomatic(updates(), {.first_check = std::chrono::milliseconds(10),
                                         .ticker = std::chrono::milliseconds(150)});
    // The looks that must come are waited for; then a second of ticks shows no other one comes.
    if (c.first) {
      EXPECT_TRUE(testsupport::Eventually([&] { return looks() >= 1; }));
    }
    if (c.later) {
      EXPECT_TRUE(testsupport::Eventually([&] { return looks() >= 2; }));
    }
    // Without later looks expected, one second (about six ticks) shows that no further look comes.
    if (!c.later) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Restarting with default timings stops the fast task; its new first look is ten seconds away,
    // and PhasesUntilSettled waits out a check still in flight before counting.
    Access::RestartAutomatic(updates(), {});
    PhasesUntilSettled();
    const auto n = looks();
    if (!c.first) {
      EXPECT_EQ(n, 0);
    } else if (!c.later) {
      EXPECT_EQ(n, 1);
    } else {
      EXPECT_GE(n, 2);
    }
    if (c.first) {
      // Each look here is check-only, so the new release ends as available rather than staged.
      EXPECT_EQ(At(Status(), "phase"), "available");
    }
  }
}

}  // namespace
}  // namespace app
