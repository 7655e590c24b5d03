/*
 * Tests Context's cancellation, which spreads from a parent to all its descendants but never back
 * up, along with shared state between copies, deadlines, the reason an ended context reports,
 * value lookup and waking waiters from another thread. ExpectEnded checks the four signs of an
 * ended context together: Done, message, ContextEnd payload and error code. Two of the threaded
 * tests spin on an atomic counter or flag before cancelling, so the cancel lands while the other
 * threads are already running.
 */
#include "core/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

void ExpectEnded(const Context& ctx, ContextEnd why) {
  EXPECT_TRUE(ctx.Done());
  auto err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message,
            why == ContextEnd::kCanceled ? kContextCanceled : kContextDeadlineExceeded);
  // Asserted rather than expected, so the dereference below never runs on a missing payload.
  ASSERT_NE(err->As<ContextEnd>(), nullptr);
  EXPECT_EQ(*err->As<ContextEnd>(), why);
  EXPECT_EQ(err->code, why == ContextEnd::kCanceled ? Code::kCanceled : Code::kDeadline);
}

TEST(ContextTest, BackgroundLivesUntilCancelled) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_EQ(ctx.Deadline(), Clock::time_point::max());
  EXPECT_FALSE(ctx.Token().stop_requested());

  ctx.Cancel();
  ExpectEnded(ctx, ContextEnd::kCanceled);
  EXPECT_TRUE(ctx.Token().stop_requested());
  ctx.Cancel();  // idempotent
  ExpectEnded(ctx, ContextEnd::kCanceled);
}

TEST(ContextTest, CopiesShareState) {
  Context a = Context::Background();
  Context b = a;
  b.Cancel();
  ExpectEnded(a, ContextEnd::kCanceled);
}

TEST(ContextTest, ChildrenEndWithParentButNotTheOtherWay) {
  Context root = Context::Background();
  Context child = root.WithCancel();
  Context sibling = root.WithCancel();
  Context grandchild = child.WithTimeout(1h);

  child.Cancel();
  ExpectEnded(grandchild, ContextEnd::kCanceled);
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());

  root.Cancel();
  ExpectEnded(sibling, ContextEnd::kCanceled);
  EXPECT_TRUE(sibling.Token().stop_requested());
}

TEST(ContextTest, CancelReachesDescendantsThroughDroppedContexts) {
  Context root = Context::Background();
  std::optional<Context> leaf;
  {
    Context middle = root.WithCancel();
    // The root's list holds only weak pointers, while middle and the unnamed context after it stay
    // alive through their children's parent pointers, so the cancel can still walk down to the
    // leaf.
    leaf = middle.WithCancel().WithCancel();
  }  // nobody holds the contexts in between any more
  root.Cancel();
  ExpectEnded(*leaf, ContextEnd::kCanceled);
}

TEST(ContextTest, ChildOfEndedParentIsBornEnded) {
  Context root = Context::Background();
  root.Cancel();
  // WithDeadline sees the parent already ended under its lock and cancels the child with the
  // parent's reason, so it reports kCanceled despite its own hour.
  Context child = root.WithTimeout(1h);
  ExpectEnded(child, ContextEnd::kCanceled);
  EXPECT_TRUE(child.Token().stop_requested());
}

TEST(ContextTest, DeadlineIsTheEarlierOfOwnAndParents) {
  Context root = Context::Background();
  Context parent = root.WithTimeout(1h);
  Context later = parent.WithTimeout(2h);
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  // The minimum picks the child's own deadline when it is the earlier one.
  Context earlier = parent.WithDeadline(parent.Deadline() - 1min);
  EXPECT_EQ(earlier.Deadline(), parent.Deadline() - 1min);
  EXPECT_EQ(parent.WithCancel().Deadline(), parent.Deadline());
}

TEST(ContextTest, PassedDeadlineEndsWithoutStopRequest) {
  // A timeout of -1s gives a deadline already past, so Done and Err report it through the clock
  // check alone, with no cancel ever run.
  Context ctx = Context::Background().WithTimeout(-1s);
  ExpectEnded(ctx, ContextEnd::kDeadlineExceeded);
  // Token() reports cancellation only; waiters bound themselves with Deadline().
  EXPECT_FALSE(ctx.Token().stop_requested());

  // A cancel after the deadline does not change why the context ended.
  ctx.Cancel();
  ExpectEnded(ctx, ContextEnd::kDeadlineExceeded);
  // Cancel still records the end and requests the stop; only the reason stays the deadline's.
  EXPECT_TRUE(ctx.Token().stop_requested());
}

TEST(ContextTest, ParentCancelKeepsChildDeadlineReason) {
  Context root = Context::Background();
  Context expired = root.WithTimeout(-1s);
  Context live = root.WithCancel();
  // Each child works out its own reason when the cancel reaches it, and expired is already past
  // its deadline.
  root.Cancel();
  ExpectEnded(expired, ContextEnd::kDeadlineExceeded);
  ExpectEnded(live, ContextEnd::kCanceled);
}

TEST(ContextTest, SleepFor) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.SleepFor(1ms));

  Context short_deadline = ctx.WithTimeout(5ms);
  // The sleep ends at the earlier of now plus one hour and the 5ms deadline, so it returns after
  // about 5ms.
  EXPECT_TRUE(short_deadline.SleepFor(1h));
  ExpectEnded(short_deadline, ContextEnd::kDeadlineExceeded);

  ctx.Cancel();
  EXPECT_TRUE(ctx.SleepFor(1h));
}

TEST(ContextTest, CancelFromAnotherThreadWakesSleeperAndWaiter) {
  Context ctx = Context::Background();
  Context child = ctx.WithCancel();
  std::mutex mu;
  std::condition_variable_any cv;
  std::atomic<bool> waiting = false;
  bool wait_result = true;
  bool sleep_result = false;
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    waiting = true;
    wait_result = child.Wait(cv, lock, [] { return false; });
  });
  // SaturatingAdd clamps now plus duration::max() to time_point::max(), so the sleep waits only
  // for the cancel.
  std::thread sleeper([&] { sleep_result = child.SleepFor(Clock::duration::max()); });
  while (!waiting) std::this_thread::yield();
  ctx.Cancel();
  waiter.join();
  sleeper.join();
  // Wait returns pred(), which stays false even though the cancel woke it.
  EXPECT_FALSE(wait_result);
  EXPECT_TRUE(sleep_result);
}

TEST(ContextTest, WaitReturnsWhenPredicateHolds) {
  Context ctx = Context::Background();
  std::mutex mu;
  std::condition_variable_any cv;
  bool ready = false;
  std::thread producer([&] {
    std::lock_guard lock(mu);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  // The predicate is checked before blocking, so this holds whether the producer runs before or
  // after the wait begins.
  EXPECT_TRUE(ctx.Wait(cv, lock, [&] { return ready; }));
  lock.unlock();
  producer.join();
  EXPECT_FALSE(ctx.Done());
}

// Children made while the parent is being cancelled must all end: none may register after the
// parent has handed its list out.
TEST(ContextTest, ChildrenMadeDuringCancelAllEnd) {
  Context root = Context::Background();
  constexpr int kThreads = 4;
  std::vector<std::vector<Context>> made(kThreads);
  std::atomic<int> started = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < 2000; ++i) {
        // WithCancel registers under the root's lock, and Cancel swaps the list out under that
        // same lock, so each child is either in the handed-out list or sees the root ended and is
        // born cancelled.
        Context c = root.WithCancel();
        if (i % 2 == 0) c.Cancel();  // exercise pruning of ended children
        made[t].push_back(c);
      }
    });
  }
  while (started < kThreads) std::this_thread::yield();
  root.Cancel();
  for (auto& t : threads) t.join();
  for (const auto& list : made) {
    for (const Context& c : list) ASSERT_TRUE(c.Done());
  }
}

TEST(ContextValueTest, ValuesAreFoundThroughDescendantsOnly) {
  // Keys are compared by address, so two distinct objects of equal value are different keys.
  static const int kKey = 0, kOther = 0;
  Context root = Context::Background();
  Context with = root.WithValue(&kKey, std::make_shared<const int>(7));
  Context below = with.WithTimeout(std::chrono::hours(1));
  ASSERT_NE(below.Value(&kKey), nullptr);
  EXPECT_EQ(*std::static_pointer_cast<const int>(below.Value(&kKey)), 7);
  // Lookup walks up through parents only, so the root never sees a value set below it.
  EXPECT_EQ(root.Value(&kKey), nullptr);
  EXPECT_EQ(below.Value(&kOther), nullptr);
  // A nearer value hides an outer one; the carrier still ends with its parent.
  Context inner = below.WithValue(&kKey, std::make_shared<const int>(8));
  EXPECT_EQ(*std::static_pointer_cast<const int>(inner.Value(&kKey)), 8);
  root.Cancel();
  // inner is a child in the same chain, so the root's cancel reaches it through with and below.
  EXPECT_TRUE(inner.Done());
}

}  // namespace
}  // namespace base
