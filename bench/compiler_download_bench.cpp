// Online compiler downloads from a local HTTPS feed: the generated 20,000-file compiler (about
// 250 MB in 40 source groups) downloaded into an empty store and catalog, against the floor of
// fetching the same archives from the same feed, gunzipping them and hashing the expanded bytes
// on one thread. The counter longest_lock_ms is the time the store lock is held to take in every
// component of a download from their local, already proved copies (one flush for all of them).
// Also the verification of a 4 MiB catalog of 128 offers against one json::Parse of it
// plus one RSA verification.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive/gzip.h"
#include "core/base/base64.h"
#include "core/base/context.h"
#include "core/base/hash.h"
#include "core/base/spki.h"
#include "core/compilerstore/catalog.h"
#include "core/compilerstore/store.h"
#include "core/distribution/distribution.h"
#include "core/json/parse.h"
#include "core/updates/envelope.h"
#include "tests/support/compilerfeed/compiler_feed.h"
#include "tests/support/must.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Must;

constexpr size_t kFiles = 20000;
constexpr size_t kGroups = 40;
constexpr size_t kDepth = 8;
constexpr size_t kMeanBytes = 12500;
constexpr size_t kPiece = 256 << 10;

struct Published {
  testsupport::CompilerFeed feed;
  testsupport::PublishedCompiler compiler;
  testsupport::TempDir work;
  uint64_t expanded = 0;
};

Published& Feed() {
  static std::unique_ptr<Published> p;
  if (p) return *p;
  p = std::make_unique<Published>();
  testsupport::CompilerTree tree;
  tree.sources = testsupport::GeneratedSources(kFiles, kGroups, kDepth, kMeanBytes, 20);
  for (const auto& s : tree.sources) p->expanded += s.content.size();
  p->compiler = p->feed.Publish(tree);
  p->feed.PutCatalog({p->compiler.offer}, "compiler/catalog-v2.json");
  return *p;
}

http::Client Trusting(const Published& p) {
  http::Client c;
  c.RootCAs = const_cast<Published&>(p).feed.feed().certificate();
  return c;
}

compilerstore::CatalogSource Source(Published& p) {
  compilerstore::CatalogSource s;
  s.FeedURL = p.feed.feed().base();
  s.PublicKey = testsupport::ReleaseKey().PublicPEM();
  s.Client = Trusting(p);
  s.PreferV2 = true;
  s.RequireHost = true;
  s.HostPlatform = "windows-amd64";
  return s;
}

void Bytes(benchmark::State& state, const Published& p) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.expanded));
}

// Floor: every archive fetched from the feed, gunzipped and its expanded bytes hashed.
void BM_FloorFetchGunzipHash(benchmark::State& state) {
  Published& p = Feed();
  const http::Client client = Trusting(p);
  const base::Context ctx = base::Context::Background();
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  for (auto _ : state) {
    for (const std::string& member : p.compiler.archiveMembers) {
      auto body = Must(distribution::Open(ctx, &client, p.feed.feed().base(), member));
      archive::GzipReader gz([&body](char* b, size_t n) { return body->Read(b, n); }, 1ull << 40);
      base::Sha256Hasher hasher;
      for (;;) {
        size_t n = Must(gz.Read(buf.get(), kPiece));
        if (n == 0) break;
        hasher.Update(std::string_view(buf.get(), n));
      }
      benchmark::DoNotOptimize(hasher.FinishHex());
      body->Close();
    }
  }
  Bytes(state, p);
}
BENCHMARK(BM_FloorFetchGunzipHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A download into an empty store and catalog.
void BM_DownloadIntoEmptyStore(benchmark::State& state) {
  Published& p = Feed();
  const compilerstore::CatalogSource source = Source(p);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = p.work.Join("download" + std::to_string(round++));
    auto store = Must(compilerstore::New(dir + "/store", dir + "/catalog"));
    state.ResumeTiming();
    compilerstore::DownloadResult r;
    Must(source.Download(base::Context::Background(), p.compiler.digest, store, r));
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Bytes(state, p);
  state.counters["components"] = static_cast<double>(p.compiler.recipe.components.size());
}
BENCHMARK(BM_DownloadIntoEmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// What the store lock covers per download: the receipt of every component from its staged,
// proved archive, with one flush.
void BM_ReceiveUnderLock(benchmark::State& state) {
  Published& p = Feed();
  const http::Client client = Trusting(p);
  const base::Context ctx = base::Context::Background();
  std::vector<std::string> archives;
  for (const std::string& member : p.compiler.archiveMembers) {
    archives.push_back(
        Must(distribution::Read(ctx, &client, p.feed.feed().base(), member, 1 << 30)));
  }
  int round = 0;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = p.work.Join("receive" + std::to_string(round++));
    auto store = Must(compilerstore::New(dir + "/store", dir + "/catalog"));
    std::vector<compilerstore::StagedArchive> staged;
    for (size_t i = 0; i < archives.size(); ++i) {
      size_t pos = 0;
      const std::string& a = archives[i];
      staged.push_back(Must(store.StageArchive(ctx, p.compiler.recipe.components[i],
                                               [&](char* b, size_t n) -> base::Result<size_t> {
                                                 const size_t take = std::min(n, a.size() - pos);
                                                 std::copy_n(a.data() + pos, take, b);
                                                 pos += take;
                                                 return take;
                                               })));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    Must(store.ReceiveStaged(ctx, p.compiler.recipe, staged));
    longest = std::max(
        longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Bytes(state, p);
  state.counters["components"] = static_cast<double>(archives.size());
  state.counters["longest_lock_ms"] = longest;
}
BENCHMARK(BM_ReceiveUnderLock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A catalog of 128 offers whose descriptors are padded to fill 4 MiB.
struct BigCatalog {
  std::string envelope;
  std::string pem = testsupport::ReleaseKey().PublicPEM();
};

const BigCatalog& Big() {
  static const BigCatalog c = [] {
    BigCatalog c;
    testsupport::Ed25519Key recipe_key;
    const std::string key = recipe_key.PublicPEM();
    std::vector<std::string> offers;
    for (int i = 0; i < 128; ++i) {
      const std::string digest = base::Sha256Hex(std::to_string(i));
      testsupport::CompilerTree tree;
      tree.version = "1.0." + std::to_string(i);
      // The descriptor with notes and a file list before its closing brace.
      std::string descriptor = testsupport::CompilerFeed::Descriptor(tree, digest);
      descriptor.pop_back();
      descriptor.append(R"(,"notes":")").append(30 * 1024, 'n').append(R"(","files":[)");
      for (int f = 0; f < 40; ++f) {
        if (f > 0) descriptor.push_back(',');
        descriptor.append(R"({"name":"f)").append(std::to_string(f)).append(R"(","size":)");
        descriptor.append(std::to_string(f * 1000)).append("}");
      }
      descriptor.append("]}");
      offers.push_back(
          testsupport::CompilerFeed::Offer(descriptor, digest, base::Sha256Hex(digest), key));
    }
    c.envelope =
        testsupport::ReleaseKey().Envelope(testsupport::CompilerFeed::CatalogPayload(offers));
    return c;
  }();
  return c;
}

void BM_FloorParseAndRSA(benchmark::State& state) {
  const BigCatalog& c = Big();
  const base::PublicKey key = Must(updates::PublicKey(c.pem));
  auto e = Must(updates::ParseEnvelope(c.envelope));
  const std::string signature = Must(base::Base64Decode(e.signature));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Must(json::Parse(c.envelope)));
    benchmark::DoNotOptimize(base::VerifyRSASHA256(key, e.payload, signature));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.envelope.size()));
}
BENCHMARK(BM_FloorParseAndRSA)->Unit(benchmark::kMillisecond);

void BM_VerifyCatalog(benchmark::State& state) {
  const BigCatalog& c = Big();
  for (auto _ : state)
    benchmark::DoNotOptimize(Must(compilerstore::VerifyCatalog(c.envelope, c.pem)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.envelope.size()));
  state.counters["bytes"] = static_cast<double>(c.envelope.size());
}
BENCHMARK(BM_VerifyCatalog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
