// Component expansion and the widget event check. Input: a version-2 layout of n widgets in all
// (n = 1,000 and 10,000): n/5 instances of an outer component whose root holds an instance of an
// inner component (so 2n/5 instances, nested two deep), conditions on both roots and instances,
// a set-variable event on every leaf and overrides on every tenth outer instance. Timed:
// expandBuilderComponentsDetached on a fresh copy, then validateBuilderEvents. Floor: json::Parse
// of the document text in the same run. Goals: within 5x the floor, and linear from 1k to 10k
// (flat bytes_per_second).
#include <benchmark/benchmark.h>

#include <string>

#include "core/authoring/builder/builderevents.h"
#include "core/authoring/builder/builderexpansion.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

std::string Num(int i) { return std::to_string(i); }

std::string Document(int widgets) {
  const int outer = widgets / 5;
  std::string out = R"({"options":{"configuration":{"parameters":[)"
                    R"({"id":"v1","kind":"number","access":"read-write","dataType":"Float"},)"
                    R"({"id":"v2","kind":"number","access":"read-write","dataType":"Float"}],)"
                    R"("layoutPages":[{"id":"p","label":"Main","tabs":[{"sections":[{"widgets":[)";
  for (int i = 0; i < outer; ++i) {
    out += (i ? "," : "") + std::string(R"({"id":"o)") + Num(i) +
           R"(","kind":"text","visibilityExpression":"$v2 > 1","component":{"id":"outer")";
    if (i % 10 == 0) {
      out += R"(,"overrides":{"inner.x":{"label":"Changed"},"inner":{"style":{"fontSize":12}}})";
    }
    out += "}}";
  }
  out += R"(]}]}]}],"pageBuilder":{"components":[)"
         R"({"id":"inner","label":"","inputs":[],"root":{"id":"in","kind":"container",)"
         R"("visibilityExpression":"$v1 > 0","children":[{"id":"x","kind":"text","label":"X",)"
         R"("events":{"press":[{"type":"set-variable","target":{"mode":"parameter",)"
         R"("parameterId":"v1"},"value":{"mode":"constant","value":3}},)"
         R"({"type":"navigate","page":"Main"}]}}]}},)"
         R"({"id":"outer","label":"","inputs":[],"root":{"id":"out","kind":"container",)"
         R"("children":[{"id":"inner","kind":"text","visibilityExpression":"$v2 < 5",)"
         R"("component":{"id":"inner"}}]}}]}}}})";
  return out;
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string text = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExpandAndCheckEvents(benchmark::State& state) {
  const std::string text = Document(static_cast<int>(state.range(0)));
  const json::Value parsed = *json::Parse(text);
  for (auto _ : state) {
    state.PauseTiming();
    json::Value copy = parsed.Clone();
    state.ResumeTiming();
    base::Result<json::Value> done = authoring::expandBuilderComponentsDetached(copy);
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    if (auto s = authoring::validateBuilderEvents(*done); !s) {
      state.SkipWithError(s.error().message.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpandAndCheckEvents)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
