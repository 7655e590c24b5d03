// The module cross-reference refinement (strict and draft) and the panel section check on
// generated machine modules of 1k, 10k and 100k signals and commands, with components, alarms,
// axes, manuals and panel items that reference them. Floor: json::Parse of the same bytes in the
// same run. Goal: each check within 1x the floor and flat across sizes (ids are indexed once, not
// scanned per reference). Compare the bytes_per_second columns.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/module/hmi.h"
#include "core/authoring/module/module.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

// The stages register their effects before the first parse.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

// Appends each piece to `out`.
template <class... Pieces>
void Cat(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

// Sig, Cmd and Par return ids with their JSON quotes, e.g. Sig(3) yields "machine.signal.3" with
// quotes, so they can be spliced in as values.
std::string Num(int i) { return std::to_string(i); }
std::string Sig(int i) { return "\"machine.signal." + Num(i) + "\""; }
std::string Cmd(int i) { return "\"machine.command." + Num(i) + "\""; }
std::string Par(int i) { return "\"panel.parameter." + Num(i) + "\""; }

// A module of `n` signals and `n` commands; every other list references them.
std::string Module(int n) {
  std::string out = R"({"signals":[)";
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"({"id":)", Sig(i), R"(,"label":"Signal","kind":"number"})");
  }
  out += R"(],"commands":[)";
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"({"id":)", Cmd(i), R"(,"mode":")", i % 2 ? "hold" : "pulse",
        R"(","latchMs":100,"feedbackSignalId":)", Sig(i), "}");
  }
  out += R"(],"components":[)";
  for (int i = 0; i < n; ++i) {
    // Odd components are motors and write a leading comma without checking i, because index 0 is
    // even and is always written first.
    if (i % 2) {
      // Mirrored references: for n=1000, component 1 uses signal 1 and signal 998 as its fault.
      Cat(out, ",", R"({"id":"c)", Num(i), R"(","type":"motor","signals":{"running":)", Sig(i),
          R"(,"fault":)", Sig(n - 1 - i), R"(},"commands":{"forward":)", Cmd(i), R"(,"stop":)",
          Cmd(n - 1 - i), "}}");
    } else {
      Cat(out, i ? "," : "", R"({"id":"c)", Num(i), R"(","type":"value","signal":)", Sig(i),
          R"(,"command":)", Cmd(i), "}");
    }
  }
  out += R"(],"alarms":[)";
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"({"id":"a)", Num(i), R"(","signalId":)", Sig(i), "}");
  }
  out += R"(],"options":{"configuration":{"axes":[)";
  // One axis per 100 signals, e.g. 10 axes for n=1000.
  for (int i = 0; i < n / 100; ++i) {
    Cat(out, i ? "," : "", R"({"id":"x)", Num(i), R"(","signals":{"position":)", Sig(i),
        R"(},"commands":{"jog":)", Cmd(i), R"(},"customCommands":[{"id":"home"}]})");
  }
  out += R"(]},"hmi":{"manuals":[)";
  // All manuals use axis x0, which exists at every benchmarked size. With i < n/10, commands 2i
  // and 2i+1 stay below n, and sensor s<i> is defined in the sensors list.
  for (int i = 0; i < n / 10; ++i) {
    Cat(out, i ? "," : "", R"({"id":"m)", Num(i), R"(","axisId":"x0","signals":{"home":)", Sig(i),
        R"(},"commands":{"forward":)", Cmd(2 * i), R"(,"reverse":)", Cmd(2 * i + 1),
        R"(},"movement":{"forward":"pulse","reverse":"hold-retain"},"sensorIds":["s)", Num(i),
        R"("],"customCommands":[{"commandId":)", Cmd(i), R"(,"feedbackSignalId":)", Sig(i), "}]}");
  }
  out += R"(],"sensors":[)";
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"({"id":"s)", Num(i), R"(","signalId":)", Sig(i), "}");
  }
  out += R"(],"parameters":[)";
  // Each parameter's minimum points at the next parameter, wrapping at the end: for n=1000,
  // parameter 999 points at parameter 0.
  for (int i = 0; i < n; ++i) {
    Cat(out, i ? "," : "", R"({"id":)", Par(i), R"(,"kind":"number","min":0,"max":100,"signalId":)",
        Sig(i), R"(,"commandId":)", Cmd(i), R"(,"minimum":{"mode":"parameter","parameterId":)",
        Par((i + 1) % n), R"(},"maximum":{"mode":"expression","expression":"$panel.parameter.)",
        Num(i), R"( * 2"}})");
  }
  out += R"(],"utilities":[)";
  for (int i = 0; i < n / 2; ++i) {
    Cat(out, i ? "," : "", R"({"id":"u)", Num(i), R"(","feedbackSignalId":)", Sig(i),
        R"(,"commandId":)", Cmd(i), "}");
  }
  out += R"(],"synoptics":[)";
  // n/10 synoptics of 10 items each, so Par(10i+k) covers parameters 0 to n-1 exactly once.
  for (int i = 0; i < n / 10; ++i) {
    Cat(out, i ? "," : "", R"({"assetId":"asset)", Num(i), R"(","items":[)");
    for (int k = 0; k < 10; ++k) {
      Cat(out, k ? "," : "", R"({"type":"parameter","refId":)", Par(10 * i + k),
          R"(,"widget":"gauge","minimum":{"mode":"constant","value":0},)",
          R"("maximum":{"mode":"parameter","parameterId":)", Par(10 * i + k),
          R"(},"reference":{"mode":"constant","value":5}})");
    }
    out += "]}";
  }
  // Closes the synoptics array, the hmi object, the options object and the root object.
  return out + "]}}}";
}

// Generated once per size and cached for the process. The returned reference stays valid because
// std::map nodes do not move when later sizes are inserted.
const std::string& Text(int n) {
  static std::map<int, std::string> texts;
  auto it = texts.find(n);
  if (it == texts.end()) it = texts.emplace(n, Module(n)).first;
  return it->second;
}

// Parsed once per size and cached, so the check benchmarks time only the check and never the
// parse.
const json::Value& Document(int n) {
  static std::map<int, json::Value> documents;
  auto it = documents.find(n);
  if (it == documents.end()) it = documents.emplace(n, *json::Parse(Text(n))).first;
  return it->second;
}

const authoring::contract& Contract() {
  static const authoring::contract c = *authoring::decodeContract(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema", "x-vorn-format": 1, "roots": {},
    "effects": [], "tables": {"axisDefineFieldDefinitions": [{"role": "speedMaximum"},
      {"role": "accelerationTime"}], "axisOperationalRoleDefinitions": [{"role": "position"},
      {"role": "velocity"}, {"role": "Velocità"}]},
    "$defs": {"s0": {"x-vorn": {"kind": "ZodNever"}}}})");
  return c;
}

// Every benchmark counts the module text's length per iteration, so the check benchmarks and the
// parse floor report comparable bytes_per_second.
void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Text(static_cast<int>(state.range(0))).size()));
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  Bytes(state);
}

void BM_ModuleStrict(benchmark::State& state) {
  const json::Value& module = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A null context selects the strict refinement; the draft benchmark passes a context instead.
    // A failure is reported, but the loop keeps running.
    auto s = authoring::refineModuleWithContext(Contract(), &module, {}, nullptr);
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  Bytes(state);
}

void BM_ModuleDraft(benchmark::State& state) {
  const json::Value& module = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Declared inside the loop, so each pass starts from a freshly default-constructed context.
    authoring::validationContext draft;
    auto s = authoring::refineModuleWithContext(Contract(), &module, {}, &draft);
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  Bytes(state);
}

void BM_HMI(benchmark::State& state) {
  const json::Value& module = Document(static_cast<int>(state.range(0)));
  // Module always writes options.hmi, so both lookups find their member.
  const json::Value* hmi = module.Find("options")->Find("hmi");
  for (auto _ : state) {
    auto s = authoring::refineHMI(hmi, {});
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  Bytes(state);
}

// The same three sizes for each benchmark, so each check's rate can be compared with the parse
// floor at 1k, 10k and 100k.
BENCHMARK(BM_ParseFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleStrict)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleDraft)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HMI)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
