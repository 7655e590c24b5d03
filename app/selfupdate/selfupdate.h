// The self-update route "/api/ostrel/updates": the update state with its phases, the automatic
// policy and task, the check and staging run, apply and restart, and what holds an update back:
// running requests, tracked jobs (refreshed and stopped through their Connectors) and the
// orphaned trial runs whose tracking the operator may detach.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/selfupdate/activity_table.h"
#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/updates/manager.h"

namespace platform {
class App;
}

namespace app {

class connectorHub;
class JobTable;
struct jobOwner;
namespace testing {
struct Access;
}

inline constexpr std::string_view kOstrelUpdatesRoute = "/api/ostrel/updates";
inline constexpr std::string_view kOstrelUpdateComponent = "ostrel";
inline constexpr std::string_view kOstrelPolicyFile = "ostrel-updates.json";
inline constexpr std::string_view kOrphanAuditPrefix = "ostrel-orphan-tracking-";
inline constexpr char kOrphanAcknowledgement[] = "tracking-only-outcome-unknown";
inline constexpr int64_t kOstrelUpdateBodyLimit = 4096;
inline constexpr size_t kMaxStopSelection = 100;

inline constexpr char kCodeOstrelUpdateFailed[] = "ostrel_update_failed";

// Phases of the update state.
inline constexpr std::string_view kPhaseChecking = "checking";
inline constexpr std::string_view kPhaseCurrent = "current";
inline constexpr std::string_view kPhaseAvailable = "available";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhaseError = "error";
inline constexpr std::string_view kPhaseRestarting = "restarting";

// Failure texts of the actions.
inline constexpr char kErrNoUpdateSource[] = "fonte aggiornamenti Ostrel non configurata";
inline constexpr char kErrUpdateRunning[] = "aggiornamento Ostrel gia in corso";
inline constexpr char kErrRolledBack[] =
    "questa versione non ha superato l'avvio; ripristinata la precedente, nuovo tentativo "
    "automatico bloccato";
inline constexpr char kErrNotLauncherOwned[] =
    "avviare Ostrel dal collegamento installato per aggiornare o riavviare";
inline constexpr char kErrNothingReady[] = "nessun aggiornamento verificato pronto";
inline constexpr char kErrBusyForApply[] =
    "terminare compilazioni, pubblicazioni e prove prima di aggiornare Ostrel";
inline constexpr char kErrBusyForRestart[] =
    "terminare operazioni e prove prima di riavviare Ostrel";
inline constexpr char kErrAutomaticMissing[] = "specificare aggiornamenti automatici";
inline constexpr char kErrConfirmStop[] = "confermare le operazioni da interrompere";
inline constexpr char kErrConfirmDetach[] =
    "confermare esplicitamente lo scollegamento del solo riferimento Ostrel: l'arresto della "
    "prova non viene verificato";
inline constexpr char kErrUnknownAction[] = "azione aggiornamenti non valida";
inline constexpr char kErrInvalidPolicy[] = "invalid private Ostrel update policy";
inline constexpr char kRestartUnavailable[] =
    "Ostrel avviato senza il gestore degli aggiornamenti. Configurare il servizio gestito o "
    "avviare il collegamento installato.";
// Followed by the text of the waiting context's end.
inline constexpr char kErrNotQuiet[] =
    "Ostrel non e ancora pronto al riavvio; nessuna operazione interrotta: ";
inline constexpr char kErrSyncRunning[] = "verifica delle operazioni gia in corso; riprovare";
inline constexpr char kErrBadSelection[] = "selezione operazioni non valida";
inline constexpr char kErrSelectionChanged[] =
    "le operazioni sono cambiate; aggiornare l'elenco prima di interrompere";
inline constexpr char kErrConnectorUnreachable[] =
    "Connector non raggiungibile; arresto non confermato";
inline constexpr char kErrIncoherentReply[] = "risposta operazione non coerente";
inline constexpr char kConnectorMissing[] = "Connector non disponibile";
inline constexpr char kPendingRequestID[] = "pending-request";
inline constexpr char kPendingRequestLabel[] = "Operazione Ostrel in completamento";
// Refusals of the detachment.
inline constexpr char kErrBadReference[] = "riferimento Ostrel non valido; aggiornare l'elenco";
inline constexpr char kErrDetachBusy[] = "verifica o riavvio Ostrel in corso; aggiornare l'elenco";
inline constexpr char kErrReferenceChanged[] =
    "il riferimento o il Connector sono cambiati; nessuno scollegamento eseguito";
inline constexpr char kErrConnectorBack[] =
    "Connector nuovamente online: verificare o arrestare la prova dal suo proprietario";
inline constexpr char kErrSessionChanged[] =
    "la sessione del Connector e cambiata; aggiornare l'elenco";
inline constexpr char kErrAuditNotSaved[] =
    "audit dello scollegamento non salvato; riferimento Ostrel conservato";

// The waits of the route; tests shorten them.
struct SelfUpdateTimings {
  std::chrono::milliseconds sync = std::chrono::seconds(4);          // one job synchronisation
  std::chrono::milliseconds quiesce = std::chrono::seconds(10);      // before activation or restart
  std::chrono::milliseconds check = std::chrono::seconds(300);       // a check with its staging
  std::chrono::milliseconds first_check = std::chrono::seconds(10);  // automatic one-shot
  std::chrono::milliseconds ticker = std::chrono::minutes(15);       // automatic checks
};

// The in-memory update state; one per process.
struct ostrelUpdateState {
  std::mutex mu;
  std::string Phase;
  std::string Error;
  std::string Version;
  std::string CheckedAt;
  std::shared_ptr<const updates::Staged> Staged;
  updates::Progress Progress;
  // Set while a restart quiesces and asks for the restart: no check starts meanwhile.
  bool restartGuard = false;
};

// The orphan token of job `id`, whose session was last seen at `seen` (the zero time when the
// session is gone): 64 lower-case hexadecimal characters.
std::string ostrelOrphanToken(std::string_view id, base::Clock::time_point seen,
                              const jobOwner& owner);

// The status object of the update screen: its keys sorted, while its progress and activities are
// records written in the order of their fields.
struct ostrelUpdateStatusReply {
  json::Value members;  // every key but "progress", "activities" and "detachedActivities"
  updates::Progress progress;
  std::vector<ostrelUpdateActivity> activities;
  std::vector<ostrelUpdateActivity> detachedActivities;
  void Write(json::Writer& w) const;
};

// The members of a POST body.
struct updateRequest {
  std::string action, id, token, acknowledgement;
  std::optional<bool> automatic;
  bool confirmed = false;
  std::vector<std::string> ids;
};

class SelfUpdate : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every use; `jobs` is null
  // without project writes.
  SelfUpdate(const Options& options, platform::App& platform, std::shared_ptr<connectorHub>& hub,
             JobTable* jobs, ActivityTable& activity, SelfUpdateTimings timings = {});
  // Ends the automatic task and waits for it and for a running check.
  ~SelfUpdate() override;
  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return ostrelUpdateRoute(w, r); }
  bool ostrelUpdateRoute(http::ResponseWriter& w, http::Request& r);

  // Starts the automatic task; it runs until the application's context ends.
  void automaticOstrelUpdates();

  // --- the update state, its policy, checks, apply and restart (selfupdate.cpp) ---
  ostrelUpdateStatusReply ostrelUpdateStatus();
  base::Result<bool> ostrelUpdatePolicy() const;
  base::Status startOstrelUpdateCheckWithStage(bool stage);
  void checkOstrelUpdate(const base::Context& ctx, bool stage);
  base::Status applyOstrelUpdate();
  base::Status restartOstrel();
  base::Status configureOstrelUpdates(bool automatic);
  updates::Manager ostrelUpdateManager() const;

  // --- what holds an update back (activity.cpp) ---
  bool ostrelRequestBusy() const;
  // The caller holds the job table's mutex.
  bool ostrelOwnerOnlineLocked(const jobOwner& owner) const;
  std::pair<bool, std::string> ostrelOrphanTrackingTokenLocked(std::string_view id,
                                                               const jobOwner& owner) const;
  std::vector<ostrelUpdateActivity> ostrelUpdateActivities();
  bool ostrelUpdateBusy() const;
  base::Status quiesceOstrelForUpdate();
  base::Status syncOstrelUpdateJobs(const base::Context& ctx,
                                    const std::optional<std::vector<std::string>>& selection);

  // --- orphaned trial runs (detach.cpp) ---
  base::Status detachOstrelOrphanTracking(std::string_view id, std::string_view token);
  std::vector<ostrelUpdateActivity> ostrelDetachedActivities();

 private:
  friend struct testing::Access;

  // Runs one action of a POST body.
  base::Status RunAction(const http::Request& r, const updateRequest& body);
  // Records a failed check or staging, unless a restart took over meanwhile.
  void RecordCheckFailure(const std::string& text);
  // Stops the automatic task and waits for it.
  void StopAutomatic();

  const Options& options_;
  platform::App& platform_;
  std::shared_ptr<connectorHub>& hub_;
  JobTable* jobs_;
  ActivityTable& activity_;
  SelfUpdateTimings timings_;
  // Ended by the destructor, so the tasks stop before the objects they use go.
  base::Context ctx_;

  ostrelUpdateState ostrelUpdate;
  std::mutex ostrelActivityMu;  // only ever tried
  std::mutex task_mu_;          // guards check_task_
  std::jthread check_task_;
  std::jthread automatic_;
};

}  // namespace app
