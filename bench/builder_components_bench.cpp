// The page-builder component library and scope substitution. Input: a library of 1,000
// definitions, each with a 100-widget tree and 50 inputs (about 25 MB of JSON), and a
// 10,000-widget subtree that refers to 20 scope names. Timed: ParseBuilderComponentLibrary,
// builderDefinitions alone and substituteBuilderScope over the subtree. Floors in the same run:
// json::Parse of the library text and Clone of the subtree. Goals: the library parse within 3x
// its floor, the set check within 1x, substitution within 2x the clone.
#include <benchmark/benchmark.h>

#include <string>

#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/builder/builderscope.h"
#include "core/authoring/componentlibrary.h"
#include "core/authoring/engine/contract.h"
#include "core/json/parse.h"

namespace {

constexpr int kDefinitions = 1000;
constexpr int kWidgets = 100;
constexpr int kInputs = 50;
constexpr int kSubtree = 10000;
constexpr int kNames = 20;

std::string Num(int i) { return std::to_string(i); }

// One widget of a definition: text bound to an input, a condition naming another one, a style.
std::string Widget(int i) {
  return R"({"id":"w)" + Num(i) + R"(","kind":"text","label":"Widget )" + Num(i) +
         R"(","inputBindings":{"text":{"mode":"input","name":"in)" + Num(i % kInputs) +
         R"("},"visibilityExpression":{"mode":"expression","expression":"@in)" +
         Num((i + 1) % kInputs) +
         R"( > 2"}},"style":{"fontSize":14,"textColor":"#334455","padding":{"top":4,"left":4}},)"
         R"("box":{"width":{"unit":"px","value":120},"grow":1}})";
}

std::string Definition(int d) {
  std::string out =
      R"({"id":"component.)" + Num(d) + R"(","label":"Component )" + Num(d) + R"(","inputs":[)";
  for (int i = 0; i < kInputs; ++i) {
    out += (i ? "," : "") + (R"({"name":"in)" + Num(i) + R"(","label":"Input )" + Num(i) +
                             R"(","type":"number","default":)" + Num(i) + "}");
  }
  out += R"(],"root":{"id":"root","kind":"container","children":[)";
  for (int w = 1; w < kWidgets; ++w) out += (w > 1 ? "," : "") + Widget(w);
  return out + "]}}";
}

const std::string& LibraryText() {
  static const std::string text = [] {
    std::string out = "[";
    for (int d = 0; d < kDefinitions; ++d) out += (d ? "," : "") + Definition(d);
    return out + "]";
  }();
  return text;
}

const json::Value& Library() {
  static const json::Value library = *json::Parse(LibraryText());
  return library;
}

// The parsed library, or null when it does not parse.
const json::Value& Parsed() {
  static const json::Value parsed =
      authoring::ParseBuilderComponentLibrary(Library()).value_or(json::Value());
  return parsed;
}

// A container of 10,000 widgets in nested containers of ten, each referring to the scope.
const json::Value& Subtree() {
  static const json::Value subtree = [] {
    std::string out = R"({"id":"top","kind":"container","children":[)";
    for (int g = 0; g < kSubtree / 10; ++g) {
      out += (g ? "," : "") + (R"({"id":"g)" + Num(g) + R"(","kind":"container","children":[)");
      for (int w = 1; w < 10; ++w) {
        const int n = g * 10 + w;
        out +=
            (w > 1 ? "," : "") +
            (R"({"id":"w)" + Num(n) +
             R"(","kind":"text","label":"Widget","text":{"mode":"input","name":"n)" +
             Num(n % kNames) + R"("},"visibilityExpression":"@n)" + Num((n + 3) % kNames) +
             R"( > 1","style":{"fontSize":14,"padding":{"top":4}},"box":{"width":{"unit":"px","value":120}}})");
      }
      out += "]}";
    }
    return *json::Parse(out + "]}");
  }();
  return subtree;
}

void BM_ParseLibraryTextFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(LibraryText()));
  state.SetBytesProcessed(state.iterations() * LibraryText().size());
}
BENCHMARK(BM_ParseLibraryTextFloor)->Unit(benchmark::kMillisecond);

void BM_ParseBuilderComponentLibrary(benchmark::State& state) {
  const json::Value& library = Library();
  for (auto _ : state) {
    base::Result<json::Value> r = authoring::ParseBuilderComponentLibrary(library);
    if (!r) state.SkipWithError(r.error().What().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * LibraryText().size());
}
BENCHMARK(BM_ParseBuilderComponentLibrary)->Unit(benchmark::kMillisecond);

void BM_BuilderDefinitions(benchmark::State& state) {
  const json::Value& parsed = Parsed();
  for (auto _ : state) {
    auto r = authoring::builderDefinitions(&parsed);
    if (!r) state.SkipWithError(r.error().What().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * LibraryText().size());
}
BENCHMARK(BM_BuilderDefinitions)->Unit(benchmark::kMillisecond);

void BM_CloneSubtreeFloor(benchmark::State& state) {
  const json::Value& subtree = Subtree();
  for (auto _ : state) benchmark::DoNotOptimize(subtree.Clone());
}
BENCHMARK(BM_CloneSubtreeFloor)->Unit(benchmark::kMillisecond);

void BM_SubstituteBuilderScope(benchmark::State& state) {
  const json::Value& subtree = Subtree();
  std::string names = "{";
  for (int i = 0; i < kNames; ++i) {
    names +=
        (i ? "," : "") +
        (i % 2 ? R"("n)" + Num(i) + R"(":)" + Num(i)
               : R"("n)" + Num(i) + R"(":{"mode":"parameter","parameterId":"p)" + Num(i) + R"("})");
  }
  const json::Value scope = *json::Parse(names + "}");
  const authoring::builderLookup lookup = authoring::builderMapLookup(&scope);
  const authoring::builderContext context;
  for (auto _ : state) {
    auto r = authoring::substituteBuilderScope(subtree, lookup, true, context);
    if (!r) state.SkipWithError(r.error().What().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SubstituteBuilderScope)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
