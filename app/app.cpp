#include "app/app.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "app/activity.h"
#include "app/catalogs.h"
#include "app/compiler_online.h"
#include "app/connector.h"
#include "app/project_archive.h"
#include "app/project_locks.h"
#include "app/recovery_store.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/platform/atomic_root.h"
#include "core/platform/root.h"
#include "core/projecthistory/maintenance.h"
#include "core/taskprogress/store.h"
#include "core/vault/vault.h"
#include "vo/version.h"

namespace app {
namespace {

constexpr std::string_view kComponent = "Ostrel";
constexpr size_t kMinTokenBytes = 32;

// Characters that would let a host entry smuggle in a path, query, fragment, user or header.
constexpr std::string_view kHostForbidden = "/?#@\r\n\t ";

bool ValidHostEntry(std::string_view h) {
  return !h.empty() && h.find_first_of(kHostForbidden) == std::string_view::npos;
}

base::Result<std::optional<platform::Root>> OpenIfSet(const std::string& path) {
  if (path.empty()) return std::optional<platform::Root>();
  auto root = platform::Root::Open(path);
  if (!root) return std::unexpected(std::move(root.error()));
  return std::optional<platform::Root>(std::move(*root));
}

}  // namespace

App::App()
    : history_maintenance_(std::make_unique<projecthistory::Maintenance>()),
      operations_(std::make_unique<taskprogress::Store>()),
      activity_(std::make_unique<ActivityTable>()),
      projects_(std::make_unique<ProjectLocks>()) {
  // The families every server has; the others are registered when New builds their state.
  Register(RouteFamily::kOperationProgress, &App::operationProgressRoute);
  Register(RouteFamily::kSystemTranslations, &App::localeRoute);
}

App::~App() = default;

void App::Register(RouteFamily family, Route route) {
  routes_[static_cast<size_t>(family)] = route;
}

void App::Register(PublicRoute which, Route route) {
  public_routes_[static_cast<size_t>(which)] = route;
}

base::Result<std::unique_ptr<App>> New(Options options) {
  std::unique_ptr<App> a(new App());
  a->options_ = std::move(options);
  const Options& o = a->options_;
  if (!o.Token.empty() && o.Token.size() < kMinTokenBytes) {
    return base::Fail(std::string(kErrShortToken));
  }

  a->hosts_ = {"localhost", "127.0.0.1", "::1"};
  for (const std::string& h : o.Hosts) {
    if (!ValidHostEntry(h)) return base::Fail(std::string(kErrInvalidHost));
    a->hosts_.insert(base::ToLowerASCII(h));
  }
  for (const std::string& origin : o.Origins) {
    if (!base::IsExactOrigin(origin)) return base::Fail(std::string(kErrInvalidOrigin));
    a->origins_.insert(origin);
  }

  // From here on a failure leaves nothing open.
  auto fail = [&a](base::Error e) -> std::unexpected<base::Error> {
    (void)a->Close();
    return std::unexpected(std::move(e));
  };

  std::optional<platform::Root> toolchains, shared;
  for (auto [path, slot] : {std::pair{&o.UIDist, &a->ui_}, std::pair{&o.ToolchainRoot, &toolchains},
                            std::pair{&o.SharedRoot, &shared}}) {
    auto root = OpenIfSet(*path);
    if (!root) return fail(std::move(root.error()));
    *slot = std::move(*root);
  }
  a->catalogs_ = std::make_unique<Catalogs>(std::move(toolchains), std::move(shared));

  if (a->ui_) {
    auto index = a->ui_->Stat(kEditorIndex, false);
    if (!index || !S_ISREG(index->st_mode)) return fail({std::string(kErrEditorIndex), 0, {}});
  }

  auto platform = platform::New(kComponent, vo::kVersion, o.DataRoot);
  if (!platform) return fail(std::move(platform.error()));
  a->platform_ = std::move(*platform);

  if (o.ProjectWrites) {
    // The job ownership and preview tables join the object with the job routes.
    if (auto s = a->OpenVault(); !s) return fail(std::move(s.error()));
    // Working folders of imports killed half-way; the vault's owner lock keeps out any other
    // server of this data root, so none of them is in use.
    if (auto cache = platform::Root::Open(a->platform_->Paths.Cache)) {
      platform::SweepLeftovers(*cache, ".", kImportFolderPrefix);
    }
    if (auto s = a->openRecoveryStore(); !s) return fail(std::move(s.error()));
    a->hub_ = std::make_shared<connectorHub>(&a->platform_->Log);
    a->Register(RouteFamily::kConnector, &App::connectorRoute);
    a->Register(RouteFamily::kMedia, &App::mediaRoute);
    a->Register(RouteFamily::kProjects, &App::projectRoute);
    // The presence table joins the hub with the shared project routes.
    if (auto s = a->catalogs_->ClaimStore(); !s) return fail(std::move(s.error()));
  }
  a->Register(RouteFamily::kCompilerOnline, &App::compilerOnlineRoute);
  if (o.CompilerDistribution) {
    if (auto s = a->initCompilerDistribution(); !s) return fail(std::move(s.error()));
  }
  // The automatic update task starts here once self-update lands.
  return a;
}

std::string App::StoreFolder(const std::string& configured, std::string_view name) const {
  if (!configured.empty()) return configured;
  return platform_ ? platform_->Paths.Data + "/" + std::string(name) : std::string(name);
}

base::Status App::Close() {
  base::Failures failures;
  // Pending compactions are dropped and running ones awaited before any store goes.
  history_maintenance_->Close();
  if (recovery_) failures.Add(recovery_->Close());
  if (vault_) failures.Add(vault_->close());
  if (hub_) hub_->close();
  if (catalogs_) failures.Add(catalogs_->ReleaseStore());
  if (ui_) failures.Add(ui_->Close());
  ui_.reset();
  if (catalogs_) failures.Add(catalogs_->Close());
  if (platform_) failures.Add(platform_->Close());
  return std::move(failures).Result();
}

}  // namespace app
