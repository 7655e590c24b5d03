// The list pass and the resource selections on documents at their budgets: 256 list operands
// over lists of 16 to 64 rows (up to 16,384 rows in all) and 4 over lists of 4,096 rows, lowered
// by lowerListVariableAuthoring; and 8 list-selected speed controls over 32 axes, prepared and
// dispatched. Floor: json::Parse of the same document in the same run. Goals: each within 3x its
// floor; the sweep over the rows per list grows linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/authoring/composition/resourcetargets.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/module/definefields.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"
#include "core/json/write.h"

// Runs authoring::RegisterEffects once during static initialization, so it has happened before any
// benchmark body lowers or prepares a document; the comma expression only lets that call
// initialize a constant.
const bool kRegistered = (authoring::RegisterEffects(), true);

namespace {

std::string Num(size_t i) { return std::to_string(i); }

// `references` operands, each over its own list of `rows` number rows, selected by the variable
// "sel" compared with a constant of its own.
std::string ListDocument(size_t references, size_t rows) {
  // Each operand r becomes a widget w<r> whose minimum expression reads $o, with o bound to column
  // v of list l<r>. The row is chosen by "$sel + r". For example, references 2 and rows 3 give
  // lists l0 and l1, each with rows matching 0, 1 and 2.
  std::string widgets, lists;
  for (size_t r = 0; r < references; ++r) {
    // The comma operator appends the separator to both strings, so widgets and lists keep the same
    // element count.
    if (r) widgets += ",", lists += ",";
    widgets += R"({"id":"w)" + Num(r) +
               R"(","kind":"value","minimum":{"mode":"expression","expression":"$o * 2",)"
               R"("listReferences":{"o":{"mode":"list","listId":"l)" +
               Num(r) + R"(","field":"v","expression":"$sel + )" + Num(r) + R"("}}}})";
    lists += R"({"id":"l)" + Num(r) +
             R"(","label":"L","columns":[{"id":"v","type":"number"}],)"
             R"("rows":[)";
    // Row k matches value k and carries v = k*10; k = 3 gives match 3 and cell 30. The rows total
    // references*rows, so 256 by 64 gives 16,384.
    for (size_t k = 0; k < rows; ++k) {
      lists += (k ? "," : "") + std::string(R"({"match":{"type":"value","value":)") + Num(k) +
               R"(},"cells":{"v":)" + Num(k * 10) + "}}";
    }
    lists += "]}";
  }
  // sel is the only configuration parameter, and fieldBindings in privateOptions give it a read
  // node; every list expression and selector refers to it.
  return R"({"options":{"configuration":{"parameters":[{"id":"sel","label":"S","kind":"number",)"
         R"("dataType":"Int16","access":"read"}],"valueLists":[)" +
         lists +
         R"(],"layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s",)"
         R"("widgets":[)" +
         widgets +
         R"(]}]}]}]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)"
         R"("sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int16"}}}}}})";
}

// Each axis gets one signal per role, so 32 axes give 160 signals. Only programSpeedSetpoint also
// gets a write command, so there is one command per axis.
constexpr const char* kRoles[] = {"programSpeedSetpoint", "speedMinimum", "speedMaximum",
                                  "setpointReached", "speed"};

// 8 speed controls whose axis a list of `axes` rows chooses, the axes and their composed
// signals and commands.
struct resources {
  // document is the whole configuration; signals and commands are separate JSON arrays that are
  // parsed on their own and handed to the finalize step.
  std::string document, signals, commands;
};
resources ResourceDocument(size_t axes) {
  resources out;
  std::string axisList, rows, widgets;
  // Both arrays start as "[", so a size above 1 at the appends below means an element is already
  // present and a comma is needed.
  out.signals = "[";
  out.commands = "[";
  for (size_t a = 0; a < axes; ++a) {
    const std::string id = "x" + Num(a);
    std::string signals, commands;
    for (const char* role : kRoles) {
      const std::string signal = "axis." + id + "." + authoring::roleToken(role);
      // This builds the axis's own role-to-signal object, for example "speed":"axis.x0.<token>",
      // where roleToken supplies the token.
      signals += std::string(signals.empty() ? "" : ",") + "\"" + role + "\":\"" + signal + "\"";
      out.signals += std::string(out.signals.size() > 1 ? "," : "") + R"({"id":")" + signal +
                     R"(","label":"L","kind":"number","binding":{"nodeId":"ns=2;s=)" + signal +
                     R"(","dataType":"Float","scale":1,"offset":0},"history":{},"decimals":1})";
      // commands is assigned, not appended, because only this role adds an entry; each axis's
      // commands object holds that one write command.
      if (std::string(role) == "programSpeedSetpoint") {
        commands = "\"" + std::string(role) + "\":\"" + signal + ".write\"";
        out.commands += std::string(out.commands.size() > 1 ? "," : "") + R"({"id":")" + signal +
                        R"(.write","nodeId":"ns=2;s=)" + signal +
                        R"(.w","dataType":"Float","mode":"write","feedbackSignalId":")" + signal +
                        "\"}";
      }
    }
    axisList += std::string(a ? "," : "") + R"({"id":")" + id +
                R"(","label":"A","capabilities":{"speed":true},"signals":{)" + signals +
                R"(},"commands":{)" + commands + "}}";
    // Row a of the list "axes" matches selector value a and names axis x<a> in its cell a.
    rows += std::string(a ? "," : "") + R"({"match":{"type":"value","value":)" + Num(a) +
            R"(},"cells":{"a":{"kind":"axis","id":")" + id + R"("}}})";
  }
  out.signals += "]";
  out.commands += "]";
  // All 8 function widgets bind block.axisId through the same list and selector.
  // BM_ResourceSelections expects exactly 8 plans from them.
  for (size_t w = 0; w < 8; ++w) {
    widgets +=
        std::string(w ? "," : "") + R"({"id":"w)" + Num(w) +
        R"(","kind":"function","block":{"id":"b)" + Num(w) +
        R"(","template":"speed-control"},"inputBindings":{"block.axisId":{"mode":"list",)"
        R"("listId":"axes","field":"a","selector":{"mode":"parameter","parameterId":"sel"}}}})";
  }
  out.document =
      R"({"options":{"configuration":{"parameters":[{"id":"sel","label":"S","kind":"number",)"
      R"("dataType":"Int16","access":"read"}],"axes":[)" +
      axisList + R"(],"valueLists":[{"id":"axes","columns":[{"id":"a","type":"axis"}],"rows":[)" +
      rows + R"(]}],"layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)" +
      widgets +
      R"(]}]}]}]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)"
      R"("sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int16"}}}}}})";
  return out;
}

// Throughput is counted over the input text, so a benchmark and its parse floor report comparable
// bytes per second.
void Bytes(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void BM_LowerLists(benchmark::State& state) {
  const std::string text =
      ListDocument(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  const json::Value document = *json::Parse(text);
  // copy is declared outside the loop so that, after the loop, it still holds the last lowered
  // document for the outMB counter.
  json::Value copy;
  for (auto _ : state) {
    // The previous result is freed and the next input copied outside the timing.
    state.PauseTiming();
    // Lowering changes its argument in place, so every iteration needs a fresh clone of the parsed
    // input.
    copy = document.Clone();
    state.ResumeTiming();
    auto changed = authoring::lowerListVariableAuthoring(copy);
    // An error result and a result of false (nothing lowered) both end the benchmark as skipped.
    if (!changed || !*changed) state.SkipWithError("not lowered");
    benchmark::DoNotOptimize(copy);
  }
  Bytes(state, text.size());
  state.counters["outMB"] = static_cast<double>(json::Write(copy)->size()) / 1e6;
}
// The first three runs keep 256 operands, so only the rows per list change. The last run has the
// same 16,384 rows in all, but in 4 long lists.
BENCHMARK(BM_LowerLists)
    ->Args({256, 16})
    ->Args({256, 32})
    ->Args({256, 64})
    ->Args({4, 4096})
    ->Unit(benchmark::kMillisecond);

// The floor parses exactly the texts that BM_LowerLists builds for the same arguments.
void BM_ParseListDocument(benchmark::State& state) {
  const std::string text =
      ListDocument(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  Bytes(state, text.size());
}
BENCHMARK(BM_ParseListDocument)
    ->Args({256, 16})
    ->Args({256, 32})
    ->Args({256, 64})
    ->Args({4, 4096})
    ->Unit(benchmark::kMillisecond);

void BM_ResourceSelections(benchmark::State& state) {
  const resources r = ResourceDocument(32);
  const json::Value document = *json::Parse(r.document);
  const json::Value signals = *json::Parse(r.signals);
  const json::Value commands = *json::Parse(r.commands);
  // The contract is loaded once, outside the timing, and shared by both resource-selection steps.
  const authoring::contract& c = *authoring::loadContract();
  json::Value copy, s, k;
  // The document and both arrays are cloned each iteration, so every run starts from the same
  // unchanged inputs.
  for (auto _ : state) {
    state.PauseTiming();
    copy = document.Clone();
    s = signals.Clone();
    k = commands.Clone();
    state.ResumeTiming();
    auto plans = authoring::prepareResourceSelections(c, copy);
    if (!plans || plans->size() != 8) {
      state.SkipWithError("not prepared");
      // The loop stops here, because the finalize step below needs valid plans.
      break;
    }
    // These dereferences depend on ResourceDocument always writing options.configuration and
    // privateOptions.configurationBuilder.
    json::Value* configuration = copy.Find("options")->Find("configuration");
    const json::Value builder = *copy.Find("privateOptions")->Find("configurationBuilder");
    // working starts as a copy equal to builder, so finalize receives the same builder contents
    // through two separate values.
    json::Value working = builder;
    auto done = authoring::finalizeResourceSelections(c, copy, *configuration, builder, working,
                                                      *plans, s, k);
    if (!done) state.SkipWithError(done.error().message.c_str());
    benchmark::DoNotOptimize(copy);
  }
  // The bytes cover all three texts, the same total that BM_ParseResourceDocument counts as its
  // floor.
  Bytes(state, r.document.size() + r.signals.size() + r.commands.size());
  state.counters["outMB"] = static_cast<double>(json::Write(copy)->size() + json::Write(s)->size() +
                                                json::Write(k)->size()) /
                            1e6;
}
BENCHMARK(BM_ResourceSelections)->Unit(benchmark::kMillisecond);

void BM_ParseResourceDocument(benchmark::State& state) {
  const resources r = ResourceDocument(32);
  for (auto _ : state) {
    // The three texts are parsed separately here, as BM_ResourceSelections parses them before its
    // loop.
    benchmark::DoNotOptimize(json::Parse(r.document));
    benchmark::DoNotOptimize(json::Parse(r.signals));
    benchmark::DoNotOptimize(json::Parse(r.commands));
  }
  Bytes(state, r.document.size() + r.signals.size() + r.commands.size());
}
BENCHMARK(BM_ParseResourceDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
