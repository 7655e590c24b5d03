// The activity table: the running mutating requests, shown as activities.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace app {

namespace testing {
struct Access;
}

class ActivityTable {
 public:
  // Enters a request to `path` under a new identifier; the result removes the entry (call once).
  std::function<void()> Track(std::string path);

 private:
  friend struct testing::Access;

  std::mutex mu_;
  std::map<std::string, std::string> requests_;  // identifier → request path; guarded by mu_
};

}  // namespace app
