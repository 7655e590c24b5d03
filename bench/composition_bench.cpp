// Variable bindings and page projection on generated machine-module documents of n version-2
// widgets and n/2 variables: a fifth of them structures of 20 members, a tenth scalar arrays with
// 100 referenced elements each, the rest scalars; field bindings of widgets through variable
// references to members. n = 10,000 is about 5 MB. Timed: resolvedBuilder then
// expandVariableBindings (with the expanded parameter list alone beside it, for its share) and
// contract::projectPages. Floor: json::Parse of the same bytes in the same run. Goals: bindings
// within 2x the floor, the projection within 1x, and a sweep of 1k, 10k and 100k that grows
// linearly (flat bytes_per_second). Compare the bytes_per_second columns.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/composition/pageprojection.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/json/parse.h"

namespace {

std::string Num(int i) { return std::to_string(i); }
// `prefix` followed by `i` (built by appending: GCC 12 warns falsely about a literal + string).
std::string Id(std::string_view prefix, int i) {
  std::string out(prefix);
  out += Num(i);
  return out;
}

constexpr int kMembers = 20;
constexpr int kElements = 100;
constexpr int kTypes = 10;

struct Generated {
  std::string text;
  std::vector<std::string> ids;  // the referenced array elements
};

// Variable v<i>: i % 10 == 0 and 5 a structure, 1 a scalar array, any other a scalar.
Generated Generate(int n) {
  Generated g;
  const int variables = n / 2;
  std::string& out = g.text;
  out += R"({"options":{"configuration":{"version":2,"variableCatalogVersion":1,"variableTypes":[)";
  for (int t = 0; t < kTypes; ++t) {
    out += std::string(t ? "," : "") + R"({"id":"T)" + Num(t) + R"(","members":[)";
    for (int m = 0; m < kMembers; ++m) {
      out += std::string(m ? "," : "") + R"({"path":"m)" + Num(m) + R"(","dataType":")" +
             (m % 4 == 0 ? "Boolean" : "Float") + "\"" +
             (m % 7 == 3 ? R"(,"writable":false)" : "") + "}";
    }
    out += "]}";
  }
  out += R"(],"parameters":[)";
  auto kind = [](int i) { return i % 10 == 0 || i % 10 == 5 ? 's' : i % 10 == 1 ? 'a' : 'x'; };
  for (int i = 0; i < variables; ++i) {
    out += std::string(i ? "," : "") + R"({"id":"v)" + Num(i) + R"(","label":"Variable )" + Num(i) +
           R"(","access":"read-write")";
    if (kind(i) == 's') {
      out += R"(,"structured":true,"typeId":"T)" + Num(i % kTypes) + "\"";
    } else if (kind(i) == 'a') {
      out += R"(,"isArray":true,"dataType":"Int16","arrayLength":)" + Num(kElements);
      for (int e = 0; e < kElements; ++e) g.ids.push_back(Id("v", i) + "." + Num(e));
    } else {
      out += R"(,"dataType":"Float","kind":"number")";
    }
    out += "}";
  }
  out += R"(],"axes":[)";
  const int axes = n / 100 + 1;
  for (int a = 0; a < axes; ++a) {
    out += std::string(a ? "," : "") + R"({"id":"ax)" + Num(a) +
           R"(","capabilities":{"speed":true,"forward":true},"speedUnit":"mm/s"})";
  }
  out += R"(],"layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)";
  // Groups of ten widgets: a container of four variable widgets, a define widget, a function
  // widget, an axis manual and a synoptic with one item.
  for (int w = 0; w + 10 <= n; w += 10) {
    const std::string k = Num(w);
    auto var = [&](int j) {
      return R"({"id":"w)" + k + "_" + Num(j) +
             R"(","kind":"variable","label":"V","parameterId":"v)" +
             Num((w / 10 * 7 + j) % variables) + R"(","presentation":"value"})";
    };
    out += std::string(w ? "," : "") + R"({"id":"c)" + k + R"(","kind":"container","children":[)" +
           var(0) + "," + var(1) + "," + var(2) + "," + var(3) + "]},";
    out += R"({"id":"d)" + k + R"(","kind":"define","label":"Axis","block":{"id":"db)" + k +
           R"(","template":"axis","axisId":"ax)" + Num(w / 10 % axes) + R"(","fields":[]}},)";
    out += R"({"id":"f)" + k +
           R"(","kind":"function","label":"Pump","visibilityExpression":"$v3",)"
           R"("block":{"id":"fb)" +
           k + R"(","template":"toggle","fields":[{"id":"ff)" + k + R"(","parameterId":"v4"}]}},)";
    out +=
        R"({"id":"m)" + k + R"(","kind":"axis-manual","axisId":"ax)" + Num(w / 10 % axes) + "\"},";
    out += R"({"id":"y)" + k + R"(","kind":"synoptic","views":[{"id":"view)" + k +
           R"(","label":"View","src":"media://a","items":[{"x":1,"y":2,"scale":1,"widget":)" +
           var(9) + "}]}]}";
  }
  out += R"(]}]}]}]}},"privateOptions":{"configurationBuilder":{"fieldBindings":{)";
  for (int i = 0; i < variables; ++i) {
    out += std::string(i ? "," : "") + R"("v)" + Num(i) + R"(":{"read":{"nodeId":"ns=2;s=V)" +
           Num(i) + "\"}" + (i % 3 == 0 ? R"(,"write":{"nodeId":"ns=2;s=W)" + Num(i) + "\"}" : "") +
           "}";
  }
  // Field bindings of generated fields through references to structure members.
  for (int f = 0; f < n; ++f) {
    const int v = (f * 10) % variables;
    out += R"(,"field)" + Num(f) + R"(":{"read":{"nodeId":"variable://v)" + Num(v - v % 5) + "#m" +
           Num(f % kMembers) + R"(","scale":1},"write":{}})";
  }
  out += R"(},"variableMemberNodes":{)";
  for (int i = 0, first = 1; i < variables; i += 50) {
    if (kind(i) != 's') continue;
    out += std::string(first ? "" : ",") + R"("v)" + Num(i) +
           R"(":{"m1":{"nodeId":"ns=3;s=Alias","writable":true}})";
    first = 0;
  }
  out += "}}}}";
  return g;
}

const Generated& Document(int n) {
  static std::map<int, Generated> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, Generate(n)).first;
  return it->second;
}

json::Value Parsed(int n) {
  auto v = json::Parse(Document(n).text);
  if (!v) std::abort();
  return *v;
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0))).text;
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Bindings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const json::Value document = Parsed(n);
  const json::Value& builder = *document.Find("privateOptions")->Find("configurationBuilder");
  for (auto _ : state) {
    auto working = authoring::resolvedBuilder(document, builder);
    if (!working) state.SkipWithError(working.error().message.c_str());
    auto s = authoring::expandVariableBindings(document, *working, Document(n).ids);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(working);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document(n).text.size()));
}

void BM_ExpandedList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const json::Value document = Parsed(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(authoring::expandedConfigParameters(document, Document(n).ids));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document(n).text.size()));
}

void BM_Projection(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const json::Value document = Parsed(n);
  const json::Value& configuration = *document.Find("options")->Find("configuration");
  const auto& c = authoring::sharedContract();
  if (!c) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(c->projectPages(configuration));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document(n).text.size()));
}

BENCHMARK(BM_ParseFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bindings)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Projection)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
