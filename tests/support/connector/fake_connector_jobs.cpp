// The fake agent's compiler and Manager jobs: an in-memory list that the job operations create,
// list, get, cancel and remove.
#include <algorithm>

#include "core/base/random.h"
#include "core/json/member.h"
#include "core/rpc/message.h"
#include "tests/support/connector/fake_connector.h"

namespace testsupport {
namespace {

json::Value Text(std::string_view s) { return json::Value::String(s); }

json::Value ObjectOf(std::string_view key, json::Value v) {
  json::Value o = json::Value::NewObject();
  o.Obj().Set(key, std::move(v));
  return o;
}

bool IsManager(const json::Value& job) {
  return json::TextMember(job, "kind").starts_with("manager-");
}

}  // namespace

void FakeConnector::SetCompiler(bool running, bool installed) {
  std::lock_guard lock(mu_);
  compiler_running_ = running;
  compiler_installed_ = installed;
}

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

json::Value FakeConnector::Job(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const json::Value& j : jobs_) {
    if (json::TextMember(j, "id") == id) return j.Clone();
  }
  return json::Value();
}

std::optional<base::Result<json::Value>> FakeConnector::AnswerJobs(const std::string& operation,
                                                                   const json::Value& payload) {
  if (operation == "opcua-read") {
    // The calls record the prepared request; the answer names its operation.
    return ObjectOf("read", Text(json::TextMember(payload, "operation")));
  }
  const bool manager = operation.starts_with("manager.jobs.");
  if (!manager && operation != "compiler.status" && operation != "compiler.preview.draft" &&
      !operation.starts_with("compiler.jobs.")) {
    return std::nullopt;
  }
  const std::string verb = operation.substr(operation.rfind('.') + 1);
  std::lock_guard lock(mu_);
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
    for (std::string_view key : {"projectId", "profileId", "kind", "mode", "controlPolicy"}) {
      if (const json::Value* v = payload.Find(key)) job.Obj().Set(key, *v);
    }
    // A Manager job takes its kind from the engineer's selection.
    if (const json::Value* kind = json::MemberOf(payload.Find("selection"), "kind")) {
      job.Obj().Set("kind", *kind);
    }
    job.Obj().Set("status", Text("queued"));
    if (json::TextMember(payload, "kind") == "preview") {
      job.Obj().Set("preview", ObjectOf("stopped", json::Value::Bool(false)));
    }
    jobs_.push_back(job);
    return ObjectOf("job", job.Clone());
  }
  if (verb != "get" && verb != "cancel" && verb != "remove" && verb != "draft") {
    return std::unexpected(rpc::FailureError({"", "unknown operation " + operation}));
  }
  const std::string_view id = json::TextMember(payload, "id");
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
    std::string_view status = json::TextMember(*it, "status");
    if (status == "queued" || status == "running") it->Obj().Set("status", Text("cancelled"));
  }
  return ObjectOf("job", it->Clone());
}

}  // namespace testsupport
