// Validate of a generated project of about 5 MB (40 machines with pages of widgets, global pages,
// connections, profiles, libraries and permissions) through the stand-in authoring entries,
// against its floor: one bounded tree check of the same document. The document is read from
// text, so its numbers are held as decimal text as the API holds them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "core/projectsource/source.h"

namespace {

std::string Widget(std::mt19937& rng, int n, bool shared) {
  std::string id = "w-" + std::to_string(n);
  std::string kind = shared ? (n % 4 ? "text" : "rectangle") : (n % 3 ? "variable" : "button");
  std::string w = R"({"id":")" + id + R"(","kind":")" + kind + R"(","label":"Temperatura zona )" +
                  std::to_string(rng() % 100) + R"(","x":)" + std::to_string(rng() % 1280) +
                  R"(,"y":)" + std::to_string(rng() % 800) +
                  R"(,"width":120,"style":{"backgroundColor":"#1a2b3c","fontSize":14.5},)";
  if (shared) {
    w += R"("events":{"click":[{"type":"navigate","pageId":"home"}]},"children":[)"
         R"({"id":")" +
         id + R"(-c","kind":"text","label":"Stato"}]})";
  } else {
    w += R"("value":{"mode":"parameter","parameterId":"p)" + std::to_string(rng() % 60) + R"("}})";
  }
  return w;
}

// `pages` pages of one tab of one section of `widgets` widgets each.
std::string Pages(std::mt19937& rng, int pages, int widgets, bool shared, int& n) {
  std::string s = "[";
  for (int g = 0; g < pages; ++g) {
    if (g) s += ",";
    s += R"({"id":"page-)" + std::to_string(g) + R"(","label":"Pagina )" + std::to_string(g) +
         R"(","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)";
    for (int w = 0; w < widgets; ++w) {
      if (w) s += ',';
      s += Widget(rng, n++, shared);
    }
    s += "]}]}]}";
  }
  return s + "]";
}

std::string Project(int machines, int pages, int widgets) {
  std::mt19937 rng(11);
  int n = 0;
  std::string doc =
      R"({"formatVersion":1,"id":"plant-7","name":"Linea imbottigliamento",)"
      R"("revision":42,"description":"","createdAt":"2024-01-02T03:04:05Z",)"
      R"("updatedAt":"2024-05-06T07:08:09.5Z","runtimeProjectId":"plant-7",)"
      R"("build":{"target":"web","nativeDisplay":"X11"},)"
      R"("toolchain":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64"},)";
  doc += R"("lines":[{"id":"l1","name":"Linea 1"},{"id":"l2","name":"Linea 2"}],)";
  std::string ms = R"("machines":[)", cs = R"("connections":[)", storage = R"("recipeStorage":{)";
  for (int m = 0; m < machines; ++m) {
    std::string id = "machine-" + std::to_string(m);
    std::string params;
    for (int p = 0; p < 60; ++p) {
      if (p) params += ',';
      params += R"({"id":"p)" + std::to_string(p) + R"(","label":"Velocita nastro )" +
                std::to_string(p) + R"(","nodeId":"ns=2;s=Line.M)" + std::to_string(m) +
                R"(.Speed","maximum":5000.5})";
    }
    if (m) {
      ms += ',';
      cs += ',';
      storage += ',';
    }
    ms += R"({"id":")" + id + R"(","name":"Riempitrice )" + std::to_string(m) + R"(","lineId":"l)" +
          std::to_string(m % 2 + 1) + R"(","connectionId":"c)" + std::to_string(m) +
          R"(","position":)" + std::to_string(m) +
          R"(,"config":{"options":{"configuration":{"version":2,"parameters":[)" + params +
          R"(],"permissions":[{"code":"custom.ack","name":"Conferma"}],"layoutPages":)" +
          Pages(rng, pages, widgets, false, n) + "}}}}";
    cs += R"({"id":"c)" + std::to_string(m) + R"(","name":"PLC )" + std::to_string(m) +
          R"(","endpointUrl":"opc.tcp://10.0.0.)" + std::to_string(m) +
          R"(:4840","securityMode":"None","communication":{"pollIntervalMs":250}})";
    storage += '"' + id + R"(":{"mode":"local"})";
  }
  doc += ms + "]," + cs + "]," + storage + "},";
  doc += R"("profiles":[{"id":"d1","name":"Pannello","transport":"ssh","host":"10.0.1.5",)"
         R"("sshPort":22,"lines":["l1","l2"],"machines":["machine-0"]}],)";
  doc += R"("permissions":[{"code":"custom.ack","name":"Conferma"}],)";
  doc += R"("builderComponents":[{"id":"comp-1","widgets":[]}],"iconLibrary":[{"id":"icon-1"}],)";
  doc += R"("globalPages":{"options":{"configuration":{"version":2,"layoutPages":)" +
         Pages(rng, 2, 200, true, n) + "}}}}";
  return doc;
}

struct Fixture {
  json::Value doc;
  size_t bytes = 0;
};

// 40 machines of 2 pages with 280 widgets each.
const Fixture& Big() {
  static const Fixture f = [] {
    std::string text = Project(40, 2, 280);
    return Fixture{*json::Parse(text), text.size()};
  }();
  return f;
}

void Label(benchmark::State& state) {
  state.counters["MB"] = static_cast<double>(Big().bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Big().bytes));
}

void BM_ValidTreeFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(projectdoc::validTree(Big().doc, 0));
  Label(state);
}

void Validate(benchmark::State& state, const projectsource::AuthoringEntries& entries) {
  for (auto _ : state) {
    base::Status s = projectsource::Validate(Big().doc, entries);
    if (!s) state.SkipWithError(s.error().What().c_str());
    benchmark::DoNotOptimize(s);
  }
  Label(state);
}

// With the stand-ins, which copy every draft deeply as the compiled result.
void BM_Validate(benchmark::State& state) { Validate(state, projectsource::DefaultAuthoring()); }

// The pipeline's own work: entries whose result shares the draft instead of copying it.
void BM_ValidatePipelineOnly(benchmark::State& state) {
  projectsource::AuthoringEntries sharing = projectsource::DefaultAuthoring();
  sharing.ParseDraftWithResources = [](const json::Value& draft, const json::Value&,
                                       const json::Value&) {
    return base::Result<projectsource::DraftResult>(projectsource::DraftResult{draft, {}});
  };
  Validate(state, sharing);
}

// What the stand-ins' copies cost: one deep copy of the whole document, released.
void BM_CloneDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Big().doc.Clone());
  Label(state);
}

BENCHMARK(BM_ValidTreeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidatePipelineOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDocument)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Big();  // generated before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
