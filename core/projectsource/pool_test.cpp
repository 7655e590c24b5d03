#include "core/projectsource/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace projectsource
