// The Connector routes: session creation by the browser, the agent's link, and the browser's
// Connector list.
#include "app/connector/connector_route.h"

#include <stop_token>

#include "app/services/api/convert.h"
#include "app/services/api/reply.h"
#include "app/services/connector/connector.h"
#include "core/http/websocket.h"
#include "core/platform/app.h"

namespace app {

namespace {

constexpr std::string_view kSessionPath = "/api/local-connector/session";
constexpr std::string_view kListPath = "/api/connectors";
constexpr int64_t kSessionBodyLimit = 2 * 1024 * 1024;

}  // namespace

bool ConnectorRoutes::connectorRoute(http::ResponseWriter& w, http::Request& r) {
  if (r.path == kSessionPath && r.method == "POST") {
    CreateConnectorSession(w, r);
    return true;
  }
  if (r.path == kConnectorAgentPath) {
    LinkConnectorAgent(w, r);
    return true;
  }
  if (r.path == kListPath && r.method == "GET") {
    json::Value list = json::Value::NewArray();
    if (auto s = hub_->session(r)) {
      json::Value entry = json::Value::NewObject();
      entry.Obj().Set("id", json::Value::String(s->ID));
      entry.Obj().Set("name", json::Value::String(s->Name));
      entry.Obj().Set("online", json::Value::Bool(s->Peer != nullptr));
      list.Arr().push_back(std::move(entry));
    }
    json::Value body = json::Value::NewObject();
    body.Obj().Set("connectors", std::move(list));
    sendJSON(w, 200, body);
    return true;
  }
  return false;
}

void ConnectorRoutes::CreateConnectorSession(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeRequest(r, kSessionBodyLimit);
  if (!body) return sendError(w, body.error());
  std::string accessToken, name, presence;
  if (!body->IsObject() || !readText(*body, "accessToken", accessToken) ||
      !readText(*body, "name", name) || !readText(*body, "presenceId", presence)) {
    return sendError(w, InvalidJSON());
  }
  auto created = hub_->create(accessToken, name, presence);
  if (!created) return sendError(w, created.error());
  json::Value answer = json::Value::NewObject();
  answer.Obj().Set("id", json::Value::String(created->ID));
  answer.Obj().Set("token", json::Value::String(created->Token));
  answer.Obj().Set("protocolVersion", json::Value::Int(1));
  answer.Obj().Set("transport", json::Value::String("rpc"));
  sendJSON(w, 200, answer);
}

void ConnectorRoutes::LinkConnectorAgent(http::ResponseWriter& w, http::Request& r) {
  // Browsers always send an Origin on a WebSocket: only the native agent may link.
  if (r.method != "GET" || r.header.Has("Origin")) {
    return Refuse(w, 403, kCodeConnectorAuth, kMsgNativeChannel);
  }
  auto id = hub_->Agent(r.header.Get("Authorization"));
  if (!id) return sendError(w, id.error());
  auto socket = http::WebSocket::Accept(w, r);
  if (!socket) return;  // the upgrade answered for itself
  std::shared_ptr<rpc::Peer> peer = rpc::New(std::move(*socket));
  if (auto old = hub_->Link(*id, peer)) old->Close();

  // Operations run on their own threads and may outlive this request: they hold the hub.
  std::shared_ptr<connectorHub> h = hub_;
  const rpc::Peer* self = peer.get();
  rpc::Handler handler = [h, sessionID = *id, self](const base::Context&,
                                                    std::string_view operation,
                                                    std::string_view) -> base::Result<json::Value> {
    if (operation == "connector.heartbeat" && h->Heartbeat(sessionID, self)) {
      json::Value ok = json::Value::NewObject();
      ok.Obj().Set("connected", json::Value::Bool(true));
      return ok;
    }
    return base::Fail(kErrConnectorInitiate);
  };
  base::Status ended;
  {
    // The link ends with the application, and with its request (a server that closes).
    std::stop_callback requestEnded(r.context.Token(), [&peer] { peer->Close(); });
    ended = peer->Run(platform_.Context, std::move(handler));
  }
  // Run returns once the link has ended, always with why.
  hub_->Unlink(*id, self, ended.error(), platform_.Context.Done() || r.context.Done());
  peer->Close();
}

}  // namespace app
