// The local project routes through the real server and the fake Connector over loopback: GET of a
// generated project of about 5 MB (answered gzip-compressed), and a PATCH of one change to it.
// BM_BusySaves: sixteen sessions saving such projects at once, then quiet; it reports the CPU per
// save and the resident memory at the peak, at the end of the burst and three seconds later. Its
// agents keep no log of the calls they served, so what stays is the server's, the agents'
// projects and the links' own.
// Goal: back within twice the memory of one session's saves in a few seconds, with no more CPU
// per save. Run with VO_DEFAULT_ALLOCATOR=1 for the allocator as glibc leaves it.
// The floor, measured in the same run: one json::Parse, one app::jsonBytes and one gzip level 1 of
// the same document, with no compile: what reading and answering the bytes cannot go below.
// BM_Floor takes the generated text as the agent stores it, BM_FloorOfReply the reply GET
// answers, which is what the goals measure against: the normalised form is larger, and a saved
// project is stored in it. Goals: GET of an unchanged project within 2x the floor; PATCH of one
// change to one machine within 4x the floor plus that machine's compile (BM_OneMachineCompile).
// GET after a change of the component library compiles every draft again. Each reports its wall
// time and the CPU time of the whole process (server, agent and client threads), which a loaded
// machine disturbs less, and what the memo of draft results holds, kept and compiled.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/services/api/reply.h"
#include "app/services/connector/connector_source.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "bench/support/allocator/allocator.h"
#include "bench/support/generated_project.h"
#include "bench/support/live_server.h"
#include "core/archive/gzip.h"
#include "core/authoring/componentlibrary.h"
#include "core/authoring/draftentry.h"
#include "core/authoring/icons.h"
#include "core/http/server.h"
#include "core/http/testing/recorder.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"
#include "tests/support/tempdir.h"

namespace {

using benchsupport::Die;

constexpr char kID[] = "plant-7";

const std::string& Document() { return benchsupport::FiveMegabyteProject(); }

// The memo of draft results, in the counters of `state`: its size and bound, and how many drafts
// it answered and compiled since `since`.
void MemoCounters(benchmark::State& state, const projectsource::DraftMemo::Stats& since) {
  const projectsource::DraftMemo::Stats now = app::projectDraftMemo().Statistics();
  state.counters["memo_MB"] = static_cast<double>(now.bytes) / (1 << 20);
  state.counters["memo_bound_MB"] = static_cast<double>(now.max_bytes) / (1 << 20);
  state.counters["memo_entries"] = static_cast<double>(now.entries);
  state.counters["drafts_compiled"] = benchmark::Counter(
      static_cast<double>(now.misses - since.misses), benchmark::Counter::kAvgIterations);
  state.counters["drafts_kept"] = benchmark::Counter(static_cast<double>(now.hits - since.hits),
                                                     benchmark::Counter::kAvgIterations);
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
  // Replaces the project the agent holds, as another program writing its file would.
  void Put(const std::string& document) {
    testsupport::FakeProject p;
    p.metadata["project.json"] = document;
    p.metadata["toolchain.lock"] = std::nullopt;
    live_.agent().PutProject(kID, std::move(p));
  }
  // The project's snapshot read through the hub, without the route.
  void Read() { benchmark::DoNotOptimize(live_.Snapshot(kID).Metadata.size()); }
  // A PATCH of the one change of `path` from `before` to `after` (JSON texts), on the revision and
  // version the last save answered; the reply is read with the timing paused.
  void Save(benchmark::State* state, std::string_view path, const std::string& before,
            const std::string& after) {
    if (version_.empty()) version_ = Version();
    auto a = Call("PATCH", R"({"revision":)" + std::to_string(revision_) + R"(,"sourceVersion":")" +
                               version_ + R"(","changes":[{"path":)" + std::string(path) +
                               R"(,"beforeExists":true,"before":)" + before +
                               R"(,"afterExists":true,"after":)" + after + "}]}");
    if (state) state->PauseTiming();
    auto reply = json::Parse(a.body);
    if (!reply) Die("reply", reply.error());
    version_ = json::TextMember(reply->Find("metadata")->Find("location"), "version");
    ++revision_;
    if (state) state->ResumeTiming();
  }

 private:
  benchsupport::LiveServer live_;
  int64_t revision_ = 42;
  std::string version_;
};

// The text of the reply GET answers for the project, made once through the live server.
const std::string& ReplyText() {
  static const std::string reply = [] {
    Routes routes;
    auto plain = archive::Gunzip(routes.Call("GET").body, 64 << 20);
    if (!plain) Die("gunzip", plain.error());
    return std::move(*plain);
  }();
  return reply;
}

// What reading and answering `text` cannot go below: one parse, one compact write, one gzip.
void Floor(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = json::Parse(text);
    if (!parsed) Die("parse", parsed.error());
    auto bytes = app::jsonBytes(*parsed);
    if (!bytes) Die("jsonBytes", bytes.error());
    auto gz = archive::Gzip(*bytes, 1);
    if (!gz) Die("gzip", gz.error());
    benchmark::DoNotOptimize(gz->size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The document is made before the timing: its making is no part of the floor.
void BM_Floor(benchmark::State& state) { Floor(state, Document()); }
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same floor over the bytes GET answers: the normalised project fills in what the generated
// one leaves to its defaults, so the reply is about half as large again as the stored text, and a
// save stores and reads back that form.
void BM_FloorOfReply(benchmark::State& state) {
  Floor(state, ReplyText());
  state.counters["reply_MB"] = static_cast<double>(ReplyText().size()) / (1 << 20);
  state.counters["stored_MB"] = static_cast<double>(Document().size()) / (1 << 20);
}
BENCHMARK(BM_FloorOfReply)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One machine's compile on its own: the draft entry of the machine that BM_PatchMachine changes,
// with the document's parsed component library and icons.
void BM_OneMachineCompile(benchmark::State& state) {
  auto doc = json::Parse(Document());
  if (!doc) Die("parse", doc.error());
  auto library = authoring::ParseBuilderComponentLibrary(*doc->Find("builderComponents"));
  if (!library) Die("library", library.error());
  auto icons = authoring::ParseIconLibrary(*doc->Find("iconLibrary"));
  if (!icons) Die("icons", icons.error());
  const json::Value& draft = *doc->Find("machines")->Arr()[3].Find("config");
  for (auto _ : state) {
    auto r = authoring::ParseDraftWithResources(draft, *library, *icons);
    if (!r) Die("draft", r.error());
    benchmark::DoNotOptimize(r->Config);
  }
}
BENCHMARK(BM_OneMachineCompile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Not a goal: what the Connector link alone takes to bring the snapshot in.
void BM_ConnectorRead(benchmark::State& state) {
  Routes routes;
  for (auto _ : state) routes.Read();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_ConnectorRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The project as the server saw it last: a GET before the timing reads it once.
void BM_Get(benchmark::State& state) {
  Routes routes;
  routes.Call("GET");
  const auto since = app::projectDraftMemo().Statistics();
  for (auto _ : state) {
    auto a = routes.Call("GET");
    if (a.Header("Content-Encoding") != "gzip") Die("GET", base::Error{"not compressed", 0, {}});
    benchmark::DoNotOptimize(a.body.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
  MemoCounters(state, since);
}
BENCHMARK(BM_Get)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Times `save`, which is given the state to pause while it prepares (none when untimed). The
// first save of a project that was opened stores its drafts compiled, and the next one compiles
// those once: two saves before the timing reach the state of every later save.
void TimeSaves(benchmark::State& state, const std::function<void(benchmark::State*)>& save) {
  save(nullptr);
  save(nullptr);
  const auto since = app::projectDraftMemo().Statistics();
  for (auto _ : state) save(&state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
  MemoCounters(state, since);
}

// Saves of one change of `path`, from `before` to what `next` makes of it.
void TimedSaves(benchmark::State& state, std::string_view path, std::string before,
                const std::function<std::string(const std::string&)>& next) {
  Routes routes;
  TimeSaves(state, [&](benchmark::State* timed) {
    std::string after = next(before);
    routes.Save(timed, path, before, after);
    before = std::move(after);
  });
}

// One change of the name.
void BM_Patch(benchmark::State& state) {
  TimedSaves(state, R"(["name"])", R"("Linea imbottigliamento")", [](const std::string& name) {
    return name == R"("Linea due")" ? R"("Linea imbottigliamento")" : R"("Linea due")";
  });
}
BENCHMARK(BM_Patch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One change to one machine: the label of its first page, new on every save, so the machine's
// draft is one no earlier save compiled.
void BM_PatchMachine(benchmark::State& state) {
  static int n = 0;  // never a label an earlier run of this benchmark kept
  TimedSaves(state,
             R"(["machines","@machine-3","config","options","configuration","layoutPages",)"
             R"("@page-0","label"])",
             R"("Pagina 0")", [](const std::string&) {
               return R"("Pagina rinominata )" + std::to_string(++n) + '"';
             });
}
BENCHMARK(BM_PatchMachine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A save of the whole document as the editor sends it: the project a GET answered, its name
// changed on every save, the body made with the timing paused.
void BM_Put(benchmark::State& state) {
  auto reply = json::Parse(ReplyText());
  if (!reply) Die("reply", reply.error());
  Routes routes;
  json::Value project = *reply->Find("project");
  int64_t revision = 42;
  TimeSaves(state, [&](benchmark::State* timed) {
    if (timed) timed->PauseTiming();
    project.Obj().Set("revision", json::Value::Int(revision));
    project.Obj().Set("name", json::Value::String(revision % 2 ? "Linea due" : "Linea uno"));
    json::Value body = json::Value::NewObject(1);
    body.Obj().Set("project", project);
    auto text = json::Write(body);
    if (!text) Die("body", text.error());
    if (timed) timed->ResumeTiming();
    auto a = routes.Call("PUT", std::move(*text));
    if (a.Header("Content-Encoding") != "gzip") Die("PUT", base::Error{"not compressed", 0, {}});
    benchmark::DoNotOptimize(a.body.size());
    ++revision;
  });
}
BENCHMARK(BM_Put)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// GET after another program changed the component library: every draft compiles again.
void BM_GetAfterLibraryChange(benchmark::State& state) {
  Routes routes;
  const auto since = app::projectDraftMemo().Statistics();
  const std::string label = R"("label":"Componente")";
  const size_t at = Document().find(label);
  if (at == std::string::npos) Die("library", base::Error{"no component label", 0, {}});
  static int n = 0;  // never a library an earlier run of this benchmark kept
  for (auto _ : state) {
    state.PauseTiming();
    std::string changed = Document();
    changed.replace(at, label.size(), R"("label":"Componente )" + std::to_string(++n) + '"');
    routes.Put(changed);
    state.ResumeTiming();
    auto a = routes.Call("GET");
    if (a.Header("Content-Encoding") != "gzip") Die("GET", base::Error{"not compressed", 0, {}});
    benchmark::DoNotOptimize(a.body.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
  MemoCounters(state, since);
}
BENCHMARK(BM_GetAfterLibraryChange)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A resident-memory figure of /proc/self/status ("VmRSS", "VmHWM") in MB.
double StatusMB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024;
    }
  }
  return 0;
}

double ProcessCPUSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One session saving one project by PATCH, each save on the revision and version the last one
// answered.
class Saver {
 public:
  Saver(benchsupport::LiveServer& live, testsupport::FakeConnector& agent, std::string id)
      : live_(live), agent_(agent), id_(std::move(id)) {
    testsupport::FakeProject p;
    p.metadata["project.json"] = Document();
    p.metadata["toolchain.lock"] = std::nullopt;
    agent_.PutProject(id_, std::move(p));
    version_ = agent_.Project(id_)->version;
  }
  void Save() {
    const std::string next = name_ == "Linea uno" ? "Linea due" : "Linea uno";
    const std::string body = R"({"revision":)" + std::to_string(revision_) +
                             R"(,"sourceVersion":")" + version_ +
                             R"(","changes":[{"path":["name"],"beforeExists":true,"before":")" +
                             name_ + R"(","afterExists":true,"after":")" + next + R"("}]})";
    testsupport::HttpCall call;
    call.method = "PATCH";
    call.target = "/api/projects/" + id_;
    call.headers = agent_.SessionHeaders();
    call.headers.emplace_back(app::kHeaderProjectStorage, app::kProjectStorageConnector);
    call.headers.emplace_back("Content-Type", "application/json");
    call.body = body;
    call.wait_seconds = 120;  // sixteen saves at once on a busy machine
    auto a = testsupport::Http(live_.address(), call);
    if (a.status != 200) {
      Die("PATCH",
          base::Error{
              std::to_string(a.status) + " " + a.error + " " + a.body.substr(0, 300), 0, {}});
    }
    auto reply = json::Parse(a.body);
    if (!reply) Die("reply", reply.error());
    version_ = json::TextMember(reply->Find("metadata")->Find("location"), "version");
    ++revision_;
    name_ = next;
    agent_.ClearCalls();  // the agent's log of what it served is no memory of the server's
  }

 private:
  benchsupport::LiveServer& live_;
  testsupport::FakeConnector& agent_;
  std::string id_;
  std::string version_, name_ = "Linea imbottigliamento";
  int64_t revision_ = 42;
};

void BM_BusySaves(benchmark::State& state) {
  const int kSessions = static_cast<int>(state.range(0)), kSavesEach = 6;
  const auto quiet = std::chrono::seconds(3);
  benchsupport::LiveServer live;
  const auto since = app::projectDraftMemo().Statistics();
  std::vector<std::unique_ptr<testsupport::FakeConnector>> agents;
  std::vector<std::unique_ptr<Saver>> savers;
  for (int i = 0; i < kSessions; ++i) {
    testsupport::FakeConnector* agent = &live.agent();
    if (i > 0) {
      auto more = testsupport::FakeConnector::Start(live.address());
      if (!more) Die("agent", more.error());
      agents.push_back(std::move(*more));
      agent = agents.back().get();
    }
    savers.push_back(std::make_unique<Saver>(live, *agent, kID));  // one project a session
  }
  // The working set of one session's saves, once quiet.
  for (int i = 0; i < kSavesEach; ++i) savers[0]->Save();
  std::this_thread::sleep_for(quiet);
  const double one = StatusMB("VmRSS");
  double cpu = 0, peak = 0, end = 0, after = 0, in_use = 0;
  int saves = 0;
  for (auto _ : state) {
    const double start = ProcessCPUSeconds();
    std::vector<std::thread> threads;
    for (auto& saver : savers) {
      threads.emplace_back([&saver] {
        for (int i = 0; i < kSavesEach; ++i) saver->Save();
      });
    }
    for (std::thread& t : threads) t.join();
    cpu += ProcessCPUSeconds() - start;
    saves += kSessions * kSavesEach;
    end = StatusMB("VmRSS");
    peak = StatusMB("VmHWM");
    state.PauseTiming();
    std::this_thread::sleep_for(quiet);
    after = StatusMB("VmRSS");
    const struct mallinfo2 heap = ::mallinfo2();
    in_use = static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20);
    state.ResumeTiming();
  }
  state.counters["cpu_ms_per_save"] = cpu * 1000 / saves;
  state.counters["rss_one_session_MB"] = one;
  state.counters["rss_peak_MB"] = peak;
  state.counters["rss_end_MB"] = end;
  state.counters["rss_3s_later_MB"] = after;
  state.counters["heap_in_use_3s_later_MB"] = in_use;
  MemoCounters(state, since);
}
BENCHMARK(BM_BusySaves)
    ->Arg(16)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchsupport::ServerAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
