/*
 * Serves the job routes: listing and creating a project's jobs under /api/projects/{id}/jobs, and
 * reading, cancelling or removing one job under /api/jobs/{id}. jobRoute matches the path and
 * hands off to projectJobs, createJob, createManagerJob or singleJob. Each handler talks to the
 * connector through a connectorSource: it calls compiler.* or manager.* operations, requires
 * object replies, and answers with JSON. Job ids in every reply are recorded in jobs_ with the
 * session and project through rememberJobs. singleJob and deploy creation depend on those records,
 * so a job must pass through a listing or creation before it can be addressed by id.
 */
#include "app/jobs/jobs_route.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/jobs.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/devices/runtime_credentials.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "core/managerwire/plan.h"

namespace app {
namespace {

constexpr std::string_view kProjectsSlash = "/api/projects/";
constexpr std::string_view kJobsSuffix = "/jobs";
constexpr std::string_view kJobsSlash = "/api/jobs/";
// The only job kinds that go to the compiler; kinds starting with "manager-" are routed to
// createManagerJob before this list is checked.
constexpr std::string_view kCompilerKinds[] = {"validate", "build", "package", "deploy", "preview"};

// Builds the one-member parameter objects passed to connector calls, such as {"id": ...} or
// {"projectId": ...}.
json::Value ObjectOf(std::string_view key, json::Value v) {
  json::Value o = json::Value::NewObject();
  o.Obj().Set(key, std::move(v));
  return o;
}

// A Connector reply that must be an object; anything else is an unexpected failure.
base::Result<json::Value> ReplyObject(base::Result<json::Value> reply) {
  // A failed call is passed through unchanged; only a successful non-object reply becomes
  // kErrReplyNotObject.
  if (!reply) return reply;
  if (!reply->IsObject()) return base::Fail(kErrReplyNotObject);
  return reply;
}

// The non-empty text member `key` of `v`, or empty.
std::string_view NonEmptyText(const json::Value& v, std::string_view key) {
  // An absent member, a non-string member and an empty string all give the same empty result, so
  // callers cannot tell them apart.
  const json::Value* m = v.IsObject() ? v.Find(key) : nullptr;
  return m != nullptr && m->IsString() ? m->Str() : std::string_view();
}

// The entry of the document's "profiles" whose "id" is `id`, or nullptr.
const json::Value* ProfileOf(const json::Value& document, std::string_view id) {
  return json::FirstWithID(document.Find("profiles"), id);
}

// The "id" of the first entry of the document's "profiles", or empty.
std::string_view FirstProfile(const json::Value& document) {
  const json::Value* profiles = document.Find("profiles");
  // A missing, non-array or empty "profiles" gives an empty id, which createJob then passes to
  // ProfileOf.
  if (profiles == nullptr || !profiles->IsArray() || profiles->Arr().empty()) return {};
  return json::TextMember(profiles->Arr()[0], "id");
}

}  // namespace

bool JobRoutes::jobRoute(http::ResponseWriter& w, http::Request& r) {
  // With project writes off, nothing is handled here and false lets other routes try the request.
  if (!options_.ProjectWrites) return false;
  if (previewDraftRoute(w, r)) return true;
  const std::string_view path = r.path;
  // For example "/api/projects/abc/jobs" sets project_jobs and "/api/jobs/x" sets single_job; any
  // other path is left unhandled.
  const bool project_jobs = path.starts_with(kProjectsSlash) && path.ends_with(kJobsSuffix);
  const bool single_job = path.starts_with(kJobsSlash);
  if (!project_jobs && !single_job) return false;

  // The source is resolved before the id is parsed, so a source failure is reported even for a
  // malformed path.
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }

  if (project_jobs) {
    // "abc/jobs" splits into two pieces and passes, while "abc/x/jobs" gives three and is refused.
    // "/api/projects/jobs" also matches the prefix and suffix but leaves only one piece, so it is
    // refused too.
    const std::vector<std::string_view> pieces =
        base::Split(path.substr(kProjectsSlash.size()), '/');
    if (pieces.size() != 2 || !base::IsIdentifier(pieces[0])) {
      Refuse(w, 400, kCodeInvalidProjectID, kMsgProjectNotValid);
      return true;
    }
    projectJobs(w, r, *source, pieces[0]);
    return true;
  }

  // "<id>" alone goes to get or cancel, and "<id>/history" is accepted only with DELETE. Any other
  // shape returns false and is not handled.
  const std::vector<std::string_view> pieces = base::Split(path.substr(kJobsSlash.size()), '/');
  if (pieces.size() == 1) {
    singleJob(w, r, *source, pieces[0], false);
    return true;
  }
  if (pieces.size() == 2 && pieces[1] == "history" && r.method == "DELETE") {
    singleJob(w, r, *source, pieces[0], true);
    return true;
  }
  return false;
}

void JobRoutes::projectJobs(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                            std::string_view project) {
  // GET lists the project's jobs and POST creates one; any other method is refused.
  if (r.method != "GET" && r.method != "POST") return RefuseMethod(w);
  const base::Context& ctx = r.context;
  // The snapshot and decoded document are loaded before branching because both creation and
  // listing need them.
  auto snapshot =
      source.snapshot(ctx, "projects.read", ObjectOf("id", json::Value::String(project)));
  if (!snapshot) return sendError(w, snapshot.error());
  auto document = projectFromSnapshot(*snapshot);
  if (!document) return sendError(w, document.error());
  if (r.method == "POST") return createJob(w, r, source, project, *snapshot, *document);

  // Manager jobs are fetched and recorded first, so they appear in the listing whether or not the
  // compiler is running.
  auto manager = managerJobs(ctx, source, project);
  if (!manager) return sendError(w, manager.error());
  auto status = ReplyObject(source.call(ctx, "compiler.status", json::Value::NewObject()));
  if (!status) return sendError(w, status.error());
  const json::Value* running = status->Find("running");
  // A missing or non-boolean "running" counts as not running. In that case compiler.jobs.list is
  // never called and the reply lists only manager jobs.
  if (running == nullptr || !running->IsBool() || !running->AsBool()) {
    const json::Value* installed = status->Find("installed");
    json::Value out = json::Value::NewObject();
    out.Obj().Set("jobs", std::move(*manager));
    out.Obj().Set("executionHost", json::Value::String("connector"));
    out.Obj().Set(
        "compilerInstalled",
        json::Value::Bool(installed != nullptr && installed->IsBool() && installed->AsBool()));
    return sendJSON(w, 200, out);
  }
  auto list = ReplyObject(
      source.call(ctx, "compiler.jobs.list", ObjectOf("projectId", json::Value::String(project))));
  if (!list) return sendError(w, list.error());
  json::Value jobs = json::Value::NewArray();
  // Compiler jobs come first and manager jobs follow. Only "jobs" in the compiler reply is
  // replaced; its other members are returned as they came.
  if (const json::Value* compiler = list->Find("jobs");
      compiler != nullptr && compiler->IsArray()) {
    for (const json::Value& j : compiler->Arr()) jobs.Arr().push_back(j);
  }
  for (const json::Value& j : manager->Arr()) jobs.Arr().push_back(j);
  list->Obj().Set("jobs", std::move(jobs));
  // The merged list is recorded again, this time with the document, after managerJobs already
  // recorded its jobs without one.
  if (auto s = jobs_.rememberJobs(source.session().ID, project, *list, &*document); !s) {
    return sendError(w, s.error());
  }
  sendJSON(w, 200, *list);
}

base::Result<json::Value> JobRoutes::managerJobs(const base::Context& ctx, connectorSource& source,
                                                 std::string_view project) {
  auto reply = ReplyObject(
      source.call(ctx, "manager.jobs.list", ObjectOf("projectId", json::Value::String(project))));
  if (!reply) return reply;
  // The whole reply is recorded before "jobs" is read. A missing or non-array "jobs" gives an
  // empty list, not an error.
  if (auto s = jobs_.rememberJobs(source.session().ID, project, *reply, nullptr); !s) {
    return std::unexpected(std::move(s.error()));
  }
  const json::Value* jobs = reply->Find("jobs");
  if (jobs == nullptr || !jobs->IsArray()) return json::Value::NewArray();
  return *jobs;
}

void JobRoutes::createJob(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                          std::string_view project, const projectSnapshot& snapshot,
                          const json::Value& document) {
  auto body = decodeRequest(r, kJobBodyLimit);
  if (!body) return sendError(w, body.error());
  if (!body->IsObject()) return sendError(w, InvalidJSON());
  const json::Value* kind_value = body->Find("kind");
  // A missing or non-string kind becomes empty, which matches no compiler kind and is refused with
  // 400.
  const std::string_view kind =
      kind_value != nullptr && kind_value->IsString() ? kind_value->Str() : std::string_view();
  // Manager jobs skip the operational-source, connector and toolchain-lock checks that follow.
  if (kind.starts_with("manager-")) {
    return createManagerJob(w, r, hub_, source.session(), document, *body);
  }
  if (std::find(std::begin(kCompilerKinds), std::end(kCompilerKinds), kind) ==
      std::end(kCompilerKinds)) {
    return Refuse(w, 400, kCodeInvalidJobKind, kMsgInvalidJobKind);
  }
  if (auto s = validateOperationalProjectSource(document); !s) return sendError(w, s.error());
  const std::string& session = source.session().ID;
  // An absent or empty connectorId is accepted; a non-empty one must equal this request's session
  // id.
  if (std::string_view connector = NonEmptyText(*body, "connectorId");
      !connector.empty() && connector != session) {
    return Refuse(w, 403, kCodeSessionRequired, kMsgSessionRequired);
  }
  auto lock = metadataObject("toolchain.lock", snapshot);
  if (!lock) return sendError(w, lock.error());
  // When no toolchain lock is present the digest is empty, fails IsSha256Hex and the request is
  // refused with 409.
  const std::string_view digest = *lock ? NonEmptyText(**lock, "digest") : std::string_view();
  if (!base::IsSha256Hex(digest)) {
    return Refuse(w, 409, kCodeToolchainLockRequired, kMsgToolchainLockRequired);
  }

  json::Value payload = json::Value::NewObject();
  payload.Obj().Set("projectId", json::Value::String(project));
  payload.Obj().Set("kind", json::Value::String(kind));
  if (const json::Value* revision = document.Find("revision")) {
    payload.Obj().Set("revision", *revision);
  }
  payload.Obj().Set("compilerDigest", json::Value::String(digest));
  std::string_view profile = NonEmptyText(*body, "profileId");
  // With no profileId in the body the first profile of the document is used, and that profile must
  // still exist in it.
  if (profile.empty()) profile = FirstProfile(document);
  if (ProfileOf(document, profile) == nullptr) {
    return Refuse(w, 400, kCodeProfileNotFound, kMsgProfileNotFound);
  }
  payload.Obj().Set("profileId", json::Value::String(profile));

  if (kind == "preview") {
    if (auto s = preparePreview(document, *body, payload); !s) return sendError(w, s.error());
    // preparePreview may put a "draft" into the payload; history media is then planned against
    // that draft instead of the saved document.
    const json::Value* draft = payload.Find("draft");
    auto media =
        history_media_.historyPreviewMedia(r.context, source, project, draft ? *draft : document,
                                           snapshot, body->Find("historyRestores"));
    if (!media) return sendError(w, media.error());
    payload.Obj().Set("historyMedia", std::move(*media));
  }
  // deliveryTarget is optional, but when given it must be exactly "web" or "native".
  if (std::string_view target = NonEmptyText(*body, "deliveryTarget"); !target.empty()) {
    if (target != "web" && target != "native") {
      return Refuse(w, 400, kCodeInvalidDeliveryTarget, kMsgInvalidDeliveryTarget);
    }
    payload.Obj().Set("deliveryTarget", json::Value::String(target));
  }
  std::optional<std::vector<managerwire::RuntimeCredential>> credentials;
  if (kind == "deploy") {
    const std::string_view package = NonEmptyText(*body, "packageJobId");
    // A deploy must name a package job already recorded in jobs_ for this same session and
    // project. An empty, unknown or foreign id is refused with 409.
    std::optional<jobOwner> owner = package.empty() ? std::nullopt : jobs_.Find(package);
    if (!owner || owner->Session != session || owner->Project != project) {
      return Refuse(w, 409, kCodePackageRequired, kMsgPackageRequired);
    }
    payload.Obj().Set("packageJobId", json::Value::String(package));
    auto found = runtimeCredentials(vault_, document, profile);
    if (!found) return sendError(w, found.error());
    credentials = std::move(*found);
    // projectReplacement is forwarded only for deploys, and only when present and non-null.
    if (const json::Value* replacement = body->Find("projectReplacement");
        replacement != nullptr && !replacement->IsNull()) {
      payload.Obj().Set("projectReplacement", *replacement);
    }
  }

  // Runtime credentials are records: they go out in the order of their fields.
  std::vector<json::WrittenMember> records;
  if (credentials) {
    // The writer captures credentials by reference and runs during source.call, while credentials
    // is still in scope.
    records.push_back({"runtimeCredentials", [&](json::Writer& o) {
                         o.BeginArray();
                         for (const managerwire::RuntimeCredential& c : *credentials) c.Write(o);
                         o.EndArray();
                       }});
  }
  auto reply = ReplyObject(source.call(r.context, "compiler.jobs.create", payload, records));
  if (!reply) return sendError(w, reply.error());
  // Recording the created job is what lets later /api/jobs/{id} requests from this session find
  // it.
  if (auto s = jobs_.rememberJobs(session, project, *reply, &document); !s) {
    return sendError(w, s.error());
  }
  sendJSON(w, 202, *reply);
}

void JobRoutes::singleJob(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                          std::string_view id, bool history) {
  // The id must parse as a UUID before jobs_ is consulted.
  if (!base::ParseUUID(id)) return Refuse(w, 400, kCodeInvalidJobID, kMsgInvalidJobID);
  std::optional<jobOwner> owner = jobs_.Find(id);
  // An unknown job and a job owned by another session both answer 404, so the two cases look the
  // same to the client.
  if (!owner || owner->Session != source.session().ID) {
    return Refuse(w, 404, kCodeJobNotFound, kMsgJobNotFound);
  }
  // The owner record, not the request, decides between the manager and compiler families.
  // Ownership is checked before the method, so an unsupported method on an unknown job gets 404.
  std::string operation = owner->Manager ? "manager.jobs." : "compiler.jobs.";
  if (history) {
    operation += "remove";
  } else if (r.method == "DELETE") {
    operation += "cancel";
  } else if (r.method == "GET") {
    operation += "get";
  } else {
    return RefuseMethod(w);
  }
  auto reply =
      ReplyObject(source.call(r.context, operation, ObjectOf("id", json::Value::String(id))));
  if (!reply) return sendError(w, reply.error());
  if (history) {
    const json::Value* removed = reply->Find("removed");
    // Removal counts only when the reply's "removed" equals the requested id; otherwise an error
    // is sent and the jobs_ entry is kept.
    if (removed == nullptr || !removed->IsString() || removed->Str() != id) {
      return sendError(w, base::Fail(kErrRemovalUnconfirmed).error());
    }
    jobs_.Erase(id);
    return sendJSON(w, 200, *reply);
  }
  // Get and cancel replies are recorded under the owner's project.
  if (auto s = jobs_.rememberJobs(source.session().ID, owner->Project, *reply, nullptr); !s) {
    return sendError(w, s.error());
  }
  sendJSON(w, 200, *reply);
}

void JobRoutes::createManagerJob(http::ResponseWriter& w, http::Request& r,
                                 const std::shared_ptr<connectorHub>& hub,
                                 const connectorSession& session, const json::Value& document,
                                 const json::Value& body) {
  auto selection = managerwire::SoftwareSelection::Decode(body);
  // A selection that fails to decode is treated the same as an unconfirmed one: 409.
  if (!selection || !selection->confirmed) {
    return Refuse(w, 409, kCodeManagerConfirmation, kMsgManagerConfirmation);
  }
  const base::Context& ctx = r.context;
  connectorSource source(hub, session);
  // Unlike createJob, an empty profileId is passed on as is, with no default profile.
  const std::string profile(NonEmptyText(body, "profileId"));
  auto inspection = inspectManager(ctx, source, document, profile);
  if (!inspection) return sendError(w, inspection.error());
  const json::Value& status = inspection->software;
  const std::string_view installed = json::TextMember(status.Find("current"), "version");
  // A recovery that names no expected hash is pinned to the sha256 of the currently installed
  // binary reported by the inspection.
  if (selection->kind == "manager-recover" && selection->expectedBinarySha256.empty()) {
    selection->expectedBinarySha256 = json::TextMember(status.Find("current"), "sha256");
  }
  std::optional<managerwire::SoftwareOffer> offer;
  if (selection->kind == "manager-update") {
    // An update needs the release feed and an offered version newer than the installed one;
    // otherwise the request is refused with 409.
    if (manager_releases_ == nullptr) {
      return Refuse(w, 409, kCodeManagerFeedUnavailable, kMsgManagerFeedUnavailable);
    }
    auto found = manager_releases_->managerOffer(ctx, json::TextMember(status, "platform"));
    if (!found) return sendError(w, found.error());
    if (!newerSoftware(found->version, installed)) {
      return Refuse(w, 409, kCodeManagerUpdateChanged, kMsgManagerUpdateChanged);
    }
    offer = std::move(*found);
  }
  auto prepared = managerwire::PrepareSoftwareRequest(managerProjectIdentity(document), profile,
                                                      inspection->requestId, status,
                                                      offer ? &*offer : nullptr, *selection);
  // The prepared request must succeed before the job is created.
  if (!prepared) return sendError(w, prepared.error());

  // The payload holds four members, with revision null when the document has none.
  json::Value payload = json::Value::NewObject(4);
  payload.Obj().Set("projectId", json::Value::String(json::TextMember(document, "id")));
  payload.Obj().Set("profileId", json::Value::String(profile));
  const json::Value* revision = document.Find("revision");
  payload.Obj().Set("revision", revision != nullptr ? *revision : json::Value());
  // The selection and the offer are records: they go out in the order of their fields.
  payload.Obj().Set("offer", json::Value());
  std::vector<json::WrittenMember> records = {
      {"selection", [&](json::Writer& o) { selection->Write(o); }}};
  if (offer) records.push_back({"offer", [&](json::Writer& o) { offer->Write(o); }});
  auto created = ReplyObject(source.call(ctx, "manager.jobs.create", payload, records));
  if (!created) return sendError(w, created.error());
  json::Value reply = inspection->reply.Clone();
  // The reply starts as a copy of the inspection reply, and members of the creation reply
  // overwrite any keys they share with it.
  for (const auto& member : created->Obj()) reply.Obj().Set(member.Key(), member.value);
  // Here the project id is read from the document's "id", not from the request path.
  const std::string project(json::TextMember(document, "id"));
  if (auto s = jobs_.rememberJobs(session.ID, project, reply, &document); !s) {
    return sendError(w, s.error());
  }
  sendJSON(w, 202, reply);
}

}  // namespace app
