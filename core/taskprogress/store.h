// Operation progress: a bounded in-memory table of progress snapshots that long requests update
// through their context and browsers poll by operation identifier.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/json/write.h"

namespace taskprogress {

// Errors of Start.
inline constexpr char kInvalidOperationID[] = "invalid operation ID";
inline constexpr char kOperationExists[] = "operation already exists or progress capacity reached";
inline constexpr char kCapacityReached[] = "progress capacity reached";

// Entries the table holds at most.
inline constexpr size_t kCapacity = 128;
// How long a finished entry stays after its last change.
inline constexpr std::chrono::minutes kFinishedLifetime{30};

// Values of Snapshot::Status.
inline constexpr char kRunning[] = "running";
inline constexpr char kSucceeded[] = "succeeded";
inline constexpr char kFailed[] = "failed";
// Phase of an operation that has not reported yet.
inline constexpr char kPreparing[] = "preparing";

// What a client sees of one operation.
struct Snapshot {
  std::string ID;
  std::string Phase;
  int64_t Completed = 0;
  int64_t Total = 0;
  std::string Unit;
  std::string Status;  // "running", "succeeded" or "failed"
};

// Writes `s` as a JSON object with its fields in order ("id", "phase", "completed", "total",
// "unit", "status").
void WriteSnapshot(json::Writer& w, const Snapshot& s);

class Store {
 public:
  using Clock = std::chrono::steady_clock;

  struct Started {
    base::Context context = base::Context::Background();  // carries the operation's reporter
    std::function<void(bool)> complete;                   // true: succeeded, false: failed
  };

  Store() : Store(Clock::now) {}
  // A store that reads the time from `now` (tests move it forward).
  explicit Store(std::function<Clock::time_point()> now) : now_(std::move(now)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Starts tracking operation `id` for `owner`.
  base::Result<Started> Start(const base::Context& ctx, std::string owner, std::string id);
  // The snapshot of `id` when it exists and belongs to `owner`.
  std::optional<Snapshot> Get(std::string_view owner, std::string_view id);

 private:
  struct entry {
    Snapshot snapshot;
    std::string owner;
    Clock::time_point seen;
  };

  void Finish(const std::string& owner, const std::string& id, bool success);
  void Update(const std::string& owner, const std::string& id, std::string_view phase,
              int64_t completed, int64_t total, std::string_view unit);
  friend void Report(const base::Context& ctx, std::string_view phase, int64_t completed,
                     int64_t total, std::string_view unit);

  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::map<std::string, entry, std::less<>> entries_;  // guarded by mu_
};

// Updates the running operation carried by `ctx`; does nothing without one.
void Report(const base::Context& ctx, std::string_view phase, int64_t completed, int64_t total,
            std::string_view unit);

}  // namespace taskprogress
