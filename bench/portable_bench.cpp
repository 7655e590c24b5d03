// Restoring a portable history of 1,000 revisions whose pack is about 200 MB: each revision changes
// the project a little and retains one new image of 200 KB (random bytes, which no compression
// shrinks) with its 2 KB thumbnail. The history is published once (synchronous writes off while it
// is built) and exported the way the Connector does (git pack-objects with offset deltas).
// Restore is RestorePortable into a new directory with the store's own settings (synchronous
// writes on): parts joined with their SHA-256, the pack scan, libgit2's indexer, 1,000
// references, the inventory walk. Its floor IndexPack is `git index-pack` of the same pack in the
// same run, on all cores (git's default) and on one; Preflight is the pack scan alone. Everything
// lives under the temporary folder ($TMPDIR).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/random.h"
#include "core/projecthistory/portable_pack.h"
#include "core/projecthistory/portable_testing.h"
#include "core/projecthistory/store.h"

namespace {

namespace fs = std::filesystem;
using namespace projecthistory;

constexpr int kRevisions = 1000;
constexpr size_t kImageBytes = 200 << 10;
constexpr size_t kThumbBytes = 2 << 10;

// A temporary folder removed with its content.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("vo-portable-bench-" + base::NewUUID());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

struct Exported {
  Folder source;
  portabletest::Members members;
  std::string pack;
  std::string pack_path;
  std::string error;
};

json::Value Project(int revision) {
  json::Value doc = json::Value::NewObject();
  doc.Obj().Set("formatVersion", json::Value::Int(1));
  doc.Obj().Set("id", json::Value::String("bench"));
  doc.Obj().Set("name", json::Value::String("Imbottigliamento"));
  json::Value lines = json::Value::NewArray();
  for (int i = 0; i < 20; ++i) {
    json::Value line = json::Value::NewObject();
    line.Obj().Set("id", json::Value::String("line-" + std::to_string(i)));
    line.Obj().Set("name", json::Value::String("Linea " + std::to_string(i)));
    line.Obj().Set(
        "description",
        json::Value::String("Revisione " + std::to_string(i == revision % 20 ? revision : 0)));
    lines.Arr().push_back(line);
  }
  doc.Obj().Set("lines", lines);
  return doc;
}

std::unique_ptr<Exported> Build() {
  auto e = std::make_unique<Exported>();
  InitGit();
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 0);
  auto store = open(e->source.path.string(), "bench", true);
  if (!store) {
    e->error = store.error().message;
    return e;
  }
  std::string parent;
  for (int r = 1; r <= kRevisions; ++r) {
    const std::string image = base::RandomBytes(kImageBytes);
    const std::string thumb = base::RandomBytes(kThumbBytes);
    const std::string n = std::to_string(r);
    std::map<std::string, File> files{
        {"media/i" + n + ".png", {static_cast<int64_t>(image.size()), digest(image)}},
        {"media/t" + n + ".png", {static_cast<int64_t>(thumb.size()), digest(thumb)}}};
    char id[48];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", r);
    auto catalog = json::Value::NewArray();
    auto record = json::Value::NewObject();
    record.Obj().Set("id", json::Value::String(id));
    record.Obj().Set("filename", json::Value::String("i" + n + ".png"));
    record.Obj().Set("thumbnailFilename", json::Value::String("t" + n + ".png"));
    catalog.Arr().push_back(record);
    auto snapshot = (*store)->CaptureMedia(catalog, files,
                                           [&](std::string_view name) -> base::Result<std::string> {
                                             return name.starts_with("media/i") ? image : thumb;
                                           });
    auto p = snapshot
                 ? (*store)->PrepareMedia(Project(r), std::nullopt, *snapshot, parent, "", "push")
                 : base::Result<Publication>(std::unexpected(snapshot.error()));
    if (!p) {
      e->error = p.error().message;
      return e;
    }
    parent = p->entry.id;
  }
  e->members = portabletest::ExportPortable(**store, parent);
  (void)(*store)->Close();
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
  e->pack = portabletest::JoinedPack(e->members);
  e->pack_path = (e->source.path / "history.pack").string();
  std::ofstream(e->pack_path, std::ios::binary).write(e->pack.data(), e->pack.size());
  return e;
}

Exported& History() {
  static std::unique_ptr<Exported> built = Build();
  return *built;
}

void Restore(benchmark::State& state) {
  Exported& e = History();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<Folder>();
    state.ResumeTiming();
    auto restored = RestorePortable(target->path.string(), portabletest::OpenMembers(e.members));
    if (!restored) return state.SkipWithError(restored.error().message.c_str());
    (void)restored->store->Close();
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  state.counters["pack_MB"] = static_cast<double>(e.pack.size()) / 1e6;
}

void IndexPack(benchmark::State& state) {
  Exported& e = History();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  const std::string threads = state.range(0) == 0 ? "" : " --threads=1";
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<Folder>();
    const std::string command = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git index-pack" +
                                threads + " -o '" + (target->path / "history.idx").string() +
                                "' '" + e.pack_path + "'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("git index-pack failed");
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
}

void Preflight(benchmark::State& state) {
  Exported& e = History();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  auto objects = decodePortable(e.members.at(kManifestMember));
  if (!objects) return state.SkipWithError(objects.error().message.c_str());
  for (auto _ : state) {
    size_t at = 0;
    auto s = preflightPack(
        [&](char* p, size_t n) -> base::Result<size_t> {
          n = std::min(n, e.pack.size() - at);
          std::memcpy(p, e.pack.data() + at, n);
          at += n;
          return n;
        },
        static_cast<uint32_t>(objects->objects.size()));
    if (!s) return state.SkipWithError(s.error().message.c_str());
  }
}

BENCHMARK(Preflight)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexPack)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Restore)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
