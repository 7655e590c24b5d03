// The job routes (JobRoutes::jobRoute): list, start, follow, cancel and clear the compiler and
// Manager jobs of a project. Every job runs in the caller's Connector; the routes relay each
// request as one Connector operation and record in the job table who owns every job a reply names.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "app/services/connector/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace vault {
class ostrelVault;
}

namespace app {

class HistoryMedia;
class JobTable;
class ManagerReleases;

// The largest body of a job creation.
inline constexpr int64_t kJobBodyLimit = 41943040;

// API errors of the routes.
inline constexpr char kCodeInvalidJobKind[] = "invalid_job_kind";
inline constexpr char kMsgInvalidJobKind[] = "Operazione non consentita sul compilatore locale";
inline constexpr char kCodeToolchainLockRequired[] = "toolchain_lock_required";
inline constexpr char kMsgToolchainLockRequired[] =
    "Selezionare il compilatore originale prima di compilare";
inline constexpr char kCodeProfileNotFound[] = "profile_not_found";
inline constexpr char kMsgProfileNotFound[] = "Dispositivo non trovato nel progetto";
inline constexpr char kCodeInvalidDeliveryTarget[] = "invalid_delivery_target";
inline constexpr char kMsgInvalidDeliveryTarget[] = "Target di pubblicazione non valido";
inline constexpr char kCodePackageRequired[] = "package_required";
inline constexpr char kMsgPackageRequired[] =
    "Selezionare un pacchetto di questo progetto e Connector prima di pubblicare";
inline constexpr char kCodeInvalidJobID[] = "invalid_job_id";
inline constexpr char kMsgInvalidJobID[] = "Operazione non valida";
inline constexpr char kCodeJobNotFound[] = "job_not_found";
inline constexpr char kMsgJobNotFound[] = "Operazione non disponibile per questo Connector";
inline constexpr char kMsgProjectNotValid[] = "Progetto non valido";
inline constexpr char kCodePreviewScopeChanged[] = "preview_scope_changed";
inline constexpr char kMsgPreviewDraftOtherProject[] =
    "La bozza deve appartenere allo stesso progetto";
inline constexpr char kMsgPreviewDraftInvalid[] = "Progetto o revisione della bozza non valido";
inline constexpr char kCodeInvalidPreviewMode[] = "invalid_preview_mode";
inline constexpr char kMsgInvalidPreviewMode[] = "Modalita della prova non valida";
inline constexpr char kCodePreviewPolicyInvalid[] = "preview_control_policy_invalid";
inline constexpr char kMsgPreviewPolicyInvalid[] = "Modalita di accesso PLC non valida";
inline constexpr char kCodeRuntimeAuthRequired[] = "runtime_authentication_required";
inline constexpr char kMsgRuntimeAuthRequired[] =
    "La prova PLC con comandi richiede le credenziali amministratore Runtime";
inline constexpr char kCodePreviewHandover[] = "preview_control_requires_handover";
inline constexpr char kMsgPreviewHandover[] =
    "La manutenzione richiede conferma esplicita e consegna esclusiva";
inline constexpr char kMsgPreviewMethod[] = "Operazione della prova non consentita";
inline constexpr char kMsgPreviewNotLive[] = "Prova non disponibile per questo Connector";
// Plain errors.
inline constexpr char kErrRemovalUnconfirmed[] =
    "Cancellazione storico non confermata; aggiornare l elenco prima di riprovare";
inline constexpr char kErrReplyNotObject[] = "Connector reply is not a JSON object";

// The job routes.
class JobRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every request; `vault` holds
  // the runtime credentials of deployments.
  JobRoutes(const Options& options, std::shared_ptr<connectorHub>& hub, JobTable& jobs,
            vault::ostrelVault* vault, HistoryMedia& history_media)
      : options_(options), hub_(hub), jobs_(jobs), vault_(vault), history_media_(history_media) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return jobRoute(w, r); }
  bool jobRoute(http::ResponseWriter& w, http::Request& r);

  // Adds the preview members of a job creation's `body` to `payload` (whose "profileId" is set),
  // for the saved project `document` (preview_draft.cpp).
  base::Status preparePreview(const json::Value& document, const json::Value& body,
                              json::Value& payload);
  // The vault's OPC UA records that the profile `profile` of `document` needs, by reference.
  base::Result<json::Value> previewCredentials(const json::Value& document,
                                               std::string_view profile);
  // PUT "/api/jobs/{job}/preview/draft": a new draft for a running preview (preview_draft.cpp).
  bool previewDraftRoute(http::ResponseWriter& w, http::Request& r);

  // The Manager jobs of `project` ("manager.jobs.list"), remembered for the caller's session;
  // empty when the reply carries no list.
  base::Result<json::Value> managerJobs(const base::Context& ctx, connectorSource& source,
                                        std::string_view project);
  // Starts a Manager software job of `project` and writes the reply itself.
  void createManagerJob(http::ResponseWriter& w, http::Request& r,
                        const std::shared_ptr<connectorHub>& hub, const connectorSession& session,
                        const json::Value& document, const json::Value& body);
  // The Manager releases that software jobs take their offers from.
  void useManagerReleases(ManagerReleases& releases) { manager_releases_ = &releases; }

 private:
  void projectJobs(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                   std::string_view project);
  void createJob(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                 std::string_view project, const projectSnapshot& snapshot,
                 const json::Value& document);
  void singleJob(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                 std::string_view id, bool history);

  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  JobTable& jobs_;
  vault::ostrelVault* vault_;
  HistoryMedia& history_media_;
  ManagerReleases* manager_releases_ = nullptr;
};

}  // namespace app
