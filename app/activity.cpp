/*
 * Records each tracked request's path under a fresh "request-" id in a mutex-guarded table; the
 * returned callback erases that one entry.
 */
#include "app/activity.h"

#include <utility>

#include "app/app.h"
#include "core/base/random.h"

namespace app {

std::function<void()> ActivityTable::Track(std::string path) {
  std::string id = "request-" + base::NewUUID();
  {
    std::lock_guard lock(mu_);
    requests_[id] = std::move(path);
  }
  // The closure captures this, so the table must outlive every callback it hands out.
  return [this, id = std::move(id)] {
    std::lock_guard lock(mu_);
    requests_.erase(id);
  };
}

std::function<void()> App::trackOstrelRequest(const http::Request& r) {
  return activity_->Track(r.path);
}

}  // namespace app
