// Diff, Apply and Merge on a generated project of about 5 MB (machines with keyed arrays of
// thousands of widgets), two versions differing in 100 places; the walk of the document once is
// the floor. The sweep repeats the three on one keyed array of 1k, 10k and 100k elements.
// RepeatedId applies 10k element changes to an array of 20k elements in which one id repeats
// (floor: the same without the repeat). ChangeMessages words 3k changes of binding members that
// name no variable beside a 20k-element array, and 10k changes of variable labels (floor: the
// Diff of the same documents).
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>

#include "core/json/write.h"
#include "core/projectdoc/apply.h"
#include "core/projectdoc/diff.h"
#include "core/projectdoc/merge.h"
#include "core/projectdoc/messages.h"

namespace {

json::Value Str(std::string s) { return json::Value::String(s); }

// The widget fields draw on rng, so the same seed and call order give the same widget. Every third
// n (0, 3, 6, and so on) is a button, the rest variables. parameterId ranges over p0 to p59, the
// 60 parameters each machine defines.
json::Value Widget(std::mt19937& rng, int n) {
  json::Value w = json::Value::NewObject();
  w.Obj().Set("id", Str("w-" + std::to_string(n) + "-7f3a9c2e"));
  w.Obj().Set("kind", Str(n % 3 ? "variable" : "button"));
  w.Obj().Set("label", Str("Temperatura zona " + std::to_string(rng() % 100)));
  w.Obj().Set("x", json::Value::NumberText(std::to_string(rng() % 1280)));
  w.Obj().Set("y", json::Value::NumberText(std::to_string(rng() % 800)));
  w.Obj().Set("width", json::Value::NumberText("120"));
  json::Value style = json::Value::NewObject();
  style.Obj().Set("backgroundColor", Str("#1a2b3c"));
  style.Obj().Set("fontSize", json::Value::NumberText("14.5"));
  w.Obj().Set("style", style);
  json::Value source = json::Value::NewObject();
  source.Obj().Set("mode", Str("parameter"));
  source.Obj().Set("parameterId", Str(std::string("p").append(std::to_string(rng() % 60))));
  w.Obj().Set("value", source);
  return w;
}

// A project: machines, each with parameters and pages of widgets.
json::Value Project(int machines, int pages, int widgets) {
  // The fixed seed makes every run build an identical document.
  std::mt19937 rng(11);
  json::Value doc = json::Value::NewObject();
  doc.Obj().Set("formatVersion", json::Value::Int(1));
  doc.Obj().Set("name", Str("Linea imbottigliamento"));
  json::Value ms = json::Value::NewArray();
  // n counts widgets across all machines and pages, so each widget id is unique within the
  // document.
  int n = 0;
  for (int m = 0; m < machines; ++m) {
    json::Value machine = json::Value::NewObject();
    machine.Obj().Set("id", Str("machine-" + std::to_string(m)));
    machine.Obj().Set("name", Str("Riempitrice " + std::to_string(m)));
    json::Value params = json::Value::NewArray();
    for (int p = 0; p < 60; ++p) {
      json::Value param = json::Value::NewObject();
      param.Obj().Set("id", Str(std::string("p").append(std::to_string(p))));
      param.Obj().Set("label", Str("Velocita nastro " + std::to_string(p)));
      // Every parameter of machine m shares the same nodeId. Only the id and the label vary by p.
      param.Obj().Set("nodeId", Str("ns=2;s=Line.M" + std::to_string(m) + ".Speed"));
      param.Obj().Set("maximum", json::Value::NumberText("5000.5"));
      params.Arr().push_back(param);
    }
    json::Value ps = json::Value::NewArray();
    for (int g = 0; g < pages; ++g) {
      json::Value page = json::Value::NewObject();
      page.Obj().Set("id", Str("page-" + std::to_string(g)));
      page.Obj().Set("label", Str("Pagina " + std::to_string(g)));
      json::Value ws = json::Value::NewArray();
      for (int w = 0; w < widgets; ++w) ws.Arr().push_back(Widget(rng, n++));
      page.Obj().Set("widgets", ws);
      ps.Arr().push_back(page);
    }
    json::Value config = json::Value::NewObject();
    config.Obj().Set("parameters", params);
    config.Obj().Set("layoutPages", ps);
    machine.Obj().Set("config", config);
    ms.Arr().push_back(machine);
  }
  doc.Obj().Set("machines", ms);
  return doc;
}

// A copy with `edits` changes: widget values changed, widgets added and removed, one moved.
json::Value Edited(const json::Value& doc, uint32_t seed, int edits) {
  std::mt19937 rng(seed);
  // The copy is made with Clone, so edits never reach doc.
  json::Value out = doc.Clone();
  auto& machines = out.Find("machines")->Arr();
  // Each call picks a fresh random machine and page, so the edits scatter across the whole
  // document.
  auto widgets = [&]() -> json::Array& {
    json::Value& m = machines[rng() % machines.size()];
    auto& pages = m.Find("config")->Find("layoutPages")->Arr();
    return pages[rng() % pages.size()].Find("widgets")->Arr();
  };
  for (int i = 0; i < edits; ++i) {
    json::Array& ws = widgets();
    size_t at = rng() % ws.size();
    // Of every ten edits, one inserts, one erases, one moves and seven change x. So 100 edits give
    // 10, 10, 10 and 70.
    switch (i % 10) {
      case 0:
        // The id offset keeps new widgets apart from the base's. With seed 1 and i = 0 the id is
        // w-1001000-7f3a9c2e. Base ids stay below 24000, and seeds 1 and 2 differ by 1000 while i
        // is under 100.
        ws.insert(at, Widget(rng, 1000000 + static_cast<int>(seed) * 1000 + i));
        break;
      case 1:
        ws.erase(at);
        break;
      case 2: {
        json::Value w = ws[at];
        ws.erase(at);
        // The new position is drawn after the erase, so it indexes the shortened array.
        ws.insert(rng() % ws.size(), w);
        break;
      }
      default:
        // The new x can equal the old one by chance. The diff may then hold fewer changes than
        // edits, and the changes counter reports the diff.
        ws[at].Obj().Set("x", json::Value::NumberText(std::to_string(rng() % 5000)));
    }
  }
  return out;
}

// The floor: every value visited once, every string touched.
size_t Walk(const json::Value& v) {
  // The walk counts 1 per container and 1 per scalar, plus the length of each key and string. For
  // example, {"a":"xy"} gives 1 + 1 + 2 = 4.
  switch (v.type()) {
    case json::Type::kObject: {
      size_t n = 1;
      for (const json::Member& m : v.Obj()) n += m.Key().size() + Walk(m.value);
      return n;
    }
    case json::Type::kArray: {
      size_t n = 1;
      for (const json::Value& e : v.Arr()) n += Walk(e);
      return n;
    }
    case json::Type::kString:
      return v.Str().size();
    default:
      return 1;
  }
}

// local and remote are independent edits of base. diff is base to local, the input that Apply
// replays. bytes is the written size reported as MB.
struct Fixture {
  json::Value base, local, remote;
  std::vector<projectdoc::Change> diff;
  size_t bytes = 0;
};

Fixture Make(int machines, int pages, int widgets) {
  Fixture f;
  f.base = Project(machines, pages, widgets);
  // local and remote use different seeds, so Merge sees two unrelated sets of 100 edits on one
  // base.
  f.local = Edited(f.base, 1, 100);
  f.remote = Edited(f.base, 2, 100);
  f.diff = *projectdoc::Diff(f.base, f.local);
  f.bytes = json::Write(f.base)->size();
  return f;
}

// The 5 MB project: 8 machines of 2 pages with 1500 widgets each.
const Fixture& Big() {
  // 8 machines × 2 pages × 1500 widgets is 24000 widgets.
  static const Fixture f = Make(8, 2, 1500);
  return f;
}
// One keyed array of n widgets.
const Fixture& Sweep(int n) {
  // Fixtures are built on first use per n. get() runs as an argument before the benchmark body, so
  // the build is never timed.
  static std::map<int, Fixture> cache;
  auto it = cache.find(n);
  // A single machine with a single page gives one keyed array of exactly n widgets.
  if (it == cache.end()) it = cache.emplace(n, Make(1, 1, n)).first;
  return it->second;
}

void Label(benchmark::State& state, const Fixture& f) {
  // The size is in decimal megabytes, from the written base document.
  state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["changes"] = static_cast<double>(f.diff.size());
}

void BM_Walk(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) benchmark::DoNotOptimize(Walk(f.base));
  Label(state, f);
}
void BM_Clone(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) benchmark::DoNotOptimize(f.base.Clone());
  Label(state, f);
}
void BM_Validate(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) benchmark::DoNotOptimize(projectdoc::validTree(f.base, 0));
  Label(state, f);
}
void BM_Diff(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) benchmark::DoNotOptimize(projectdoc::Diff(f.base, f.local));
  Label(state, f);
}
void BM_Apply(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) benchmark::DoNotOptimize(projectdoc::Apply(f.base, f.diff, true));
  Label(state, f);
}
void BM_Merge(benchmark::State& state, const Fixture& f) {
  for (auto _ : state) {
    auto r = projectdoc::Merge(f.base, f.local, f.remote);
    // A merge error marks the run as skipped with the error's message.
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  Label(state, f);
}

// An array of n elements "e0".."e<n-1>", with a second "e0" at the end when `repeated`, and
// 10k changes of elements from the end backwards.
struct RepeatedIdFixture {
  json::Value array;
  std::vector<projectdoc::Change> changes;
};
const RepeatedIdFixture& RepeatedId(bool repeated) {
  static std::map<bool, RepeatedIdFixture> cache;
  auto it = cache.find(repeated);
  if (it != cache.end()) return it->second;
  // The array holds 20000 elements, e0 to e19999. The repeated variant appends a second e0 as
  // element 20001.
  const int n = 20000;
  RepeatedIdFixture f;
  f.array = json::Value::NewArray(n + 1);
  for (int i = 0; i < n; ++i) {
    json::Value e = json::Value::NewObject();
    e.Obj().Set("id", Str(std::string("e").append(std::to_string(i))));
    f.array.Arr().push_back(e);
  }
  if (repeated) {
    json::Value e = json::Value::NewObject();
    e.Obj().Set("id", Str("e0"));
    f.array.Arr().push_back(e);
  }
  // Change i targets element e(19999 - i), so the changes run from e19999 down to e10000. Each
  // sets a new member v to i. A path step of "@" plus an id names the element by that id.
  for (int i = 0; i < 10000; ++i) {
    projectdoc::Change& c = f.changes.emplace_back();
    c.Path = {std::string("@e").append(std::to_string(n - 1 - i)), "v"};
    c.AfterExists = true;
    c.After = json::Value::Int(i);
  }
  // Results are cached per flag, so each variant is built once.
  return cache.emplace(repeated, std::move(f)).first->second;
}

void BM_ApplyRepeatedId(benchmark::State& state, bool repeated) {
  const RepeatedIdFixture& f = RepeatedId(repeated);
  for (auto _ : state) benchmark::DoNotOptimize(projectdoc::Apply(f.array, f.changes, true));
  state.counters["changes"] = static_cast<double>(f.changes.size());
}

// Two versions that differ in every member of a binding collection (whose names match no
// variable, so each label looks for an object of that id) next to 20k widgets, or in the label
// of each of 10k variables of one machine.
std::pair<json::Value, json::Value> MessagesDocs(bool bindings) {
  // make(0) is the before version and make(1) the after version. The two differ only in the values
  // v feeds.
  auto make = [bindings](int v) {
    json::Value doc = json::Value::NewObject();
    if (bindings) {
      json::Value fb = json::Value::NewObject();
      // All 3000 members gone0 to gone2999 hold v, so every one of them changes.
      for (int i = 0; i < 3000; ++i)
        fb.Obj().Set(std::string("gone").append(std::to_string(i)), json::Value::Int(v));
      // The 20000 widgets are identical in both versions. They add bulk next to the bindings but
      // no changes.
      json::Value widgets = json::Value::NewArray(20000);
      for (int i = 0; i < 20000; ++i) {
        json::Value w = json::Value::NewObject();
        w.Obj().Set("id", Str(std::string("w").append(std::to_string(i))));
        w.Obj().Set("x", json::Value::Int(i));
        widgets.Arr().push_back(w);
      }
      doc.Obj().Set("fieldBindings", fb);
      doc.Obj().Set("widgets", widgets);
      return doc;
    }
    json::Value params = json::Value::NewArray(10000);
    for (int i = 0; i < 10000; ++i) {
      json::Value p = json::Value::NewObject();
      p.Obj().Set("id", Str(std::string("var").append(std::to_string(i))));
      // Only the label differs between the versions: "Var i" becomes "Var i nuovo" for all 10000
      // parameters.
      p.Obj().Set("label", Str("Var " + std::to_string(i) + (v ? " nuovo" : "")));
      params.Arr().push_back(p);
    }
    json::Value configuration = json::Value::NewObject();
    configuration.Obj().Set("parameters", params);
    json::Value options = json::Value::NewObject();
    options.Obj().Set("configuration", configuration);
    json::Value config = json::Value::NewObject();
    config.Obj().Set("options", options);
    json::Value machine = json::Value::NewObject();
    machine.Obj().Set("id", Str("m1"));
    machine.Obj().Set("name", Str("Pressa"));
    machine.Obj().Set("config", config);
    json::Value machines = json::Value::NewArray();
    machines.Arr().push_back(machine);
    doc.Obj().Set("machines", machines);
    return doc;
  };
  return {make(0), make(1)};
}

// The floor variant times Diff and the other times ChangeMessages on the same cached pair. lines
// records the last iteration's count, or 0 if the call failed.
void BM_Messages(benchmark::State& state, bool bindings, bool floor) {
  static std::map<bool, std::pair<json::Value, json::Value>> cache;
  auto it = cache.find(bindings);
  if (it == cache.end()) it = cache.emplace(bindings, MessagesDocs(bindings)).first;
  const auto& [before, after] = it->second;
  size_t lines = 0;
  for (auto _ : state) {
    if (floor) {
      auto d = projectdoc::Diff(before, after);
      lines = d ? d->size() : 0;
      benchmark::DoNotOptimize(d);
    } else {
      auto m = projectdoc::ChangeMessages(before, after);
      lines = m ? m->size() : 0;
      benchmark::DoNotOptimize(m);
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
}

// Registration happens at run time because each benchmark gets a fixture getter, a flag or an
// array size bound into a lambda.
void Register() {
  // add binds an operation to a fixture getter, so one function serves both the 5 MB project and
  // the sweep.
  auto add = [](std::string name, void (*fn)(benchmark::State&, const Fixture&),
                const Fixture& (*get)()) {
    benchmark::RegisterBenchmark(name.c_str(), [fn, get](benchmark::State& s) {
      fn(s, get());
    })->Unit(benchmark::kMillisecond);
  };
  add("Project5MB/Walk", BM_Walk, Big);
  add("Project5MB/Clone", BM_Clone, Big);
  add("Project5MB/Validate", BM_Validate, Big);
  add("Project5MB/Diff", BM_Diff, Big);
  add("Project5MB/Apply", BM_Apply, Big);
  add("Project5MB/Merge", BM_Merge, Big);
  // The floor runs the same changes on the array without the repeated id.
  for (bool repeated : {false, true}) {
    benchmark::RegisterBenchmark(
        repeated ? "RepeatedId/Apply" : "RepeatedId/Floor",
        [repeated](benchmark::State& s) { BM_ApplyRepeatedId(s, repeated); })
        ->Unit(benchmark::kMillisecond);
  }
  // This registers four benchmarks: bindings and labels, each as a floor Diff and as
  // ChangeMessages.
  for (bool bindings : {true, false}) {
    for (bool floor : {true, false}) {
      std::string name = std::string("ChangeMessages/") + (bindings ? "Bindings" : "Labels") +
                         (floor ? "/Floor" : "/Lines");
      benchmark::RegisterBenchmark(name.c_str(), [bindings, floor](benchmark::State& s) {
        BM_Messages(s, bindings, floor);
      })->Unit(benchmark::kMillisecond);
    }
  }
  // The sweep registers Walk, Diff, Apply and Merge at 1k, 10k and 100k elements, twelve
  // benchmarks in all.
  for (int n : {1000, 10000, 100000}) {
    using Fn = void (*)(benchmark::State&, const Fixture&);
    const std::pair<const char*, Fn> ops[] = {
        {"Walk", BM_Walk}, {"Diff", BM_Diff}, {"Apply", BM_Apply}, {"Merge", BM_Merge}};
    for (auto [name, f] : ops) {
      benchmark::RegisterBenchmark(
          ("KeyedArray/" + std::to_string(n) + "/" + std::string(name)).c_str(),
          [f, n](benchmark::State& s) { f(s, Sweep(n)); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // These benchmarks are registered before Initialize, so command-line filters can select them.
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
