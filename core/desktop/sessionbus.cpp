/*
 * Opens sd-bus connections, turns sd-bus failures into base::Error, and runs one step of a
 * connection's loop. Pump handles one queued message, or else polls the bus descriptor together
 * with the Waker's eventfd, so that a Wake from another thread ends the wait. The caller loops on
 * Pump and checks its own state between calls.
 */
#include "core/desktop/sessionbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace desktop {

base::Result<Bus> OpenSessionBus(const std::string& address) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    const int r = sd_bus_open_user(&raw);
    if (r < 0) return std::unexpected(BusFailure("connect to the session bus", r));
    return Bus(raw);
  }
  // With an explicit address the connection is built by hand; bus-client mode makes sd_bus_start
  // send the bus's Hello, as sd_bus_open_user does.
  int r = sd_bus_new(&raw);
  if (r < 0) return std::unexpected(BusFailure("connect to the session bus", r));
  // The connection is owned before setup, so any failing step below closes it.
  Bus bus(raw);
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
    return std::unexpected(BusFailure("connect to the session bus " + address, r));
  }
  return bus;
}

base::Error BusFailure(std::string_view what, int r, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error) && error->message != nullptr) {
    base::Error e;
    e.message = std::string(what) + ": " + error->message;
    e.code = base::Code::kUnavailable;
    return e;
  }
  // Either sign of r works: -2 and 2 both give the text of errno 2.
  base::Error e = base::SysError(what, r < 0 ? -r : r);
  e.code = base::Code::kUnavailable;
  return e;
}

// Non-blocking, so Drain returns at once when nothing is pending. If eventfd fails, the descriptor
// is negative and Pump refuses to wait.
Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::Wake() {
  const uint64_t one = 1;
  // A full counter still wakes the reader; nothing else can fail here.
  (void)!::write(fd_.fd(), &one, sizeof one);
}

void Waker::Drain() {
  // One eventfd read returns the whole counter and resets it to zero, so it takes any number of
  // wake-ups.
  uint64_t n;
  (void)!::read(fd_.fd(), &n, sizeof n);
}

base::Status Pump(sd_bus* bus, Waker& waker, std::chrono::steady_clock::time_point until) {
  // A wait that nothing could end early is refused.
  if (waker.fd() < 0) return base::Fail(base::Code::kUnavailable, "no wake-up descriptor");
  const int r = sd_bus_process(bus, nullptr);
  if (r < 0) return std::unexpected(BusFailure("session bus", r));
  // Something was handled: the caller looks at what it changed before waiting.
  if (r > 0) return {};
  const int events = sd_bus_get_events(bus);
  if (events < 0) return std::unexpected(BusFailure("session bus", events));
  // sd-bus has deadlines of its own (answers it waits for), on the monotonic clock as the steady
  // clock is.
  auto wake_at = until;
  uint64_t usec = 0;
  // sd-bus gives an absolute monotonic time in microseconds, or UINT64_MAX for none. For example,
  // 2500 µs ahead becomes a wake 2.5 ms from steady now.
  if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t now_us = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
    const auto in = std::chrono::microseconds(usec > now_us ? usec - now_us : 0);
    wake_at =
        std::min(wake_at, std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(in));
  }
  int timeout = -1;
  if (wake_at != std::chrono::steady_clock::time_point::max()) {
    auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(wake_at - std::chrono::steady_clock::now())
            .count();
    // Rounded up, so the deadline has passed when poll returns: 2.5 ms becomes 3. A past deadline
    // gives 0, and no deadline gives -1.
    timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
  }
  pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {waker.fd(), POLLIN, 0}};
  // An interrupted poll counts as an ordinary return; the caller simply pumps again.
  if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return base::FailSys("poll", errno);
  // Clears the eventfd counter so the next poll does not return at once.
  if (fds[1].revents != 0) waker.Drain();
  return {};
}

}  // namespace desktop
