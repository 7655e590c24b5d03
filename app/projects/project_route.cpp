/*
 * Dispatches the HTTP requests under the project-folder and project paths to operations of the
 * Connector bound to the request's session, and answers them. projectRoute claims a path only when
 * project writes are on, binds a connectorSource, and hands the archive import off before any JSON
 * decoding. For every other method with a body, it decodes that body once into a projectRequest.
 * It then tries the folder table, the list, open and create in that order, and leaves everything
 * else to serveProjectPath. serveProjectPath holds the per-session project lock while it serves
 * forget, presence, history, metadata sub-paths, read, save and delete. projectRequest's Reply,
 * ReplyProject and Fail choose between the project writer, plain JSON and the error reply.
 */
#include "app/projects/project_route.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/http/query.h"

namespace app {

namespace {

// A prefix, not a segment: "/api/project-foldersx" also matches, reaches the folder table and gets
// its 404 instead of falling through to other routes.
constexpr std::string_view kFolders = "/api/project-folders";
constexpr std::string_view kProjects = "/api/projects";
// Its length is what serveProjectPath strips before splitting the path into segments.
constexpr std::string_view kProjectsSlash = "/api/projects/";

// The folder paths and their Connector operations; the two network operations take only "path".
struct FolderRoute {
  // `path` must equal the request path exactly; `operation` is the Connector operation it is
  // relayed to.
  std::string_view path, operation;
  // When true, the payload is cut down to {"path": ...}, so other members such as a password or
  // user never reach the operation.
  bool path_only;
};
constexpr std::array<FolderRoute, 6> kFolderRoutes = {{
    {"/api/project-folders", "projects.browse", false},
    {"/api/project-folders/locations", "projects.locations", false},
    {"/api/project-folders/complete", "projects.complete", false},
    {"/api/project-folders/manage", "projects.manageFolder", false},
    {"/api/project-folders/network", "projects.connectNetwork", true},
    {"/api/project-folders/network/login", "projects.openNetwork", true},
}};

// Only these methods get a decoded body; for the others, projectRequest::body keeps the empty
// object it starts with.
bool HasBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// {"<key>": value}
json::Value ObjectOf(std::string_view key, json::Value value) {
  json::Value o = json::Value::NewObject(1);
  o.Obj().Set(key, std::move(value));
  return o;
}

// The member "path" of `v`, or null.
json::Value PathOf(const json::Value& v) {
  // A copy of the member; null both when `v` is not an object (a JSON null body) and when it lacks
  // "path", so {} yields {"path":null}.
  const json::Value* p = v.IsObject() ? v.Find("path") : nullptr;
  return p ? *p : json::Value();
}

}  // namespace

// An error result is answered first. A result with a non-null "project" goes through
// sendProjectJSON, which can compress; anything else, {"project":null} included, is plain
// sendJSON.
void projectRequest::Reply(int status, const base::Result<json::Value>& v, size_t room) {
  if (!v) return Fail(v.error());
  const json::Value* project = v->IsObject() ? v->Find("project") : nullptr;
  if (project && !project->IsNull()) return sendProjectJSON(w, r, status, *v, room);
  sendJSON(w, status, *v);
}

void projectRequest::Fail(const base::Error& e) { sendError(w, e); }

// Every operation runs with the request's own context, on the session the source was bound to.
base::Result<json::Value> projectRequest::Call(std::string_view operation,
                                               const json::Value& payload) {
  return source.call(r.context, operation, payload);
}

// Both the snapshot read and the decoding of its document can fail, and each failure is answered
// here. A caller that gets nullopt must only return.
std::optional<std::pair<projectSnapshot, json::Value>> projectRequest::ReadProject(
    std::string_view id) {
  auto s = source.snapshot(r.context, "projects.read", ObjectOf("id", json::Value::String(id)));
  if (!s) {
    Fail(s.error());
    return std::nullopt;
  }
  auto stored = projectFromSnapshot(*s);
  if (!stored) {
    Fail(stored.error());
    return std::nullopt;
  }
  return std::pair{std::move(*s), std::move(*stored)};
}

// Wrapping the DTO under "project" makes Reply take the project-writer path, with `room` passed
// through.
void projectRequest::ReplyProject(int status, base::Result<json::Value> dto, size_t room) {
  if (!dto) return Fail(dto.error());
  Reply(status, ObjectOf("project", std::move(*dto)), room);
}

// Returns false to leave the request to later routes, both when project writes are off and for
// paths outside both prefixes; true once anything was answered.
bool ProjectRoutes::projectRoute(http::ResponseWriter& w, http::Request& r) {
  if (!options_.ProjectWrites) return false;
  const std::string_view path = r.path;
  const bool folders = path.starts_with(kFolders);
  // "/api/projects" must match exactly, or be followed by a slash, so that a sibling such as
  // "/api/projectsx" is not claimed.
  if (!folders && path != kProjects && !path.starts_with(kProjectsSlash)) return false;

  // Binding the source comes before any body or path check, so a missing session or storage header
  // is answered before a malformed body or a bad id could be.
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  // Import is handled before body decoding because its body is an archive, which importProject
  // reads itself.
  if (r.method == "POST" && path == "/api/projects/import") {
    importProject(w, r, *source);
    return true;
  }
  projectRequest q{w, r, std::move(*source), json::Value::NewObject()};
  if (HasBody(r.method)) {
    // Limited to kProjectBodyLimit; a decoding failure is answered before any Connector operation
    // runs.
    auto body = decodeRequest(r, kProjectBodyLimit);
    if (!body) {
      q.Fail(body.error());
      return true;
    }
    q.body = std::move(*body);
  }

  if (folders) {
    const FolderRoute* route = nullptr;
    // An exact comparison over the six paths; these paths are distinct, so at most one entry
    // matches.
    for (const FolderRoute& f : kFolderRoutes) {
      if (f.path == path) route = &f;
    }
    if (!route) {
      Refuse(w, 404, kCodeNotFound, kMsgFolderNotFound);
      return true;
    }
    json::Value payload = json::Value::NewObject();
    // A GET forwards only the first-level "path" query value, and omits it when it is empty.
    // Methods without a body, such as DELETE, send {}.
    if (r.method == "GET") {
      auto folder = http::QueryValue(r.raw_query, "path");
      if (folder && !folder->empty()) payload.Obj().Set("path", json::Value::String(*folder));
    } else if (HasBody(r.method)) {
      // The decoded body is forwarded as it is, which may be JSON null.
      payload = q.body;
    }
    // For example, {"path":"//nas","password":"x"} becomes {"path":"//nas"}.
    if (route->path_only) payload = ObjectOf("path", PathOf(payload));
    q.Reply(200, q.Call(route->operation, payload));
    return true;
  }
  if (path == kProjects && r.method == "GET") {
    q.Reply(200, q.Call("projects.list", json::Value::NewObject()));
    return true;
  }
  if (path == "/api/projects/open" && r.method == "POST") {
    // A snapshot rather than a plain call, because the reply is built as a project DTO and sized
    // with projectReplyRoom.
    auto s = q.source.snapshot(r.context, "projects.open", ObjectOf("path", PathOf(q.body)));
    if (!s) {
      q.Fail(s.error());
    } else {
      q.ReplyProject(200, projectDTO(*s), projectReplyRoom(*s));
    }
    return true;
  }
  if (path == kProjects && r.method == "POST") {
    createProject(q);
    return true;
  }
  return serveProjectPath(q);
}

bool ProjectRoutes::serveProjectPath(projectRequest& q) {
  const std::string_view path = q.r.path;
  // The bare "/api/projects" reaches here only with a method other than GET or POST. Its whole
  // path is split, so its first segment is not an identifier and the request is refused with 400.
  const std::vector<std::string_view> segments =
      base::Split(path == kProjects ? path : path.substr(kProjectsSlash.size()), '/');
  const std::string_view id = segments[0];
  // Refuses, for example, an empty id ("/api/projects/"), ".p", or an id of 121 characters.
  if (!base::IsIdentifier(id)) {
    Refuse(q.w, 400, kCodeInvalidProjectID, kMsgInvalidProjectID);
    return true;
  }
  // The lock is keyed on the session ID and the project id, so other sessions of the same project
  // do not wait. It is held until `unlock` leaves scope, across every branch below.
  projectUnlock unlock = lockProject(locks_, q.source.session().ID, id);
  const std::string_view method = q.r.method;
  const json::Value identity = ObjectOf("id", json::Value::String(id));

  if (segments.size() == 2 && method == "POST" && segments[1] == "forget") {
    auto forgotten = q.Call("projects.forget", identity);
    if (!forgotten) {
      q.Fail(forgotten.error());
    } else {
      // A success answers 204 with no body.
      q.w.WriteHeader(204);
    }
    return true;
  }
  if (segments.size() == 2 && method == "POST" && segments[1] == "presence") {
    // A body of JSON null has no members to set.
    if (!q.body.IsObject()) {
      q.Fail(InvalidJSON());
      return true;
    }
    // "id" and "session" are overwritten, so a client's own "id" never reaches the operation.
    q.body.Obj().Set("id", json::Value::String(id));
    q.body.Obj().Set("session", json::Value::String(q.source.session().PresenceID));
    q.Reply(200, q.Call("projects.presence", q.body));
    return true;
  }
  // History paths are tried before the metadata sub-paths. Any other multi-segment path falls to
  // projectMetadataRoute, whose false leaves it unserved here.
  if (projectHistoryRoute(q.w, q.r, q.source, id, segments)) return true;
  if (segments.size() != 1) return projectMetadataRoute(q, id, segments);

  // Only a single-segment path reads the project. A failed read was already answered, so true is
  // still returned.
  auto read = q.ReadProject(id);
  if (!read) return true;
  auto& [s, stored] = *read;
  if (method == "GET") {
    // The document read is the reply's alone: normalised in place.
    const size_t room = projectReplyRoom(s);
    q.ReplyProject(200, ownedProjectDTO(s, std::move(stored)), room);
  } else if (method == "DELETE") {
    // An existing project is never deleted here. A missing one fails in ReadProject first, with
    // the Connector's file error.
    Refuse(q.w, 409, kCodeDeleteForbidden, kMsgDeleteForbidden);
  } else if (method == "PATCH" || method == "PUT") {
    // The save uses up `stored`, which is moved in.
    saveProject(q, id, s, std::move(stored));
  } else {
    // Any other method, such as POST on the project itself, gets the method-not-allowed reply.
    RefuseMethod(q.w);
  }
  return true;
}

}  // namespace app
