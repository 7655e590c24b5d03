// Local copies of a shared project's head: collaborative copies bound to it by their local-copy
// record, and independent copies that start from it as new projects.
#include <chrono>
#include <string>

#include "app/services/api/reply.h"
#include "app/services/projects/new_project.h"
#include "app/services/projects/project_changes.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/checkout_state.h"
#include "app/services/shared/shared_document.h"
#include "app/services/shared/shared_projects.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/projectsource/reading.h"
#include "core/taskprogress/store.h"

namespace app {

// Makes a local copy of project `pid`'s head under a fresh project id. A collaborative copy keeps
// the head's name and carries a local-copy record binding it to `pid`. An independent copy takes
// `name` when it is not blank, revision 0 and new timestamps, and must validate; it gets a default
// folder when `path` is empty and has no record.
base::Result<json::Value> SharedProjects::createCheckout(const base::Context& ctx,
                                                         connectorSource& source,
                                                         std::string_view pid,
                                                         std::string_view path, bool independent,
                                                         std::string_view name) {
  taskprogress::Report(ctx, "loading-project", 0, 0, "");
  // The status below reads the head again.
  sharedReads reads;
  auto head = loadHead(pid, &reads);
  if (!head) return std::unexpected(std::move(head.error()));
  auto identity = sharedIdentity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  const json::Value& shared = head->second.Project;

  // The record pins the head version and revision the copy starts from. "baseRevision" is an empty
  // json::Value when the head has no revision.
  json::Value record = json::Value::NewObject(6);
  record.Obj().Set("formatVersion", json::Value::Int(1));
  record.Obj().Set("projectId", json::Value::String(pid));
  record.Obj().Set("ostrelId", json::Value::String(*identity));
  record.Obj().Set("baseVersion", json::Value::String(head->first.Version));
  const json::Value* revision = shared.Find("revision");
  record.Obj().Set("baseRevision", revision ? *revision : json::Value());
  record.Obj().Set("credentialRefs", credentialRefs(shared));

  const std::string checkout_id = base::NewUUID();
  // The fresh UUID becomes the copy's id, and image addresses of `pid` are moved to it.
  json::Value doc = rewriteProject(shared, checkout_id, pid);
  doc.Obj().Set("runtimeProjectId", json::Value::String(runtimeIdentity(shared)));
  std::string target(path);
  if (independent) {
    const std::string trimmed = projectsource::TrimText(name);
    if (!trimmed.empty()) doc.Obj().Set("name", json::Value::String(trimmed));
    doc.Obj().Set("revision", json::Value::Int(0));
    // One instant serves as both the creation and the update time.
    const std::string now = base::FormatRFC3339(std::chrono::system_clock::now());
    doc.Obj().Set("createdAt", json::Value::String(now));
    doc.Obj().Set("updatedAt", json::Value::String(now));
    // The new project must stand on its own before the Connector makes anything.
    if (auto s = validateProjectSource(doc); !s) return std::unexpected(std::move(s.error()));
    // Only independent copies get a default folder; a collaborative copy passes `path` as given.
    if (target.empty()) {
      auto folder = defaultProjectFolder(ctx, source, checkout_id);
      if (!folder) return std::unexpected(std::move(folder.error()));
      target = std::move(*folder);
    }
  }
  json::Value payload = json::Value::NewObject(3);
  payload.Obj().Set("project", doc);
  payload.Obj().Set("path", json::Value::String(target));
  if (!independent) payload.Obj().Set("checkout", record);

  taskprogress::Report(ctx, "creating-copy", 0, 0, "");
  // The Connector operation differs by kind, and any failure is reported as 409 with its message
  // appended.
  auto created =
      source.snapshot(ctx, independent ? "projects.create" : "projects.checkout", payload);
  if (!created) {
    return std::unexpected(
        APIFailure(409, kCodeSharedCheckoutFailed,
                   std::string(kMsgSharedCheckoutFailed) + created.error().message));
  }
  // The head's version, with its project replaced by the rebound document, is handed to
  // transferShared with the created result. The record goes along only for a collaborative copy.
  sharedSource version = head->second;
  version.Project = doc;
  auto written = transferShared(ctx, source, independent ? std::nullopt : std::optional(record),
                                *created, version);
  if (!written) return std::unexpected(std::move(written.error()));
  taskprogress::Report(ctx, "opening-project", 0, 0, "");
  // The `reads` filled by loadHead are passed on here, and the last flag marks the copy as
  // collaborative.
  return writtenCopyReply(ctx, source, pid, checkout_id, *written, !independent, &reads);
}

}  // namespace app
