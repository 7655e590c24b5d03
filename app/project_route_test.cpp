/*
 * End-to-end tests of the local project routes, run against a live server and one fake Connector
 * agent. Every request carries the agent's session headers and the Connector project-storage
 * header, so the route works on the agent's own folder. Helpers parse and write JSON, walk nested
 * members and build a one-compiler catalog, which the fixture installs before any request is made.
 * The test creates a project, reads it back, then patches its name against the version the agent
 * holds, and checks the stored document after each step.
 */
#include "app/project_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/front.h"
#include "app/new_project.h"
#include "app/project_save.h"
#include "app/project_source.h"
#include "app/reply.h"
#include "app/testing/fixture.h"
#include "app/testing/live_ostrel.h"
#include "core/base/gzip.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/httpclient.h"

namespace app {
namespace {

using testing::LiveOstrel;
using testsupport::FakeConnector;
using testsupport::FakeProject;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using Behaviour = testsupport::FakeConnector::Behaviour;

// A parse failure is reported as a test failure but still yields null, so the test runs on and
// fails at its later checks.
json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// As with Parse: a write failure is reported and gives "".
std::string Text(const json::Value& v) {
  auto s = json::Write(v);
  EXPECT_TRUE(s.has_value());
  return s ? *s : "";
}

// The value at `keys` below `v`, or null.
json::Value Get(const json::Value& v, std::initializer_list<std::string_view> keys) {
  // Walks down one member per key and returns null at the first key that is missing. For example,
  // Get(v, {"project", "id"}) on {"project":{}} gives null.
  const json::Value* at = &v;
  for (std::string_view k : keys) {
    at = json::MemberOf(at, k);
    if (!at) return json::Value();
  }
  return *at;
}

// The answer parses `text` again on every call and dereferences the result, so `text` must be
// valid JSON.
Behaviour Answering(std::string text) {
  return Behaviour::Answer(
      [text](const json::Value&) { return base::Result<json::Value>(*json::Parse(text)); });
}

// A compiler entry that qualifies on "linux-amd64".
json::Value Compiler(std::string id = "vorn-quenn", std::string version = "1.0.0") {
  // The fixed fields come first. Id, version and a 64-character digest of 'a's are set afterwards,
  // so callers can vary the first two.
  json::Value e =
      Parse(R"({"available":true,"target":"web-linux-amd64",)"
            R"("supportedProjectFormats":[1],"protocolVersion":3,)"
            R"("createdAt":"2026-01-01T00:00:00Z",)"
            R"("managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}})");
  e.Obj().Set("id", json::Value::String(id));
  e.Obj().Set("version", json::Value::String(version));
  e.Obj().Set("digest", json::Value::String(std::string(64, 'a')));
  return e;
}

// Entries are moved into "toolchains". The default host is the platform named by the driver of the
// Compiler entry.
json::Value Catalog(std::vector<json::Value> entries, std::string host = "linux-amd64") {
  json::Value list = json::Value::NewArray();
  for (auto& e : entries) list.Arr().push_back(std::move(e));
  json::Value c = json::Value::NewObject();
  c.Obj().Set("toolchains", std::move(list));
  c.Obj().Set("hostPlatform", json::Value::String(host));
  return c;
}

// The live server, one agent, and the browser requests of the agent's session.
class Local : public ::testing::Test {
 protected:
  // Each test starts with one agent whose catalog holds the default compiler entry.
  explicit Local(connectorLimits limits = testing::FastLimits()) : o_(limits) {
    agent_ = o_.Agent();
    agent_->SetToolchains(Catalog({Compiler()}));
  }

  // Session headers come first, then the storage header and the JSON content type, and `extra`
  // last. Extra headers are added after these, not put in their place.
  HttpAnswer Call(std::string method, std::string target, std::string body = "",
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    HttpCall call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.headers = agent_->SessionHeaders();
    call.headers.emplace_back(kHeaderProjectStorage, kProjectStorageConnector);
    call.headers.emplace_back("Content-Type", "application/json");
    for (auto& h : extra) call.headers.push_back(std::move(h));
    call.body = std::move(body);
    return testsupport::Http(o_.address(), call);
  }

  // Creates a project through the route; its id.
  std::string Create(std::string name = "Linea 1") {
    // `name` goes into the body unescaped, so it must not contain characters that JSON would need
    // escaped.
    HttpAnswer a =
        Call("POST", "/api/projects", R"({"name":")" + name + R"(","directory":"C:/Progetti/x"})");
    EXPECT_EQ(a.status, 201) << a.body;
    // The id is taken from the reply's "project"."id".
    json::Value id = Get(Parse(a.body), {"project", "id"});
    return std::string(json::TextOf(&id));
  }
  // The stored document of project `id` in the agent's folder.
  json::Value Stored(const std::string& id) {
    auto p = agent_->Project(id);
    EXPECT_TRUE(p.has_value());
    return p ? Parse(*p->metadata.at("project.json")) : json::Value();
  }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
};

TEST_F(Local, CreateReadAndPatch) {
  // Surrounding spaces in the name check that creation trims it: the stored name must be "Linea
  // 1".
  std::string id = Create("  Linea 1 ");
  json::Value stored = Stored(id);
  EXPECT_EQ(json::TextMember(stored, "name"), "Linea 1");
  HttpAnswer read = Call("GET", "/api/projects/" + id);
  ASSERT_EQ(read.status, 200) << read.body;
  // A formatVersion of 1 in the read reply shows that the compiler lock was committed along with
  // the project.
  EXPECT_EQ(Text(Get(Parse(read.body), {"project", "toolchainLock", "formatVersion"})), "1");
  // The agent's current version is sent as sourceVersion. The single change records the stored
  // name as its before value and the new name as its after value.
  auto version = agent_->Project(id)->version;
  HttpAnswer patch = Call("PATCH", "/api/projects/" + id,
                          R"({"revision":0,"sourceVersion":")" + version +
                              R"(","changes":[{"path":["name"],"beforeExists":true,)"
                              R"("before":"Linea 1","afterExists":true,"after":"Linea 2"}]})");
  ASSERT_EQ(patch.status, 200) << patch.body;
  EXPECT_EQ(json::TextMember(Stored(id), "name"), "Linea 2");
}

}  // namespace
}  // namespace app
