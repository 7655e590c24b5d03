/*
 * Tests platform::App: New builds the folders, identity and log under a temporary root, and the
 * in-flight operation counter is driven through Begin, Release, Quiesce, QuiesceContext, Resume
 * and Close. The fixture makes one App per test. Tests that wait run QuiesceContext on a second
 * thread and spin on Refused until that thread has started refusing new operations, so every
 * release after that point happens while the waiter is already waiting.
 */
#include "core/platform/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <thread>

#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

using testsupport::FailsWith;
using testsupport::IsOk;

// A missing path makes stat fail, which gives false rather than an error.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = New("Ostrel", "0.8.105", dir_.Join("root"));
    ASSERT_THAT(a, IsOk());
    app_ = std::move(*a);
  }

  // Begin, asserting success.
  Operation MustBegin() {
    // On failure this returns a default Operation, which is already released, so the test records
    // the failed expectation and goes on without touching an empty Result.
    auto op = app_->Begin();
    EXPECT_THAT(op, IsOk());
    return op ? std::move(*op) : Operation();
  }
  bool Refused() {
    // When Begin succeeds, the Result holding the operation is destroyed at return, which releases
    // it, so probing never changes ActiveOperations.
    auto op = app_->Begin();
    if (op) return false;
    EXPECT_THAT(op, FailsWith(kErrShuttingDown));
    return true;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, NewBuildsIdentityFoldersAndLog) {
  const std::string root = dir_.Join("root");
  EXPECT_EQ(app_->Paths.Root, root);
  // "" checks the root itself; masking st_mode with 07777 drops the file-type bits before
  // comparing with 0700.
  for (const char* sub : {"", "/data", "/logs", "/cache", "/releases", "/backups"}) {
    SCOPED_TRACE(sub);
    struct stat st {};
    ASSERT_EQ(::stat((root + sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  EXPECT_EQ(app_->Config.Code, "K58342");
  EXPECT_EQ(app_->Config.Name, "Vorn Ostrel");
  EXPECT_EQ(app_->Config.Description, "Vorn engineering suite");
  EXPECT_EQ(app_->Version.String(), "0.8.105");
  EXPECT_EQ(app_->String(), std::string(application::kMainPackage) + " V0.8.105");
  EXPECT_FALSE(app_->Context.Done());

  // Closing the log flushes it before the file is read; only the tail of the line is matched, so
  // fields written before "level" need not be known.
  app_->Log.Info("hello", {{"n", 1}});
  ASSERT_THAT(app_->Log.Close(), IsOk());
  std::string line = dir_.ReadFile("root/logs/app.log");
  EXPECT_NE(line.find("\"level\":\"INFO\",\"msg\":\"hello\",\"n\":1}\n"), std::string::npos)
      << line;
}

TEST(AppNew, OtherComponentsAreNamedAfterThem) {
  testsupport::TempDir dir;
  auto a = New("Connector", "1.2.3", dir.path() + "/c");
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ((*a)->Config.Name, "Vorn Ostrel Connector");
  EXPECT_TRUE((*a)->String().ends_with(" V1.2.3"));
}

TEST(AppNew, VersionIsCheckedAfterTheFoldersExist) {
  // These versions have 2, 1, 4 and 1 dot-separated parts; New still fails only after the folders
  // exist, as the backups check shows.
  for (const char* version : {"0.8", "", "0.8.105.1", "0"}) {
    SCOPED_TRACE(version);
    testsupport::TempDir dir;
    auto a = New("Ostrel", version, dir.Join("root"));
    EXPECT_THAT(a, FailsWith(kErrBadVersion));
    EXPECT_TRUE(IsDir(dir.Join("root/backups")));
  }
  // Only the count of parts matters; empty parts become "0".
  testsupport::TempDir dir;
  // Three parts: the empty middle part becomes "0" and "x" is kept as it is, giving "1.0.x".
  auto a = New("Ostrel", "1..x", dir.Join("root"));
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ((*a)->Version.String(), "1.0.x");
}

TEST(AppNew, BadComponentCreatesNothing) {
  testsupport::TempDir dir;
  // A lower-case component name is refused before any folder is created.
  auto a = New("connector", "0.8.105", dir.Join("root"));
  EXPECT_THAT(a, FailsWith(kErrInvalidComponent));
  EXPECT_FALSE(IsDir(dir.Join("root")));
}

TEST_F(AppTest, ReleaseCountsOnce) {
  Operation first = MustBegin();
  Operation second = MustBegin();
  EXPECT_EQ(app_->ActiveOperations(), 2);
  // Release twice and the call operator: only the first counts, so the count goes from 2 to 1.
  first.Release();
  first.Release();
  first();
  EXPECT_EQ(app_->ActiveOperations(), 1);
  EXPECT_TRUE(app_->Busy());

  // Moving hands the operation over; the moved-from guard no longer counts.
  Operation moved = std::move(second);
  // The move constructor exchanged second's App pointer for null, so this Release does nothing.
  second.Release();
  EXPECT_EQ(app_->ActiveOperations(), 1);
  { Operation scoped = std::move(moved); }
  // Leaving the block destroyed scoped, which released the operation taken over from moved.
  EXPECT_EQ(app_->ActiveOperations(), 0);
  EXPECT_FALSE(app_->Busy());
}

TEST_F(AppTest, QuiesceOnlyWhenIdle) {
  Operation op = MustBegin();
  // Quiesce fails while busy and changes nothing, so Begin still succeeds.
  auto s = app_->Quiesce();
  EXPECT_THAT(s, FailsWith(kErrOperationsActive));
  EXPECT_FALSE(Refused());  // nothing changed

  op.Release();
  EXPECT_EQ(app_->ActiveOperations(), 0);
  // With the count at zero, Quiesce succeeds and Begin is refused until Resume.
  ASSERT_THAT(app_->Quiesce(), IsOk());
  EXPECT_TRUE(Refused());
  app_->Resume();
  EXPECT_FALSE(Refused());
}

TEST_F(AppTest, QuiesceContextWithEndedContext) {
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  // An already cancelled context: QuiesceContext refuses new operations first, then returns the
  // context's error; the refusal stays after the failure, so Resume is needed to accept again.
  auto s = app_->QuiesceContext(ctx);
  ASSERT_THAT(s, FailsWith(ctx.Err()->What()));
  ASSERT_NE(s.error().As<base::ContextEnd>(), nullptr);
  EXPECT_EQ(*s.error().As<base::ContextEnd>(), base::ContextEnd::kCanceled);
  EXPECT_TRUE(Refused());
  app_->Resume();
  EXPECT_FALSE(Refused());
}

TEST_F(AppTest, QuiesceContextWhenIdleReturnsAtOnce) {
  // With nothing in flight, the wait ends at once with success.
  ASSERT_THAT(app_->QuiesceContext(base::Context::Background()), IsOk());
  EXPECT_TRUE(Refused());
}

TEST_F(AppTest, QuiesceContextWaitsForTheLastOperation) {
  Operation a = MustBegin();
  Operation b = MustBegin();
  std::atomic<bool> returned{false};
  std::optional<base::Status> result;
  std::thread waiter([&] {
    // The timeout only keeps a broken build from hanging.
    result = app_->QuiesceContext(base::Context::Background().WithTimeout(30s));
    returned = true;
  });
  while (!Refused()) std::this_thread::yield();
  // After one of the two releases the count is 1, so the waiter has not returned.
  a.Release();
  EXPECT_FALSE(returned.load());
  // The last release ends the busy period and wakes the waiter, so join returns.
  b.Release();
  waiter.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, IsOk());
}

// The waiter waits for the end of the busy period it started in, not for a zero count: here the
// count rises to 1 again right after it reached 0, yet the wait still ends with success.
TEST_F(AppTest, WaiterWakesForItsBusyPeriodEvenIfAnotherBegan) {
  Operation first = MustBegin();
  std::optional<base::Status> result;
  std::thread waiter(
      [&] { result = app_->QuiesceContext(base::Context::Background().WithTimeout(30s)); });
  while (!Refused()) std::this_thread::yield();
  // End the waiter's period and start another one at once.
  first.Release();
  // Resume lifts the refusal, so the next Begin succeeds.
  app_->Resume();
  Operation second = MustBegin();
  waiter.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, IsOk());
  EXPECT_EQ(app_->ActiveOperations(), 1);
}

TEST_F(AppTest, QuiesceContextEndsWithItsContext) {
  Operation op = MustBegin();
  base::Context ctx = base::Context::Background().WithCancel();
  std::optional<base::Status> result;
  std::thread waiter([&] { result = app_->QuiesceContext(ctx); });
  while (!Refused()) std::this_thread::yield();
  // Cancelling ends the wait with the context's error; the operation is still counted and new
  // operations stay refused.
  ctx.Cancel();
  waiter.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, FailsWith(ctx.Err()->What()));
  EXPECT_EQ(app_->ActiveOperations(), 1);
  EXPECT_TRUE(Refused());
}

TEST_F(AppTest, CloseWaitsForNothingAndIsFinal) {
  Operation op = MustBegin();
  // Close fails while busy, leaves Context running and still accepts new operations.
  auto s = app_->Close();
  EXPECT_THAT(s, FailsWith(kErrOperationsActive));
  EXPECT_FALSE(app_->Context.Done());
  Operation another = MustBegin();

  op.Release();
  another.Release();
  // Once idle, Close succeeds and cancels Context; Resume afterwards cannot lift the refusal.
  ASSERT_THAT(app_->Close(), IsOk());
  EXPECT_TRUE(app_->Context.Done());
  EXPECT_TRUE(Refused());
  app_->Resume();
  EXPECT_TRUE(Refused());
}

}  // namespace
}  // namespace platform
