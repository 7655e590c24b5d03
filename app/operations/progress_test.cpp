/*
 * Tests the HTTP edge of operation progress: the owner key progressOwner builds, the first-status
 * rule of progressResponse, trackOperation's choice between passing a request through and starting
 * an operation, and the GET route that reports a snapshot. TrackTest builds an app with the
 * AppTest fixture and reaches its OperationProgress and taskprogress store through
 * testing::Access. Each tracked case starts a real operation, then reads it back by owner and
 * identifier. Each case uses its own identifier so the store never sees one twice, except where
 * the repeat is the point of the case.
 */
#include "app/operations/progress.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/services/api/reply.h"
#include "app/testing/fixture.h"
#include "core/http/testing/recorder.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/taskprogress/store.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// Lowercase and hyphenated, the form the store accepts; StartErrorsComeBackUnchanged shows the
// uppercase and unhyphenated forms of the same value being refused.
constexpr char kID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Lies under kSharedProjectsPrefix, so a POST here that carries the operation header is tracked.
constexpr char kPush[] = "/api/shared-projects/p1/push";

// The session defaults to "token-1", so requests built without one share an owner; passing another
// session gives another owner, which is how the tests check that operations stay invisible across
// sessions.
http::test::TestRequest Request(std::string_view method, std::string_view target,
                                std::string_view session = "token-1") {
  auto t = http::test::NewRequest(method, target);
  t.req.header.Set("X-Vorn-Connector", "conn-1");
  t.req.header.Set("X-Vorn-Connector-Session", session);
  return t;
}

TEST(ProgressOwnerTest, JoinsSessionHeadersWithOneNul) {
  auto t = Request("GET", "/");
  // The explicit length 14 (6 for "conn-1", 1 for the NUL, 7 for "token-1") is needed because a
  // plain literal would stop at the NUL and compare against "conn-1" alone.
  EXPECT_EQ(progressOwner(t.req), std::string("conn-1\0token-1", 14));
  auto bare = http::test::NewRequest("GET", "/");
  // With neither header set both halves are empty, so the owner is just the one separator byte.
  EXPECT_EQ(progressOwner(bare.req), std::string(1, '\0'));
}

TEST(ProgressResponseTest, RecordsAndPassesOnlyTheFirstStatus) {
  http::test::Recorder inner;
  progressResponse w(inner);
  w.header().Set("X-Test", "1");
  EXPECT_EQ(inner.header().Get("X-Test"), "1");
  EXPECT_EQ(w.status(), 0);
  // 409 is stored by the compare-exchange and passed on; the 200 that follows finds a non-zero
  // status and is dropped, so both the wrapper and the recorder keep 409.
  w.WriteHeader(409);
  w.WriteHeader(200);
  ASSERT_THAT(w.Write("body"), IsOk());
  EXPECT_EQ(w.status(), 409);
  EXPECT_EQ(inner.status, 409);
  EXPECT_EQ(inner.body, "body");
  EXPECT_EQ(&w.Unwrap(), &inner);

  http::test::Recorder inner2;
  progressResponse w2(inner2);
  // No status was written, so Write first calls WriteHeader(200), and the wrapper and the recorder
  // both record 200.
  ASSERT_THAT(w2.Write("x"), IsOk());
  EXPECT_EQ(w2.status(), 200);
  EXPECT_EQ(inner2.status, 200);
}

class TrackTest : public testing::AppTest {
 protected:
  void SetUp() override { Make(Base()); }
  taskprogress::Store& Operations() { return testing::Access::Operations(*app_); }
};

TEST_F(TrackTest, UntrackedRequestsGoOnUnchanged) {
  struct Case {
    const char* method;
    const char* target;
    const char* operation;  // nullptr: no header
  };
  // Each case misses one condition of TrackedRequest: the method is GET, the header is absent or
  // empty, the path is outside both prefixes, or the path equals a prefix without its trailing
  // slash.
  const Case cases[] = {
      {"GET", kPush, kID},
      {"POST", kPush, nullptr},
      {"POST", kPush, ""},
      {"POST", "/api/projects/p1/save", kID},
      {"POST", "/api/shared-projects", kID},
      {"POST", "/api/compiler-downloads", kID},
      // The identifier is not even checked when the request is not tracked.
      {"GET", "/api/compiler-downloads/x", "not-a-uuid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto t = Request(c.method, c.target);
    if (c.operation) t.req.header.Set(kOperationHeader, c.operation);
    http::test::Recorder w;
    auto tracked = testing::Access::Progress(*app_).trackOperation(w, t.req);
    ASSERT_THAT(tracked, IsOk());
    // When the request is not tracked, the caller's own writer and request come back rather than
    // copies.
    EXPECT_EQ(tracked->w, &w);
    EXPECT_EQ(tracked->r, &t.req);
    ASSERT_TRUE(tracked->done);
    // done is an empty lambda here; calling it must still work, and the store holds nothing under
    // kID for this owner.
    tracked->done();
    EXPECT_FALSE(Operations().Get(progressOwner(t.req), kID).has_value());
  }
}

TEST_F(TrackTest, VerdictFollowsTheFirstStatus) {
  struct Case {
    const char* name;
    const char* target;
    int first, second;  // statuses written; 0: none
    bool write_only;    // a body without a status
    const char* want;
  };
  // Only a first status from 200 to 299 succeeds. "second status dropped" stays failed because
  // only 409 was kept. In "success not undone" 204 wins over 500. In "body alone" Write supplies
  // 200. In "nothing written" the status stays 0, which is outside the range, so the operation
  // fails.
  const Case cases[] = {
      {"created", kPush, 201, 0, false, "succeeded"},
      {"conflict", kPush, 409, 0, false, "failed"},
      {"second status dropped", kPush, 409, 200, false, "failed"},
      {"success not undone", "/api/compiler-downloads/c1", 204, 500, false, "succeeded"},
      {"body alone", "/api/compiler-downloads/c1", 0, 0, true, "succeeded"},
      {"nothing written", kPush, 0, 0, false, "failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[40];
    // Gives identifiers ending in a twelve-digit counter, such as
    // 00000000-0000-4000-8000-000000000000 for the first case, so each Start gets a fresh one.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n++);
    auto t = Request("POST", c.target);
    t.req.header.Set(kOperationHeader, id);
    http::test::Recorder w;
    auto tracked = testing::Access::Progress(*app_).trackOperation(w, t.req);
    ASSERT_THAT(tracked, IsOk());
    // When tracked, w and r point at the progressResponse and the request copy held in Tracked,
    // not at the caller's.
    ASSERT_NE(tracked->w, &w);
    ASSERT_NE(tracked->r, &t.req);
    EXPECT_EQ(tracked->r->path, t.req.path);
    EXPECT_EQ(tracked->r->header.Get(kOperationHeader), id);

    std::string owner = progressOwner(t.req);
    // Start registers the operation as running before the handler has written anything.
    EXPECT_EQ(Operations().Get(owner, id)->Status, "running");
    // Code below the handler reports through the request's context.
    taskprogress::Report(tracked->r->context, "copying", 3, 10, "files");
    // The copied request's context was replaced with the started operation's context, so Report
    // reaches the store and 3 of 10 shows up as Completed.
    EXPECT_EQ(Operations().Get(owner, id)->Completed, 3);
    // The same identifier under session "t2" finds nothing, because the owner includes the session
    // token.
    EXPECT_FALSE(Operations().Get(progressOwner(Request("GET", "/", "t2").req), id));

    if (c.first) tracked->w->WriteHeader(c.first);
    if (c.second) tracked->w->WriteHeader(c.second);
    if (c.write_only) {
      ASSERT_THAT(tracked->w->Write("ok"), IsOk());
    }
    tracked->done();
    // The recorder got the first status if one was written, otherwise 200 when only a body was
    // written, otherwise nothing.
    EXPECT_EQ(w.status, c.first ? c.first : (c.write_only ? 200 : 0));
    EXPECT_EQ(Operations().Get(owner, id)->Status, c.want);
  }
}

TEST_F(TrackTest, StartErrorsComeBackUnchanged) {
  struct Case {
    const char* operation;
    const char* want;
  };
  const Case cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", taskprogress::kInvalidOperationID},
      {"0f8fad5bd9cb469fa16570867728950e", taskprogress::kInvalidOperationID},
      {kID, taskprogress::kOperationExists},  // started just before
  };
  // The first start uses token-1. The loop uses "another-session", so the kID case shows that a
  // repeated identifier is refused even when the owner differs.
  auto first = Request("POST", kPush);
  first.req.header.Set(kOperationHeader, kID);
  http::test::Recorder w0;
  ASSERT_THAT(testing::Access::Progress(*app_).trackOperation(w0, first.req), IsOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto t = Request("POST", kPush, "another-session");
    t.req.header.Set(kOperationHeader, c.operation);
    http::test::Recorder w;
    auto tracked = testing::Access::Progress(*app_).trackOperation(w, t.req);
    ASSERT_THAT(tracked, FailsWith(c.want));
    // On a start error nothing reaches the response; trackOperation only returns the error.
    EXPECT_EQ(w.status, 0);
  }
}

TEST_F(TrackTest, ProgressRoute) {
  auto op = Request("POST", kPush);
  op.req.header.Set(kOperationHeader, kID);
  http::test::Recorder opw;
  auto tracked = testing::Access::Progress(*app_).trackOperation(opw, op.req);
  ASSERT_THAT(tracked, IsOk());
  taskprogress::Report(tracked->r->context, "a<b", 5, 9, "bytes");

  struct Case {
    const char* name;
    const char* method;
    std::string target;
    const char* session;
    bool handled;
    int status;
    std::string body;
  };
  const std::string path = std::string("/api/operations/") + kID;
  // The route takes everything after the prefix as the identifier, so an empty rest or an extra
  // "/x" is just an unknown identifier and gets a 404. Another session gets the same 404, a POST
  // gets 405, and a path not under the prefix, including "/api/operations" without its slash, is
  // not handled and writes nothing.
  const Case cases[] = {
      {"own operation", "GET", path, "token-1", true, 200,
       std::string("{\"id\":\"") + kID +
           R"(","phase":"a\u003cb","completed":5,"total":9,"unit":"bytes","status":"running"})"
           "\n"},
      {"other session", "GET", path, "token-2", true, 404,
       R"({"error":{"code":"operation_not_found","message":"Operazione non disponibile"}})"
       "\n"},
      {"unknown", "GET", "/api/operations/7c9e6679-7425-40de-944b-e07fc1f90ae7", "token-1", true,
       404,
       R"({"error":{"code":"operation_not_found","message":"Operazione non disponibile"}})"
       "\n"},
      {"empty identifier", "GET", "/api/operations/", "token-1", true, 404,
       R"({"error":{"code":"operation_not_found","message":"Operazione non disponibile"}})"
       "\n"},
      {"with slashes", "GET", path + "/x", "token-1", true, 404,
       R"({"error":{"code":"operation_not_found","message":"Operazione non disponibile"}})"
       "\n"},
      {"other method", "POST", path, "token-1", true, 405,
       R"({"error":{"code":"method_not_allowed","message":"Operazione non consentita"}})"
       "\n"},
      {"other path", "GET", "/api/operations", "token-1", false, 0, ""},
      {"health", "GET", "/health", "token-1", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Request(c.method, c.target, c.session);
    http::test::Recorder w;
    EXPECT_EQ(testing::Access::Progress(*app_).operationProgressRoute(w, t.req), c.handled);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    if (c.status) {
      // Error answers carry the JSON content type too, not only the 200 snapshot.
      EXPECT_EQ(w.sent.Get("Content-Type"), "application/json; charset=utf-8");
    }
  }

  // Once the tracked request has written 201 and called done, the next poll reports succeeded.
  tracked->w->WriteHeader(201);
  tracked->done();
  auto t = Request("GET", path);
  http::test::Recorder w;
  ASSERT_TRUE(testing::Access::Progress(*app_).operationProgressRoute(w, t.req));
  EXPECT_NE(w.body.find(R"("status":"succeeded")"), std::string::npos) << w.body;
}

// A tracked handler that throws has its answer replaced or cut off by the front, so its operation
// failed, whatever status it wrote before the throw.
TEST_F(TrackTest, AThrowingHandlerFails) {
  // Depending on the path suffix, it writes 201 or a body (which brings an implicit 200) before
  // throwing, so each case throws after a different amount of the answer has gone out.
  class Throwing : public Routes {
   public:
    bool Serve(http::ResponseWriter& w, http::Request& r) override {
      if (r.path.ends_with("/after-head")) w.WriteHeader(201);
      if (r.path.ends_with("/after-body")) (void)w.Write("{");
      throw std::runtime_error("out of memory");
    }
  } throwing;
  // Registered under the shared-projects family, so POSTs to "/api/shared-projects/p1/..." reach
  // it through ServeHTTP with tracking applied.
  testing::Access::Register(*app_, RouteFamily::kSharedProjects, throwing);
  struct Case {
    const char* when;
    int status;  // what the client got
  };
  // The client sees 500 only when nothing had been sent before the throw. Otherwise the status
  // already written stays, yet the poll still reports failed, because done sees more uncaught
  // exceptions than when tracking began.
  const Case cases[] = {
      {"before-head", 500},
      {"after-head", 201},
      {"after-body", 200},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n++);
    auto t = Request("POST", std::string("/api/shared-projects/p1/") + c.when);
    t.req.header.Set(kOperationHeader, id);
    http::test::Recorder w;
    app_->ServeHTTP(w, t.req);
    EXPECT_EQ(w.status, c.status);

    // The poll uses the same default session, so it reaches the operation the throwing request
    // started.
    auto poll = Request("GET", std::string(kOperationsPrefix) + id);
    http::test::Recorder pw;
    app_->ServeHTTP(pw, poll.req);
    ASSERT_EQ(pw.status, 200) << pw.body;
    auto snapshot = json::Parse(pw.body);
    ASSERT_THAT(snapshot, IsOk());
    EXPECT_EQ(json::TextMember(*snapshot, "status"), "failed");
  }
}

}  // namespace
}  // namespace app
