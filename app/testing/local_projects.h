// The live server with one fake Connector agent, and browser requests of the agent's session to
// the local project routes: the fixture of the project archive, export and copy tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/project_source.h"
#include "app/testing/compilers.h"
#include "app/testing/fixture.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "tests/support/httpclient.h"

namespace app::testing {

class LocalProjects : public AppTest {
 protected:
  LocalProjects() : agent_(o_.Agent()) { agent_->SetToolchains(Catalog({Compiler()})); }

  // A request of the agent's session with `body` of `type`.
  testsupport::HttpAnswer Call(std::string method, std::string target, std::string body = "",
                               std::string type = "application/json") {
    testsupport::HttpCall call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.headers = agent_->SessionHeaders();
    call.headers.emplace_back(kHeaderProjectStorage, kProjectStorageConnector);
    call.headers.emplace_back("Content-Type", std::move(type));
    call.body = std::move(body);
    return testsupport::Http(o_.address(), call);
  }

  LiveOstrel o_;
  std::unique_ptr<testsupport::FakeConnector> agent_;
};

}  // namespace app::testing
