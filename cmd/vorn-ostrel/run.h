// The server command from its arguments to its exit status.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/services/api/options.h"
#include "cmd/vorn-ostrel/check.h"
#include "core/base/error.h"
#include "core/http/server.h"

namespace entry {

// Changes the application's options after the command line has filled them. The program itself
// passes none; a test build of it uses one to trust its own release key and feed.
using OptionsHook = std::function<void(app::Options&)>;

// Parses and checks the command line, then serves until the stop request. The version line goes
// to `out`; the usage and the error that ends the run (one line) go to `err`. Returns the exit
// status: 0 after --version or a clean stop, 1 after an error.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const OptionsHook& adjust = {});

// The limits of every HTTP server of the program.
inline constexpr http::ServerOptions kServerLimits{};
// How long the servers may take together to finish their requests after the stop request.
inline constexpr std::chrono::seconds kShutdownDeadline{10};

// Builds the application, serves a checked plan until SIGINT, SIGTERM or (with --parent-stdin)
// the end of standard input, then shuts the servers down and closes the application.
base::Status Serve(const StartPlan& plan, const OptionsHook& adjust = {});

}  // namespace entry
