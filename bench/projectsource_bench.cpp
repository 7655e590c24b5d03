// Validate and Parse of a generated project of about 5 MB through the compiler's authoring
// entries: machines with pages of widgets, global pages, and many lines with synoptic views,
// recipes, presentations, widget bindings and localizations, beside connections, profiles,
// libraries, permissions and the system and content localizations. Every draft (machine, line
// presentation, global pages) is compiled, so Validate and Parse time the compiler over the whole
// document; BM_ValidatePipelineOnly keeps the pipeline's own checks apart from it. The floors,
// measured in the same run: one bounded tree check for Validate; one deep copy plus one bounded
// tree check for Parse. The document is read from text, so its numbers are held as decimal text
// as the API holds them. Also: Parse with its drafts on a pool of 1, 2, 4 and 8 threads; Validate
// and Parse when the memo of draft results holds every draft (what a read of an unchanged project
// costs); and the two ways a kept configuration could leave the memo, a deep copy of the kept
// tree against a parse of its kept text. The allocator is set up as the server sets it up;
// VO_DEFAULT_ALLOCATOR=1 leaves glibc's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/allocator/allocator.h"
#include "bench/support/generated_project.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "core/projectsource/error.h"
#include "core/projectsource/memo.h"
#include "core/projectsource/pool.h"
#include "core/projectsource/source.h"

namespace {

struct Fixture {
  json::Value doc;
  size_t bytes = 0;
};

// 20 machines of 2 pages with 280 widgets each, and 80 lines.
const Fixture& Big() {
  static const Fixture f = [] {
    std::string text = benchsupport::GeneratedProject(20, 2, 280, 80);
    base::Result<json::Value> doc = json::Parse(text);
    if (!doc) {
      std::fprintf(stderr, "generated project: %s\n", doc.error().What().c_str());
      std::abort();
    }
    return Fixture{std::move(*doc), text.size()};
  }();
  return f;
}

// The failure's text with the diagnostics that locate it.
std::string Why(const base::Error& e) {
  const projectsource::Error* content = projectsource::ErrorOf(e);
  if (content == nullptr || content->Details.IsNull()) return e.What();
  base::Result<std::string> details = json::Write(content->Details);
  return e.What() + " " + (details ? *details : details.error().What());
}

void Label(benchmark::State& state) {
  state.counters["MB"] = static_cast<double>(Big().bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Big().bytes));
}

void BM_ValidTreeFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(projectdoc::validTree(Big().doc, 0));
  Label(state);
}

void Validate(benchmark::State& state, const projectsource::AuthoringEntries& entries) {
  for (auto _ : state) {
    base::Status s = projectsource::Validate(Big().doc, entries);
    if (!s) state.SkipWithError(Why(s.error()).c_str());
    benchmark::DoNotOptimize(s);
  }
  Label(state);
}

// With the compiler, which checks and compiles every draft into its own result.
void BM_Validate(benchmark::State& state) { Validate(state, projectsource::DefaultAuthoring()); }

// The pipeline's own work: the compiler's entries except that a draft's result shares the draft
// instead of compiling it.
void BM_ValidatePipelineOnly(benchmark::State& state) {
  projectsource::AuthoringEntries sharing = projectsource::DefaultAuthoring();
  sharing.ParseDraftWithResources = [](const json::Value& draft, const json::Value&,
                                       const json::Value&) {
    return base::Result<projectsource::DraftResult>(projectsource::DraftResult{draft, {}});
  };
  Validate(state, sharing);
}

// One deep copy of the whole document, released: what the normalised copy of Parse cannot go below.
void BM_CloneDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Big().doc.Clone());
  Label(state);
}

// The floor of Parse: one deep copy and one bounded tree check of the document.
void BM_ParseFloor(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(projectdoc::Clone(Big().doc));
    benchmark::DoNotOptimize(projectdoc::validTree(Big().doc, 0));
  }
  Label(state);
}

// The whole pipeline, the compiler included, and the normalised copy.
void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<json::Value> r = projectsource::Parse(Big().doc);
    if (!r) state.SkipWithError(Why(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
  Label(state);
}

// The whole pipeline on a pool of `threads` threads, without a memo: every draft compiles.
void BM_ParseOnThreads(benchmark::State& state) {
  projectsource::WorkPool pool(static_cast<unsigned>(state.range(0)));
  projectsource::AuthoringEntries entries = projectsource::DefaultAuthoring();
  entries.Pool = &pool;
  for (auto _ : state) {
    base::Result<json::Value> r = projectsource::Parse(Big().doc, entries);
    if (!r) state.SkipWithError(Why(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
  Label(state);
}

// The entries of the server: the pool of the process and a memo that holds every draft already.
const projectsource::AuthoringEntries& Kept() {
  static projectsource::DraftMemo memo;
  static const projectsource::AuthoringEntries entries = [] {
    projectsource::AuthoringEntries e = projectsource::DefaultAuthoring();
    e.Memo = &memo;
    e.Pool = &projectsource::SharedPool();
    if (!projectsource::Validate(Big().doc, e)) std::abort();
    return e;
  }();
  return entries;
}

// Validate and Parse of a document whose drafts the memo holds: the pipeline's checks, the keys
// of the drafts and, for Parse, the normalised copy with the kept configurations copied out; for
// ParseToRead (what a reply is made from), with the kept configurations shared.
void BM_ValidateKept(benchmark::State& state) { Validate(state, Kept()); }
template <auto parse>
void ParseKept(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<json::Value> r = parse(Big().doc, Kept());
    if (!r) state.SkipWithError(Why(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
  Label(state);
}
void BM_ParseKept(benchmark::State& state) { ParseKept<projectsource::Parse>(state); }
void BM_ParseToReadKept(benchmark::State& state) { ParseKept<projectsource::ParseToRead>(state); }

// The two ways a kept configuration could leave the memo: a deep copy of the kept tree (what the
// memo does), or a parse of the kept compact text.
struct KeptConfigs {
  std::vector<json::Value> trees;
  std::vector<std::string> texts;
  size_t bytes = 0;
};
const KeptConfigs& Configs() {
  static const KeptConfigs kept = [] {
    KeptConfigs k;
    base::Result<json::Value> parsed = projectsource::Parse(Big().doc, Kept());
    if (!parsed) std::abort();
    for (const json::Value& machine : parsed->Find("machines")->Arr()) {
      k.trees.push_back(*machine.Find("config"));
    }
    k.trees.push_back(*parsed->Find("globalPages"));
    for (const json::Value& t : k.trees) {
      k.texts.push_back(*json::Write(t));
      k.bytes += k.texts.back().size();
    }
    return k;
  }();
  return kept;
}
void BM_KeptOutByClone(benchmark::State& state) {
  for (auto _ : state) {
    for (const json::Value& t : Configs().trees) benchmark::DoNotOptimize(t.Clone());
  }
  state.counters["MB"] = static_cast<double>(Configs().bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Configs().bytes));
}
void BM_KeptOutByParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& t : Configs().texts) benchmark::DoNotOptimize(json::Parse(t));
  }
  state.counters["MB"] = static_cast<double>(Configs().bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Configs().bytes));
}

BENCHMARK(BM_ValidTreeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidatePipelineOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnThreads)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ValidateKept)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ParseKept)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ParseToReadKept)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_KeptOutByClone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptOutByParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::ServerAllocator();
  Big();  // generated before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
