// The preview members of a job creation, and the draft updates of a running preview.
#include <string>
#include <utility>
#include <vector>

#include "app/jobs/jobs_route.h"
#include "app/services/api/reply.h"
#include "app/services/devices/jobs.h"
#include "app/services/devices/runtime_credentials.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/vault/vault.h"

namespace app {
namespace {

// The route serves only paths of the form "/api/jobs/<uuid>/preview/draft". These two constants
// cheaply filter out every other path before the path is split.
constexpr std::string_view kJobsSlash = "/api/jobs/";
constexpr std::string_view kDraftSuffix = "/preview/draft";

// Copies both views into strings for APIFailure, so the refusal keeps no reference to the caller's
// text.
base::Error Refusal(int status, std::string_view code, std::string_view message) {
  return APIFailure(status, std::string(code), std::string(message));
}

// The text member `key` when it is a non-empty text, else `fallback`.
std::string_view TextOr(const json::Value& v, std::string_view key, std::string_view fallback) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->IsString() && !m->Str().empty() ? m->Str() : fallback;
}

// Only a JSON boolean true counts. A text "true" or the number 1 is read as not confirmed.
bool IsTrue(const json::Value* v) { return v != nullptr && v->IsBool() && v->AsBool(); }

}  // namespace

// Collects the credential references that runtimeCredentialRefs finds in the document for this
// profile, then loads each one from the vault under its reference. The first failing record fails
// the whole result. An empty reference list yields an empty object even when no vault is open,
// because the vault check runs only inside the loop.
base::Result<json::Value> JobRoutes::previewCredentials(const json::Value& document,
                                                        std::string_view profile) {
  auto refs = runtimeCredentialRefs(document, profile, false);
  if (!refs) return std::unexpected(std::move(refs.error()));
  json::Value out = json::Value::NewObject();
  for (const auto& [ref, type] : *refs) {
    if (vault_ == nullptr) return base::Fail(vault::kErrVaultClosed);
    auto record = vaultCredential(*vault_, ref, type);
    if (!record) return std::unexpected(std::move(record.error()));
    out.Obj().Set(ref, std::move(*record));
  }
  return out;
}

// Fills `payload` with the draft, the mode and, for control, the policy, the runtime login and the
// confirmation, then the credentials. The credential profile is read from the payload's own
// "profileId", so the caller must set it before calling.
base::Status JobRoutes::preparePreview(const json::Value& document, const json::Value& body,
                                       json::Value& payload) {
  if (const json::Value* draft = body.Find("draft"); draft != nullptr && draft->IsObject()) {
    // The id text is compared first. With document id "p1", a draft without an id gives "" and is
    // refused. If the document has no id either, both sides read "", and the Find checks still
    // refuse a draft without a text id.
    if (json::TextMember(*draft, "id") != json::TextMember(document, "id") || !draft->Find("id") ||
        !draft->Find("id")->IsString()) {
      return std::unexpected(Refusal(409, kCodePreviewScopeChanged, kMsgPreviewDraftOtherProject));
    }
    // The draft is stored before its source is validated, so a failed validation leaves the
    // payload already holding it.
    payload.Obj().Set("draft", *draft);
    if (auto s = validateOperationalProjectSource(*draft); !s) return s;
  }
  // A missing, non-text or empty "mode" becomes "simulation".
  const std::string_view mode = TextOr(body, "mode", "simulation");
  if (mode != "simulation" && mode != "readonly" && mode != "control") {
    return std::unexpected(Refusal(400, kCodeInvalidPreviewMode, kMsgInvalidPreviewMode));
  }
  payload.Obj().Set("mode", json::Value::String(mode));
  if (mode == "control") {
    const std::string_view policy = TextOr(body, "controlPolicy", "maintenance");
    if (policy != "maintenance" && policy != "parallel") {
      return std::unexpected(Refusal(400, kCodePreviewPolicyInvalid, kMsgPreviewPolicyInvalid));
    }
    const json::Value* auth = body.Find("runtimeAuthentication");
    // Both username and password must be non-empty texts. A panelToken is optional.
    if (auth == nullptr || !auth->IsObject() || TextOr(*auth, "username", "").empty() ||
        TextOr(*auth, "password", "").empty()) {
      return std::unexpected(Refusal(409, kCodeRuntimeAuthRequired, kMsgRuntimeAuthRequired));
    }
    // Only the maintenance policy needs a confirmation. Either flag being boolean true is enough,
    // and parallel needs neither.
    if (policy == "maintenance" && !IsTrue(body.Find("confirmControl")) &&
        !IsTrue(body.Find("confirmation"))) {
      return std::unexpected(Refusal(409, kCodePreviewHandover, kMsgPreviewHandover));
    }
    // Only username, password and a non-empty panelToken are copied. Any other member of the
    // caller's authentication object is dropped.
    json::Value runtime = json::Value::NewObject(3);
    runtime.Obj().Set("username", *auth->Find("username"));
    runtime.Obj().Set("password", *auth->Find("password"));
    if (std::string_view token = TextOr(*auth, "panelToken", ""); !token.empty()) {
      runtime.Obj().Set("panelToken", json::Value::String(token));
    }
    payload.Obj().Set("controlPolicy", json::Value::String(policy));
    payload.Obj().Set("runtimeAuthentication", std::move(runtime));
    payload.Obj().Set("confirmControl", json::Value::Bool(policy == "maintenance"));
    // Parallel control returns here with an empty credentials object and never reaches the vault.
    // Simulation, readonly and maintenance fall through to the credential lookup.
    if (policy == "parallel") {
      payload.Obj().Set("credentials", json::Value::NewObject());
      return {};
    }
  }
  // Credential references come from the saved project only, never from the draft.
  auto credentials = previewCredentials(document, json::TextMember(payload, "profileId"));
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  payload.Obj().Set("credentials", std::move(*credentials));
  return {};
}

bool JobRoutes::previewDraftRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  if (!path.starts_with(kJobsSlash) || !path.ends_with(kDraftSuffix)) return false;
  // For "/api/jobs/<id>/preview/draft" this gives ["<id>", "preview", "draft"]. An extra segment,
  // as in "/api/jobs/a/b/preview/draft", gives four and is refused below.
  const std::vector<std::string_view> segments = base::Split(path.substr(kJobsSlash.size()), '/');
  // A bad UUID, an extra segment or any method other than PUT all answer 405, not 404.
  if (segments.size() != 3 || segments[1] != "preview" || segments[2] != "draft" ||
      !base::ParseUUID(segments[0]) || r.method != "PUT") {
    Refuse(w, 405, kCodeMethodNotAllowed, kMsgPreviewMethod);
    return true;
  }
  const std::string_view id = segments[0];
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  // The job must be known and belong to the caller's session. A job of another session is answered
  // exactly like a missing one.
  std::optional<jobOwner> owner = jobs_.Find(id);
  if (!owner || owner->Session != source->session().ID) {
    Refuse(w, 404, kCodePreviewNotLive, kMsgPreviewNotLive);
    return true;
  }
  auto fail = [&w](const base::Error& e) {
    sendError(w, e);
    return true;
  };
  auto body = decodeRequest(r, kJobBodyLimit);
  if (!body) return fail(body.error());
  // The draft's project must be an object whose text id is the job's project. The revision must be
  // an exact whole number of at least 1, so 0 or a missing revision is refused.
  const json::Value* project = body->IsObject() ? body->Find("project") : nullptr;
  const projectsource::WholeNumber revision = number(json::MemberOf(&*body, "revision"));
  if (project == nullptr || !project->IsObject() || !project->Find("id") ||
      !project->Find("id")->IsString() || project->Find("id")->Str() != owner->Project ||
      !revision.exact || revision.value < 1) {
    return fail(Refusal(400, kCodePreviewScopeChanged, kMsgPreviewDraftInvalid));
  }
  if (auto s = validateOperationalProjectSource(*project); !s) return fail(s.error());

  // The saved project names the credentials and is the base of restored images.
  json::Value read = json::Value::NewObject(1);
  // The saved project is read by the job's own project id. This equals the draft's id after the
  // check above.
  read.Obj().Set("id", json::Value::String(owner->Project));
  auto snapshot = source->snapshot(r.context, "projects.read", read);
  if (!snapshot) return fail(snapshot.error());
  auto saved = projectFromSnapshot(*snapshot);
  if (!saved) return fail(saved.error());
  json::Value credentials = json::Value::NewObject();
  // As in preparePreview, parallel jobs carry no credentials. Other policies load them from the
  // saved project under the profile recorded for the job, never from the draft.
  if (owner->ControlPolicy != "parallel") {
    auto c = previewCredentials(*saved, owner->Profile);
    if (!c) return fail(c.error());
    credentials = std::move(*c);
  }
  // A missing or null "historyRestores" sends an empty media object. Otherwise the restores are
  // resolved against the draft and the saved snapshot.
  const json::Value* restores = body->Find("historyRestores");
  json::Value media = json::Value::NewObject();
  if (restores != nullptr && !restores->IsNull()) {
    auto m = history_media_.historyPreviewMedia(r.context, *source, owner->Project, *project,
                                                *snapshot, restores);
    if (!m) return fail(m.error());
    media = std::move(*m);
  }
  json::Value payload = json::Value::NewObject(5);
  payload.Obj().Set("id", json::Value::String(id));
  payload.Obj().Set("revision", json::Value::Int(revision.value));
  payload.Obj().Set("project", *project);
  payload.Obj().Set("credentials", std::move(credentials));
  payload.Obj().Set("historyMedia", std::move(media));
  auto reply = source->call(r.context, "compiler.preview.draft", payload);
  if (!reply) return fail(reply.error());
  // A reply that is not an object is refused before any jobs are recorded from it.
  if (!reply->IsObject()) return fail(base::Fail(kErrReplyNotObject).error());
  // The jobs named in the reply are recorded under this session and project before answering. A
  // failure here fails the request even though the draft call has already been made.
  if (auto s = jobs_.rememberJobs(source->session().ID, owner->Project, *reply, nullptr); !s) {
    return fail(s.error());
  }
  sendJSON(w, 200, *reply);
  return true;
}

}  // namespace app
