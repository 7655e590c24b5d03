/*
 * Builds and tears down the server's application object. New first checks the token, host and
 * origin options and refuses before anything is opened or created. It then opens the configured
 * folders, checks the editor's entry page, creates the platform application, and builds the
 * write-side services only when project writes are on and the compiler distribution only when it
 * is enabled. Each route family is stored in a slot indexed by its enum value, so the order of
 * Register calls does not change the order of the chain. After the option checks, every failure
 * goes through Close, which shuts the services down in a fixed order and gathers every step's
 * error.
 */
#include "app/app.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "app/backups/backups_route.h"
#include "app/backups/recovery_store.h"
#include "app/compilers/compiler_archive.h"
#include "app/compilers/compiler_distribution.h"
#include "app/compilers/compiler_online.h"
#include "app/connector/connector_route.h"
#include "app/credentials/credentials.h"
#include "app/devices/devices_route.h"
#include "app/engineering/engineering_route.h"
#include "app/jobs/jobs_route.h"
#include "app/locales/locales.h"
#include "app/media/media_route.h"
#include "app/operations/progress.h"
#include "app/projects/project_archive.h"
#include "app/projects/project_route.h"
#include "app/releases/installer_routes.h"
#include "app/releases/release_routes.h"
#include "app/selfupdate/activity_table.h"
#include "app/selfupdate/selfupdate.h"
#include "app/services/catalogs/catalogs.h"
#include "app/services/catalogs/compiler_distribution.h"
#include "app/services/connector/connector.h"
#include "app/services/devices/jobs.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_locks.h"
#include "app/services/shared/shared_projects.h"
#include "app/shared/shared_route.h"
#include "core/base/aead.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/compilerstore/signing_key.h"
#include "core/platform/atomic_root.h"
#include "core/platform/root.h"
#include "core/projecthistory/maintenance.h"
#include "core/taskprogress/store.h"
#include "core/updates/manager.h"
#include "core/vault/vault.h"
#include "vo/version.h"

namespace app {
namespace {

constexpr std::string_view kComponent = "Ostrel";
// An empty token is accepted; a set token must have at least this many bytes, so 31 bytes is
// refused and 32 passes.
constexpr size_t kMinTokenBytes = 32;
constexpr std::string_view kVaultFolder = "vault";
constexpr std::string_view kRecoveryFolder = "recovery";

// Characters that would let a host entry smuggle in a path, query, fragment, user or header.
constexpr std::string_view kHostForbidden = "/?#@\r\n\t ";

// Refuses an empty entry and any entry holding one of kHostForbidden's characters, so "a?b" or
// "u@panel" fail while "Panel.Local" passes and is lower-cased by New.
bool ValidHostEntry(std::string_view h) {
  return !h.empty() && h.find_first_of(kHostForbidden) == std::string_view::npos;
}

// An unset path gives an empty optional and success, so a missing option is not an error; an open
// failure passes its error through unchanged.
base::Result<std::optional<platform::Root>> OpenIfSet(const std::string& path) {
  if (path.empty()) return std::optional<platform::Root>();
  auto root = platform::Root::Open(path);
  if (!root) return std::unexpected(std::move(root.error()));
  return std::optional<platform::Root>(std::move(*root));
}

}  // namespace

// Member initializers run in declaration order, and operations_ is declared before
// operation_progress_, so *operations_ already exists when it is passed in.
App::App()
    : history_maintenance_(std::make_unique<projecthistory::Maintenance>()),
      operations_(std::make_unique<taskprogress::Store>()),
      activity_(std::make_unique<ActivityTable>()),
      projects_(std::make_unique<ProjectLocks>()),
      operation_progress_(std::make_unique<OperationProgress>(*operations_)),
      system_translations_(std::make_unique<SystemTranslations>(options_)) {
  // The families every server has; the others are registered when New builds their state.
  Register(RouteFamily::kOperationProgress, *operation_progress_);
  Register(RouteFamily::kSystemTranslations, *system_translations_);
}

App::~App() = default;

// The enum value indexes the slot, so a second registration of one family replaces the first
// pointer; the objects stay owned by App's unique_ptr members.
void App::Register(RouteFamily family, Routes& routes) {
  routes_[static_cast<size_t>(family)] = &routes;
}

void App::Register(PublicRoute which, Routes& routes) {
  public_routes_[static_cast<size_t>(which)] = &routes;
}

base::Result<std::unique_ptr<App>> New(Options options) {
  std::unique_ptr<App> a(new App());
  a->options_ = std::move(options);
  const Options& o = a->options_;
  // Checked before anything is opened, so a refused token leaves no data root behind.
  if (!o.Token.empty() && o.Token.size() < kMinTokenBytes) {
    return base::Fail(std::string(kErrShortToken));
  }

  // The three loopback names are always allowed; configured hosts are added lower-cased, so
  // "Panel.Local" is stored as "panel.local" and duplicates collapse in the set.
  a->hosts_ = {"localhost", "127.0.0.1", "::1"};
  for (const std::string& h : o.Hosts) {
    if (!ValidHostEntry(h)) return base::Fail(std::string(kErrInvalidHost));
    a->hosts_.insert(base::ToLowerASCII(h));
  }
  // Origins are kept as their exact text, with no case folding.
  for (const std::string& origin : o.Origins) {
    if (!base::IsExactOrigin(origin)) return base::Fail(std::string(kErrInvalidOrigin));
    a->origins_.insert(origin);
  }

  // From here on a failure leaves nothing open.
  auto fail = [&a](base::Error e) -> std::unexpected<base::Error> {
    (void)a->Close();
    // The status of Close is dropped, so the caller sees the error that stopped New.
    return std::unexpected(std::move(e));
  };

  std::optional<platform::Root> toolchains, shared;
  // Each pair ties an option path to the slot it fills: the editor folder goes straight into ui_,
  // while the compiler catalog and collaboration folders are handed to Catalogs below; an unset
  // path leaves its slot empty.
  for (auto [path, slot] : {std::pair{&o.UIDist, &a->ui_}, std::pair{&o.ToolchainRoot, &toolchains},
                            std::pair{&o.SharedRoot, &shared}}) {
    auto root = OpenIfSet(*path);
    if (!root) return fail(std::move(root.error()));
    *slot = std::move(*root);
  }
  a->catalogs_ = std::make_unique<Catalogs>(std::move(toolchains), std::move(shared));

  // Runs before platform::New, so a missing or unusable entry page leaves no data root; the tests
  // show a symbolic link is refused even when it points at a regular file.
  if (a->ui_) {
    auto index = a->ui_->Stat(kEditorIndex, false);
    if (!index || !S_ISREG(index->st_mode)) return fail({std::string(kErrEditorIndex), 0, {}});
  }

  // The data root appears only from here on, which is why every refusal above leaves the disk
  // untouched.
  auto platform = platform::New(kComponent, vo::kVersion, o.DataRoot);
  if (!platform) return fail(std::move(platform.error()));
  a->platform_ = std::move(*platform);
  // Downloads and unpacked folders of stagings killed half-way; a staging of another server of
  // this data root holds the releases' lock, and then nothing is taken.
  updates::SweepStaging(a->platform_->Paths);
  // Built whether or not project writes are on, since the release and installer routes below
  // always use it.
  a->manager_releases_ = std::make_unique<ManagerReleases>(a->options_, a->platform_->Paths.Cache);

  // Opening order matters: the vault comes first, then the leftover sweep, the recovery store, and
  // only then the collaboration store's claim. A second writer therefore fails after its own
  // recovery store is open, and fail closes it again.
  if (o.ProjectWrites) {
    if (auto s = a->OpenVault(); !s) return fail(std::move(s.error()));
    // Working folders of imports killed half-way; the vault's owner lock keeps out any other
    // server of this data root, so none of them is in use.
    if (auto cache = platform::Root::Open(a->platform_->Paths.Cache)) {
      platform::SweepLeftovers(*cache, ".", kImportFolderPrefix);
    }
    if (auto s = a->openRecoveryStore(); !s) return fail(std::move(s.error()));
    a->hub_ = std::make_shared<connectorHub>(&a->platform_->Log);
    a->shared_ = std::make_unique<SharedProjects>(*a->catalogs_, *a->projects_,
                                                  *a->history_maintenance_, &a->platform_->Log);
    a->history_media_ = std::make_unique<HistoryMedia>(*a->catalogs_, *a->shared_);
    a->jobs_ = std::make_unique<JobTable>();
    a->connector_ = std::make_unique<ConnectorRoutes>(a->hub_, *a->platform_);
    a->media_ = std::make_unique<MediaRoutes>(a->options_, a->hub_, *a->projects_, a->media_mu_);
    a->project_routes_ = std::make_unique<ProjectRoutes>(
        a->options_, *a->platform_, a->hub_, *a->projects_, *a->history_media_, *a->jobs_);
    a->job_routes_ = std::make_unique<JobRoutes>(a->options_, a->hub_, *a->jobs_, a->vault_.get(),
                                                 *a->history_media_);
    a->job_routes_->useManagerReleases(*a->manager_releases_);
    a->devices_ = std::make_unique<DeviceRoutes>(a->options_, a->hub_, *a->manager_releases_);
    a->Register(RouteFamily::kDevices, *a->devices_);
    a->Register(RouteFamily::kConnector, *a->connector_);
    a->engineering_ =
        std::make_unique<EngineeringRoutes>(a->options_, a->hub_, a->vault_.get(), *a->jobs_);
    a->Register(RouteFamily::kEngineering, *a->engineering_);
    a->backups_ = std::make_unique<BackupRoutes>(a->options_, a->hub_, *a->recovery_);
    a->Register(RouteFamily::kDeviceBackups, *a->backups_);
    a->Register(RouteFamily::kJobs, *a->job_routes_);
    a->Register(RouteFamily::kMedia, *a->media_);
    a->Register(RouteFamily::kProjects, *a->project_routes_);
    // Claims the collaboration store; when another server holds it, New fails here with the
    // lock-held error.
    if (auto s = a->catalogs_->ClaimStore(); !s) return fail(std::move(s.error()));
    a->shared_routes_ = std::make_unique<SharedRoutes>(a->options_, a->hub_, *a->projects_,
                                                       *a->shared_, *a->history_media_);
    a->Register(RouteFamily::kSharedProjects, *a->shared_routes_);
  }
  // When distribution is off, compiler_distribution_ stays null and the three compiler families
  // below are built with a null pointer.
  if (o.CompilerDistribution) {
    if (auto s = a->initCompilerDistribution(); !s) return fail(std::move(s.error()));
  }
  a->compiler_online_ =
      std::make_unique<CompilerOnline>(a->options_, *a->platform_, a->compiler_distribution_.get());
  a->Register(RouteFamily::kCompilerOnline, *a->compiler_online_);
  a->compiler_archive_ = std::make_unique<CompilerArchive>(a->options_, *a->platform_,
                                                           a->compiler_distribution_.get());
  a->Register(RouteFamily::kCompilerArchive, *a->compiler_archive_);
  a->compiler_distribution_routes_ =
      std::make_unique<CompilerDistribution>(a->compiler_distribution_.get());
  a->Register(RouteFamily::kCompilerDistribution, *a->compiler_distribution_routes_);
  a->release_routes_ = std::make_unique<ReleaseRoutes>(a->options_, *a->manager_releases_);
  a->Register(PublicRoute::kSignedReleases, *a->release_routes_);
  a->installer_routes_ = std::make_unique<InstallerRoutes>(a->options_, *a->manager_releases_);
  a->Register(PublicRoute::kInstallers, *a->installer_routes_);
  // Without project writes, hub_ is an empty shared_ptr and jobs_.get() is null when they are
  // passed here.
  a->self_update_ = std::make_unique<SelfUpdate>(a->options_, *a->platform_, a->hub_,
                                                 a->jobs_.get(), *a->activity_);
  a->Register(RouteFamily::kSelfUpdate, *a->self_update_);
  // Called last, after every family is registered.
  a->self_update_->automaticOstrelUpdates();
  return a;
}

// Needs ToolchainRoot. The component store defaults to "compiler-components" in the data folder.
// The vault key is read only with CompilerSignerFromVault, and since the vault opens only with
// project writes, that combination fails without them. compiler_distribution_ is set only after
// both the store and the signer opened.
base::Status App::initCompilerDistribution() {
  if (options_.ToolchainRoot.empty()) return base::Fail(kErrDistributionCatalog);
  auto store = compilerstore::New(
      StoreFolder(options_.CompilerComponentRoot, "compiler-components"), options_.ToolchainRoot);
  if (!store) return std::unexpected(std::move(store.error()));
  auto data = platform::Root::Open(platform_->Paths.Data);
  if (!data) return std::unexpected(std::move(data.error()));
  std::string vault_key;
  if (options_.CompilerSignerFromVault) {
    auto key = compilerVaultSigner();
    if (!key) return std::unexpected(std::move(key.error()));
    vault_key = std::move(*key);
  }
  auto signer = compilerstore::OpenSigningKey(*data, vault_key);
  // Wiped before the signer's result is checked, so the key text is cleared on both success and
  // failure.
  base::Wipe(vault_key);
  if (!signer) return std::unexpected(std::move(signer.error()));
  compiler_distribution_ = std::make_unique<compilerDistribution>();
  compiler_distribution_->store = std::move(*store);
  compiler_distribution_->signer = std::move(*signer);
  return {};
}

// Fails with kErrVaultRequired when no vault is open; otherwise the key is derived from the
// vault's signing record.
base::Result<std::string> App::compilerVaultSigner() {
  if (!vault_) return base::Fail(kErrVaultRequired);
  auto record = vault_->signingRecord();
  if (!record) return std::unexpected(std::move(record.error()));
  return compilerstore::vaultSignerKey(*record);
}

// The credentials family is registered only once the vault is open, so its slot stays empty
// without project writes.
base::Status App::OpenVault() {
  auto opened = vault::openOstrelVault(StoreFolder(options_.VaultRoot, kVaultFolder));
  if (!opened) return std::unexpected(std::move(opened.error()));
  vault_ = std::move(*opened);
  credentials_ = std::make_unique<CredentialRoutes>(vault_.get());
  Register(RouteFamily::kCredentials, *credentials_);
  return {};
}

base::Status App::openRecoveryStore() {
  auto store = RecoveryStore::Open(StoreFolder(options_.RecoveryRoot, kRecoveryFolder));
  if (!store) return std::unexpected(std::move(store.error()));
  recovery_ = std::move(*store);
  return {};
}

// With DataRoot ".../data" the tests find Paths.Data at ".../data/data", so an unset RecoveryRoot
// gives ".../data/data/recovery"; before platform_ exists only the bare name is returned.
std::string App::StoreFolder(const std::string& configured, std::string_view name) const {
  if (!configured.empty()) return configured;
  return platform_ ? platform_->Paths.Data + "/" + std::string(name) : std::string(name);
}

// Every step runs even when an earlier one failed, and Failures joins their errors. The
// collaboration store is released before Catalogs closes, and the platform application goes last.
base::Status App::Close() {
  base::Failures failures;
  // Pending compactions are dropped and running ones awaited before any store goes.
  history_maintenance_->Close();
  if (recovery_) failures.Add(recovery_->Close());
  if (vault_) failures.Add(vault_->close());
  if (hub_) hub_->close();
  if (catalogs_) failures.Add(catalogs_->ReleaseStore());
  if (ui_) failures.Add(ui_->Close());
  // Reset so a second Close skips the editor folder; the tests close twice after a platform
  // refusal.
  ui_.reset();
  if (catalogs_) failures.Add(catalogs_->Close());
  if (platform_) failures.Add(platform_->Close());
  return std::move(failures).Result();
}

}  // namespace app
