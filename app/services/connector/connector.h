// The Connector session hub: the sessions browsers open for their local Connector agent, the
// agents' links, and the one typed call through which every route reaches an agent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/log.h"
#include "core/rpc/peer.h"

namespace app {

// Request headers naming the browser's session.
inline constexpr char kHeaderConnector[] = "X-Vorn-Connector";
inline constexpr char kHeaderConnectorSession[] = "X-Vorn-Connector-Session";
// The route of the agents' links; it takes the agent's own token instead of the server's.
inline constexpr char kConnectorAgentPath[] = "/api/connector-agent/preview";

// API errors of the session routes and the typed call.
inline constexpr char kCodeInvalidLocalSession[] = "invalid_local_session";
inline constexpr char kMsgInvalidLocalSession[] = "Sessione Connector non valida";
inline constexpr char kMsgInvalidConnectorName[] = "Nome Connector non valido";
inline constexpr char kCodeLocalSessionLimit[] = "local_session_limit";
inline constexpr char kMsgLocalSessionLimit[] = "Troppe sessioni Connector locali";
inline constexpr char kCodeConnectorAuth[] = "connector_authentication_required";
inline constexpr char kMsgNativeChannel[] = "Canale nativo Connector richiesto";
inline constexpr char kMsgConnectorUnauthorized[] = "Connector non autorizzato";
inline constexpr char kCodeSessionRequired[] = "connector_session_required";
inline constexpr char kMsgSessionRequired[] = "Usare il Connector locale di questo browser";
inline constexpr char kCodeConnectorOffline[] = "connector_offline";
inline constexpr char kMsgConnectorOffline[] =
    "Vorn Connector locale non disponibile; nessun file salvato sul server";
inline constexpr char kCodeConnectorTimeout[] = "connector_operation_timeout";
inline constexpr char kCodeOPCUAFailed[] = "opcua_request_failed";
inline constexpr char kCodeManagerInspection[] = "manager_inspection_failed";
inline constexpr char kCodeManagerOperation[] = "manager_operation_failed";
inline constexpr char kCodeProjectSourceChanged[] = "project_source_changed";
inline constexpr char kCodeConnectorFileError[] = "connector_project_file_error";
// Plain errors.
inline constexpr char kErrOperationNotPermitted[] =
    "only typed project file and read-only OPC UA operations permitted";
inline constexpr char kErrConnectorInitiate[] = "Connector cannot initiate Ostrel file operations";
// The name of a session created without one.
inline constexpr char kDefaultConnectorName[] = "Connector locale";

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string randomToken();
// The Connector's job operations.
const std::vector<std::string>& connectorJobOperations();
// True when a typed call may carry `operation`.
bool ConnectorOperationAllowed(std::string_view operation);

// Why a Connector link ended, as its log line tells it: a failure is a warning, a close that the
// agent or the server meant is information. The reason never carries what the link carried.
struct ConnectorLinkEnd {
  bool failure = false;
  std::string reason;
};
// The end of a link whose read loop returned `why`; `replaced` when a newer link of its session
// had taken its place, `closing` when the server was closing.
ConnectorLinkEnd DescribeLinkEnd(const base::Error& why, bool replaced, bool closing);

// One browser's session. ID, Name, PresenceID and the hashes never change; Peer and Seen
// change under the hub's mutex only.
struct connectorSession {
  std::string ID;
  std::string Name;
  std::string PresenceID;
  std::string TokenHash;            // SHA-256 of the agent token, in hexadecimal
  std::string AccessHash;           // SHA-256 of the browser's access token, in hexadecimal
  std::shared_ptr<rpc::Peer> Peer;  // the agent's current link; in a copy it may be stale
  base::Clock::time_point Seen;     // creation, the last link, or the last heartbeat
};

// The bounds of the hub; tests shorten the waits.
struct ConnectorLimits {
  size_t sessions = 64;
  std::chrono::milliseconds unseen = std::chrono::seconds(120);  // purge of unlinked sessions
  std::chrono::milliseconds link_wait = std::chrono::seconds(10);
  std::chrono::milliseconds call_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds preview_timeout = std::chrono::seconds(1500);
  std::chrono::milliseconds slow_call = std::chrono::seconds(5);
};

class connectorHub {
 public:
  using Limits = ConnectorLimits;
  using NowFunc = std::function<base::Clock::time_point()>;

  // An empty hub with a fresh presence salt; `log` (may be null) takes the slow-call warnings and
  // the ends of links.
  explicit connectorHub(platform::Logger* log, Limits limits = {}, NowFunc now = {});
  connectorHub(const connectorHub&) = delete;
  connectorHub& operator=(const connectorHub&) = delete;

  // The new session's ID and agent token.
  struct Created {
    std::string ID;
    std::string Token;
  };
  // Purges old unlinked sessions, then adds one; APIErrors for a bad token or name and for a
  // full table.
  base::Result<Created> create(std::string_view accessToken, std::string_view name,
                               std::string_view presence);
  // The ID of the session whose agent token the "Authorization" value carries; 401 otherwise.
  base::Result<std::string> Agent(std::string_view authorization) const;
  // Makes `peer` the session's link and returns the one it replaces (to be closed by the caller).
  std::shared_ptr<rpc::Peer> Link(const std::string& id, std::shared_ptr<rpc::Peer> peer);
  // The end of the session's link `peer`, whose read loop returned `why`: clears the session's
  // link when it is still `peer` and logs the end. `closing`: the server is closing (the
  // application's context or the link's request ended). Called once per link.
  void Unlink(const std::string& id, const rpc::Peer* peer, const base::Error& why, bool closing);
  // A heartbeat on `peer`: refreshes Seen when `peer` is still the session's link.
  bool Heartbeat(const std::string& id, const rpc::Peer* peer);

  // The session named by the request's headers; 403 "connector_session_required" otherwise.
  base::Result<connectorSession> session(const http::Request& r) const;
  // One typed call to the session's agent: its result (null when it has none), or an APIFailure,
  // or a plain error for a refused operation or a context that ended while waiting for a link.
  // Without a live link it waits up to link_wait for one; a closed hub waits no more.
  // With `read`, the reply's result goes to it on the link's reading thread (see
  // rpc::ResultReader); the result given is then null.
  base::Result<json::Value> call(const base::Context& ctx, const connectorSession& s,
                                 std::string_view operation, const json::Value& payload,
                                 const rpc::ResultReader* read = nullptr);
  // The same with the payload written straight into the request (see rpc::Peer::Call), for
  // operations that are no preview compile.
  base::Result<json::Value> call(const base::Context& ctx, const connectorSession& s,
                                 std::string_view operation, const rpc::PayloadWriter& payload,
                                 std::string& room);
  // The same with records among the payload's members: `tree`'s keys and those of `records` go
  // out sorted, each record in the order of its own fields (json::Writer::ObjectWith).
  base::Result<json::Value> call(const base::Context& ctx, const connectorSession& s,
                                 std::string_view operation, const json::Value& tree,
                                 std::span<const json::WrittenMember> records);
  // Closes every session's link; the sessions stay, and calls no longer wait for a link.
  void close();

  // The hub's mutex, for a caller that must read sessions together with state of its own.
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock(mu_); }
  // The session `id`, or null; the caller holds Lock(). Its Peer may have dropped: see LiveLocked.
  const connectorSession* FindLocked(std::string_view id) const;
  // True when the session `id` has a live link; the caller holds Lock().
  bool LiveLocked(std::string_view id) const { return LivePeer(std::string(id)) != nullptr; }

 private:
  // One call through the session's link, made by `invoke` once a link is there: the checks,
  // waits, bounds (a preview compile's when `preview`), warnings and failures every call shares.
  using Invoke = std::function<base::Result<json::Value>(rpc::Peer&, const base::Context&)>;
  base::Result<json::Value> Dispatch(const base::Context& ctx, const connectorSession& s,
                                     std::string_view operation, bool preview,
                                     const Invoke& invoke);
  // The session's link when it is live; the caller holds mu_.
  std::shared_ptr<rpc::Peer> LivePeer(const std::string& id) const;
  base::Error MapFailure(const base::Context& callCtx, const connectorSession& s,
                         std::string_view operation, const base::Error& e) const;

  platform::Logger* log_;
  Limits limits_;
  NowFunc now_;
  std::string salt_;
  mutable std::mutex mu_;
  std::condition_variable_any linked_;  // a link came, went, or the hub closed
  std::map<std::string, connectorSession, std::less<>> sessions_;  // guarded by mu_
  bool closed_ = false;                                            // guarded by mu_
};

}  // namespace app
