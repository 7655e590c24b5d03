// The activity table: the running mutating requests, shown as activities, and the labels with
// which the update screen names requests and jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"

namespace app {

namespace testing {
struct Access;
}

// One entry of the update screen's activity lists.
struct ostrelUpdateActivity {
  std::string ID;
  std::string Label;
  std::string Project;
  std::string Profile;
  std::string Connector;
  std::string State;
  std::string Problem;
  bool Cancellable = false;
  bool Detachable = false;
  std::string DetachToken;
  std::string Mode;
  std::string AuditID;
  bool Unknown = false;
  bool Background = false;  // a presence update; never written
};

// Writes the entry with its keys in the order of its fields; empty texts and false flags of the
// optional keys are left out.
void WriteActivity(json::Writer& w, const ostrelUpdateActivity& a);

// The label of a request to `path`, and of a job of `kind`.
std::string_view RequestLabel(std::string_view path);
std::string_view JobLabel(std::string_view kind);
// True for a presence update of a shared project: POST "/api/shared-projects/<id>/presence".
bool BackgroundRequest(std::string_view method, std::string_view path);

class ActivityTable {
 public:
  // Enters a request of `method` to `path` under a new identifier; the result removes the entry
  // (call once).
  std::function<void()> Track(std::string_view method, std::string_view path);
  // The number of background entries.
  size_t BackgroundCount() const;
  // Copies of the entries that are not background.
  std::vector<ostrelUpdateActivity> Foreground() const;

 private:
  friend struct testing::Access;

  mutable std::mutex ostrelRequestsMu;
  std::map<std::string, ostrelUpdateActivity> ostrelRequests;  // guarded by ostrelRequestsMu
};

}  // namespace app
