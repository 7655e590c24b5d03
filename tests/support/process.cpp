/*
 * Starts programs for tests with posix_spawn, feeding standard input from a pipe and sending both
 * outputs to files. Process keeps the child's pid, the pipe's write end and a cached exit status,
 * where -2 means not yet collected. Wait polls until the child exits or a deadline passes; the
 * destructor kills and reaps a child that was never collected. HoldLockInChild forks a child that
 * takes a single-instance lock and reports the outcome through a pipe.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "core/singleinstance/singleinstance.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace testsupport {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, std::string out_path, std::string err_path)
    : out_path_(std::move(out_path)), err_path_(std::move(err_path)) {
  // The program path also serves as argv[0].
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An entry of `env` replaces the inherited variable of its name.
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The name keeps its '=', so "HOME=/x" yields "HOME=", which "HOME=/y" replaces while
    // "HOMEDIR=..." does not. An inherited entry without '=' yields an empty name, which every
    // `env` entry starts with, so it is dropped whenever `env` is non-empty.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& x) { return x.starts_with(name); })) {
      env_s.emplace_back(entry);
    }
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives it a fd 0 without that
  // flag. If pipe2 fails, pid_ stays -1 and started() is false.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Output files are created or truncated with mode 0600, so each run starts empty.
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // posix_spawn does not search PATH, so `program` must be a path. On failure pid_ is forced back
  // to -1.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's read end closed, the child is the only reader, so CloseInput gives it end of
  // file.
  close(fds[0]);
  input_ = fds[1];
}

Process::~Process() {
  // Status -2 means the child was never waited for; killing and reaping it keeps it from outliving
  // the test.
  if (pid_ > 0 && status_ == -2) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
}

void Process::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void Process::Signal(int sig) {
  if (pid_ > 0 && status_ == -2) kill(pid_, sig);
}

// Returns -1 if the child never started, and the cached status on any repeated call.
int Process::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  if (status_ != -2) return status_;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int ws = 0;
    pid_t got = waitpid(pid_, &ws, WNOHANG);
    if (got == pid_) {
      // An exit code of 3 gives 3; death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      return status_;
    }
    // On timeout the child is killed and reaped, and -1 is cached so later calls return at once.
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Process::Out() const { return ReadWholeFile(out_path_); }
std::string Process::Err() const { return ReadWholeFile(err_path_); }

pid_t HoldLockInChild(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  // The child keeps its lock object alive by never leaving this block; pause() loops until SIGKILL
  // arrives.
  if (pid == 0) {
    auto lock = singleinstance::CreateLockFile(path);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  // The parent blocks until the child reports; if fork failed, pid is -1 and that is returned.
  const bool read = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  // A child that could not take the lock is killed and reaped before -1 is returned.
  if (pid > 0 && (!read || c != 'y')) {
    ReapChild(pid);
    return -1;
  }
  return pid;
}

void ReapChild(pid_t pid) {
  // kill() with pid 0 or -1 would signal whole process groups, so those values return early.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace testsupport
