// projecthistory::Maintenance: the debounced scheduler of history compactions. Scheduling a key
// (re)arms its timer, so a task runs once, a delay after the last request for its key; tasks of
// different keys run at the same time, each on a thread of its own. The application owns one and
// closes it first when it closes. Compaction itself is a member of Store (store.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace projecthistory {

// The quiet time after the last publication before a project's history is compacted.
inline constexpr std::chrono::seconds kMaintenanceDelay{30};
// A repository is compacted from this many loose objects on.
inline constexpr uint64_t kLooseObjectLimit = 128;

class Maintenance {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Ready for use; starts no thread before the first schedule.
  Maintenance() = default;
  // The same on another clock (tests move time by hand); timers are checked against it at least
  // once per delay of real time.
  explicit Maintenance(std::function<TimePoint()> now) : now_(std::move(now)) {}
  // Closes.
  ~Maintenance();
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  // Runs `task` kMaintenanceDelay after the last call for `key`; nothing once closed.
  void Schedule(const std::string& key, std::function<void()> task);
  // The same with a delay of the caller's choice.
  void schedule(const std::string& key, std::chrono::steady_clock::duration delay,
                std::function<void()> task);
  // Drops every pending timer, then waits until the tasks that already run have finished; later
  // schedules are ignored.
  void Close();

 private:
  struct Timer {
    TimePoint due;
    std::function<void()> task;
  };
  struct Running {
    std::thread thread;
    bool done = false;
  };

  // The clock: fires due timers until the scheduler is closed.
  void Clock();
  // Starts the task of a fired timer on a thread of its own (under mu_).
  void Start(std::function<void()> task);
  // Joins the task threads that have finished (under mu_, which it releases while joining).
  void Reap(std::unique_lock<std::mutex>& lock);

  std::function<TimePoint()> now_ = [] { return std::chrono::steady_clock::now(); };
  std::mutex mu_;
  std::condition_variable wake_;        // the clock: a timer was armed or the scheduler closed
  std::map<std::string, Timer> tasks_;  // the armed timer of each key
  std::list<Running> running_;          // threads of fired tasks, reaped once done
  std::thread clock_;
  bool closed_ = false;
};

}  // namespace projecthistory
