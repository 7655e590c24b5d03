// Running a built program in a test: arguments, extra environment, a standard input the test can
// close, and outputs kept in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class Process {
 public:
  // Starts `program` with `args`; `env` entries ("NAME=value") are added to this process's
  // environment, replacing a variable of the same name. Standard output and error go to `out_path`
  // and `err_path`.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, std::string out_path, std::string err_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  // Closes the program's standard input (the parent's stop request).
  void CloseInput();
  void Signal(int sig);
  // Waits for the exit status (128 + signal when killed); -1 when it did not end in `limit`
  // (the program is then killed).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -2;
  std::string out_path_, err_path_;
};

// A child process that holds the single-instance lock of the file `path` until it is killed
// (ReapChild); its process identifier, or -1 when the lock could not be taken.
pid_t HoldLockInChild(const std::string& path);
// Kills the child `pid` and waits for it.
void ReapChild(pid_t pid);

}  // namespace testsupport
