// Internal variable shapes, the expanded parameter list and the presentation merge, on one
// configuration at the budgets: Internal variables with 4,096 leaves whose initial values fill
// the shared 1 MiB budget of values and shapes (2,048 leaves in 16 composite arrays, 2,048 scalar
// texts), and 2,000 structured variables (1,500 structures, 500 arrays of structures) carrying
// 10,000 member-metadata entries. Floor: json::Parse of the same bytes in the same run. Goals:
// the shapes and the expanded list each within 2x the floor; one merge under 1 us.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/stages.h"
#include "core/internalstate/value.h"
#include "core/json/parse.h"

// The stages register their effects before the first parse.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

constexpr int kComposites = 16, kElements = 128, kScalars = 2048, kStructured = 2000;
constexpr size_t kValueBudget = 1048576;

std::string Num(int i) { return std::to_string(i); }

// Appends the pieces (GCC 12 warns falsely about a literal + string).
template <class... Pieces>
void Cat(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

std::string Types() {
  std::string out = R"("variableTypes":[)";
  const char* types[] = {"Double", "Int32",  "Float",  "Boolean",
                         "Int64",  "UInt16", "Double", "String"};
  for (int t = 0; t < 10; ++t) {
    Cat(out, t ? "," : "", R"({"id":"t)", Num(t), R"(","members":[)");
    for (int m = 0; m < 8; ++m) {
      Cat(out, m ? "," : "", R"({"path":"m)", Num(m), R"(","label":"M)", Num(m),
          R"(","dataType":")", types[m], "\"}");
    }
    out += "]}";
  }
  return out + "]";
}

// Five entries for a structure, or for an array of structures (element keys among them).
std::string Metadata(bool array) {
  if (!array) {
    return R"({"m0":{"unit":"mm","decimals":2},"m1":{"label":"L","minimum":{"mode":"constant",)"
           R"("value":0}},"m2":{"format":"%.1f"},"m5":{"maximum":{"mode":"constant","value":100},)"
           R"("step":1},"m6":{"numericFormat":{"width":6,"decimals":2,"integer":false,)"
           R"("zeroPad":false}}})";
  }
  return R"({"[0].m0":{"unit":"mm"},"[1].m0":{"unit":"cm","decimals":1},"m2":{"format":"%.2f"},)"
         R"("[2].m5":{"stepSource":{"mode":"constant","value":2}},"m6":{"label":"Six"}})";
}

// The configuration text; `fill` bytes of compact JSON per scalar text.
std::string Text(size_t fill) {
  std::string out = "{";
  Cat(out, Types(), R"(,"parameters":[)");
  std::string numbers = "[1";
  for (int i = 1; i < kElements; ++i) numbers += ",2";
  numbers += "]";
  for (int c = 0; c < kComposites; ++c) {
    Cat(out, c ? "," : "", R"({"id":"c)", Num(c), R"(","label":"C)", Num(c),
        R"(","kind":"number","dataType":"Int32","isArray":true,"source":"internal",)"
        R"("unit":"bar","decimals":1,"internal":{"id":"composite.root)",
        Num(c), R"(","retentive":true,"initialValue":)", numbers, "}}");
  }
  const std::string text(fill - 2, 'x');
  for (int s = 0; s < kScalars; ++s) {
    Cat(out, R"(,{"id":"i)", Num(s), R"(","label":"I","kind":"text","dataType":"String",)",
        R"("source":"internal","internal":{"id":"scalar.root)", Num(s), R"(","initialValue":")",
        text, "\"}}");
  }
  for (int v = 0; v < kStructured; ++v) {
    const bool array = v % 4 == 3;
    Cat(out, R"(,{"id":"s)", Num(v), R"(","label":"S)", Num(v),
        R"(","kind":"number","dataType":"String","structured":true,"isArray":)",
        array ? "true" : "false", R"(,"typeId":"t)", Num(v % 10),
        R"(","access":"read-write","unit":"m","decimals":3,"minimum":{"mode":"constant",)"
        R"("value":-10},"memberMetadata":)",
        Metadata(array), "}");
  }
  out += "]}";
  return out;
}

// The text whose values and shapes fill the shared budget as far as whole texts allow.
const std::string& Configuration() {
  static const std::string text = [] {
    const json::Value probe = *json::Parse(Text(2));
    const size_t shapes =
        internalstate::JSON(*authoring::internalConfigurationShapes(probe, {})).size();
    const size_t composite = static_cast<size_t>(kComposites) * kElements;  // one digit each
    return Text((kValueBudget - shapes - composite) / kScalars);
  }();
  return text;
}

const json::Value& Parsed() {
  static const json::Value v = *json::Parse(Configuration());
  return v;
}

void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Configuration().size()));
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = Configuration();
  benchmark::DoNotOptimize(json::Parse(text));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  Bytes(state);
}

void BM_InternalShapes(benchmark::State& state) {
  const json::Value& cfg = Parsed();
  base::Result<json::Value> shapes = authoring::internalConfigurationShapes(cfg, {});
  if (!shapes) {
    state.SkipWithError(shapes.error().message.c_str());
    return;
  }
  state.counters["shapeBytes"] = static_cast<double>(internalstate::JSON(*shapes).size());
  for (auto _ : state) benchmark::DoNotOptimize(authoring::internalConfigurationShapes(cfg, {}));
  Bytes(state);
}

void BM_ExpandedParameters(benchmark::State& state) {
  const json::Value& cfg = Parsed();
  size_t entries = authoring::expandedParametersWithMetadataIdentity(cfg, false, {}).Arr().size();
  for (auto _ : state) {
    json::Value list = authoring::expandedParametersWithMetadataIdentity(cfg, false, {});
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(entries);
  Bytes(state);
}

// For scale only: the whole strict configuration check of the same configuration, which runs
// both of the above and the member-metadata check of every entry.
void BM_CheckStrict(benchmark::State& state) {
  const json::Value& cfg = Parsed();
  if (auto s = authoring::refineConfigurationWithContext(&cfg, {}, nullptr); !s) {
    state.SkipWithError(s.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(authoring::refineConfigurationWithContext(&cfg, {}, nullptr));
  }
  Bytes(state);
}

void BM_MergeNumericPresentation(benchmark::State& state) {
  const json::Value variable = *json::Parse(
      R"({"id":"v","unit":"mm","decimals":2,"scalingFormula":"X*10","roundingMode":"half-up",
          "minimum":{"mode":"constant","value":0}})");
  const json::Value entry = *json::Parse(R"({"format":"%.1f","label":"Speed"})");
  const json::Value widget =
      *json::Parse(R"({"unit":"cm","numericTransform":{"scale":2,"offset":1}})");
  for (auto _ : state) {
    benchmark::DoNotOptimize(authoring::mergeNumericPresentation({&variable, &entry, &widget}));
  }
}

BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternalShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedParameters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckStrict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeNumericPresentation);

}  // namespace

BENCHMARK_MAIN();
