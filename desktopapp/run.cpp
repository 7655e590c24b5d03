// The runner, the stop request and the search for a running desktop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "core/desktop/tray.h"
#include "core/http/hostport.h"
#include "core/installation/inventory.h"
#include "core/json/parse.h"
#include "core/platform/atomic.h"
#include "core/platform/file.h"
#include "core/platform/log.h"
#include "core/platform/private.h"
#include "core/platform/process.h"
#include "core/singleinstance/singleinstance.h"
#include "core/updates/control.h"
#include "core/updates/release.h"
#include "core/updates/supervise.h"
#include "desktopapp/desktopapp.h"
#include "desktopapp/internal/shared.h"

namespace desktopapp {
namespace {

// Attached to the error Run returns when the tray's Restart was chosen; IsRestart detects it by
// this type.
struct RestartTag {};

std::string DataFile(const platform::Paths& paths, std::string_view name) {
  return paths.Data + "/" + std::string(name);
}

base::Result<platform::Paths> OstrelPaths(const std::string& dataRoot) {
  return platform::UserPaths("Ostrel", dataRoot);
}

// Binds the listen address and closes it at once. Connections that a stopped server closed may
// still wait on the port; they are no listener, and the server binds past them, so they do not
// count here either.
bool CanListen(const std::string& listen) {
  auto hp = http::SplitHostPort(listen);
  if (!hp) return false;
  sockaddr_storage ss{};
  socklen_t len = 0;
  // std::stoi would throw on a non-numeric port. Run passes the listen text from ListenEndpoint,
  // whose port was already checked.
  const int port = std::stoi(hp->port);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, hp->host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    len = sizeof *a4;
  } else if (::inet_pton(AF_INET6, hp->host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    len = sizeof *a6;
  } else {
    return false;
  }
  // The socket is closed when s leaves scope, which frees the port again for the server.
  platform::File s(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  return s.valid() && ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
         ::bind(s.fd(), reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(s.fd(), 1) == 0;
}

// A small file of the data folder, shorter than 4,096 bytes.
std::optional<std::string> ReadRequest(const std::string& path) {
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid() || !platform::checkPrivateHandle(f.fd(), false)) return std::nullopt;
  auto bytes = platform::ReadUpTo(f.fd(), updates::kHealthBytes);
  // A read that reaches the limit is treated as too long and rejected, not truncated.
  if (!bytes || bytes->size() >= updates::kHealthBytes) return std::nullopt;
  return *bytes;
}

// desktop-stop.json equals `r` (unknown keys tolerated).
bool StopRecordMatches(const std::string& bytes, const record& r) {
  auto doc = json::Parse(bytes);
  if (!doc || !doc->IsObject()) return false;
  const json::Value* host = doc->Find("host");
  // A missing host compares as empty, matching Encode; a host that is present but not a string
  // makes the record not match.
  const std::string h = host != nullptr && host->IsString() ? std::string(host->Str()) : "";
  return (host == nullptr || host->IsString()) && h == r.host &&
         updates::healthInt(*doc, "OwnerPID", r.OwnerPID) &&
         updates::healthInt(*doc, "ServerPID", r.ServerPID) &&
         updates::healthInt(*doc, "Port", r.Port) &&
         updates::healthText(*doc, "Version", r.Version);
}

// True when the lock file can be created, that is, when no running desktop holds it.
bool LockFree(const platform::Paths& paths) {
  auto lock = singleinstance::CreateLockFile(DataFile(paths, kDesktopLockFile));
  return lock.has_value();
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

}  // namespace

bool IsRestart(const base::Error& e) { return e.As<RestartTag>() != nullptr; }

// ownerPid is passed as the desktop owner. The trusted-network, hosts and origins flags are added
// only when set, and they come before the final flag.
std::vector<std::string> ServerArgs(const Options& o, const Endpoint& e,
                                    const platform::Paths& paths, int64_t ownerPid) {
  std::vector<std::string> args = {"--parent-stdin",
                                   "--listen",
                                   e.listen,
                                   "--data-root",
                                   paths.Root,
                                   "--desktop-owner-pid",
                                   std::to_string(ownerPid),
                                   "--release-feed",
                                   updates::kDefaultReleaseFeed,
                                   "--ui-dist",
                                   o.releaseFolder + "/ui",
                                   "--system-locales",
                                   o.releaseFolder + "/locales",
                                   "--toolchains",
                                   DataFile(paths, "toolchains"),
                                   "--collaboration-root",
                                   DataFile(paths, "shared"),
                                   "--compiler-components",
                                   DataFile(paths, "compiler-components"),
                                   "--release-root",
                                   DataFile(paths, "application-releases"),
                                   "--project-writes",
                                   "--compiler-distribution"};
  if (o.trustedNetwork) args.push_back("--trusted-lan");
  if (!o.hosts.empty()) args.insert(args.end(), {"--hosts", Joined(o.hosts)});
  if (!o.origins.empty()) args.insert(args.end(), {"--origins", Joined(o.origins)});
  args.push_back("--engineering-installers");
  return args;
}

// The steps run in this order: check the options and release, prepare the data folders, take the
// single-instance lock, confirm the port is free, start the server, and wait for it to become
// healthy. Only then does it write the desktop record, open the browser and wait for a stop. Every
// exit after the server starts goes through ending.
base::Status Run(const base::Context& stop, const Options& o) {
  if (o.port < 1 || o.port > 65535 || o.version.empty()) {
    return base::Fail(base::Code::kInvalid, kErrPortVersion);
  }
  auto endpoint = ListenEndpoint(o.listen, o.port, o.trustedNetwork, o.tokenBytes);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto hp = http::SplitHostPort(endpoint->listen);
  // ListenEndpoint always produces host:port, so the fallback to loopback is only a default.
  const std::string listenHost = hp ? hp->host : "127.0.0.1";
  auto serverPath = validateRelease(o.releaseFolder);
  if (!serverPath) return std::unexpected(serverPath.error());
  if (auto v = installation::Verify(o.releaseFolder, "ostrel", o.version); !v) {
    return std::unexpected(v.error());
  }
  auto paths = OstrelPaths(o.dataRoot);
  if (!paths) return std::unexpected(paths.error());
  if (auto s = paths->Initialize(); !s) return s;

  auto lock = singleinstance::CreateLockFile(DataFile(*paths, kDesktopLockFile));
  // Another instance holds the lock. If its record shows the same port and host and it is healthy,
  // this call only opens the browser and succeeds; otherwise it is a conflict.
  if (!lock) {
    auto other = loadRecord(*paths);
    if (other && other->Port == o.port &&
        (other->host.empty() ? "127.0.0.1" : other->host) == listenHost && healthy(stop, *other)) {
      return o.openBrowser ? desktop::OpenOstrel(endpoint->base) : base::Status();
    }
    return base::Fail(base::Code::kConflict, kErrAlreadyStarting);
  }
  // The port is tested only after the lock is taken, so a healthy instance already on the port is
  // reported as such and not as an occupied port.
  if (!CanListen(endpoint->listen)) return base::Fail(base::Code::kConflict, kErrPortOccupied);
  for (const char* name : {"toolchains", "shared", "compiler-components", "application-releases"}) {
    const std::string dir = DataFile(*paths, name);
    // An existing directory is accepted as it is; mode 0700 applies only to a newly created one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return base::FailSys("mkdir " + dir, errno);
  }

  const std::string logPath = paths->Logs + "/" + std::string(kServerLogFile);
  platform::RotatingWriter log(logPath);
  platform::Command cmd;
  cmd.path = *serverPath;
  cmd.args = ServerArgs(o, *endpoint, *paths, ::getpid());
  cmd.env = platform::CurrentEnvironment();
  cmd.input_pipe = true;
  auto started = platform::Child::Start(cmd);
  if (!started) return std::unexpected(started.error());
  platform::Child server = std::move(*started);
  // The server's output goes to the log as it arrives.
  std::thread copier([&log, fd = server.output()] {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      (void)log.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
  });
  updates::ExitNotice exited;
  std::thread waiter([&] { exited.Watch(server); });

  // A loopback listener is stored with an empty host, so BaseAddress and the host comparisons fall
  // back to 127.0.0.1.
  const record rec{::getpid(), server.pid(), o.port, o.version,
                   listenHost == "127.0.0.1" ? "" : listenHost};
  const std::string desktopPath = DataFile(*paths, kDesktopFile);
  // Cancelling run ends the tray, the monitor loop and the no-tray wait alike.
  auto run = stop.WithCancel();
  std::atomic<bool> restart = false;
  std::optional<base::Error> monitorError;
  std::thread monitor;

  // The monitor is joined first because it reads exited and the request files. The server then
  // gets serverStop to end after its input is closed and is killed if it has not. After the waiter
  // and copier are joined, the desktop record is removed only if it still equals rec, so a newer
  // instance's record is kept. ending is also used before the monitor starts, which is why
  // joinable is checked.
  auto ending = [&](base::Status result) {
    run.Cancel();
    if (monitor.joinable()) monitor.join();
    server.CloseInput();
    if (!exited.WaitFor(o.periods.serverStop)) exited.KillUnlessEnded(server);
    (void)exited.Wait();
    waiter.join();
    copier.join();
    if (auto now = loadRecord(*paths); now && *now == rec) ::unlink(desktopPath.c_str());
    (void)log.Close();
    return result;
  };

  // Start-up: health at once, then every poll period, within the start-up limit.
  const auto limit = std::chrono::steady_clock::now() + o.periods.startup;
  auto startup = stop.WithDeadline(limit);
  while (true) {
    // A zero wait only polls for an exit. A normal exit is still a start-up failure and is
    // reported as "exit status 0".
    if (auto ended = exited.WaitFor(std::chrono::milliseconds(0))) {
      const std::string why = *ended ? "exit status 0" : ended->error().What();
      return ending(
          base::Fail(std::string(kErrStoppedDuringStartup) + ": " + why + "; consult " + logPath));
    }
    if (healthy(startup, rec)) break;
    // The loop stops on the start-up deadline or on the caller's stop. Without a context error the
    // message falls back to the deadline text.
    if (startup.Done() || startup.SleepFor(o.periods.poll)) {
      const std::string why = startup.Err() ? startup.Err()->What() : "context deadline exceeded";
      return ending(
          base::Fail(std::string(kErrStartupFailed) + ": " + why + "; consult " + logPath));
    }
  }
  // The record is written only after the health check passes, so readers of the desktop file find
  // a server that has answered.
  if (auto s = platform::AtomicWrite(desktopPath, Encode(rec), 0600); !s) return ending(s);
  if (o.openBrowser) {
    if (auto s = desktop::OpenOstrel(endpoint->base); !s) return ending(s);
  }

  // On each monitor period there are three checks. A server exit becomes an unavailable error, a
  // stop request naming this process's PID ends the run, and a desktop-stop file equal to rec ends
  // it too. Each request file is removed before cancelling.
  monitor = std::thread([&] {
    while (!run.SleepFor(o.periods.monitor)) {
      if (auto ended = exited.WaitFor(std::chrono::milliseconds(0))) {
        const std::string why = *ended ? "exit status 0" : ended->error().What();
        monitorError =
            base::Error{std::string(kErrStoppedUnexpectedly) + ": " + why + "; consult " + logPath,
                        0,
                        {},
                        base::Code::kUnavailable};
        run.Cancel();
        return;
      }
      const std::string stopRequest = DataFile(*paths, updates::kStopRequestFile);
      if (auto named = updates::readProcessRequest(stopRequest); named && *named == ::getpid()) {
        ::unlink(stopRequest.c_str());
        run.Cancel();
        return;
      }
      const std::string desktopStop = DataFile(*paths, kDesktopStopFile);
      if (auto bytes = ReadRequest(desktopStop); bytes && StopRecordMatches(*bytes, rec)) {
        ::unlink(desktopStop.c_str());
        run.Cancel();
        return;
      }
    }
  });

  // The predicate is never true, so this waits until run is cancelled by the monitor or the
  // caller.
  if (o.noTray) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock l(mu);
    run.Wait(cv, l, [] { return false; });
  } else {
    desktop::TrayOptions tray;
    tray.Name = "Vorn Ostrel";
    tray.Version = o.version;
    tray.Status = [] { return std::string("Ostrel locale attivo"); };
    tray.Ostrels = [base = endpoint->base] { return std::vector<std::string>{base}; };
    // The flag is set before cancelling, so Run sees it after the tray returns. It is atomic
    // because the tray callback sets it while Run reads it.
    tray.Restart = [&] {
      restart = true;
      run.Cancel();
      return base::Status();
    };
    tray.Quit = [&] {
      run.Cancel();
      return base::Status();
    };
    desktop::RunTray(run, tray);
  }
  // The monitor is joined before monitorError is read, since the monitor thread writes it.
  if (monitor.joinable()) monitor.join();
  // A restart takes precedence over a monitor error.
  if (restart) return ending(base::FailWith(kRestartText, RestartTag{}));
  if (monitorError) return ending(std::unexpected(*monitorError));
  return ending({});
}

// If the record's server is healthy, this writes the desktop-stop file with the same encoding that
// StopRecordMatches accepts. It then waits until health fails, the lock is free and any launcher
// seen earlier is gone. With no healthy record, it waits only while a launcher is running. An
// absent record then means nothing runs and the call succeeds; anything else is reported
// unreachable.
base::Status Stop(const base::Context& stop, const std::string& dataRoot) {
  auto paths = OstrelPaths(dataRoot);
  if (!paths) return std::unexpected(paths.error());
  bool launcher = updates::LauncherRunning("ostrel", *paths);
  while (true) {
    auto rec = loadRecord(*paths);
    if (rec && healthy(stop, *rec)) {
      if (auto s = platform::AtomicWrite(DataFile(*paths, kDesktopStopFile), Encode(*rec), 0600);
          !s) {
        return s;
      }
      while (true) {
        if (stop.SleepFor(std::chrono::milliseconds(100))) return std::unexpected(*stop.Err());
        if (healthy(stop, *rec)) continue;
        if (!LockFree(*paths)) continue;
        if (launcher && updates::LauncherRunning("ostrel", *paths)) continue;
        return {};
      }
    }
    if (!updates::LauncherRunning("ostrel", *paths)) break;
    if (stop.SleepFor(std::chrono::milliseconds(100))) return std::unexpected(*stop.Err());
    // Once a launcher has been seen, the wait after the stop request also waits for it to end.
    launcher = true;
  }
  auto rec = loadRecord(*paths);
  // This relies on the open failure in loadRecord carrying errno in sys.
  if (!rec && rec.error().sys == ENOENT) return {};
  return base::Fail(base::Code::kUnavailable, kErrNotReachable);
}

// The host comes from the first listen entry, or loopback if there is none, and the port must
// match exactly. found is set only when a healthy matching server is reached. With no launcher
// running, the call returns success and found stays false.
base::Status OpenExisting(const base::Context& stop, const std::string& dataRoot, int64_t port,
                          bool openBrowser, const std::vector<std::string>& listen, bool& found) {
  found = false;
  auto paths = OstrelPaths(dataRoot);
  if (!paths) return std::unexpected(paths.error());
  std::string host = "127.0.0.1";
  if (!listen.empty()) {
    if (auto hp = http::SplitHostPort(listen.front())) host = hp->host;
  }
  auto limit = stop.WithTimeout(std::chrono::seconds(15));
  while (true) {
    auto rec = loadRecord(*paths);
    if (rec && rec->Port == port && (rec->host.empty() ? "127.0.0.1" : rec->host) == host &&
        healthy(limit, *rec)) {
      found = true;
      return openBrowser ? desktop::OpenOstrel(BaseAddress(*rec)) : base::Status();
    }
    if (!updates::LauncherRunning("ostrel", *paths)) return {};
    // The 15-second limit is told apart from the caller's stop: a caller stop returns its own
    // error, and the timeout alone gives a still-starting deadline error.
    if (limit.SleepFor(std::chrono::milliseconds(100))) {
      if (stop.Done()) return std::unexpected(*stop.Err());
      return base::Fail(base::Code::kDeadline, kErrStillStarting);
    }
  }
}

}  // namespace desktopapp
