// The Connector link through the real server and the fake agent over loopback: round trips of a
// small typed call, and a commit of one 40 MiB file with and without permessage-deflate, beside
// the floor of the same bytes (base64 and SHA-256, plus deflate for the compressed link) in one
// thread.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/services/connector/connector_source.h"
#include "app/testing/access.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/http/server.h"
#include "core/http/testing/recorder.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/tempdir.h"

namespace {

constexpr size_t kFileBytes = 40 << 20;

// Compressed images and archives make up most of a project's files: incompressible bytes.
const std::string& File() {
  static const std::string data = [] {
    std::string s(kFileBytes, '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(s.data() + i, &v, 8);
    }
    return s;
  }();
  return data;
}

// The server with project writes on loopback, and one linked agent.
class Link {
 public:
  explicit Link(bool deflate) {
    app::Options o;
    o.DataRoot = dir_.Join("data");
    o.ProjectWrites = true;
    app_ = std::move(*app::New(std::move(o)));
    server_ = std::move(*http::Server::Listen(
        "127.0.0.1:0",
        [a = app_.get()](http::ResponseWriter& w, http::Request& r) { a->ServeHTTP(w, r); }));
    serve_ = std::thread([this] { (void)server_->Serve(); });
    testsupport::FakeConnectorOptions opts;
    opts.deflate = deflate;
    auto agent = testsupport::FakeConnector::Start(server_->Addr(), opts);
    if (!agent) {
      std::fprintf(stderr, "agent: %s\n", agent.error().message.c_str());
      std::abort();
    }
    agent_ = std::move(*agent);
    auto r = http::test::NewRequest("GET", "/api/connectors");
    for (const auto& [k, v] : agent_->SessionHeaders()) r.req.header.Add(k, v);
    session_ = *SharedHub()->session(r.req);
  }
  ~Link() {
    agent_.reset();
    server_->Close();
    serve_.join();
    (void)app_->Close();
    server_.reset();
  }

  app::connectorHub& hub() { return *SharedHub(); }
  const app::connectorSession& session() const { return session_; }
  testsupport::FakeConnector& agent() { return *agent_; }
  app::connectorSource source() { return app::connectorSource(SharedHub(), session_); }

 private:
  std::shared_ptr<app::connectorHub>& SharedHub() { return app::testing::Access::Hub(*app_); }

  testsupport::TempDir dir_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<http::Server> server_;
  std::thread serve_;
  std::unique_ptr<testsupport::FakeConnector> agent_;
  app::connectorSession session_;
};

void BM_RoundTrip(benchmark::State& state) {
  Link link(state.range(0) != 0);
  link.agent().On("projects.presence",
                  testsupport::FakeConnector::Behaviour::Answer([](const json::Value&) {
                    json::Value v = json::Value::NewObject();
                    v.Obj().Set("editors", json::Value::Int(1));
                    return base::Result<json::Value>(v);
                  }));
  json::Value payload = json::Value::NewObject();
  payload.Obj().Set("id", json::Value::String("project-1"));
  for (auto _ : state) {
    auto r =
        link.hub().call(base::Context::Background(), link.session(), "projects.presence", payload);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip)->ArgName("deflate")->Arg(0)->Arg(1)->UseRealTime();

// An agent whose own work stays out of the figure: each chunk's payload text is hashed, as a
// real agent would at least read it, then dropped, neither read into a tree nor recorded; the
// commit writes nothing, so the project read back afterwards is the one the next round starts
// from.
void HashAndDrop(testsupport::FakeConnector& agent) {
  agent.On("projects.writeChunk",
           testsupport::FakeConnector::Behaviour::AnswerText([](std::string_view payload) {
             benchmark::DoNotOptimize(base::Sha256(payload));
             return base::Result<json::Value>(json::Value());
           }));
  agent.On("projects.commit", testsupport::FakeConnector::Behaviour::Answer([](const json::Value&) {
             return base::Result<json::Value>(json::Value());
           }));
}

void BM_Commit40MiB(benchmark::State& state) {
  Link link(state.range(0) != 0);
  testsupport::FakeProject p;
  p.metadata["project.json"] = R"({"name":"Linea"})";
  link.agent().PutProject("p1", p);
  HashAndDrop(link.agent());
  app::connectorSource source = link.source();
  json::Value read = json::Value::NewObject();
  read.Obj().Set("id", json::Value::String("p1"));
  const std::map<std::string, std::string> contents{{"media/archive.bin", File()}};
  for (auto _ : state) {
    state.PauseTiming();
    link.agent().ClearCalls();
    auto base = source.snapshot(base::Context::Background(), "projects.read", read);
    state.ResumeTiming();
    auto r = source.commit(base::Context::Background(), "p1", base->Metadata, contents, *base);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Commit40MiB)
    ->ArgName("deflate")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The floor: what the commit cannot avoid doing with the bytes, in one thread.
void BM_Floor(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  const std::string& data = File();
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::Sha256(data));
    for (size_t off = 0; off < data.size(); off += app::kChunkBytes) {
      std::string text = base::Base64Encode(std::string_view(data).substr(off, app::kChunkBytes));
      if (compress) {
        // The link's compressor: raw deflate at the fastest level with a small memory level.
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, text.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(text.data());
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(out);
      }
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Floor)->ArgName("deflate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
