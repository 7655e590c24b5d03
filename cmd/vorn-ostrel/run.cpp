#include "cmd/vorn-ostrel/run.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "cmd/vorn-ostrel/options.h"
#include "cmd/vorn-ostrel/stop.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/stages.h"
#include "core/base/context.h"
#include "core/http/server.h"
#include "vo/version.h"

namespace entry {

namespace {

base::Status RunChecked(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                        const OptionsHook& adjust) {
  auto options = ParseOptions(args, err);
  if (!options) return std::unexpected(std::move(options.error()));
  if (options->version) {
    // Nothing else is looked at; a failure to print changes nothing.
    out << kProductName << ' ' << vo::kVersion << '\n' << std::flush;
    return {};
  }
  const char* token = std::getenv(kTokenVariable);
  auto plan = Check(*options, token == nullptr ? "" : token);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The authoring contract is decoded here, once: a broken contract stops the program before it
  // listens, and no request pays for the decoding.
  authoring::RegisterEffects();
  if (const auto& contract = authoring::sharedContract(); !contract) {
    return std::unexpected(contract.error());
  }
  return Serve(*plan, adjust);
}

}  // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const OptionsHook& adjust) {
  base::Status status = RunChecked(args, out, err, adjust);
  if (!status) {
    err << status.error().message << '\n' << std::flush;
    return 1;
  }
  return 0;
}

namespace {

app::Options AppOptions(const StartPlan& plan) {
  const Options& o = plan.options;
  app::Options a;
  a.DataRoot = o.DataRoot;
  a.UIDist = o.UIDist;
  a.ToolchainRoot = o.ToolchainRoot;
  a.SharedRoot = o.SharedRoot;
  a.VaultRoot = o.VaultRoot;
  a.SystemLocales = o.SystemLocales;
  a.RecoveryRoot = o.RecoveryRoot;
  a.ReleaseRoot = o.ReleaseRoot;
  a.CompilerComponentRoot = o.CompilerComponentRoot;
  a.PublicReleaseFeed = o.PublicReleaseFeed;
  a.Token = plan.token;
  for (auto [name, slot] : {std::pair{kPreviewUserVariable, &a.PreviewUser},
                            std::pair{kPreviewPasswordVariable, &a.PreviewPassword}}) {
    if (const char* v = std::getenv(name)) *slot = v;
  }
  a.Hosts = plan.hosts;
  a.Origins = plan.origins;
  a.ProjectWrites = o.ProjectWrites;
  a.CompilerDistribution = o.CompilerDistribution;
  a.CompilerSignerFromVault = o.CompilerSignerFromVault;
  a.EngineeringInstallers = o.EngineeringInstallers;
  a.DesktopOwnerPID = o.DesktopOwnerPID;
  return a;
}

// Joins a failure to the run's result, one line each.
void Join(std::optional<base::Error>& result, base::Error e) {
  if (!result) {
    result = std::move(e);
  } else {
    result->message += '\n';
    result->message += e.message;
  }
}

bool IsServerClosed(const base::Error& e) { return e.message == http::kErrServerClosed; }

// The first error the servers report, in the order they report it.
class ErrorChannel {
 public:
  void Send(base::Error e) {
    std::lock_guard lock(mu_);
    if (!first_) first_ = std::move(e);
    cv_.notify_all();
  }
  // Waits until an error arrives or `stop` ends.
  std::optional<base::Error> Wait(const base::Context& stop) {
    std::unique_lock lock(mu_);
    stop.Wait(cv_, lock, [&] { return first_.has_value(); });
    return first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<base::Error> first_;
};

}  // namespace

base::Status Serve(const StartPlan& plan, const OptionsHook& adjust) {
  app::Options options = AppOptions(plan);
  if (adjust) adjust(options);
  auto made = app::New(options);
  if (!made) return std::unexpected(std::move(made.error()));
  std::unique_ptr<app::App> application = std::move(*made);
  std::optional<base::Error> result;
  bool stuck = false;  // handlers outlived the servers
  {
    // One server per listen address, in order. A listener that cannot bind ends the run like a
    // server that fails while serving: the others stop in the usual order.
    http::Handler handler = [a = application.get()](http::ResponseWriter& w, http::Request& r) {
      a->ServeHTTP(w, r);
    };
    std::vector<std::unique_ptr<http::Server>> servers;
    for (const std::string& addr : plan.listen) {
      auto server = http::Server::Listen(addr, handler, kServerLimits);
      if (!server) {
        Join(result, std::move(server.error()));
        break;
      }
      application->Platform().Log.Info("listening", {{"address", (*server)->Addr()}});
      servers.push_back(std::move(*server));
    }

    std::unique_ptr<StopWatch> watch;
    ErrorChannel errors;
    std::vector<std::thread> serving;
    if (!result) {
      auto started = StopWatch::Start(base::Context::Background(), plan.options.parent_stdin);
      if (started) {
        watch = std::move(*started);
      } else {
        Join(result, std::move(started.error()));
      }
    }
    if (!result) {
      for (auto& server : servers) {
        serving.emplace_back([&errors, s = server.get()] {
          base::Status served = s->Serve();
          if (!served) errors.Send(std::move(served.error()));
        });
      }
      if (auto failed = errors.Wait(watch->context()); failed && !IsServerClosed(*failed)) {
        Join(result, std::move(*failed));
      }
    }

    // One deadline for all servers; a server that overruns it is closed at once.
    base::Context deadline = base::Context::Background().WithTimeout(kShutdownDeadline);
    for (auto& server : servers) {
      if (auto down = server->Shutdown(deadline); !down) {
        Join(result, std::move(down.error()));
        server->Close();
      }
    }
    for (std::thread& t : serving) t.join();
    watch.reset();  // stops watching the signals and standard input
    // The closed servers' handlers get a short grace together; one that ignores its cancelled
    // context does not hold up the exit.
    for (auto& server : servers) {
      if (!server->CloseAndWait()) stuck = true;
    }
  }
  if (stuck) {
    // Handlers still run inside the application: closing it would pull its folders from under
    // them, so it stays open and allocated until the process ends (which releases its locks).
    // The run already failed on the overrun deadline.
    (void)application.release();
  } else {
    // A close that fails (requests still counted as busy after a forced close) changes nothing.
    (void)application->Close();
  }
  if (result) return std::unexpected(std::move(*result));
  return {};
}

}  // namespace entry
