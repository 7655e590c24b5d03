// The live server with one fake Connector agent, and browser requests of the agent's session to
// the local project routes: the fixture of the project archive, export and copy tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/services/projects/project_source.h"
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
                               const std::string& type = "application/json") {
    return o_.ProjectCall(*agent_, std::move(method), std::move(target), std::move(body), type);
  }

  LiveOstrel o_;
  std::unique_ptr<testsupport::FakeConnector> agent_;
};

}  // namespace app::testing
