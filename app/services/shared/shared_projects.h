// SharedProjects: the shared store as the shared routes and the history images see it. It
// reads heads, versions and blobs with their API errors, opens and records the revision log of
// each shared project, captures a local project into a shared source and publishes sources as
// new heads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/connector/connector.h"
#include "app/services/connector/connector_source.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/shared_presence.h"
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
struct checkoutState;
struct knownCopy;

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
inline constexpr char kCodeSharedCheckoutFailed[] = "shared_checkout_failed";
inline constexpr std::string_view kMsgSharedCheckoutFailed =
    "Originale conservato; copia locale non pronta: ";
inline constexpr char kCodeInvalidMergeChoice[] = "invalid_merge_choice";
inline constexpr char kMsgInvalidMergeChoice[] = "Scelta conflitto non valida";
inline constexpr char kCodeSharedHeadChanged[] = "shared_head_changed";
inline constexpr char kMsgSharedHeadChanged[] =
    "Originale cambiato durante la risoluzione; confrontare nuovamente";
inline constexpr char kCodeInvalidPushSelection[] = "invalid_push_selection";
inline constexpr char kMsgInvalidPushSelection[] = "Selezione modifiche non valida";
inline constexpr char kMsgObsoletePushSelection[] = "Selezione modifiche obsoleta";
inline constexpr char kCodeEmptyPushSelection[] = "empty_push_selection";
inline constexpr char kMsgEmptyPushSelection[] = "Selezionare almeno una modifica da inviare";
inline constexpr char kCodeSharedProjectConflict[] = "shared_project_conflict";
inline constexpr char kMsgSharedProjectConflict[] =
    "Conflitti con originale Ostrel: scegliere esplicitamente i valori";
inline constexpr char kCodeSharedMediaMissing[] = "shared_media_missing";
inline constexpr char kMsgSharedMediaMissing[] =
    "Immagine non disponibile nella versione selezionata";
inline constexpr char kCodeSharedMediaInUse[] = "media_in_use";
inline constexpr char kMsgSharedMediaInUse[] =
    "Immagine ancora referenziata dal progetto; rimuovere prima i riferimenti";
inline constexpr char kCodeSharedHistoryConflict[] = "shared_history_conflict";
inline constexpr char kMsgSharedHistoryConflict[] = "Lo stesso storico contiene valori differenti";
inline constexpr char kCodeSharedLocalUpdateFailed[] = "shared_local_update_failed";
inline constexpr char kMsgSharedLocalUpdateFailed[] =
    "Controllare lo stato originale: sincronizzazione della copia locale non completata; ";
// A push selection names at most this many changes.
inline constexpr size_t kMaxPushSelection = 10000;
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
// The shared source that the merged comparison document `merged` describes, at project
// `revision`: its files found in the inventories of `a` (the copy), `b` (the head) and `x` (the
// base), in that order, and the history files of all three.
base::Result<sharedSource> mergeSharedSource(const sharedSource& x, const json::Value& merged,
                                             int64_t revision, const sharedSource& a,
                                             const sharedSource& b);
// Sets the lock of `out` from the snapshot's "toolchain.lock" (null when none) and its media
// from "media/index.json" when that is a list (else an empty list).
base::Status readLockAndMedia(const projectSnapshot& snapshot, sharedSource& out);
// A shallow copy of a local project document without the members that never enter a shared
// source ("location", "mediaAssets", "toolchainLock", "editor").
json::Value withoutLocalMembers(const json::Value& local);
// Decodes and checks the source of project `pid` with `validate`, with the API errors.
base::Result<sharedSource> decodeSharedSource(std::string_view bytes, std::string_view pid,
                                              const sharedstore::Validator& validate);

// The shared versions one request has read, decoded and checked once however often it meets
// them: a push meets the head before and after publishing, and the base. Made by the request and
// passed down it, never kept beyond it; the sources it gives are shared and read-only.
struct sharedReads {
  std::map<std::string, sharedSource> versions;  // by sharedVersionKey
};
// The key of version `version` of `pid` among decoded versions kept: "<project>:<version>".
std::string sharedVersionKey(std::string_view pid, std::string_view version);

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
  // The decoded source of one version, checked by validateProjectSource; read once per request
  // through its `reads` when given, as by every method that takes them.
  base::Result<sharedSource> loadShared(std::string_view version, std::string_view pid,
                                        sharedReads* reads = nullptr);
  // The head of `pid`.
  base::Result<sharedHead> readSharedHead(std::string_view pid);
  // The head of `pid` and the source of its version.
  base::Result<std::pair<sharedHead, sharedSource>> loadHead(std::string_view pid,
                                                             sharedReads* reads = nullptr);
  // The verified content of one blob.
  base::Result<std::string> blob(int64_t bytes, std::string_view sha256);
  // The revision log of `pid`, made when `create`; the caller closes it.
  base::Result<std::unique_ptr<projecthistory::Store>> sharedHistory(std::string_view pid,
                                                                     bool create);

  // Records the publication of `source`, version `version` of bytes `bytes`, over `previous`
  // (of source `old`) in the revision log of `pid`: the identifier of the revision that records
  // it. Held under the lock shared:<pid>.
  base::Result<std::string> prepareSharedHistory(std::string_view pid,
                                                 const std::optional<sharedHead>& previous,
                                                 const sharedSource* old, std::string_view author,
                                                 const sharedSource& source,
                                                 std::string_view version, std::string_view bytes);
  // (Re)arms the compaction of the revision log of `pid`, `delay` after now.
  void queueSharedHistoryMaintenance(std::string_view pid,
                                     std::chrono::steady_clock::duration delay);
  // The local project of `snapshot` as a shared source; files the store lacks are fetched
  // through `source`. `normalised`, when given, is what parseProjectSource made of the
  // snapshot's project document without its local members.
  base::Result<sharedSource> captureConnector(const base::Context& ctx, connectorSource& source,
                                              const projectSnapshot& snapshot,
                                              const json::Value* normalised = nullptr);
  // Publishes `source` as the new head of `pid` over `previous`; the caller holds shared:<pid>.
  // A failure after the head is written leaves it published with its projection pending.
  base::Result<sharedHead> publishSharedBy(std::string_view pid,
                                           const std::optional<sharedHead>& previous,
                                           std::string_view author, const sharedSource& source,
                                           sharedReads* reads = nullptr);

  // Writes `shared` into the local project its document names, whose snapshot is `snapshot`,
  // with the local-copy record `checkout` (null when none): only files the project lacks travel.
  // The snapshot read after the commit.
  base::Result<projectSnapshot> transferShared(const base::Context& ctx, connectorSource& source,
                                               const std::optional<json::Value>& checkout,
                                               const projectSnapshot& snapshot,
                                               const sharedSource& shared);

  // A local copy of the head of `pid` made through `source` in folder `path`: collaborative, or
  // with `independent` a new project named `name` (shared_copies.cpp). {"project"}, and for a
  // collaborative copy its "status".
  base::Result<json::Value> createCheckout(const base::Context& ctx, connectorSource& source,
                                           std::string_view pid, std::string_view path,
                                           bool independent, std::string_view name);

  // Push or pull (`action`) of the collaborative copy `checkoutID` of `pid` with the request
  // `body` (shared_sync.cpp): {"project", "status"} of the copy after it.
  base::Result<json::Value> syncShared(const base::Context& ctx, connectorSource& source,
                                       std::string_view pid, std::string_view checkoutID,
                                       std::string_view action, const json::Value& body);

  // The state of the collaborative copy `checkoutID` of `pid`, its snapshot read through
  // `source` unless `known` holds it (checkout_state.cpp). On failure `state` holds what was read
  // before it.
  base::Status checkoutState(const base::Context& ctx, connectorSource& source,
                             std::string_view pid, std::string_view checkoutID,
                             app::checkoutState& state, sharedReads* reads = nullptr);
  base::Status checkoutState(const base::Context& ctx, connectorSource& source,
                             std::string_view pid, std::string_view checkoutID,
                             app::checkoutState& state, sharedReads* reads, const knownCopy& known);
  // The reply of a copy just written back, `written` being the snapshot its commit read back:
  // {"project"}, and for the collaborative copy `checkoutID` of `pid` also its "status", read
  // from that snapshot (checkout_state.cpp).
  base::Result<json::Value> writtenCopyReply(const base::Context& ctx, connectorSource& source,
                                             std::string_view pid, std::string_view checkoutID,
                                             const projectSnapshot& written, bool collaborative,
                                             sharedReads* reads);
  // The synchronisation status of copy `checkoutID` of `pid` for the session of `source`
  // (shared_presence.cpp), computed again only when the head, the copy's base or its snapshot
  // changed. The read holds its memo until the caller closes it after its reply.
  base::Result<presenceRead> readPresence(const base::Context& ctx, connectorSource& source,
                                          std::string_view pid, std::string_view checkoutID);
  // The presence reply of `read` (its status with "session", "peers" and "liveDrafts") to the
  // presence request `body` of the session of `source`, which updates the presence table.
  base::Result<json::Value> presence(const connectorSession& session, presenceRead& read,
                                     const json::Value& body);
  // The read cache.
  presenceReadCache& presenceCache() { return presenceReads_; }

  // The delay of the compaction that a publication queues; tests shorten it.
  std::chrono::steady_clock::duration maintenance_delay = kSharedMaintenanceDelay;
  // The clock of the presence table; tests move it.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };

 private:
  Catalogs& catalogs_;
  ProjectLocks& locks_;
  projecthistory::Maintenance& maintenance_;
  platform::Logger* log_;

  // The presence table: shared project, then presence identity, to the editor's entry.
  std::mutex collabMu_;
  std::map<std::string, std::map<std::string, sharedPeer>> peers_;
  presenceReadCache presenceReads_{validateProjectSource};
};

}  // namespace app
