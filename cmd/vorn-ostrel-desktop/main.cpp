/*
 * Starts the desktop program. It turns interrupt, termination and hang-up into cancellation of one
 * stop context, and builds the invocation from the arguments, three environment variables and the
 * path of its own executable. It then hands everything to Main, whose return value is the exit
 * code.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "cmd/vorn-ostrel-desktop/desktop.h"
#include "core/updates/supervise.h"

int main(int argc, char** argv) {
  // Interrupt, termination and hang-up cancel the stop signal; they are taken by one thread
  // before any other starts, so none of them ends the process at a random point.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Blocked before any thread starts, so every later thread inherits the mask and only sigwait
  // receives these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto stop = base::Context::Background().WithCancel();
  std::thread([set, stop] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) stop.Cancel();
  }).detach();

  desktopcmd::Invocation in;
  // Skips the program name; with argc 0 the argument list stays empty.
  in.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* supervised = std::getenv("VORN_SUPERVISED");
  in.supervised = supervised != nullptr && std::strcmp(supervised, "1") == 0;
  const char* input = std::getenv(updates::kLauncherInputVariable);
  in.launcherInput = input != nullptr && std::strcmp(input, "1") == 0;
  const char* token = std::getenv("VORN_OSTREL_TOKEN");
  in.tokenBytes = token != nullptr ? std::strlen(token) : 0;
  char self[PATH_MAX];
  // readlink does not terminate the string, so the returned length n is used to build the path.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) {
    const std::string message = std::string("own executable: ") + std::strerror(errno);
    std::cerr << message << std::endl;
    if (std::find(in.args.begin(), in.args.end(), "--quiet") == in.args.end()) {
      desktopcmd::showError(stop, message);
    }
    return 1;
  }
  in.self.assign(self, static_cast<size_t>(n));
  return desktopcmd::Main(in, stop, std::cerr);
}
