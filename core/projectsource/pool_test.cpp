#include "core/projectsource/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace projectsource {
namespace {

TEST(WorkPool, RunsEveryItemOnceForEveryCaller) {
  for (unsigned size : {1u, 2u, 8u}) {
    SCOPED_TRACE(size);
    WorkPool pool(size);
    EXPECT_EQ(pool.Size(), size);
    pool.ForEach(0, [](size_t) { ADD_FAILURE() << "no item"; });
    // Four callers at once, each with its own items.
    std::vector<std::thread> callers;
    std::vector<std::vector<std::atomic<int>>> runs(4);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(50);
    for (size_t c = 0; c < runs.size(); ++c) {
      callers.emplace_back([&, c] { pool.ForEach(50, [&](size_t i) { ++runs[c][i]; }); });
    }
    for (std::thread& t : callers) t.join();
    for (const auto& r : runs) {
      for (const std::atomic<int>& n : r) EXPECT_EQ(n.load(), 1);
    }
  }
  // One thread: every item on the caller's own thread, in order.
  WorkPool one(1);
  std::vector<size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  one.ForEach(5, [&](size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(WorkPool, AnItemThatThrowsReachesTheCallerOnceNoItemRuns) {
  // Two items, one on the caller's thread and one on the pool's, each waiting for the other to
  // have begun: which of them throws is the case.
  struct Case {
    const char* name;
    bool caller_throws;
  };
  for (const Case c : {Case{"on the pool's thread", false}, Case{"on the caller's thread", true}}) {
    SCOPED_TRACE(c.name);
    WorkPool pool(2);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> pool_began{false}, caller_threw{false}, pool_ended{false};
    auto item = [&](size_t) {
      if (std::this_thread::get_id() != caller) {
        pool_began = true;
        if (c.caller_throws) {
          // Still running when the caller's item has thrown.
          EXPECT_TRUE(testsupport::Eventually([&] { return caller_threw.load(); }));
          pool_ended = true;
          return;
        }
        throw std::runtime_error("pool");
      }
      EXPECT_TRUE(testsupport::Eventually([&] { return pool_began.load(); }));
      if (c.caller_throws) {
        caller_threw = true;
        throw std::runtime_error("caller");
      }
    };
    std::string thrown;
    try {
      pool.ForEach(2, item);
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.caller_throws ? "caller" : "pool");
    // The caller's exception waited for the pool's item, which used the caller's state.
    if (c.caller_throws) {
      EXPECT_TRUE(pool_ended.load());
    }
    // The pool is whole: its thread still takes items.
    std::atomic<int> runs{0};
    pool.ForEach(10, [&](size_t) { ++runs; });
    EXPECT_EQ(runs.load(), 10);
  }
}

}  // namespace
}  // namespace projectsource
