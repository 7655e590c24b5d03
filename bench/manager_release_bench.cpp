// Signed Manager releases end to end. A device check (POST .../manager/check) whose candidate is a
// 100 MiB Manager archive on a local HTTPS feed, against the floor of fetching the same archive
// from the same feed through SHA-256 on one thread. A token-free download of a 200 MiB archive of
// the offline release folder, timed to its last byte, against the floor of one SHA-256 of the
// file plus one read of it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/testing/live_ostrel.h"
#include "core/base/context.h"
#include "core/base/hash.h"
#include "core/distribution/distribution.h"
#include "core/json/parse.h"
#include "core/updates/envelope.h"
#include "tests/support/httpclient.h"
#include "tests/support/manager_release.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReleaseKey;

// Sizes of the generated archives: 100 << 20 is 104,857,600 bytes and 200 << 20 is 209,715,200
// bytes. Both also feed SetBytesProcessed, so each benchmark's bytes_per_second column compares
// directly with its floor.
constexpr size_t kOnlineBytes = 100u << 20;
constexpr size_t kOfflineBytes = 200u << 20;

// Builds n bytes from a fixed-seed xorshift state, so every run produces the same archive; each
// byte is the low 8 bits of the state after three shift-and-xor steps.
std::string Archive(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Creates the parent directories first so writing into a folder that does not exist yet succeeds;
// the temporary binary stream writes the bytes unchanged and closes at the end of the statement.
void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The live server, its feed or folder, and an agent whose Manager runs an older release.
struct Online {
  testsupport::ReleaseFeed feed;
  testsupport::ManagerReleaseSpec spec;
  std::unique_ptr<app::testing::LiveOstrel> o;
  std::unique_ptr<testsupport::FakeConnector> agent;

  // Puts the signed 2.0.0 envelope and its archive on the feed before the server is built, because
  // the options callback reads the feed's base, certificate and key. Then it registers project p1
  // with profile hmi and reports the agent's Manager at 1.0.0, so a check has a newer candidate.
  Online() {
    spec.version = "2.0.0";
    spec.archive = Archive(kOnlineBytes);
    feed.Put("runtime-manager/linux-arm64/latest.json",
             testsupport::ManagerEnvelope(spec, ReleaseKey()));
    feed.Put("runtime-manager/linux-arm64/" + testsupport::ManagerArtifact(spec), spec.archive);
    // The callback captures this and reads feed. Members are destroyed in reverse order, so o goes
    // before feed.
    o = std::make_unique<app::testing::LiveOstrel>(
        app::testing::FastLimits(), [this](app::Options& opt, const testsupport::TempDir&) {
          opt.PublicReleaseFeed = feed.base();
          opt.ReleasePublicKey = ReleaseKey().PublicPEM();
          // A client that trusts the feed's certificate, so HTTPS requests to the local feed can
          // verify it.
          http::Client c;
          c.RootCAs = feed.certificate();
          opt.ReleaseHTTPClient = c;
        });
    agent = o->Agent();
    testsupport::FakeProject p;
    const std::string fp = "SHA256:" + std::string(43, 'f');
    p.metadata["project.json"] =
        R"({"id":"p1","name":"A","revision":1,"profiles":[{"id":"hmi","host":"10.0.0.5",)"
        R"("sshUser":"q","hostFingerprint":")" +
        fp + R"("}]})";
    agent->PutProject("p1", std::move(p));
    // The status names platform linux-arm64, which matches the runtime-manager/linux-arm64/ feed
    // paths. It advertises manager-software-control-v1 and carries the fingerprint of the same
    // ReleaseKey that signed the envelope.
    agent->SetManagerStatus(*json::Parse(
        R"({"managerProtocol":1,"implementation":"quenn","software":{"platform":"linux-arm64",)"
        R"("capabilities":["manager-software-control-v1"],"keyFingerprint":")" +
        *updates::Fingerprint(ReleaseKey().PublicPEM()) +
        R"(","current":{"version":"1.0.0","sha256":")" + std::string(64, 'c') + R"("}}})"));
  }
};

// Built on first use and kept for the whole process, so the 100 MiB archive and the live server
// are shared by both online benchmarks and never rebuilt per iteration.
Online& OnlineSetup() {
  static std::unique_ptr<Online> s = std::make_unique<Online>();
  return *s;
}

// Each iteration is one complete check request. A non-200 status, or a body without
// "available":true, stops the run with the body as the error, so a check that never saw the
// candidate is not timed.
void BM_ManagerCheckOnline(benchmark::State& state) {
  Online& s = OnlineSetup();
  for (auto _ : state) {
    auto a =
        s.o->ProjectCall(*s.agent, "POST", "/api/projects/p1/devices/hmi/manager/check", "", "");
    if (a.status != 200 || a.body.find("\"available\":true") == std::string::npos) {
      state.SkipWithError(a.body.c_str());
      break;
    }
  }
  // With the fixed 5 iterations this reports 524,288,000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kOnlineBytes));
}

// Fetches the same archive member from the same feed, with a client trusting the same certificate,
// and hashes it with SHA-256 on this thread in 1 MiB reads.
void BM_ManagerCheckOnlineFloor(benchmark::State& state) {
  Online& s = OnlineSetup();
  http::Client c;
  c.RootCAs = s.feed.certificate();
  const std::string member = "runtime-manager/linux-arm64/" + testsupport::ManagerArtifact(s.spec);
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    auto body = distribution::Open(base::Context::Background(), &c, s.feed.base(), member);
    if (!body) {
      state.SkipWithError(body.error().message.c_str());
      break;
    }
    base::Sha256Hasher h;
    for (;;) {
      // Either a failed read or a zero-byte read ends the loop.
      auto n = (*body)->Read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      h.Update(std::string_view(buffer.data(), *n));
    }
    benchmark::DoNotOptimize(h.Finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kOnlineBytes));
}

struct Offline {
  testsupport::ManagerReleaseSpec spec;
  std::string root;
  std::unique_ptr<app::testing::LiveOstrel> o;
  std::string file;

  // root is set inside the callback while LiveOstrel is constructed, so the folder writes must
  // come after it. Clearing spec.archive afterwards frees the 200 MiB copy; later code uses only
  // spec.artifact and the file on disk.
  Offline() {
    spec.component = "connector";
    spec.platform = "linux-amd64";
    spec.contract = false;
    spec.artifact = "connector-3.0.0.zip";
    spec.archive = Archive(kOfflineBytes);
    o = std::make_unique<app::testing::LiveOstrel>(
        app::testing::FastLimits(), [this](app::Options& opt, const testsupport::TempDir& dir) {
          root = dir.Join("releases");
          opt.ReleaseRoot = root;
        });
    WriteFile(fs::path(root) / "release-public.pem", ReleaseKey().PublicPEM());
    WriteFile(fs::path(root) / "connector/linux-amd64/latest.json",
              testsupport::ManagerEnvelope(spec, ReleaseKey()));
    file = (fs::path(root) / "connector/linux-amd64" / spec.artifact).string();
    WriteFile(file, spec.archive);
    spec.archive.clear();
  }
};

Offline& OfflineSetup() {
  static std::unique_ptr<Offline> s = std::make_unique<Offline>();
  return *s;
}

// Success needs status 200 and a body of exactly kOfflineBytes, so a truncated download also stops
// the run, with the status in the error. The wait of 120 seconds bounds one download.
void BM_OfflineArtifactDownload(benchmark::State& state) {
  Offline& s = OfflineSetup();
  testsupport::HttpCall c;
  c.target = "/api/application-updates/connector/linux-amd64/artifacts/" + s.spec.artifact;
  c.wait_seconds = 120;
  for (auto _ : state) {
    auto a = testsupport::Http(s.o->address(), c);
    if (a.status != 200 || a.body.size() != kOfflineBytes) {
      state.SkipWithError(("download failed: " + std::to_string(a.status)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kOfflineBytes));
}

// Each iteration reads the file twice: pass 0 hashes it and pass 1 only reads it. This matches the
// floor of one SHA-256 plus one read.
void BM_OfflineArtifactDownloadFloor(benchmark::State& state) {
  Offline& s = OfflineSetup();
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      std::ifstream in(s.file, std::ios::binary);
      base::Sha256Hasher h;
      // A failed read with gcount() > 0 still enters the loop, so a final partial chunk is
      // processed. Here 209,715,200 bytes is exactly 200 reads of 1 MiB, so the 201st read returns
      // 0 and ends the loop.
      while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        if (pass == 0) h.Update(std::string_view(buffer.data(), in.gcount()));
        // Keeps pass 1's reads from being discarded even though nothing consumes the bytes.
        benchmark::DoNotOptimize(buffer.data());
      }
      benchmark::DoNotOptimize(h.Finish());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kOfflineBytes));
}

// Real time is used because most of the work happens in the server and over the network, outside
// this thread's CPU time.
BENCHMARK(BM_ManagerCheckOnline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ManagerCheckOnlineFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OfflineArtifactDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OfflineArtifactDownloadFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
