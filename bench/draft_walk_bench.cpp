// The draft reference walk and the draft path of the draft entry on generated drafts of 1k to 10k
// widgets (about 5 MB at 10k): plain function widgets reading variables, expressions and bounds,
// one in five of them naming a missing variable, and component instances whose expansions bring
// the second pass close to its budget of 10,000 visits. Floor: json::Parse of the same bytes in the
// same run. Goals: the walk within 3x the floor; the entry's ratio reported; both linear from 1k
// to 10k. Compare the bytes_per_second columns.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/draft/draftwalk.h"
#include "core/authoring/draftentry.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

// The stages register their effects before the first parse.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

// A contract whose draft root takes any document: the entry's own work, without the checks of
// the built-in contract.
constexpr char kContract[] = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "x-vorn-format": 1,
  "roots": {"machineModuleDraftConfigSchema": "any", "machineModuleConfigSchema": "any"},
  "effects": [],
  "$defs": {"any": {"x-vorn": {"kind": "ZodUnknown"}}}
})";

// Children of each component root.
constexpr int kChildren = 8;
constexpr int kComponents = 10;

template <class... Pieces>
void Cat(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

std::string Num(int i) { return std::to_string(i); }

std::string Plain(int i, int parameters) {
  const std::string p = "p." + Num(i % parameters);
  const std::string id = i % 5 == 0 ? "missing." + Num(i / 5) : p;
  std::string out;
  Cat(out, R"({"id":"w)", Num(i), R"(","kind":"function","label":"Widget )", Num(i),
      R"(","description":"a generated widget of the benchmark draft, padded to a realistic size )",
      R"(with the text an engineer might leave here","block":{"template":"progress","parameterId":")",
      id, R"(","minimum":0,"maximum":{"mode":"parameter","parameterId":")", p,
      R"("},"visibilityExpression":"$)", p, R"( > 3 && $vorn.runtime.activeAlarms == 0"},)",
      R"("style":{"padding":4,"color":"#334455","fontSize":14},"events":{"press":[{"type":)",
      R"("set-variable","target":{"mode":"parameter","parameterId":"rw"},"value":1}]}})");
  return out;
}

std::string Instance(int i) {
  return R"({"id":"i)" + Num(i) + R"(","kind":"component","component":{"id":"c)" +
         Num(i % kComponents) + R"(","inputs":{"level":{"mode":"parameter","parameterId":"p.)" +
         Num(i % 100) + R"("}}}})";
}

// A draft of `n` widget visits in the second pass over the layout.
std::string Draft(int n) {
  const int parameters = 1000;
  std::string out = R"({"schemaVersion":1,"options":{"configuration":{"version":2,)"
                    R"("unresolvedVariables":[{"id":"missing.0","kind":"number"}],"parameters":[)";
  for (int i = 0; i < parameters; ++i) {
    Cat(out, i ? "," : "", R"({"id":"p.)", Num(i),
        R"(","label":"P","kind":"number","dataType":"Float","access":"read"})");
  }
  out += R"(,{"id":"rw","kind":"number","dataType":"Float","access":"read-write"}],)";
  out += R"("pageBuilder":{"components":[)";
  for (int c = 0; c < kComponents; ++c) {
    Cat(out, c ? "," : "", R"({"id":"c)", Num(c),
        R"(","inputs":[{"name":"level","type":"number"}],"root":{"id":"r","kind":"container",)"
        R"("children":[)");
    for (int k = 0; k < kChildren; ++k) {
      Cat(out, k ? "," : "", R"({"id":"k)", Num(k),
          R"(","kind":"function","block":{"template":"progress","parameterId":"p.)", Num(k),
          R"(","maximum":{"mode":"input","name":"level"},"visibilityExpression":"@level > 1"}})");
    }
    out += "]}}";
  }
  out += R"(]},"layoutPages":[{"id":"main","label":"Main","tabs":[{"sections":[)";
  // Each instance costs itself, the root and its children.
  const int instances = n / 50;
  const int plain = n - instances * (kChildren + 2) - 10;
  int placed = 0;
  for (int section = 0; placed < plain + instances; ++section) {
    Cat(out, section ? "," : "", R"({"widgets":[)");
    for (int k = 0; k < 100 && placed < plain + instances; ++k, ++placed) {
      Cat(out, k ? "," : "", placed < instances ? Instance(placed) : Plain(placed, parameters));
    }
    out += "]}";
  }
  out += "]}]}]}}}";
  return out;
}

const std::string& Text(int n) {
  static std::map<int, std::string> texts;
  auto it = texts.find(n);
  if (it == texts.end()) it = texts.emplace(n, Draft(n)).first;
  return it->second;
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Walk(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  const json::Value document = *json::Parse(text);
  size_t diagnostics = 0;
  for (auto _ : state) {
    authoring::validationContext context;
    if (!authoring::validateDraftReferences(document, context)) state.SkipWithError("walk failed");
    diagnostics = context.diagnostics.size();
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DraftEntry(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  const json::Value document = *json::Parse(text);
  static const base::Result<authoring::contract> c = authoring::decodeContract(kContract);
  if (!c) {
    state.SkipWithError(c.error().message.c_str());
    return;
  }
  const json::Value none = json::Value::NewArray();
  for (auto _ : state) {
    auto result = authoring::ParseDraftWithResources(*c, document, none, none);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseFloor)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftEntry)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
