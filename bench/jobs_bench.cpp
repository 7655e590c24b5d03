// The job and backup routes through the real server and the fake Connector over loopback.
// BM_ProjectJobs: GET of a project's jobs while the Connector runs 500 of them. Floor, same run:
// the same four Connector calls with the same replies made directly through the hub, plus
// decoding the snapshot. Goal: within 1.3x the floor.
// BM_BackupDownload: a verified backup download of 1 GiB (VO_BACKUP_BENCH_MB changes the size),
// read to its last byte. Floor: one SHA-256 of the file plus one read of it. Goal: within 1.2x.
// Each reports the CPU time of the whole process (server, agent and client threads), which a
// loaded machine disturbs less than the wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/backups/recovery_store.h"
#include "app/services/connector/connector_source.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "bench/support/live_server.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/http/testing/recorder.h"
#include "core/json/member.h"

namespace {

using benchsupport::Die;

constexpr char kProject[] = "p1";
constexpr int kJobs = 500;

json::Value Text(std::string_view s) { return json::Value::String(s); }

// The live server whose agent holds the project, a running compiler and kJobs jobs.
class JobServer {
 public:
  JobServer() {
    testsupport::FakeProject p;
    p.metadata["project.json"] =
        R"({"id":"p1","runtimeProjectId":"rt-1","name":"Linea","profiles":[{"id":"d1","name":"Pannello"}]})";
    live_.agent().PutProject(kProject, std::move(p));
    live_.agent().SetCompiler(true, true);
    for (int i = 0; i < kJobs; ++i) {
      json::Value j = json::Value::NewObject();
      j.Obj().Set("id", Text(base::NewUUID()));
      j.Obj().Set("projectId", Text(kProject));
      j.Obj().Set("profileId", Text("d1"));
      j.Obj().Set("kind", Text(i % 5 == 0 ? "manager-update" : i % 2 ? "preview" : "build"));
      j.Obj().Set("status", Text(i % 3 ? "succeeded" : "running"));
      j.Obj().Set("mode", Text("simulation"));
      j.Obj().Set("controlPolicy", Text("readonly"));
      live_.agent().PutJob(std::move(j));
    }
  }
  benchsupport::LiveServer& live() { return live_; }

  // The route's four Connector calls through the hub, and the snapshot decoded.
  void Direct() {
    auto r = http::test::NewRequest("GET", "/api/connectors");
    for (const auto& [k, v] : live_.agent().SessionHeaders()) r.req.header.Add(k, v);
    auto session = app::testing::Access::Hub(live_.app())->session(r.req);
    if (!session) Die("session", session.error());
    app::connectorSource source(app::testing::Access::Hub(live_.app()), *session);
    const base::Context ctx = base::Context::Background();
    json::Value id = json::Value::NewObject();
    id.Obj().Set("id", Text(kProject));
    auto snapshot = source.snapshot(ctx, "projects.read", id);
    if (!snapshot) Die("read", snapshot.error());
    auto document = app::projectFromSnapshot(*snapshot);
    if (!document) Die("document", document.error());
    json::Value project = json::Value::NewObject();
    project.Obj().Set("projectId", Text(kProject));
    for (const char* op : {"manager.jobs.list", "compiler.status", "compiler.jobs.list"}) {
      auto reply = source.call(
          ctx, op, std::string_view(op) == "compiler.status" ? json::Value::NewObject() : project);
      if (!reply) Die(op, reply.error());
      benchmark::DoNotOptimize(reply->IsObject());
    }
  }

 private:
  benchsupport::LiveServer live_;
};

void BM_ProjectJobsFloor(benchmark::State& state) {
  JobServer s;
  for (auto _ : state) s.Direct();
}
BENCHMARK(BM_ProjectJobsFloor)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ProjectJobs(benchmark::State& state) {
  JobServer s;
  for (auto _ : state) {
    auto a = s.live().Call("GET", "/api/projects/p1/jobs", "", {});
    benchmark::DoNotOptimize(a.body.size());
  }
}
BENCHMARK(BM_ProjectJobs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int64_t ArchiveBytes() {
  const char* mb = std::getenv("VO_BACKUP_BENCH_MB");
  return (mb != nullptr ? std::atoll(mb) : 1024) << 20;
}

// The live server with one verified backup of ArchiveBytes() in its store.
class BackupServer {
 public:
  BackupServer() {
    testsupport::FakeProject p;
    p.metadata["project.json"] =
        R"({"id":"p1","runtimeProjectId":"rt-1","profiles":[{"id":"d1"}]})";
    live_.agent().PutProject(kProject, std::move(p));
    const std::string store =
        app::testing::Access::RecoveryFolder(*app::testing::Access::Recovery(live_.app()))
            .root.path();
    std::filesystem::create_directories(store + "/" + kID);
    archive_ = store + "/" + kID + "/backup.vornrecovery";
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    base::Sha256Hasher hasher;
    {
      std::ofstream out(archive_, std::ios::binary);
      for (int64_t done = 0; done < ArchiveBytes(); done += block.size()) {
        block[0] = static_cast<char>(done >> 20);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        hasher.Update(block);
      }
    }
    std::ofstream(store + "/" + kID + "/record.json")
        << R"({"id":")" << kID
        << R"(","runtimeProjectId":"rt-1","profileId":"d1","status":"succeeded","sizeBytes":)"
        << ArchiveBytes() << R"(,"sha256":")" << hasher.FinishHex() << "\"}";
  }
  benchsupport::LiveServer& live() { return live_; }
  const std::string& archive() const { return archive_; }
  static constexpr char kID[] = "00000001-0000-4000-8000-000000000000";

 private:
  benchsupport::LiveServer live_;
  std::string archive_;
};

void BM_BackupDownloadFloor(benchmark::State& state) {
  BackupServer s;
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const int fd = ::open(s.archive().c_str(), O_RDONLY);
      base::Sha256Hasher hasher;
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        if (pass == 0) hasher.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
        benchmark::DoNotOptimize(buffer.data());
      }
      ::close(fd);
      if (pass == 0) benchmark::DoNotOptimize(hasher.FinishHex());
    }
  }
  state.SetBytesProcessed(state.iterations() * ArchiveBytes());
}
BENCHMARK(BM_BackupDownloadFloor)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_BackupDownload(benchmark::State& state) {
  BackupServer s;
  const std::string target =
      std::string("/api/projects/p1/devices/d1/backups/") + BackupServer::kID + "/download";
  for (auto _ : state) {
    auto a = s.live().Call("GET", target, "", {});
    if (static_cast<int64_t>(a.body.size()) != ArchiveBytes()) {
      Die("download", base::Error{"short body", 0, {}});
    }
    benchmark::DoNotOptimize(a.body.data());
  }
  state.SetBytesProcessed(state.iterations() * ArchiveBytes());
}
BENCHMARK(BM_BackupDownload)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
