#include "cmd/vorn-ostrel/stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace entry {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The eventfd the handler pokes, or -1. Signal handlers can reach nothing else.
std::atomic<int> g_signal_fd{-1};
struct sigaction g_previous[std::size(kSignals)];

extern "C" void OnStopSignal(int) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  errno = saved;
}

void Drain(int fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
}

}  // namespace

base::Result<std::unique_ptr<StopWatch>> StopWatch::Start(const base::Context& parent,
                                                          bool watch_input, int input_fd) {
  int signal_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd < 0) return base::FailSys("eventfd", errno);
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int e = errno;
    close(signal_fd);
    return base::FailSys("eventfd", e);
  }
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, signal_fd)) {
    close(signal_fd);
    close(wake_fd);
    return base::Fail(kErrWatchRunning);
  }
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);

  std::unique_ptr<StopWatch> watch(
      new StopWatch(parent.WithCancel(), signal_fd, wake_fd, watch_input ? input_fd : -1));
  watch->thread_ = std::thread([w = watch.get()] { w->Loop(); });
  return watch;
}

StopWatch::StopWatch(base::Context ctx, int signal_fd, int wake_fd, int input_fd)
    : ctx_(std::move(ctx)), signal_fd_(signal_fd), wake_fd_(wake_fd), input_fd_(input_fd) {}

StopWatch::~StopWatch() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  thread_.join();
  g_signal_fd.store(-1);
  close(signal_fd_);
  close(wake_fd_);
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
