// The supervised runner of the desktop program: checks its release folder, starts the local
// server from it with a fixed command line, a stop pipe and a rotating log, waits for its health,
// publishes desktop.json and stays until it is asked to stop or restart or the server ends. Also
// the stop request behind --quit, the search for a running desktop and the self-test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/platform/paths.h"

namespace desktopapp {

inline constexpr char kErrListenSplit[] = "Ostrel requires a literal IP and port";
inline constexpr char kErrListenSpecific[] = "Ostrel requires a specific literal IP and valid port";
inline constexpr char kErrListenNetwork[] =
    "network Ostrel requires VORN_OSTREL_TOKEN or explicit --trusted-lan";
inline constexpr char kErrPortVersion[] = "Ostrel port and exact version required";
inline constexpr char kErrCanonicalRelease[] = "canonical installed Ostrel release required";
inline constexpr char kErrReleaseLinks[] = "Ostrel release cannot contain links";
inline constexpr char kErrRegularFile[] = "regular installed Ostrel file required";
inline constexpr char kErrAlreadyStarting[] =
    "Ostrel desktop already starting or unavailable; consult its local log";
inline constexpr char kErrPortOccupied[] =
    "Ostrel port is occupied; the existing application was not stopped";
inline constexpr char kErrStartupFailed[] = "Ostrel startup failed";
inline constexpr char kErrStoppedDuringStartup[] = "Ostrel API stopped during startup";
inline constexpr char kErrStoppedUnexpectedly[] = "Ostrel API stopped unexpectedly";
inline constexpr char kErrInvalidOwner[] = "invalid Ostrel desktop owner";
inline constexpr char kErrNotReachable[] =
    "Ostrel desktop is not reachable; no process was terminated";
inline constexpr char kErrStillStarting[] = "Ostrel is already starting; consult its local log";
inline constexpr char kRestartText[] = "restart Ostrel desktop";

inline constexpr std::string_view kDesktopFile = "desktop.json";
inline constexpr std::string_view kDesktopLockFile = "desktop.lock";
inline constexpr std::string_view kDesktopStopFile = "desktop-stop.json";
inline constexpr std::string_view kServerLogFile = "desktop-server.log";

// The listen address ("host:port", IPv6 in brackets) and the base address ("http://" and it).
struct Endpoint {
  std::string listen;
  std::string base;
};
// The endpoint for `listen` (empty: 127.0.0.1 and `port`), refusing host names, unspecified and
// multicast addresses, and non-loopback ones unless `trusted` or `token_bytes` >= 32.
base::Result<Endpoint> ListenEndpoint(std::string_view listen, int64_t port, bool trusted,
                                      size_t token_bytes);

// desktop.json: the runner and its server; `host` empty for 127.0.0.1.
struct record {
  int64_t OwnerPID = 0;
  int64_t ServerPID = 0;
  int64_t Port = 0;
  std::string Version;
  std::string host;
  bool operator==(const record&) const = default;
};
std::string Encode(const record& r);
// Reads desktop.json of `paths`: private, at most 4,097 bytes, strict; "invalid Ostrel desktop
// owner" when its values are out of range; open errors as they are.
base::Result<record> loadRecord(const platform::Paths& paths);
// True when the server of `r` answers "/health" as the record says.
bool healthy(const base::Context& ctx, const record& r);

// The server program of the release folder `folder`, after its shape checks.
base::Result<std::string> validateRelease(const std::string& folder);
// The self-test: validateRelease, then the folder's inventory for the first expected version.
base::Status CheckRelease(const std::string& folder, const std::vector<std::string>& expected);

// The runner's periods; tests shorten them.
struct RunPeriods {
  std::chrono::milliseconds startup{30000};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds monitor{250};
  std::chrono::milliseconds serverStop{20000};
};

struct Options {
  std::string dataRoot;
  std::string releaseFolder;
  std::string version;
  int64_t port = 0;
  bool openBrowser = false;
  bool noTray = false;
  std::string listen;
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
  bool trustedNetwork = false;
  size_t tokenBytes = 0;  // length of VORN_OSTREL_TOKEN
  RunPeriods periods;
};

// The server's command line for the runner `ownerPid` (everything after the program name).
std::vector<std::string> ServerArgs(const Options& o, const Endpoint& e,
                                    const platform::Paths& paths, int64_t ownerPid);

// Runs the server until a stop; the restart result is an error whose text is kRestartText.
base::Status Run(const base::Context& stop, const Options& options);
// True for the restart result of Run.
bool IsRestart(const base::Error& e);

// Asks the running desktop of `dataRoot` to stop and waits for it.
base::Status Stop(const base::Context& stop, const std::string& dataRoot);
// Looks for a running desktop on `port` and the host of the first of `listen`; opens the browser
// on it when asked. `found` tells whether one was found.
base::Status OpenExisting(const base::Context& stop, const std::string& dataRoot, int64_t port,
                          bool openBrowser, const std::vector<std::string>& listen, bool& found);

}  // namespace desktopapp
