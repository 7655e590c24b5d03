// The relay to a running preview's runtime. The server reaches the runtime only through the
// caller's own Connector ("preview.http"), logs in with the configured preview login, and keeps
// the runtime's session cookie in the job table's preview sessions until the runtime answers 401.
#include <chrono>
#include <string>
#include <vector>

#include "app/engineering/engineering_route.h"
#include "app/services/api/reply.h"
#include "app/services/devices/jobs.h"
#include "app/services/projects/project_source.h"
#include "core/base/aead.h"
#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/http/cookie.h"
#include "core/http/query.h"
#include "core/json/member.h"

namespace app {
namespace {

// The prefix the route strips before splitting the rest. For example,
// "/api/projects/p1/engineering/state" leaves "p1/engineering/state", which splits into three
// segments.
constexpr std::string_view kProjectsSlash = "/api/projects/";
// A single deadline, set once in previewEngineeringRoute, covers the job lookup, any login and
// every runtime read of one request.
constexpr auto kRelayTimeout = std::chrono::seconds(20);
// The bound counts bytes, not characters. An id of 200 bytes passes and one of 201 is refused.
constexpr size_t kMachineIDBytes = 200;
// On the first round, a 401 drops the stored cookie and forces a fresh login. A 401 on the second
// round ends the loop and reaches the caller as a read failure.
constexpr int kRounds = 2;

// Copies both views into strings so the error outlives the caller's buffers.
base::Error Refusal(int status, std::string_view code, std::string_view message) {
  return APIFailure(status, std::string(code), std::string(message));
}

// The machine id of `args`: exactly one text of 1 to kMachineIDBytes bytes that is no "." or
// ".." segment; empty when there is none.
std::string MachineArg(const json::Value* args) {
  // Missing args, a non-array, or an array of zero or two items all yield empty, which the route
  // turns into a 400.
  if (args == nullptr || !args->IsArray() || args->Arr().size() != 1) return "";
  const json::Value& id = args->Arr()[0];
  // An empty string passes this check but returns empty, so the route treats it as a missing
  // machine.
  if (!id.IsString() || id.Str().size() > kMachineIDBytes) return "";
  // The runtime would resolve a dot segment into another path than the machine's own.
  if (id.Str() == "." || id.Str() == "..") return "";
  return std::string(id.Str());
}

// True when the "compiler.jobs.get" reply names a live preview `job` of `project`.
bool LivePreview(const json::Value& reply, std::string_view job, std::string_view project) {
  const json::Value* j = json::MemberOf(&reply, "job");
  if (j == nullptr || !j->IsObject()) return false;
  const json::Value* preview = j->Find("preview");
  // A missing or non-boolean "stopped" counts as running; only a literal true marks the preview as
  // stopped.
  const json::Value* stopped = json::MemberOf(preview, "stopped");
  // The id and project must match exactly, so a job of another project cannot be reached through
  // this project's URL.
  return json::TextMember(*j, "id") == job && json::TextMember(*j, "projectId") == project &&
         json::TextMember(*j, "kind") == "preview" &&
         json::TextMember(*j, "status") == "succeeded" && preview != nullptr &&
         preview->IsObject() && !(stopped != nullptr && stopped->IsBool() && stopped->AsBool());
}

}  // namespace

// EscapePathSegment keeps the id as one segment of the runtime path. For example, "m1" gives
// "/api/admin/machines/m1/alarms/live".
std::string previewAlarmsPath(std::string_view machine) {
  return "/api/admin/machines/" + base::EscapePathSegment(machine) + "/alarms/live";
}

// Forwards one request through the Connector's "preview.http" call. The runtime's reply comes back
// as JSON with a status, headers and a base64 body, and the body is left undecoded here.
base::Result<EngineeringRoutes::RuntimeAnswer> EngineeringRoutes::relay(
    const base::Context& ctx, connectorSource& source, std::string_view job,
    std::string_view method, std::string_view path, std::string_view cookie,
    const std::string* body) {
  // The Cookie header is sent even when empty, as previewLogin does by passing "".
  json::Value headers = json::Value::NewObject(2);
  headers.Obj().Set("Content-Type", json::Value::String("application/json"));
  headers.Obj().Set("Cookie", json::Value::String(cookie));
  json::Value payload = json::Value::NewObject(5);
  payload.Obj().Set("id", json::Value::String(job));
  payload.Obj().Set("path", json::Value::String(path));
  payload.Obj().Set("method", json::Value::String(method));
  payload.Obj().Set("headers", std::move(headers));
  // Base64 carries arbitrary bytes inside the JSON payload. Without a body, no "body" member is
  // sent.
  if (body != nullptr) payload.Obj().Set("body", json::Value::String(base::Base64Encode(*body)));
  auto reply = source.call(ctx, "preview.http", payload);
  if (!reply) return std::unexpected(std::move(reply.error()));
  RuntimeAnswer out;
  // The status keeps RuntimeAnswer's default unless the reply holds a number that is exact as a
  // whole number; 200.5, for example, is ignored.
  const json::Value* status = json::MemberOf(&*reply, "status");
  if (status != nullptr && status->IsNumber()) {
    const projectsource::WholeNumber n = number(*status);
    if (n.exact) out.status = n.value;
  }
  const json::Value* lines = json::MemberOf(json::MemberOf(&*reply, "headers"), "set-cookie");
  if (lines != nullptr && lines->IsArray()) {
    for (const json::Value& line : lines->Arr()) {
      // Set-cookie entries that are not strings are skipped.
      if (line.IsString()) out.cookies.emplace_back(line.Str());
    }
  }
  // The whole reply is kept so previewRead can take "body" from it.
  out.answer = std::move(*reply);
  return out;
}

base::Result<std::string> EngineeringRoutes::previewLogin(const base::Context& ctx,
                                                          connectorSource& source,
                                                          std::string_view job,
                                                          const std::string& key) {
  // The login body is built from the configured credentials. On a 200 answer, the resulting Cookie
  // header is stored under `key` and reused by later reads.
  json::Value login = json::Value::NewObject(2);
  login.Obj().Set("username", json::Value::String(options_.PreviewUser));
  login.Obj().Set("password", json::Value::String(options_.PreviewPassword));
  auto body = jsonBytes(login);
  if (!body) return std::unexpected(std::move(body.error()));
  auto answer = relay(ctx, source, job, "POST", kPreviewLoginPath, "", &*body);
  // The wipe runs before the relay result is checked, so the serialized password is cleared on
  // every path.
  base::Wipe(*body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Any status other than 200, a redirect included, becomes the same 409 instead of the runtime's
  // own status.
  if (answer->status != 200) {
    return std::unexpected(Refusal(409, kCodePreviewAuthFailed, kMsgPreviewLoginFailed));
  }
  // Only the cookies parsed from Set-Cookie make up the header. A 200 that sets none gives an
  // empty header, a 409 and nothing stored.
  const std::vector<http::Cookie> cookies = http::ReadSetCookies(answer->cookies);
  std::string header = http::CookieHeader(cookies);
  if (header.empty()) {
    return std::unexpected(Refusal(409, kCodePreviewAuthFailed, kMsgPreviewNoSession));
  }
  jobs_.StorePreviewCookie(key, header);
  return header;
}

base::Result<json::Value> EngineeringRoutes::previewRead(const base::Context& ctx,
                                                         connectorSource& source,
                                                         std::string_view job,
                                                         std::string_view path) {
  // Without a configured login the relay has nothing to sign in with: it fails closed.
  if (options_.PreviewUser.empty() || options_.PreviewPassword.empty()) {
    return std::unexpected(Refusal(409, kCodePreviewAuthFailed, kMsgPreviewLoginFailed));
  }
  // Joining the Connector session ID and the job, as in "s1:<job>", gives each session its own
  // runtime cookie per preview.
  const std::string key = source.session().ID + ":" + std::string(job);
  std::optional<RuntimeAnswer> answer;
  for (int round = 1; round <= kRounds; ++round) {
    // On round two the cookie was just erased, so this lookup misses and logs in again, unless
    // another request has stored one in the meantime.
    std::optional<std::string> cookie = jobs_.PreviewCookie(key);
    if (!cookie) {
      auto fresh = previewLogin(ctx, source, job, key);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      cookie = std::move(*fresh);
    }
    auto got = relay(ctx, source, job, "GET", path, *cookie, nullptr);
    if (!got) return std::unexpected(std::move(got.error()));
    answer = std::move(*got);
    // Any status but 401, a 500 included, ends the loop.
    if (answer->status != 401) break;
    jobs_.ErasePreviewCookie(key);
  }
  // Here `answer` is always set, since each round either returns or assigns it.
  const json::Value* body = json::MemberOf(&answer->answer, "body");
  std::string bytes;
  // Base64 of N bytes has 4*ceil(N/3) characters, so size/4*3 is at most N+2. This estimate
  // rejects oversized bodies before decoding, and the exact check follows the decode.
  if (body == nullptr || !body->IsString() ||
      body->Str().size() / 4 * 3 > kPreviewAnswerBytes + 2 ||
      !base::Base64DecodeAppend(body->Str(), bytes) || bytes.size() > kPreviewAnswerBytes) {
    return std::unexpected(Refusal(502, kCodePreviewResponseInvalid, kMsgPreviewResponseInvalid));
  }
  // Even an error answer must carry a JSON object body, or the result is a 502.
  auto value = decodeJSON(bytes);
  if (!value || !value->IsObject()) {
    return std::unexpected(Refusal(502, kCodePreviewResponseInvalid, kMsgPreviewResponseInvalid));
  }
  // A runtime answer other than 200 becomes a 422 carrying the runtime's error.message when it
  // gives one.
  if (answer->status != 200) {
    std::string_view message = json::TextMember(value->Find("error"), "message");
    return std::unexpected(
        Refusal(422, kCodePreviewReadFailed, message.empty() ? kMsgPreviewReadFailed : message));
  }
  return std::move(*value);
}

bool EngineeringRoutes::previewEngineeringRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  // Without project writes the request falls through to the other routes.
  if (!options_.ProjectWrites || !path.starts_with(kProjectsSlash)) return false;
  const std::vector<std::string_view> segments =
      base::Split(path.substr(kProjectsSlash.size()), '/');
  // "p1/engineering/state/x" gives four segments and falls through.
  if (segments.size() != 3 || segments[1] != "engineering") return false;
  const std::string_view project = segments[0], what = segments[2];
  const bool state = what == "state";
  if (!state && what != "machineAlarmSnapshot") return false;
  // A wrong method or a bad project id claims the route and is refused here.
  if (r.method != (state ? "GET" : "POST") || !base::IsIdentifier(project)) {
    RefuseMethod(w);
    return true;
  }
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  // For "state" the preview id comes from the query; the snapshot branch overwrites it with the
  // body's "previewId".
  std::string job = http::QueryValue(r.raw_query, "previewId").value_or("");
  std::string runtime_path = kPreviewStatePath;
  if (!state) {
    auto body = decodeRequest(r, kPreviewBodyLimit);
    if (!body) {
      sendError(w, body.error());
      return true;
    }
    job = std::string(json::TextMember(*body, "previewId"));
    const std::string machine = MachineArg(json::MemberOf(&*body, "args"));
    // The machine argument is checked before the preview id, so a bad machine is a 400 even when
    // no preview is named.
    if (machine.empty()) {
      Refuse(w, 400, kCodeInvalidEngineeringArgs, kMsgInvalidMachineArg);
      return true;
    }
    // Without a preview, the snapshot answer is a 200 with an empty JSON value rather than an
    // error.
    if (job.empty()) {
      sendJSON(w, 200, json::Value());
      return true;
    }
    runtime_path = previewAlarmsPath(machine);
  }
  // A "state" request without previewId arrives here with "" and gets the 400.
  if (!base::IsUUID(job)) {
    Refuse(w, 400, kCodeInvalidPreviewID, kMsgInvalidPreviewID);
    return true;
  }
  const base::Context ctx = r.context.WithTimeout(kRelayTimeout);
  json::Value id = json::Value::NewObject(1);
  id.Obj().Set("id", json::Value::String(job));
  auto got = source->call(ctx, "compiler.jobs.get", id);
  if (!got) {
    sendError(w, got.error());
    return true;
  }
  // The job must belong to this project and be a succeeded, unstopped preview; otherwise the
  // answer is a 409.
  if (!LivePreview(*got, job, project)) {
    Refuse(w, 409, kCodePreviewNotLive, kMsgPreviewNotLiveHere);
    return true;
  }
  auto answer = previewRead(ctx, *source, job, runtime_path);
  if (!answer) {
    sendError(w, answer.error());
    return true;
  }
  if (state) {
    sendJSON(w, 200, *answer);
  } else {
    // Only the "snapshot" member is forwarded; when it is missing, an empty value is sent.
    const json::Value* snapshot = answer->Find("snapshot");
    sendJSON(w, 200, snapshot != nullptr ? *snapshot : json::Value());
  }
  return true;
}

}  // namespace app
