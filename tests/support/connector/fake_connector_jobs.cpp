// The fake agent's compiler and Manager jobs: an in-memory list that the job operations create,
// list, get, cancel and remove.
#include <algorithm>

#include "core/base/base64.h"
#include "core/base/random.h"
#include "core/base/url.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/rpc/message.h"
#include "tests/support/connector/fake_connector.h"

namespace testsupport {
namespace {

json::Value Text(std::string_view s) { return json::Value::String(s); }

// Wraps one value as a single-member object, the shape of every job answer here: {"jobs": [...]},
// {"job": {...}}, {"removed": id}, {"read": op}.
json::Value ObjectOf(std::string_view key, json::Value v) {
  json::Value o = json::Value::NewObject();
  o.Obj().Set(key, std::move(v));
  return o;
}

// A job belongs to Manager when its "kind" begins with "manager-"; list and lookups compare this
// with the operation's family, so a compiler operation never sees a Manager job and the reverse.
bool IsManager(const json::Value& job) {
  return json::TextMember(job, "kind").starts_with("manager-");
}

// A runtime answer: `status`, the set-cookie lines and `body` as JSON text.
json::Value RuntimeAnswer(int status, const std::vector<std::string>& cookies,
                          std::string_view body) {
  // Content-type is always JSON; "set-cookie" is added, as a list of lines, only when there are
  // cookies.
  json::Value headers = json::Value::NewObject();
  headers.Obj().Set("content-type", Text("application/json"));
  if (!cookies.empty()) {
    json::Value list = json::Value::NewArray();
    for (const std::string& c : cookies) list.Arr().push_back(Text(c));
    headers.Obj().Set("set-cookie", std::move(list));
  }
  json::Value a = json::Value::NewObject();
  a.Obj().Set("status", json::Value::Int(status));
  a.Obj().Set("headers", std::move(headers));
  // The body travels as base64 of the JSON text, the same encoding the login body is decoded from
  // below; "{}" becomes "e30=".
  a.Obj().Set("body", Text(base::Base64Encode(body)));
  return a;
}

constexpr std::string_view kAlarmsPrefix = "/api/admin/machines/";
constexpr std::string_view kAlarmsSuffix = "/alarms/live";

}  // namespace

void FakeConnector::SetCompiler(bool running, bool installed) {
  std::lock_guard lock(mu_);
  compiler_running_ = running;
  compiler_installed_ = installed;
}

// Matches on the "id" text and replaces in place, so the job keeps its position; otherwise
// appends, keeping jobs_ in order of creation.
void FakeConnector::PutJob(json::Value job) {
  std::lock_guard lock(mu_);
  const std::string_view id = json::TextMember(job, "id");
  for (json::Value& j : jobs_) {
    if (json::TextMember(j, "id") == id) {
      j = std::move(job);
      return;
    }
  }
  jobs_.push_back(std::move(job));
}

// Returns a clone so the caller cannot change the stored job; a default Value when no job has that
// id.
json::Value FakeConnector::Job(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const json::Value& j : jobs_) {
    if (json::TextMember(j, "id") == id) return j.Clone();
  }
  return json::Value();
}

void FakeConnector::SetPreviewLogin(std::string user, std::string password) {
  std::lock_guard lock(mu_);
  // Replaces any earlier login; the count of logins is not reset.
  preview_login_.emplace(std::move(user), std::move(password));
}

// Only cookies are dropped; preview_logins_ is kept, so a test can watch a fresh login raise it.
void FakeConnector::ExpirePreviewSessions() {
  std::lock_guard lock(mu_);
  preview_cookies_.clear();
}

int FakeConnector::PreviewLogins() const {
  std::lock_guard lock(mu_);
  return preview_logins_;
}

// Runs with mu_ held by AnswerJobs. Order: login route, then the cookie check, then the method,
// then the route.
json::Value FakeConnector::AnswerPreview(const json::Value& payload) {
  const std::string_view path = json::TextMember(payload, "path");
  const std::string_view method = json::TextMember(payload, "method");
  const json::Value* headers = payload.Find("headers");
  constexpr std::string_view kUnauthorized = R"({"error":{"message":"Sessione scaduta"}})";
  if (path == "/api/auth/login" && method == "POST") {
    // A body that fails base64 decoding or JSON parsing yields a null login, which cannot match,
    // so it gets 401.
    auto body = base::Base64Decode(json::TextMember(payload, "body"));
    const json::Value login = body ? json::Parse(*body).value_or(json::Value()) : json::Value();
    if (!preview_login_ || json::TextMember(login, "username") != preview_login_->first ||
        json::TextMember(login, "password") != preview_login_->second) {
      return RuntimeAnswer(401, {}, R"({"error":{"message":"Credenziali errate"}})");
    }
    ++preview_logins_;
    // Each login adds a fresh UUID cookie; earlier cookies stay live until ExpirePreviewSessions.
    const std::string cookie = "vo_session=" + base::NewUUID();
    preview_cookies_.push_back(cookie);
    // Two cookies are set, and a client must send both back as exactly "vo_session=<uuid>;
    // vo_theme=\"a b\"" (quoted value with a space, attributes stripped) for the check below to
    // pass.
    return RuntimeAnswer(200, {cookie + "; Path=/; HttpOnly; SameSite=Strict", "vo_theme=\"a b\""},
                         "{}");
  }
  // Every cookie of the runtime's session must come back.
  const std::string_view sent = json::TextMember(headers, "Cookie");
  // Exact text comparison: another order, a missing theme cookie or an extra cookie all count as
  // no session.
  bool live = false;
  for (const std::string& c : preview_cookies_) {
    live = live || sent == c + "; vo_theme=\"a b\"";
  }
  // The method is checked before the session, so a non-GET request gets 405 even without a cookie.
  if (method != "GET") return RuntimeAnswer(405, {}, "{}");
  if (!live) return RuntimeAnswer(401, {}, kUnauthorized);
  if (path == "/api/runtime/engineering-state") {
    json::Value state = json::Value::NewObject();
    // "job" echoes the payload's "id", the preview job the request went through.
    state.Obj().Set("job", Text(json::TextMember(payload, "id")));
    state.Obj().Set("running", json::Value::Bool(true));
    return RuntimeAnswer(200, {}, json::Write(state).value_or("{}"));
  }
  if (path.starts_with(kAlarmsPrefix) && path.ends_with(kAlarmsSuffix)) {
    // The machine segment lies between prefix and suffix: "/api/admin/machines/M%201/alarms/live"
    // gives "M%201", reported as "M 1".
    const std::string_view escaped = path.substr(
        kAlarmsPrefix.size(), path.size() - kAlarmsPrefix.size() - kAlarmsSuffix.size());
    // A slash inside the segment means a deeper path, answered 404.
    if (escaped.find('/') != std::string_view::npos) return RuntimeAnswer(404, {}, "{}");
    json::Value snapshot = json::Value::NewObject();
    snapshot.Obj().Set("machine", Text(base::UnescapePath(escaped).value_or("?")));
    snapshot.Obj().Set("active", json::Value::NewArray());
    return RuntimeAnswer(200, {},
                         json::Write(ObjectOf("snapshot", std::move(snapshot))).value_or("{}"));
  }
  return RuntimeAnswer(404, {}, R"({"error":{"message":"Percorso sconosciuto"}})");
}

std::optional<base::Result<json::Value>> FakeConnector::AnswerJobs(const std::string& operation,
                                                                   const json::Value& payload) {
  // Takes no lock and touches no state.
  if (operation == "opcua-read") {
    // The calls record the prepared request; the answer names its operation.
    return ObjectOf("read", Text(json::TextMember(payload, "operation")));
  }
  if (operation == "preview.http") {
    std::lock_guard lock(mu_);
    return AnswerPreview(payload);
  }
  const bool manager = operation.starts_with("manager.jobs.");
  if (!manager && operation != "compiler.status" && operation != "compiler.preview.draft" &&
      !operation.starts_with("compiler.jobs.")) {
    return std::nullopt;
  }
  // The text after the last dot: "compiler.jobs.create" gives "create", "compiler.preview.draft"
  // gives "draft", "manager.jobs.get" gives "get".
  const std::string verb = operation.substr(operation.rfind('.') + 1);
  std::lock_guard lock(mu_);
  // Handled before the verbs, since its verb "status" has no branch below.
  if (operation == "compiler.status") {
    json::Value s = json::Value::NewObject();
    s.Obj().Set("running", json::Value::Bool(compiler_running_));
    s.Obj().Set("installed", json::Value::Bool(compiler_installed_));
    return s;
  }
  if (verb == "list") {
    json::Value list = json::Value::NewArray();
    for (const json::Value& j : jobs_) {
      if (IsManager(j) == manager &&
          json::TextMember(j, "projectId") == json::TextMember(payload, "projectId")) {
        list.Arr().push_back(j.Clone());
      }
    }
    return ObjectOf("jobs", std::move(list));
  }
  if (verb == "create") {
    json::Value job = json::Value::NewObject();
    job.Obj().Set("id", Text(base::NewUUID()));
    // Only these five fields are copied, each only when the payload has it.
    for (std::string_view key : {"projectId", "profileId", "kind", "mode", "controlPolicy"}) {
      if (const json::Value* v = payload.Find(key)) job.Obj().Set(key, *v);
    }
    // A Manager job takes its kind from the engineer's selection.
    if (const json::Value* kind = json::MemberOf(payload.Find("selection"), "kind")) {
      job.Obj().Set("kind", *kind);
    }
    job.Obj().Set("status", Text("queued"));
    // Tests the payload's kind, not the stored one, so a selection kind does not add the preview
    // member.
    if (json::TextMember(payload, "kind") == "preview") {
      job.Obj().Set("preview", ObjectOf("stopped", json::Value::Bool(false)));
    }
    jobs_.push_back(job);
    return ObjectOf("job", job.Clone());
  }
  // Any other verb under the handled prefixes fails with an empty code.
  if (verb != "get" && verb != "cancel" && verb != "remove" && verb != "draft") {
    return std::unexpected(rpc::FailureError({"", "unknown operation " + operation}));
  }
  const std::string_view id = json::TextMember(payload, "id");
  // The id must match within the same family: a compiler job's id sent to a "manager.jobs."
  // operation gives job_not_found.
  auto it = std::ranges::find_if(jobs_, [&](const json::Value& j) {
    return json::TextMember(j, "id") == id && IsManager(j) == manager;
  });
  if (it == jobs_.end()) {
    return std::unexpected(rpc::FailureError({"job_not_found", "job " + std::string(id)}));
  }
  if (verb == "remove") {
    jobs_.erase(it);
    return ObjectOf("removed", Text(id));
  }
  if (verb == "cancel") {
    // Only queued or running jobs become cancelled; any other job is returned unchanged, as is the
    // job of "get" and "draft".
    std::string_view status = json::TextMember(*it, "status");
    if (status == "queued" || status == "running") it->Obj().Set("status", Text("cancelled"));
  }
  return ObjectOf("job", it->Clone());
}

}  // namespace testsupport
