// One component of 20,000 files (about 200 MB, small and large mixed): publishing its archive
// against gzip level 1 plus SHA-256 of the same bytes in memory, and receiving it into an empty
// store against SHA-256 of the archive, gunzip and SHA-256 of the expanded bytes; floors on one
// thread, without writes, in the same run. The flush of the received files to disk is measured on
// its own, once per file and once for all.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/context.h"
#include "core/base/hash.h"
#include "core/compilerstore/blobs.h"
#include "core/compilerstore/component_archive.h"
#include "core/compilerstore/store.h"
#include "core/platform/file.h"
#include "tests/support/must.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using compilerstore::Component;
using compilerstore::File;

constexpr size_t kSmallFiles = 19800;
constexpr size_t kLargeFiles = 200;
constexpr size_t kPiece = 256 << 10;

// Text-like content that compresses about as source code does.
std::string Content(uint64_t seed, size_t size) {
  static const char* const kWords[] = {
      "function ", "return ",    "const ",  "value",    "(",      ")",       "{\n", "}\n",
      ";\n",       "  ",         "if (",    "else ",    "index",  "name",    " = ", ".",
      "0",         "1",          "true",    "null",     "this.",  "options", "=> ", "import ",
      "from ",     "'./module'", "export ", "default ", "string", "number",  ", ",  "[",
      "]",         "+ ",         "length",  "push(",    "map(",   "filter(",
  };
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  std::string s;
  s.reserve(size + 16);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s += kWords[x % kCount];
    if ((x >> 40) % 29 == 0) s += std::to_string(x >> 48);
  }
  s.resize(size);
  return s;
}

struct Fixture {
  testsupport::TempDir tmp;
  std::string dir = tmp.path();
  compilerstore::Store store;
  std::vector<File> files;
  std::vector<std::string> contents;  // by file index
  Component record;
  std::string tar;      // the uncompressed archive stream
  std::string archive;  // the published archive
  uint64_t content_bytes = 0;
};

void WriteFile(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
}

using testsupport::Must;

base::ReadFunc Reader(std::string_view data) {
  return [data](char* p, size_t n) mutable -> base::Result<size_t> {
    const size_t take = std::min(n, data.size());
    std::memcpy(p, data.data(), take);
    data.remove_prefix(take);
    return take;
  };
}

// The component, its blobs written straight into a store, and its archive published once.
Fixture& Component20k() {
  static std::unique_ptr<Fixture> f;
  if (f) return *f;
  f = std::make_unique<Fixture>();
  f->store = Must(compilerstore::New(f->dir + "/store", f->dir + "/catalog"));
  for (size_t i = 0; i < kSmallFiles + kLargeFiles; ++i) {
    const size_t size =
        i < kSmallFiles ? 256 + (i * 7919) % (12 << 10) : (256 << 10) + (i * 104729) % (384 << 10);
    std::string name = "source/pkg" + std::to_string(i % 97) + "/dir" + std::to_string(i % 13) +
                       "/file" + std::to_string(i) + ".js";
    f->contents.push_back(Content(i, size));
    f->files.push_back(File{std::move(name), base::Sha256Hex(f->contents.back()),
                            static_cast<int64_t>(size), i % 10 == 0});
    f->content_bytes += size;
  }
  // Inventory order is name order; keep each content beside its entry.
  std::vector<size_t> order(f->files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return f->files[a].name < f->files[b].name; });
  std::vector<File> files;
  std::vector<std::string> contents;
  for (size_t i : order) {
    files.push_back(f->files[i]);
    contents.push_back(std::move(f->contents[i]));
  }
  f->files = std::move(files);
  f->contents = std::move(contents);
  for (size_t i = 0; i < f->files.size(); ++i) {
    const File& e = f->files[i];
    WriteFile(f->store.Root + "/" + compilerstore::blobName(e.sha256, e.executable),
              f->contents[i]);
  }
  const compilerstore::ComponentManifest inventory{1, "sdk", f->files};
  const std::string inventory_bytes = compilerstore::Encode(inventory);
  f->record = Component{
      compilerstore::SHA(inventory_bytes),   "",   0, static_cast<int64_t>(f->content_bytes),
      static_cast<int64_t>(f->files.size()), "sdk"};
  // The uncompressed stream, for the floors.
  archive::TarWriter tar([&](const char* p, size_t n) -> base::Result<size_t> {
    f->tar.append(p, n);
    return n;
  });
  Must(tar.WriteHeader(
      {"component.json", "", '0', 0644, static_cast<int64_t>(inventory_bytes.size())}));
  Must(tar.Write(inventory_bytes.data(), inventory_bytes.size()));
  for (size_t i = 0; i < f->files.size(); ++i) {
    const File& e = f->files[i];
    Must(tar.WriteHeader({"payload/" + e.name, "", '0', e.executable ? 0755 : 0644, e.bytes}));
    Must(tar.Write(f->contents[i].data(), f->contents[i].size()));
  }
  Must(tar.Close());
  auto ctx = base::Context::Background();
  Must(f->store.locked(ctx, [&](const platform::Root& root) {
    return compilerstore::publishArchive(ctx, root, 1, "sdk", f->files, f->record);
  }));
  f->archive = testsupport::ReadWholeFile(
      f->store.Root + "/" + compilerstore::componentFolder(f->record.digest) + "/archive.tar.gz");
  fs::remove_all(f->store.Root + "/" + compilerstore::componentFolder(f->record.digest));
  return *f;
}

void Counters(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.content_bytes));
  state.counters["archive_MB"] = static_cast<double>(f.archive.size()) / 1e6;
}

void BM_PublishArchive(benchmark::State& state) {
  Fixture& f = Component20k();
  auto ctx = base::Context::Background();
  for (auto _ : state) {
    Component c = f.record;
    Must(f.store.locked(ctx, [&](const platform::Root& root) {
      return compilerstore::publishArchive(ctx, root, 1, "sdk", f.files, c);
    }));
    state.PauseTiming();
    fs::remove_all(f.store.Root + "/" + compilerstore::componentFolder(c.digest));
    state.ResumeTiming();
  }
  Counters(state, f);
}

// gzip level 1 of the same stream, given in pieces as the archive writer gives them, and SHA-256
// of what it gives as it comes, in memory on one thread.
void BM_PublishFloor(benchmark::State& state) {
  Fixture& f = Component20k();
  for (auto _ : state) {
    base::Sha256Hasher hasher;
    archive::GzipOptions options;
    options.level = 1;
    archive::GzipWriter w(
        [&hasher](const char* p, size_t n) -> base::Result<size_t> {
          hasher.Update(std::string_view(p, n));
          return n;
        },
        options);
    for (size_t at = 0; at < f.tar.size(); at += kPiece) {
      Must(w.Write(f.tar.data() + at, std::min(kPiece, f.tar.size() - at)));
    }
    Must(w.Close());
    benchmark::DoNotOptimize(hasher.FinishHex());
  }
  Counters(state, f);
}

void BM_Receive(benchmark::State& state) {
  Fixture& f = Component20k();
  auto ctx = base::Context::Background();
  Component c = f.record;
  c.archiveSha256 = base::Sha256Hex(f.archive);
  c.bytes = static_cast<int64_t>(f.archive.size());
  Component metadata = c;
  metadata.group = "metadata";
  metadata.digest = base::Sha256Hex("metadata");
  const compilerstore::Recipe recipe{
      2,
      "vorn-toolchain-components",
      base::Sha256Hex("compiler"),
      compilerstore::Compiler{"vorn-web", "1.0.0", "web-linux-amd64", "3"},
      base::Sha256Hex("toolchain"),
      {metadata, c}};
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string root = f.dir + "/empty" + std::to_string(n++);
    auto store = Must(compilerstore::New(root, f.dir + "/catalog"));
    state.ResumeTiming();
    Must(store.Receive(ctx, recipe, c, Reader(f.archive)));
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  Counters(state, f);
}

// SHA-256 of the archive, gunzip, SHA-256 of the expanded bytes: one thread, no writes.
void BM_ReceiveFloor(benchmark::State& state) {
  Fixture& f = Component20k();
  std::vector<char> buf(256 << 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::Sha256Hex(f.archive));
    archive::GzipReader gz(Reader(f.archive), UINT64_MAX);
    base::Sha256Hasher expanded;
    for (;;) {
      const size_t got = Must(gz.Read(buf.data(), buf.size()));
      if (got == 0) break;
      expanded.Update(std::string_view(buf.data(), got));
    }
    benchmark::DoNotOptimize(expanded.FinishHex());
  }
  Counters(state, f);
}

// The flush alone: the component's files written to a fresh folder (not timed), then flushed to
// disk one fsync per file, as a store that flushes each blob before its rename does, or with one
// flush of the file system, as a receipt does.
void Flush(benchmark::State& state, bool each) {
  Fixture& f = Component20k();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = f.dir + "/flush" + std::to_string(n++);
    fs::create_directory(dir);
    for (size_t i = 0; i < f.files.size(); ++i) {
      WriteFile(dir + "/" + std::to_string(i), f.contents[i]);
    }
    state.ResumeTiming();
    if (each) {
      for (size_t i = 0; i < f.files.size(); ++i) {
        platform::File file(::open((dir + "/" + std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC));
        Must(platform::SyncFd(file.fd()));
      }
    } else {
      platform::File folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (::syncfs(folder.fd()) != 0) std::abort();
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Counters(state, f);
}
void BM_FlushEachBlob(benchmark::State& state) { Flush(state, true); }
void BM_FlushOnce(benchmark::State& state) { Flush(state, false); }

BENCHMARK(BM_PublishFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PublishArchive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReceiveFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Receive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlushOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FlushEachBlob)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
