// Presence on a shared project of about 5 MB, through the real server and the fake Connector over
// loopback, its copy made by the checkout route.
// BM_PresenceUnchanged: a presence call with nothing changed. Floor (BM_UnchangedFloor): the same
// "projects.read" round trip made directly through the hub, plus reading and hashing the head's
// version bytes. Goal: within 1.5x the floor.
// BM_PresenceNewDraft: a presence call with a new draft of 10 changes. Floor (BM_DraftFloor): the
// first floor plus projectdoc::Apply and projectdoc::Diff of those changes on the document. Goal:
// within 2x the floor.
// BM_EightEditors: eight editors each polling every 2 s for 10 s, after each one's first call;
// reports the CPU share of the whole process (server, agents and clients).
// Each reports its wall time and the CPU time of the whole process.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/services/connector/connector_source.h"
#include "app/services/shared/shared_projects.h"
#include "app/testing/access.h"
#include "bench/support/generated_project.h"
#include "bench/support/live_server.h"
#include "core/base/hash.h"
#include "core/http/testing/recorder.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/apply.h"
#include "core/projectdoc/change.h"
#include "core/projectdoc/diff.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"

namespace {

using benchsupport::Die;

constexpr char kID[] = "plant-7";

const std::string& Document() { return benchsupport::FiveMegabyteProject(); }

base::Error Failed(const testsupport::HttpAnswer& a) {
  return base::Error{std::to_string(a.status) + " " + a.error + " " + a.body.substr(0, 300), 0, {}};
}

// The server with a shared store, the project published from its agent and one copy of it.
class Presence {
 public:
  Presence()
      : live_([](app::Options& o, const testsupport::TempDir& dir) {
          o.SharedRoot = dir.Join("shared");
          std::filesystem::create_directories(o.SharedRoot);
        }) {
    testsupport::FakeProject p;
    p.metadata["project.json"] = Document();
    p.metadata["toolchain.lock"] = std::nullopt;
    live_.agent().PutProject(kID, std::move(p));
    Post("/api/shared-projects/from-local", std::string(R"({"id":")") + kID + "\"}", 201);
    auto made = json::Parse(
        Post(std::string("/api/shared-projects/") + kID + "/checkout", R"({"path":"C:/P/c"})", 201)
            .body);
    if (!made) Die("checkout", made.error());
    copy_ = std::string(json::TextMember(made->Find("project"), "id"));
  }

  testsupport::HttpAnswer Post(const std::string& target, std::string body, int expect = 200) {
    return live_.Call("POST", target, std::move(body), {{"Content-Type", "application/json"}},
                      expect);
  }
  testsupport::HttpAnswer Poll(const std::string& extra = "") {
    return Post(std::string("/api/shared-projects/") + kID + "/presence",
                R"({"checkoutId":")" + copy_ + "\"" + extra + "}");
  }
  // The copy's snapshot through the hub, and the head's version bytes read and hashed.
  void Floor() {
    benchmark::DoNotOptimize(live_.Snapshot(copy_).Files.size());
    app::SharedProjects& shared = app::testing::Access::SharedOf(live_.app());
    auto head = shared.readSharedHead(kID);
    if (!head) Die("head", head.error());
    auto bytes = shared.sharedVersionBytes(head->Version, kID);
    if (!bytes) Die("bytes", bytes.error());
    benchmark::DoNotOptimize(base::Sha256Hex(*bytes));
  }
  benchsupport::LiveServer& live() { return live_; }
  const std::string& copy() const { return copy_; }

 private:
  benchsupport::LiveServer live_;
  std::string copy_;
};

// Ten changes of machine names, their texts carrying `round`.
std::string TenChanges(const json::Value& doc, int round) {
  std::string out = "[";
  const json::Value* machines = doc.Find("machines");
  for (size_t i = 0; machines && i < 10 && i < machines->Arr().size(); ++i) {
    if (i) out += ",";
    out += R"({"path":["machines","@)" + std::string(json::TextMember(machines->Arr()[i], "id")) +
           R"(","name"],"afterExists":true,"after":"m)" + std::to_string(round) + "-" +
           std::to_string(i) + "\"}";
  }
  return out + "]";
}

void BM_UnchangedFloor(benchmark::State& state) {
  Presence p;
  for (auto _ : state) p.Floor();
}
BENCHMARK(BM_UnchangedFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PresenceUnchanged(benchmark::State& state) {
  Presence p;
  p.Poll();
  for (auto _ : state) benchmark::DoNotOptimize(p.Poll().body.size());
}
BENCHMARK(BM_PresenceUnchanged)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_DraftFloor(benchmark::State& state) {
  Presence p;
  auto doc = json::Parse(Document());
  if (!doc) Die("parse", doc.error());
  int round = 0;
  for (auto _ : state) {
    p.Floor();
    auto changes = projectdoc::UnmarshalChanges(TenChanges(*doc, ++round));
    if (!changes) Die("changes", changes.error());
    auto applied = projectdoc::Apply(*doc, *changes, false);
    if (!applied || !*applied) Die("apply", applied ? base::Error{"gone", 0, {}} : applied.error());
    auto diff = projectdoc::Diff(*doc, **applied);
    if (!diff) Die("diff", diff.error());
    benchmark::DoNotOptimize(diff->size());
  }
}
BENCHMARK(BM_DraftFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PresenceNewDraft(benchmark::State& state) {
  Presence p;
  auto doc = json::Parse(Document());
  if (!doc) Die("parse", doc.error());
  p.Poll();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string extra = R"(,"changes":)" + TenChanges(*doc, ++round);
    state.ResumeTiming();
    auto a = p.Poll(extra);
    if (a.body.find("\"dirty\"") != std::string::npos) Die("self", Failed(a));  // never listed
  }
}
BENCHMARK(BM_PresenceNewDraft)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

double ProcessCPUSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A POST of `agent`'s session; a status other than `expect` stops the program.
testsupport::HttpAnswer PostAs(const std::string& address, testsupport::FakeConnector& agent,
                               std::string target, std::string body, int expect) {
  testsupport::HttpCall call;
  call.method = "POST";
  call.target = std::move(target);
  call.headers = agent.SessionHeaders();
  call.headers.emplace_back(app::kHeaderProjectStorage, app::kProjectStorageConnector);
  call.headers.emplace_back("Content-Type", "application/json");
  call.body = std::move(body);
  auto a = testsupport::Http(address, call);
  if (a.status != expect) Die("POST", Failed(a));
  return a;
}

// Eight editors, each with its own agent and copy, polling every 2 s for 10 s.
void BM_EightEditors(benchmark::State& state) {
  Presence p;
  struct Editor {
    std::unique_ptr<testsupport::FakeConnector> agent;
    std::string copy;
  };
  std::vector<Editor> editors;
  for (int i = 0; i < 8; ++i) {
    auto agent = testsupport::FakeConnector::Start(p.live().address());
    if (!agent) Die("agent", agent.error());
    Editor e{std::move(*agent), ""};
    auto a = PostAs(p.live().address(), *e.agent,
                    std::string("/api/shared-projects/") + kID + "/checkout",
                    R"({"path":"C:/P/e)" + std::to_string(i) + "\"}", 201);
    auto made = json::Parse(a.body);
    if (!made) Die("checkout", made.error());
    e.copy = std::string(json::TextMember(made->Find("project"), "id"));
    editors.push_back(std::move(e));
  }
  // Each editor's first call computes its status; the share measured is that of steady polling.
  for (Editor& e : editors) {
    PostAs(p.live().address(), *e.agent, std::string("/api/shared-projects/") + kID + "/presence",
           R"({"checkoutId":")" + e.copy + "\"}", 200);
  }
  for (auto _ : state) {
    const double cpu = ProcessCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (Editor& e : editors) {
      threads.emplace_back([&] {
        for (int round = 0; round < 5; ++round) {
          const auto due = start + std::chrono::seconds(2 * round);
          std::this_thread::sleep_until(due);
          PostAs(p.live().address(), *e.agent,
                 std::string("/api/shared-projects/") + kID + "/presence",
                 R"({"checkoutId":")" + e.copy + "\"}", 200);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::this_thread::sleep_until(start + std::chrono::seconds(10));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_share_pct"] = 100 * (ProcessCPUSeconds() - cpu) / wall;
  }
}
BENCHMARK(BM_EightEditors)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
