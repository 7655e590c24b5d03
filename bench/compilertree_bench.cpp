// A generated original compiler of 20,000 files (about 250 MB in 40 source groups, folders up to
// 8 deep): inspection, a first and a second Index, Install by hard links and the legacy export,
// against two floors on one thread in the same run: W, a recursive walk with SHA-256 of every
// file, and G, gzip level 1 of the same bytes in memory. Index and Install hold the store lock
// for all but the inspection of the original (Index) or for all of their time (Install, export);
// the counter lock_ms gives the part of Index spent inside it. Signed archives: the export of a
// signed archive against ExportLegacyPayload plus gzip level 1 of its output on one thread; the
// import on a second store against unpacking the payload with core/archive plus the first Index
// and Install.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/context.h"
#include "core/base/hash.h"
#include "core/base/spki.h"
#include "core/compilerstore/capsule.h"
#include "core/compilerstore/signed_archive.h"
#include "core/compilerstore/signing_key.h"
#include "core/compilerstore/store.h"
#include "core/platform/file.h"
#include "core/platform/root.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/must.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFiles = 20000;
constexpr size_t kGroups = 40;
constexpr size_t kDepth = 8;
constexpr size_t kMeanBytes = 12500;
constexpr size_t kPiece = 256 << 10;

using testsupport::Must;

struct Fixture {
  testsupport::TempDir tmp;
  std::string dir = tmp.path();
  std::string original = dir + "/original";
  uint64_t bytes = 0;
  std::string all;  // every file's bytes back to back, for the gzip floor
};

Fixture& Compiler20k() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  testsupport::CompilerTree tree;
  tree.sources = testsupport::GeneratedSources(kFiles, kGroups, kDepth, kMeanBytes, 20);
  testsupport::WriteCompilerTree(f->original, tree);
  for (const auto& s : tree.sources) {
    f->bytes += s.content.size();
    f->all += s.content;
  }
  return *f;
}

void Counters(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  state.counters["cores"] = std::thread::hardware_concurrency();
}

// W: one thread walks the folder and hashes every file.
void BM_FloorWalkHash(benchmark::State& state) {
  Fixture& f = Compiler20k();
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  for (auto _ : state) {
    for (const auto& e : fs::recursive_directory_iterator(f.original)) {
      if (!e.is_regular_file()) continue;
      platform::File file(::open(e.path().c_str(), O_RDONLY | O_CLOEXEC));
      base::Sha256Hasher hasher;
      auto read = platform::FileReader(file.fd());
      for (;;) {
        const size_t got = Must(read(buf.get(), kPiece));
        if (got == 0) break;
        hasher.Update(std::string_view(buf.get(), got));
      }
      benchmark::DoNotOptimize(hasher.FinishHex());
    }
  }
  Counters(state, f);
}

// G: one thread compresses the same bytes with gzip level 1.
void BM_FloorGzip(benchmark::State& state) {
  Fixture& f = Compiler20k();
  for (auto _ : state) {
    archive::GzipOptions options;
    options.level = 1;
    archive::GzipWriter w([](const char*, size_t n) -> base::Result<size_t> { return n; }, options);
    for (size_t at = 0; at < f.all.size(); at += kPiece) {
      Must(w.Write(f.all.data() + at, std::min(kPiece, f.all.size() - at)));
    }
    Must(w.Close());
  }
  Counters(state, f);
}

void BM_Inspect(benchmark::State& state) {
  Fixture& f = Compiler20k();
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    auto root = Must(platform::Root::Open(f.original));
    benchmark::DoNotOptimize(Must(compilerstore::inspectCapsule(ctx, root)));
  }
  Counters(state, f);
}

// A fresh store per iteration; lock_ms is the part spent after the inspection.
void BM_IndexFirst(benchmark::State& state) {
  Fixture& f = Compiler20k();
  const auto ctx = base::Context::Background();
  int n = 0;
  double locked_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string root = f.dir + "/store" + std::to_string(n++);
    auto store = Must(compilerstore::New(root, f.dir + "/catalog"));
    auto opened = Must(platform::Root::Open(f.original));
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Must(compilerstore::inspectCapsule(ctx, opened)));
    const auto inspect = std::chrono::steady_clock::now() - t0;
    state.ResumeTiming();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Must(store.Index(ctx, f.original)));
    locked_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1 - inspect)
            .count();
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["lock_ms"] = locked_ms / static_cast<double>(state.iterations());
  Counters(state, f);
}

// The store every later benchmark uses: the compiler indexed once.
compilerstore::Store& Indexed(compilerstore::Recipe* recipe = nullptr) {
  static std::unique_ptr<compilerstore::Store> store;
  static compilerstore::Recipe r;
  Fixture& f = Compiler20k();
  if (!store) {
    store = std::make_unique<compilerstore::Store>(
        Must(compilerstore::New(f.dir + "/indexed", f.dir + "/installed")));
    r = Must(store->Index(base::Context::Background(), f.original));
  }
  if (recipe) *recipe = r;
  return *store;
}

void BM_IndexSecond(benchmark::State& state) {
  Fixture& f = Compiler20k();
  auto& store = Indexed();
  const auto ctx = base::Context::Background();
  for (auto _ : state) benchmark::DoNotOptimize(Must(store.Index(ctx, f.original)));
  Counters(state, f);
}

void BM_InstallLinks(benchmark::State& state) {
  Fixture& f = Compiler20k();
  compilerstore::Recipe recipe;
  auto& store = Indexed(&recipe);
  const auto ctx = base::Context::Background();
  compilerstore::Installation got;
  for (auto _ : state) {
    Must(store.Install(ctx, recipe, got));
    state.PauseTiming();
    if (got.existing || got.copiedFiles != 0) std::abort();
    fs::remove_all(got.directory);
    state.ResumeTiming();
  }
  state.counters["materialize_ms"] = static_cast<double>(got.materializeMillis);
  state.counters["verify_ms"] = static_cast<double>(got.verifyMillis);
  Counters(state, f);
}

void BM_ExportLegacyPayload(benchmark::State& state) {
  Fixture& f = Compiler20k();
  compilerstore::Recipe recipe;
  auto& store = Indexed(&recipe);
  const auto ctx = base::Context::Background();
  const std::string out = f.dir + "/capsule.tar.gz";
  for (auto _ : state) {
    Must(store.ExportLegacyPayload(ctx, recipe, out));
    state.PauseTiming();
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
    fs::remove(out);
    state.ResumeTiming();
  }
  Counters(state, f);
}

const compilerstore::SigningIdentity& Signer() {
  static const compilerstore::SigningIdentity signer =
      Must(compilerstore::signingIdentity(base::NewEd25519Key()));
  return signer;
}

// A work folder with its empty "payload", made new for each use.
std::string Work(Fixture& f, const std::string& name) {
  const std::string work = f.dir + "/" + name;
  fs::remove_all(work);
  fs::create_directories(work + "/payload");
  return work;
}

// Floor: the legacy payload export, then gzip level 1 of that file on one thread.
void BM_FloorExportSigned(benchmark::State& state) {
  Fixture& f = Compiler20k();
  compilerstore::Recipe recipe;
  auto& store = Indexed(&recipe);
  const auto ctx = base::Context::Background();
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  for (auto _ : state) {
    const std::string out = Work(f, "floor-export") + "/capsule.tar.gz";
    Must(store.ExportLegacyPayload(ctx, recipe, out));
    platform::File in(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
    archive::GzipOptions options;
    options.level = 1;
    archive::GzipWriter w([](const char*, size_t n) -> base::Result<size_t> { return n; }, options);
    auto read = platform::FileReader(in.fd());
    for (;;) {
      const size_t got = Must(read(buf.get(), kPiece));
      if (got == 0) break;
      Must(w.Write(buf.get(), got));
    }
    Must(w.Close());
  }
  Counters(state, f);
}

void BM_ExportSigned(benchmark::State& state) {
  Fixture& f = Compiler20k();
  compilerstore::Recipe recipe;
  auto& store = Indexed(&recipe);
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Must(compilerstore::ExportSigned(ctx, store, recipe, Signer(), Work(f, "export"))));
  }
  Counters(state, f);
}

// The signed archive of the indexed compiler and its payload, made once.
const std::string& SignedArchive() {
  static std::string path;
  if (path.empty()) {
    Fixture& f = Compiler20k();
    compilerstore::Recipe recipe;
    auto& store = Indexed(&recipe);
    path = Must(compilerstore::ExportSigned(base::Context::Background(), store, recipe, Signer(),
                                            Work(f, "signed")));
  }
  return path;
}

// Floor: the payload unpacked with core/archive, then the first Index and Install of a new store.
void BM_FloorImportSigned(benchmark::State& state) {
  Fixture& f = Compiler20k();
  const std::string capsule =
      fs::path(SignedArchive()).parent_path().string() + "/payload/capsule.tar.gz";
  const auto ctx = base::Context::Background();
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = f.dir + "/floor-import" + std::to_string(n++);
    fs::create_directories(dir + "/unpacked");
    auto store = Must(compilerstore::New(dir + "/store", dir + "/catalog"));
    state.ResumeTiming();
    platform::File in(::open(capsule.c_str(), O_RDONLY | O_CLOEXEC));
    archive::GzipReader gz(platform::FileReader(in.fd()), UINT64_MAX);
    archive::TarReader tar(gz.Stream());
    auto out = Must(platform::Root::Open(dir + "/unpacked"));
    for (;;) {
      auto h = Must(tar.Next());
      if (!h) break;
      const std::string name = h->name;
      if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
        Must(out.MkdirAll(name.substr(0, slash), 0700));
      }
      auto file = Must(out.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
      for (;;) {
        const size_t got = Must(tar.Read(buf.get(), kPiece));
        if (got == 0) break;
        Must(platform::WriteAll(file.fd(), std::string_view(buf.get(), got)));
      }
    }
    const auto recipe = Must(store.Index(ctx, dir + "/unpacked"));
    compilerstore::Installation got;
    Must(store.Install(ctx, recipe, got));
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Counters(state, f);
}

void BM_ImportSigned(benchmark::State& state) {
  Fixture& f = Compiler20k();
  const std::string archive = SignedArchive();
  const auto ctx = base::Context::Background();
  const compilerstore::SigningIdentity& signer = Signer();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = f.dir + "/import" + std::to_string(n++);
    auto store = Must(compilerstore::New(dir + "/store", dir + "/catalog"));
    const std::string work = Work(f, "import-work");
    state.ResumeTiming();
    platform::File in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    benchmark::DoNotOptimize(Must(compilerstore::ImportSigned(
        ctx, store, platform::FileReader(in.fd()), work,
        [&](std::string_view) -> base::Result<std::string> { return signer.publicPEM; })));
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Counters(state, f);
}

BENCHMARK(BM_FloorWalkHash)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorGzip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexFirst)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IndexSecond)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InstallLinks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportLegacyPayload)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FloorExportSigned)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportSigned)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FloorImportSigned)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportSigned)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
