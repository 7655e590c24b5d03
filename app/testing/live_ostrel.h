// For the Connector tests: the application with project writes behind a real HTTP server on
// loopback, with a hub whose waits are short and whose clock the test can move.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/services/connector/connector.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "core/http/testing/recorder.h"
#include "core/http/testing/testclient.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace app::testing {

// For tests: a short wait for a link that is gone (an offline answer comes fast), and call time
// limits that only end a hung call, far beyond what an answer takes on a busy machine. A test of
// a call's time limit sets its own.
inline ConnectorLimits FastLimits() {
  ConnectorLimits l;
  l.link_wait = std::chrono::seconds(1);
  l.call_timeout = std::chrono::seconds(60);
  l.preview_timeout = std::chrono::seconds(60);
  return l;
}

class LiveOstrel {
 public:
  // `adjust` may change the options (a shared store, say) before the application is built.
  explicit LiveOstrel(
      ConnectorLimits limits = FastLimits(),
      const std::function<void(Options&, const testsupport::TempDir&)>& adjust = {}) {
    Options o;
    o.DataRoot = dir_.Join("data");
    o.ProjectWrites = true;
    if (adjust) adjust(o, dir_);
    auto made = New(std::move(o));
    EXPECT_THAT(made, testsupport::IsOk());
    if (!made) return;
    app_ = std::move(*made);
    Access::Hub(*app_) = std::make_shared<connectorHub>(&app_->Platform().Log, limits, [this] {
      return base::Clock::now() + std::chrono::seconds(skew_.load());
    });
    server_ = std::make_unique<http::testclient::Running>(
        [a = app_.get()](http::ResponseWriter& w, http::Request& r) { a->ServeHTTP(w, r); });
  }
  ~LiveOstrel() {
    // The shutdown order of the program: the servers stop, then the application closes.
    if (server_) (void)server_->Stop();
    if (app_) (void)app_->Close();
    server_.reset();
  }

  App& app() { return *app_; }
  connectorHub& hub() { return *Access::Hub(*app_); }
  std::string address() const { return server_->addr(); }
  // Moves the hub's clock forward.
  void Advance(std::chrono::seconds d) { skew_ += d.count(); }
  std::string Log() const { return dir_.ReadFile("data/logs/app.log"); }

  // A fake agent with a session of this server.
  std::unique_ptr<testsupport::FakeConnector> Agent(testsupport::FakeConnectorOptions o = {}) {
    auto agent = testsupport::FakeConnector::Start(address(), std::move(o));
    EXPECT_THAT(agent, testsupport::IsOk());
    return agent ? std::move(*agent) : nullptr;
  }
  // A browser request of `agent`'s session to the local project routes: `body` of `type` (none
  // when empty) and the `extra` headers.
  testsupport::HttpAnswer ProjectCall(const testsupport::FakeConnector& agent, std::string method,
                                      std::string target, std::string body = "",
                                      const std::string& type = "application/json",
                                      std::vector<std::pair<std::string, std::string>> extra = {}) {
    testsupport::HttpCall call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.headers = agent.SessionHeaders();
    call.headers.emplace_back(kHeaderProjectStorage, kProjectStorageConnector);
    if (!type.empty()) call.headers.emplace_back("Content-Type", type);
    for (auto& h : extra) call.headers.push_back(std::move(h));
    call.body = std::move(body);
    return testsupport::Http(address(), call);
  }
  // The session record as a browser.req with `agent`'s headers finds it.
  connectorSession Session(const testsupport::FakeConnector& agent) {
    auto r = http::test::NewRequest("GET", "/api/connectors");
    for (const auto& [k, v] : agent.SessionHeaders()) r.req.header.Add(k, v);
    auto s = hub().session(r.req);
    EXPECT_THAT(s, testsupport::IsOk());
    return s ? *s : connectorSession{};
  }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<http::testclient::Running> server_;
  std::atomic<int64_t> skew_{0};  // seconds
};

}  // namespace app::testing
