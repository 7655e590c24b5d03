// Base64 encoding and decoding throughput, the vector codec against the scalar one, at the sizes
// of a vault record's fields (16, 24 and ~1,300 symbols) and of a link chunk (64 KiB).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/base/base64.h"

namespace {

std::string Data(size_t n) {
  std::mt19937 rng(11);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Arguments: the size of the data, then 1 for the vector codec or 0 for the scalar one.
void BM_Encode(benchmark::State& state) {
  const std::string data = Data(static_cast<size_t>(state.range(0)));
  const bool vector = state.range(1) != 0;
  for (auto _ : state) {
    std::string text = vector ? base::Base64Encode(data) : base::Base64EncodeScalar(data, true);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(vector ? "vector" : "scalar");
}

void BM_Decode(benchmark::State& state) {
  const std::string text = base::Base64Encode(Data(static_cast<size_t>(state.range(0))));
  const bool vector = state.range(1) != 0;
  for (auto _ : state) {
    auto data = vector ? base::Base64Decode(text) : base::Base64DecodeScalar(text);
    if (!data) {
      state.SkipWithError(data.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(data->data());
  }
  // Rated by the decoded bytes, as the encoding is.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (text.size() / 4 * 3)));
  state.SetLabel(vector ? "vector" : "scalar");
}

BENCHMARK(BM_Encode)->ArgsProduct({{12, 16, 1000, 64 << 10}, {0, 1}});
BENCHMARK(BM_Decode)->ArgsProduct({{12, 16, 1000, 64 << 10}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
