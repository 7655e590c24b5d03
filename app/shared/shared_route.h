// The shared project routes (SharedRoutes::sharedRoute) under "/api/shared-projects": bound to
// the request's Connector session, they publish local projects into the shared store. GET
// "/api/shared-projects" is the front's catalog, and operations not served here yet are declined.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "app/services/connector/connector_source.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace app {

// The largest JSON body of a shared request.
inline constexpr int64_t kSharedBodyLimit = 41943040;
inline constexpr std::string_view kSharedPrefix = "/api/shared-projects";

// API errors of the routes.
inline constexpr char kCodeSharedProjectExists[] = "shared_project_exists";
inline constexpr char kMsgSharedProjectExists[] = "Originale gia presente; usare Checkout o Push";
inline constexpr char kCodeAlreadyCheckout[] = "already_checkout";
inline constexpr char kMsgAlreadyCheckout[] = "Questa e una copia locale collaborativa; usare Push";
inline constexpr char kMsgSharedOperationMissing[] = "Operazione collaborativa non disponibile";

class HistoryMedia;
class ProjectLocks;
class SharedProjects;
class connectorHub;

class SharedRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every request.
  SharedRoutes(const Options& options, std::shared_ptr<connectorHub>& hub, ProjectLocks& locks,
               SharedProjects& shared, HistoryMedia& history_media)
      : options_(options),
        hub_(hub),
        locks_(locks),
        shared_(shared),
        history_media_(history_media) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return sharedRoute(w, r); }
  bool sharedRoute(http::ResponseWriter& w, http::Request& r);

 private:
  // POST "/api/shared-projects": a new project published as shared, then its first copy.
  void createShared(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                    const json::Value& body);
  // POST "/api/shared-projects/from-local": the local project named in `body` becomes shared.
  void publishFromLocal(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                        const json::Value& body);
  // The read-only revision log of `pid` as its collaborative copies browse it: `op` is "history",
  // "history-read", "history-media", "history-manifest" or "history-chunk"
  // (shared_history.cpp). It always answers.
  void sharedHistoryRoute(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                          std::string_view pid, std::string_view op);

  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  ProjectLocks& locks_;
  SharedProjects& shared_;
  HistoryMedia& history_media_;
};

}  // namespace app
