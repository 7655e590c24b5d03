// The update screen's status read with 100 active jobs across four fake Connectors: every GET
// refreshes all of them through their Connectors, four calls at a time. The floor is the same
// 100 "compiler.jobs.get" calls made directly through the hub, four at a time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services/connector/connector.h"
#include "app/services/devices/jobs.h"
#include "app/testing/access.h"
#include "bench/support/live_server.h"
#include "core/base/random.h"
#include "core/http/testing/recorder.h"
#include "tests/support/connector/fake_connector.h"

namespace {

constexpr int kAgents = 4;
constexpr int kJobs = 100;
constexpr int kParallel = 4;

json::Value Job(const std::string& id) {
  json::Value j = json::Value::NewObject();
  j.Obj().Set("id", json::Value::String(id));
  j.Obj().Set("projectId", json::Value::String("p1"));
  j.Obj().Set("kind", json::Value::String("build"));
  j.Obj().Set("status", json::Value::String("running"));
  return j;
}

// The server on loopback, four linked agents and 100 running jobs spread over them.
class Screen {
 public:
  Screen() {
    auto& hub = *app::testing::Access::Hub(server_.app());
    for (int i = 0; i < kAgents; ++i) {
      auto agent = testsupport::FakeConnector::Start(server_.address());
      if (!agent) benchsupport::Die("agent", agent.error());
      auto r = http::test::NewRequest("GET", "/api/connectors");
      for (const auto& [k, v] : (*agent)->SessionHeaders()) r.req.header.Add(k, v);
      sessions_.push_back(*hub.session(r.req));
      agents_.push_back(std::move(*agent));
    }
    for (int i = 0; i < kJobs; ++i) {
      const std::string id = base::NewUUID();
      const int owner = i % kAgents;
      agents_[owner]->PutJob(Job(id));
      json::Value reply = json::Value::NewObject();
      reply.Obj().Set("job", Job(id));
      auto s = app::testing::Access::Jobs(server_.app())
                   .rememberJobs(sessions_[owner].ID, "p1", reply, nullptr);
      if (!s) benchsupport::Die("jobs", s.error());
      jobs_.emplace_back(owner, id);
    }
  }

  // One status read; its status code.
  int Read() {
    auto t = http::test::NewRequest("GET", "/api/ostrel/updates");
    http::test::Recorder w;
    server_.app().ServeHTTP(w, t.req);
    return w.status;
  }
  // The 100 calls through the hub, four at a time; the number that failed.
  int Floor() {
    auto& hub = *app::testing::Access::Hub(server_.app());
    std::atomic<int> next{0}, failed{0};
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < kParallel; ++w) {
        workers.emplace_back([&] {
          for (int i; (i = next++) < kJobs;) {
            json::Value payload = json::Value::NewObject();
            payload.Obj().Set("id", json::Value::String(jobs_[i].second));
            auto r = hub.call(base::Context::Background(), sessions_[jobs_[i].first],
                              "compiler.jobs.get", payload);
            if (!r) ++failed;
          }
        });
      }
    }
    return failed;
  }

 private:
  benchsupport::LiveServer server_;
  std::vector<std::unique_ptr<testsupport::FakeConnector>> agents_;
  std::vector<app::connectorSession> sessions_;
  std::vector<std::pair<int, std::string>> jobs_;
};

Screen& Shared() {
  static Screen* s = new Screen();
  return *s;
}

void BM_StatusRead(benchmark::State& state) {
  Screen& s = Shared();
  for (auto _ : state) {
    if (s.Read() != 200) state.SkipWithError("status read failed");
  }
}
BENCHMARK(BM_StatusRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FloorHubCalls(benchmark::State& state) {
  Screen& s = Shared();
  for (auto _ : state) {
    if (s.Floor() != 0) state.SkipWithError("hub call failed");
  }
}
BENCHMARK(BM_FloorHubCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
