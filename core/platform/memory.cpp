#include "core/platform/memory.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Trims the allocator once no work has been noted for `quiet`: one trim a quiet period, never
// during a busy one, where it would cost every request.
class Trimmer {
 public:
  explicit Trimmer(std::chrono::milliseconds quiet)
      : quiet_(quiet), thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~Trimmer() {
    thread_.request_stop();
    cv_.notify_all();
  }

  void Note() {
    {
      std::lock_guard lock(mu_);
      last_ = std::chrono::steady_clock::now();
      pending_ = true;
    }
    cv_.notify_one();
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      cv_.wait(lock, stop, [this] { return pending_; });
      if (stop.stop_requested()) return;
      // Each note moves the end of the quiet period on.
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < last_ + quiet_) {
        cv_.wait_until(lock, stop, last_ + quiet_, [] { return false; });
      }
      if (stop.stop_requested()) return;
      pending_ = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }

  const std::chrono::milliseconds quiet_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point last_;
  bool pending_ = false;
  std::jthread thread_;  // last: it uses the members above
};

std::atomic<Trimmer*> g_trimmer{nullptr};

}  // namespace

void ReturnMemoryAfterWork(int arenas, std::chrono::milliseconds quiet) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (arenas > 0) ::mallopt(M_ARENA_MAX, arenas);
    // Fixed instead of the allocator's moving bounds. Those let blocks up to 32 MiB come from
    // the pools once such a block was freed, but also let each pool keep twice that block free
    // at its end, which the trim below cannot hand back for any pool but the first. Large blocks
    // still come from the pools (no fresh pages for every large reply), and what a pool frees at
    // its end beyond 4 MiB goes back at once.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // Lives as long as the process: requests may still end while it exits.
    static Trimmer trimmer(quiet);
    g_trimmer.store(&trimmer, std::memory_order_release);
  });
}

void NoteWork() {
  if (Trimmer* t = g_trimmer.load(std::memory_order_acquire)) t->Note();
}

}  // namespace platform
