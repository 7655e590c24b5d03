// The job ownership table: which Connector session and which project own every job that a
// Connector reply has named. It lives in memory only (a restart forgets every job) and is the
// server's only proof of who may reach a job.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/error.h"
#include "core/json/value.h"

namespace app {

inline constexpr char kCodeJobScopeInvalid[] = "compiler_job_scope_invalid";
inline constexpr char kMsgJobScopeInvalid[] =
    "Risposta del compilatore non coerente con il progetto";
inline constexpr char kCodePreviewNotLive[] = "preview_not_live";
inline constexpr char kCodeJobOwner[] = "compiler_job_owner";
inline constexpr char kMsgJobOwner[] = "Operazione appartenente a un altro Connector";

// One job as the table knows it.
struct jobOwner {
  std::string Session;
  std::string Project;
  std::string Profile;
  std::string Kind;
  std::string State;
  std::string ProjectName;
  std::string ProfileName;
  std::string Problem;
  std::string ControlPolicy;
  std::string Mode;
  bool Active = false;
  bool Manager = false;
  bool TrackingDetached = false;
  std::string TrackingAuditID;
};

// True when a job record still occupies the Connector or the panel.
bool JobActive(const json::Value& job);

// The table, keyed by the job identifier as the Connector reports it. `jobMu` guards it; callers
// get copies and never hold it across a Connector call.
class JobTable {
 public:
  // Records the jobs that `reply` names under "jobs" and "job" for `session` and `project`, all or
  // nothing: 409 "compiler_job_scope_invalid" for a record that is no object, has no UUID or
  // names another project; 403 "compiler_job_owner" for a job another session or project owns.
  // `document` (may be null) is the project document that names the project and its profiles.
  base::Status rememberJobs(std::string_view session, std::string_view project,
                            const json::Value& reply, const json::Value* document);
  // True while `session` runs an active job on `project`.
  bool projectHasActiveJobs(std::string_view session, std::string_view project) const;
  // A copy of the entry of `id`.
  std::optional<jobOwner> Find(std::string_view id) const;
  // Removes the entry of `id`.
  void Erase(std::string_view id);

  // The mutex of the table, which also guards the preview sessions of the job routes.
  std::mutex& Mu() const { return jobMu; }
  // The entries, for a caller that holds Mu().
  std::map<std::string, jobOwner, std::less<>>& OwnersLocked() { return jobOwners; }

  // --- the preview sessions: the cookie header of each preview runtime the relay logged into,
  // by "<Connector session>:<preview job>"; at most kPreviewSessions, kept in memory only ---
  static constexpr size_t kPreviewSessions = 64;
  std::optional<std::string> PreviewCookie(std::string_view key) const;
  // Stores `cookie` under `key`; a full table first drops one entry, an arbitrary one.
  void StorePreviewCookie(const std::string& key, std::string cookie);
  void ErasePreviewCookie(const std::string& key);
  size_t PreviewSessionCount() const;

 private:
  mutable std::mutex jobMu;
  std::map<std::string, jobOwner, std::less<>> jobOwners;  // guarded by jobMu
  // guarded by jobMu
  std::unordered_map<std::string, std::string> previewSessions;
};

}  // namespace app
