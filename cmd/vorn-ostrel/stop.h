// The server's stop request: the interrupt or termination signal, or the end of standard input
// when the owning launcher closes it.
#pragma once

#include <unistd.h>

#include <memory>
#include <thread>

#include "core/base/context.h"
#include "core/base/error.h"

namespace entry {

inline constexpr char kErrWatchRunning[] = "the stop signal is already being watched";
// Prefix of the failure to start the watching thread, followed by the OS reason.
inline constexpr char kErrWatchThread[] = "cannot start the stop watch";

class StopWatch {
 public:
  // Catches SIGINT and SIGTERM (and, with `watch_input`, reads `input_fd` to its end, discarding
  // the data; a read error counts as the end); any of them cancels context(). One watch at a
  // time per process.
  static base::Result<std::unique_ptr<StopWatch>> Start(const base::Context& parent,
                                                        bool watch_input,
                                                        int input_fd = STDIN_FILENO);
  // Stops watching: the signals get their previous handling back.
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  // Ends on the first stop request, or with its parent.
  const base::Context& context() const { return ctx_; }

 private:
  StopWatch(base::Context ctx, int signal_fd, int wake_fd, int input_fd);
  void Loop();

  base::Context ctx_;
  int signal_fd_;
  int wake_fd_;
  int input_fd_;  // -1 when not watched
  std::thread thread_;
};

}  // namespace entry
