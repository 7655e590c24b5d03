#include "cmd/vorn-ostrel/run.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "cmd/vorn-ostrel/options.h"
#include "cmd/vorn-ostrel/stop.h"
#include "core/base/context.h"

namespace entry {

namespace {

base::Status RunChecked(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto options = ParseOptions(args, err);
  if (!options) return std::unexpected(std::move(options.error()));
  if (options->version) {
    // Nothing else is looked at; a failure to print changes nothing.
    out << kProductName << ' ' << kProductVersion << '\n' << std::flush;
    return {};
  }
  const char* token = std::getenv(kTokenVariable);
  auto plan = Check(*options, token == nullptr ? "" : token);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return Serve(*plan);
}

}  // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  base::Status status = RunChecked(args, out, err);
  if (!status) {
    err << status.error().message << '\n' << std::flush;
    return 1;
  }
  return 0;
}

base::Status Serve(const StartPlan& plan) {
  auto watch = StopWatch::Start(base::Context::Background(), plan.options.parent_stdin);
  if (!watch) return std::unexpected(std::move(watch.error()));
  const base::Context& stop = (*watch)->context();
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  stop.Wait(cv, lock, [] { return false; });
  return {};
}

}  // namespace entry
