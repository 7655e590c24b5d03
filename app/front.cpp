// The HTTP front: every request passes the host, origin and token checks, the busy gate and
// progress tracking here before the route chain, the fixed routes and the editor's files.
#include "app/front.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/operations/progress.h"
#include "app/selfupdate/activity_table.h"
#include "app/selfupdate/selfupdate.h"
#include "app/services/api/reply.h"
#include "app/services/connector/connector.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/http/hostport.h"
#include "core/json/value.h"
#include "core/platform/memory.h"
#include "core/updates/pointer.h"

namespace app {
namespace {

constexpr std::string_view kEngine = "quenn";

constexpr char kAllowMethods[] = "GET,HEAD,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr char kAllowHeaders[] =
    "Content-Type,Authorization,X-Vorn-Connector,X-Vorn-Connector-Session,"
    "X-Vorn-Project-Storage,X-Vorn-Operation";

// Runs a function when the scope ends; the front's clean-ups run in reverse order of
// registration because locals are destroyed that way.
class Deferred {
 public:
  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() {
    if (fn_) fn_();
  }
  void Set(std::function<void()> fn) { fn_ = std::move(fn); }

 private:
  std::function<void()> fn_;
};

// Passes everything on to the server's writer and logs the cause of a failed answer with an
// identifier of the request, its method and path: never its query, headers or body, which may
// carry tokens and credentials. The answer carries none of it; the log's time, method and path
// lead to the line.
class loggedResponse final : public http::ResponseWriter {
 public:
  // Puts the front's own headers on the answer from the start.
  loggedResponse(http::ResponseWriter& inner, platform::Logger& log, const http::Request& r)
      : inner_(inner), log_(log), method_(r.method), path_(r.path) {
    setOwnHeaders();
  }

  // Lets the pages of `origin`, which passed the origin check, read the answer. `origin` is the
  // request's, which outlives this writer.
  void AllowOrigin(std::string_view origin) {
    origin_ = origin;
    setOwnHeaders();
  }

  http::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    inner_.WriteHeader(status);
  }
  base::Status Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    return inner_.Write(data);
  }
  base::Status Flush() override {
    if (status_ == 0) status_ = 200;
    return inner_.Flush();
  }
  void Abort() override {
    aborted_ = true;
    inner_.Abort();
  }
  std::shared_ptr<http::Conn> Hijack() override {
    auto conn = inner_.Hijack();
    if (conn) aborted_ = true;  // the connection is no longer the server's to answer on
    return conn;
  }
  void ReportFailure(std::string_view cause) override {
    // Made on the first failure only: most requests never need one.
    if (id_.empty()) id_ = base::NewUUID();
    // The status the client got, when the failure came after it went out.
    log_.Error("request failed", {{"requestId", id_},
                                  {"method", method_},
                                  {"path", path_},
                                  {"status", status_ != 0 ? status_ : 500},
                                  {"error", cause}});
    inner_.ReportFailure(cause);
  }

  // Answers for a route that threw `cause`: logged like any failure; when nothing went out yet,
  // the API's 500 with the front's own headers alone (a route's Content-Length, say, would not
  // fit it); else the answer is cut off, so the client never takes it for a whole one.
  void Thrown(std::string_view cause) {
    if (status_ != 0 || aborted_) {
      ReportFailure(cause);
      Abort();
      return;
    }
    inner_.header() = http::Header{};
    setOwnHeaders();
    sendError(*this, base::Error{std::string(cause), 0, {}});
  }

 private:
  // The headers every answer of the front carries, whatever the route made of the rest.
  void setOwnHeaders() {
    http::Header& h = inner_.header();
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("Cache-Control", "no-store");
    if (!origin_.empty()) {
      h.Set("Access-Control-Allow-Origin", origin_);
      h.Set("Vary", "Origin");
    }
  }

  http::ResponseWriter& inner_;
  platform::Logger& log_;
  std::string id_;
  const std::string_view method_, path_;  // the request's, which outlives this writer
  std::string_view origin_;               // the accepted origin, empty when none
  int status_ = 0;                        // the status sent, 0 until one is
  bool aborted_ = false;                  // given up or taken over: nothing more may be sent
};

// The text of the exception being handled.
std::string ThrownText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return kErrUnknownException;
  }
}

}  // namespace

void App::ServeHTTP(http::ResponseWriter& server_writer, http::Request& r) {
  // What the request freed goes back to the system once the server is quiet.
  platform::WorkScope work;
  loggedResponse w(server_writer, platform_->Log, r);

  // The host part alone when the Host header has a port; a bracketed address without one stays
  // whole, brackets included, and so never matches.
  std::string host = r.host;
  if (auto hp = http::SplitHostPort(r.host)) host = std::move(hp->host);
  if (!hosts_.contains(base::ToLowerASCII(host))) {
    return Refuse(w, 403, kCodeHostNotAllowed, kMsgHostNotAllowed);
  }

  std::string_view origin = r.header.Get("Origin");
  if (!origin.empty()) {
    const std::string own = std::string(r.tls ? "https" : "http") + "://" + r.host;
    if (!origins_.contains(std::string(origin)) && origin != own) {
      return Refuse(w, 403, kCodeOriginNotAllowed, kMsgOriginNotAllowed);
    }
    w.AllowOrigin(origin);
  }

  // A route that throws (a compile that ran out of memory, say) must not leave the client with
  // a reset and the log with nothing. Its clean-ups have run by the time it is answered.
  try {
    serveAdmitted(w, r);
  } catch (...) {
    w.Thrown(ThrownText());
  }
}

void App::serveAdmitted(http::ResponseWriter& w, http::Request& r) {
  // Signed releases and installers are public: they carry their own signatures.
  if (Offer(public_routes_, w, r)) return;

  if (!options_.Token.empty() && r.path != "/health" &&
      !(options_.ProjectWrites && r.path == kConnectorAgentPath)) {
    if (!base::ConstantTimeEqual(r.header.Get("Authorization"), "Bearer " + options_.Token)) {
      return Refuse(w, 401, kCodeAuthRequired, kMsgAuthRequired);
    }
  }

  if (r.method == "OPTIONS") {
    w.header().Set("Access-Control-Allow-Methods", kAllowMethods);
    w.header().Set("Access-Control-Allow-Headers", kAllowHeaders);
    w.WriteHeader(204);
    return;
  }

  // Destroyed in reverse order: progress completion, activity removal, busy release.
  platform::Operation busy;
  Deferred activity;
  if (r.method != "GET" && r.method != "HEAD" && r.path != kOstrelUpdatesRoute) {
    // A trial release takes no changes until its first health check has confirmed it.
    const char* candidate = std::getenv(kUpdateCandidateEnv);
    if (candidate != nullptr && std::string_view(candidate) == "1") {
      auto pointer = updates::ReadPointer(platform_->Paths);
      if (!pointer || pointer->pendingHealth) {
        return Refuse(w, 503, kCodeUpdateStarting, kMsgUpdateStarting);
      }
    }
    auto op = platform_->Begin();
    if (!op) return Refuse(w, 503, kCodeRestarting, kMsgRestarting);
    busy = std::move(*op);
    activity.Set(trackOstrelRequest(r));
  }

  auto tracked = operation_progress_->trackOperation(w, r);
  if (!tracked) return Refuse(w, 409, kCodeOperationBusy, kMsgOperationBusy);
  Deferred progress;
  progress.Set(std::move(tracked->done));
  http::ResponseWriter& tw = *tracked->w;
  http::Request& tr = *tracked->r;

  if (Offer(routes_, tw, tr)) return;

  if (tr.method == "GET") {
    const std::string version = platform_->Version.String();
    if (tr.path == "/health") {
      json::Value v = json::Value::NewObject();
      v.Obj().Set("status", json::Value::String("ok"));
      v.Obj().Set("application", json::Value::String("Vorn Ostrel API"));
      v.Obj().Set("version", json::Value::String(version));
      v.Obj().Set("engine", json::Value::String(kEngine));
      v.Obj().Set("processId", json::Value::Int(static_cast<int64_t>(::getpid())));
      v.Obj().Set("ownerProcessId", json::Value::Int(options_.DesktopOwnerPID));
      return sendJSON(tw, 200, v);
    }
    if (tr.path == "/api/ostrel/status") {
      json::Value v = json::Value::NewObject();
      v.Obj().Set("engine", json::Value::String(kEngine));
      v.Obj().Set("version", json::Value::String(version));
      v.Obj().Set("projectWrites", json::Value::Bool(options_.ProjectWrites));
      v.Obj().Set("compilerExecution", json::Value::String("connector"));
      v.Obj().Set("migrationState", json::Value::String("source-unit"));
      return sendJSON(tw, 200, v);
    }
    if (tr.path == "/api/toolchains") return ServeCompilerCatalog(tw);
    if (tr.path == "/api/shared-projects") return ServeSharedCatalog(tw);
  }

  if (tr.path == "/api" || tr.path.starts_with("/api/") || tr.path.starts_with("/preview/")) {
    return Refuse(tw, 501, kCodeRoutePending, kMsgRoutePending);
  }
  serveEditor(tw, tr);
}

std::function<void()> App::trackOstrelRequest(const http::Request& r) {
  return activity_->Track(r.method, r.path);
}

bool App::Offer(std::span<Routes* const> routes, http::ResponseWriter& w, http::Request& r) {
  for (Routes* family : routes) {
    if (family != nullptr && family->Serve(w, r)) return true;
  }
  return false;
}

}  // namespace app
