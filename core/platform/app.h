// platform::App: the process-level half of the server application. Identity, private folders,
// JSON log, the application context, and the counter of in-flight operations on which shutdown
// and update quiescing wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/platform/log.h"
#include "core/platform/paths.h"
#include "lib/application/application.h"

namespace platform {

inline constexpr std::string_view kErrBadVersion = "version must be major.minor.patch";
inline constexpr std::string_view kErrShuttingDown = "application is shutting down";
inline constexpr std::string_view kErrOperationsActive =
    "active operations must finish before shutdown";

class App;

// One in-flight operation registered by App::Begin. It ends at the first Release() (later calls
// do nothing) or when the object is destroyed; it must not outlive its App.
class Operation {
 public:
  // An operation that is already released.
  Operation() = default;
  Operation(Operation&& o) noexcept : app_(o.app_.exchange(nullptr)) {}
  Operation& operator=(Operation&& o) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { Release(); }

  // Ends the operation; only the first call counts. Safe from any thread.
  void Release();
  void operator()() { Release(); }

 private:
  friend class App;
  explicit Operation(App* app) : app_(app) {}
  std::atomic<App*> app_{nullptr};
};

// The identity is embedded: app.Config, app.Version, app.String().
class App : public application::Application {
 public:
  // The private folders of the component.
  platform::Paths Paths;
  // JSON lines into Paths.Logs + "/app.log", rotated at 10 MB, 3 compressed backups, 7 days.
  Logger Log;
  // The application context; cancelled by Close.
  base::Context Context;

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers one in-flight operation; "application is shutting down" while quiescing or closed.
  base::Result<Operation> Begin();
  // The number of in-flight operations.
  int ActiveOperations();
  // True while at least one operation is in flight.
  bool Busy();
  // Refuses new operations, but only when none is in flight.
  base::Status Quiesce();
  // Refuses new operations at once, then waits until none is in flight or `ctx` ends (its error).
  base::Status QuiesceContext(const base::Context& ctx);
  // Accepts operations again, unless the application is closed.
  void Resume();
  // Refuses new operations for good and cancels Context, but only when none is in flight.
  base::Status Close();

 private:
  friend class Operation;
  friend base::Result<std::unique_ptr<App>> New(std::string_view, std::string_view,
                                                std::string_view);
  App(application::Application identity, platform::Paths paths, std::unique_ptr<RotatingWriter> log,
      base::Context context);
  void End();

  // Fired when the busy period it was made for ends.
  struct Idle {
    bool fired = false;
  };

  std::mutex mu_;
  std::condition_variable_any idle_cv_;
  int busy_ = 0;
  std::shared_ptr<Idle> idle_;
  bool shutting_down_ = false;
};

// The application object of `component` ("Ostrel", "Connector" or "Runtime") at `version`
// ("major.minor.patch"), with its folders under `root` (empty: the per-user default) created.
base::Result<std::unique_ptr<App>> New(std::string_view component, std::string_view version,
                                       std::string_view root);

}  // namespace platform
