// app::App: the one server application object of the process, the composition root. It owns the
// services, builds each route family from references to the services it uses, and keeps the
// families in the front's order; app::New builds it and App::Close takes it down, each in a
// fixed order.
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

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/platform/app.h"
#include "core/platform/root.h"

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
class BackupRoutes;
class Catalogs;
class CompilerArchive;
class CompilerDistribution;
class CompilerOnline;
class ConnectorRoutes;
class CredentialRoutes;
class DeviceRoutes;
class EngineeringRoutes;
class HistoryMedia;
class InstallerRoutes;
class JobRoutes;
class JobTable;
class ManagerReleases;
class MediaRoutes;
class OperationProgress;
class ProjectLocks;
class ProjectRoutes;
class RecoveryStore;
class ReleaseRoutes;
class SelfUpdate;
class SharedProjects;
class SharedRoutes;
class SystemTranslations;
class connectorHub;
struct compilerDistribution;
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

  // --- the front (front.cpp, editor.cpp, catalogs.cpp) ---
  // The one handler of every request on every listener.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  // The compiled editor's files.
  void serveEditor(http::ResponseWriter& w, http::Request& r);
  // Enters a running mutating request into the activity table; the result removes it.
  std::function<void()> trackOstrelRequest(const http::Request& r);
  // The answers of GET "/api/toolchains" and GET "/api/shared-projects".
  void ServeCompilerCatalog(http::ResponseWriter& w);
  void ServeSharedCatalog(http::ResponseWriter& w);

 private:
  friend base::Result<std::unique_ptr<App>> New(Options options);
  friend struct testing::Access;

  App();
  // Fills the slot of a route family, or of a route taken before the token check.
  void Register(RouteFamily family, Routes& routes);
  void Register(PublicRoute which, Routes& routes);
  // Everything of ServeHTTP after the host and origin checks: the public routes, the token, the
  // busy gate, progress tracking, the route chain, the fixed routes and the editor's files.
  void serveAdmitted(http::ResponseWriter& w, http::Request& r);
  // Offers the request to the filled slots in order; true when one of them took it.
  static bool Offer(std::span<Routes* const> routes, http::ResponseWriter& w, http::Request& r);

  // Opens the component store of compiler distribution and the server's compiler signing key
  // (made once, taken from the vault with CompilerSignerFromVault, never replaced).
  base::Status initCompilerDistribution();
  // The 64-byte Ed25519 key of the vault's one "signing" record.
  base::Result<std::string> compilerVaultSigner();
  // Opens the vault at VaultRoot, or "vault" in the data folder.
  base::Status OpenVault();
  // Opens and claims the device backup store.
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
  std::unique_ptr<HistoryMedia> history_media_;  // history images of saves and previews
  std::unique_ptr<JobTable> jobs_;          // the job ownership table; only with project writes
  std::unique_ptr<SharedProjects> shared_;  // the shared store; only with project writes
  std::unique_ptr<ManagerReleases> manager_releases_;  // Manager feed, release folder, slots

  // The route families, each built once the services it uses are open.
  std::unique_ptr<OperationProgress> operation_progress_;
  std::unique_ptr<SystemTranslations> system_translations_;
  std::unique_ptr<CompilerOnline> compiler_online_;
  std::unique_ptr<CompilerArchive> compiler_archive_;
  std::unique_ptr<CompilerDistribution> compiler_distribution_routes_;
  std::unique_ptr<ConnectorRoutes> connector_;
  std::unique_ptr<CredentialRoutes> credentials_;
  std::unique_ptr<MediaRoutes> media_;
  std::unique_ptr<ProjectRoutes> project_routes_;
  std::unique_ptr<JobRoutes> job_routes_;
  std::unique_ptr<EngineeringRoutes> engineering_;
  std::unique_ptr<SharedRoutes> shared_routes_;
  std::unique_ptr<DeviceRoutes> devices_;
  std::unique_ptr<ReleaseRoutes> release_routes_;
  std::unique_ptr<InstallerRoutes> installer_routes_;
  std::unique_ptr<SelfUpdate> self_update_;
  std::unique_ptr<BackupRoutes> backups_;
  std::array<Routes*, static_cast<size_t>(PublicRoute::kCount)> public_routes_{};
  std::array<Routes*, static_cast<size_t>(RouteFamily::kCount)> routes_{};
};

// Builds the application object; on failure nothing is left open.
base::Result<std::unique_ptr<App>> New(Options options);

}  // namespace app
