// Indexed references on large tables: the analysis of an element reference over an imported
// array whose leaves are all mapped, the analysis of a nested reference over an array of
// structures whose member nodes match one leaf in ten, and the collection of the indexed sources
// of a 5 MB configuration; and the lowering of a configuration with 256 canonical keys over arrays
// of 1,000 mapped leaves, nested references filling 10,000 cases, named by 1,000 or 10,000 widgets.
// Floor: json::Parse of the same document in the same run; for the lowering also json::Parse of
// its output, which is many times its input. Goals: each analysis within 1x its floor, the
// lowering within 3x of its output's parse; the sweeps over 1k, 10k and 100k member nodes and
// over the widgets grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "core/authoring/references/indexed.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"
#include "core/json/write.h"

// The stages register the analysis before the first call.
const bool kRegistered = (authoring::RegisterEffects(), true);

namespace {

constexpr int kMembers = 10;  // members per structure; a nested reference selects one

std::string Num(int i) { return std::to_string(i); }

template <class... Pieces>
void Cat(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

// A document whose imported Int16 array "arr" maps `leaves` elements and whose imported array of
// structures "grid" maps `nodes` member nodes (kMembers per element).
std::string Document(int leaves, int nodes) {
  std::string out = R"({"options":{"configuration":{"variableTypes":[{"id":"cellT","members":[)";
  for (int m = 0; m < kMembers; ++m) {
    Cat(out, m ? "," : "", R"({"path":"m)", Num(m), R"(","label":"M)", Num(m),
        R"(","dataType":"Float"})");
  }
  Cat(out, R"(]}],"parameters":[)",
      R"({"id":"arr","label":"Array","kind":"number","dataType":"Int16","isArray":true,)",
      R"("access":"read-write","minimum":{"mode":"constant","value":-5}},)",
      R"({"id":"grid","label":"Grid","kind":"number","dataType":"String","isArray":true,)",
      R"("structured":true,"typeId":"cellT","access":"read-write"},)",
      R"({"id":"i","label":"I","kind":"number","dataType":"Int32","access":"read-write"}]}},)",
      R"("privateOptions":{"configurationBuilder":{"fieldBindings":{)",
      R"("arr":{"read":{"nodeId":"ns=2;s=arr"},"write":{"nodeId":"ns=2;s=arr"}},)",
      R"("grid":{"read":{"nodeId":"ns=2;s=grid"},"write":{"nodeId":"ns=2;s=grid"}}},)",
      R"("variableMemberNodes":{"arr":{)");
  for (int k = 0; k < leaves; ++k) {
    Cat(out, k ? "," : "", R"("[)", Num(k), R"(]":{"nodeId":"ns=2;s=arr[)", Num(k),
        R"(]","dataType":"Int16","writable":true})");
  }
  out += R"(},"grid":{)";
  for (int k = 0; k < nodes; ++k) {
    const int element = k / kMembers, member = k % kMembers;
    Cat(out, k ? "," : "", R"("[)", Num(element), "].m", Num(member), R"(":{"nodeId":"ns=2;s=g[)",
        Num(element), "].m", Num(member), R"(","dataType":"Float","writable":true})");
  }
  out += "}}}}}";
  return out;
}

json::Value ElementSource() {
  return *json::Parse(
      R"({"mode":"indexed-parameter","parameterId":"arr","index":{"mode":"parameter","parameterId":"i"}})");
}

json::Value NestedSource() {
  return *json::Parse(
      R"({"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index","index":)"
      R"({"mode":"parameter","parameterId":"i"}},{"kind":"member","name":"m0"}]})");
}

void Bytes(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

// json::Parse of `text`: the floor of the analyses over the same document.
void ParseFloor(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  Bytes(state, text.size());
}

// The strict analysis of `source` over the document `text`.
void Analysis(benchmark::State& state, const std::string& text, const json::Value& source) {
  const json::Value document = *json::Parse(text);
  base::Result<authoring::indexedAnalysis> a =
      authoring::analyzeIndexedWithContext(document, source, nullptr, {});
  if (!a) {
    state.SkipWithError(a.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(authoring::analyzeIndexedWithContext(document, source, nullptr, {}));
  }
  state.counters["cases"] = static_cast<double>(a->Cases.size());
  Bytes(state, text.size());
}

int Size(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_ElementParseFloor(benchmark::State& state) { ParseFloor(state, Document(Size(state), 0)); }
void BM_ElementAnalysis(benchmark::State& state) {
  Analysis(state, Document(Size(state), 0), ElementSource());
}
void BM_NestedParseFloor(benchmark::State& state) { ParseFloor(state, Document(0, Size(state))); }
void BM_NestedAnalysis(benchmark::State& state) {
  Analysis(state, Document(0, Size(state)), NestedSource());
}

// A configuration of about 5 MB: widgets whose value sources are indexed references (256
// distinct ones, each met many times, under every spelling of the same index), constants and
// plain parameters, with a large value list and page-builder payload that are not searched.
const std::string& Configuration() {
  static const std::string text = [] {
    std::string out =
        R"({"layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)";
    const std::string filler(40, 'x');
    for (int w = 0; out.size() < 4500000; ++w) {
      const int ref = w % 256;
      std::string source;
      switch (w % 4) {
        case 0:
          Cat(source, R"({"mode":"indexed-parameter","parameterId":"arr","index":)", Num(ref), "}");
          break;
        case 1:
          Cat(source, R"({"index":{"value":)", Num(ref),
              R"(,"mode":"constant"},"parameterId":"arr","mode":"indexed-parameter"})");
          break;
        case 2:
          Cat(source, R"({"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index",)",
              R"("index":{"mode":"expression","expression":"$i + )", Num(ref),
              R"("}},{"kind":"member","name":"m0"}]})");
          break;
        default:
          source = R"({"mode":"constant","value":{"mode":"indexed-parameter","parameterId":"x"}})";
      }
      Cat(out, w ? "," : "", R"({"id":"w)", Num(w), R"(","kind":"text","label":")", filler,
          R"(","valueSource":)", source, R"(,"style":{"textColor":"#112233","size":12}})");
    }
    out += R"(]}]}]}],"valueLists":[{"id":"l","rows":[)";
    for (int r = 0; out.size() < 5000000; ++r) {
      Cat(out, r ? "," : "", R"({"v":{"mode":"indexed-parameter","parameterId":"arr","index":)",
          Num(r), "}}");
    }
    out += "]}]}";
    return out;
  }();
  return text;
}

void BM_SourcesParseFloor(benchmark::State& state) { ParseFloor(state, Configuration()); }

void BM_IndexedSources(benchmark::State& state) {
  const std::string& text = Configuration();
  const json::Value configuration = *json::Parse(text);
  auto sources = authoring::indexedSources(configuration);
  if (!sources) {
    state.SkipWithError(sources.error().message.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(authoring::indexedSources(configuration));
  state.counters["keys"] = static_cast<double>(sources->size());
  Bytes(state, text.size());
}

// The lowering input: 246 element keys over "arr" (1,000 leaves) and 10 nested keys over "grid"
// (1,000 elements, one member each: 10,000 nested cases), named round-robin by `widgets`
// widgets.
std::string LoweringDocument(int widgets) {
  constexpr int kElementKeys = 246;
  std::string pages =
      R"("layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)";
  for (int w = 0; w < widgets; ++w) {
    const int key = w % 256;
    std::string source;
    if (key < kElementKeys) {
      Cat(source, R"({"mode":"indexed-parameter","parameterId":"arr","index":{"mode":)",
          R"("expression","expression":"$i + )", Num(key), R"("}})");
    } else {
      Cat(source, R"({"mode":"indexed-path","parameterId":"grid","path":[{"kind":"index",)",
          R"("index":{"mode":"parameter","parameterId":"i"}},{"kind":"member","name":"m)",
          Num(key - kElementKeys), R"("}]})");
    }
    Cat(pages, w ? "," : "", R"({"id":"w)", Num(w), R"(","kind":"value","source":)", source, "}");
  }
  pages += "]}]}]}],";
  std::string text = Document(1000, 10000);
  const std::string at = R"({"options":{"configuration":{)";
  return text.insert(at.size(), pages);
}

void BM_LoweringParseFloor(benchmark::State& state) {
  ParseFloor(state, LoweringDocument(Size(state)));
}

// The lowered document as text: its tables hold one case per leaf for every key, so the output
// is many times the input and its parse is the floor that the lowering's cost is measured
// against.
std::string LoweredText(int widgets) {
  json::Value document = *json::Parse(LoweringDocument(widgets));
  if (!authoring::lowerIndexedAuthoring(document)) return "null";
  return *json::Write(document);
}

void BM_LoweringOutputParseFloor(benchmark::State& state) {
  ParseFloor(state, LoweredText(Size(state)));
}

void BM_Lowering(benchmark::State& state) {
  const std::string text = LoweringDocument(Size(state));
  const json::Value document = *json::Parse(text);
  json::Value probe = document.Clone();
  if (auto changed = authoring::lowerIndexedAuthoring(probe); !changed) {
    state.SkipWithError(changed.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    json::Value copy = document.Clone();
    state.ResumeTiming();
    benchmark::DoNotOptimize(authoring::lowerIndexedAuthoring(copy));
    state.PauseTiming();
    copy = json::Value();
    state.ResumeTiming();
  }
  Bytes(state, text.size());
}

BENCHMARK(BM_ElementParseFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementAnalysis)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedParseFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedAnalysis)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedSources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoweringParseFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoweringOutputParseFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lowering)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
