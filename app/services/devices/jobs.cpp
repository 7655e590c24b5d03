/*
 * Keeps, per job id, the session and project that own a job plus a cached summary of that job,
 * filled in from API replies, and also holds a size-capped map of preview cookies. rememberJobs
 * checks every job record in a reply before it writes any of them, so a rejected reply leaves the
 * table unchanged. Every method holds jobMu, which guards both maps.
 */
#include "app/services/devices/jobs.h"

#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "core/base/random.h"
#include "core/json/member.h"

namespace app {
namespace {

// The job records a reply names: the items of "jobs", then "job" when it is an object.
std::vector<const json::Value*> JobRecords(const json::Value& reply) {
  std::vector<const json::Value*> out;
  // A reply that is not an object yields no records.
  if (const json::Value* jobs = reply.IsObject() ? reply.Find("jobs") : nullptr;
      jobs != nullptr && jobs->IsArray()) {
    for (const json::Value& j : jobs->Arr()) out.push_back(&j);
  }
  if (const json::Value* job = reply.IsObject() ? reply.Find("job") : nullptr;
      job != nullptr && job->IsObject()) {
    out.push_back(job);
  }
  return out;
}

bool ValidMode(std::string_view mode) {
  // Any other mode, including an empty one, is ignored, so the entry keeps its earlier Mode.
  return mode == "simulation" || mode == "readonly" || mode == "control";
}

// The "name" of the entry of the document's "profiles" whose "id" is `profile`; empty otherwise.
std::string ProfileName(const json::Value& document, std::string_view profile) {
  return std::string(
      json::TextMember(json::FirstWithID(document.Find("profiles"), profile), "name"));
}

}  // namespace

// Queued, running and cancelling jobs are active. A succeeded job counts as active only while it
// has a preview object whose "stopped" is not true: {"status":"succeeded","preview":{}} is active,
// but the same job without "preview" is not. Any other status is inactive.
bool JobActive(const json::Value& job) {
  std::string_view status = json::TextMember(job, "status");
  if (status == "queued" || status == "running" || status == "cancelling") return true;
  if (status != "succeeded") return false;
  const json::Value* preview = job.Find("preview");
  if (preview == nullptr || !preview->IsObject()) return false;
  const json::Value* stopped = preview->Find("stopped");
  return !(stopped != nullptr && stopped->IsBool() && stopped->AsBool());
}

base::Status JobTable::rememberJobs(std::string_view session, std::string_view project,
                                    const json::Value& reply, const json::Value* document) {
  // The lock is held across both passes. The first pass returns 409 for an id that is not a UUID
  // or a projectId other than `project`, and 403 when the id is already owned by another session
  // or project.
  std::vector<const json::Value*> jobs = JobRecords(reply);
  std::lock_guard lock(jobMu);
  for (const json::Value* job : jobs) {
    const json::Value* id = job->IsObject() ? job->Find("id") : nullptr;
    const json::Value* of = job->IsObject() ? job->Find("projectId") : nullptr;
    if (id == nullptr || !id->IsString() || !base::ParseUUID(id->Str()) || of == nullptr ||
        !of->IsString() || of->Str() != project) {
      return std::unexpected(APIFailure(409, kCodeJobScopeInvalid, kMsgJobScopeInvalid));
    }
    auto it = jobOwners.find(id->Str());
    if (it != jobOwners.end() && (it->second.Session != session || it->second.Project != project)) {
      return std::unexpected(APIFailure(403, kCodeJobOwner, kMsgJobOwner));
    }
  }
  for (const json::Value* job : jobs) {
    // The "id" lookup cannot fail here because the first pass checked it. operator[] creates an
    // entry for a job it has not seen.
    jobOwner& e = jobOwners[std::string(job->Find("id")->Str())];
    e.Session = session;
    e.Project = project;
    // Profile and ControlPolicy keep their earlier values when the record leaves them empty, while
    // Kind and State are overwritten even with an empty string.
    if (std::string_view profile = json::TextMember(*job, "profileId"); !profile.empty()) {
      e.Profile = profile;
    }
    e.Kind = json::TextMember(*job, "kind");
    e.State = json::TextMember(*job, "status");
    // Names are refreshed only when a document is given. ProfileName looks up the Profile as it
    // stands after the update above.
    if (document != nullptr) {
      e.ProjectName = json::TextMember(*document, "name");
      e.ProfileName = ProfileName(*document, e.Profile);
    }
    if (std::string_view policy = json::TextMember(*job, "controlPolicy"); !policy.empty()) {
      e.ControlPolicy = policy;
    }
    if (std::string_view mode = json::TextMember(*job, "mode"); ValidMode(mode)) e.Mode = mode;
    e.Active = JobActive(*job);
    e.Manager = e.Kind.starts_with("manager-");
    // Each remembered record clears the problem and tracking fields.
    e.Problem.clear();
    e.TrackingDetached = false;
    e.TrackingAuditID.clear();
  }
  return {};
}

bool JobTable::projectHasActiveJobs(std::string_view session, std::string_view project) const {
  std::lock_guard lock(jobMu);
  for (const auto& [id, e] : jobOwners) {
    if (e.Active && e.Session == session && e.Project == project) return true;
  }
  return false;
}

std::optional<jobOwner> JobTable::Find(std::string_view id) const {
  std::lock_guard lock(jobMu);
  auto it = jobOwners.find(id);
  if (it == jobOwners.end()) return std::nullopt;
  return it->second;
}

void JobTable::Erase(std::string_view id) {
  std::lock_guard lock(jobMu);
  // Erasing an unknown id does nothing.
  if (auto it = jobOwners.find(id); it != jobOwners.end()) jobOwners.erase(it);
}

std::optional<std::string> JobTable::PreviewCookie(std::string_view key) const {
  std::lock_guard lock(jobMu);
  auto it = previewSessions.find(std::string(key));
  if (it == previewSessions.end()) return std::nullopt;
  return it->second;
}

void JobTable::StorePreviewCookie(const std::string& key, std::string cookie) {
  std::lock_guard lock(jobMu);
  // At capacity, adding a new key drops the entry at begin(). Replacing the cookie of an existing
  // key never evicts anything.
  if (previewSessions.size() >= kPreviewSessions && !previewSessions.contains(key)) {
    previewSessions.erase(previewSessions.begin());
  }
  previewSessions[key] = std::move(cookie);
}

void JobTable::ErasePreviewCookie(const std::string& key) {
  std::lock_guard lock(jobMu);
  previewSessions.erase(key);
}

size_t JobTable::PreviewSessionCount() const {
  std::lock_guard lock(jobMu);
  return previewSessions.size();
}

}  // namespace app
