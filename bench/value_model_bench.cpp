// Machine expression analysis and scaling formula lookups, the leaf checks every save of every
// machine runs many times. Floors: the bare RE2 token matches over the same expression, and an
// uncontended mutex around a hash-map lookup of the same formula text. Analyze remembers the
// texts it parsed: BM_Analyze shows a text met again, BM_AnalyzeFirstTime one met first.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/machineexpr/analyze.h"
#include "core/machineexpr/token.h"
#include "core/numeric/scaling.h"

namespace {

// 204 characters: comparisons, logic, arithmetic and one conditional over nine variables.
const std::string kExpression =
    "($conveyor.speed-actual > $conveyor.speed-max * 0.95 && $motor.temperature < 85.5) || "
    "(!$alarm.acknowledged && $mode == 3 && $line.on) || ($pressure.inlet - $pressure.outlet) / 2 "
    ">= "
    "($boost ? 1.25e2 : 90)";

std::optional<std::string> Kinds(std::string_view id) {
  static const std::unordered_map<std::string_view, std::string> kinds = {
      {"conveyor.speed-actual", "number"},
      {"conveyor.speed-max", "number"},
      {"motor.temperature", "number"},
      {"alarm.acknowledged", "boolean"},
      {"mode", "number"},
      {"pressure.inlet", "number"},
      {"pressure.outlet", "number"},
      {"boost", "boolean"},
      {"line.on", "boolean"}};
  auto it = kinds.find(id);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

void BM_Analyze(benchmark::State& state) {
  const machineexpr::Lookup lookup = Kinds;
  for (auto _ : state) {
    machineexpr::Analysis a = machineexpr::Analyze(kExpression, "boolean", lookup);
    if (!a.ok()) state.SkipWithError(a.Error->message.c_str());
    benchmark::DoNotOptimize(a);
  }
  state.SetLabel(std::to_string(kExpression.size()) + " bytes");
}
BENCHMARK(BM_Analyze);

// A text met for the first time: parsed, then analysed.
void BM_AnalyzeFirstTime(benchmark::State& state) {
  const machineexpr::Lookup lookup = Kinds;
  for (auto _ : state) {
    machineexpr::Analysis a =
        machineexpr::Analyze(machineexpr::Parse(kExpression).value(), "boolean", lookup);
    if (!a.ok()) state.SkipWithError(a.Error->message.c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_AnalyzeFirstTime);

void BM_AnalyzeWithoutLookup(benchmark::State& state) {
  for (auto _ : state) {
    machineexpr::Analysis a = machineexpr::Analyze(kExpression, "boolean");
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_AnalyzeWithoutLookup);

// The tokens of kExpression, blanks skipped; `length` gives the length of the token that starts
// a text, 0 for none.
template <class Length>
size_t CountTokens(const Length& length) {
  size_t pos = 0, tokens = 0;
  while (pos < kExpression.size()) {
    if (kExpression[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t n = length(std::string_view(kExpression).substr(pos));
    if (n == 0) break;
    pos += n;
    ++tokens;
  }
  return tokens;
}

// Floor: only the anchored RE2 matches the tokenizer made, skipping blanks.
void BM_TokenMatchFloor(benchmark::State& state) {
  static const RE2 token(
      R"re(^(?:\$[a-z][A-Za-z0-9._-]*|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|true\b|false\b|(?i:and|or)\b|&&|\|\||==|!=|<=|>=|"([^"\\\x00-\x1f]|\\(["\\/bfnrt]|u[0-9a-fA-F]{4}))*"|[()!+*/=<>?:-]))re");
  auto match = [](std::string_view rest) -> size_t {
    re2::StringPiece in(rest.data(), rest.size()), m;
    if (!token.Match(in, 0, in.size(), RE2::ANCHOR_START, &m, 1)) return 0;
    return m.size();
  };
  for (auto _ : state) benchmark::DoNotOptimize(CountTokens(match));
}
BENCHMARK(BM_TokenMatchFloor);

// The scanner over the same tokens.
void BM_TokenScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CountTokens(machineexpr::TokenLength));
}
BENCHMARK(BM_TokenScan);

const std::string kCachedFormula = "Y = (X - 32) * 5 / 9";

// Puts kCachedFormula in the cache, then fills the cache with other formulas, so every formula
// of BM_ScalingUncached misses.
void FillCache() {
  static const bool filled = [] {
    benchmark::DoNotOptimize(numeric::ParseScaling(kCachedFormula));
    for (size_t i = 0; i < numeric::kCacheEntries; ++i) {
      benchmark::DoNotOptimize(numeric::ParseScaling("X + " + std::to_string(i)));
    }
    return true;
  }();
  benchmark::DoNotOptimize(filled);
}

void BM_ScalingCached(benchmark::State& state) {
  FillCache();
  for (auto _ : state) benchmark::DoNotOptimize(numeric::ParseScaling(kCachedFormula));
}
BENCHMARK(BM_ScalingCached);

void BM_ScalingUncached(benchmark::State& state) {
  FillCache();
  std::vector<std::string> formulas;
  for (int i = 0; i < 1000; ++i) formulas.push_back("y = (X - " + std::to_string(i) + ") * 5 / 9");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(numeric::ParseScaling(formulas[i]));
    i = (i + 1) % formulas.size();
  }
}
BENCHMARK(BM_ScalingUncached);

// Floor of a cached lookup: an uncontended mutex around a hash-map find of the same text.
void BM_MutexMapFloor(benchmark::State& state) {
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu;
  std::unordered_map<std::string, numeric::Affine, TextHash, std::equal_to<>> map;
  for (size_t i = 0; i < numeric::kCacheEntries; ++i) map["X + " + std::to_string(i)] = {};
  map[kCachedFormula] = {5.0 / 9, -160.0 / 9};
  const std::string_view key = kCachedFormula;
  for (auto _ : state) {
    std::lock_guard lock(mu);
    auto it = map.find(key);
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_MutexMapFloor);

}  // namespace

BENCHMARK_MAIN();
