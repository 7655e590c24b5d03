// The activity table of running mutating requests.
#include <mutex>
#include <string>

#include "app/app.h"
#include "core/base/random.h"

namespace app {

std::function<void()> App::trackOstrelRequest(const http::Request& r) {
  std::string id = "request-" + base::NewUUID();
  {
    std::lock_guard lock(ostrelRequestsMu);
    ostrelRequests[id] = r.path;
  }
  return [this, id = std::move(id)] {
    std::lock_guard lock(ostrelRequestsMu);
    ostrelRequests.erase(id);
  };
}

}  // namespace app
