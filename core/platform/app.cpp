/*
 * Counts in-flight operations under one mutex so that shutdown can refuse or wait while work runs.
 * Begin counts an operation and returns an Operation handle whose Release calls End at most once.
 * Each busy period starting from zero gets a fresh Idle object, fired when the count returns to
 * zero. Quiesce refuses while busy, QuiesceContext waits for the current period or the context,
 * Resume clears the shutdown flag unless the app context is done, and Close also cancels that
 * context. New builds the paths, log writer and three-part version.
 */
#include "core/platform/app.h"

#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kLogFile = "app.log";

// Empty pieces are kept: "1.2." yields three parts with the last one empty, and text without sep
// yields one part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    parts.emplace_back(s.substr(start, i == std::string_view::npos ? s.npos : i - start));
    if (i == std::string_view::npos) return parts;
    start = i + 1;
  }
}

}  // namespace

Operation& Operation::operator=(Operation&& o) noexcept {
  if (this != &o) {
    Release();
    // exchange empties the source, so only this handle can end the operation.
    app_.store(o.app_.exchange(nullptr));
  }
  return *this;
}

void Operation::Release() {
  // Swapping in null makes Release idempotent, so End runs once per counted operation.
  if (App* app = app_.exchange(nullptr)) app->End();
}

App::App(application::Application identity, platform::Paths paths,
         std::unique_ptr<RotatingWriter> log, base::Context context)
    : application::Application(std::move(identity)),
      Paths(std::move(paths)),
      Log(std::move(log)),
      Context(std::move(context)) {}

App::~App() { (void)Log.Close(); }

base::Result<Operation> App::Begin() {
  std::lock_guard lock(mu_);
  if (shutting_down_) return base::Fail(std::string(kErrShuttingDown));
  // A fresh Idle per busy period keeps waiters on an earlier period from being held up by a later
  // one.
  if (busy_ == 0) idle_ = std::make_shared<Idle>();
  ++busy_;
  return Operation(this);
}

void App::End() {
  std::lock_guard lock(mu_);
  if (--busy_ == 0) {
    idle_->fired = true;
    idle_cv_.notify_all();
  }
}

int App::ActiveOperations() {
  std::lock_guard lock(mu_);
  return busy_;
}

bool App::Busy() { return ActiveOperations() != 0; }

base::Status App::Quiesce() {
  std::lock_guard lock(mu_);
  if (busy_ != 0) return base::Fail(std::string(kErrOperationsActive));
  shutting_down_ = true;
  return {};
}

base::Status App::QuiesceContext(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  shutting_down_ = true;
  // idle_ is still null if no operation ever began; count is then 0 and the wait below is skipped.
  std::shared_ptr<Idle> idle = idle_;
  const int count = busy_;
  // Shutdown stays set even when the context has already ended and an error is returned.
  if (auto err = ctx.Err()) return std::unexpected(std::move(*err));
  if (count == 0) return {};
  // Waits for the end of the busy period seen now, even if another has begun since.
  ctx.Wait(idle_cv_, lock, [&] { return idle->fired; });
  if (auto err = ctx.Err()) return std::unexpected(std::move(*err));
  return {};
}

void App::Resume() {
  std::lock_guard lock(mu_);
  // Once Close has cancelled Context, Resume leaves the app shut down.
  if (!Context.Done()) shutting_down_ = false;
}

base::Status App::Close() {
  std::lock_guard lock(mu_);
  if (busy_ != 0) return base::Fail(std::string(kErrOperationsActive));
  shutting_down_ = true;
  Context.Cancel();
  return {};
}

base::Result<std::unique_ptr<App>> New(std::string_view component, std::string_view version,
                                       std::string_view root) {
  auto paths = UserPaths(component, root);
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (auto s = paths->Initialize(); !s) return std::unexpected(std::move(s.error()));

  auto log = std::make_unique<RotatingWriter>(paths->Logs + "/" + std::string(kLogFile));

  std::vector<std::string> parts = Split(version, '.');
  // The version must have exactly three dot-separated parts, which fill Major, Minor and Patch.
  if (parts.size() != 3) return base::Fail(std::string(kErrBadVersion));

  base::Context context = base::Context::Background().WithCancel();

  application::Config config{
      .Code = "K58342",
      .Name = component == "Ostrel" ? "Vorn Ostrel" : "Vorn Ostrel " + std::string(component),
      .Description = "Vorn engineering suite",
      .Major = parts[0],
      .Minor = parts[1],
      .Patch = parts[2],
  };
  return std::unique_ptr<App>(new App(application::New(std::move(config)), std::move(*paths),
                                      std::move(log), std::move(context)));
}

}  // namespace platform
