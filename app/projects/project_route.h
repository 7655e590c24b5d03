// The local project routes (ProjectRoutes::projectRoute): folders, list, open, create, read,
// save, forget and presence of the projects that the request's own Connector keeps on the
// engineer's PC.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "app/services/connector/connector_source.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace platform {
class App;
}

namespace app {

// The largest JSON body of a project request.
inline constexpr int64_t kProjectBodyLimit = 41943040;

// API errors of the routes.
inline constexpr char kCodeNotFound[] = "not_found";
inline constexpr char kMsgFolderNotFound[] = "Operazione cartella non disponibile";
inline constexpr char kCodeDeleteForbidden[] = "external_project_delete_forbidden";
inline constexpr char kMsgDeleteForbidden[] =
    "Rimuovere dai recenti; i file si eliminano dal file manager";

// One request of the project routes, once bound to its Connector session.
struct projectRequest {
  http::ResponseWriter& w;
  http::Request& r;
  connectorSource source;
  json::Value body;  // the decoded body of POST, PUT and PATCH: an object, or null; else {}

  // The reply function: `v` with `status`, through sendProjectJSON when `v` is an object whose
  // "project" is present and not null, else through sendJSON; the error reply of a failure.
  // `room`: projectReplyRoom of the project's snapshot, when known.
  void Reply(int status, const base::Result<json::Value>& v, size_t room = 0);
  // The error reply.
  void Fail(const base::Error& e);
  // Reply of {"project": dto}, or the error reply of a failed project reply.
  void ReplyProject(int status, base::Result<json::Value> dto, size_t room = 0);
  // Project `id` read with "projects.read" and its decoded document; none once a failure was
  // answered.
  std::optional<std::pair<projectSnapshot, json::Value>> ReadProject(std::string_view id);
  // One Connector operation of the request's session.
  base::Result<json::Value> Call(std::string_view operation, const json::Value& payload);
};

class HistoryMedia;
class JobTable;
class ProjectLocks;

// The local project routes, their history and their metadata.
class ProjectRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every request.
  ProjectRoutes(const Options& options, platform::App& platform, std::shared_ptr<connectorHub>& hub,
                ProjectLocks& locks, HistoryMedia& history_media, const JobTable& jobs)
      : options_(options),
        platform_(platform),
        hub_(hub),
        locks_(locks),
        history_media_(history_media),
        jobs_(jobs) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return projectRoute(w, r); }
  bool projectRoute(http::ResponseWriter& w, http::Request& r);

 private:
  // One project path, under its lock (project_route.cpp); a save of it, on the snapshot `s`
  // and its document `stored`, which the save uses up (project_save.cpp); the creation of a
  // project (new_project.cpp).
  bool serveProjectPath(projectRequest& q);
  void saveProject(projectRequest& q, std::string_view id, const projectSnapshot& s,
                   json::Value stored);
  void createProject(projectRequest& q);
  // The sub-paths "export", "toolchain" and "save-as" of project `id`, reached with the path's
  // `segments` below "/api/projects/"; false when it does not serve them (project_metadata.cpp).
  bool projectMetadataRoute(projectRequest& q, std::string_view id,
                            std::span<const std::string_view> segments);
  // The archive export, the compiler change and save-as of the project read as `s` and its
  // document `stored` (project_metadata.cpp, project_toolchain.cpp, project_copy.cpp).
  void exportProject(projectRequest& q, std::string_view id, const projectSnapshot& s);
  void changeProjectCompiler(projectRequest& q, std::string_view id, const projectSnapshot& s,
                             const json::Value& stored);
  void saveProjectAs(projectRequest& q, std::string_view id, const projectSnapshot& s,
                     const json::Value& stored);
  // POST "/api/projects/import": the body is an archive, read here (project_import.cpp).
  void importProject(http::ResponseWriter& w, http::Request& r, connectorSource& source);
  // The history paths of project `projectID` (`segments` after "/api/projects/", the second
  // being "history"), under the caller's project lock; false for any other path
  // (history_route.cpp).
  bool projectHistoryRoute(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                           std::string_view projectID, std::span<const std::string_view> segments);

  const Options& options_;
  platform::App& platform_;
  std::shared_ptr<connectorHub>& hub_;
  ProjectLocks& locks_;
  HistoryMedia& history_media_;
  const JobTable& jobs_;  // asked whether a project has active jobs
};

}  // namespace app
