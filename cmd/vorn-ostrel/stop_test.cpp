/*
 * Exercises StopWatch with pipes and real signals sent to the test process. Each watch is
 * destroyed at the end of its scope, which frees the single per-process slot for the next test.
 */
#include "cmd/vorn-ostrel/stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "tests/support/matchers.h"

namespace entry {
namespace {

using namespace std::chrono_literals;

using testsupport::FailsWith;
using testsupport::IsOk;

// Waits for `ctx` to end, bounded so that a broken watch fails instead of hanging.
void ExpectStops(const base::Context& ctx) {
  // The predicate is never true, so the wait returns only when the context ends. A timeout gives
  // an error other than cancellation, so a hung watch fails the check below.
  base::Context bounded = ctx.WithTimeout(20s);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  bounded.Wait(cv, lock, [] { return false; });
  auto err = bounded.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, base::kContextCanceled);
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  // Marking the end -1 keeps the destructor from closing a descriptor number that may already be
  // reused.
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(StopWatchTest, EndOfInputStops) {
  Pipe p;
  auto watch = StopWatch::Start(base::Context::Background(), true, p.fds[0]);
  ASSERT_THAT(watch, IsOk());
  ASSERT_EQ(write(p.fds[1], "data is discarded\n", 18), 18);
  // Data alone must not end the context; only the end of the input does.
  EXPECT_FALSE((*watch)->context().SleepFor(1ms));
  p.CloseWriter();
  ExpectStops((*watch)->context());
}

TEST(StopWatchTest, InputIsIgnoredWithoutParentTransport) {
  Pipe p;
  // With input watching off, closing the pipe's writer is never noticed.
  auto watch = StopWatch::Start(base::Context::Background(), false, p.fds[0]);
  ASSERT_THAT(watch, IsOk());
  p.CloseWriter();
  EXPECT_FALSE((*watch)->context().SleepFor(10ms));
}

TEST(StopWatchTest, SignalsStopAndHandlingIsRestored) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    struct sigaction before = {};
    sigaction(sig, nullptr, &before);
    {
      auto watch = StopWatch::Start(base::Context::Background(), false);
      ASSERT_THAT(watch, IsOk());
      EXPECT_FALSE((*watch)->context().Done());
      // The handler installed by Start catches the signal, so the process survives it.
      kill(getpid(), sig);
      ExpectStops((*watch)->context());
    }
    struct sigaction after = {};
    sigaction(sig, nullptr, &after);
    // Leaving the scope destroys the watch, which must have put the previous handler back.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

TEST(StopWatchTest, OneWatchAtATime) {
  auto first = StopWatch::Start(base::Context::Background(), false);
  ASSERT_THAT(first, IsOk());
  auto second = StopWatch::Start(base::Context::Background(), false);
  EXPECT_THAT(second, FailsWith(kErrWatchRunning));
  // Destroying the first watch frees the slot, so a new Start succeeds.
  first->reset();
  EXPECT_THAT(StopWatch::Start(base::Context::Background(), false), IsOk());
}

TEST(StopWatchTest, EndsWithParent) {
  base::Context parent = base::Context::Background();
  auto watch = StopWatch::Start(parent, false);
  ASSERT_THAT(watch, IsOk());
  // The watch's context derives from the parent, so cancelling the parent ends it at once, with no
  // stop request.
  parent.Cancel();
  EXPECT_TRUE((*watch)->context().Done());
}

}  // namespace
}  // namespace entry
