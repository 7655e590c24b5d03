// The project archive with about 500 MB of images (VO_ARCHIVE_MB to change it; images do not
// compress). Unpacking (app::unpackProjectArchive into a fresh folder) against its floor, gunzip
// plus SHA-256 of the same stream in one thread; the export through the real server and the fake
// Connector against its floor, gzip level 6 of the same tar bytes in one thread. Goal for both:
// at most 1.5x the floor measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/projects/project_archive.h"
#include "app/services/api/reply.h"
#include "app/services/projects/new_project.h"
#include "app/testing/compilers.h"
#include "bench/support/live_server.h"
#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/platform/root.h"
#include "tests/support/httpclient.h"
#include "tests/support/tempdir.h"

namespace {

using benchsupport::Die;

// Each image is 8 MiB, so the image count below is the requested size divided by this. With the
// default of 500 MB that is 500000000 / 8388608 = 59 images after truncation.
constexpr size_t kImageBytes = 8 << 20;
constexpr char kID[] = "bench-project";

// The image and the thumbnail are held once. Each media entry in files points at one of them, so
// every entry reuses two buffers instead of holding a copy.
struct Project {
  std::string document, lock, catalog;
  std::vector<std::pair<std::string, const std::string*>> files;  // name, content
  std::string image, thumbnail;
  std::string tar;      // the export's tar stream
  std::string archive;  // the tar at gzip level 6
};

// The function-local static is built once, on the first call. Every benchmark calls this before
// its timing loop, so the generation, the tar writing and the compression are never timed.
const Project& TheProject() {
  static const Project p = [] {
    Project p;
    json::Value body = json::Value::NewObject();
    body.Obj().Set("name", json::Value::String("Linea"));
    json::Value entries = json::Value::NewArray();
    entries.Arr().push_back(app::testing::Compiler());
    const std::string hosts[] = {"linux-amd64"};
    auto records = app::newProject(body, entries, hosts);
    if (!records) Die("project", records.error());
    // The id is overridden so that the export route's path built from kID finds this project.
    records->Project.Obj().Set("id", json::Value::String(kID));
    records->Project.Obj().Set("runtimeProjectId", json::Value::String(kID));
    p.document = app::jsonBytes(records->Project).value();
    p.lock = app::jsonBytes(records->Lock).value();
    const char* mb = std::getenv("VO_ARCHIVE_MB");
    // A value below about 8.4, or text that strtoull reads as 0, gives zero images. The archive
    // then holds only the three metadata files.
    const size_t images = (mb ? std::strtoull(mb, nullptr, 10) : 500) * 1000000 / kImageBytes;
    p.image = base::RandomBytes(kImageBytes);
    p.thumbnail = base::RandomBytes(4096);
    // All images share the same bytes, so one hash serves every catalog entry.
    const std::string sha = base::Sha256Hex(p.image);
    p.catalog = "[";
    for (size_t i = 0; i < images; ++i) {
      const std::string n = std::to_string(i);
      // Entry n names i<n>.png and t<n>.png, matching the tar entries media/i<n>.png and
      // media/t<n>.png added below.
      p.catalog += (i ? "," : "") + std::string(R"({"id":")") + base::NewUUID() +
                   R"(","filename":"i)" + n + R"(.png","thumbnailFilename":"t)" + n +
                   R"(.png","sha256":")" + sha + R"("})";
      p.files.emplace_back("media/i" + n + ".png", &p.image);
      p.files.emplace_back("media/t" + n + ".png", &p.thumbnail);
    }
    p.catalog += "]";
    // The sink appends each block to p.tar and reports all n bytes as written.
    archive::TarWriter tar([&p](const char* b, size_t n) -> base::Result<size_t> {
      p.tar.append(b, n);
      return n;
    });
    auto put = [&tar](const std::string& name, const std::string& content) {
      archive::TarHeader h{.name = name,
                           .linkname = "",
                           .type = archive::kTypeRegular,
                           .mode = 0600,
                           .size = static_cast<int64_t>(content.size())};
      if (auto s = tar.WriteHeader(h); !s) Die("tar", s.error());
      if (auto n = tar.Write(content.data(), content.size()); !n) Die("tar", n.error());
    };
    // The entries go in this order: the document, the lock, the catalog, then the media files in
    // catalog order.
    put("project.json", p.document);
    put("toolchain.lock", p.lock);
    put("media/index.json", p.catalog);
    for (const auto& [name, content] : p.files) put(name, *content);
    if (auto s = tar.Close(); !s) Die("tar", s.error());
    // The gzip at level 6 of the tar is both the input of the unpack benchmarks and the size
    // reference for the export floor.
    p.archive = archive::Gzip(p.tar, 6).value();
    return p;
  }();
  return p;
}

// The position is shared through a shared_ptr, so copies of the returned functor advance one
// cursor. bytes is captured by reference and must outlive the reader. Over 10 bytes, reads of 4
// return 4, 4, 2, then 0 at the end.
base::ReadFunc Over(const std::string& bytes) {
  auto at = std::make_shared<size_t>(0);
  return [&bytes, at](char* b, size_t n) -> base::Result<size_t> {
    n = std::min(n, bytes.size() - *at);
    std::memcpy(b, bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

void BM_UnpackFloor(benchmark::State& state) {
  const Project& p = TheProject();
  // The 256 KiB buffer is allocated once, outside the timed loop.
  auto buffer = std::make_unique<char[]>(256 << 10);
  for (auto _ : state) {
    // The uint64_t operand keeps 4 << 30 from overflowing int.
    archive::GzipReader gzip(Over(p.archive), uint64_t{4} << 30);
    base::Sha256Hasher hash;
    while (true) {
      auto n = gzip.Read(buffer.get(), 256 << 10);
      if (!n) Die("gunzip", n.error());
      // A zero-byte read is the end of the decompressed stream.
      if (*n == 0) break;
      hash.Update(std::string_view(buffer.get(), *n));
    }
    benchmark::DoNotOptimize(hash.FinishHex());
  }
  // The throughput is counted in tar bytes, the decompressed size, for every benchmark here. That
  // makes the MB/s figures directly comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.tar.size()));
}
BENCHMARK(BM_UnpackFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unpack(benchmark::State& state) {
  const Project& p = TheProject();
  for (auto _ : state) {
    // Making the folder and opening the root are untimed. Only unpackProjectArchive falls inside
    // the timing.
    state.PauseTiming();
    auto dir = std::make_unique<testsupport::TempDir>();
    auto root = platform::Root::Open(dir->path());
    if (!root) Die("root", root.error());
    app::projectSnapshot out;
    state.ResumeTiming();
    if (auto s = app::unpackProjectArchive(Over(p.archive), *root, out); !s)
      Die("unpack", s.error());
    state.PauseTiming();
    // Deleting the unpacked folder is also paused, so its removal cost is excluded.
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.tar.size()));
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportFloor(benchmark::State& state) {
  const Project& p = TheProject();
  for (auto _ : state) {
    size_t out = 0;
    // The output is only counted, not kept, so the floor measures compression alone.
    archive::GzipWriter gzip(
        [&out](const char*, size_t n) -> base::Result<size_t> {
          out += n;
          return n;
        },
        archive::GzipOptions{.level = 6, .mtime = 0, .name = ""});
    if (auto n = gzip.Write(p.tar.data(), p.tar.size()); !n) Die("gzip", n.error());
    if (auto s = gzip.Close(); !s) Die("gzip", s.error());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.tar.size()));
}
BENCHMARK(BM_ExportFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// GET `target` of the agent's session, its answer read into one reused buffer and dropped: the
// client costs next to nothing. The bytes received, or 0 when the body did not end properly.
size_t Download(benchsupport::LiveServer& live, const std::string& target) {
  // A failed dial reports 0, the same as a broken body.
  const int fd = testsupport::Dial(live.address());
  if (fd < 0) return 0;
  // With Connection: close the server ends the connection after the reply, which is what ends the
  // recv loop below.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + live.address() +
                        "\r\nConnection: close\r\n" + app::kHeaderProjectStorage + ": " +
                        app::kProjectStorageConnector + "\r\n";
  // The agent's session headers go on the request, one line each.
  for (const auto& [k, v] : live.agent().SessionHeaders()) request += k + ": " + v + "\r\n";
  request += "\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A partial send is
  // also treated as a failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return 0;
  }
  // The static 1 MiB buffer is reused across calls, so no per-call allocation is timed.
  static std::vector<char> buffer(1 << 20);
  size_t total = 0;
  std::string tail;  // the last bytes, where the final chunk must be
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    total += static_cast<size_t>(n);
    // Only the last five bytes are kept. For example, tail "ab" plus "cdef" gives "abcdef", and
    // substr(6 - 5) leaves "bcdef". Under five bytes in total, max(..., 5) - 5 is 0 and everything
    // is kept.
    tail = (tail + std::string(buffer.data(), static_cast<size_t>(n)))
               .substr(std::max<size_t>(tail.size() + static_cast<size_t>(n), 5) - 5);
  }
  ::close(fd);
  // A chunked body ends with a zero-size chunk and no trailers. Any other ending, including a
  // plain Content-Length reply, counts as 0.
  return tail == "0\r\n\r\n" ? total : 0;
}

void BM_Export(benchmark::State& state) {
  const Project& p = TheProject();
  benchsupport::LiveServer live;
  testsupport::FakeProject project;
  project.metadata["project.json"] = p.document;
  project.metadata["toolchain.lock"] = p.lock;
  project.metadata["media/index.json"] = p.catalog;
  // Each media file is copied into the fake project, so the agent serves the same bytes the tar
  // holds.
  for (const auto& [name, content] : p.files) project.files[name] = *content;
  live.agent().PutProject(kID, std::move(project));
  for (auto _ : state) {
    const size_t got = Download(live, std::string("/api/projects/") + kID + "/export");
    // The images barely compress, so a complete export is near the tar's size. Under half means a
    // broken or truncated reply.
    if (got < p.tar.size() / 2) Die("export", base::Error{"short archive", 0, {}});
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.tar.size()));
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
