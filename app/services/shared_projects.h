// SharedProjects: the shared store as the shared routes and the history images see it. It
// reads heads, versions and blobs with their API errors, opens and records the revision log of
// each shared project, captures a local project into a shared source and publishes sources as
// new heads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/connector.h"
#include "app/services/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/sharedstore/records.h"
#include "core/sharedstore/store.h"

namespace platform {
class Logger;
}
namespace projecthistory {
class Maintenance;
}

namespace app {

class Catalogs;
class ProjectLocks;

using sharedstore::blobRecord;
using sharedstore::sharedHead;
using sharedstore::sharedSource;

// The delay between a publication and the compaction of its revision log.
inline constexpr std::chrono::seconds kSharedMaintenanceDelay{30};
// The lock scope of every write to the master of a shared project.
inline constexpr char kSharedLockScope[] = "shared";

// API errors.
inline constexpr char kCodeSharedIdentityMismatch[] = "shared_identity_mismatch";
inline constexpr char kMsgSharedIdentityMismatch[] = "Versione di un altro progetto";
inline constexpr char kMsgSharedInventoryInvalid[] = "Inventario file originale non valido";
inline constexpr char kMsgSharedInvalidProjectID[] = "Identita progetto non valida";
inline constexpr char kCodeSharedProjectMissing[] = "shared_project_missing";
inline constexpr char kMsgSharedProjectMissing[] =
    "Progetto collaborativo non presente su questo Ostrel";
inline constexpr char kMsgProjectSourceChanged[] = "File locale cambiato durante il trasferimento";

// Plain failures of capture.
inline constexpr char kErrTooManyProjectFiles[] = "too many project files";
inline constexpr char kErrInvalidProjectFile[] = "invalid or missing project file";
inline constexpr char kErrInvalidProjectChunk[] = "invalid project chunk";
// At most this many files are captured from one project.
inline constexpr size_t kMaxCapturedFiles = 5000;

// Warnings of the revision log's maintenance.
inline constexpr char kWarnSharedHistoryOpen[] = "Shared Git history maintenance could not open";
inline constexpr char kWarnSharedHistoryPack[] = "Shared Git history packing failed";

// The API error of a shared store failure; other failures unchanged.
base::Error sharedError(base::Error e);
// Decodes and checks the source of project `pid` with `validate`, with the API errors.
base::Result<sharedSource> decodeSharedSource(std::string_view bytes, std::string_view pid,
                                              const sharedstore::Validator& validate);

class SharedProjects {
 public:
  SharedProjects(Catalogs& catalogs, ProjectLocks& locks, projecthistory::Maintenance& maintenance,
                 platform::Logger* log)
      : catalogs_(catalogs), locks_(locks), maintenance_(maintenance), log_(log) {}

  // The store folder; nullptr without a store.
  const platform::Root* store() const;
  // The store identity, made when missing; 409 "shared_store_unavailable" without a store.
  base::Result<std::string> sharedIdentity();
  // The verified bytes of one version.
  base::Result<std::string> sharedVersionBytes(std::string_view version, std::string_view pid);
  // The decoded source of one version, checked by validateProjectSource.
  base::Result<sharedSource> loadShared(std::string_view version, std::string_view pid);
  // The head of `pid`.
  base::Result<sharedHead> readSharedHead(std::string_view pid);
  // The head of `pid` and the source of its version.
  base::Result<std::pair<sharedHead, sharedSource>> loadHead(std::string_view pid);
  // The verified content of one blob.
  base::Result<std::string> blob(int64_t bytes, std::string_view sha256);
  // The revision log of `pid`, made when `create`; the caller closes it.
  base::Result<std::unique_ptr<projecthistory::Store>> sharedHistory(std::string_view pid,
                                                                     bool create);

  // Records the publication of `source` over `previous` in the revision log of `pid`: the
  // identifier of the revision that records it. Held under the lock shared:<pid>.
  base::Result<std::string> prepareSharedHistory(std::string_view pid,
                                                 const std::optional<sharedHead>& previous,
                                                 std::string_view author,
                                                 const sharedSource& source);
  // (Re)arms the compaction of the revision log of `pid`, `delay` after now.
  void queueSharedHistoryMaintenance(std::string_view pid,
                                     std::chrono::steady_clock::duration delay);
  // The local project of `snapshot` as a shared source; files the store lacks are fetched
  // through `source`.
  base::Result<sharedSource> captureConnector(const base::Context& ctx, connectorSource& source,
                                              const projectSnapshot& snapshot);
  // Publishes `source` as the new head of `pid` over `previous`; the caller holds shared:<pid>.
  // A failure after the head is written leaves it published with its projection pending.
  base::Result<sharedHead> publishSharedBy(std::string_view pid,
                                           const std::optional<sharedHead>& previous,
                                           std::string_view author, const sharedSource& source);

  // The delay of the compaction that a publication queues; tests shorten it.
  std::chrono::steady_clock::duration maintenance_delay = kSharedMaintenanceDelay;

 private:
  Catalogs& catalogs_;
  ProjectLocks& locks_;
  projecthistory::Maintenance& maintenance_;
  platform::Logger* log_;
};

}  // namespace app
