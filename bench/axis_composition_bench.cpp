// The numeric metadata lookup and the axis composition on a generated document: 64 axes with every
// capability and every role bound through their structures, 5,000 variables with two member
// nodes each and 10,000 Define and linearization fields bound to those members. Timed:
// newNumericMetadataLookup then lookup::field for every field (with the lookup alone beside it,
// for its share); contract::composeAxes; one cached
// lookup::metadata call. Floor: json::Parse of the same bytes in the same run. Goals: the first
// two within 1x the floor, a cached call under 100 ns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/parse.h"

namespace {

// Field f binds to variable f % 5000, member [f % 2]. Because 5000 is even, fields f and f + 5000
// bind to the same member of the same variable.
constexpr int kAxes = 64;
constexpr int kVariables = 5000;
constexpr int kFields = 10000;

std::string Num(int i) { return std::to_string(i); }

// Writes 5000 array variables (unit mm, with member [1] overridden to cm), 64 axes with all seven
// capabilities on, and one page block of 10000 Float fields with role "x1". The private builder
// options then hold read and write nodes per variable, a read node per field pointing at a
// variable member, two member nodes per variable, and five structure nodes per axis.
std::string Generate() {
  std::string out = R"({"signals":[],"commands":[],"options":{"configuration":{"parameters":[)";
  for (int i = 0; i < kVariables; ++i) {
    out += std::string(i ? "," : "") + R"({"id":"v)" + Num(i) +
           R"(","dataType":"Float","isArray":true,"unit":"mm","decimals":2,)"
           R"("memberMetadata":{"[1]":{"unit":"cm"}}})";
  }
  out += R"(],"axes":[)";
  for (int a = 0; a < kAxes; ++a) {
    out += std::string(a ? "," : "") + R"({"id":"ax)" + Num(a) + R"(","label":"Axis )" + Num(a) +
           R"(","speedDecimalPlaces":2,"speedUnit":"mm/s","capabilities":{"forward":true,)"
           R"("reverse":true,"speed":true,"actualPosition":true,"positionControl":true,)"
           R"("physicalExtraStroke":true,"softwareExtraStroke":true}})";
  }
  out += R"(],"pages":[{"id":"dp","blocks":[{"id":"db","fields":[)";
  for (int f = 0; f < kFields; ++f) {
    out += std::string(f ? "," : "") + R"({"id":"f)" + Num(f) + R"(","kind":"number",)" +
           R"("dataType":"Float","role":"x1","label":"Field","decimals":3})";
  }
  // The brackets close fields, block, blocks, page, pages, configuration and options before the
  // private builder options begin.
  out += R"(]}]}]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)";
  for (int i = 0; i < kVariables; ++i) {
    out += std::string(i ? "," : "") + R"("v)" + Num(i) + R"(":{"read":{"nodeId":"ns=2;s=V)" +
           Num(i) + R"("},"write":{"nodeId":"ns=2;s=W)" + Num(i) + "\"}}";
  }
  // These entries continue the fieldBindings object after the variable entries, so each one starts
  // with a comma. That relies on at least one variable binding having been written.
  for (int f = 0; f < kFields; ++f) {
    const int v = f % kVariables;
    out += R"(,"f)" + Num(f) + R"(":{"read":{"nodeId":"ns=2;s=V)" + Num(v) + "[" + Num(f % 2) +
           R"(]","dataType":"Float","scale":1,"offset":0}})";
  }
  out += R"(},"variableMemberNodes":{)";
  for (int i = 0; i < kVariables; ++i) {
    out += std::string(i ? "," : "") + R"("v)" + Num(i) + R"(":{"[0]":{"nodeId":"ns=2;s=V)" +
           Num(i) + R"([0]"},"[1]":{"nodeId":"ns=2;s=V)" + Num(i) + R"([1]"}})";
  }
  out += R"(},"axisBindings":{)";
  for (int a = 0; a < kAxes; ++a) {
    const std::string k = Num(a);
    out += std::string(a ? "," : "") + R"("ax)" + k + R"(":{"structures":{)" +
           R"("define":{"nodeId":"ns=4;s=D)" + k + R"("},"program":{"nodeId":"ns=4;s=P)" + k +
           R"("},"status":{"nodeId":"ns=4;s=S)" + k + R"("},"in":{"nodeId":"ns=4;s=I)" + k +
           R"("},"out":{"nodeId":"ns=4;s=O)" + k + R"("}}})";
  }
  // The braces close axisBindings, configurationBuilder, privateOptions and the root.
  return out + "}}}}";
}

// Generated once, on the first call, and shared by the floor and the rate of every benchmark.
const std::string& Text() {
  static const std::string text = Generate();
  return text;
}

// Returns a fresh parse on each call. The benchmarks call it outside their timed loops, and it
// aborts on failure.
json::Value Parsed() {
  auto v = json::Parse(Text());
  if (!v) std::abort();
  return *v;
}

// Aborts when the shared contract is absent, since composeAxes has nothing to run on.
const authoring::contract& Contract() {
  const auto& c = authoring::sharedContract();
  if (!c) std::abort();
  return *c;
}

void BM_ParseFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(Text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

// Each iteration builds a new lookup from the whole document, then resolves all 10000 fields. Each
// field is paired with the fieldBindings entry under its own id and an empty overrides object.
void BM_LookupAndFields(benchmark::State& state) {
  const json::Value document = Parsed();
  // Both paths follow the layout Generate writes: configuration.pages[0].blocks[0].fields and
  // privateOptions.configurationBuilder.fieldBindings.
  const json::Value& configuration = *document.Find("options")->Find("configuration");
  const json::Value& fields =
      *configuration.Find("pages")->Arr()[0].Find("blocks")->Arr()[0].Find("fields");
  const json::Value& bindings =
      *document.Find("privateOptions")->Find("configurationBuilder")->Find("fieldBindings");
  const json::Value overrides = json::Value::NewObject();
  for (auto _ : state) {
    authoring::numericMetadataLookup lookup = authoring::newNumericMetadataLookup(document);
    for (const json::Value& field : fields.Arr()) {
      auto out = lookup.field(field, *bindings.Find(field.Find("id")->Str()), overrides);
      if (!out) state.SkipWithError(out.error().message.c_str());
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

// Times building the lookup alone, so its share of BM_LookupAndFields can be read off.
void BM_LookupOnly(benchmark::State& state) {
  const json::Value document = Parsed();
  for (auto _ : state) benchmark::DoNotOptimize(authoring::newNumericMetadataLookup(document));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void BM_ComposeAxes(benchmark::State& state) {
  const json::Value document = Parsed();
  json::Value configuration = *document.Find("options")->Find("configuration");
  const json::Value& builder = *document.Find("privateOptions")->Find("configurationBuilder");
  const std::vector<authoring::resourceSelectionPlan> plans;
  for (auto _ : state) {
    // The output arrays are made new on each iteration, so every pass starts from empty signals
    // and commands.
    json::Value signals = json::Value::NewArray();
    json::Value commands = json::Value::NewArray();
    auto s = Contract().composeAxes(document, configuration, builder, plans, signals, commands);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(signals);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

// One call ahead of the loop fills the cache for the key, so the loop times only cached calls. The
// key is member [1] of variable 4321, the node that fields 4321 and 9321 both bind to.
void BM_CachedMetadata(benchmark::State& state) {
  const json::Value document = Parsed();
  authoring::numericMetadataLookup lookup = authoring::newNumericMetadataLookup(document);
  const std::string key = "ns=2;s=V4321[1]";
  benchmark::DoNotOptimize(lookup.metadata(key));
  for (auto _ : state) benchmark::DoNotOptimize(lookup.metadata(key));
}

BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupAndFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeAxes)->Unit(benchmark::kMillisecond);
// Left in the default nanosecond unit, since one cached call is far below a millisecond.
BENCHMARK(BM_CachedMetadata);

}  // namespace

// Supplies main, which runs the five benchmarks registered above.
BENCHMARK_MAIN();
