#include "core/base/context.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <vector>

namespace base {

struct Context::State {
  // Held so that an ancestor's cancel still reaches this state when the contexts between them
  // have been dropped by their users.
  std::shared_ptr<State> parent;
  // Fixed at construction; never later than the parent's.
  Clock::time_point deadline = Clock::time_point::max();
  std::stop_source stop;
  // Set once by WithValue, before the state is shared.
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  // Mirrors `end` for lock-free Done() and pruning.
  std::atomic<bool> ended{false};

  std::mutex mu;
  std::optional<ContextEnd> end;               // guarded by mu
  std::vector<std::weak_ptr<State>> children;  // guarded by mu
  size_t prune_at = 0;                         // guarded by mu
};

namespace {

using State = Context::State;

// Children are pruned when the list reaches this size, then twice the size left.
constexpr size_t kMinPrune = 16;

Clock::time_point SaturatingAdd(Clock::time_point t, Clock::duration d) {
  if (d > Clock::duration::zero() && t > Clock::time_point::max() - d) {
    return Clock::time_point::max();
  }
  if (d < Clock::duration::zero() && t < Clock::time_point::min() - d) {
    return Clock::time_point::min();
  }
  return t + d;
}

bool PastDeadline(const State& s) {
  return s.deadline != Clock::time_point::max() && Clock::now() >= s.deadline;
}

Error EndError(ContextEnd why) {
  bool canceled = why == ContextEnd::kCanceled;
  return Error{canceled ? kContextCanceled : kContextDeadlineExceeded, 0, std::any(why),
               canceled ? Code::kCanceled : Code::kDeadline};
}

void CancelState(const std::shared_ptr<State>& s, ContextEnd why) {
  std::vector<std::weak_ptr<State>> children;
  ContextEnd recorded;
  {
    std::lock_guard lock(s->mu);
    if (s->end) return;
    // A context past its deadline had already ended that way; a late cancel does not change why.
    recorded = PastDeadline(*s) ? ContextEnd::kDeadlineExceeded : why;
    s->end = recorded;
    s->ended.store(true, std::memory_order_release);
    children.swap(s->children);
  }
  s->stop.request_stop();
  for (const auto& weak : children) {
    if (auto child = weak.lock()) CancelState(child, recorded);
  }
}

// Drops children that are gone or have ended. Called with s.mu held.
void PruneChildren(State& s) {
  if (s.children.size() < std::max(s.prune_at, kMinPrune)) return;
  std::erase_if(s.children, [](const std::weak_ptr<State>& weak) {
    auto child = weak.lock();
    return !child || child->ended.load(std::memory_order_acquire);
  });
  s.prune_at = std::max(kMinPrune, s.children.size() * 2);
}

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const { return WithDeadline(Clock::time_point::max()); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->parent = s_;
  child->deadline = std::min(deadline, s_->deadline);
  std::optional<ContextEnd> parent_end;
  {
    std::lock_guard lock(s_->mu);
    if (s_->end) {
      parent_end = s_->end;
    } else {
      PruneChildren(*s_);
      s_->children.push_back(child);
    }
  }
  if (parent_end) CancelState(child, *parent_end);
  return Context(std::move(child));
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(SaturatingAdd(Clock::now(), timeout));
}

Context Context::WithValue(const void* key, std::shared_ptr<const void> value) const {
  Context child = WithCancel();
  child.s_->key = key;
  child.s_->value = std::move(value);
  return child;
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key) return s->value;
  }
  return nullptr;
}

void Context::Cancel() const { CancelState(s_, ContextEnd::kCanceled); }

bool Context::Done() const {
  return s_->ended.load(std::memory_order_acquire) || PastDeadline(*s_);
}

std::optional<Error> Context::Err() const {
  if (s_->ended.load(std::memory_order_acquire)) {
    std::lock_guard lock(s_->mu);
    return EndError(*s_->end);
  }
  if (PastDeadline(*s_)) return EndError(ContextEnd::kDeadlineExceeded);
  return std::nullopt;
}

Clock::time_point Context::Deadline() const { return s_->deadline; }

std::stop_token Context::Token() const { return s_->stop.get_token(); }

bool Context::SleepFor(Clock::duration d) const {
  Clock::time_point until = std::min(SaturatingAdd(Clock::now(), d), s_->deadline);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, Token(), until, [] { return false; });
  return Done();
}

}  // namespace base
