/*
 * Drives App::ServeHTTP with recorded requests, and once with a real server, to pin the front's
 * rules. These cover the host and origin allow-lists, the bearer token, preflight, the fixed
 * routes, the busy and trial-release gates, progress tracking, failure logging and the answers to
 * routes that throw. FrontTest builds an App from AppTest's options plus a temporary editor build,
 * and Do sends one request with a chosen host, TLS flag and headers into a Recorder. Internal
 * state is reached through testing::Access: the options, the activity table and its lock,
 * operation records and route registration. Test routes are registered in the projects family, so
 * they run only after the front's gates.
 */
#include "app/front.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/operations/progress.h"
#include "app/selfupdate/activity_table.h"
#include "app/services/api/reply.h"
#include "app/testing/fixture.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/http/testing/recorder.h"
#include "core/http/testing/testclient.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "gtest/gtest.h"
#include "tests/support/eventually.h"
#include "tests/support/matchers.h"
#include "vo/version.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::IsOk;

// The token BearerToken and the logging tests configure; they also search the log for it to show
// it never lands there.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
// The editor's index, served wherever a request falls through to the editor;
// RoutePendingAndFallThrough compares bodies against it.
constexpr char kIndexHTML[] = "<!doctype html><title>editor</title>";
// A lowercase UUID for X-Vorn-Operation; ProgressTracking sends the same id in upper case and gets
// a 409.
constexpr char kOperation[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The value is overwritten. The destructor unsets the variable rather than restoring an earlier
  // value, and the name pointer is kept, so it must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class FrontTest : public testing::AppTest {
 protected:
  void SetUp() override {
    // An index and one asset under ui/, so that requests falling through reach the editor's files.
    fs::create_directories(tmp_.Join("ui/assets"));
    tmp_.WriteFile("ui/index.html", kIndexHTML);
    tmp_.WriteFile("ui/assets/app.css", "body{}");
  }

  Options Base() const {
    Options o = AppTest::Base();
    o.UIDist = tmp_.Join("ui");
    return o;
  }

  // The default host is accepted without any Hosts option, so only tests that vary the host see a
  // 403.
  static http::test::Recorder Do(App& a, std::string_view method, std::string_view target,
                                 const Headers& headers = {}, std::string host = "127.0.0.1:18308",
                                 bool tls = false) {
    auto t = http::test::NewRequest(method, target);
    t.req.host = std::move(host);
    t.req.tls = tls;
    // Add keeps repeated header names as separate values.
    for (const auto& [k, v] : headers) t.req.header.Add(k, v);
    http::test::Recorder w;
    a.ServeHTTP(w, t.req);
    return w;
  }
  static http::test::Recorder Get(App& a, std::string target, Headers headers = {}) {
    return Do(a, "GET", target, headers);
  }
  // The token and a Connector session, whose secret must never reach the log.
  static Headers SessionHeaders() {
    return {{"Authorization", std::string("Bearer ") + kToken},
            {"X-Vorn-Connector", "c1"},
            {"X-Vorn-Connector-Session", "session-secret-7f3a"}};
  }
  // The headers of an answer the front makes itself, and no other.
  inline static const std::set<std::string> kFrontHeaders = {"cache-control", "content-type",
                                                             "x-content-type-options"};
  static std::set<std::string> HeaderNames(const http::Header& h) {
    std::set<std::string> out;
    // Names are lowercased so the comparison ignores the case the writer used.
    for (const auto& [name, value] : h.fields()) out.insert(base::ToLowerASCII(name));
    return out;
  }
  std::string LogPath() const { return tmp_.Join("data/logs/app.log"); }
  // The log's "request failed" lines so far.
  std::vector<json::Value> FailedRequests() const {
    std::vector<json::Value> out;
    std::ifstream in(LogPath());
    // Every log line must parse as JSON; a line that does not fails the test and is skipped.
    for (std::string line; std::getline(in, line);) {
      auto v = json::Parse(line);
      EXPECT_THAT(v, IsOk()) << line;
      if (v && json::TextMember(*v, "msg") == "request failed") out.push_back(*v);
    }
    return out;
  }
};

TEST_F(FrontTest, EveryAnswerCarriesTheSecurityHeaders) {
  App& a = Make(Base());
  struct Case {
    std::string method, target, host;
  };
  // The cases cover a host refusal, a pending API route, an editor miss and a preflight; all carry
  // the headers.
  const Case cases[] = {{"GET", "/health", "127.0.0.1:18308"},
                        {"GET", "/health", "evil"},
                        {"GET", "/api/nothing", "127.0.0.1:18308"},
                        {"GET", "/nothing.js", "127.0.0.1:18308"},
                        {"OPTIONS", "/api/x", "127.0.0.1:18308"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.host);
    auto w = Do(a, c.method, c.target, {}, c.host);
    // A non-zero status shows that every case was answered.
    EXPECT_NE(w.status, 0);
    EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.sent.Get("Cache-Control"), "no-store");
  }
}

TEST_F(FrontTest, HostCheck) {
  Options o = Base();
  o.Hosts = {"Ostrel.Example"};
  App& a = Make(o);
  struct Case {
    std::string host;
    bool allowed;
  };
  // A bare "::1" passes, but "[::1]" without a port keeps its brackets and is refused. A trailing
  // dot, an extra colon or an empty host is refused as well.
  const Case cases[] = {
      {"127.0.0.1:18308", true},
      {"LOCALHOST:18308", true},
      {"localhost", true},
      {"[::1]:18308", true},
      {"ostrel.EXAMPLE:443", true},
      {"[::1]", false},
      {"::1", true},
      {"evil.example:18308", false},
      {"", false},
      {"localhost.:18308", false},
      {"127.0.0.1:1:2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto w = Do(a, "GET", "/health", {}, c.host);
    if (c.allowed) {
      EXPECT_EQ(w.status, 200);
    } else {
      EXPECT_EQ(w.status, 403);
      EXPECT_EQ(w.body, ErrorBody(kCodeHostNotAllowed, kMsgHostNotAllowed));
    }
  }
}

TEST_F(FrontTest, OriginCheck) {
  Options o = Base();
  o.Origins = {"https://app.example"};
  App& a = Make(o);
  struct Case {
    std::string origin, host;
    bool tls;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18308", "127.0.0.1:18308", false, true},
      {"http://localhost:18308", "127.0.0.1:18308", false, false},
      {"https://127.0.0.1:18308", "127.0.0.1:18308", false, false},
      {"https://127.0.0.1:18308", "127.0.0.1:18308", true, true},
      {"http://127.0.0.1:18308", "127.0.0.1:18308", true, false},
      {"http://127.0.0.1", "127.0.0.1:18308", false, false},
      {"http://LOCALHOST:18308", "LOCALHOST:18308", false, true},
      {"http://localhost:18308", "LOCALHOST:18308", false, false},
      {"https://app.example", "127.0.0.1:18308", false, true},
      {"https://APP.example", "127.0.0.1:18308", false, false},
      {"null", "127.0.0.1:18308", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + " on " + c.host + (c.tls ? " tls" : ""));
    auto w = Do(a, "GET", "/health", {{"Origin", c.origin}}, c.host, c.tls);
    if (c.allowed) {
      EXPECT_EQ(w.status, 200);
      EXPECT_EQ(w.sent.Get("Access-Control-Allow-Origin"), c.origin);
      EXPECT_EQ(w.sent.Get("Vary"), "Origin");
      // The front sets only the origin and Vary, never credentials or a max-age.
      EXPECT_FALSE(w.sent.Has("Access-Control-Allow-Credentials"));
      EXPECT_FALSE(w.sent.Has("Access-Control-Max-Age"));
    } else {
      EXPECT_EQ(w.status, 403);
      EXPECT_EQ(w.body, ErrorBody(kCodeOriginNotAllowed, kMsgOriginNotAllowed));
      EXPECT_FALSE(w.sent.Has("Access-Control-Allow-Origin"));
    }
  }
  // No Origin header at all: no CORS headers.
  auto w = Get(a, "/health");
  EXPECT_EQ(w.status, 200);
  EXPECT_FALSE(w.sent.Has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(w.sent.Has("Vary"));
}

TEST_F(FrontTest, BearerToken) {
  Options o = Base();
  o.Token = kToken;
  App& a = Make(o);
  const std::string good = std::string("Bearer ") + kToken;
  struct Case {
    std::string method, path, authorization;
    bool project_writes;
    int want;
  };
  // The header must equal "Bearer " plus the token exactly, so a lowercase scheme, a double space,
  // an extra or missing character, or the bare token each get a 401. /health needs no token, and a
  // preflight does.
  const Case cases[] = {
      {"GET", "/health", "", false, 200},
      {"GET", "/health", "Bearer wrong", false, 200},
      {"GET", "/api/ostrel/status", "", false, 401},
      {"GET", "/api/ostrel/status", good, false, 200},
      {"GET", "/api/ostrel/status", std::string("bearer ") + kToken, false, 401},
      {"GET", "/api/ostrel/status", std::string("Bearer  ") + kToken, false, 401},
      {"GET", "/api/ostrel/status", good + "x", false, 401},
      {"GET", "/api/ostrel/status", good.substr(0, good.size() - 1), false, 401},
      {"GET", "/api/ostrel/status", kToken, false, 401},
      {"GET", "/index.html", "", false, 401},
      {"OPTIONS", "/api/ostrel/status", "", false, 401},
      {"OPTIONS", "/api/ostrel/status", good, false, 204},
      // The Connector agent's link carries its own token, but only with project writes.
      {"POST", "/api/connector-agent/preview", "", false, 401},
      {"POST", "/api/connector-agent/preview", "", true, 501},
      {"POST", "/api/connector-agent/preview/x", "", true, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " [" + c.authorization + "]");
    // The option is changed in place on the same App between cases.
    testing::Access::AppOptions(a).ProjectWrites = c.project_writes;
    Headers h;
    if (!c.authorization.empty()) h.push_back({"Authorization", c.authorization});
    auto w = Do(a, c.method, c.path, h);
    EXPECT_EQ(w.status, c.want);
    if (c.want == 401) {
      EXPECT_EQ(w.body, ErrorBody(kCodeAuthRequired, kMsgAuthRequired));
    }
  }
}

TEST_F(FrontTest, Preflight) {
  App& a = Make(Base());
  auto w = Do(a, "OPTIONS", "/api/projects", {{"Origin", "http://127.0.0.1:18308"}});
  EXPECT_EQ(w.status, 204);
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(w.sent.Get("Access-Control-Allow-Methods"), "GET,HEAD,POST,PUT,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(w.sent.Get("Access-Control-Allow-Headers"),
            "Content-Type,Authorization,X-Vorn-Connector,X-Vorn-Connector-Session,"
            "X-Vorn-Project-Storage,X-Vorn-Operation");
  EXPECT_EQ(w.sent.Get("Access-Control-Allow-Origin"), "http://127.0.0.1:18308");
  // A preflight is never counted as busy, not even while quiescing.
  ASSERT_TRUE(a.Platform().Quiesce());
  EXPECT_EQ(Do(a, "OPTIONS", "/api/projects").status, 204);
  a.Platform().Resume();
}

TEST_F(FrontTest, FixedRoutes) {
  Options o = Base();
  o.DesktopOwnerPID = 4242;
  App& a = Make(o);
  struct Case {
    std::string path, body;
  };
  const std::string version(vo::kVersion);
  // Bodies are compared whole, with keys in sorted order and a trailing newline.
  const Case cases[] = {
      {"/health",
       "{\"application\":\"Vorn Ostrel API\",\"engine\":\"quenn\","
       "\"ownerProcessId\":4242,\"processId\":" +
           std::to_string(::getpid()) + ",\"status\":\"ok\",\"version\":\"" + version + "\"}\n"},
      {"/api/ostrel/status",
       "{\"compilerExecution\":\"connector\",\"engine\":\"quenn\",\"migrationState\":"
       "\"source-unit\",\"projectWrites\":false,\"version\":\"" +
           version + "\"}\n"},
      {"/api/toolchains", "{\"canCapture\":false,\"toolchains\":[]}\n"},
      {"/api/shared-projects",
       "{\"capabilities\":[\"collaboration-historical-media-v1\","
       "\"collaboration-component-presentation-v1\"],\"collaborationProtocol\":1,"
       "\"ostrelId\":\"\",\"ostrelVersion\":\"" +
           version + "\",\"projects\":[]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = Get(a, c.path);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.sent.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.body, c.body);
  }
  // The switch shows in the status record.
  testing::Access::AppOptions(a).ProjectWrites = true;
  EXPECT_NE(Get(a, "/api/ostrel/status").body.find("\"projectWrites\":true"), std::string::npos);
}

TEST_F(FrontTest, SharedProjectsWithACollaborationRoot) {
  fs::create_directory(tmp_.Join("shared"));
  Options o = Base();
  o.SharedRoot = tmp_.Join("shared");
  App& a = Make(o);
  // Without project writes nothing creates the identity, and a GET never writes one.
  auto w = Get(a, "/api/shared-projects");
  EXPECT_EQ(w.status, 409);
  EXPECT_FALSE(fs::exists(tmp_.Join("shared/instance.json")));
  auto id = testing::Access::CatalogsOf(a).sharedIdentity();
  ASSERT_THAT(id, IsOk());
  w = Get(a, "/api/shared-projects");
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("\"ostrelId\":\"" + *id + "\""), std::string::npos) << w.body;

  // An identity record that cannot be read makes the whole catalog unverifiable.
  tmp_.WriteFile("shared/instance.json", "{}");
  w = Get(a, "/api/shared-projects");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, ErrorBody(kCodeSharedSnapshotInvalid, kMsgSharedSnapshotInvalid));
}

TEST_F(FrontTest, RoutePendingAndFallThrough) {
  App& a = Make(Base());
  struct Case {
    std::string method, path;
    int want;
    std::string body;  // "" for the 501 error body
  };
  // /api, /api/... and /preview/... get the 501. POST /health reaches the editor's 404. HEAD
  // misses the GET-only fixed routes, so HEAD /health gets the editor's index. Paths that only
  // resemble a route, like /apix, /preview or /Health, get the index too.
  const Case cases[] = {
      {"GET", "/api", 501, ""},
      {"GET", "/api/", 501, ""},
      {"GET", "/api/projects", 501, ""},
      {"DELETE", "/api/projects/1", 501, ""},
      {"GET", "/preview/x", 501, ""},
      {"POST", "/health", 404, "404 page not found\n"},
      {"HEAD", "/health", 200, ""},  // the editor's index.html, headers only
      {"HEAD", "/api/toolchains", 501, ""},
      {"GET", "/apix", 200, kIndexHTML},
      {"GET", "/preview", 200, kIndexHTML},
      {"GET", "/Health", 200, kIndexHTML},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto w = Do(a, c.method, c.path);
    EXPECT_EQ(w.status, c.want);
    if (c.want == 501) {
      EXPECT_EQ(w.body, ErrorBody(kCodeRoutePending, kMsgRoutePending));
    } else {
      EXPECT_EQ(w.body, c.body);
    }
  }
  // A HEAD answer carries the full index's length and content type while sending no body.
  auto head = Do(a, "HEAD", "/health");
  EXPECT_EQ(head.sent.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.sent.Get("Content-Length"), std::to_string(std::string_view(kIndexHTML).size()));
}

// Records, when the answer is written, what the application holds for the request.
class ProbeWriter : public http::test::Recorder {
 public:
  // Snapshots, at the first WriteHeader before any clean-up has run, the busy count and a copy of
  // the activity table.
  explicit ProbeWriter(App& a) : app_(a) {}
  void WriteHeader(int s) override {
    if (status == 0) {
      busy_at_write = app_.Platform().ActiveOperations();
      std::lock_guard lock(testing::Access::ActivityLock(app_));
      activities_at_write = testing::Access::Activities(app_);
    }
    Recorder::WriteHeader(s);
  }
  int busy_at_write = -1;
  std::map<std::string, ostrelUpdateActivity> activities_at_write;

 private:
  App& app_;
};

TEST_F(FrontTest, BusyGate) {
  App& a = Make(Base());
  struct Case {
    std::string method, path;
    bool counted;
    std::string label;
  };
  // Every method but GET and HEAD is counted unless the path is exactly the updates route, so
  // "/api/ostrel/updatesx" counts. A project POST gets its own label; the rest get the generic
  // one.
  const Case cases[] = {
      {"POST", "/api/projects", true, "Salvataggio o apertura progetto"},
      {"DELETE", "/x", true, "Operazione Ostrel"},
      {"PUT", "/api/ostrel/updatesx", true, "Operazione Ostrel"},
      {"GET", "/api/projects", false, ""},
      {"HEAD", "/index.html", false, ""},
      {"POST", "/api/ostrel/updates", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto t = http::test::NewRequest(c.method, c.path);
    ProbeWriter w(a);
    a.ServeHTTP(w, t.req);
    EXPECT_EQ(w.busy_at_write, c.counted ? 1 : 0);
    if (c.counted) {
      ASSERT_EQ(w.activities_at_write.size(), 1u);
      EXPECT_TRUE(w.activities_at_write.begin()->first.starts_with("request-"));
      EXPECT_EQ(w.activities_at_write.begin()->second.Label, c.label);
      EXPECT_EQ(w.activities_at_write.begin()->second.State, "running");
    } else {
      EXPECT_TRUE(w.activities_at_write.empty());
    }
    // Everything is released once the request is over.
    EXPECT_EQ(a.Platform().ActiveOperations(), 0);
    std::lock_guard lock(testing::Access::ActivityLock(a));
    EXPECT_TRUE(testing::Access::Activities(a).empty());
  }
}

TEST_F(FrontTest, QuiescingRefusesChangesOnly) {
  App& a = Make(Base());
  ASSERT_TRUE(a.Platform().Quiesce());
  struct Case {
    std::string method, path;
    int want;
  };
  // Changes get a 503; the updates route is not gated and answers 400 to its empty body; reads are
  // unaffected.
  const Case cases[] = {
      {"POST", "/api/projects", 503},
      {"PATCH", "/index.html", 503},
      {"POST", "/api/ostrel/updates", 400},  // the self-update route stays reachable
      {"GET", "/api/projects", 501},
      {"GET", "/health", 200},
      {"HEAD", "/health", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto w = Do(a, c.method, c.path);
    EXPECT_EQ(w.status, c.want);
    if (c.want == 503) {
      EXPECT_EQ(w.body, ErrorBody(kCodeRestarting, kMsgRestarting));
    }
  }
  std::lock_guard lock(testing::Access::ActivityLock(a));
  EXPECT_TRUE(testing::Access::Activities(a).empty());
  a.Platform().Resume();
}

TEST_F(FrontTest, TrialReleaseGate) {
  App& a = Make(Base());
  const std::string pointer = a.Platform().Paths.Data + "/current-release.json";
  struct Case {
    const char* env;     // nullptr: unset
    std::string record;  // "" : no pointer file
    std::string method, path;
    int want;
  };
  const std::string pending = R"({"directory":"0.8.105","pendingHealth":true})";
  const std::string healthy = R"({"directory":"0.8.105","pendingHealth":false})";
  // Only the value "1" turns the gate on. A change is then refused unless the pointer reads with
  // pendingHealth false, so a missing, non-JSON or rejected record all refuse. "true", "1 ", an
  // empty value or no variable skip the gate.
  const Case cases[] = {
      {"1", "", "POST", "/api/projects", 503},
      {"1", "not json", "POST", "/api/projects", 503},
      {"1", R"({"directory":"../x"})", "POST", "/api/projects", 503},
      {"1", pending, "POST", "/api/projects", 503},
      {"1", healthy, "POST", "/api/projects", 501},
      {"1", "", "GET", "/api/projects", 501},
      {"1", "", "POST", "/api/ostrel/updates", 400},  // the route itself: an empty body
      {"1", "", "GET", "/health", 200},
      {"true", "", "POST", "/api/projects", 501},
      {"1 ", "", "POST", "/api/projects", 501},
      {"", "", "POST", "/api/projects", 501},
      {nullptr, "", "POST", "/api/projects", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " [" + c.record + "] " + c.method + " " +
                 c.path);
    // The pointer is removed each round so one case's record never reaches the next.
    fs::remove(pointer);
    if (!c.record.empty()) std::ofstream(pointer) << c.record;
    std::unique_ptr<ScopedEnv> env;
    // Unset cases create no ScopedEnv; one that is made is destroyed at the end of the round,
    // unsetting the variable.
    if (c.env != nullptr) env = std::make_unique<ScopedEnv>(kUpdateCandidateEnv, c.env);
    auto w = Do(a, c.method, c.path);
    EXPECT_EQ(w.status, c.want);
    if (c.want == 503) {
      EXPECT_EQ(w.body, ErrorBody(kCodeUpdateStarting, kMsgUpdateStarting));
    }
    // Every case ends with nothing held, whether it was refused or answered.
    EXPECT_EQ(a.Platform().ActiveOperations(), 0);
  }
}

TEST_F(FrontTest, ProgressTracking) {
  App& a = Make(Base());
  const Headers session = {{"X-Vorn-Connector", "c1"}, {"X-Vorn-Connector-Session", "s1"}};
  Headers bad = session;
  // The upper-case id is refused by tracking after the busy gate; the deferred release still runs,
  // leaving no operation or activity.
  bad.push_back({"X-Vorn-Operation", "0F8FAD5B-D9CB-469F-A165-70867728950E"});
  auto w = Do(a, "POST", "/api/shared-projects/p/push", bad);
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, ErrorBody(kCodeOperationBusy, kMsgOperationBusy));
  EXPECT_EQ(a.Platform().ActiveOperations(), 0);
  {
    std::lock_guard lock(testing::Access::ActivityLock(a));
    EXPECT_TRUE(testing::Access::Activities(a).empty());
  }

  // A tracked request answered by the front itself: its 501 goes through the tracking writer,
  // so the operation ends as failed.
  Headers good = session;
  good.push_back({"X-Vorn-Operation", kOperation});
  w = Do(a, "POST", "/api/shared-projects/p/push", good);
  EXPECT_EQ(w.status, 501);
  // The snapshot is read with the same Connector session, which owns the record.
  auto snap = Get(a, std::string("/api/operations/") + kOperation, session);
  EXPECT_EQ(snap.status, 200);
  EXPECT_NE(snap.body.find("\"status\":\"failed\""), std::string::npos) << snap.body;
  // The same identifier again is refused while its record lives.
  EXPECT_EQ(Do(a, "POST", "/api/shared-projects/p/push", good).status, 409);
}

// The cause of a 500 stays in the log under an identifier of its own; the client gets the generic
// answer and no identifier, and the log keeps nothing of the request's tokens or query.
TEST_F(FrontTest, TheCauseOfA500IsLoggedWithTheRequestIdentifier) {
  Options o = Base();
  o.Token = kToken;
  App& a = Make(o);
  constexpr char kCause[] = "history object 1f2e3d truncated";
  // sendError with an error of code 0 produces the generic 500 that is logged. Refuse produces a
  // 409 that logs nothing.
  class Failing : public Routes {
   public:
    bool Serve(http::ResponseWriter& w, http::Request& r) override {
      if (r.path == "/api/fails") {
        sendError(w, base::Error{kCause, 0, {}});
      } else if (r.path == "/api/refuses") {
        Refuse(w, 409, "project_busy", "Progetto occupato");
      } else {
        return false;
      }
      return true;
    }
  } failing;
  testing::Access::Register(a, RouteFamily::kProjects, failing);
  const Headers headers = SessionHeaders();

  auto failed = Do(a, "POST", "/api/fails?key=query-secret-9c1d", headers);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, ErrorBody(kCodeOperationFailed, kMsgOperationFailed));
  // Only the front's own headers and the content type appear.
  EXPECT_EQ(HeaderNames(failed.sent), kFrontHeaders);
  auto logged = FailedRequests();
  ASSERT_EQ(logged.size(), 1u);
  const std::string id(json::TextMember(logged[0], "requestId"));
  EXPECT_TRUE(base::IsUUIDText(id)) << id;
  EXPECT_EQ(json::TextMember(logged[0], "level"), "ERROR");
  EXPECT_EQ(json::TextMember(logged[0], "method"), "POST");
  EXPECT_EQ(json::TextMember(logged[0], "path"), "/api/fails");
  EXPECT_EQ(json::TextMember(logged[0], "error"), kCause);
  const std::string whole = testsupport::ReadWholeFile(LogPath());
  // Neither the bearer token, the session secret nor the query value may appear anywhere in the
  // log.
  for (const char* secret : {kToken, "session-secret-7f3a", "query-secret-9c1d"}) {
    EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
  }

  // Refusals and answers that succeed log nothing; every failed request has its own identifier.
  EXPECT_EQ(Do(a, "POST", "/api/refuses", headers).status, 409);
  EXPECT_EQ(Get(a, "/health").status, 200);
  EXPECT_EQ(Do(a, "POST", "/api/fails", headers).status, 500);
  logged = FailedRequests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(json::TextMember(logged[1], "path"), "/api/fails");
  EXPECT_TRUE(base::IsUUIDText(json::TextMember(logged[1], "requestId")));
  // Each request makes its own writer, so each failure gets a new identifier.
  EXPECT_NE(json::TextMember(logged[1], "requestId"), id);
}

// A route that throws is logged like any failed request, under an identifier of its own and
// without the request's query, headers or body. Before anything went out the client gets the
// API's 500 with the front's own headers only (not the Content-Length the route had set); after,
// the answer is cut off. Either way the request's clean-ups have run.
TEST_F(FrontTest, ARouteThatThrowsIsAnsweredAndLogged) {
  Options o = Base();
  o.Token = kToken;
  App& a = Make(o);
  static constexpr char kCause[] = "compile pool: out of memory";
  class Throwing : public Routes {
   public:
    bool Serve(http::ResponseWriter& w, http::Request& r) override {
      constexpr std::string_view kPrefix = "/api/throws/";
      if (!r.path.starts_with(kPrefix)) return false;
      const std::string_view when = std::string_view(r.path).substr(kPrefix.size());
      // These route headers must vanish when nothing went out yet.
      w.header().Set("Content-Length", "99999");
      w.header().Set("Content-Disposition", "attachment; filename=\"project.tar.gz\"");
      if (when == "after-head") w.WriteHeader(202);
      if (when == "after-body") (void)w.Write("partial");
      // An int is not a std::exception, so the log records kErrUnknownException.
      if (when == "no-exception") throw 42;
      throw std::runtime_error(kCause);
    }
  } throwing;
  testing::Access::Register(a, RouteFamily::kProjects, throwing);
  const Headers headers = SessionHeaders();
  struct Case {
    std::string when;
    int status;
    std::string body;
    bool aborted;
    std::string cause;
  };
  const std::string error_body = ErrorBody(kCodeOperationFailed, kMsgOperationFailed);
  // before-writing and the int throw get a whole 500. after-head keeps the 202 already sent, and
  // after-body keeps the implied 200 and "partial"; both of these are aborted.
  const Case cases[] = {
      {"before-writing", 500, error_body, false, kCause},
      {"no-exception", 500, error_body, false, kErrUnknownException},
      {"after-head", 202, "", true, kCause},
      {"after-body", 200, "partial", true, kCause},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const size_t before = FailedRequests().size();
    const std::string path = "/api/throws/" + c.when;
    auto w = Do(a, "POST", path + "?key=query-secret-9c1d", headers);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.aborted, c.aborted);
    // Aborted answers are skipped here because the route's headers had already gone out.
    if (!c.aborted) {
      EXPECT_EQ(HeaderNames(w.sent), kFrontHeaders);
    }
    EXPECT_EQ(a.Platform().ActiveOperations(), 0);
    auto logged = FailedRequests();
    ASSERT_EQ(logged.size(), before + 1);
    const json::Value& line = logged.back();
    EXPECT_EQ(json::TextMember(line, "level"), "ERROR");
    EXPECT_EQ(json::TextMember(line, "method"), "POST");
    EXPECT_EQ(json::TextMember(line, "path"), path);
    EXPECT_EQ(json::TextMember(line, "error"), c.cause);
    const json::Value* status = line.Find("status");
    ASSERT_NE(status, nullptr);
    // The logged status is the one the client got: 500 when nothing went out, otherwise 202 or
    // 200.
    EXPECT_EQ(json::Write(*status).value_or(""), std::to_string(c.status));
    const std::string id(json::TextMember(line, "requestId"));
    EXPECT_TRUE(base::IsUUIDText(id)) << id;
    // Inserting into the set proves each identifier is distinct.
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
  const std::string whole = testsupport::ReadWholeFile(LogPath());
  for (const char* secret : {kToken, "session-secret-7f3a", "query-secret-9c1d"}) {
    EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
  }
}

// The same through a real server: the 500 is a whole answer on a connection that serves the next
// request; an answer that had begun ends with its connection, short of its end.
TEST_F(FrontTest, ARouteThatThrowsOnTheWire) {
  App& a = Make(Base());
  class Throwing : public Routes {
   public:
    bool Serve(http::ResponseWriter& w, http::Request& r) override {
      if (r.path == "/api/throws/streaming") {
        // More than the server holds back: the head and this much are on their way.
        (void)w.Write(std::string(16384, 'x'));
      } else if (r.path != "/api/throws/before-writing") {
        return false;
      }
      throw std::runtime_error("thrown");
    }
  } throwing;
  testing::Access::Register(a, RouteFamily::kProjects, throwing);
  // A real server around ServeHTTP, so the connection behaviour can be observed.
  http::testclient::Running server(
      [&a](http::ResponseWriter& w, http::Request& r) { a.ServeHTTP(w, r); });
  auto get = [](std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  };

  http::testclient::Client first(server.addr());
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.Send(get("/api/throws/before-writing")));
  auto failed = first.Read();
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, ErrorBody(kCodeOperationFailed, kMsgOperationFailed));
  // The 500 was a whole answer, so the same connection serves the next request.
  ASSERT_TRUE(first.Send(get("/health")));
  EXPECT_EQ(first.Read().status, 200);

  http::testclient::Client second(server.addr());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.Send(get("/api/throws/streaming")));
  // The head was already out, so the status is 200, but the body stops short and the connection
  // closes.
  auto cut = second.Read();
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.status, 200);
  EXPECT_TRUE(second.ReadToEOF());

  auto logged = FailedRequests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(json::TextMember(logged[0], "path"), "/api/throws/before-writing");
  EXPECT_EQ(json::TextMember(logged[1], "path"), "/api/throws/streaming");
  // Both failures are logged in order with the thrown text.
  for (const json::Value& line : logged) EXPECT_EQ(json::TextMember(line, "error"), "thrown");
}

// The 500 of a route that threw keeps what the front gave the answer, the accepted origin's
// headers included, so the page that asked can read the error; nothing the route set survives.
TEST_F(FrontTest, ARouteThatThrowsKeepsTheOriginHeaders) {
  App& a = Make(Base());
  class Throwing : public Routes {
   public:
    bool Serve(http::ResponseWriter& w, http::Request& r) override {
      if (r.path != "/api/throws") return false;
      w.header().Set("Vary", "Accept-Encoding");
      w.header().Set("Content-Length", "99999");
      throw std::runtime_error("thrown");
    }
  } throwing;
  testing::Access::Register(a, RouteFamily::kProjects, throwing);
  // This is the request's own scheme and default host, so the origin check accepts it.
  constexpr char kOrigin[] = "http://127.0.0.1:18308";
  auto w = Do(a, "POST", "/api/throws", {{"Origin", kOrigin}});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, ErrorBody(kCodeOperationFailed, kMsgOperationFailed));
  EXPECT_EQ(w.sent.Get("Access-Control-Allow-Origin"), kOrigin);
  // The route's Vary value is gone because Thrown reset the headers before adding the front's own.
  EXPECT_EQ(w.sent.Values("Vary"), std::vector<std::string_view>{"Origin"});
  EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.sent.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(w.sent.Has("Content-Length"));
}

// The clean-ups run in reverse order of registration: progress completion, activity removal,
// busy release. The probe holds the activity table while the request ends, so the request stops
// inside the activity removal; at that point its progress must be final and it must still count
// as busy (whoever waits for quiet, the updater, never sees a running entry of a finished
// request).
TEST_F(FrontTest, CleanupOrder) {
  App& a = Make(Base());
  const Headers headers = {{"X-Vorn-Connector", "c1"},
                           {"X-Vorn-Connector-Session", "s1"},
                           {"X-Vorn-Operation", kOperation}};
  // The operation's owner as this test looks it up: the Connector id and session joined by a NUL
  // byte.
  const std::string owner = std::string("c1") + '\0' + "s1";

  class ProbeOnWrite : public http::test::Recorder {
   public:
    ProbeOnWrite(App& a, std::string owner) : app_(a), owner_(std::move(owner)) {}
    void WriteHeader(int s) override {
      if (status == 0) {
        std::promise<void> locked;
        auto ready = locked.get_future();
        // The probe takes the activity lock before the head goes out, so the request's later
        // activity removal blocks on it.
        probe = std::thread([this, &locked] {
          std::lock_guard lock(testing::Access::ActivityLock(app_));
          locked.set_value();
          // The progress completes first, before the activity removal that this lock holds up:
          // once it is final the request can go no further, and must still count as busy. A
          // completion that came after the removal never shows while the lock is held.
          (void)testsupport::Eventually([&] {
            // Polls until the operation leaves "running", which happens only once the progress
            // completion has run.
            auto snap = testing::Access::Operations(app_).Get(owner_, kOperation);
            progress_in_removal = snap ? snap->Status : "";
            return !progress_in_removal.empty() && progress_in_removal != "running";
          });
          // Read while the removal is held up: the busy count must still be 1.
          busy_in_removal = app_.Platform().ActiveOperations();
        });
        // Waits until the lock is held so the probe is ahead of every clean-up.
        ready.wait();
      }
      Recorder::WriteHeader(s);
    }
    std::thread probe;
    int busy_in_removal = -1;
    std::string progress_in_removal;

   private:
    App& app_;
    std::string owner_;
  };

  auto t = http::test::NewRequest("POST", "/api/shared-projects/p/push");
  for (const auto& [k, v] : headers) t.req.header.Add(k, v);
  ProbeOnWrite w(a, owner);
  a.ServeHTTP(w, t.req);
  ASSERT_TRUE(w.probe.joinable());
  // The probe releases the lock only after its reads, which lets the removal and busy release
  // finish.
  w.probe.join();
  EXPECT_EQ(w.status, 501);
  EXPECT_EQ(w.busy_in_removal, 1);
  EXPECT_EQ(w.progress_in_removal, "failed");
  // After the probe lets go, the remaining clean-up releases the busy count.
  EXPECT_EQ(a.Platform().ActiveOperations(), 0);
}

}  // namespace
}  // namespace app
