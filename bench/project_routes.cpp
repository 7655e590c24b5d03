// The local project routes through the real server and the fake Connector over loopback: GET of a
// generated project of about 5 MB (answered gzip-compressed), and a PATCH of one change to it.
// The floor, measured in the same run: one projectsource::Parse, one app::jsonBytes and one gzip
// level 1 of the same document. Goal: GET within 2x the floor, PATCH within 4x. Each reports its
// wall time and the CPU time of the whole process (server, agent and client threads), which a
// loaded machine disturbs less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/services/connector_source.h"
#include "app/services/project_source.h"
#include "app/services/reply.h"
#include "app/testing/access.h"
#include "bench/support/generated_project.h"
#include "bench/support/live_server.h"
#include "core/archive/gzip.h"
#include "core/http/server.h"
#include "core/http/testing/recorder.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/projectsource/source.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"
#include "tests/support/tempdir.h"

namespace {

using benchsupport::Die;

constexpr char kID[] = "plant-7";

const std::string& Document() {
  static const std::string text = benchsupport::GeneratedProject(20, 2, 280, 80);
  return text;
}

// The live server, and its agent holding the project.
class Routes {
 public:
  Routes() {
    testsupport::FakeProject p;
    p.metadata["project.json"] = Document();
    p.metadata["toolchain.lock"] = std::nullopt;
    live_.agent().PutProject(kID, std::move(p));
  }

  testsupport::HttpAnswer Call(std::string method, std::string body = "") {
    return live_.Call(std::move(method), std::string("/api/projects/") + kID, std::move(body),
                      {{"Content-Type", "application/json"}, {"Accept-Encoding", "gzip"}});
  }
  std::string Version() { return live_.agent().Project(kID)->version; }
  // The project's snapshot read through the hub, without the route.
  void Read() {
    auto r = http::test::NewRequest("GET", "/api/connectors");
    for (const auto& [k, v] : live_.agent().SessionHeaders()) r.req.header.Add(k, v);
    auto session = app::testing::Access::Hub(live_.app())->session(r.req);
    if (!session) Die("session", session.error());
    app::connectorSource source(app::testing::Access::Hub(live_.app()), *session);
    json::Value id = json::Value::NewObject();
    id.Obj().Set("id", json::Value::String(kID));
    auto s = source.snapshot(base::Context::Background(), "projects.read", id);
    if (!s) Die("read", s.error());
    benchmark::DoNotOptimize(s->Metadata.size());
  }

 private:
  benchsupport::LiveServer live_;
};

void BM_Floor(benchmark::State& state) {
  auto doc = json::Parse(Document());
  if (!doc) Die("parse", doc.error());
  for (auto _ : state) {
    auto parsed = projectsource::Parse(*doc);
    if (!parsed) Die("projectsource", parsed.error());
    auto bytes = app::jsonBytes(*parsed);
    if (!bytes) Die("jsonBytes", bytes.error());
    auto gz = archive::Gzip(*bytes, 1);
    if (!gz) Die("gzip", gz.error());
    benchmark::DoNotOptimize(gz->size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Not a goal: what the Connector link alone takes to bring the snapshot in.
void BM_ConnectorRead(benchmark::State& state) {
  Routes routes;
  for (auto _ : state) routes.Read();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_ConnectorRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Get(benchmark::State& state) {
  Routes routes;
  for (auto _ : state) {
    auto a = routes.Call("GET");
    if (a.Header("Content-Encoding") != "gzip") Die("GET", base::Error{"not compressed", 0, {}});
    benchmark::DoNotOptimize(a.body.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_Get)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One change of the name, on the revision and version the last save answered.
void BM_Patch(benchmark::State& state) {
  Routes routes;
  int64_t revision = 42;
  std::string version = routes.Version();
  std::string name = "Linea imbottigliamento";
  for (auto _ : state) {
    std::string next = name == "Linea imbottigliamento" ? "Linea due" : "Linea imbottigliamento";
    auto a = routes.Call(
        "PATCH", R"({"revision":)" + std::to_string(revision) + R"(,"sourceVersion":")" + version +
                     R"(","changes":[{"path":["name"],"beforeExists":true,)"
                     R"("before":")" +
                     name + R"(","afterExists":true,"after":")" + next + R"("}]})");
    state.PauseTiming();
    auto reply = json::Parse(a.body);
    if (!reply) Die("reply", reply.error());
    const json::Value* saved = reply->Find("metadata");
    version = json::TextMember(saved->Find("location"), "version");
    ++revision;
    name = next;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_Patch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
