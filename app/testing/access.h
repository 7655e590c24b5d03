// For the tests of the application: the private state of App and of its services, reached through
// one friend, so that the production code keeps it private.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/app.h"
#include "app/backups/recovery_store.h"
#include "app/credentials/credentials.h"
#include "app/jobs/jobs_route.h"
#include "app/operations/progress.h"
#include "app/selfupdate/activity_table.h"
#include "app/selfupdate/selfupdate.h"
#include "app/services/catalogs/catalogs.h"
#include "app/services/connector/connector.h"
#include "app/services/devices/jobs.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_locks.h"
#include "app/services/shared/shared_projects.h"
#include "core/platform/file.h"
#include "core/platform/root.h"
#include "core/taskprogress/store.h"
#include "core/vault/vault.h"

namespace app::testing {

struct Access {
  static Options& AppOptions(App& a) { return a.options_; }
  // Puts `routes` into the front's chain in the slot of `family`.
  static void Register(App& a, RouteFamily family, Routes& routes) { a.Register(family, routes); }
  static const std::set<std::string>& Hosts(const App& a) { return a.hosts_; }
  static const std::set<std::string>& Origins(const App& a) { return a.origins_; }
  static std::optional<platform::Root>& UI(App& a) { return a.ui_; }
  static Catalogs& CatalogsOf(App& a) { return *a.catalogs_; }
  static const RecoveryStore* Recovery(const App& a) { return a.recovery_.get(); }
  static vault::ostrelVault* Vault(App& a) { return a.vault_.get(); }
  // The hub; a test may put one of its own in its place.
  static std::shared_ptr<connectorHub>& Hub(App& a) { return a.hub_; }
  static taskprogress::Store& Operations(App& a) { return *a.operations_; }
  static ProjectLocks& Locks(App& a) { return *a.projects_; }
  // Services and families whose members the tests call directly.
  static OperationProgress& Progress(App& a) { return *a.operation_progress_; }
  static CredentialRoutes& Credentials(App& a) { return *a.credentials_; }
  static HistoryMedia& HistoryMediaOf(App& a) { return *a.history_media_; }
  static JobTable& Jobs(App& a) { return *a.jobs_; }
  static JobRoutes& JobRoutesOf(App& a) { return *a.job_routes_; }
  static SharedProjects& SharedOf(App& a) { return *a.shared_; }
  static ManagerReleases& ManagerReleasesOf(App& a) { return *a.manager_releases_; }
  static SelfUpdate& SelfUpdateOf(App& a) { return *a.self_update_; }
  // Restarts the automatic update task with `t` in place of the waits it had.
  static bool RestartGuarded(SelfUpdate& s) {
    std::lock_guard lock(s.ostrelUpdate.mu);
    return s.ostrelUpdate.restartGuard;
  }
  static void RestartAutomatic(SelfUpdate& s, SelfUpdateTimings t) {
    s.StopAutomatic();
    s.timings_ = t;
    s.automaticOstrelUpdates();
  }
  // The project lock table's mutex, and its entries to read under that mutex.
  static std::mutex& ProjectMu(App& a) { return a.projects_->projectMu_; }
  static const std::map<std::string, projectLock>& ProjectLockTable(App& a) {
    return a.projects_->projectLocks_;
  }
  // The activity table's lock, and its entries (identifier → activity) to read under that lock.
  static std::mutex& ActivityLock(App& a) { return a.activity_->ostrelRequestsMu; }
  static const std::map<std::string, ostrelUpdateActivity>& Activities(App& a) {
    return a.activity_->ostrelRequests;
  }

  static const std::optional<platform::Root>& Toolchains(const Catalogs& c) {
    return c.toolchains_;
  }
  static const std::optional<platform::Root>& Shared(const Catalogs& c) { return c.shared_; }
  static const platform::File& SharedOwner(const Catalogs& c) { return c.shared_owner_; }
  static const catalogProjectionCache& CatalogReads(const Catalogs& c) { return c.catalog_reads_; }

  static const platform::OwnedStore& RecoveryFolder(const RecoveryStore& s) { return s.store_; }
};

}  // namespace app::testing
