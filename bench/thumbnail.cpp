// The thumbnail of an uploaded image: probe, full decode, Catmull-Rom scaling and PNG encoding,
// against the floor of a plain decode of the same file in the same run (goal: at most 1.5x);
// and the peak memory of one thumbnail of a 64,000,000-pixel image (goal: at most one RGBA copy
// of the image plus 10%).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/imaging/image.h"
#include "core/imaging/probe.h"
#include "core/imaging/scale.h"
#include "core/imaging/testing/files.h"

namespace {

// A photo-like PNG of 8660 x 5774 (50 million pixels): smooth gradients with noise, so that it
// compresses the way photographs do.
const std::string& Photo() {
  static const std::string file =
      imaging::test::PNG(imaging::test::Pattern(8660, 5774, false), imaging::test::PNGKind::kRGB);
  return file;
}

// What an upload does for its thumbnail.
std::string Thumbnail(const std::string& file) {
  auto info = imaging::Probe(file);
  auto image = imaging::Decode(file, *info);
  auto thumb = imaging::Scale(*image, imaging::ThumbnailSize(info->width, info->height));
  image = base::Fail("released");
  return *imaging::EncodePNG(*thumb);
}

void BM_PlainDecode(benchmark::State& state) {
  const std::string& file = Photo();
  for (auto _ : state) {
    auto image = imaging::Decode(file);
    if (!image) state.SkipWithError(image.error().message.c_str());
    benchmark::DoNotOptimize(image->pixels.get());
  }
  state.counters["megapixels"] = 8660.0 * 5774 / 1e6;
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_Thumbnail(benchmark::State& state) {
  const std::string& file = Photo();
  for (auto _ : state) benchmark::DoNotOptimize(Thumbnail(file));
}

// A /proc/self/status value in kB.
long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Peak resident memory that one thumbnail adds, with the peak mark reset just before it.
void BM_ThumbnailPeakMemory(benchmark::State& state) {
  const std::string file = imaging::test::PNG(imaging::test::Flat(8000, 8000, 90, 120, 150, 255),
                                              imaging::test::PNGKind::kRGB);
  const double rgba_mb = 8000.0 * 8000 * 4 / (1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const long before = StatusKB("VmRSS:");
    state.ResumeTiming();
    benchmark::DoNotOptimize(Thumbnail(file));
    state.PauseTiming();
    const double peak_mb = static_cast<double>(StatusKB("VmHWM:") - before) / 1024;
    state.counters["peak_extra_MB"] = peak_mb;
    state.counters["rgba_copy_MB"] = rgba_mb;
    state.counters["peak_per_rgba_copy"] = peak_mb / rgba_mb;
    state.ResumeTiming();
  }
}

BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThumbnailPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
