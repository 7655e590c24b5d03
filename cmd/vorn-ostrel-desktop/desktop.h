// The desktop program's entry: its command line, the listen address, its role (launcher or
// supervised runner), --self-test and --quit, and how an error reaches the user.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace desktopcmd {

inline constexpr char kVersion[] = "0.8.105";
inline constexpr char kErrArguments[] = "invalid Ostrel desktop arguments";

// The program's inputs: its own executable, its arguments (after the program name) and the
// environment variables it reads.
struct Invocation {
  std::string self;
  std::vector<std::string> args;
  bool supervised = false;  // VORN_SUPERVISED is "1"
  size_t tokenBytes = 0;    // length of VORN_OSTREL_TOKEN
};

// Serves the request the invocation makes; `stop` is the interrupt or termination request.
base::Status run(const Invocation& in, const base::Context& stop, std::ostream& err);

// Linux has no native message box here: the stand-in logs the box it would show.
void showError(std::string_view message, std::ostream& err);

// run, then the exit: 0, or the error as one line on `err`, the box unless "--quiet" is among the
// arguments exactly, and 1.
int Main(const Invocation& in, const base::Context& stop, std::ostream& err);

}  // namespace desktopcmd
