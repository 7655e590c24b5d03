/*
 * Starts child programs with posix_spawn and collects their output. Child::Start builds pipes,
 * file actions and spawn attributes, then keeps the pid, the write end of the input pipe and the
 * read end of the output pipe. Reap is the one place that calls waitpid and sets reaped_, and
 * Kill, Reap and the destructor check that flag, so a reaped pid is not signalled or waited for
 * again. RunCommand drives a single Child: it polls the merged output in short slices, checking
 * the context between slices, and after end of file polls for the exit the same way.
 */
#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

// Only CurrentEnvironment reads it; children get the explicit env of their Command instead.
extern char** environ;

namespace platform {
namespace {

// Polls in slices so that a cancelled context is seen soon even without a deadline.
constexpr std::chrono::milliseconds kPollSlice{50};

struct Pipe {
  File read, write;
};

base::Result<Pipe> MakePipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the program after exec; the dup2 file actions create
  // descriptors 0 to 2 without the flag, so only those reach it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::FailSys("pipe", errno);
  return Pipe{File(fds[0]), File(fds[1])};
}

// The pointers point into the strings of texts, so texts must outlive the result and must not be
// resized; the trailing nullptr ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// Setting the source's pid_ to -1 stops its destructor from killing or reaping the child now owned
// here.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(o.reaped_),
      input_(std::move(o.input_)),
      output_(std::move(o.output_)) {}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    Kill();
    (void)Wait();
  }
}

base::Result<Child> Child::Start(const Command& command) {
  // posix_spawn does not search PATH, so a bare name such as "sh" is refused here instead of being
  // resolved against the working folder.
  if (command.path.empty() || command.path.front() != '/') {
    return base::Fail(base::Code::kInvalid, "child program path must be absolute: " + command.path);
  }
  Child child;
  Pipe input, output;
  if (command.input_pipe) {
    auto p = MakePipe();
    if (!p) return std::unexpected(p.error());
    input = std::move(*p);
  }
  if (command.output_fd < 0) {
    auto p = MakePipe();
    if (!p) return std::unexpected(p.error());
    output = std::move(*p);
  }
  // Example: output_fd 7 makes the child's standard output descriptor 7; output_fd -1 makes it the
  // new pipe's write end.
  const int out_fd = command.output_fd >= 0 ? command.output_fd : output.write.fd();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.input_pipe) {
    posix_spawn_file_actions_adddup2(&actions, input.read.fd(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  // Standard error follows standard output unless error_fd is set, so with neither set both land
  // in the one pipe.
  posix_spawn_file_actions_adddup2(&actions, command.error_fd >= 0 ? command.error_fd : out_fd, 2);
  if (!command.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());

  // Without these the child would keep the caller's signal mask and ignored signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Process group 0 makes the child lead a new group whose id is its pid, which the kill(-pid_) in
  // Kill depends on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> args{command.path};
  args.insert(args.end(), command.args.begin(), command.args.end());
  // Copied because Pointers needs mutable strings and command is const.
  std::vector<std::string> env = command.env;
  auto argv = Pointers(args);
  auto envp = Pointers(env);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, command.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return base::FailSys("start " + command.path, err);
  child.pid_ = pid;
  child.input_ = std::move(input.write);
  child.output_ = std::move(output.read);
  return child;
}

void Child::CloseInput() { (void)input_.Close(); }

// The group is signalled first, which also reaches grandchildren still holding the pipe, then the
// child itself in case it left the group; failures such as an already-ended group are ignored.
void Child::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

base::Result<std::optional<int>> Child::Reap(int flags) {
  if (pid_ <= 0 || reaped_) return base::Fail("no child process");
  int status = 0;
  pid_t r;
  // Retries when a signal interrupts the wait; any other error is returned.
  while ((r = ::waitpid(pid_, &status, flags)) < 0) {
    if (errno != EINTR) return base::FailSys("wait", errno);
  }
  // waitpid returns 0 only under WNOHANG while the child is still running.
  if (r == 0) return std::optional<int>();
  reaped_ = true;
  (void)input_.Close();
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  // Example: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return std::optional<int>(128 + WTERMSIG(status));
  return std::optional<int>(status);
}

base::Result<int> Child::Wait() {
  auto r = Reap(0);
  if (!r) return std::unexpected(r.error());
  // With flags 0 waitpid blocks until the child ends, so the optional is always set here.
  return **r;
}

base::Result<std::optional<int>> Child::TryWait() { return Reap(WNOHANG); }

base::Result<int> RunCommand(const base::Context& ctx, const Command& command,
                             const std::function<void(std::string_view)>& sink) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  Command piped = command;
  // Both are cleared so standard output and standard error share the one pipe this loop reads;
  // file descriptors in the caller's command are ignored.
  piped.output_fd = -1;
  piped.error_fd = -1;
  auto child = Child::Start(piped);
  if (!child) return std::unexpected(child.error());
  char buf[16384];
  for (;;) {
    if (auto err = ctx.Err()) {
      child->Kill();
      (void)child->Wait();
      return std::unexpected(*err);
    }
    auto left = ctx.Deadline() - base::Clock::now();
    // Example: 2 s left gives a 50 ms slice, 0.3 ms left gives 1 ms, and a passed deadline still
    // waits 1 ms before ctx.Err reports it, so poll is never called with 0.
    auto slice = std::clamp<base::Clock::duration>(left, std::chrono::milliseconds(1), kPollSlice);
    struct pollfd p {
      child->output(), POLLIN, 0
    };
    int n = ::poll(&p, 1,
                   static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (n < 0 && errno != EINTR) {
      int err = errno;
      child->Kill();
      (void)child->Wait();
      return base::FailSys("poll", err);
    }
    // A timeout (0) or an interrupted poll (-1 with EINTR) goes back to the context check.
    if (n <= 0) continue;
    ssize_t got = ::read(child->output(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int err = errno;
      child->Kill();
      (void)child->Wait();
      return base::FailSys("read child output", err);
    }
    if (got == 0) break;  // every writer has closed the pipe
    sink(std::string_view(buf, static_cast<size_t>(got)));
  }
  // The output has ended; the child may still run.
  for (;;) {
    // TryWait every 5 ms instead of a blocking Wait, so the context can still end a child that
    // closed its output but keeps running.
    auto done = child->TryWait();
    if (!done) return std::unexpected(done.error());
    if (*done) return **done;
    // A true result is treated as the context ending: the child is killed and reaped before the
    // context's failure is returned.
    if (ctx.SleepFor(std::chrono::milliseconds(5))) {
      child->Kill();
      (void)child->Wait();
      return std::unexpected(*ctx.Err());
    }
  }
}

}  // namespace platform
