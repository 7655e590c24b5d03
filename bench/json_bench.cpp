// JSON tree parse, clone and write of a generated project-like document (~5 MB), with simdjson's
// DOM parser and a bare on-demand walk over the same bytes as references (a walk of the tree for
// the clone), and the resident memory the tree holds; member lookup by name, with a binary search
// over sorted string views as reference.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/walk.h"
#include "core/json/write.h"

namespace {

std::string MakeProject(size_t target_bytes) {
  std::mt19937 rng(7);
  auto num = [&](int hi) { return std::to_string(rng() % static_cast<unsigned>(hi)); };
  std::string s = R"({"formatVersion":1,"name":"Linea imbottigliamento","machines":[)";
  for (int m = 0; s.size() < target_bytes; ++m) {
    if (m) s += ',';
    s += R"({"id":"machine-)" + std::to_string(m) + R"(","name":"Riempitrice )" + num(100) +
         R"(","configuration":{"parameters":[)";
    for (int p = 0; p < 60; ++p) {
      if (p) s += ',';
      s += R"({"id":"p)" + std::to_string(p) + R"(","name":"Velocità nastro )" + num(1000) +
           R"(","kind":"number","address":{"namespace":2,"identifier":"ns=2;s=Line.M)" + num(50) +
           R"(.Speed"},"min":)" + num(10) + R"(,"max":)" + num(5000) +
           R"(.5,"scale":1.25e-2,"unit":"m/min","writable":true,"description":null})";
    }
    s += R"(]},"pages":[)";
    for (int g = 0; g < 4; ++g) {
      if (g) s += ',';
      s += R"({"id":"page-)" + std::to_string(g) + R"(","title":"Pagina <)" + num(9) +
           R"(>","widgets":[)";
      for (int w = 0; w < 40; ++w) {
        if (w) s += ',';
        s += R"({"id":"w)" + std::to_string(w) + R"(","type":"label","x":)" + num(1280) +
             R"(,"y":)" + num(800) +
             R"(,"width":120,"height":32,"props":{"text":"Temperatura \"zona\" )" + num(12) +
             R"(","color":"#1a2b3c","fontSize":14,"binding":{"mode":"parameter","id":"p)" +
             num(60) + R"("}}})";
      }
      s += "]}";
    }
    s += "]}";
  }
  s += "]}";
  return s;
}

const std::string& Doc() {
  static const std::string doc = MakeProject(5 << 20);
  return doc;
}

size_t CountValues(const json::Value& v) {
  size_t n = 1;
  if (v.IsArray()) {
    for (const json::Value& e : v.Arr()) n += CountValues(e);
  } else if (v.IsObject()) {
    for (const json::Member& m : v.Obj()) n += 1 + CountValues(m.value);  // the key counts
  }
  return n;
}

// Resident memory after the heap has given its free pages back.
size_t ResidentBytes() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The highest resident memory since the last call (Linux resets it on a write of "5" to
// /proc/self/clear_refs).
size_t PeakBytes() {
  size_t kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmHWM: %zu kB", &kb) == 1) break;
    }
    std::fclose(f);
  }
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  return kb * 1024;
}

// The resident memory one parsed tree holds: a first tree warms the parser and stays alive, so
// the second one can reuse nothing and its growth is its own; and the highest growth while it
// is parsed. Registered first: memory that other benchmarks freed would serve the tree.
void BM_TreeMemory(benchmark::State& state) {
  const std::string& doc = Doc();
  size_t held = 0, peak = 0, values = 0;
  for (auto _ : state) {
    json::Value first = *json::Parse(doc);
    size_t before = ResidentBytes();
    PeakBytes();
    json::Value second = *json::Parse(doc);
    peak = PeakBytes() - before;
    held = ResidentBytes() - before;
    values = CountValues(second);
  }
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["B_per_value"] = static_cast<double>(held) / static_cast<double>(values);
  state.counters["x_text"] = static_cast<double>(held) / static_cast<double>(doc.size());
}
BENCHMARK(BM_TreeMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_TreeParse(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    auto v = json::Parse(doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TreeParse)->Unit(benchmark::kMillisecond);

// Tree parse of documents just under and just over the size up to which a thread keeps its
// parser, against the bare walk of the same bytes (BM_OnDemandWalkSized): the speed should not
// fall past it.
void BM_TreeParseSized(benchmark::State& state) {
  const std::string doc = MakeProject(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = json::Parse(doc);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TreeParseSized)
    ->Arg(900 << 10)
    ->Arg(1200 << 10)
    ->Arg(3 << 20)
    ->Unit(benchmark::kMillisecond);

// The whole check of the same documents without a tree: what the parser's own buffers cost.
void BM_CheckSized(benchmark::State& state) {
  const std::string doc = MakeProject(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::Check(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_CheckSized)
    ->Arg(900 << 10)
    ->Arg(1200 << 10)
    ->Arg(3 << 20)
    ->Arg(12 << 20)
    ->Unit(benchmark::kMillisecond);

// The same without the cost of freeing the previous tree.
void BM_TreeParseKeep(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    auto v = json::Parse(doc);
    state.PauseTiming();
    v = json::Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TreeParseKeep)->Unit(benchmark::kMillisecond);

// The release of a parsed tree alone: every node visited once more.
void BM_TreeRelease(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value tree = *json::Parse(doc);
    state.ResumeTiming();
    tree = json::Value();
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TreeRelease)->Unit(benchmark::kMillisecond);

// The floor of a tree's copy: every value of the parsed tree visited, every text touched.
size_t TreeWalk(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kArray: {
      size_t n = 1;
      for (const json::Value& e : v.Arr()) n += TreeWalk(e);
      return n;
    }
    case json::Type::kObject: {
      size_t n = 1;
      for (const json::Member& m : v.Obj()) n += m.Key().size() + TreeWalk(m.value);
      return n;
    }
    case json::Type::kString:
      return v.Str().size();
    default:
      return 1;
  }
}

void BM_TreeWalk(benchmark::State& state) {
  json::Value tree = *json::Parse(Doc());
  for (auto _ : state) benchmark::DoNotOptimize(TreeWalk(tree));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_TreeWalk)->Unit(benchmark::kMillisecond);

// The copy alone: its release is left out of the time.
void BM_TreeClone(benchmark::State& state) {
  json::Value tree = *json::Parse(Doc());
  for (auto _ : state) {
    json::Value copy = tree.Clone();
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    copy = json::Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_TreeClone)->Unit(benchmark::kMillisecond);

// The release of a copy while the original still holds everything it shares.
void BM_TreeCloneRelease(benchmark::State& state) {
  json::Value tree = *json::Parse(Doc());
  for (auto _ : state) {
    state.PauseTiming();
    json::Value copy = tree.Clone();
    state.ResumeTiming();
    copy = json::Value();
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_TreeCloneRelease)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDOM(benchmark::State& state) {
  simdjson::padded_string padded(Doc());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("dom parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}
BENCHMARK(BM_SimdjsonDOM)->Unit(benchmark::kMillisecond);

// Visits every key and value without building anything: the floor for a tree built this way.
size_t Walk(simdjson::ondemand::value v) {
  using simdjson::ondemand::json_type;
  size_t n = 1;
  switch (v.type().value_unsafe()) {
    case json_type::array:
      for (auto el : v.get_array()) n += Walk(el.value_unsafe());
      break;
    case json_type::object:
      for (auto f : v.get_object()) {
        n += f.unescaped_key().value_unsafe().size();
        n += Walk(f.value());
      }
      break;
    case json_type::string:
      n += v.get_string().value_unsafe().size();
      break;
    case json_type::number:
      n += v.raw_json_token().size();
      break;
    case json_type::boolean:
      n += v.get_bool().value_unsafe();
      break;
    case json_type::null:
      break;
  }
  return n;
}

void BM_OnDemandWalk(benchmark::State& state) {
  simdjson::padded_string padded(Doc());
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto doc = parser.iterate(padded);
    benchmark::DoNotOptimize(Walk(doc.get_value().value_unsafe()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}
BENCHMARK(BM_OnDemandWalk)->Unit(benchmark::kMillisecond);

// The bare walk of the documents of BM_TreeParseSized.
void BM_OnDemandWalkSized(benchmark::State& state) {
  simdjson::padded_string padded(MakeProject(static_cast<size_t>(state.range(0))));
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto doc = parser.iterate(padded);
    benchmark::DoNotOptimize(Walk(doc.get_value().value_unsafe()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}
BENCHMARK(BM_OnDemandWalkSized)
    ->Arg(900 << 10)
    ->Arg(1200 << 10)
    ->Arg(3 << 20)
    ->Arg(12 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state, json::WriteOptions options) {
  json::Value tree = *json::Parse(Doc());
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = json::Write(tree, options);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_Write, compact, json::kCompact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, reply, json::kReply)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, indented, json::kIndented)->Unit(benchmark::kMillisecond);

// A record holding the document as a text, as a link message carries a project: a quote every
// few bytes to escape.
void BM_WriteTextMember(benchmark::State& state) {
  json::Value message = json::Value::NewObject();
  message.Obj().Set("text", json::Value::String(Doc()));
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = json::Write(message, json::kReply);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteTextMember)->Unit(benchmark::kMillisecond);

// Lookups of names in many objects: the members of the document's objects with names of its own
// (all held in place) and objects with long names.
struct Lookups {
  json::Value keep;  // owns the objects
  std::vector<const json::Object*> objects;
  std::vector<std::string> names;  // present and absent
};

void CollectObjects(const json::Value& v, std::vector<const json::Object*>& out) {
  if (v.IsArray()) {
    for (const json::Value& e : v.Arr()) CollectObjects(e, out);
  } else if (v.IsObject()) {
    out.push_back(&v.Obj());
    for (const json::Member& m : v.Obj()) CollectObjects(m.value, out);
  }
}

const Lookups& LookupsOf(bool long_names) {
  static const Lookups lookups[2] = {
      [] {
        Lookups l;
        l.keep = *json::Parse(Doc());
        CollectObjects(l.keep, l.objects);
        l.names = {"id", "name", "kind", "unit", "binding", "configuration", "fontSize", "missing"};
        return l;
      }(),
      [] {
        Lookups l;
        for (int i = 0; i < 16; ++i) {
          l.names.push_back("machineConfigurationParameter" + std::to_string(i * 7));
        }
        l.keep = json::Value::NewArray();
        for (int o = 0; o < 20000; ++o) {
          json::Value obj = json::Value::NewObject();
          for (int i = o % 3; i < 16; i += 2) obj.Obj().Set(l.names[i], json::Value::Int(i));
          l.keep.Arr().push_back(obj);
        }
        CollectObjects(l.keep, l.objects);
        return l;
      }()};
  return lookups[long_names];
}

// Looks every name up in every object; Name is how the names are held.
template <class Name>
void FindAll(benchmark::State& state, const Lookups& l, const std::vector<Name>& names) {
  for (auto _ : state) {
    size_t found = 0;
    for (const json::Object* o : l.objects) {
      for (const Name& n : names) found += o->Find(n) != nullptr;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * l.objects.size() * names.size()));
}

void BM_Find(benchmark::State& state, bool long_names) {
  const Lookups& l = LookupsOf(long_names);
  FindAll(state, l, std::vector<std::string_view>(l.names.begin(), l.names.end()));
}
BENCHMARK_CAPTURE(BM_Find, short_names, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, long_names, true)->Unit(benchmark::kMillisecond);

// The same with the names held as string Values, as a walk that knows its names holds them.
void BM_FindByKeyValue(benchmark::State& state, bool long_names) {
  const Lookups& l = LookupsOf(long_names);
  std::vector<json::Value> names;
  for (const std::string& n : l.names) names.push_back(json::Value::String(n));
  FindAll(state, l, names);
}
BENCHMARK_CAPTURE(BM_FindByKeyValue, short_names, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindByKeyValue, long_names, true)->Unit(benchmark::kMillisecond);

// The same lookups in sorted vectors of the names as string views.
void BM_FindSortedViews(benchmark::State& state, bool long_names) {
  const Lookups& l = LookupsOf(long_names);
  std::vector<std::vector<std::string_view>> objects;
  for (const json::Object* o : l.objects) {
    std::vector<std::string_view>& keys = objects.emplace_back();
    for (const json::Member& m : *o) keys.push_back(m.Key());
  }
  std::vector<std::string_view> names(l.names.begin(), l.names.end());
  for (auto _ : state) {
    size_t found = 0;
    for (const std::vector<std::string_view>& keys : objects) {
      for (std::string_view n : names) {
        auto it = std::lower_bound(keys.begin(), keys.end(), n);
        found += it != keys.end() && *it == n;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * objects.size() * names.size()));
}
BENCHMARK_CAPTURE(BM_FindSortedViews, short_names, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindSortedViews, long_names, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
