/*
 * Tests how JobActive classifies job records, how JobTable records a Connector reply all or
 * nothing, how it checks owners and keeps fields across refreshes, and how the preview cookie
 * store stays bounded. Each test builds its own JobTable, and Parsed turns literal JSON into
 * values.
 */
#include "app/services/devices/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/services/api/reply.h"
#include "core/json/parse.h"
#include "tests/support/app/api_matchers.h"

namespace app {
namespace {

using testsupport::HasAPIError;

// Two well-formed UUIDs used as job ids, since rememberJobs refuses an id that is not a UUID.
constexpr char kA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A parse failure becomes a test failure and yields a default Value, so the remaining checks still
// run.
json::Value Parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The cases show the rule: queued, running and cancelling are active. Succeeded is active only
// while "preview" is an object whose "stopped" is not boolean true, so a string "true" still
// counts as live and a null preview counts as stopped. Failed and cancelled stay inactive even
// with a live preview.
TEST(JobActive, ByStatusAndPreview) {
  struct Case {
    const char* job;
    bool active;
  } cases[] = {
      {R"({"status":"queued"})", true},
      {R"({"status":"running"})", true},
      {R"({"status":"cancelling"})", true},
      {R"({"status":"failed"})", false},
      {R"({"status":"cancelled","preview":{"stopped":false}})", false},
      {R"({"status":"succeeded"})", false},
      {R"({"status":"succeeded","preview":{"stopped":false}})", true},
      {R"({"status":"succeeded","preview":{}})", true},
      {R"({"status":"succeeded","preview":{"stopped":"true"}})", true},
      {R"({"status":"succeeded","preview":{"stopped":true}})", false},
      {R"({"status":"succeeded","preview":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    EXPECT_EQ(JobActive(Parsed(c.job)), c.active);
  }
}

TEST(JobTable, RefusedRepliesRecordNothing) {
  JobTable t;
  const std::string first =
      std::string(R"({"id":")") + kA + R"(","projectId":"p","status":"running"})";
  struct Case {
    std::string reply;
    int status;
    const char* code;
  } cases[] = {
      {R"({"jobs":[)" + first + R"(,{"id":")" + kB + R"(","projectId":"q"}]})", 409,
       kCodeJobScopeInvalid},
      {R"({"jobs":[)" + first + R"(,"text"]})", 409, kCodeJobScopeInvalid},
      {R"({"jobs":[)" + first + R"(],"job":{"id":"not-a-uuid","projectId":"p"}})", 409,
       kCodeJobScopeInvalid},
      {R"({"job":{"id":7,"projectId":"p"}})", 409, kCodeJobScopeInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_THAT(t.rememberJobs("s1", "p", Parsed(c.reply), nullptr), HasAPIError(c.status, c.code));
    EXPECT_FALSE(t.Find(kA));
    EXPECT_FALSE(t.projectHasActiveJobs("s1", "p"));
  }
  // A reply without jobs changes nothing and succeeds.
  EXPECT_TRUE(t.rememberJobs("s1", "p", Parsed(R"({"jobs":"none","job":[1]})"), nullptr));
}

// ProjectName comes from the document's "name", and ProfileName from the profile whose id matches
// "profileId".
TEST(JobTable, OwnersAndRefreshes) {
  JobTable t;
  json::Value document = Parsed(
      R"({"name":"Linea","profiles":[{"id":"d1","name":"Pannello"},{"id":"d2","name":"Due"}]})");
  ASSERT_TRUE(t.rememberJobs(
      "s1", "p",
      Parsed(std::string(R"({"job":{"id":")") + kA +
             R"(","projectId":"p","profileId":"d1","kind":"preview","status":"running",
                "mode":"control","controlPolicy":"confirm"}})"),
      &document));
  auto e = t.Find(kA);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Session, "s1");
  EXPECT_EQ(e->ProjectName, "Linea");
  EXPECT_EQ(e->ProfileName, "Pannello");
  EXPECT_EQ(e->Mode, "control");
  EXPECT_TRUE(e->Active);
  EXPECT_FALSE(e->Manager);
  // Activity is counted only for the pairing of session and project, so a different session or
  // project on the same job sees none.
  EXPECT_TRUE(t.projectHasActiveJobs("s1", "p"));
  EXPECT_FALSE(t.projectHasActiveJobs("s2", "p"));
  EXPECT_FALSE(t.projectHasActiveJobs("s1", "q"));

  // A refresh without profile, mode or policy keeps them; an unknown mode keeps the old one.
  ASSERT_TRUE(t.rememberJobs("s1", "p",
                             Parsed(std::string(R"({"jobs":[{"id":")") + kA +
                                    R"(","projectId":"p","kind":"preview","status":"succeeded",
                                       "mode":"fast","preview":{"stopped":true}}]})"),
                             nullptr));
  // The refresh passes no document, yet the profile id and name recorded earlier survive.
  e = t.Find(kA);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Profile, "d1");
  EXPECT_EQ(e->ProfileName, "Pannello");
  EXPECT_EQ(e->Mode, "control");
  EXPECT_EQ(e->ControlPolicy, "confirm");
  EXPECT_EQ(e->State, "succeeded");
  // A succeeded job whose preview has stopped is inactive.
  EXPECT_FALSE(e->Active);

  // Another session or project may not take the job over, nor record a new one in the same reply.
  const std::string taken =
      std::string(R"({"jobs":[{"id":")") + kB +
      R"(","projectId":"p","kind":"manager-update","status":"queued"},{"id":")" + kA +
      R"(","projectId":"p"}]})";
  // The reply names a new job kB and kA, which s1 owns. Refusing s2 with 403 must also leave kB
  // unrecorded.
  EXPECT_THAT(t.rememberJobs("s2", "p", Parsed(taken), nullptr), HasAPIError(403, kCodeJobOwner));
  EXPECT_FALSE(t.Find(kB));
  ASSERT_TRUE(t.rememberJobs("s1", "p", Parsed(taken), nullptr));
  // Kind "manager-update" marks the entry as a manager job.
  EXPECT_TRUE(t.Find(kB)->Manager);
  EXPECT_TRUE(t.projectHasActiveJobs("s1", "p"));
  // After kB is erased, only kA remains and it is inactive, so the project has no active jobs.
  t.Erase(kB);
  EXPECT_FALSE(t.Find(kB));
  EXPECT_FALSE(t.projectHasActiveJobs("s1", "p"));
}

// The table is filled to capacity first. Which old key a new one pushes out is arbitrary, so the
// test counts survivors instead of naming one.
TEST(JobTable, PreviewSessionsStayBounded) {
  JobTable t;
  for (size_t i = 0; i < JobTable::kPreviewSessions; ++i) {
    t.StorePreviewCookie("s:" + std::to_string(i), "sid=" + std::to_string(i));
  }
  // Replacing a key's cookie takes no room; a new key pushes out exactly one old entry.
  t.StorePreviewCookie("s:0", "sid=again");
  EXPECT_EQ(t.PreviewSessionCount(), JobTable::kPreviewSessions);
  EXPECT_EQ(t.PreviewCookie("s:0"), "sid=again");
  t.StorePreviewCookie("s:new", "sid=new");
  EXPECT_EQ(t.PreviewSessionCount(), JobTable::kPreviewSessions);
  EXPECT_EQ(t.PreviewCookie("s:new"), "sid=new");
  size_t kept = 0;
  for (size_t i = 0; i < JobTable::kPreviewSessions; ++i) {
    kept += t.PreviewCookie("s:" + std::to_string(i)).has_value() ? 1 : 0;
  }
  // With 64 slots, 63 of the keys "s:0" to "s:63" must remain after "s:new" was added.
  EXPECT_EQ(kept, JobTable::kPreviewSessions - 1);
  t.ErasePreviewCookie("s:new");
  EXPECT_FALSE(t.PreviewCookie("s:new"));
}

}  // namespace
}  // namespace app
