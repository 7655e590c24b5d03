#include "cmd/vorn-ostrel/stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace entry {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Signal handlers may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);

// Set while a watch exists; a second one is refused.
std::atomic<bool> g_watching{false};
// The eventfd the handler pokes, or -1. Signal handlers can reach nothing else.
std::atomic<int> g_signal_fd{-1};
// Handlers between reading g_signal_fd and finishing their write; the descriptor may not be
// closed (and its number reused) while one is.
std::atomic<int> g_handlers_running{0};
struct sigaction g_previous[std::size(kSignals)];

extern "C" void OnStopSignal(int) {
  int saved = errno;
  g_handlers_running.fetch_add(1);
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  g_handlers_running.fetch_sub(1);
  errno = saved;
}

void Drain(int fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
}

}  // namespace

base::Result<std::unique_ptr<StopWatch>> StopWatch::Start(const base::Context& parent,
                                                          bool watch_input, int input_fd) {
  bool watching = false;
  if (!g_watching.compare_exchange_strong(watching, true)) return base::Fail(kErrWatchRunning);
  int signal_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd < 0) {
    int e = errno;
    g_watching.store(false);
    return base::FailSys("eventfd", e);
  }
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int e = errno;
    close(signal_fd);
    g_watching.store(false);
    return base::FailSys("eventfd", e);
  }
  g_signal_fd.store(signal_fd);
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);

  std::unique_ptr<StopWatch> watch(
      new StopWatch(parent.WithCancel(), signal_fd, wake_fd, watch_input ? input_fd : -1));
  try {
    watch->thread_ = std::thread([w = watch.get()] { w->Loop(); });
  } catch (const std::system_error& e) {
    watch.reset();  // the destructor undoes the signal handling; no thread to stop
    return base::FailSys(kErrWatchThread, e.code().value());
  }
  return watch;
}

StopWatch::StopWatch(base::Context ctx, int signal_fd, int wake_fd, int input_fd)
    : ctx_(std::move(ctx)), signal_fd_(signal_fd), wake_fd_(wake_fd), input_fd_(input_fd) {}

StopWatch::~StopWatch() {
  // A handler may be running on another thread: hide the descriptor from it first, put the old
  // handling back, and let any handler that already read the descriptor finish its write before
  // the descriptor is closed and its number can be reused.
  g_signal_fd.store(-1);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  while (g_handlers_running.load() != 0) std::this_thread::yield();
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  close(signal_fd_);
  close(wake_fd_);
  g_watching.store(false);
}

void StopWatch::Loop() {
  int input = input_fd_;
  char buf[4096];
  for (;;) {
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}, {input, POLLIN, 0}};
    // A negative descriptor is ignored by poll, so an unwatched or ended input drops out.
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      ctx_.Cancel();  // cannot watch any more; stopping is the safe side
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      Drain(signal_fd_);
      ctx_.Cancel();
    }
    if (input >= 0 && fds[2].revents != 0) {
      ssize_t n = read(input, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        input = -1;
        ctx_.Cancel();
      }
    }
  }
}

}  // namespace entry
