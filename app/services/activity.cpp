/*
 * Keeps a mutex-guarded map from fresh "request-" identifiers to request paths; each Track call
 * adds one entry and returns a closure that erases it.
 */
#include "app/services/activity.h"

#include <utility>

#include "core/base/random.h"

namespace app {

std::function<void()> ActivityTable::Track(std::string path) {
  std::string id = "request-" + base::NewUUID();
  {
    std::lock_guard lock(mu_);
    requests_[id] = std::move(path);
  }
  // The closure holds `this`, so the table must outlive every closure it hands out.
  return [this, id = std::move(id)] {
    std::lock_guard lock(mu_);
    requests_.erase(id);
  };
}

}  // namespace app
