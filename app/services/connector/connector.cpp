/*
 * Keeps the Connector sessions of browser users and routes their operations to each session's
 * agent link. create registers a session with a fresh agent token and stores only SHA-256 digests
 * of that token and of the browser's access token. Agent and session find sessions by those
 * digests, while Link, Heartbeat and Unlink attach, refresh and detach the agent's RPC peer under
 * mu_. Every call goes through Dispatch, which checks the allow-list, waits for a live peer, times
 * the call and maps failures to API errors. close marks the hub closed, closes each peer and wakes
 * every waiter.
 */
#include "app/services/connector/connector.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "app/services/api/reply.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/http/websocket.h"

namespace app {

namespace {

// Stripped from the Authorization value in Agent when present; a token sent without it is hashed
// as is.
constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kPreviewJob = "compiler.jobs.create";

// What the user was waiting for, in the time-out message.
std::string Activity(std::string_view operation) {
  // Each known operation maps to an Italian phrase for the time-out message; any other operation
  // is named in parentheses.
  if (operation == "projects.open" || operation == "projects.read") {
    return "la lettura del progetto locale";
  }
  if (operation == "projects.begin" || operation == "projects.writeChunk" ||
      operation == "projects.commit") {
    return "il salvataggio del progetto locale";
  }
  if (operation == "compiler.toolchains") return "il controllo dei compilatori locali";
  if (operation == kPreviewJob) return "l'avvio della compilazione o della prova";
  return "l'operazione richiesta (" + std::string(operation) + ")";
}

bool IsPreviewCompile(std::string_view operation, const json::Value& payload) {
  // Only a job creation whose payload "kind" is the string "preview" counts; a missing or
  // non-string kind is an ordinary call with the ordinary timeout.
  if (operation != kPreviewJob) return false;
  const json::Value* kind = payload.Find("kind");
  return kind && kind->IsString() && kind->Str() == "preview";
}

bool DeadlinePassed(const base::Context& ctx) {
  auto err = ctx.Err();
  // True only when the context ended by its deadline; a cancelled or still-running context gives
  // false.
  if (!err) return false;
  const auto* end = err->As<base::ContextEnd>();
  return end && *end == base::ContextEnd::kDeadlineExceeded;
}

// A duration as seconds with milliseconds ("5.013s"), for log lines.
std::string Seconds(base::Clock::duration d) {
  char buf[32];
  // For example 5013 milliseconds prints as "5.013s".
  std::snprintf(buf, sizeof buf, "%.3fs", std::chrono::duration<double>(d).count());
  return buf;
}

// Close statuses of an agent that meant to close: normal, going away, or none given.
bool NormalClose(uint16_t code) { return code == 1000 || code == 1001 || code == 1005; }

}  // namespace

ConnectorLinkEnd DescribeLinkEnd(const base::Error& why, bool replaced, bool closing) {
  // The agent's close frame: its status alone, since its reason is the agent's own text.
  if (const auto* status = why.As<http::WebSocketCloseStatus>()) {
    // Any other status counts as a failure, e.g. 1011 logs as a warning with reason "closed by the
    // agent (status 1011)".
    return {!NormalClose(status->code),
            "closed by the agent (status " + std::to_string(status->code) + ")"};
  }
  const std::string_view text = why.message;
  // The connection ended without a close frame (an abnormal closure): what an agent that
  // crashed or was killed leaves.
  if (text == http::kErrWebSocketEnded) return {true, "connection ended without a close frame"};
  // Closed on this side: by a newer link, by the server's close, or by a write that failed.
  if (text == http::kErrWebSocketClosed || why.As<base::ContextEnd>() != nullptr) {
    // Replacement is checked before closing, so a link replaced while the server closes is
    // reported as replaced.
    if (replaced) return {false, "replaced by a newer link"};
    if (closing) return {false, "server closing"};
    return {true, "closed after a write to the agent failed or was cut off"};
  }
  // The link's own failures and the transport's name no byte of what was read.
  return {true, std::string(text)};
}

std::string randomToken() {
  // 32 random bytes in hex give 64 characters, the exact length Agent and session require of a
  // token.
  std::array<uint8_t, 32> bytes{};
  base::RandomBytes(bytes);
  return base::Hex(bytes);
}

const std::vector<std::string>& connectorJobOperations() {
  // Built once on first use; C++ makes the initialisation of a function-local static thread-safe.
  static const std::vector<std::string> ops = {
      "compiler.status",        "compiler.jobs.list",   "compiler.jobs.get",
      "compiler.jobs.create",   "compiler.jobs.cancel", "compiler.jobs.remove",
      "compiler.preview.draft", "manager.jobs.create",  "manager.jobs.list",
      "manager.jobs.get",       "manager.jobs.cancel",  "manager.jobs.remove"};
  return ops;
}

bool ConnectorOperationAllowed(std::string_view operation) {
  // Any "projects." operation passes; otherwise only the four named operations and the job
  // operations do.
  if (operation.starts_with("projects.")) return true;
  for (std::string_view op :
       {"opcua-read", "preview.http", "manager.inspect", "compiler.toolchains"}) {
    if (operation == op) return true;
  }
  const auto& jobs = connectorJobOperations();
  return std::find(jobs.begin(), jobs.end(), operation) != jobs.end();
}

connectorHub::connectorHub(platform::Logger* log, Limits limits, NowFunc now)
    : log_(log), limits_(limits), now_(std::move(now)), salt_(randomToken()) {
  // A null clock function falls back to the real clock; an injected one lets session ages be
  // controlled.
  if (!now_) now_ = [] { return base::Clock::now(); };
}

base::Result<connectorHub::Created> connectorHub::create(std::string_view accessToken,
                                                         std::string_view name,
                                                         std::string_view presence) {
  if (!base::IsDigest(accessToken)) {
    // An access token that base::IsDigest rejects is refused with 400 before anything is stored.
    return std::unexpected(APIFailure(400, kCodeInvalidLocalSession, kMsgInvalidLocalSession));
  }
  std::string_view trimmed = base::TrimSpace(name);
  // A blank or all-space name becomes the default. The string_view with length 3 is needed so the
  // NUL byte is part of the rejected set, together with CR and LF; names over 200 bytes are also
  // refused.
  std::string display = trimmed.empty() ? std::string(kDefaultConnectorName) : std::string(trimmed);
  if (display.size() > 200 ||
      display.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return std::unexpected(APIFailure(400, kCodeInvalidLocalSession, kMsgInvalidConnectorName));
  }
  connectorSession s;
  Created created{base::NewUUID(), randomToken()};
  s.ID = created.ID;
  s.Name = std::move(display);
  s.TokenHash = base::Sha256Hex(created.Token);
  s.AccessHash = base::Sha256Hex(accessToken);
  // The browser's presence value never shows: only its salted digest, the same for every
  // session of this run.
  s.PresenceID = base::IsDigest(presence) ? base::Sha256Hex(salt_ + std::string(presence)) : s.ID;

  std::lock_guard lock(mu_);
  auto now = now_();
  s.Seen = now;
  // Sessions without a peer that have gone unseen for longer than limits_.unseen are purged before
  // the limit check, freeing room; linked sessions stay whatever their age.
  std::erase_if(sessions_, [&](const auto& entry) {
    return !entry.second.Peer && now - entry.second.Seen > limits_.unseen;
  });
  // At the limit the request gets 429 and nothing is inserted.
  if (sessions_.size() >= limits_.sessions) {
    return std::unexpected(APIFailure(429, kCodeLocalSessionLimit, kMsgLocalSessionLimit));
  }
  sessions_.emplace(s.ID, std::move(s));
  return created;
}

base::Result<std::string> connectorHub::Agent(std::string_view authorization) const {
  if (authorization.starts_with(kBearer)) authorization.remove_prefix(kBearer.size());
  const std::string hash = base::Sha256Hex(authorization);
  std::lock_guard lock(mu_);
  const connectorSession* found = nullptr;
  // Only a 64-character token can match, and every session is compared without stopping early;
  // should several match, the last in map order wins.
  if (authorization.size() == 64) {
    for (const auto& [id, s] : sessions_) {
      if (base::ConstantTimeEqual(s.TokenHash, hash)) found = &s;
    }
  }
  // An unknown or malformed agent token gets 401.
  if (!found)
    return std::unexpected(APIFailure(401, kCodeConnectorAuth, kMsgConnectorUnauthorized));
  return found->ID;
}

std::shared_ptr<rpc::Peer> connectorHub::Link(const std::string& id,
                                              std::shared_ptr<rpc::Peer> peer) {
  std::shared_ptr<rpc::Peer> old;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    // A session purged meanwhile cannot be: a linked session is never purged, and this one was
    // found moments ago; should it be gone, the link simply serves no calls.
    if (it == sessions_.end()) return peer;
    // The previous peer, or null, goes back to the caller; the new one replaces it and Seen is
    // refreshed.
    old = std::move(it->second.Peer);
    it->second.Peer = std::move(peer);
    it->second.Seen = now_();
  }
  // Notified after the lock is released, so waiters in Dispatch recheck for a live peer.
  linked_.notify_all();
  return old;
}

void connectorHub::Unlink(const std::string& id, const rpc::Peer* peer, const base::Error& why,
                          bool closing) {
  std::string name;
  bool found = false, replaced = false;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      found = true;
      name = it->second.Name;
      // Only the session's current peer is cleared; when a newer link has replaced the ending one,
      // replaced is true if a peer is still present.
      if (it->second.Peer.get() == peer) {
        it->second.Peer.reset();
      } else {
        replaced = it->second.Peer != nullptr;
      }
    }
    // A hub that has been closed makes every later link end count as server closing.
    closing = closing || closed_;
  }
  // Waiters look again: a link that went is no more a reason to stop waiting than before.
  linked_.notify_all();
  if (log_ == nullptr) return;
  // A session that is gone by now is logged as a failure.
  ConnectorLinkEnd end = found ? DescribeLinkEnd(why, replaced, closing)
                               : ConnectorLinkEnd{true, "session no longer exists"};
  (void)log_->Log(end.failure ? platform::LogLevel::kWarn : platform::LogLevel::kInfo,
                  "Connector link ended",
                  {{"session", id}, {"connector", name}, {"reason", end.reason}});
}

bool connectorHub::Heartbeat(const std::string& id, const rpc::Peer* peer) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  // A peer that is no longer the session's current one gets false and leaves Seen unchanged.
  if (it == sessions_.end() || it->second.Peer.get() != peer) return false;
  it->second.Seen = now_();
  return true;
}

base::Result<connectorSession> connectorHub::session(const http::Request& r) const {
  std::string_view id = r.header.Get(kHeaderConnector);
  std::string_view token = r.header.Get(kHeaderConnectorSession);
  // Missing headers give empty values, and an empty token fails the 64-character check, so both
  // end in 403.
  const std::string hash = base::Sha256Hex(token);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || token.size() != 64 ||
      !base::ConstantTimeEqual(it->second.AccessHash, hash)) {
    return std::unexpected(APIFailure(403, kCodeSessionRequired, kMsgSessionRequired));
  }
  // The session is returned by value, so the caller keeps it after the lock is released.
  return it->second;
}

// Takes no lock itself; the caller must hold mu_.
const connectorSession* connectorHub::FindLocked(std::string_view id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

std::shared_ptr<rpc::Peer> connectorHub::LivePeer(const std::string& id) const {
  // Takes no lock itself; Dispatch calls it from its wait predicate with mu_ held.
  auto it = sessions_.find(id);
  // A link that has just dropped counts as none: its agent may be reconnecting.
  if (it == sessions_.end() || !it->second.Peer || it->second.Peer->Closed()) return nullptr;
  return it->second.Peer;
}

base::Result<json::Value> connectorHub::call(const base::Context& ctx, const connectorSession& s,
                                             std::string_view operation, const json::Value& payload,
                                             const rpc::ResultReader* read) {
  // The three overloads differ only in how the payload reaches the peer; all share Dispatch's
  // checks, waiting, logging and failure mapping.
  return Dispatch(ctx, s, operation, IsPreviewCompile(operation, payload),
                  [&](rpc::Peer& peer, const base::Context& callCtx) {
                    return peer.Call(callCtx, operation, payload, read);
                  });
}

base::Result<json::Value> connectorHub::call(const base::Context& ctx, const connectorSession& s,
                                             std::string_view operation,
                                             const rpc::PayloadWriter& payload, std::string& room) {
  // A streamed payload is never judged a preview, so it always gets the ordinary call timeout.
  return Dispatch(ctx, s, operation, false, [&](rpc::Peer& peer, const base::Context& callCtx) {
    return peer.Call(callCtx, operation, payload, room);
  });
}

base::Result<json::Value> connectorHub::call(const base::Context& ctx, const connectorSession& s,
                                             std::string_view operation, const json::Value& tree,
                                             std::span<const json::WrittenMember> records) {
  return Dispatch(ctx, s, operation, IsPreviewCompile(operation, tree),
                  [&](rpc::Peer& peer, const base::Context& callCtx) {
                    // Each invocation writes the tree and its records into its own local buffer.
                    std::string room;
                    return peer.Call(
                        callCtx, operation, [&](json::Writer& w) { w.ObjectWith(tree, records); },
                        room);
                  });
}

base::Result<json::Value> connectorHub::Dispatch(const base::Context& ctx,
                                                 const connectorSession& s,
                                                 std::string_view operation, bool preview,
                                                 const Invoke& invoke) {
  // A forbidden operation fails at once, before any waiting or timing.
  if (!ConnectorOperationAllowed(operation)) return base::Fail(kErrOperationNotPermitted);
  // One timeout covers both the wait for a link and the call itself.
  base::Context callCtx = ctx.WithTimeout(preview ? limits_.preview_timeout : limits_.call_timeout);
  // An agent that is reconnecting delays the call instead of failing it.
  std::shared_ptr<rpc::Peer> peer;
  {
    // The wait ends at the earlier of link_wait from now and the call's deadline, or earlier on
    // cancellation, a live peer or a closed hub. E.g. a link_wait of 10s with a 5s call timeout
    // waits at most 5s.
    const auto giveUp = base::Clock::now() + limits_.link_wait;
    std::unique_lock lock(mu_);
    linked_.wait_until(lock, callCtx.Token(), std::min(giveUp, callCtx.Deadline()), [&] {
      peer = LivePeer(s.ID);
      return peer != nullptr || closed_;
    });
    if (!peer) {
      lock.unlock();
      // An ended call context returns its own error (deadline or cancel); otherwise the link wait
      // ran out or the hub closed, reported as 409 offline.
      if (auto err = callCtx.Err()) return std::unexpected(*err);
      return std::unexpected(APIFailure(409, kCodeConnectorOffline, kMsgConnectorOffline));
    }
  }

  auto start = base::Clock::now();
  // The peer is called without mu_, and the shared_ptr keeps it alive even if Unlink or Link drops
  // it meanwhile.
  auto result = invoke(*peer, callCtx);
  auto elapsed = base::Clock::now() - start;
  // Failures and calls taking at least slow_call are logged; a slow success logs a null error.
  if ((!result || elapsed >= limits_.slow_call) && log_ != nullptr) {
    json::Value error;
    if (!result) error = json::Value::String(result.error().message);
    log_->Warn("Connector operation delayed or failed", {{"operation", operation},
                                                         {"connector", s.Name},
                                                         {"elapsed", Seconds(elapsed)},
                                                         {"error", std::move(error)}});
  }
  if (result) return result;
  return std::unexpected(MapFailure(callCtx, s, operation, result.error()));
}

base::Error connectorHub::MapFailure(const base::Context& callCtx, const connectorSession& s,
                                     std::string_view operation, const base::Error& e) const {
  // A passed deadline overrides every operation-specific mapping and becomes 504, with the
  // operation and connector name in the details.
  if (DeadlinePassed(callCtx)) {
    json::Value details = json::Value::NewObject();
    details.Obj().Set("operation", json::Value::String(operation));
    details.Obj().Set("connectorName", json::Value::String(s.Name));
    return APIFailure(504, kCodeConnectorTimeout,
                      "Vorn Connector " + s.Name + ": tempo di risposta scaduto durante " +
                          Activity(operation) +
                          ". Nessun nuovo tentativo automatico; verificare lo stato prima di "
                          "riprovare.",
                      std::move(details));
  }
  const std::string& text = e.message;
  // Each OPC UA and Manager failure keeps the agent's message text, behind its own code and
  // status.
  if (operation == "opcua-read") return APIFailure(422, kCodeOPCUAFailed, text);
  if (operation == "manager.inspect") {
    return APIFailure(409, kCodeManagerInspection, "Verifica Manager tramite Connector: " + text);
  }
  if (operation.starts_with("manager.jobs.")) {
    return APIFailure(409, kCodeManagerOperation, "Operazione Manager tramite Connector: " + text);
  }
  // Only an RPC failure carrying the source-changed code keeps that code; every other failure
  // becomes a Connector file error.
  const rpc::Failure* f = rpc::AsFailure(e);
  if (f && f->code == kCodeProjectSourceChanged) {
    return APIFailure(409, kCodeProjectSourceChanged, "File progetto sul Connector: " + text);
  }
  return APIFailure(409, kCodeConnectorFileError, "File progetto sul Connector: " + text);
}

void connectorHub::close() {
  {
    std::lock_guard lock(mu_);
    // closed_ is set under the lock so that waiting predicates see it; the sessions themselves
    // stay, with their peers closed.
    closed_ = true;
    for (auto& [id, s] : sessions_) {
      if (s.Peer) s.Peer->Close();
    }
  }
  linked_.notify_all();
}

}  // namespace app
