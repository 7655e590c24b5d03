// The shared projects through the real server and the fake Connector over loopback, on a generated
// project of about 5 MB with 100 images of 20 kB and their thumbnails.
// BM_SecondPublication: SharedProjects::publishSharedBy of the head with 1% of the machine widgets
// relabelled. Floor BM_PublicationFloor, same run: one app::validateProjectSource, app::jsonBytes
// with SHA-256 and projecthistory::Store::PrepareMedia of the same document (its images already
// known to the history). Goal: within 1.5x. BM_Projection writes the projection alone
// (sharedstore::WriteProjection), for its share of the publication.
// BM_PublishFromLocal: POST /api/shared-projects/from-local of a new local project whose images
// the store does not hold yet. Floor BM_FromLocalFloor: the publication floor plus the same
// "projects.read" and "projects.chunk" calls made straight through the hub. Goal: within 1.3x.
// BM_Push: POST push of one change of a collaborative copy while the head moved; the pull that
// brings the copy level again runs outside the timing. BM_Status: GET status of a copy with one
// change on each side. Floor BM_SyncFloor: one projectsource::Parse of the document, plus the
// snapshot read and one metadata commit made straight through the hub. Goals: push within 5x,
// status within 3x.
// BM_PublishFromLocal and BM_Push run three times each, their setup being long (run with
// --benchmark_min_time=2 for several rounds of the others). The compaction that each publication
// queues is put off past the run. Each reports its wall time and the CPU time of the whole process
// (server, agent and client threads), which a loaded machine disturbs less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/services/api/reply.h"
#include "app/services/connector/connector_source.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/shared_projects.h"
#include "app/testing/access.h"
#include "bench/support/generated_project.h"
#include "bench/support/live_server.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/http/testing/recorder.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projecthistory/store.h"
#include "core/projectsource/source.h"
#include "core/sharedstore/store.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Die;

constexpr char kID[] = "plant-7";
constexpr int kImages = 100;
constexpr size_t kImageBytes = 20000, kThumbnailBytes = 2000;

const std::string& Document() { return benchsupport::FiveMegabyteProject(); }

// The document with identity `id` in place of the generated one.
std::string DocumentOf(std::string_view id) {
  std::string text = Document();
  const std::string from = std::string(R"("id":")") + kID + "\"";
  text.replace(text.find(from), from.size(), R"("id":")" + std::string(id) + "\"");
  return text;
}

// Relabels the first 7 widgets of the first page of the first 16 machines (1% of the machine
// widgets) with a text of `round`.
void Relabel(json::Value& doc, int round) {
  json::Array& machines = doc.Find("machines")->Arr();
  for (int m = 0; m < 16; ++m) {
    json::Value* pages =
        machines[m].Find("config")->Find("options")->Find("configuration")->Find("layoutPages");
    json::Value* widgets =
        pages->Arr()[0].Find("tabs")->Arr()[0].Find("sections")->Arr()[0].Find("widgets");
    for (int w = 0; w < 7; ++w) {
      widgets->Arr()[w].Obj().Set(
          "label", json::Value::String("Temperatura zona r" + std::to_string(round)));
    }
  }
}

// The images of a project: PNG headers over random bytes, new for each `round`.
struct Images {
  std::string catalog;
  std::map<std::string, std::string> files;  // "media/<name>" -> content
};
Images MakeImages(int round) {
  static const std::string noise = base::RandomBytes(kImageBytes);
  Images out;
  out.catalog = "[";
  for (int i = 0; i < kImages; ++i) {
    const std::string n = std::to_string(i);
    char id[40];
    std::snprintf(id, sizeof id, "5b0f7a34-8c5e-4f0e-9a53-%012d", i);
    out.catalog += std::string(i ? "," : "") + R"({"id":")" + id + R"(","filename":"i)" + n +
                   R"(.png","thumbnailFilename":"t)" + n + R"(.png"})";
    const std::string stamp = "\x89PNG\r\n\x1a\n" + std::to_string(round) + "/" + n + "/";
    out.files["media/i" + n + ".png"] = stamp + noise.substr(0, kImageBytes - stamp.size());
    out.files["media/t" + n + ".png"] = stamp + noise.substr(0, kThumbnailBytes - stamp.size());
  }
  out.catalog += "]";
  return out;
}

json::Value IdPayload(std::string_view id) {
  json::Value p = json::Value::NewObject(1);
  p.Obj().Set("id", json::Value::String(id));
  return p;
}

// The live server with a shared store, and its agent.
class SharedServer {
 public:
  SharedServer()
      : live_([](app::Options& o, const testsupport::TempDir& dir) {
          o.SharedRoot = dir.Join("shared");
          fs::create_directories(o.SharedRoot);
        }) {
    shared().maintenance_delay = std::chrono::hours(24);
  }

  benchsupport::LiveServer& live() { return live_; }
  app::SharedProjects& shared() { return app::testing::Access::SharedOf(live_.app()); }

  // Local project `id` on the agent, with the images of `round`.
  void Put(const std::string& id, int round) {
    Images images = MakeImages(round);
    testsupport::FakeProject p;
    p.metadata["project.json"] = DocumentOf(id);
    p.metadata["toolchain.lock"] = std::nullopt;
    p.metadata["media/index.json"] = images.catalog;
    p.files = std::move(images.files);
    live_.agent().PutProject(id, std::move(p));
  }
  void PublishFromLocal(const std::string& id) {
    live_.Call("POST", "/api/shared-projects/from-local", R"({"id":")" + id + R"("})",
               {{"Content-Type", "application/json"}}, 201);
  }
  // A collaborative copy of `pid`: its id.
  std::string Checkout(const std::string& pid) {
    auto a = live_.Call("POST", "/api/shared-projects/" + pid + "/checkout",
                        R"({"path":"C:/P/copia"})", {{"Content-Type", "application/json"}}, 201);
    auto reply = json::Parse(a.body);
    if (!reply) Die("checkout", reply.error());
    return std::string(json::TextMember(reply->Find("project"), "id"));
  }
  // Publishes the head of `pid` with its member `key` set to `value`.
  void EditMaster(const std::string& pid, std::string_view key, std::string_view value) {
    app::projectUnlock held =
        app::lockProject(app::testing::Access::Locks(live_.app()), app::kSharedLockScope, pid);
    auto head = shared().loadHead(pid);
    if (!head) Die("head", head.error());
    app::sharedSource next = head->second;
    next.Project = next.Project.Clone();
    next.Project.Obj().Set(key, json::Value::String(value));
    if (auto p = shared().publishSharedBy(pid, head->first, "Bruno", next); !p) {
      Die("publish", p.error());
    }
  }
  // Sets member `key` of local project `id`'s document on the agent.
  void EditLocal(const std::string& id, std::string_view key, std::string_view value) {
    testsupport::FakeProject p = *live_.agent().Project(id);
    auto doc = json::Parse(*p.metadata.at("project.json"));
    if (!doc) Die("local", doc.error());
    doc->Obj().Set(key, json::Value::String(value));
    p.metadata["project.json"] = *json::Write(*doc);
    live_.agent().PutProject(id, std::move(p));
  }
  // The agent's session as the hub knows it.
  app::connectorSource Source() {
    auto r = http::test::NewRequest("GET", "/api/connectors");
    for (const auto& [k, v] : live_.agent().SessionHeaders()) r.req.header.Add(k, v);
    auto session = app::testing::Access::Hub(live_.app())->session(r.req);
    if (!session) Die("session", session.error());
    return app::connectorSource(app::testing::Access::Hub(live_.app()), *session);
  }

 private:
  benchsupport::LiveServer live_;
};

// The floor of a publication: a history with the images of round 0 known, and the document.
class PublicationFloor {
 public:
  PublicationFloor() : images_(MakeImages(0)) {
    fs::create_directories(dir_.Join("history"));
    auto store = projecthistory::open(dir_.Join("history"), kID, true);
    if (!store) Die("history", store.error());
    store_ = std::move(*store);
    auto doc = json::Parse(Document());
    if (!doc) Die("parse", doc.error());
    auto parsed = projectsource::Parse(*doc);
    if (!parsed) Die("projectsource", parsed.error());
    doc_ = std::move(*parsed);
    auto catalog = json::Parse(images_.catalog);
    if (!catalog) Die("catalog", catalog.error());
    std::map<std::string, projecthistory::File> files;
    for (const auto& [name, content] : images_.files) {
      files[name] = {static_cast<int64_t>(content.size()), base::Sha256Hex(content)};
    }
    auto media = store_->CaptureMedia(*catalog, files, [this](std::string_view name) {
      return base::Result<std::string>(images_.files.at(std::string(name)));
    });
    if (!media) Die("capture", media.error());
    media_ = std::move(*media);
  }
  ~PublicationFloor() { (void)store_->Close(); }

  json::Value& doc() { return doc_; }
  // Validation, the version digest and the history revision of the document as it stands.
  void Run() {
    if (auto s = app::validateProjectSource(doc_); !s) Die("validate", s.error());
    auto bytes = app::jsonBytes(doc_);
    if (!bytes) Die("jsonBytes", bytes.error());
    benchmark::DoNotOptimize(base::Sha256Hex(*bytes));
    auto p = store_->PrepareMedia(doc_, std::nullopt, media_, parent_, "Anna", "push");
    if (!p) Die("prepare", p.error());
    parent_ = p->entry.id;
  }

 private:
  testsupport::TempDir dir_;
  Images images_;
  std::unique_ptr<projecthistory::Store> store_;
  json::Value doc_;
  std::optional<projecthistory::MediaSnapshot> media_;
  std::string parent_;
};

// Runs `step` once per iteration on the document relabelled for that round outside the timing.
template <class F>
void Relabelled(benchmark::State& state, json::Value& doc, F step) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Relabel(doc, ++round);
    state.ResumeTiming();
    step();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}

void BM_PublicationFloor(benchmark::State& state) {
  PublicationFloor floor;
  Relabelled(state, floor.doc(), [&] { floor.Run(); });
}
BENCHMARK(BM_PublicationFloor)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A project published from local, and its head's source ready to change.
struct Published {
  SharedServer s;
  app::sharedHead head;
  app::sharedSource source;
  Published() {
    s.Put(kID, 0);
    s.PublishFromLocal(kID);
    auto loaded = s.shared().loadHead(kID);
    if (!loaded) Die("head", loaded.error());
    head = loaded->first;
    source = loaded->second;
    source.Project = source.Project.Clone();
  }
};

void BM_SecondPublication(benchmark::State& state) {
  Published p;
  Relabelled(state, p.source.Project, [&] {
    app::projectUnlock held =
        app::lockProject(app::testing::Access::Locks(p.s.live().app()), app::kSharedLockScope, kID);
    auto published = p.s.shared().publishSharedBy(kID, p.head, "Anna", p.source);
    if (!published) Die("publish", published.error());
    p.head = std::move(*published);
  });
}
BENCHMARK(BM_SecondPublication)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Not a goal: the projection write of the same publication, for its share.
void BM_Projection(benchmark::State& state) {
  Published p;
  Relabelled(state, p.source.Project, [&] {
    auto w = sharedstore::WriteProjection(*p.s.shared().store(), kID, p.source, p.source.Files);
    if (!w) Die("projection", w.error());
  });
}
BENCHMARK(BM_Projection)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FromLocalFloor(benchmark::State& state) {
  PublicationFloor floor;
  SharedServer s;
  s.Put(kID, 0);
  app::connectorSource source = s.Source();
  const base::Context ctx = base::Context::Background();
  Relabelled(state, floor.doc(), [&] {
    auto snapshot = source.snapshot(ctx, "projects.read", IdPayload(kID));
    if (!snapshot) Die("read", snapshot.error());
    for (const app::fileRecord& f : snapshot->Files) {
      json::Value payload = IdPayload(kID);
      payload.Obj().Set("name", json::Value::String(f.Name));
      auto content = app::readChunked(source, ctx, "projects.chunk", std::move(payload),
                                      static_cast<size_t>(f.Bytes), f.SHA256, "chunk", "checksum");
      if (!content) Die("chunk", content.error());
    }
    floor.Run();
  });
}
BENCHMARK(BM_FromLocalFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PublishFromLocal(benchmark::State& state) {
  SharedServer s;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "local-" + std::to_string(++round);
    s.Put(id, round);
    state.ResumeTiming();
    s.PublishFromLocal(id);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_PublishFromLocal)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_SyncFloor(benchmark::State& state) {
  SharedServer s;
  s.Put(kID, 0);
  app::connectorSource source = s.Source();
  const base::Context ctx = base::Context::Background();
  auto doc = json::Parse(Document());
  if (!doc) Die("parse", doc.error());
  std::string texts[2];
  for (int i = 0; i < 2; ++i) {
    json::Value changed = doc->Clone();
    changed.Obj().Set("name", json::Value::String("Linea " + std::to_string(i)));
    texts[i] = *json::Write(changed);
  }
  int round = 0;
  for (auto _ : state) {
    auto parsed = projectsource::Parse(*doc);
    if (!parsed) Die("projectsource", parsed.error());
    auto snapshot = source.snapshot(ctx, "projects.read", IdPayload(kID));
    if (!snapshot) Die("read", snapshot.error());
    app::ProjectMetadata metadata;
    metadata["project.json"] = texts[++round % 2];
    auto committed = source.commit(ctx, kID, metadata, {}, *snapshot);
    if (!committed) Die("commit", committed.error());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_SyncFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A shared project and one collaborative copy of it.
struct Collaboration : Published {
  std::string copy = s.Checkout(kID);
  void Sync(std::string_view op) {
    s.live().Call("POST", "/api/shared-projects/" + std::string(kID) + "/" + std::string(op),
                  R"({"checkoutId":")" + copy + R"("})", {{"Content-Type", "application/json"}});
  }
};

void BM_Push(benchmark::State& state) {
  Collaboration c;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    c.s.EditMaster(kID, "description", "Originale " + std::to_string(round));
    c.s.EditLocal(c.copy, "name", "Copia " + std::to_string(round));
    state.ResumeTiming();
    c.Sync("push");
    state.PauseTiming();
    c.Sync("pull");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_Push)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_Status(benchmark::State& state) {
  Collaboration c;
  c.s.EditMaster(kID, "description", "Originale");
  c.s.EditLocal(c.copy, "name", "Copia");
  const std::string target =
      "/api/shared-projects/" + std::string(kID) + "/status?checkoutId=" + c.copy;
  for (auto _ : state) {
    auto a = c.s.live().Call("GET", target, "", {});
    benchmark::DoNotOptimize(a.body.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_Status)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
