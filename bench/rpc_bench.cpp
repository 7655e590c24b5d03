// Decoding of a link message whose envelope carries many members of its own, in ascending and in
// descending key order: any peer may send one, and the link's reading thread decodes it before
// anything else is read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/rpc/message.h"

namespace {

// A reply of `n` members "m000000".."m<n-1>" besides its id, in ascending or descending order.
std::string ManyMembers(size_t n, bool descending) {
  std::string s = R"({"id":"call-1","reply":true)";
  char key[32];
  for (size_t i = 0; i < n; ++i) {
    const size_t k = descending ? n - 1 - i : i;
    std::snprintf(key, sizeof key, "%06zu", k);
    s += R"(,"m)";
    s += key;
    s += R"(":1)";
  }
  s += '}';
  return s;
}

// Arguments: the number of members, then 1 for descending key order or 0 for ascending.
void BM_DecodeManyMembers(benchmark::State& state) {
  const bool descending = state.range(1) != 0;
  const std::string text = ManyMembers(static_cast<size_t>(state.range(0)), descending);
  for (auto _ : state) {
    auto m = rpc::Decode(text);
    if (!m) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(m->id.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(descending ? "descending" : "ascending");
}

BENCHMARK(BM_DecodeManyMembers)
    ->ArgsProduct({{2000, 20000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
