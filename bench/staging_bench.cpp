// Staging of a server release from a local HTTPS feed: a generated Linux Ostrel bundle of about
// 200 MB in 10,000 files staged by updates::Manager::Stage (its self-test is a shell script that
// exits at once), against the floor of fetching the same archive from the same feed through
// SHA-256 into a file, extracting it with libarchive and hashing every extracted file, on one
// thread. And installation::Verify of the staged folder (every desktop start) against a plain
// one-thread walk that hashes every file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/http/client.h"
#include "core/installation/inventory.h"
#include "core/installation/zip.h"
#include "core/platform/file.h"
#include "core/platform/root.h"
#include "core/updates/manager.h"
#include "tests/support/release_bundle.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Counts the three fixed files too: the generation loop stops once the map holds this many
// entries, so it adds 9,997 generated files.
constexpr size_t kFiles = 10000;
// Generated file i goes under lib/f(i % 100), so each folder gets about 100 files.
constexpr size_t kFolders = 100;
// Sizes run from 10,000 to 29,999 bytes, averaging about 20,000, so 10,000 files make about 200
// MB.
constexpr size_t kMeanBytes = 20000;
// A 1 MiB buffer size, shared by every read loop that hashes, downloads or extracts.
constexpr size_t kChunk = 1 << 20;

// Built once by Feed and shared by all four benchmarks; archive_bytes is the zip's size and
// expanded is the sum of uncompressed contents, which Report uses for throughput.
struct Published {
  testsupport::ReleaseFeed feed;
  testsupport::TempDir work;
  std::string platform;
  std::string member;
  updates::Release release;
  updates::Source source;
  uint64_t archive_bytes = 0;
  uint64_t expanded = 0;
};

// Text-like content: a 64-letter alphabet from a xorshift generator, so deflate has work to do.
std::string Content(uint64_t& state, size_t n) {
  // The alphabet has exactly 64 characters, so `state & 63` reaches every one of them and never
  // the terminating NUL.
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) {
    // `state` is taken by reference, so each call carries the sequence on from the last one; Feed
    // also draws file sizes from the same stream.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    s[i] = kAlphabet[state & 63];
  }
  return s;
}

// Builds the bundle, feed and verified release on the first call and returns the same object
// afterwards, so the 200 MB archive is generated only once per process.
Published& Feed() {
  static std::unique_ptr<Published> p;
  if (p) return *p;
  p = std::make_unique<Published>();
  p->platform = "linux-" + updates::ServerHost().Arch;
  std::map<std::string, testsupport::BundleFile> files;
  // The manifest's binarySha256 and binarySize are computed from this same string, so the two must
  // stay identical.
  const std::string launcher = "#!/bin/sh\nexit 0\n";
  files["vorn-ostrel-desktop"] = {launcher, true};
  files["vorn-ostrel"] = {"#!/bin/sh\nexit 0\n", true};
  files["ui/index.html"] = {"<html></html>"};
  uint64_t state = 88172645463325252ull;
  for (size_t i = 0; files.size() < kFiles; ++i) {
    // Example: if state % 20000 is 1234, the file gets 10000 + 1234 = 11234 bytes.
    const size_t size = kMeanBytes / 2 + static_cast<size_t>(state % kMeanBytes);
    files["lib/f" + std::to_string(i % kFolders) + "/m" + std::to_string(i) + ".bin"] = {
        Content(state, size)};
  }
  // Counted from the contents before zipping.
  for (const auto& [path, f] : files) p->expanded += f.content.size();
  const std::string zip = p->work.Join("bundle.zip");
  if (!testsupport::WriteZip(zip, testsupport::BundleEntries("ostrel", "0.9.0", files))) {
    std::abort();
  }
  const std::string archive = testsupport::ReadWholeFile(zip);
  // Only the in-memory copy is needed after this, since the feed serves the archive from it.
  fs::remove(zip);
  p->archive_bytes = archive.size();
  const auto& key = testsupport::ReleaseKey();
  const auto digest = base::Sha256(archive);
  // The manifest ties the archive's SHA-256, which is base64 of the raw 32-byte digest, its
  // signature and its size, along with the inventory and launcher hashes, to the exact bytes
  // placed on the feed.
  const std::string payload =
      R"({"schema":1,"product":"K58342","component":"ostrel","platform":")" + p->platform +
      R"(","artifact":"ostrel-0.9.0.zip","authenticode":false,"info":{"version":"0.9.0",)"
      R"("path":"ostrel-0.9.0.zip","sha256":")" +
      base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)) +
      R"(","signature":")" + base::Base64Encode(key.Sign(archive)) + R"(","size":)" +
      std::to_string(archive.size()) +
      R"(,"modTime":"2026-01-01T00:00:00Z","compatibility":{"schema":1,"os":"linux","arch":")" +
      updates::ServerHost().Arch +
      R"("}},"ostrel":{"protocol":1,"directory":"Application","inventorySha256":")" +
      base::Sha256Hex(testsupport::InventoryJSON("ostrel", "0.9.0", files)) +
      R"(","binarySha256":")" + base::Sha256Hex(launcher) + R"(","binarySize":)" +
      std::to_string(launcher.size()) + "}}";
  // BM_StageFloor fetches this member directly from the feed's base URL.
  p->member = "ostrel/" + p->platform + "/ostrel-0.9.0.zip";
  p->feed.Put(p->member, archive);
  p->source.PublicKey = key.PublicPEM();
  p->source.Component = "ostrel";
  p->source.Version = "0.8.105";
  p->source.FeedBaseURL = p->feed.base();
  p->source.Host = updates::ServerHost();
  // Checks the signed envelope and yields the Release that Stage consumes; the program aborts if
  // it is rejected.
  auto release = updates::Manager(p->source).Verify(key.Envelope(payload));
  if (!release) std::abort();
  p->release = *release;
  return *p;
}

// Gives each staging an empty data, cache and releases tree, so nothing from an earlier run is
// reused; create_directory is not recursive, so the root must already exist.
platform::Paths FreshPaths(const testsupport::TempDir& dir) {
  platform::Paths paths;
  paths.Root = dir.path();
  paths.Data = dir.Join("data");
  paths.Cache = dir.Join("cache");
  paths.Releases = dir.Join("releases");
  for (auto* f : {&paths.Data, &paths.Cache, &paths.Releases}) fs::create_directory(*f);
  return paths;
}

// Throughput is reported against the uncompressed size in all four benchmarks, so their MB/s
// figures compare directly.
void Report(benchmark::State& state, const Published& p) {
  state.counters["archive_MB"] = static_cast<double>(p.archive_bytes) / 1e6;
  state.counters["expanded_MB"] = static_cast<double>(p.expanded) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.expanded));
}

void BM_Stage(benchmark::State& state) {
  Published& p = Feed();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testsupport::TempDir>();
    updates::Manager m = updates::New(p.source, FreshPaths(*dir));
    // Trusts the feed's own certificate so HTTPS to the local feed succeeds.
    m.client.RootCAs = p.feed.certificate();
    state.ResumeTiming();
    auto staged = m.Stage(base::Context::Background(), p.release);
    // The library needs the loop to be left after SkipWithError, hence the break.
    if (!staged) {
      state.SkipWithError(staged.error().message.c_str());
      break;
    }
    state.PauseTiming();
    // The staged tree is removed outside the timing so disk use does not grow across iterations.
    dir.reset();
    state.ResumeTiming();
  }
  Report(state, p);
}

// SHA-256 of every regular file below `dir`, one at a time.
size_t HashTree(const std::string& dir) {
  std::unique_ptr<char[]> buf(new char[kChunk]);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    platform::File f(::open(e.path().c_str(), O_RDONLY | O_CLOEXEC));
    base::Sha256Hasher h;
    // Ends at end of file (0) or on a read error (-1).
    for (ssize_t n; (n = ::read(f.fd(), buf.get(), kChunk)) > 0;) {
      h.Update(std::string_view(buf.get(), static_cast<size_t>(n)));
    }
    benchmark::DoNotOptimize(h.Finish());
    ++files;
  }
  return files;
}

void BM_StageFloor(benchmark::State& state) {
  Published& p = Feed();
  // A single client is reused across iterations, whereas BM_Stage builds a new Manager each time.
  http::Client client;
  client.RootCAs = p.feed.certificate();
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testsupport::TempDir>();
    state.ResumeTiming();
    // Fetch through SHA-256 into a file.
    http::ClientRequest req;
    req.url = p.feed.base() + "/" + p.member;
    auto resp = client.Do(base::Context::Background(), req);
    if (!resp) {
      state.SkipWithError(resp.error().message.c_str());
      break;
    }
    // O_RDWR lets the same descriptor both receive the download and be handed to ZipReader.
    platform::File file(::open(dir->Join("a.zip").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    base::Sha256Hasher h;
    for (;;) {
      // Stops on a read error or at the end of the body.
      auto n = (*resp)->Read(buf.get(), kChunk);
      if (!n || *n == 0) break;
      h.Update(std::string_view(buf.get(), *n));
      (void)platform::WriteAll(file.fd(), std::string_view(buf.get(), *n));
    }
    benchmark::DoNotOptimize(h.Finish());
    // Extract with libarchive.
    fs::create_directory(dir->Join("out"));
    auto root = platform::Root::Open(dir->Join("out"));
    auto zip = installation::ZipReader::Open(file.fd(), static_cast<int64_t>(p.archive_bytes));
    for (;;) {
      auto m = zip->Next();
      // Stops on an error or when no entry remains.
      if (!m || !*m) break;
      const std::string parent = platform::FolderOf((*m)->name);
      // "." means the entry sits at the top of the output folder.
      if (parent != ".") (void)root->MkdirAll(parent, 0700);
      // O_EXCL cannot collide here, since the output folder is fresh in each iteration.
      auto out = root->OpenFile((*m)->name, O_WRONLY | O_CREAT | O_EXCL, 0600);
      for (;;) {
        auto n = zip->Read(buf.get(), kChunk);
        if (!n || *n == 0) break;
        (void)platform::WriteAll(out->fd(), std::string_view(buf.get(), *n));
      }
    }
    // Hash every extracted file.
    benchmark::DoNotOptimize(HashTree(dir->Join("out")));
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  Report(state, p);
}

// One staged folder for the verification benchmarks.
const std::string& StagedFolder() {
  // The static TempDir keeps the staged tree alive for the whole run, so both verification
  // benchmarks read the same files.
  static std::unique_ptr<testsupport::TempDir> dir;
  static std::string folder;
  if (dir) return folder;
  Published& p = Feed();
  dir = std::make_unique<testsupport::TempDir>();
  updates::Manager m = updates::New(p.source, FreshPaths(*dir));
  m.client.RootCAs = p.feed.certificate();
  auto staged = m.Stage(base::Context::Background(), p.release);
  if (!staged) std::abort();
  // "Application" matches the directory named in the manifest's ostrel section.
  folder = staged->Directory + "/Application";
  return folder;
}

void BM_Verify(benchmark::State& state) {
  const std::string& folder = StagedFolder();
  for (auto _ : state) {
    // Component and version match those the bundle and inventory were built with.
    auto inv = installation::Verify(folder, "ostrel", "0.9.0");
    if (!inv) {
      state.SkipWithError(inv.error().message.c_str());
      break;
    }
  }
  Report(state, Feed());
}

void BM_VerifyFloor(benchmark::State& state) {
  const std::string& folder = StagedFolder();
  for (auto _ : state) benchmark::DoNotOptimize(HashTree(folder));
  Report(state, Feed());
}

// Iteration counts are fixed because each staging moves about 200 MB.
BENCHMARK(BM_Stage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StageFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_VerifyFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
