// Child processes: started with posix_spawn from an absolute path with an explicit environment,
// hidden (standard input from /dev/null or a pipe of the caller), standard output and standard
// error on one pipe (or one file, or two files of the caller), in a process group of their own so
// that a kill ends whatever they started too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/platform/file.h"

namespace platform {

struct Command {
  std::string path;               // absolute path of the program
  std::vector<std::string> args;  // arguments after the program's name
  std::vector<std::string> env;   // the child's whole environment, "NAME=value" each
  std::string dir;                // working folder; empty: the caller's
  bool input_pipe = false;        // standard input a pipe the caller closes (else /dev/null)
  int output_fd = -1;             // where output goes when >= 0 (a log file); else a pipe
  int error_fd = -1;              // where standard error goes when >= 0; else with the output
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

class Child {
 public:
  // Starts the command; a failure to start is the system's error.
  static base::Result<Child> Start(const Command& command);
  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  // Kills and reaps a child still running.
  ~Child();

  pid_t pid() const { return pid_; }
  // The read end of the output pipe (-1 when output goes to a file).
  int output() const { return output_.fd(); }
  // Closes the write end of the input pipe: the child reads the end of its input.
  void CloseInput();
  // Kills the child's process group (SIGKILL); nothing once it has been reaped.
  void Kill();
  // Waits for the end: the exit code, or 128 + the signal that ended it.
  base::Result<int> Wait();
  // Wait without blocking: nothing while the child runs.
  base::Result<std::optional<int>> TryWait();

 private:
  base::Result<std::optional<int>> Reap(int flags);
  Child() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  File input_;
  File output_;
};

// Runs `command` to its end within `ctx`, handing its output to `sink` as it arrives (one reader,
// so calls never overlap). When `ctx` ends first the child is killed and the context's failure is
// returned. Otherwise the exit code as Child::Wait gives it.
base::Result<int> RunCommand(const base::Context& ctx, const Command& command,
                             const std::function<void(std::string_view)>& sink);

}  // namespace platform
