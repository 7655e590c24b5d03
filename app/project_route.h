// The local project routes (App::projectRoute): folders, list, open, create, read, save, forget
// and presence of the projects that the request's own Connector keeps on the engineer's PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/connector_source.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace app {

// The largest JSON body of a project request.
inline constexpr int64_t kProjectBodyLimit = 41943040;

// API errors of the routes.
inline constexpr char kCodeNotFound[] = "not_found";
inline constexpr char kMsgFolderNotFound[] = "Operazione cartella non disponibile";
inline constexpr char kCodeInvalidProjectID[] = "invalid_project_id";
inline constexpr char kMsgInvalidProjectID[] = "Identificatore progetto non valido";
inline constexpr char kCodeDeleteForbidden[] = "external_project_delete_forbidden";
inline constexpr char kMsgDeleteForbidden[] =
    "Rimuovere dai recenti; i file si eliminano dal file manager";

// One request of the project routes, once bound to its Connector session.
struct projectRequest {
  http::ResponseWriter& w;
  http::Request& r;
  connectorSource source;
  json::Value body;  // the decoded body of POST, PUT and PATCH: an object, or null; else {}

  // The reply function: `v` with `status`, through sendProjectJSON when `v` is an object whose
  // "project" is present and not null, else through sendJSON; the error reply of a failure.
  void Reply(int status, const base::Result<json::Value>& v);
  // The error reply.
  void Fail(const base::Error& e);
  // Reply of {"project": dto}, or the error reply of a failed project reply.
  void ReplyProject(int status, base::Result<json::Value> dto);
  // Project `id` read with "projects.read" and its decoded document; none once a failure was
  // answered.
  std::optional<std::pair<projectSnapshot, json::Value>> ReadProject(std::string_view id);
  // One Connector operation of the request's session.
  base::Result<json::Value> Call(std::string_view operation, const json::Value& payload);
};

}  // namespace app
