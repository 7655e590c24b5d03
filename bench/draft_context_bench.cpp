// The draft validation context's hot paths as composition calls them, on a configuration of 10,000
// parameters: `lookup` on an indexed list (after its first call) and on a scanned one (no
// context), `missing` recording up to 10,000 diagnostics, and `expectations` taking in 1,024
// unresolved records that use the whole shape budget of 10,000 entries. Floor: json::Parse of the
// configuration in the same run. Goals: `expectations` within 1x the floor, a cached `lookup` under
// 100 ns, `missing` under 1 us per call (the per_call counters).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/authoring/engine/context.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

// The stages register their effects before the first parse.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

constexpr int kParameters = 10000;
constexpr int kRecords = 1024;
constexpr int kShapeBudget = 10000;

std::string Num(int i) { return std::to_string(i); }

// "0,1,...,n-1".
std::string Indices(int n) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    if (k) out += ',';
    out += Num(k);
  }
  return out;
}

// Parameters p.0 .. p.9999; every fourth of the first 2,048 is an Internal array recreated with
// the indices its record lists. 1,024 records: half of them match a recreated array, half name
// deleted arrays; their indices add up to the budget of 10,000.
const std::string& ConfigurationText() {
  static const std::string text = [] {
    std::vector<int> counts(kRecords, kShapeBudget / kRecords);
    for (int i = 0; i < kShapeBudget % kRecords; ++i) ++counts[i];
    std::string out = R"({"version":2,"parameters":[)";
    for (int i = 0; i < kParameters; ++i) {
      out += i ? "," : "";
      const bool array = i % 4 == 0 && i / 4 < kRecords / 2;
      out += R"({"id":"p.)" + Num(i) + R"(","label":"Parameter )" + Num(i) +
             R"(","kind":"number","dataType":"Float","access":"read-write","unit":"mm",)"
             R"("decimals":2,"groupIds":["g"])";
      if (array) {
        out += R"(,"isArray":true,"source":"internal","internal":{"initialValue":[)";
        out += Indices(counts[i / 4]) + "]}";
      }
      out += "}";
    }
    out += R"(],"unresolvedVariables":[)";
    for (int r = 0; r < kRecords; ++r) {
      const bool recreated = r < kRecords / 2;
      const std::string id = recreated ? "p." + Num(r * 4) : "gone." + Num(r);
      out += std::string(r ? "," : "") + R"({"id":")" + id + R"(","label":"Parameter )" +
             Num(recreated ? r * 4 : r) +
             R"(","kind":"number","dataType":"Float","isArray":true,"arrayIndices":[)";
      out += Indices(counts[r]) + "]}";
    }
    return out + "]}";
  }();
  return text;
}

const json::Value& Configuration() {
  static const json::Value value = *json::Parse(ConfigurationText());
  return value;
}

const json::Value& Parameters() { return *Configuration().Find("parameters"); }

// The time of one call, in seconds with an SI prefix ("36.9n" is 36.9 ns).
void PerCall(benchmark::State& state, int64_t calls) {
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = ConfigurationText();
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond);

// Ids spread over the whole list, in an order that defeats the cache lines of a neighbour.
std::vector<std::string> LookupIDs(int n) {
  std::vector<std::string> ids;
  std::mt19937 random(7);
  for (int i = 0; i < n; ++i) ids.push_back("p." + Num(static_cast<int>(random() % kParameters)));
  return ids;
}

void BM_LookupIndexed(benchmark::State& state) {
  const json::Value& list = Parameters();
  const std::vector<std::string> ids = LookupIDs(4096);
  authoring::validationContext context;
  benchmark::DoNotOptimize(authoring::validationContext::lookup(&context, &list, "p.0"));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        authoring::validationContext::lookup(&context, &list, ids[i++ & 4095]));
  }
  PerCall(state, 1);
}
BENCHMARK(BM_LookupIndexed);

// Without a context every lookup scans the list: the cost grows with the place of the id.
void BM_LookupScanned(benchmark::State& state) {
  const json::Value& list = Parameters();
  const std::string id = "p." + Num(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(authoring::validationContext::lookup(nullptr, &list, id));
  }
  PerCall(state, 1);
}
BENCHMARK(BM_LookupScanned)->Arg(0)->Arg(100)->Arg(kParameters - 1);

// One validation that records `range` distinct missing references, each at its own path.
void BM_Missing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> ids;
  std::vector<authoring::Segments> paths;
  for (int i = 0; i < n; ++i) {
    ids.push_back("missing.variable." + Num(i));
    paths.push_back({"options", "configuration", "layoutPages", int64_t{i % 7}, "widgets",
                     int64_t{i}, "parameterId"});
  }
  for (auto _ : state) {
    authoring::validationContext context;
    for (int i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(authoring::validationContext::missing(&context, ids[i], paths[i]));
    }
    benchmark::DoNotOptimize(context.diagnostics.data());
  }
  PerCall(state, n);
}
BENCHMARK(BM_Missing)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The records taken in by a fresh context; the copy of the configuration that the call rewrites
// is made and dropped outside the timing.
void BM_Expectations(benchmark::State& state) {
  json::Value configuration;
  for (auto _ : state) {
    state.PauseTiming();
    configuration = Configuration().Clone();
    state.ResumeTiming();
    authoring::validationContext context;
    auto s = context.expectations(configuration, authoring::Segments{});
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(context.blocked.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ConfigurationText().size()));
}
BENCHMARK(BM_Expectations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
