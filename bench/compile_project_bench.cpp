// The compiler end to end on a generated project: 10 machines of about 500 KB (500 variables, a
// fifth of them structures of 10 members; 1,000 widgets on 40 version-2 pages, 50 of them
// instances of a 30-definition component library; 8 axes with bound roles), the global pages and
// two line presentations. Timed, on one thread: ParseBuilderComponentLibrary once, then
// ParseDraftWithResources for every machine, the global pages and each presentation; the same
// over all cores; and, for a breakdown, the composition alone (CompileGraphicalWithResources),
// component expansion and the page projection of one machine; and the cold compile of 10 machines
// over 1, 2, 4 and 8 threads. Floor: json::Parse of the project text in the same run. Goals: the
// entry within 15x the floor on one thread, 8 threads at least 5x faster than one, and 1 against
// 10 machines linear (flat bytes_per_second); every thread compiling its own project, a round on 8
// threads as fast as on 1. Indexed and list-driven sources are left out: their lowering is not
// part of this compiler yet.
// And a module of plain parameters (scalar variables bound to nodes, one page of widgets) of 10k,
// 40k and 80k variables through the draft entry: the compiler must grow linearly with its input
// (goal: 80k within 1.2 times 8 times the 10k figure).
// The allocator is set up as the server sets it up; VO_DEFAULT_ALLOCATOR=1 leaves glibc's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/allocator/allocator.h"
#include "core/authoring/builder/builderexpansion.h"
#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/componentlibrary.h"
#include "core/authoring/draftentry.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/icons.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

constexpr int kVariables = 500;
constexpr int kStructures = 100;  // the first variables are structures
constexpr int kPages = 40;
constexpr int kWidgetsPerPage = 25;
constexpr int kInstancesPerPage = 2;  // of the widgets of each page, for 80 in all
constexpr int kDefinitions = 30;
constexpr int kAxes = 8;

std::string Num(int i) { return std::to_string(i); }

template <class... Pieces>
void Cat(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

// Definitions lib0 to lib3 show texts only (the pages and presentations use them); the others
// also show a variable of the machines.
std::string Library() {
  std::string out = "[";
  for (int d = 0; d < kDefinitions; ++d) {
    Cat(out, d ? "," : "", R"({"id":"lib)", Num(d), R"(","label":"Componente )", Num(d),
        R"(","inputs":[],"root":{"id":"r","kind":"container","children":[)",
        R"({"id":"t","kind":"text","label":"Titolo"})");
    if (d >= 4) {
      Cat(out, R"(,{"id":"v","kind":"variable","parameterId":"v.)", Num(kStructures + d), "\"}");
    }
    out += "]}}";
  }
  return out + "]";
}

// One machine module of about 500 KB.
std::string Machine(int m) {
  std::string out = R"({"schemaVersion":1,"title":"Macchina )" + Num(m) +
                    R"(","signals":[],"commands":[],"components":[],"options":{"configuration":{)"
                    R"("version":2,"pageBuilder":{"components":[]},)"
                    R"("variableTypes":[{"id":"S","label":"S","members":[)";
  for (int k = 0; k < 10; ++k) {
    Cat(out, k ? "," : "", R"({"path":"m)", Num(k), R"(","label":"Membro )", Num(k),
        R"(","dataType":")", k % 2 ? "Float" : "Int16", R"("})");
  }
  out += R"(]}],"parameters":[)";
  for (int i = 0; i < kVariables; ++i) {
    Cat(out, i ? "," : "", R"({"id":"v.)", Num(i), R"(","label":"Variabile )", Num(i),
        R"(","kind":"number","access":")", i % 3 ? "read-write" : "read", R"(",)");
    if (i < kStructures) {
      out += R"("dataType":"String","structured":true,"typeId":"S","memberMetadata":{"m1":)"
             R"({"unit":"mm","decimals":2}}})";
    } else {
      Cat(out,
          R"("dataType":"Float","unit":"bar","decimals":1,"minimum":{"mode":"constant","value":0},)",
          R"("maximum":{"mode":"constant","value":)", Num(100 + i), "}}");
    }
  }
  out += R"(],"axes":[)";
  for (int a = 0; a < kAxes; ++a) {
    Cat(out, a ? "," : "", R"({"id":"ax)", Num(a), R"(","label":"Asse )", Num(a),
        R"(","capabilities":{"forward":true,"reverse":true,"speed":true},"speedUnit":"mm/s"})");
  }
  out += R"(],"layoutPages":[)";
  int widget = 0;
  for (int p = 0; p < kPages; ++p) {
    Cat(out, p ? "," : "", R"({"id":"pg)", Num(p), R"(","label":"Pagina )", Num(p),
        R"(","tabs":[{"id":"t)", Num(p), R"(","label":"T","sections":[{"id":"s)", Num(p),
        R"(","label":"S","widgets":[)");
    for (int w = 0; w < kWidgetsPerPage; ++w, ++widget) {
      if (w) out += ",";
      if (w < kInstancesPerPage) {
        Cat(out, R"({"id":"i)", Num(widget), R"(","kind":"container","component":{"id":"lib)",
            Num(widget % kDefinitions), R"("}})");
        continue;
      }
      Cat(out, R"({"id":"w)", Num(widget), R"(","kind":"variable","parameterId":"v.)",
          Num(kStructures + widget % (kVariables - kStructures)),
          R"(","label":"Valore misurato della linea di produzione numero )", Num(widget),
          R"(","description":"Widget generato per la prova di velocita del compilatore, con un )"
          R"(testo lungo come quello che un progettista lascerebbe nella descrizione di un )"
          R"(campo del pannello operatore, ripetuto per raggiungere una dimensione realistica )"
          R"(del documento di configurazione della macchina e delle sue pagine.",)"
          R"("style":{"color":"#334455"}})");
    }
    out += "]}]}]}";
  }
  out += R"(]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)";
  for (int i = kStructures; i < kVariables; ++i) {
    Cat(out, i > kStructures ? "," : "", R"("v.)", Num(i), R"(":{"read":{"nodeId":"ns=2;s=Linea.)",
        Num(i), R"("},"write":{"nodeId":"ns=2;s=Linea.)", Num(i), R"(.W","dataType":"Float"}})");
  }
  out += R"(},"axisBindings":{)";
  for (int a = 0; a < kAxes; ++a) {
    const std::string node = "ns=2;s=Asse" + Num(a) + ".";
    Cat(out, a ? "," : "", R"("ax)", Num(a), R"(":{"roles":{"forward":{"read":{"nodeId":")", node,
        R"(F","dataType":"Boolean"},"write":{"nodeId":")", node,
        R"(FW","dataType":"Boolean"}},"reverse":{"read":{"nodeId":")", node,
        R"(R","dataType":"Boolean"},"write":{"nodeId":")", node,
        R"(RW","dataType":"Boolean"}},"speed":{"read":{"nodeId":")", node,
        R"(S","dataType":"Float"}}}})");
  }
  out += "}}}}";
  return out;
}

// Global pages and line presentations: small version-2 modules.
std::string Pages(std::string_view title) {
  std::string out = R"({"schemaVersion":1,"title":")" + std::string(title) +
                    R"(","signals":[],"commands":[],"components":[],"options":{"configuration":{)"
                    R"("version":2,"pageBuilder":{"components":[]},"layoutPages":[)";
  for (int p = 0; p < 4; ++p) {
    Cat(out, p ? "," : "", R"({"id":"pg)", Num(p), R"(","label":"Pagina","tabs":[{"id":"t)", Num(p),
        R"(","label":"T","sections":[{"id":"s)", Num(p), R"(","label":"S","widgets":[)",
        R"({"id":"a)", Num(p), R"(","kind":"text","label":"Linea"},)", R"({"id":"i)", Num(p),
        R"(","kind":"container","component":{"id":"lib)", Num(p), R"("}}]}]}]})");
  }
  return out + "]}}}";
}

// A version-1 module of `n` plain scalar parameters, each bound to a read and a write node, and
// one page of a hundred fields showing some of them.
std::string PlainModule(int n) {
  std::string out = R"({"schemaVersion":1,"title":"Parametri","signals":[],"commands":[],)"
                    R"("components":[],"options":{"configuration":{"variableCatalogVersion":1,)"
                    R"("parameters":[)";
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"({"id":"p.)", Num(i), R"(","label":"Parametro )", Num(i),
        R"(","kind":"number","access":")", i % 3 ? "read-write" : "read",
        R"(","dataType":"Float","unit":"bar","decimals":1})");
  }
  out += R"(],"version":2,"layoutPages":[{"id":"main","label":"Principale","tabs":[{"id":"t",)"
         R"("label":"T","sections":[{"id":"s","label":"S","widgets":[)";
  for (int i = 0; i < 100; ++i) {
    Cat(out, i ? "," : "", R"({"id":"w)", Num(i), R"(","kind":"variable","label":"Campo )", Num(i),
        R"(","parameterId":"p.)", Num(i * (n / 100)), "\"}");
  }
  out += R"(]}]}]}]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)";
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"("p.)", Num(i), R"(":{"read":{"nodeId":"ns=2;s=P.)", Num(i),
        R"("},"write":{"nodeId":"ns=2;s=P.)", Num(i), R"(.W","dataType":"Float"}})");
  }
  return out + "}}}}";
}

struct project {
  std::string text;                 // the whole project document
  json::Value library;              // parsed once per run in the timed loop
  std::vector<json::Value> drafts;  // machines, global pages, presentations
  std::string libraryText;          // the texts of the library and of each draft
  std::vector<std::string> draftTexts;
};

const project& Project(int machines) {
  // The threads of a multi-threaded benchmark ask at once.
  static std::mutex guard;
  const std::lock_guard lock(guard);
  static std::vector<std::unique_ptr<project>> made(11);
  std::unique_ptr<project>& p = made[machines];
  if (p) return *p;
  p = std::make_unique<project>();
  const std::string library = Library();
  std::vector<std::string> texts;
  for (int m = 0; m < machines; ++m) texts.push_back(Machine(m));
  texts.push_back(Pages("Pagine globali"));
  texts.push_back(Pages("Linea 1"));
  texts.push_back(Pages("Linea 2"));
  p->text = R"({"builderComponents":)" + library + R"(,"machines":[)";
  for (int m = 0; m < machines; ++m) Cat(p->text, m ? "," : "", R"({"config":)", texts[m], "}");
  Cat(p->text, R"(],"globalPages":)", texts[machines], R"(,"lines":[{"config":{"presentation":)",
      texts[machines + 1], R"(}},{"config":{"presentation":)", texts[machines + 2], "}}]}");
  p->library = *json::Parse(library);
  for (const std::string& t : texts) p->drafts.push_back(*json::Parse(t));
  p->libraryText = library;
  p->draftTexts = texts;
  // Every draft must compile: a benchmark of refusals measures nothing.
  auto parsed = authoring::ParseBuilderComponentLibrary(p->library);
  if (!parsed) {
    std::fprintf(stderr, "library: %s\n", parsed.error().What().c_str());
    std::abort();
  }
  for (const json::Value& d : p->drafts) {
    auto r = authoring::ParseDraftWithResources(d, *parsed, json::Value::NewArray());
    if (!r || !r->Diagnostics.empty()) {
      std::fprintf(stderr, "draft: %s\n", r ? "diagnostics" : r.error().What().c_str());
      std::abort();
    }
  }
  return *p;
}

void BM_ParseFloor(benchmark::State& state) {
  const project& p = Project(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(p.text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

void BM_Entry(benchmark::State& state) {
  const project& p = Project(static_cast<int>(state.range(0)));
  const json::Value icons = json::Value::NewArray();
  for (auto _ : state) {
    auto library = authoring::ParseBuilderComponentLibrary(p.library);
    for (const json::Value& d : p.drafts) {
      benchmark::DoNotOptimize(authoring::ParseDraftWithResources(d, *library, icons));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

// The drafts shared out over `threads` threads. Ten machines of equal size on eight threads take
// two rounds: this cannot be more than five times one thread.
void EntryOnThreads(benchmark::State& state, const project& p, unsigned threads_wanted) {
  const json::Value icons = json::Value::NewArray();
  for (auto _ : state) {
    auto library = authoring::ParseBuilderComponentLibrary(p.library);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threads_wanted; ++t) {
      threads.emplace_back([&] {
        for (size_t i = next++; i < p.drafts.size(); i = next++) {
          benchmark::DoNotOptimize(
              authoring::ParseDraftWithResources(p.drafts[i], *library, icons));
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
  state.counters["threads"] = threads_wanted;
}

// Over every core.
void BM_EntryAllCores(benchmark::State& state) {
  EntryOnThreads(state, Project(static_cast<int>(state.range(0))),
                 std::max(1u, std::thread::hardware_concurrency()));
}

// The cold compile of 10 machines over 1, 2, 4 and 8 threads: how far the compiler scales.
void BM_EntryThreads(benchmark::State& state) {
  EntryOnThreads(state, Project(10), static_cast<unsigned>(state.range(0)));
}

// Throughput: every thread compiles the whole project (the library and every draft) at once;
// with the time of one round per thread (real time), 1 thread against 8 shows what the threads
// take from each other (allocator, shared counters, locks, memory), whatever the split of one
// project over the cores.
void BM_EntryEachThread(benchmark::State& state) {
  const project& p = Project(10);
  // Each thread reads its own copy: threads that shared the input would count its strings
  // together, as the compiles of different machines never do.
  const json::Value library = *json::Parse(p.libraryText);
  std::vector<json::Value> drafts;
  for (const std::string& t : p.draftTexts) drafts.push_back(*json::Parse(t));
  const json::Value icons = json::Value::NewArray();
  for (auto _ : state) {
    auto parsed = authoring::ParseBuilderComponentLibrary(library);
    for (const json::Value& d : drafts) {
      benchmark::DoNotOptimize(authoring::ParseDraftWithResources(d, *parsed, icons));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

// Breakdown on one machine: the composition alone, component expansion and the projection.
void BM_OneMachineCompile(benchmark::State& state) {
  const project& p = Project(1);
  auto library = authoring::ParseBuilderComponentLibrary(p.library);
  const json::Value icons = json::Value::NewArray();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        authoring::CompileGraphicalWithResources(p.drafts[0], *library, icons));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

void BM_OneMachineEntry(benchmark::State& state) {
  const project& p = Project(1);
  auto library = authoring::ParseBuilderComponentLibrary(p.library);
  const json::Value icons = json::Value::NewArray();
  for (auto _ : state) {
    benchmark::DoNotOptimize(authoring::ParseDraftWithResources(p.drafts[0], *library, icons));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

void BM_OneMachineExpansion(benchmark::State& state) {
  const project& p = Project(1);
  auto library = authoring::ParseBuilderComponentLibrary(p.library);
  auto merged = authoring::WithBuilderLibrary(p.drafts[0], *library);
  const authoring::contract& c = *authoring::sharedContract();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value document = merged->Clone();
    json::Value* configuration = document.Find("options")->Find("configuration");
    *configuration = *c.parseRoot("machineConfigurationSchema", *configuration);
    state.ResumeTiming();
    benchmark::DoNotOptimize(authoring::expandBuilderComponentsDetached(std::move(document)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

void BM_OneMachineProjection(benchmark::State& state) {
  const project& p = Project(1);
  const authoring::contract& c = *authoring::sharedContract();
  auto parsed = c.parseRoot("machineConfigurationSchema",
                            *p.drafts[0].Find("options")->Find("configuration"));
  for (auto _ : state) benchmark::DoNotOptimize(c.projectPages(*parsed));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.text.size()));
}

// The plain module: json::Parse of its text and the draft entry, at the same sizes.
const std::string& PlainText(int n) {
  static std::map<int, std::string> texts;
  auto it = texts.find(n);
  if (it == texts.end()) it = texts.emplace(n, PlainModule(n)).first;
  return it->second;
}

void BM_PlainParseFloor(benchmark::State& state) {
  const std::string& text = PlainText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_PlainEntry(benchmark::State& state) {
  const std::string& text = PlainText(static_cast<int>(state.range(0)));
  const json::Value draft = *json::Parse(text);
  const json::Value none = json::Value::NewArray();
  for (auto _ : state) {
    auto r = authoring::ParseDraftWithResources(draft, none, none);
    if (!r || !r->Diagnostics.empty()) {
      state.SkipWithError(r ? "diagnostics" : r.error().What().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ParseFloor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Entry)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntryAllCores)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryThreads)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_EntryEachThread)->ThreadRange(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneMachineCompile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMachineEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMachineExpansion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMachineProjection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParseFloor)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEntry)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::ServerAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
