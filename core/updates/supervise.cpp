/*
 * Runs a chosen release as a supervised child process and decides, when it ends, whether to roll
 * back, start again or finish. Resolve reads the release pointer and checks the release's identity
 * file, executable path and hashes, choosing between the launcher's own executable and the staged
 * one. Supervise starts the child with a marked environment, records itself in the launcher file,
 * and probes health while the release is on trial. ExitNotice is shared by a waiter thread and the
 * supervising loop under one mutex, so signals reach the child only before its end is posted.
 * rollback and markHealthy rewrite the pointer and update-result files; LauncherWatch runs in the
 * child and cancels its context once the launcher's input pipe ends.
 */
#include "core/updates/supervise.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/installation/inventory.h"
#include "core/platform/atomic.h"
#include "core/platform/file.h"
#include "core/singleinstance/singleinstance.h"
#include "core/updates/bundle.h"
#include "core/updates/control.h"
#include "core/updates/release.h"

namespace updates {
namespace {

// Plain concatenation under paths.Data, so `name` is meant as a bare file name.
std::string DataFile(const platform::Paths& paths, std::string_view name) {
  return paths.Data + "/" + std::string(name);
}

// Wall-clock time truncated to whole seconds, used as the timestamp in pointer and result records.
std::string Now() {
  return base::FormatRFC3339(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// An error carrying only a message, for trial failures that have no system cause.
base::Error Plain(std::string message) {
  base::Error e;
  e.message = std::move(message);
  return e;
}

base::Status Refuse(const char* text) { return base::Fail(base::Code::kInvalid, text); }

// Pointer and result files are written owner-only (0600) through platform::AtomicWrite.
base::Status WritePointer(const platform::Paths& paths, const Pointer& p) {
  return platform::AtomicWrite(DataFile(paths, kPointerFile), EncodePointer(p), 0600);
}

base::Status WriteResult(const platform::Paths& paths, const updateResult& r) {
  return platform::AtomicWrite(DataFile(paths, kUpdateResultFile), Encode(r), 0600);
}

// The launcher's own program name on this platform.
std::string LauncherName(std::string_view component) { return executableName(component, "linux"); }

// Removes a request file that names `pid`, so that it can never act on a later process that
// reuses the number.
bool RemoveRequestFor(const std::string& path, int64_t pid) {
  // A request that can't be read, or names another pid, is left in place and yields false.
  auto named = readProcessRequest(path);
  if (!named || *named != pid) return false;
  ::unlink(path.c_str());
  return true;
}

// Removes the stop and restart requests that name the ended child `pid`: they must not stop or
// restart a later process that happens to get its number. True when a restart was asked.
bool ForgetRequests(const platform::Paths& paths, int64_t pid) {
  // The stop request's outcome is ignored: only a restart request changes what Supervise does
  // next.
  RemoveRequestFor(DataFile(paths, kStopRequestFile), pid);
  return RemoveRequestFor(DataFile(paths, kRestartRequestFile), pid);
}

// launcher.json goes only while it still holds this launcher's last record.
void RemoveOwnRecord(const platform::Paths& paths, const std::optional<launcherOwner>& last) {
  if (!last) return;
  const std::string path = DataFile(paths, kLauncherFile);
  launcherOwner now;
  // The whole record is compared, including its random token, so a record written by a later
  // launcher is kept.
  if (readLauncherRecord(path, now) && now == *last) ::unlink(path.c_str());
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void ExitNotice::Watch(platform::Child& child) {
  // Wait without reaping: the pid stays ours until the notice holds the lock, so a kill can
  // never reach another process.
  siginfo_t info{};
  // Only EINTR retries; any other waitid failure falls through to Wait, which reports it.
  while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  // The lock is held across reaping and posting, so KillUnlessEnded and InterruptUnlessEnded can't
  // signal between the two.
  std::lock_guard g(mu_);
  auto code = child.Wait();
  // A Wait failure is posted as its error; a non-zero code becomes text, e.g. code 3 gives "exit
  // status 3".
  if (!code) {
    result_ = std::unexpected(code.error());
  } else if (*code != 0) {
    result_ = base::Fail("exit status " + std::to_string(*code));
  } else {
    result_ = base::Status();
  }
  // Wakes both WaitFor and Wait callers.
  cv_.notify_all();
}

void ExitNotice::KillUnlessEnded(platform::Child& child) {
  std::lock_guard g(mu_);
  // A posted result means the pid was already reaped and may belong to another process.
  if (!result_) child.Kill();
}

void ExitNotice::InterruptUnlessEnded(platform::Child& child) {
  std::lock_guard g(mu_);
  // The pid check keeps ::kill from signalling a process group for a pid of 0 or below.
  if (!result_ && child.pid() > 0) ::kill(child.pid(), SIGINT);
}

std::optional<base::Status> ExitNotice::WaitFor(std::chrono::milliseconds d) {
  std::unique_lock l(mu_);
  // woken_ is never cleared, so after Wake every later WaitFor returns at once, with the result if
  // posted or nullopt.
  cv_.wait_for(l, d, [&] { return result_.has_value() || woken_; });
  return result_;
}

void ExitNotice::Wake() {
  std::lock_guard g(mu_);
  woken_ = true;
  cv_.notify_all();
}

base::Status ExitNotice::Wait() {
  std::unique_lock l(mu_);
  // Unlike WaitFor, ignores woken_ and blocks until the child's end is posted.
  cv_.wait(l, [&] { return result_.has_value(); });
  return *result_;
}

bool ExitNotice::Posted() {
  std::lock_guard g(mu_);
  return result_.has_value();
}

LauncherWatch::LauncherWatch(base::Context run, int fd)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without a way to stop it, a watch would keep the destructor waiting for ever: none then.
  if (!wake_.valid()) return;
  thread_ = std::thread([run = std::move(run), fd, wake = wake_.fd()] {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      // Waits with no timeout; a poll error other than EINTR ends the watch without cancelling.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The destructor's eventfd write is checked before the pipe, so destruction always stops the
      // thread.
      if (fds[1].revents != 0) return;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // Any bytes read are discarded; only end of input or a read error cancels `run`.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Nothing is ever written: the end of the input is the launcher's end.
      if (n <= 0) {
        run.Cancel();
        return;
      }
    }
  });
}

LauncherWatch::~LauncherWatch() {
  if (!thread_.joinable()) return;
  // eventfd takes 8-byte writes; the value 1 makes it readable and wakes the poll.
  const uint64_t one = 1;
  (void)!::write(wake_.fd(), &one, sizeof one);
  thread_.join();
}

base::Status Resolve(const std::string& executable, std::string_view component,
                     const std::vector<std::string>& expected, const platform::Paths& paths,
                     Resolution& out) {
  // Defaults to the own executable with no pointer; hasPointer false means onTrial is false.
  out = Resolution{executable, {}, false};
  // The first expected version is the launcher's own; with none, it compares as empty.
  const std::string own = expected.empty() ? std::string() : expected.front();
  auto read = ReadPointer(paths, out.pointer);
  // No pointer file at all: run the own executable, successfully.
  if (!read && read.error().sys == ENOENT) return {};
  out.hasPointer = true;
  // What was read still says whether a trial runs: a damaged pointer on trial is rolled back.
  if (!read) return read;
  Pointer& p = out.pointer;
  // Running the own program clears pendingHealth so no trial or rollback applies to it.
  auto runOwn = [&] {
    out.executable = executable;
    out.pointer.pendingHealth = false;
    return base::Status();
  };
  if (!p.version.empty() && newer(own, p.version)) return runOwn();

  const std::string dir = paths.Releases + "/" + p.directory;
  binaryIdentity id;
  {
    // Opened non-blocking and read up to kLauncherRecordBytes; every open, read or decode failure
    // becomes kErrIdentityMissing.
    platform::File f(
        ::open((dir + "/" + std::string(kBinaryFile)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    auto bytes = f.valid() ? platform::ReadUpTo(f.fd(), kLauncherRecordBytes)
                           : base::Result<std::string>(base::Fail(kErrIdentityMissing));
    auto decoded = bytes ? DecodeBinaryIdentity(*bytes)
                         : base::Result<binaryIdentity>(base::Fail(kErrIdentityMissing));
    if (!decoded) return Refuse(kErrIdentityMissing);
    id = *decoded;
  }
  const std::string name = LauncherName(component);
  // A non-empty identity executable marks a bundle: it must be "Application/<name>", with a
  // version, a SHA-256 hex inventory hash and no host hash.
  if (!id.executable.empty() &&
      (id.executable != "Application/" + name || id.version.empty() ||
       !base::IsSha256Hex(id.inventorySha256) || !id.hostSha256.empty())) {
    return Refuse(kErrBundlePath);
  }
  // With no version in pointer or identity, the retained release's version is looked up; none
  // refuses.
  if (p.version.empty() && id.version.empty()) {
    id.version = retainedReleaseVersion(p.directory, component, paths);
    if (id.version.empty()) return Refuse(kErrRetainedVersion);
  }
  // The pointer takes the identity's version, and the own-version comparison is repeated now that
  // one is known.
  if (p.version.empty()) {
    p.version = id.version;
    if (newer(own, p.version)) return runOwn();
  }
  const std::string exe = dir + "/" + (id.executable.empty() ? name : id.executable);
  char resolved[PATH_MAX];
  // The built path must equal its realpath, so any symlink or non-canonical component anywhere
  // refuses.
  if (::realpath(exe.c_str(), resolved) == nullptr || exe != resolved) {
    return Refuse(kErrExecutableLinks);
  }
  // The recorded hash must be 64 characters and match the executable's binaryHash.
  if (id.sha256.size() != 64 || binaryHash(exe) != id.sha256) return Refuse(kErrIntegrity);
  if (id.executable.empty()) {
    out.executable = exe;
    return {};
  }
  // The folder holding the bundle executable, which also holds its inventory file.
  const std::string folder = exe.substr(0, exe.rfind('/'));
  // Pointer and identity versions must agree and the inventory file must hash to the recorded
  // value before the folder is verified.
  if (p.version != id.version ||
      binaryHash(folder + "/" + std::string(installation::kInventoryFile)) != id.inventorySha256) {
    return Refuse(kErrBundleIdentity);
  }
  if (auto v = installation::Verify(folder, "ostrel", id.version); !v) {
    return std::unexpected(v.error());
  }
  out.executable = exe;
  return {};
}

base::Status rollback(const base::Error& reason, const platform::Paths& paths,
                      const Pointer& resolved) {
  // The result is recorded first; if that write fails, the pointer is untouched.
  if (auto s = WriteResult(paths, {Now(), reason.What(), "rolled-back", resolved.version}); !s) {
    return s;
  }
  // A previous folder that could leave the releases folder is no way back.
  if (resolved.previous.empty() || !safeDirectory(resolved.previous)) {
    const std::string path = DataFile(paths, kPointerFile);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return base::FailSys("remove " + path, errno);
    return {};
  }
  Pointer back;
  back.directory = resolved.previous;
  back.version = resolved.previousVersion;
  back.activatedAt = Now();
  return WritePointer(paths, back);
}

base::Status markHealthy(const platform::Paths& paths, const Pointer& resolved) {
  // Re-read instead of using `resolved`, so a pointer replaced during the trial is refused with
  // kConflict rather than overwritten.
  auto now = ReadPointer(paths);
  if (!now) return std::unexpected(now.error());
  if (now->directory != resolved.directory)
    return base::Fail(base::Code::kConflict, kErrPointerChanged);
  // Only pendingHealth changes; the pointer is written before the healthy result.
  now->pendingHealth = false;
  if (auto s = WritePointer(paths, *now); !s) return s;
  return WriteResult(paths, {Now(), "", "healthy", resolved.version});
}

void stopChild(platform::Child& child, ExitNotice& exited, bool forced,
               const platform::Paths& paths, std::chrono::milliseconds kill) {
  (void)WriteProcessRequest(DataFile(paths, kStopRequestFile), child.pid());
  exited.InterruptUnlessEnded(child);
  // Unforced stops wait without limit for the child to honour the interrupt.
  if (forced && !exited.WaitFor(kill)) exited.KillUnlessEnded(child);
  (void)exited.Wait();
}

base::Status Supervise(const base::Context& stop, std::string_view component,
                       const std::string& executable, const std::string& healthURL,
                       const platform::Paths& paths, const std::vector<std::string>& args,
                       const std::vector<std::string>& expected, const SupervisePeriods& periods) {
  if (auto s = paths.Initialize(); !s) return s;
  // The lock is held for the whole call, so a second launcher fails with kErrLauncherRunning.
  auto lock = singleinstance::CreateLockFile(DataFile(paths, kLauncherLockFile));
  if (!lock) return std::unexpected(base::Wrap(lock.error(), kErrLauncherRunning));

  std::optional<launcherOwner> last;
  // Every return passes through finish, removing launcher.json only while it still holds this
  // launcher's last record.
  auto finish = [&](base::Status s) {
    RemoveOwnRecord(paths, last);
    return s;
  };
  while (true) {
    if (stop.Done()) return finish({});
    Resolution res;
    auto resolved = Resolve(executable, component, expected, paths, res);
    std::optional<platform::Child> child;
    if (resolved) {
      platform::Command cmd;
      cmd.path = res.executable;
      cmd.args = args;
      for (auto& e : platform::CurrentEnvironment()) {
        // Inherited launcher variables are dropped so the child sees only the values set here.
        if (!e.starts_with("VORN_SUPERVISED=") && !e.starts_with("VORN_UPDATE_CANDIDATE=") &&
            !e.starts_with(std::string(kLauncherInputVariable) + "=")) {
          cmd.env.push_back(e);
        }
      }
      cmd.env.push_back("VORN_SUPERVISED=1");
      if (res.onTrial()) cmd.env.push_back("VORN_UPDATE_CANDIDATE=1");
      // The child's input is a pipe that only this process can write: it reads its end when
      // the launcher ends, however it ends.
      cmd.input_pipe = true;
      cmd.env.push_back(std::string(kLauncherInputVariable) + "=1");
      cmd.output_fd = STDOUT_FILENO;
      cmd.error_fd = STDERR_FILENO;
      auto started = platform::Child::Start(cmd);
      if (started) {
        child.emplace(std::move(*started));
      } else {
        // A start failure is handled like a resolve failure, so a release on trial that can't
        // start is rolled back.
        resolved = std::unexpected(started.error());
      }
    }
    if (!resolved) {
      // E.g. a trial release failing its hash check: rollback writes the previous pointer and the
      // next round resolves that.
      if (!res.onTrial()) return finish(std::unexpected(resolved.error()));
      if (auto s = rollback(resolved.error(), paths, res.pointer); !s) return finish(s);
      continue;
    }

    ExitNotice exited;
    // Join is declared after the thread and the stop callback after Join, so the callback goes
    // first and the thread is joined on every exit from this round.
    std::thread waiter([&] { exited.Watch(*child); });
    struct Join {
      std::thread& t;
      ~Join() { t.join(); }
    } join{waiter};
    std::stop_callback wake(stop.Token(), [&] { exited.Wake(); });

    // Launcher pid, child pid, component, health URL and a random 32-byte hex token that sets this
    // round's record apart from any other.
    launcherOwner record{getpid(), child->pid(), std::string(component), healthURL,
                         base::Hex(std::span<const uint8_t>(
                             reinterpret_cast<const uint8_t*>(base::RandomBytes(32).data()), 32))};
    // When the record can't be written, the child is stopped, forced only on trial, and the error
    // returned.
    if (auto s = platform::AtomicWrite(DataFile(paths, kLauncherFile), Encode(record), 0600); !s) {
      stopChild(*child, exited, res.onTrial(), paths, periods.kill);
      ForgetRequests(paths, child->pid());
      return finish(s);
    }
    // Set only after a successful write, so finish never removes a record this launcher didn't
    // write.
    last = record;

    // A release not on trial is accepted from the start and never probed.
    bool accepted = !res.onTrial();
    std::optional<base::Error> trialFailure;
    base::Status exitResult;
    const auto deadline = std::chrono::steady_clock::now() + periods.trial;
    auto nextTick = std::chrono::steady_clock::now() + periods.tick;
    while (true) {
      if (stop.Done()) {
        stopChild(*child, exited, !accepted, paths, periods.kill);
        ForgetRequests(paths, child->pid());
        return finish({});
      }
      const auto now = std::chrono::steady_clock::now();
      // E.g. with trial 30000 ms, no healthy probe by then stops the child forcibly and rolls
      // back.
      if (!accepted && now >= deadline) {
        trialFailure = Plain(kErrHealthDeadline);
        stopChild(*child, exited, true, paths, periods.kill);
        break;
      }
      // Probes run once per tick, the first one tick after start.
      if (!accepted && now >= nextTick) {
        nextTick = now + periods.tick;
        if (probeHealth(healthURL, child->pid(), res.pointer.version)) {
          if (auto s = markHealthy(paths, res.pointer); !s) {
            trialFailure = s.error();
            stopChild(*child, exited, true, paths, periods.kill);
            break;
          }
          accepted = true;
        }
      }
      // Accepted children are waited on in slices of at most an hour; the wait is clamped at zero
      // once `until` has passed.
      auto until =
          accepted ? std::chrono::steady_clock::time_point::max() : std::min(deadline, nextTick);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min(until - std::chrono::steady_clock::now(),
                   std::chrono::steady_clock::duration(std::chrono::hours(1))));
      if (auto ended = exited.WaitFor(std::max(wait, std::chrono::milliseconds(0)))) {
        if (!accepted) {
          // On trial any exit, even status 0, is a failure wrapped as kErrExitedBeforeHealthy.
          trialFailure = base::Wrap(ended->has_value() ? Plain("exit status 0") : ended->error(),
                                    kErrExitedBeforeHealthy);
        } else {
          exitResult = *ended;
        }
        break;
      }
    }
    // Requests naming this child are removed on every path, before its pid can be reused.
    const bool restartAsked = ForgetRequests(paths, child->pid());

    launcherStop halt;
    // A launcher-stop file naming this round's record and not yet expired ends supervision
    // successfully, even before a rollback.
    if (readLauncherRecord(DataFile(paths, kLauncherStopFile), halt) && halt.owner == record &&
        halt.expiresAt >= NowMillis()) {
      return finish({});
    }
    if (trialFailure) {
      if (auto s = rollback(*trialFailure, paths, res.pointer); !s) return finish(s);
      continue;
    }
    // A pointer moved to another directory, or one that newly appeared, starts the new release.
    if (auto again = ReadPointer(paths);
        again && res.hasPointer && again->directory != res.pointer.directory) {
      continue;
    }
    if (auto again = ReadPointer(paths); again && !res.hasPointer) continue;
    if (restartAsked) continue;
    // Otherwise the child's end ends supervision: a failed exit is reported as
    // kErrStoppedUnexpectedly.
    if (!exitResult)
      return finish(std::unexpected(base::Wrap(exitResult.error(), kErrStoppedUnexpectedly)));
    return finish({});
  }
}

}  // namespace updates
