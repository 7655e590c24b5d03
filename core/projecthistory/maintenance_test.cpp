#include "core/projecthistory/maintenance.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/store.h"
#include "tests/support/matchers.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::IsOk;

constexpr auto kShort = milliseconds(60);
constexpr auto kPatience = std::chrono::seconds(60);  // against hangs only

// Counts the runs of a task and remembers when the last one started.
struct Runs {
  std::atomic<int> count{0};
  std::atomic<Clock::rep> last{0};
  std::promise<void> first;

  std::function<void()> Task() {
    return [this] {
      last = Clock::now().time_since_epoch().count();
      if (++count == 1) first.set_value();
    };
  }
  bool AwaitFirst() { return first.get_future().wait_for(kPatience) == std::future_status::ready; }
};

TEST(MaintenanceTest, ATaskRunsOnceAfterItsLastSchedule) {
  // Time moves only when the test moves it, so no schedule can come late on a busy machine.
  std::atomic<Clock::rep> now{Clock::now().time_since_epoch().count()};
  const auto at = [&] { return Clock::time_point(Clock::duration(now.load())); };
  const auto advance = [&](Clock::duration d) { now += d.count(); };
  Maintenance m(at);
  // Each schedule has its own task: only the last one may run.
  std::mutex mu;
  std::vector<int> ran;
  std::promise<Clock::time_point> first;
  const auto task = [&](int i) {
    return [&, i] {
      std::lock_guard lock(mu);
      ran.push_back(i);
      if (ran.size() == 1) first.set_value(at());
    };
  };
  Clock::time_point third;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(kShort / 3);
    third = at();
    m.schedule("p1", kShort, task(i));
  }
  advance(kShort);
  auto fired = first.get_future();
  ASSERT_EQ(fired.wait_for(kPatience), std::future_status::ready);
  EXPECT_GE(fired.get(), third + kShort);
  // Nothing else is due: closing waits for nothing and only the last task ran, once.
  m.Close();
  EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(MaintenanceTest, KeysRunIndependently) {
  Maintenance m;
  Runs a, b;
  m.schedule("a", kShort, a.Task());
  m.schedule("b", kShort * 2, b.Task());
  ASSERT_TRUE(a.AwaitFirst());
  ASSERT_TRUE(b.AwaitFirst());
  m.Close();
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(b.count, 1);
}

TEST(MaintenanceTest, ClosingDropsPendingTimersAndWaitsForRunningTasks) {
  Maintenance m;
  Runs pending, late;
  std::promise<void> started;
  std::atomic<bool> finished{false};
  m.schedule("running", milliseconds(0), [&] {
    started.set_value();
    std::this_thread::sleep_for(milliseconds(200));
    finished = true;
  });
  m.schedule("pending", std::chrono::hours(1), pending.Task());
  ASSERT_EQ(started.get_future().wait_for(kPatience), std::future_status::ready);
  m.Close();
  EXPECT_TRUE(finished);
  m.schedule("late", milliseconds(0), late.Task());
  std::this_thread::sleep_for(kShort);
  EXPECT_EQ(pending.count, 0);
  EXPECT_EQ(late.count, 0);
}

class CompactionTest : public OpenHistoryTest {
 protected:
  // The loose objects and packs of the repository.
  int Count(std::string_view what) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(GitDir() + "/objects")) {
      const std::string name = e.path().filename().string();
      const bool pack = e.path().extension() == ".pack";
      const bool loose = e.is_regular_file() && name.size() == 38;
      n += (what == "pack" && pack) || (what == "loose" && loose);
    }
    return n;
  }
  // Adds blobs until the repository holds `n` loose objects.
  void Fill(int n) {
    auto held = store_->TakeLease();
    ASSERT_THAT(held, IsOk());
    for (int i = Count("loose"); i < n; ++i) {
      ASSERT_THAT(store_->gitBlob("blob " + std::to_string(i)), IsOk());
    }
    ASSERT_EQ(Count("loose"), n);
  }
};

TEST_F(CompactionTest, RepacksFrom128LooseObjectsAndMovesTheGeneration) {
  auto first = Publish(*store_, Doc("p1"));
  ASSERT_THAT(first, IsOk());
  auto second = Publish(*store_, Doc("p1", "Linea 2"), first->entry.id);
  ASSERT_THAT(second, IsOk());
  Fill(127);
  auto other = Open();
  ASSERT_TRUE(other);
  const uint64_t generation = store_->state().generation;
  ASSERT_THAT(store_->CompactIfNeeded(), IsOk());
  EXPECT_EQ(store_->state().generation, generation);
  EXPECT_EQ(Count("loose"), 127);

  Fill(128);
  ASSERT_THAT(store_->CompactIfNeeded(), IsOk());
  EXPECT_EQ(store_->state().generation, generation + 1);
  EXPECT_EQ(Count("loose"), 0);
  EXPECT_EQ(Count("pack"), 1);
  EXPECT_TRUE(fs::exists(GitDir() + "/packed-refs"));
  EXPECT_FALSE(fs::exists(GitDir() + "/" + kRevisionRefs + first->entry.id));
  EXPECT_EQ(Git({"fsck", "--strict"}).status, 0);
  EXPECT_EQ(Git({"count-objects", "-v"}).out.find("count: 0\n"), 0u);

  // Both stores read on after it; a forced compaction of a packed repository keeps it whole.
  EXPECT_THAT(other->Read(second->entry.id), IsOk());
  ASSERT_THAT(store_->compactWhen(true), IsOk());
  EXPECT_EQ(Count("pack"), 1);
  EXPECT_THAT(store_->Read(first->entry.id), IsOk());
  auto third = Publish(*other, Doc("p1", "Linea 3"), second->entry.id);
  ASSERT_THAT(third, IsOk());
  EXPECT_THAT(store_->Entries(third->entry.id, 10), IsOk());
  EXPECT_EQ(Git({"fsck", "--strict"}).status, 0);
}

}  // namespace
}  // namespace projecthistory
