// The desktop program's entry: its command line, the listen address, its role (launcher or
// supervised runner), --self-test and --quit, and how an error reaches the user.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "vo/version.h"

namespace desktopcmd {

// The program's own version: the one release version of the build.
inline constexpr std::string_view kVersion = vo::kVersion;
inline constexpr char kErrArguments[] = "invalid Ostrel desktop arguments";

// The program's inputs: its own executable, its arguments (after the program name) and the
// environment variables it reads.
struct Invocation {
  std::string self;
  std::vector<std::string> args;
  bool supervised = false;     // VORN_SUPERVISED is "1"
  size_t tokenBytes = 0;       // length of VORN_OSTREL_TOKEN
  bool launcherInput = false;  // VORN_LAUNCHER_INPUT is "1": standard input ends with the launcher
  std::string sessionBus;      // D-Bus address of the error box; empty: the user's session bus
};

// Serves the request the invocation makes; `stop` is the interrupt or termination request.
base::Status run(const Invocation& in, const base::Context& stop, std::ostream& err);

// The error box: `message` under the title "Vorn Ostrel" as a critical desktop notification with
// one "OK" action on the session bus `bus` (empty: the user's), waited for until it is dismissed,
// a bounded time passes (the box then stays for the user) or `stop` ends. Without a session bus
// or notification service nothing is shown: the line on standard error is all.
void showError(const base::Context& stop, std::string_view message, const std::string& bus = "");

// run, then the exit: 0, or the error as one line on `err`, the box unless "--quiet" is among the
// arguments exactly, and 1.
int Main(const Invocation& in, const base::Context& stop, std::ostream& err);

}  // namespace desktopcmd
