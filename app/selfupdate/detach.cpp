// Detaching the server's tracking of an orphaned trial run: the audit record is written first,
// then the owner record is marked, with the token and online checks made under the same locks.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/selfupdate/selfupdate.h"
#include "app/services/connector/connector.h"
#include "app/services/devices/jobs.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/platform/app.h"
#include "core/platform/atomic.h"

namespace app {
namespace {

// The record says the operator confirmed, that no process stop was confirmed, that no runtime or
// PLC command was sent, and that the outcome is unknown. Next to these fixed facts it carries the
// job's identifiers and the owner fields observed at detachment time.
json::Value AuditRecord(const std::string& audit, std::string_view id, const jobOwner& owner) {
  json::Value v = json::Value::NewObject();
  auto text = [&v](std::string_view key, std::string_view value) {
    v.Obj().Set(key, json::Value::String(value));
  };
  v.Obj().Set("formatVersion", json::Value::Int(1));
  text("action", "ostrel-orphan-tracking-detach");
  text("auditId", audit);
  text("jobId", id);
  text("connectorSession", owner.Session);
  text("projectId", owner.Project);
  text("profileId", owner.Profile);
  text("observedState", owner.State);
  text("mode", owner.Mode);
  text("controlPolicy", owner.ControlPolicy);
  text("outcome", "unknown");
  v.Obj().Set("operatorConfirmed", json::Value::Bool(true));
  v.Obj().Set("processStopConfirmed", json::Value::Bool(false));
  v.Obj().Set("runtimeOrPLCCommandsSent", json::Value::Bool(false));
  text("at", base::FormatRFC3339(std::chrono::system_clock::now()));
  return v;
}

}  // namespace

base::Status SelfUpdate::detachOstrelOrphanTracking(std::string_view id, std::string_view token) {
  // The shape checks come before any lock, so a malformed identifier or a token that is not
  // SHA-256 hex is refused without touching the tables.
  if (!base::ParseUUID(id) || !base::IsSha256Hex(token)) return base::Fail(kErrBadReference);
  {
    std::lock_guard state(ostrelUpdate.mu);
    if (ostrelUpdate.Phase == kPhaseRestarting) return base::Fail(kErrDetachBusy);
  }
  // The mutex is only tried: if anyone else holds it, the detachment is refused as busy rather
  // than waiting.
  std::unique_lock activity(ostrelActivityMu, std::try_to_lock);
  if (!activity.owns_lock()) return base::Fail(kErrDetachBusy);
  if (jobs_ == nullptr) return base::Fail(kErrReferenceChanged);

  std::lock_guard jobs(jobs_->Mu());
  auto& owners = jobs_->OwnersLocked();
  auto it = owners.find(id);
  if (it == owners.end()) return base::Fail(kErrReferenceChanged);
  // This first comparison checks that the job is eligible and that the caller's token is still the
  // current one, both under the job table's mutex.
  auto [eligible, expected] = ostrelOrphanTrackingTokenLocked(id, it->second);
  if (!eligible || expected != token) return base::Fail(kErrReferenceChanged);

  // Held to the end, so no Connector links between the checks and the update.
  std::unique_lock<std::mutex> hub_lock;
  base::Clock::time_point seen{};
  if (hub_) {
    hub_lock = hub_->Lock();
    if (hub_->LiveLocked(it->second.Session)) return base::Fail(kErrConnectorBack);
    if (const connectorSession* s = hub_->FindLocked(it->second.Session)) seen = s->Seen;
  }
  // The token is computed again from the session's last-seen time, read under the hub lock; with
  // no hub, or no session, `seen` stays the zero time. A token taken before the session was seen
  // again no longer matches.
  if (ostrelOrphanToken(id, seen, it->second) != token) return base::Fail(kErrSessionChanged);

  const std::string audit = base::NewUUID();
  const std::string path =
      platform_.Paths.Data + "/" + std::string(kOrphanAuditPrefix) + audit + ".json";
  // The audit file is written before the owner is marked; if the write fails, the owner record is
  // left untouched and tracking is kept.
  if (!platform::AtomicJSON(path, AuditRecord(audit, id, it->second))) {
    return base::Fail(kErrAuditNotSaved);
  }
  it->second.TrackingDetached = true;
  it->second.TrackingAuditID = audit;
  return {};
}

std::vector<ostrelUpdateActivity> SelfUpdate::ostrelDetachedActivities() {
  std::vector<ostrelUpdateActivity> list;
  if (jobs_ == nullptr) return list;
  std::lock_guard lock(jobs_->Mu());
  for (const auto& [id, owner] : jobs_->OwnersLocked()) {
    // Only detached owners for which ostrelOwnerOnlineLocked is false are listed; once the
    // Connector is back, the run drops out of this list.
    if (!owner.TrackingDetached || ostrelOwnerOnlineLocked(owner)) continue;
    ostrelUpdateActivity a;
    a.ID = id;
    a.Label = JobLabel(owner.Kind);
    a.Project = owner.ProjectName;
    a.Profile = owner.ProfileName;
    a.State = owner.State;
    a.Mode = owner.Mode;
    a.AuditID = owner.TrackingAuditID;
    a.Unknown = true;
    list.push_back(std::move(a));
  }
  return list;
}

}  // namespace app
