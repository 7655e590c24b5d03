/*
 * Parses the desktop program's flags and serves one request from them: a self-test of the release
 * folder, a stop of the running instance, a supervised runner that serves until it is stopped or
 * its launcher ends, or a launcher that reuses an instance already serving and otherwise starts
 * and supervises a runner. The listen endpoint is checked on every path except the self-test. Main
 * maps the result to an exit code, writing any error to err and, unless --quiet is given, to the
 * error box.
 */
#include "cmd/vorn-ostrel-desktop/desktop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/desktop/errorbox.h"
#include "core/platform/paths.h"
#include "core/updates/control.h"
#include "core/updates/supervise.h"
#include "desktopapp/desktopapp.h"
#include "lib/entry/flags.h"

namespace desktopcmd {
namespace {

// Splits at every comma and keeps empty and spaced entries: "a,,b" gives "a", "" and "b", and ""
// gives no entries.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The folder that holds the executable: "/opt/vorn/bin/prog" gives "/opt/vorn/bin" and "/prog"
// gives "/".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

base::Status run(const Invocation& in, const base::Context& stop, std::ostream& err) {
  std::string dataRoot, listen, hosts, origins;
  int64_t port = 8008;
  bool trusted = false, noBrowser = false, noTray = false, selfTest = false, quit = false,
       quiet = false;
  entry::FlagSet flags("vorn-ostrel-desktop");
  flags.String("data-root", &dataRoot, "", "Private Ostrel user state");
  flags.Int64("port", &port, 8008, "Ostrel loopback port");
  flags.String("listen", &listen, "", "Specific Ostrel server IP and port; default is loopback");
  flags.Bool("trusted-lan", &trusted, false,
             "Explicitly permit access on a trusted private network");
  flags.String("hosts", &hosts, "", "Comma-separated exact allowed host names");
  flags.String("origins", &origins, "", "Comma-separated exact allowed browser origins");
  flags.Bool("no-browser", &noBrowser, false, "Start without opening the browser");
  flags.Bool("no-tray", &noTray, false, "Run without a tray icon");
  flags.Bool("self-test", &selfTest, false, "Check installed files without starting a service");
  flags.Bool("quit", &quit, false, "Request a graceful stop of this user's Ostrel desktop");
  flags.Bool("quiet", &quiet, false, "Do not show native error dialogs");
  auto rest = flags.Parse(in.args, err);
  // Leftover positional arguments and a failed parse, such as an unknown flag or --help, all end
  // in the same kErrArguments error.
  if (!rest || !rest->empty()) {
    if (rest) err << "unexpected argument: " << rest->front() << "\n";
    return base::Fail(base::Code::kInvalid, kErrArguments);
  }
  const std::string release = Folder(in.self);
  // Runs before the endpoint is checked, so an invalid --listen does not fail the self-test.
  if (selfTest) return desktopapp::CheckRelease(release, {std::string(kVersion)});

  auto endpoint = desktopapp::ListenEndpoint(listen, port, trusted, in.tokenBytes);
  if (!endpoint) return std::unexpected(endpoint.error());
  // The port is read again from the checked address, after its last colon: "[::1]:9000" gives
  // 9000, so a port given in --listen wins over --port.
  port = std::stoll(endpoint->listen.substr(endpoint->listen.rfind(':') + 1));

  // A stop request waits at most 30 seconds.
  if (quit) return desktopapp::Stop(stop.WithTimeout(std::chrono::seconds(30)), dataRoot);

  auto paths = platform::UserPaths("Ostrel", dataRoot);
  if (!paths) return std::unexpected(paths.error());

  if (in.supervised) {
    // A runner whose launcher has ended stops its server and ends, as a stop request makes it.
    auto running = stop.WithCancel();
    std::optional<updates::LauncherWatch> launcher;
    if (in.launcherInput) launcher.emplace(running, STDIN_FILENO);
    desktopapp::Options o;
    o.dataRoot = dataRoot;
    o.releaseFolder = release;
    o.version = kVersion;
    o.port = port;
    o.openBrowser = !noBrowser;
    o.noTray = noTray;
    o.listen = endpoint->listen;
    o.hosts = SplitComma(hosts);
    o.origins = SplitComma(origins);
    o.trustedNetwork = trusted;
    o.tokenBytes = in.tokenBytes;
    auto result = desktopapp::Run(running, o);
    // A restart result hands over to the updater with this process's id instead of returning the
    // error.
    if (!result && desktopapp::IsRestart(result.error())) {
      return updates::RequestRestart("ostrel", ::getpid(), *paths);
    }
    return result;
  }
  bool found = false;
  // found reports whether an instance already answers. In that case, or on failure, that result is
  // returned; only otherwise is a new runner started and supervised, with its health read at the
  // endpoint's /health and the same arguments passed on.
  auto existing =
      desktopapp::OpenExisting(stop, dataRoot, port, !noBrowser, {endpoint->listen}, found);
  if (found || !existing) return existing;
  return updates::Supervise(stop, "ostrel", in.self, endpoint->base + "/health", *paths, in.args,
                            {std::string(kVersion)});
}

void showError(const base::Context& stop, std::string_view message, const std::string& bus) {
  (void)desktop::ShowErrorBox(stop, "Vorn Ostrel", message, {bus});
}

int Main(const Invocation& in, const base::Context& stop, std::ostream& err) {
  auto result = run(in, stop, err);
  if (result) return 0;
  err << result.error().What() << "\n";
  // Only the exact argument "--quiet" suppresses the box; "-quiet" and "--quiet=true" do not. The
  // line is flushed first because the box may block until it is dismissed.
  if (std::find(in.args.begin(), in.args.end(), "--quiet") == in.args.end()) {
    err.flush();
    showError(stop, result.error().What(), in.sessionBus);
  }
  err.flush();
  return 1;
}

}  // namespace desktopcmd
