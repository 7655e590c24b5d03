// app::App: the one server application object of the process. Every route handler is one of its
// operations; app::New builds it and App::Close takes it down, each in a fixed order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogs.h"
#include "app/connector.h"
#include "app/vault.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/managerwire/credential.h"
#include "core/platform/app.h"
#include "core/platform/file.h"
#include "core/platform/root.h"
#include "core/taskprogress/store.h"

namespace app {

// Refusals of New (app.cpp).
inline constexpr std::string_view kErrShortToken = "Ostrel token must contain at least 32 bytes";
inline constexpr std::string_view kErrInvalidHost = "invalid exact Ostrel host";
inline constexpr std::string_view kErrInvalidOrigin = "invalid exact Ostrel origin";
inline constexpr std::string_view kErrEditorIndex = "compiled Ostrel editor index.html required";
// Refusals of the start-up services of the stores (shared_identity.cpp, recovery_store.cpp).
inline constexpr std::string_view kErrInvalidIdentity = "invalid collaboration identity";
inline constexpr std::string_view kErrRecoveryPath = "absolute private recovery store required";
inline constexpr std::string_view kErrRecoveryLink = "recovery store cannot be a link";

// The compiled editor's entry page, in the editor folder.
inline constexpr std::string_view kEditorIndex = "index.html";
// The collaboration store's identity record, in the store's root, and its size limit.
inline constexpr std::string_view kSharedIdentityFile = "instance.json";
inline constexpr int64_t kSharedIdentityLimit = 4096;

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
  std::string Token;
  std::vector<std::string> Hosts;
  std::vector<std::string> Origins;
  bool ProjectWrites = false;
  bool CompilerDistribution = false;
  bool CompilerSignerFromVault = false;
  bool EngineeringInstallers = false;
  int64_t DesktopOwnerPID = 0;
};

class App {
 public:
  // --- construction and close (app.cpp) ---
  // Closes everything the object holds, in order; the failures are joined into one error.
  base::Status Close();

  // --- the front (front.cpp, editor.cpp) ---
  // The one handler of every request on every listener.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  // The compiled editor's files.
  void serveEditor(http::ResponseWriter& w, http::Request& r);
  // Routes answered before the token check; they take nothing until the release subsystem lands.
  bool applicationUpdateRoute(http::ResponseWriter& w, http::Request& r);
  bool desktopInstallerRoute(http::ResponseWriter& w, http::Request& r);
  // The route chain, in the front's order. Those of subsystems not built yet take nothing.
  bool operationProgressRoute(http::ResponseWriter& w, http::Request& r);  // progress.cpp
  bool ostrelUpdateRoute(http::ResponseWriter& w, http::Request& r);
  bool compilerOnlineRoute(http::ResponseWriter& w, http::Request& r);
  bool compilerArchiveRoute(http::ResponseWriter& w, http::Request& r);
  bool compilerDistributionRoute(http::ResponseWriter& w, http::Request& r);
  bool connectorRoute(http::ResponseWriter& w, http::Request& r);  // connector_route.cpp
  bool credentialRoute(http::ResponseWriter& w, http::Request& r);
  bool engineeringRoute(http::ResponseWriter& w, http::Request& r);
  bool recoveryRoute(http::ResponseWriter& w, http::Request& r);
  bool deviceRoute(http::ResponseWriter& w, http::Request& r);
  bool localeRoute(http::ResponseWriter& w, http::Request& r);
  bool jobRoute(http::ResponseWriter& w, http::Request& r);
  bool mediaRoute(http::ResponseWriter& w, http::Request& r);
  bool projectRoute(http::ResponseWriter& w, http::Request& r);
  bool sharedRoute(http::ResponseWriter& w, http::Request& r);

  // --- the Connector routes (connector_route.cpp) ---
  void createConnectorSession(http::ResponseWriter& w, http::Request& r);
  // Upgrades the agent's request and runs its link until the link ends.
  void linkConnectorAgent(http::ResponseWriter& w, http::Request& r);

  // --- activity of mutating requests (activity.cpp) ---
  // Enters a running mutating request into the activity table; the result removes it.
  std::function<void()> trackOstrelRequest(const http::Request& r);

  // --- operation progress (progress.cpp) ---
  struct Tracked;  // the writer and request to use from the busy gate on, and the completion
  base::Result<Tracked> trackOperation(http::ResponseWriter& w, http::Request& r);

  // --- start-up services of the stores (shared_identity.cpp, recovery_store.cpp) ---
  // The collaboration store's identity, created on first use (at start-up).
  base::Result<std::string> sharedIdentity();
  // The identity as stored, never creating it; a missing record fails (with ENOENT).
  base::Result<std::string> readSharedIdentity() const;
  // Opens and claims the device backup store.
  base::Status openRecoveryStore();
  // The folder of a private store: `configured` when set, else `name` in the data folder (a
  // relative name, refused, without the platform application).
  std::string storeFolder(const std::string& configured, std::string_view name) const;

  // --- catalogs of the front (catalogs.cpp) ---
  // The installed compilers, newest first.
  base::Result<std::vector<compilerCatalogRow>> compilerCatalog();
  // The shared projects, most recently updated first, and the store's identity.
  base::Result<std::pair<json::Value, std::string>> collaborativeCatalog();
  // The bytes of one shared version of a project, checked against the version's digest.
  base::Result<std::string> sharedVersionBytes(std::string_view version,
                                               std::string_view project_id);
  // The answers of GET "/api/toolchains" and GET "/api/shared-projects".
  void serveCompilerCatalog(http::ResponseWriter& w);
  void serveSharedCatalog(http::ResponseWriter& w);

  // --- credential vault (credentials.cpp) ---
  // Opens the vault at VaultRoot, or "vault" in the data folder.
  base::Status openVault();
  // The runtime credentials of a device profile of `project`, read from the vault.
  base::Result<std::vector<managerwire::RuntimeCredential>> runtimeCredentials(
      const json::Value& project, std::string_view profile_id);

  // --- state, in the order New builds it ---
  std::unique_ptr<platform::App> platform;  // identity, paths, log, context, busy counter
  Options options;
  std::optional<platform::Root> ui, toolchains, shared;
  std::set<std::string> hosts;          // lower case
  std::set<std::string> origins;        // exact texts
  catalogProjectionCache catalogReads;  // rows of the shared catalog
  platform::File sharedOwner;           // the collaboration store's owner lock
  std::unique_ptr<ostrelVault> vault;   // only with project writes
  std::optional<platform::Root> recovery;
  platform::File recoveryOwner;
  // The Connector sessions; only with project writes. Shared with the links' operations.
  std::shared_ptr<connectorHub> hub;
  std::mutex recoveryMu;
  bool recoveryClosed = false;  // guarded by recoveryMu
  // Running mutating requests shown as activities: identifier → request path.
  std::mutex ostrelRequestsMu;
  std::map<std::string, std::string> ostrelRequests;
  taskprogress::Store operations;
};

// Builds the application object; on failure nothing is left open.
base::Result<std::unique_ptr<App>> New(Options options);

}  // namespace app
