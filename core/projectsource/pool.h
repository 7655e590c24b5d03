// A bounded pool of threads on which the drafts of one project compile side by side. Many
// callers may share one pool: each call's items are taken by the caller's own thread and by the
// pool's threads that are free, so at most the pool's size plus the callers ever run at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace projectsource {

class WorkPool {
 public:
  // At most `threads` threads work on one call, the caller's included (at least 1; 1 runs every
  // item on the caller's thread). The pool's threads start on first use.
  explicit WorkPool(unsigned threads);
  // Waits for the pool's threads to finish; no call may be running.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs item(i) for every i below `n`, each once, in no fixed order and on any of the threads;
  // returns when all have returned. `item` must be safe to run on several threads at once. When
  // items throw, the first exception thrown is thrown here once no item of the call runs any more
  // (the items not begun by then may or may not run).
  void ForEach(size_t n, const std::function<void(size_t)>& item);
  // The threads one call may use, the caller's included.
  unsigned Size() const { return size_; }

 private:
  struct Batch;
  void Work();
  static bool RunOne(Batch& batch);

  const unsigned size_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// The threads of the pool of the process: as many as cores, at most 8.
unsigned SharedPoolThreads();
// The pool of the process, of SharedPoolThreads() threads; never destroyed.
WorkPool& SharedPool();

}  // namespace projectsource
