// Value-list checks on a configuration of 50 lists of 4096 rows read by 10,000 expression sources
// and 1,000 list sources with lookups, and the compilation of one lookup at the 16,384-node
// budget. Floor: json::Parse of the same bytes in the same run. Goals: each walk within 1.5x the
// floor, the budget lookup within 1x the parse of its own document. Compare the bytes_per_second
// columns.
#include <benchmark/benchmark.h>

#include <string>

#include "core/authoring/configuration/listsources.h"
#include "core/authoring/references/listlookups.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

// The stages register their effects and services before the first check.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

constexpr int kLists = 50;
constexpr int kRows = 4096;
constexpr int kExpressions = 10000;
constexpr int kLookups = 1000;

std::string Num(int i) { return std::to_string(i); }

// A list of `rows` rows with a number and a text column.
std::string List(const std::string& id, int rows) {
  std::string out = R"({"id":")" + id +
                    R"(","label":"List","columns":[{"id":"n","label":"N",)"
                    R"("type":"number"},{"id":"t","label":"T","type":"text"}],"rows":[)";
  for (int r = 0; r < rows; ++r) {
    out += (r ? "," : "") + std::string(R"({"id":"r)") + Num(r) +
           R"(","match":{"type":"value","value":)" + Num(r) + R"(},"cells":{"n":)" + Num(r) +
           R"(,"t":"row )" + Num(r) + R"("}})";
  }
  return out + "]}";
}

// The module document: parameters, lists, expression sources under "minimum" and list sources
// whose lookups read a parameter through an expression.
std::string Document() {
  std::string out = R"({"options":{"configuration":{"parameters":[)";
  for (int i = 0; i < 100; ++i) {
    out += (i ? "," : "") + std::string(R"({"id":"p)") + Num(i) +
           R"(","label":"P","kind":"number","dataType":"Float"})";
  }
  out += R"(],"valueLists":[)";
  for (int i = 0; i < kLists; ++i) out += (i ? "," : "") + List("l" + Num(i), kRows);
  out += R"(],"widgets":[)";
  for (int i = 0; i < kExpressions; ++i) {
    out += (i ? "," : "") + std::string(R"({"id":"w)") + Num(i) +
           R"(","minimum":{"mode":"expression","expression":"$a + $p)" + Num(i % 100) +
           R"(","listReferences":{"a":{"mode":"list","listId":"l)" + Num(i % kLists) +
           R"(","field":"n","selector":{"mode":"parameter","parameterId":"p0"}}}}})";
  }
  out += R"(],"sources":[)";
  for (int i = 0; i < kLookups; ++i) {
    out += (i ? "," : "") + std::string(R"({"mode":"list","listId":"l)") + Num(i % kLists) +
           R"(","field":"t","lookup":{"mode":"expression","expression":"$p)" + Num(i % 100) +
           R"( + 1"}})";
  }
  return out + "]}}}";
}

// A document whose lookup compiles to exactly 16,384 nodes: an expression over four list
// operands of 2 + rows nodes each.
std::string BudgetDocument() {
  std::string out = R"({"options":{"configuration":{"valueLists":[)";
  const int rows[] = {4094, 4094, 4094, 4093};
  for (int i = 0; i < 4; ++i) out += (i ? "," : "") + List("b" + Num(i), rows[i]);
  return out + "]}}}";
}

constexpr char kBudgetLookup[] = R"({"mode":"expression","expression":"$a + $b + $c + $d",
  "listReferences":{
    "a":{"mode":"list","listId":"b0","field":"n","lookup":1},
    "b":{"mode":"list","listId":"b1","field":"n","lookup":1},
    "c":{"mode":"list","listId":"b2","field":"n","lookup":1},
    "d":{"mode":"list","listId":"b3","field":"n","lookup":1}}})";

const std::string& Text() {
  static const std::string text = Document();
  return text;
}

const json::Value& Parsed() {
  static const json::Value value = *json::Parse(Text());
  return value;
}

const json::Value* Configuration() { return Parsed().Find("options")->Find("configuration"); }

void BM_ParseFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(Text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}

void BM_ValidateListColumnSources(benchmark::State& state) {
  const json::Value* cfg = Configuration();
  for (auto _ : state) {
    base::Status s = authoring::validateListColumnSources(cfg, *cfg, {}, nullptr);
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}

void BM_ValidateNestedListLookups(benchmark::State& state) {
  for (auto _ : state) {
    base::Status s = authoring::validateNestedListLookups(&Parsed(), {}, nullptr);
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}

void BM_BudgetParseFloor(benchmark::State& state) {
  const std::string text = BudgetDocument();
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_CompileBudgetLookup(benchmark::State& state) {
  const std::string text = BudgetDocument();
  const json::Value document = *json::Parse(text);
  const json::Value lookup = *json::Parse(kBudgetLookup);
  for (auto _ : state) {
    base::Result<json::Value> tree =
        authoring::compileListLookupAuthoring(document, lookup, nullptr);
    if (!tree) state.SkipWithError(tree.error().message.c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateListColumnSources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateNestedListLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BudgetParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileBudgetLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
