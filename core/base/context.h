// Context: cancellation plus an optional deadline, passed down every call that can wait.
// Copies share one state; a child ends when its parent ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;

// Payload of the error of an ended context.
enum class ContextEnd { kCanceled, kDeadlineExceeded };

// The messages of Err().
inline constexpr char kContextCanceled[] = "context canceled";
inline constexpr char kContextDeadlineExceeded[] = "context deadline exceeded";

class Context {
 public:
  // A context that never ends by itself (it can still be cancelled).
  static Context Background();

  // A child that ends with this context, or when Cancel() is called on it.
  Context WithCancel() const;
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  // A child that carries `value` under `key` (the address of a package-private object, so
  // packages never collide); lookups walk up the parents.
  Context WithValue(const void* key, std::shared_ptr<const void> value) const;
  // The value stored under `key` by this context or an ancestor; nullptr when none.
  std::shared_ptr<const void> Value(const void* key) const;

  // Ends this context and its children with "context canceled". Idempotent.
  void Cancel() const;

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context ended: "context canceled" or "context deadline exceeded" with a ContextEnd
  // payload; nullopt while live.
  std::optional<Error> Err() const;
  // The deadline, or Clock::time_point::max() when there is none.
  Clock::time_point Deadline() const;
  // Requested when the context is cancelled (not by the deadline alone; wait with Deadline()).
  std::stop_token Token() const;

  // Sleeps until the context ends or `d` passes; true when the context ended.
  bool SleepFor(Clock::duration d) const;
  // Waits on `cv` until `pred` holds or the context ends; returns pred().
  template <class Pred>
  bool Wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Pred pred) const {
    return cv.wait_until(lock, Token(), Deadline(), pred);
  }

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base
