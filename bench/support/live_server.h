// The real server with project writes on loopback and one fake Connector agent linked to it, for
// the benchmarks of the project routes, and browser requests of the agent's session.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/services/connector/connector_source.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "core/http/server.h"
#include "core/http/testing/recorder.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"
#include "tests/support/tempdir.h"

namespace benchsupport {

[[noreturn]] inline void Die(const char* what, const base::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message.c_str());
  std::abort();
}

class LiveServer {
 public:
  // `adjust`, when given, changes the options before the server starts.
  explicit LiveServer(
      const std::function<void(app::Options&, const testsupport::TempDir&)>& adjust = {}) {
    app::Options o;
    o.DataRoot = dir_.Join("data");
    o.ProjectWrites = true;
    if (adjust) adjust(o, dir_);
    auto made = app::New(std::move(o));
    if (!made) Die("app", made.error());
    app_ = std::move(*made);
    auto server = http::Server::Listen(
        "127.0.0.1:0",
        [a = app_.get()](http::ResponseWriter& w, http::Request& r) { a->ServeHTTP(w, r); });
    if (!server) Die("listen", server.error());
    server_ = std::move(*server);
    address_ = server_->Addr();
    serve_ = std::thread([this] { (void)server_->Serve(); });
    auto agent = testsupport::FakeConnector::Start(server_->Addr());
    if (!agent) Die("agent", agent.error());
    agent_ = std::move(*agent);
  }
  ~LiveServer() {
    agent_.reset();
    server_->Close();
    serve_.join();
    (void)app_->Close();
    server_.reset();
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  app::App& app() { return *app_; }
  const std::string& address() const { return address_; }
  testsupport::FakeConnector& agent() { return *agent_; }

  // Project `id`'s snapshot read through the hub for the agent's session, without a route.
  app::projectSnapshot Snapshot(const std::string& id) {
    auto r = http::test::NewRequest("GET", "/api/connectors");
    for (const auto& [k, v] : agent_->SessionHeaders()) r.req.header.Add(k, v);
    auto session = app::testing::Access::Hub(*app_)->session(r.req);
    if (!session) Die("session", session.error());
    app::connectorSource source(app::testing::Access::Hub(*app_), *session);
    json::Value payload = json::Value::NewObject();
    payload.Obj().Set("id", json::Value::String(id));
    auto s = source.snapshot(base::Context::Background(), "projects.read", payload);
    if (!s) Die("read", s.error());
    return std::move(*s);
  }

  // A request of the agent's session; a status other than `expect` stops the program.
  testsupport::HttpAnswer Call(std::string method, std::string target, std::string body,
                               std::vector<std::pair<std::string, std::string>> headers,
                               int expect = 200) {
    testsupport::HttpCall call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.headers = agent_->SessionHeaders();
    call.headers.emplace_back(app::kHeaderProjectStorage, app::kProjectStorageConnector);
    for (auto& h : headers) call.headers.push_back(std::move(h));
    call.body = std::move(body);
    // The bound of each read of the answer. Compiling the whole generated project takes many
    // seconds in a sanitizer tree, and a publication of it minutes under callgrind: a shorter
    // bound cut such answers off ("no complete answer") and stopped the run.
    call.wait_seconds = 1800;
    auto a = testsupport::Http(server_->Addr(), call);
    if (a.status != expect) {
      std::fprintf(stderr, "%s: %d %s %s\n", call.method.c_str(), a.status, a.error.c_str(),
                   a.body.substr(0, 300).c_str());
      std::abort();
    }
    return a;
  }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<http::Server> server_;
  std::thread serve_;
  std::string address_;
  std::unique_ptr<testsupport::FakeConnector> agent_;
};

}  // namespace benchsupport
