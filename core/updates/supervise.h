// The desktop launcher: chooses the release to run (its own program or a staged release), runs it
// as its supervised child, keeps a newly activated release on trial until its server answers
// healthy, rolls a failed trial back and starts again on a restart request or a new release.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/json/value.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/updates/pointer.h"

namespace updates {

inline constexpr char kErrLauncherRunning[] = "application launcher already running";
inline constexpr char kErrIdentityMissing[] = "installed release identity missing";
inline constexpr char kErrBundlePath[] = "installed bundle executable path invalid";
inline constexpr char kErrRetainedVersion[] =
    "retained application version unavailable; installer reconciliation required";
inline constexpr char kErrExecutableLinks[] = "release executable missing or contains symlinks";
inline constexpr char kErrIntegrity[] = "installed release integrity check failed";
inline constexpr char kErrBundleIdentity[] = "installed Connector bundle identity changed";
inline constexpr char kErrHealthDeadline[] = "candidate health deadline expired";
inline constexpr char kErrExitedBeforeHealthy[] = "candidate exited before healthy";
inline constexpr char kErrPointerChanged[] = "release pointer changed during startup";
inline constexpr char kErrStoppedUnexpectedly[] = "application process stopped unexpectedly";

// Set to "1" in the child's environment: its standard input is a pipe that reads its end when the
// launcher has ended, so that a runner never outlives its launcher.
inline constexpr char kLauncherInputVariable[] = "VORN_LAUNCHER_INPUT";

// In the child: cancels `run` once `fd`, its end of the launcher's input pipe, reads its end (or
// fails); stops watching when destroyed.
class LauncherWatch {
 public:
  LauncherWatch(base::Context run, int fd);
  ~LauncherWatch();
  LauncherWatch(const LauncherWatch&) = delete;
  LauncherWatch& operator=(const LauncherWatch&) = delete;

 private:
  platform::File wake_;
  std::thread thread_;
};

// The launcher's periods; tests shorten them.
struct SupervisePeriods {
  std::chrono::milliseconds trial{30000};  // a release on trial must answer healthy within it
  std::chrono::milliseconds tick{500};     // health probes of a release on trial
  std::chrono::milliseconds kill{15000};   // a forced stop kills a child still running after it
};

// What to run: the executable and the pointer it runs with.
struct Resolution {
  std::string executable;
  Pointer pointer;          // the resolved pointer, its version possibly from the identity
  bool hasPointer = false;  // false: the own executable without a pointer
  bool onTrial() const { return hasPointer && pointer.pendingHealth; }
};

// The one-slot notice of a child's end, posted by its waiter thread.
class ExitNotice {
 public:
  // Waits for `child` to end (not reaping it before the notice holds the lock), then reaps it and
  // posts its exit result: success for exit code 0, else "exit status N".
  void Watch(platform::Child& child);
  // Kills the child unless its end was already posted (so a reused pid is never signalled).
  void KillUnlessEnded(platform::Child& child);
  // Sends SIGINT to the child unless its end was already posted.
  void InterruptUnlessEnded(platform::Child& child);
  // The result once posted, waiting at most `d` or until Wake.
  std::optional<base::Status> WaitFor(std::chrono::milliseconds d);
  // Ends the current WaitFor early (the stop signal).
  void Wake();
  base::Status Wait();
  bool Posted();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::Status> result_;
  bool woken_ = false;
};

// Runs supervision until it ends: the child's end for good, a stop of `stop`, or an error.
base::Status Supervise(const base::Context& stop, std::string_view component,
                       const std::string& executable, const std::string& healthURL,
                       const platform::Paths& paths, const std::vector<std::string>& args,
                       const std::vector<std::string>& expected,
                       const SupervisePeriods& periods = {});

// Chooses the release to run; `out` keeps whatever of the pointer was read, also on failure.
base::Status Resolve(const std::string& executable, std::string_view component,
                     const std::vector<std::string>& expected, const platform::Paths& paths,
                     Resolution& out);

// Records the failed trial of `resolved` and points back to its previous release (or removes
// the pointer when there is none).
base::Status rollback(const base::Error& reason, const platform::Paths& paths,
                      const Pointer& resolved);

// Confirms the release on trial: the pointer leaves its trial and the update result says healthy.
base::Status markHealthy(const platform::Paths& paths, const Pointer& resolved);

// Asks the child to stop (stop-request.json and SIGINT) and returns once it has ended; forced:
// killed when it has not ended within `kill`.
void stopChild(platform::Child& child, ExitNotice& exited, bool forced,
               const platform::Paths& paths,
               std::chrono::milliseconds kill = SupervisePeriods{}.kill);

// One health probe of a release on trial: GET of `url` (1 s, no reuse, no redirect, no proxy, at
// most 4,096 bytes) passing for 200 with a JSON object whose "ownerProcessId" is `child`,
// "processId" above 0 and "version" `version`.
bool probeHealth(const std::string& url, int64_t child, std::string_view version);

// The "/health" client shared by the desktop program: one GET of `url` within 1 s (and `ctx`,
// when given), no connection reuse, no redirect followed, no proxy, at most 4,096 bytes of body,
// which must be a JSON object answered with status 200.
inline constexpr size_t kHealthBytes = 4096;
base::Result<json::Value> fetchHealth(const std::string& url, const base::Context* ctx);
// True when the member `key` of a health answer is the integer `want` / the text `want`.
bool healthInt(const json::Value& doc, std::string_view key, int64_t want);
bool healthText(const json::Value& doc, std::string_view key, std::string_view want);

}  // namespace updates
