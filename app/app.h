// app::App: the one server application object of the process. Every route handler is one of its
// operations; the state of each route family lives in a service object that it owns. app::New
// builds it and App::Close takes it down, each in a fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/client.h"
#include "core/http/http.h"
#include "core/platform/app.h"
#include "core/platform/root.h"

namespace json {
class Value;
}
namespace managerwire {
struct RuntimeCredential;
}
namespace projecthistory {
class Maintenance;
}
namespace taskprogress {
class Store;
}
namespace vault {
class ostrelVault;
}

namespace app {

class ActivityTable;
class Catalogs;
class ProjectLocks;
class RecoveryStore;
class connectorHub;
struct compilerDistribution;
class connectorSource;
class projectUnlock;
struct historyMediaOrigin;
struct historyMediaPlan;
struct projectRequest;
struct projectSnapshot;
struct retainedMediaSource;
namespace testing {
struct Access;
}

// Refusals of New (app.cpp).
inline constexpr std::string_view kErrShortToken = "Ostrel token must contain at least 32 bytes";
inline constexpr std::string_view kErrInvalidHost = "invalid exact Ostrel host";
inline constexpr std::string_view kErrInvalidOrigin = "invalid exact Ostrel origin";
inline constexpr std::string_view kErrEditorIndex = "compiled Ostrel editor index.html required";

// The compiled editor's entry page, in the editor folder.
inline constexpr std::string_view kEditorIndex = "index.html";

// The configuration of the server application, filled from the command line.
struct Options {
  std::string DataRoot;
  std::string UIDist;
  std::string ToolchainRoot;
  std::string SharedRoot;
  std::string VaultRoot;
  std::string SystemLocales;
  std::string RecoveryRoot;
  std::string ReleaseRoot;
  std::string CompilerComponentRoot;
  std::string PublicReleaseFeed;
  std::string ReleasePublicKey;
  // The client of release feed requests; none: the default client.
  std::optional<http::Client> ReleaseHTTPClient;
  std::string Token;
  std::vector<std::string> Hosts;
  std::vector<std::string> Origins;
  bool ProjectWrites = false;
  bool CompilerDistribution = false;
  bool CompilerSignerFromVault = false;
  bool EngineeringInstallers = false;
  int64_t DesktopOwnerPID = 0;
};

// The route families of the front's chain, in the order in which the front offers them a request.
enum class RouteFamily : uint8_t {
  kOperationProgress,
  kSelfUpdate,
  kCompilerOnline,
  kCompilerArchive,
  kCompilerDistribution,
  kConnector,
  kCredentials,
  kEngineering,
  kDeviceBackups,
  kDevices,
  kSystemTranslations,
  kJobs,
  kMedia,
  kProjects,
  kSharedProjects,
  kCount
};
// The routes offered a request before the token check, in order: they carry their own signatures.
enum class PublicRoute : uint8_t { kSignedReleases, kInstallers, kCount };

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- construction and close (app.cpp) ---
  // Closes everything the object holds, in order; the failures are joined into one error.
  base::Status Close();
  // The platform application: identity, private paths, log, application context, busy counter.
  platform::App& Platform() { return *platform_; }
  // The one scheduler of history compactions; closed first by Close.
  projecthistory::Maintenance& HistoryMaintenance() { return *history_maintenance_; }

  // --- the front (front.cpp, editor.cpp) ---
  // The one handler of every request on every listener.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  // The compiled editor's files.
  void serveEditor(http::ResponseWriter& w, http::Request& r);

  // --- route handlers, offered requests once New has registered their family ---
  bool operationProgressRoute(http::ResponseWriter& w, http::Request& r);  // progress.cpp
  bool connectorRoute(http::ResponseWriter& w, http::Request& r);          // connector_route.cpp
  bool credentialRoute(http::ResponseWriter& w, http::Request& r);         // credentials.cpp
  bool localeRoute(http::ResponseWriter& w, http::Request& r);             // locales.cpp
  bool projectRoute(http::ResponseWriter& w, http::Request& r);            // project_route.cpp
  bool mediaRoute(http::ResponseWriter& w, http::Request& r);              // media_route.cpp
  bool compilerOnlineRoute(http::ResponseWriter& w, http::Request& r);     // compiler_online.cpp

  // --- the Connector routes (connector_route.cpp) ---
  void CreateConnectorSession(http::ResponseWriter& w, http::Request& r);
  // Upgrades the agent's request and runs its link until the link ends.
  void LinkConnectorAgent(http::ResponseWriter& w, http::Request& r);

  // --- activity of mutating requests (activity.cpp) ---
  // Enters a running mutating request into the activity table; the result removes it.
  std::function<void()> trackOstrelRequest(const http::Request& r);

  // --- operation progress (progress.cpp) ---
  struct Tracked;  // the writer and request to use from the busy gate on, and the completion
  base::Result<Tracked> trackOperation(http::ResponseWriter& w, http::Request& r);

  // --- catalogs of the front (catalogs.cpp) ---
  // The answers of GET "/api/toolchains" and GET "/api/shared-projects".
  void ServeCompilerCatalog(http::ResponseWriter& w);
  void ServeSharedCatalog(http::ResponseWriter& w);

  // --- the frame of the routes that reach a project through the Connector ---
  // The request's Connector source, from the storage header and the session headers; 403
  // "connector_session_required" otherwise (project_source.cpp).
  base::Result<connectorSource> projectSource(const http::Request& r);
  // Blocks until the request holds the project key `scope`:`project`; the result releases it
  // once, at the latest when it ends (project_locks.cpp).
  projectUnlock lockProject(std::string_view scope, std::string_view project);
  // True while the session runs a job on the project (jobs.cpp).
  bool projectHasActiveJobs(std::string_view session, std::string_view project);
  // The images a save restores from the project history for "historyRestores" (`restores`, null
  // when absent), planned against `document` and the project's current snapshot
  // (history_restore.cpp).
  base::Result<historyMediaPlan> prepareHistoryMedia(
      const base::Context& ctx, connectorSource& source, std::string_view projectID,
      const json::Value& document, const projectSnapshot& current, const json::Value* restores);
  // Where a preview fetches each image that `restores` brings back: {id: {"path", "asset"}}, empty
  // without restores (history_restore.cpp).
  base::Result<json::Value> historyPreviewMedia(const base::Context& ctx, connectorSource& source,
                                                std::string_view projectID,
                                                const json::Value& document,
                                                const projectSnapshot& current,
                                                const json::Value* restores);

  // --- project history and retained images (history_media.cpp) ---
  // The history paths of project `projectID` (`segments` after "/api/projects/", the second
  // being "history"), under the caller's project lock; false for any other path.
  bool projectHistoryRoute(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                           std::string_view projectID, std::span<const std::string_view> segments);
  // The images that `origin` retains, read on behalf of project `projectID` whose current
  // snapshot is `snapshot`.
  base::Result<retainedMediaSource> retainedMedia(const base::Context& ctx, connectorSource& source,
                                                  std::string_view projectID,
                                                  const projectSnapshot& snapshot,
                                                  const historyMediaOrigin& origin);

  // --- credential vault (credentials.cpp) ---
  // The runtime credentials of a device profile of `project`, read from the vault.
  base::Result<std::vector<managerwire::RuntimeCredential>> runtimeCredentials(
      const json::Value& project, std::string_view profile_id);

 private:
  friend base::Result<std::unique_ptr<App>> New(Options options);
  friend struct testing::Access;
  using Route = bool (App::*)(http::ResponseWriter& w, http::Request& r);

  App();
  // Fills the slot of a route family, or of a route taken before the token check.
  void Register(RouteFamily family, Route route);
  void Register(PublicRoute which, Route route);
  // Offers the request to the filled slots in order; true when one of them took it.
  bool Offer(std::span<const Route> routes, http::ResponseWriter& w, http::Request& r);

  // One project path, under its lock (project_route.cpp); a save of it, on the snapshot `s`
  // and its document `stored` (project_save.cpp); the creation of a project (new_project.cpp).
  bool serveProjectPath(projectRequest& q);
  void saveProject(projectRequest& q, std::string_view id, const projectSnapshot& s,
                   const json::Value& stored);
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

  // Opens the component store of compiler distribution (compiler_online.cpp).
  base::Status initCompilerDistribution();
  // Opens the vault at VaultRoot, or "vault" in the data folder (credentials.cpp).
  base::Status OpenVault();
  // Opens and claims the device backup store (recovery_store.cpp).
  base::Status openRecoveryStore();
  // The folder of a private store: `configured` when set, else `name` in the data folder.
  std::string StoreFolder(const std::string& configured, std::string_view name) const;

  // In the order New builds them.
  std::unique_ptr<projecthistory::Maintenance> history_maintenance_;
  std::unique_ptr<taskprogress::Store> operations_;
  std::unique_ptr<ActivityTable> activity_;
  std::unique_ptr<ProjectLocks> projects_;  // the per-project request locks
  Options options_;
  std::set<std::string> hosts_;    // lower case
  std::set<std::string> origins_;  // exact texts
  std::optional<platform::Root> ui_;
  std::unique_ptr<Catalogs> catalogs_;  // compiler catalog folder and collaboration store
  std::unique_ptr<platform::App> platform_;
  std::unique_ptr<vault::ostrelVault> vault_;  // only with project writes
  std::unique_ptr<RecoveryStore> recovery_;    // only with project writes
  // The Connector sessions; only with project writes. Shared with the links' operations.
  std::shared_ptr<connectorHub> hub_;
  std::mutex media_mu_;  // held by one image upload at a time, across projects and sessions
  std::unique_ptr<compilerDistribution> compiler_distribution_;  // only with distribution on
  std::array<Route, static_cast<size_t>(PublicRoute::kCount)> public_routes_{};
  std::array<Route, static_cast<size_t>(RouteFamily::kCount)> routes_{};
};

// Builds the application object; on failure nothing is left open.
base::Result<std::unique_ptr<App>> New(Options options);

}  // namespace app
