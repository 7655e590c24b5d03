/*
 * Tests for the job routes, run against a live server (LiveOstrel) with fake Connectors standing
 * in for each session's agent. The Jobs fixture makes one agent, creates one project through POST
 * /api/projects, and then clears the agent's call log, so each test sees only the operations its
 * own requests cause. Helpers read error codes and job ids from reply bodies and build job records
 * for the fake to report. The tests compare statuses and codes, the sequence of Connector
 * operations, the payloads the routes send, and the job table's ownership records read through
 * testing::Access.
 */
#include "app/jobs/jobs_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/jobs.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/devices/runtime_credentials.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "app/testing/compilers.h"
#include "app/testing/fixture.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/base/random.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/vault/vault.h"
#include "tests/support/httpclient.h"

namespace app {
namespace {

using testing::At;
using testing::Catalog;
using testing::Compiler;
using testing::LiveOstrel;
using testing::Parse;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;
using Behaviour = testsupport::FakeConnector::Behaviour;

// The text of `v`, or "" for another value.
std::string Str(const json::Value& v) { return std::string(json::TextOf(&v)); }

// Options for a second fake Connector with its own name; the tests use it to open another session.
testsupport::FakeConnectorOptions Named(std::string name) {
  testsupport::FakeConnectorOptions o;
  o.name = std::move(name);
  return o;
}

// Parses the reply body and reads error.code, which gives "" when the body is not JSON or has no
// error, so success rows in the tables below expect an empty code.
std::string CodeOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(Str(At(*v, {"error", "code"}))) : "";
}

// The ids of the "jobs" list of a reply, in order.
std::vector<std::string> JobIDs(const HttpAnswer& a) {
  // Stays empty when "jobs" is not an array, so a failed list compares equal to an empty
  // expectation rather than crashing.
  std::vector<std::string> out;
  json::Value jobs = At(Parse(a.body), {"jobs"});
  if (!jobs.IsArray()) return out;
  for (const json::Value& j : jobs.Arr()) out.emplace_back(json::TextMember(j, "id"));
  return out;
}

// A minimal job record with the four members the fake Connector stores and reports in its list and
// get replies.
json::Value Job(std::string id, std::string project, std::string kind, std::string status) {
  json::Value j = json::Value::NewObject();
  j.Obj().Set("id", json::Value::String(id));
  j.Obj().Set("projectId", json::Value::String(project));
  j.Obj().Set("kind", json::Value::String(kind));
  j.Obj().Set("status", json::Value::String(status));
  return j;
}

// The live server, one agent with one project created through the routes, and its requests.
class Jobs : public testing::AppTest {
 protected:
  // The one-compiler catalog is set before the project is created; the lock that RouteTable later
  // erases from the project's metadata only exists because of this.
  Jobs() {
    agent_ = o_.Agent();
    agent_->SetToolchains(Catalog({Compiler()}));
    HttpAnswer a =
        Call(*agent_, "POST", "/api/projects", R"({"name":"Linea 1","directory":"C:/Progetti/x"})");
    EXPECT_EQ(a.status, 201) << a.body;
    project_ = std::string(Str(At(Parse(a.body), {"project", "id"})));
    // Clearing here leaves out the calls made by project creation, so every Operations() check in
    // a test starts from that test's own requests.
    agent_->ClearCalls();
  }

  HttpAnswer Call(FakeConnector& agent, std::string method, std::string target,
                  std::string body = "") {
    // A request with no body is sent without a content type, for example the GET and DELETE calls.
    const char* type = body.empty() ? "" : "application/json";
    return o_.ProjectCall(agent, std::move(method), std::move(target), std::move(body), type);
  }
  HttpAnswer Call(std::string method, std::string target, std::string body = "") {
    return Call(*agent_, std::move(method), std::move(target), std::move(body));
  }
  std::string JobsPath() const { return "/api/projects/" + project_ + "/jobs"; }
  // Creates a job of `kind`; its id.
  std::string Create(const std::string& kind, std::string extra = "") {
    // The body is built as {"kind":"<kind>"<extra>}, so extra must start with a comma:
    // Create("package", R"(,"deliveryTarget":"web")") sends
    // {"kind":"package","deliveryTarget":"web"}. If the reply lacks job.id, the result is "".
    HttpAnswer a = Call("POST", JobsPath(), R"({"kind":")" + kind + "\"" + extra + "}");
    EXPECT_EQ(a.status, 202) << a.body;
    return std::string(Str(At(Parse(a.body), {"job", "id"})));
  }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
  std::string project_;
};

TEST_F(Jobs, RouteTable) {
  const std::string p = JobsPath();
  const std::string unknown = base::NewUUID();
  // Each row is a request that is refused before any compiler operation. A dot-led project id and
  // a two-segment path both give invalid_project_id. A deploy with no packageJobId and a deploy
  // with an unknown one both give package_required.
  struct Case {
    std::string method, target, body;
    int status;
    std::string code;
  } cases[] = {
      {"GET", "/api/projects/.p/jobs", "", 400, kCodeInvalidProjectID},
      {"GET", "/api/projects/a/b/jobs", "", 400, kCodeInvalidProjectID},
      {"PUT", p, "{}", 405, kCodeMethodNotAllowed},
      {"POST", p, "[]", 400, kCodeInvalidJSON},
      {"POST", p, R"({"kind":"compile"})", 400, kCodeInvalidJobKind},
      {"POST", p, R"({"kind":"manager-update"})", 409, kCodeManagerConfirmation},
      {"POST", p, R"({"kind":"build","connectorId":"other"})", 403, kCodeSessionRequired},
      {"POST", p, R"({"kind":"build","profileId":"nope"})", 400, kCodeProfileNotFound},
      {"POST", p, R"({"kind":"build","deliveryTarget":"cloud"})", 400, kCodeInvalidDeliveryTarget},
      {"POST", p, R"({"kind":"deploy"})", 409, kCodePackageRequired},
      {"POST", p, R"({"kind":"deploy","packageJobId":")" + unknown + "\"}", 409,
       kCodePackageRequired},
      {"GET", "/api/jobs/not-a-job", "", 400, kCodeInvalidJobID},
      {"GET", "/api/jobs/" + unknown, "", 404, kCodeJobNotFound},
      {"PUT", "/api/jobs/" + unknown, "", 404, kCodeJobNotFound},
      {"DELETE", "/api/jobs/" + unknown + "/history", "", 404, kCodeJobNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
  }
  // None of these reached a compiler operation.
  for (const std::string& op : agent_->Operations()) EXPECT_EQ(op, "projects.read");

  // A Manager kind never reaches the compiler checks: no compiler lock needed.
  auto stored = agent_->Project(project_);
  // With toolchain.lock removed, the two calls below show that Manager kinds are checked before
  // the compiler lock, while a build now stops at toolchain_lock_required.
  ASSERT_TRUE(stored);
  stored->metadata.erase("toolchain.lock");
  agent_->PutProject(project_, *stored);
  EXPECT_EQ(CodeOf(Call("POST", p, R"({"kind":"manager-update"})")), kCodeManagerConfirmation);
  HttpAnswer a = Call("POST", p, R"({"kind":"build"})");
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(CodeOf(a), kCodeToolchainLockRequired);

  // The session is bound before the path is examined; a history path of another method is not
  // served here.
  testsupport::HttpCall bare;
  // The call goes out without a project session. An invalid project path then gets 403 rather than
  // the 400 from the table, which shows the session is checked first.
  bare.method = "GET";
  bare.target = "/api/projects/.p/jobs";
  EXPECT_EQ(testsupport::Http(o_.address(), bare).status, 403);
  agent_->ClearCalls();
  // GET on a history path falls outside these routes, and no Connector operation is sent.
  EXPECT_NE(Call("GET", "/api/jobs/" + unknown + "/history").status, 200);
  EXPECT_TRUE(agent_->Operations().empty());
}

TEST_F(Jobs, ListWithAndWithoutTheCompiler) {
  const std::string manager = base::NewUUID(), compiler = base::NewUUID();
  agent_->PutJob(Job(manager, project_, "manager-update", "running"));
  agent_->PutJob(Job(compiler, project_, "build", "queued"));
  agent_->PutJob(Job(base::NewUUID(), "other-project", "build", "queued"));

  // With this compiler state no compiler.jobs.list is sent, so only the Manager job of this
  // project is listed. The job of another project is filtered out either way.
  agent_->SetCompiler(false, true);
  HttpAnswer a = Call("GET", JobsPath());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(JobIDs(a), std::vector<std::string>{manager});
  EXPECT_EQ(Str(At(Parse(a.body), {"executionHost"})), "connector");
  EXPECT_TRUE(At(Parse(a.body), {"compilerInstalled"}).AsBool());
  EXPECT_EQ(agent_->Operations(),
            (std::vector<std::string>{"projects.read", "manager.jobs.list", "compiler.status"}));
  // The Manager job is now known to this session.
  EXPECT_EQ(Call("GET", "/api/jobs/" + manager).status, 200);
  // Only jobs named in a reply enter the table. The compiler job was not listed, so it is still
  // unknown to the session.
  EXPECT_EQ(Call("GET", "/api/jobs/" + compiler).status, 404);

  agent_->SetCompiler(true, true);
  agent_->ClearCalls();
  a = Call("GET", JobsPath());
  ASSERT_EQ(a.status, 200) << a.body;
  // The compiler jobs come first in the list, ahead of the Manager ones.
  EXPECT_EQ(JobIDs(a), (std::vector<std::string>{compiler, manager}));
  EXPECT_EQ(agent_->Operations(),
            (std::vector<std::string>{"projects.read", "manager.jobs.list", "compiler.status",
                                      "compiler.jobs.list"}));
  EXPECT_EQ(Call("GET", "/api/jobs/" + compiler).status, 200);
  // A queued compiler job that has been recorded counts as active for its project.
  EXPECT_TRUE(testing::Access::Jobs(o_.app()).projectHasActiveJobs(agent_->id(), project_));

  // A list whose second job belongs to another project records none of them.
  const std::string first = base::NewUUID();
  // The fake's list now names one job of this project and one of another project. The whole reply
  // is refused with job_scope_invalid, and even the valid first job is not recorded.
  agent_->On("compiler.jobs.list", Behaviour::Answer([&](const json::Value&) {
               json::Value jobs = json::Value::NewArray();
               jobs.Arr().push_back(Job(first, project_, "build", "queued"));
               jobs.Arr().push_back(Job(base::NewUUID(), "other-project", "build", "queued"));
               json::Value v = json::Value::NewObject();
               v.Obj().Set("jobs", jobs);
               return base::Result<json::Value>(v);
             }));
  a = Call("GET", JobsPath());
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(CodeOf(a), kCodeJobScopeInvalid);
  EXPECT_EQ(Call("GET", "/api/jobs/" + first).status, 404);

  // A failing Manager list is the reply.
  agent_->On("manager.jobs.list", Behaviour::Fail("", "busy"));
  // The fake's Manager list fails with a "busy" error. The route passes this on as a 409 with the
  // manager_operation code instead of an empty list.
  a = Call("GET", JobsPath());
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(CodeOf(a), kCodeManagerOperation);
}

TEST_F(Jobs, LifeOfAJob) {
  // The recorded payload also carries members the body never gave: the profile device-1, a
  // 64-character compilerDigest and a numeric revision.
  const std::string build = Create("package", R"(,"deliveryTarget":"web")");
  ASSERT_FALSE(build.empty());
  auto calls = agent_->Calls();
  ASSERT_EQ(calls.back().operation, "compiler.jobs.create");
  const json::Value& payload = calls.back().payload;
  EXPECT_EQ(Str(At(payload, {"projectId"})), project_);
  EXPECT_EQ(Str(At(payload, {"profileId"})), "device-1");
  EXPECT_EQ(Str(At(payload, {"deliveryTarget"})), "web");
  EXPECT_EQ(Str(At(payload, {"compilerDigest"})).size(), 64u);
  EXPECT_TRUE(At(payload, {"revision"}).IsNumber());
  EXPECT_TRUE(testing::Access::Jobs(o_.app()).projectHasActiveJobs(agent_->id(), project_));
  // The table stores the profile's display name next to the job's session.
  EXPECT_EQ(testing::Access::Jobs(o_.app()).Find(build)->ProfileName, "Dispositivo 1");

  // The compiler of a project with a running job stays as it is.
  HttpAnswer a = Call("POST", "/api/projects/" + project_ + "/toolchain",
                      R"({"revision":0,"digest":")" + std::string(64, 'a') + "\"}");
  // A toolchain change for a project with an active job gets 409 project_busy.
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(CodeOf(a), "project_busy");

  // A deployment of that package carries its runtime credentials and the replacement.
  const std::string deploy =
      Create("deploy", R"(,"packageJobId":")" + build + R"(","projectReplacement":{"x":1})");
  // The deploy payload names the package job, carries a runtimeCredentials array and passes
  // projectReplacement through unchanged.
  calls = agent_->Calls();
  EXPECT_EQ(Str(At(calls.back().payload, {"packageJobId"})), build);
  EXPECT_TRUE(At(calls.back().payload, {"runtimeCredentials"}).IsArray());
  EXPECT_TRUE(At(calls.back().payload, {"projectReplacement", "x"}).IsNumber());

  // The fake reports the package as queued, DELETE answers with the cancelled job, and PATCH is
  // not an allowed method.
  a = Call("GET", "/api/jobs/" + build);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(At(Parse(a.body), {"job", "status"})), "queued");
  a = Call("DELETE", "/api/jobs/" + build);
  EXPECT_EQ(Str(At(Parse(a.body), {"job", "status"})), "cancelled");
  a = Call("PATCH", "/api/jobs/" + build, "{}");
  EXPECT_EQ(a.status, 405);

  // An unconfirmed history removal keeps the entry.
  agent_->On("compiler.jobs.remove", Behaviour::Answer([](const json::Value&) {
               json::Value v = json::Value::NewObject();
               v.Obj().Set("removed", json::Value::String(base::NewUUID()));
               return base::Result<json::Value>(v);
             }));
  // The fake confirms removal with a fresh UUID instead of the job's id. The route cannot confirm
  // it, answers 500 operation_failed, and keeps the entry in the table.
  a = Call("DELETE", "/api/jobs/" + build + "/history");
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_EQ(CodeOf(a), kCodeOperationFailed);
  EXPECT_EQ(Call("GET", "/api/jobs/" + build).status, 200);
  // Clearing the override restores the fake's default behaviour for compiler.jobs.remove.
  agent_->Clear("compiler.jobs.remove");
  // The table knows a job by the Connector's own text only.
  EXPECT_EQ(Call("DELETE", "/api/jobs/{" + build + "}/history").status, 404);
  // A braced id gave 404 on the line above. The plain id is removed with a confirmation, and the
  // job then disappears from the table.
  a = Call("DELETE", "/api/jobs/" + build + "/history");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Call("GET", "/api/jobs/" + build).status, 404);

  // A Connector that times out or goes offline is the reply; the table stays.
  agent_->On("compiler.jobs.get", Behaviour::Fail("", "gone"));
  // A failing compiler.jobs.get becomes 409 connector_file_error, but the deploy job stays
  // recorded.
  a = Call("GET", "/api/jobs/" + deploy);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(CodeOf(a), kCodeConnectorFileError);
  EXPECT_TRUE(testing::Access::Jobs(o_.app()).Find(deploy));
}

// Runtime credentials are records: a deployment sends each with its keys in the order of its
// fields, among the sorted keys of the payload.
TEST_F(Jobs, DeployCarriesRuntimeCredentialsInTheirFieldOrder) {
  auto cred = json::Parse(R"({"username":"plc-user","password":"pw <1>"})");
  // put returns the record's info. Its id becomes the connection's credentialRef below, which ties
  // machine M1, through connection C1, to this credential.
  auto info = testing::Access::Vault(o_.app())->put("PLC", "opcua", *cred);
  ASSERT_TRUE(info.has_value());
  testsupport::FakeProject p = *agent_->Project(project_);
  json::Value doc = Parse(*p.metadata.at("project.json"));
  doc.Obj().Set("lines", Parse(R"([{"id":"L1","name":"Linea","config":{}}])"));
  doc.Obj().Set("machines", Parse(R"([{"id":"M1","name":"Pressa","lineId":"L1","position":0,)"
                                  R"("connectionId":"C1","config":{"schemaVersion":1,)"
                                  R"("title":"Pressa","signals":[],"commands":[],)"
                                  R"("components":[],"options":{"configuration":{}}}}])"));
  doc.Obj().Set("connections", Parse(R"([{"id":"C1","name":"PLC","endpointUrl":)"
                                     R"("opc.tcp://plc:4840","credentialRef":")" +
                                     info->id + R"("}])"));
  // The edited document is written back to the fake, so the package and deploy read the new
  // connections.
  p.metadata["project.json"] = testing::Text(doc);
  agent_->PutProject(project_, p);

  const std::string package = Create("package");
  ASSERT_FALSE(package.empty());
  Create("deploy", R"(,"packageJobId":")" + package + "\"");
  const auto calls = agent_->Calls();
  ASSERT_EQ(calls.back().operation, "compiler.jobs.create");
  const std::string& text = calls.back().text;
  EXPECT_NE(text.find(R"(,"profileId":"device-1","projectId":")" + project_ +
                      R"(","revision":0,"runtimeCredentials":[{"ref":")" + info->id +
                      R"(","type":"opcua","username":"plc-user","password":"pw \u003c1\u003e"}]})"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with(R"({"compilerDigest":")")) << text;
}

TEST_F(Jobs, OwnershipAcrossSessions) {
  const std::string mine = Create("package");
  auto other = o_.Agent(Named("Altro"));
  ASSERT_TRUE(other);
  // The second agent gets a copy of the project, so its project reads succeed and only job
  // ownership differs.
  other->PutProject(project_, *agent_->Project(project_));

  // Another session reaches neither the job nor a deployment of its package.
  HttpAnswer a = Call(*other, "GET", "/api/jobs/" + mine);
  // To another session, a job of this session gets the same answer as an unknown id.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(CodeOf(a), kCodeJobNotFound);
  // The package belongs to the first session, so the second session's deploy of it fails with
  // package_required.
  a = Call(*other, "POST", JobsPath(), R"({"kind":"deploy","packageJobId":")" + mine + "\"}");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(CodeOf(a), kCodePackageRequired);

  // Its Connector naming the job refuses its whole list.
  other->SetCompiler(true, true);
  other->PutJob(agent_->Job(mine));
  a = Call(*other, "GET", JobsPath());
  EXPECT_EQ(a.status, 403) << a.body;
  EXPECT_EQ(CodeOf(a), kCodeJobOwner);
  EXPECT_EQ(testing::Access::Jobs(o_.app()).Find(mine)->Session, agent_->id());
}

TEST_F(Jobs, PreviewPayloads) {
  struct Case {
    std::string body;
    int status;
    std::string code = "";
    std::string mode = "", policy = "";  // of the payload when created
    bool confirm = false;
  } cases[] = {
      {R"({"kind":"preview"})", 202, "", "simulation", "", false},
      {R"({"kind":"preview","mode":"Control"})", 400, kCodeInvalidPreviewMode},
      {R"({"kind":"preview","mode":"control","runtimeAuthentication":{"username":"a","password":"b"}})",
       409, kCodePreviewHandover},
      {R"({"kind":"preview","mode":"control","confirmation":true,
           "runtimeAuthentication":{"username":"a","password":"b","panelToken":""}})",
       202, "", "control", "maintenance", true},
      {R"({"kind":"preview","mode":"control","controlPolicy":"parallel",
           "runtimeAuthentication":{"username":"a","password":"b","panelToken":"t"}})",
       202, "", "control", "parallel", false},
      {R"({"kind":"preview","mode":"control","controlPolicy":"parallel",
           "runtimeAuthentication":{"username":"a","password":""}})",
       409, kCodeRuntimeAuthRequired},
      {R"({"kind":"preview","mode":"control","confirmControl":true,
           "runtimeAuthentication":{"username":"a"}})",
       409, kCodeRuntimeAuthRequired},
      {R"({"kind":"preview","mode":"control","controlPolicy":"shared"})", 400,
       kCodePreviewPolicyInvalid},
      {R"({"kind":"preview","draft":{"id":"another"}})", 409, kCodePreviewScopeChanged},
  };
  // The rows cover these cases. Mode is case-sensitive, and the default mode is simulation with no
  // policy. Control without confirmation needs handover. Confirmed control becomes maintenance
  // with confirmControl true. Parallel needs a non-empty password, and a username alone is also
  // refused. "shared" is not a policy, and a draft with another id changes the scope.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    agent_->ClearCalls();
    HttpAnswer a = Call("POST", JobsPath(), c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    // A refused body never gets past reading the project.
    if (c.status != 202) {
      EXPECT_EQ(agent_->Operations(), std::vector<std::string>{"projects.read"});
      continue;
    }
    const json::Value p = agent_->Calls().back().payload;
    EXPECT_EQ(Str(At(p, {"mode"})), c.mode);
    EXPECT_EQ(Str(At(p, {"controlPolicy"})), c.policy);
    EXPECT_EQ(At(p, {"confirmControl"}).IsBool() && At(p, {"confirmControl"}).AsBool(), c.confirm);
    // Every created preview gets a credentials object and a historyMedia object, including
    // simulation with no runtime authentication.
    EXPECT_TRUE(At(p, {"credentials"}).IsObject());
    EXPECT_TRUE(At(p, {"historyMedia"}).IsObject());
    if (c.mode == "control") {
      EXPECT_EQ(Str(At(p, {"runtimeAuthentication", "username"})), "a");
      // The panelToken reaches the payload only under the parallel policy. The empty token sent in
      // the maintenance row is dropped.
      EXPECT_EQ(At(p, {"runtimeAuthentication", "panelToken"}).IsNull(), c.policy != "parallel");
    } else {
      EXPECT_TRUE(At(p, {"runtimeAuthentication"}).IsNull());
    }
  }
  // The bodies above carried passwords, yet no "password" key appears in the server log.
  EXPECT_EQ(o_.Log().find("\"password\""), std::string::npos);
}

TEST_F(Jobs, PreviewCredentialsComeFromTheVault) {
  auto cred = json::Parse(R"({"username":"u","password":"pw"})");
  auto info = testing::Access::Vault(o_.app())->put("PLC", "opcua", *cred);
  ASSERT_TRUE(info.has_value());
  auto document = json::Parse(R"({"profiles":[{"id":"d"}],"lines":[{"id":"L"}],
      "machines":[{"id":"M","lineId":"L","connectionId":"C"}],
      "connections":[{"id":"C","credentialRef":")" +
                              info->id + R"("}]})");
  ASSERT_TRUE(document.has_value());
  JobRoutes& routes = testing::Access::JobRoutesOf(o_.app());
  // The result is keyed by credential ref, and each entry holds the vault record's fields.
  auto creds = routes.previewCredentials(*document, "d");
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ(Str(At(*creds, {info->id, "password"})), "pw");
  // A ref the vault does not hold fails with credential_not_found, and an unknown profile fails
  // too.
  document->Find("connections")->Arr()[0].Obj().Set("credentialRef", json::Value::String("gone"));
  creds = routes.previewCredentials(*document, "d");
  ASSERT_FALSE(creds.has_value());
  EXPECT_EQ(AsAPIError(creds.error())->Code, kCodeCredentialNotFound);
  EXPECT_FALSE(routes.previewCredentials(*document, "nope").has_value());
}

TEST_F(Jobs, DraftUpdates) {
  const std::string job = Create("preview");
  const std::string draft = *agent_->Project(project_)->metadata.at("project.json");
  const std::string path = "/api/jobs/" + job + "/preview/draft";
  // By default the draft is the saved project.json text; the second argument replaces it.
  auto body = [&](std::string revision, std::string project = "") {
    return R"({"project":)" + (project.empty() ? draft : project) + R"(,"revision":)" + revision +
           "}";
  };
  struct Case {
    std::string method, target, body;
    int status;
    std::string code;
  } cases[] = {
      {"PUT", "/api/jobs/not-a-job/preview/draft", body("1"), 405, kCodeMethodNotAllowed},
      {"POST", path, body("1"), 405, kCodeMethodNotAllowed},
      {"PUT", "/api/jobs/" + base::NewUUID() + "/preview/draft", body("1"), 404,
       kCodePreviewNotLive},
      {"PUT", path, body("0"), 400, kCodePreviewScopeChanged},
      {"PUT", path, body("1.5"), 400, kCodePreviewScopeChanged},
      {"PUT", path, body("\"3\""), 400, kCodePreviewScopeChanged},
      {"PUT", path, body("1", R"({"id":"other"})"), 400, kCodePreviewScopeChanged},
      {"PUT", path, "[]", 400, kCodeInvalidJSON},
  };
  // Every refused case sends no operation. A non-PUT or invalid job path gets 405, an unknown job
  // gets preview_not_live, and revision 0, 1.5, "3" or a project with another id get
  // preview_scope_changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 40));
    agent_->ClearCalls();
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_TRUE(agent_->Operations().empty());
  }
  // Revision 2.0 is accepted and forwarded as compiler.preview.draft with revision 2, along with
  // credentials and historyMedia like a new preview.
  HttpAnswer a = Call("PUT", path, body("2.0"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(At(Parse(a.body), {"job", "id"})), job);
  const json::Value p = agent_->Calls().back().payload;
  EXPECT_EQ(agent_->Calls().back().operation, "compiler.preview.draft");
  EXPECT_EQ(number(At(p, {"revision"})).value, 2);
  EXPECT_TRUE(At(p, {"credentials"}).IsObject());
  EXPECT_TRUE(At(p, {"historyMedia"}).IsObject());

  // Another session's draft for the job is refused as if the job were unknown.
  auto other = o_.Agent(Named("Altro"));
  ASSERT_TRUE(other);
  // Another session's draft gets the same 404 preview_not_live as an unknown job.
  a = Call(*other, "PUT", path, body("2"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(CodeOf(a), kCodePreviewNotLive);
}

// The table lives in memory only: a server started again on the same data folder knows no job,
// so neither the old session nor its project can reach one until a Connector names it again.
TEST(JobTableLife, RestartForgetsEveryJob) {
  testsupport::TempDir data;
  // Both servers put DataRoot in the same temporary folder, so only the in-memory table differs
  // between runs.
  auto same_data = [&data](Options& o, const testsupport::TempDir&) {
    o.DataRoot = data.Join("data");
  };
  const std::string id = base::NewUUID();
  // Each run starts a fresh server and agent. The agent already reports the running job, yet the
  // table does not know it until a list names it.
  auto run = [&](bool first) {
    LiveOstrel o(testing::FastLimits(), same_data);
    auto agent = o.Agent();
    testsupport::FakeProject p;
    p.metadata = {{"project.json", R"({"id":"p1","name":"Linea"})"}};
    agent->PutProject("p1", std::move(p));
    agent->SetCompiler(true, true);
    agent->PutJob(Job(id, "p1", "build", "running"));
    JobTable& table = testing::Access::Jobs(o.app());
    EXPECT_FALSE(table.Find(id).has_value());
    EXPECT_FALSE(table.projectHasActiveJobs(agent->id(), "p1"));
    HttpAnswer a = o.ProjectCall(*agent, "GET", "/api/jobs/" + id, "", "");
    EXPECT_EQ(a.status, 404) << a.body;
    EXPECT_EQ(CodeOf(a), kCodeJobNotFound);
    // The second run stops here: the job recorded in the first run is unknown to the new server.
    if (!first) return;
    // Listing names the job; from then on it is this session's.
    a = o.ProjectCall(*agent, "GET", "/api/projects/p1/jobs", "", "");
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(table.Find(id).has_value());
    EXPECT_TRUE(table.projectHasActiveJobs(agent->id(), "p1"));
    EXPECT_EQ(o.ProjectCall(*agent, "GET", "/api/jobs/" + id, "", "").status, 200);
  };
  run(true);
  run(false);
}

}  // namespace
}  // namespace app
