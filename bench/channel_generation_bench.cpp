// Channel generation and compiled write limits on generated documents. The first holds 1,000
// function blocks (buttons with their bindings), 10,000 page fields and 5,000 parameters; the
// second sits at the write-limit budgets: 4,000 guarded Internal parameters and 256 references in
// eight layers of 32, each selecting the whole next layer (8,192 cases), below the bound of one of
// them. Timed: GenerateChannels; compileCanonicalWriteLimits. Floor: json::Parse of the same bytes
// in the same run. Goals: channel generation within 1x the floor, write limits within 2x.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/authoring/composition/channelgeneration.h"
#include "core/authoring/composition/writelimits.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

namespace {

// The comma expression runs RegisterEffects during static initialization, so effects are
// registered before BENCHMARK_MAIN starts any benchmark in this file.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

std::string Num(int i) { return std::to_string(i); }
// Appends `pieces` to `out` (appending keeps GCC 12 from a false warning about literal + string).
void Add(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.append(piece);
}

// Builds 100 pages of 100 fields each (10,000 fields), 1,000 toggle buttons on one function page
// and 5,000 parameters. It then writes a fieldBindings entry keyed by every field, button and
// parameter id, so each generated item has a read and a write node.
std::string Channels() {
  std::string out = R"({"signals":[],"commands":[],"options":{"configuration":{"pages":[)";
  for (int p = 0; p < 100; ++p) {
    Add(out, {p ? "," : "", R"({"id":"pg)", Num(p),
              R"(","sections":[{"id":"s","blocks":[{"id":"b","fields":[)"});
    for (int f = 0; f < 100; ++f) {
      std::string id = "f";
      // Field ids run across pages without gaps: page 3, field 7 gives 3*100+7, so "f307", with
      // signal "define.f307" and command "define.f307.write".
      id += Num(p * 100 + f);
      Add(out, {f ? "," : "", R"({"id":")", id,
                R"(","label":"Field","kind":"number","dataType":"Float","unit":"mm",)",
                R"("decimals":2,"readSignalId":"define.)", id, R"(","writeCommandId":"define.)", id,
                R"(.write"})"});
    }
    out += "]}]}]}";
  }
  out += R"(],"functionPages":[{"id":"fp","sections":[{"id":"fs","blocks":[)";
  for (int b = 0; b < 1000; ++b) {
    Add(out, {b ? "," : "", R"({"id":"fb)", Num(b),
              R"(","label":"Pump","template":"button","mode":"toggle"})"});
  }
  out += R"(]}]}],"parameters":[)";
  for (int p = 0; p < 5000; ++p) {
    Add(out, {p ? "," : "", R"({"id":"p)", Num(p),
              R"(","label":"P","kind":"number","dataType":"Double","access":"read-write"})"});
  }
  out += R"(]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)";
  for (int f = 0; f < 10000; ++f) {
    Add(out, {f ? "," : "", R"("f)", Num(f), R"(":{"read":{"nodeId":"ns=1;s=F)", Num(f),
              R"("},"write":{"nodeId":"ns=1;s=FW)", Num(f), R"(","dataType":"Float"}})"});
  }
  // The leading comma needs no first-entry check, because the field loop above has already written
  // 10,000 entries into the same object.
  for (int b = 0; b < 1000; ++b) {
    Add(out, {R"(,"fb)", Num(b), R"(":{"read":{"nodeId":"ns=1;s=B)", Num(b),
              R"("},"write":{"nodeId":"ns=1;s=BW)", Num(b), R"(","dataType":"Boolean"}})"});
  }
  for (int p = 0; p < 5000; ++p) {
    Add(out, {R"(,"p)", Num(p), R"(":{"read":{"nodeId":"ns=1;s=P)", Num(p),
              R"("},"write":{"nodeId":"ns=1;s=PW)", Num(p), R"(","dataType":"Double"}})"});
  }
  // Closes fieldBindings, configurationBuilder, privateOptions and the root object.
  out += "}}}}";
  return out;
}

// Builds 4,000 Internal parameters, each with a signal and a write command named after it. It then
// builds 8 layers of 32 references; each reference has 32 cases naming every reference of the next
// layer, and the last layer has constants instead, for 8*32*32 = 8,192 cases.
std::string Limits() {
  constexpr int kGuarded = 4000, kLayers = 8, kWidth = 32;
  std::string signals, commands, parameters, references;
  for (int p = 0; p < kGuarded; ++p) {
    std::string id = "v";
    id += Num(p);
    // Only v0 gets a maximum, taken from reference l0_0 and so resting on the whole layered chain;
    // every other parameter gets a constant step of 1.
    const std::string_view bound = p == 0 ? R"("maximum":{"mode":"parameter","parameterId":"l0_0"})"
                                          : R"("stepSource":{"mode":"constant","value":1})";
    Add(parameters, {p ? "," : "", R"({"id":")", id,
                     R"(","kind":"number","dataType":"Float","access":"read-write",)",
                     R"("source":"internal","internal":{"id":"slot.)", id, R"("},)", bound, "}"});
    Add(signals, {p ? "," : "", R"({"id":"parameter.)", id,
                  R"(","kind":"number","binding":{"nodeId":"","dataType":"Float"}})"});
    Add(commands, {p ? "," : "", R"({"id":"parameter.)", id,
                   R"(.write","mode":"write","payload":{"type":"number"},"dataType":"Float",)",
                   R"("nodeId":"","internalId":"slot.)", id, R"(","feedbackSignalId":"parameter.)",
                   id, "\"}"});
  }
  for (int l = 0; l < kLayers; ++l) {
    for (int w = 0; w < kWidth; ++w) {
      std::string id = "l";
      Add(id, {Num(l), "_", Num(w)});
      std::string cases;
      for (int n = 0; n < kWidth; ++n) {
        // The last layer (l == 7) has no next layer to name, so its cases fall back to the
        // constant 1.
        if (l + 1 < kLayers) {
          Add(cases, {n ? "," : "", R"({"valueSource":{"mode":"parameter","parameterId":"l)",
                      Num(l + 1), "_", Num(n), "\"}}"});
        } else {
          Add(cases, {n ? "," : "", R"({"valueSource":{"mode":"constant","value":1}})"});
        }
      }
      // references starts empty, so only the very first reference (l0_0) is written without a
      // leading comma.
      Add(references, {references.empty() ? "" : ",", R"({"id":")", id, R"(","signalId":"s.)", id,
                       R"(","listSelection":{},"cases":[)", cases, "]}"});
      // Always prefixed with a comma: the guarded loop has already filled signals, since kGuarded
      // is above zero.
      Add(signals, {R"(,{"id":"s.)", id, R"(","kind":"number","binding":{"dataType":"Float"}})"});
    }
  }
  std::string out;
  Add(out, {R"({"signals":[)", signals, R"(],"commands":[)", commands,
            R"(],"options":{"configuration":{"parameters":[)", parameters,
            R"(]},"runtime":{"indexedReferences":{"references":[)", references, "]}}}}"});
  return out;
}

// Both texts are built once, on the first call, as function-local statics. An argument of 0
// selects the channel document and any other value selects the limits document.
const std::string& Text(int which) {
  static const std::string channels = Channels(), limits = Limits();
  return which == 0 ? channels : limits;
}

// Aborts the whole run if the text fails to parse, so a timed loop never starts on a missing
// document.
json::Value Parsed(int which) {
  auto v = json::Parse(Text(which));
  if (!v) std::abort();
  return *v;
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_GenerateChannels(benchmark::State& state) {
  json::Value document = Parsed(0);
  // The builder object is copied once, outside the loop. The unchecked Find calls rely on Channels
  // always writing privateOptions and configurationBuilder.
  const json::Value builder = *document.Find("privateOptions")->Find("configurationBuilder");
  for (auto _ : state) {
    auto got = authoring::GenerateChannels(document, builder, builder, {});
    if (!got) state.SkipWithError(got.error().message.c_str());
    benchmark::DoNotOptimize(got);
  }
  // Bytes are counted against the whole channel text, so bytes_per_second compares directly with
  // the floor run at Arg(0).
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text(0).size()));
}

void BM_WriteLimits(benchmark::State& state) {
  json::Value document = Parsed(1);
  for (auto _ : state) {
    auto s = authoring::compileCanonicalWriteLimits(document);
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  // Counted against the limits text, to match the floor run at Arg(1).
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text(1).size()));
}

// Arg(0) and Arg(1) give one floor for each document, run in the same process as the timed cases
// they are compared with.
BENCHMARK(BM_ParseFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateChannels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLimits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
