// The read-only history of a local project: its revisions and the images they retain.
#include <string>

#include "app/projects/project_route.h"
#include "app/services/api/reply.h"
#include "app/services/history/history_media.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_reply.h"
#include "core/base/forms.h"
#include "core/http/query.h"

namespace app {

// Returns false only when the second segment is not "history", leaving the request to other
// routes. Every other path writes a reply and returns true.
bool ProjectRoutes::projectHistoryRoute(http::ResponseWriter& w, http::Request& r,
                                        connectorSource& source, std::string_view projectID,
                                        std::span<const std::string_view> segments) {
  if (segments.size() < 2 || segments[1] != "history") return false;
  const bool get = r.method == "GET";
  // The media path is a GET of five segments with "media" fourth, for example
  // p1/history/<revision>/media/<id>. The revision and the id are checked further on, not here.
  if (get && segments.size() == 5 && segments[3] == "media") {
    // The project's current snapshot is read first; if that fails, the error reply ends the
    // request.
    auto s = source.snapshot(r.context, "projects.read", historyPayload({{"id", projectID}}));
    if (!s) {
      sendError(w, s.error());
      return true;
    }
    historyMediaOrigin origin{"local", std::string(projectID), std::string(segments[2])};
    auto retained = history_media_.retainedMedia(r.context, source, projectID, *s, origin);
    if (!retained) {
      sendError(w, retained.error());
      return true;
    }
    serveRetainedMedia(w, r, retained->Media, retained->Load, segments[4]);
    return true;
  }
  // A placeholder failure; every branch that reaches the reply below overwrites it.
  base::Result<json::Value> reply = base::Fail("");
  if (get && segments.size() == 2) {
    // A missing or empty cursor lists from the start. Any other cursor must be a digest, or the
    // request is refused before any Connector call.
    const std::string cursor = http::QueryValue(r.raw_query, "cursor").value_or("");
    if (!cursor.empty() && !base::IsDigest(cursor)) {
      Refuse(w, 400, kCodeInvalidHistoryCursor, kMsgInvalidHistoryCursor);
      return true;
    }
    json::Value payload = historyPayload({{"id", projectID}});
    if (!cursor.empty()) payload.Obj().Set("cursor", json::Value::String(cursor));
    reply = source.call(r.context, "projects.history", payload);
  } else if (get && segments.size() == 3) {
    if (!base::IsDigest(segments[2])) {
      Refuse(w, 400, kCodeInvalidHistoryRevision, kMsgInvalidHistoryRevision);
      return true;
    }
    reply = source.call(r.context, "projects.historyRead",
                        historyPayload({{"id", projectID}, {"revision", segments[2]}}));
  } else {
    // Everything else is answered 405 read-only: other methods, four segments, or "media" without
    // an id.
    Refuse(w, 405, kCodeMethodNotAllowed, kMsgHistoryReadOnly);
    return true;
  }
  if (!reply) {
    sendError(w, reply.error());
  } else {
    sendProjectJSON(w, r, 200, *reply);
  }
  return true;
}

}  // namespace app
