// The device routes (DeviceRoutes::deviceRoute): the Manager status of one device profile of a
// project, and whether a newer signed Manager release is at hand for it.
#pragma once

#include <memory>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/http/http.h"

namespace app {

class ManagerReleases;
class connectorHub;

class DeviceRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every request.
  DeviceRoutes(const Options& options, std::shared_ptr<connectorHub>& hub,
               ManagerReleases& releases)
      : options_(options), hub_(hub), releases_(releases) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return deviceRoute(w, r); }
  // GET ".../devices/{profile}/manager" and POST ".../devices/{profile}/manager/check".
  bool deviceRoute(http::ResponseWriter& w, http::Request& r);

 private:
  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  ManagerReleases& releases_;
};

}  // namespace app
