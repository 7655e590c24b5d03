/*
 * Dispatches every request under the shared prefix. It creates a shared project, publishes a local
 * one, and handles per-project operations at "<prefix>/<pid>/<op>": history, checkout and local
 * copy, push and pull, status and presence. sharedRoute returns false, leaving the request to
 * other routes, when project writes are off, there is no store, the path lies outside the prefix,
 * or the request is a GET of the prefix itself; in every other case it answers and returns true.
 * Before dispatching, it resolves the Connector source, decodes POST bodies within
 * kSharedBodyLimit and makes sure the store identity exists.
 */
#include "app/shared/shared_route.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/new_project.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/checkout_state.h"
#include "app/services/shared/shared_projects.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/http/query.h"
#include "core/json/member.h"

namespace app {
namespace {

// Matched only for POST; other methods on this path reach SplitPath, which rejects it for lacking
// an op, and get 404.
constexpr std::string_view kFromLocal = "/api/shared-projects/from-local";
constexpr std::string_view kHistoryOps[] = {"history", "history-read", "history-media",
                                            "history-manifest", "history-chunk"};

// The pid and op of "/api/shared-projects/<pid>/<op>"; false for any other path.
bool SplitPath(std::string_view path, std::string& pid, std::string& op) {
  const std::string prefix = std::string(kSharedPrefix) + "/";
  if (path.size() <= kSharedPrefix.size() || !path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  // "/api/shared-projects/p1/history" gives pid "p1" and op "history"; "/api/shared-projects/p1"
  // (no slash after the pid) and ".../p1/a/b" (a second slash) are rejected.
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
    return false;
  }
  pid = std::string(rest.substr(0, slash));
  op = std::string(rest.substr(slash + 1));
  // Only the pid is checked here; an unknown op falls through the dispatch to RefuseMethod.
  return base::IsIdentifier(pid);
}

// The published document's member `key` as it stands (null when absent).
json::Value MemberOrNull(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.Find(key);
  return v ? *v : json::Value();
}

}  // namespace

bool SharedRoutes::sharedRoute(http::ResponseWriter& w, http::Request& r) {
  // Returning false leaves the request to other routes.
  if (!options_.ProjectWrites || !shared_.store()) return false;
  const std::string_view path = r.path;
  if (!path.starts_with(kSharedPrefix)) return false;
  if (r.method == "GET" && path == kSharedPrefix) return false;

  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  // Non-POST requests see an empty object, so the TextMember reads below yield empty text.
  json::Value body = json::Value::NewObject();
  if (r.method == "POST") {
    auto decoded = decodeRequest(r, kSharedBodyLimit);
    if (!decoded) {
      sendError(w, decoded.error());
      return true;
    }
    body = std::move(*decoded);
  }
  // Runs after body decoding. The identity is made when missing, and its failure stops every
  // shared route, GET ones included.
  if (auto id = shared_.sharedIdentity(); !id) {
    sendError(w, id.error());
    return true;
  }
  if (r.method == "POST" && path == kSharedPrefix) {
    createShared(w, r, *source, body);
    return true;
  }
  if (r.method == "POST" && path == kFromLocal) {
    publishFromLocal(w, r, *source, body);
    return true;
  }
  std::string pid, op;
  if (!SplitPath(path, pid, op)) {
    Refuse(w, 404, kCodeSharedProjectMissing, kMsgSharedOperationMissing);
    return true;
  }
  // History operations are dispatched for any method; sharedHistoryRoute itself refuses anything
  // but GET.
  for (std::string_view h : kHistoryOps) {
    if (op == h) {
      sharedHistoryRoute(w, r, *source, pid, op);
      return true;
    }
  }
  if (r.method == "POST" && (op == "checkout" || op == "local-copy")) {
    auto reply = shared_.createCheckout(r.context, *source, pid, json::TextMember(body, "path"),
                                        op == "local-copy", json::TextMember(body, "name"));
    if (!reply) {
      sendError(w, reply.error());
    } else {
      sendProjectJSON(w, r, 201, *reply);
    }
    return true;
  }
  if (r.method == "POST" && (op == "push" || op == "pull")) {
    auto reply =
        shared_.syncShared(r.context, *source, pid, json::TextMember(body, "checkoutId"), op, body);
    if (!reply) {
      sendError(w, reply.error());
    } else {
      sendProjectJSON(w, r, 200, *reply);
    }
    return true;
  }
  // status takes checkoutId from the query and presence takes it from the body; every other method
  // and op pair is refused.
  const bool status = r.method == "GET" && op == "status";
  if (!status && !(r.method == "POST" && op == "presence")) {
    RefuseMethod(w);
    return true;
  }
  const std::string checkout_id = status ? http::QueryValue(r.raw_query, "checkoutId").value_or("")
                                         : std::string(json::TextMember(body, "checkoutId"));
  auto read = shared_.readPresence(r.context, *source, pid, checkout_id);
  if (!read) {
    sendError(w, read.error());
    return true;
  }
  // The read's memo stays locked until the reply is written.
  if (status) {
    sendJSON(w, 200, read->status);
  } else if (auto reply = shared_.presence(source->session(), *read, body); !reply) {
    sendError(w, reply.error());
  } else {
    sendJSON(w, 200, *reply);
  }
  // Runs on every path after a successful read, including a failed presence call.
  read->close();
  return true;
}

void SharedRoutes::createShared(http::ResponseWriter& w, http::Request& r, connectorSource& source,
                                const json::Value& body) {
  auto catalog = source.compilerCatalog(r.context);
  if (!catalog) return sendError(w, catalog.error());
  // Only the Connector's own host platform is offered to newProject.
  const std::string hosts[] = {catalog->HostPlatform};
  auto records = newProject(body, catalog->Toolchains, hosts);
  if (!records) return sendError(w, records.error());
  const std::string id(json::TextMember(records->Project, "id"));
  // The shared:<id> lock is held from here until the function returns, covering the publication
  // and the first checkout.
  projectUnlock held = lockProject(locks_, kSharedLockScope, id);
  const std::string directory(json::TextMember(body, "directory"));
  if (!directory.empty()) {
    json::Value payload = json::Value::NewObject(1);
    payload.Obj().Set("path", json::Value::String(directory));
    // The folder is checked before anything is published, so a rejected folder leaves no shared
    // project behind.
    if (auto checked = source.call(r.context, "projects.checkNewFolder", payload); !checked) {
      return sendError(w, checked.error());
    }
  }
  sharedSource first;
  first.Project = std::move(records->Project);
  first.Lock = std::move(records->Lock);
  // The first head has the new records' project and lock, an empty media array and no previous
  // head.
  first.Media = json::Value::NewArray();
  auto published = shared_.publishSharedBy(id, std::nullopt, source.session().Name, first);
  if (!published) return sendError(w, published.error());
  // From here the shared project stands, whatever becomes of its first copy.
  auto reply = shared_.createCheckout(r.context, source, id, directory, false, "");
  if (!reply) return sendError(w, reply.error());
  sendProjectJSON(w, r, 201, *reply);
}

void SharedRoutes::publishFromLocal(http::ResponseWriter& w, http::Request& r,
                                    connectorSource& source, const json::Value& body) {
  // A body that is not an object, or has an id that is not an identifier string, is refused with
  // 400.
  const json::Value* given = body.IsObject() ? body.Find("id") : nullptr;
  if (given == nullptr || !given->IsString() || !base::IsIdentifier(given->Str())) {
    return Refuse(w, 400, kCodeInvalidProjectID, kMsgSharedInvalidProjectID);
  }
  const std::string id(given->Str());
  projectUnlock held = lockProject(locks_, kSharedLockScope, id);
  // A successful Stat means the head exists and gives 409; only ENOENT goes on, and any other Stat
  // error is returned.
  auto head = shared_.store()->Stat("heads/" + id + ".json", false);
  if (head) return Refuse(w, 409, kCodeSharedProjectExists, kMsgSharedProjectExists);
  if (head.error().sys != ENOENT) return sendError(w, head.error());

  json::Value payload = json::Value::NewObject(1);
  payload.Obj().Set("id", json::Value::String(id));
  auto snapshot = source.snapshot(r.context, "projects.read", payload);
  if (!snapshot) return sendError(w, snapshot.error());
  auto checkout = metadataObject(kCheckoutDocument, *snapshot);
  if (!checkout) return sendError(w, checkout.error());
  // A local project that is already a collaborative copy cannot be published as a new shared
  // project.
  if (*checkout) return Refuse(w, 409, kCodeAlreadyCheckout, kMsgAlreadyCheckout);

  auto captured = shared_.captureConnector(r.context, source, *snapshot);
  if (!captured) return sendError(w, captured.error());
  auto published = shared_.publishSharedBy(id, std::nullopt, source.session().Name, *captured);
  if (!published) return sendError(w, published.error());

  auto dto = projectDTO(*snapshot);
  if (!dto) return sendError(w, dto.error());
  json::Value shared = json::Value::NewObject(6);
  // These four members come from the captured project, null when absent; path and version come
  // from the published head.
  for (std::string_view key : {"id", "name", "revision", "updatedAt"}) {
    shared.Obj().Set(key, MemberOrNull(captured->Project, key));
  }
  shared.Obj().Set("path", json::Value::String(published->Path));
  shared.Obj().Set("version", json::Value::String(published->Version));
  json::Value reply = json::Value::NewObject(2);
  reply.Obj().Set("sharedProject", std::move(shared));
  reply.Obj().Set("project", std::move(*dto));
  sendProjectJSON(w, r, 201, reply);
}

}  // namespace app
