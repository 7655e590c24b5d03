#include "core/projectsource/pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace projectsource {

// One call's items. `next` hands out indexes; `done` counts the items that returned or threw, and
// the caller waits for it under `mu`, which also guards `failure`: the first exception thrown.
struct WorkPool::Batch {
  size_t n = 0;
  const std::function<void(size_t)>* item = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mu;
  std::condition_variable finished;
  std::exception_ptr failure;
};

WorkPool::WorkPool(unsigned threads) : size_(std::max(1u, threads)) {}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Runs one item of `batch`; false when none was left to take. The item is only reached through
// an index below n, and the caller does not return before every such item has counted itself
// done, so `item` is alive whenever it runs. An exception is kept for the caller: it must neither
// end a pool thread nor let the caller leave while other threads still run its items.
bool WorkPool::RunOne(Batch& batch) {
  const size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
  if (i >= batch.n) return false;
  try {
    (*batch.item)(i);
  } catch (...) {
    std::lock_guard lock(batch.mu);
    if (!batch.failure) batch.failure = std::current_exception();
  }
  if (batch.done.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.n) {
    std::lock_guard lock(batch.mu);
    batch.finished.notify_all();
  }
  return true;
}

void WorkPool::ForEach(size_t n, const std::function<void(size_t)>& item) {
  if (n == 0) return;
  if (size_ == 1 || n == 1) {
    for (size_t i = 0; i < n; ++i) item(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->n = n;
  batch->item = &item;
  {
    std::lock_guard lock(mu_);
    if (threads_.empty()) {
      for (unsigned t = 1; t < size_; ++t) threads_.emplace_back([this] { Work(); });
    }
    queue_.push_back(batch);
  }
  // One thread fewer than the items: the caller takes one itself.
  const size_t helpers = std::min<size_t>(n - 1, size_ - 1);
  for (size_t h = 0; h < helpers; ++h) wake_.notify_one();
  while (RunOne(*batch)) {
  }
  {
    std::lock_guard lock(mu_);
    std::erase(queue_, batch);
  }
  std::unique_lock lock(batch->mu);
  batch->finished.wait(lock, [&] { return batch->done.load(std::memory_order_acquire) == n; });
  if (batch->failure) std::rethrow_exception(batch->failure);
}

void WorkPool::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Batch> batch = queue_.front();
    lock.unlock();
    const bool ran = RunOne(*batch);
    lock.lock();
    // A batch with nothing left to take leaves the queue, so the next one's items are reached.
    if (!ran && !queue_.empty() && queue_.front() == batch) queue_.pop_front();
  }
}

unsigned SharedPoolThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

WorkPool& SharedPool() {
  // Never destroyed: a request handler the server gave up waiting for at shutdown may still use
  // it while the process exits.
  static WorkPool* const pool = new WorkPool(SharedPoolThreads());
  return *pool;
}

}  // namespace projectsource
