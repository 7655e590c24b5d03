// The Connector routes: browser sessions and the agent's link.
#pragma once

#include <memory>

#include "app/services/api/routes.h"
#include "core/http/http.h"

namespace platform {
class App;
}

namespace app {

class connectorHub;

class ConnectorRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every request.
  ConnectorRoutes(std::shared_ptr<connectorHub>& hub, platform::App& platform)
      : hub_(hub), platform_(platform) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return connectorRoute(w, r); }
  bool connectorRoute(http::ResponseWriter& w, http::Request& r);

  void CreateConnectorSession(http::ResponseWriter& w, http::Request& r);
  // Upgrades the agent's request and runs its link until the link ends.
  void LinkConnectorAgent(http::ResponseWriter& w, http::Request& r);

 private:
  std::shared_ptr<connectorHub>& hub_;
  platform::App& platform_;
};

}  // namespace app
