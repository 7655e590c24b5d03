// The history store on a generated project of 1.0 MB (470 lines with long descriptions):
// Publish writes 1,000 revisions, each changing 1% of the lines; its floor RawWrites stores the
// same blobs, trees, commits and references through libgit2 alone (git_odb_write and
// git_reference_create, the documents encoded outside the timing). Entries reads a page of 10
// entries from revision 10 and from revision 1,000, and the last 100 entries. Read reads the
// oldest revision whole (verified entry, verified document, decoded and checked); GitBytes reads
// its two files through the verified Git read; the floor BlobLookup is git_blob_lookup of the
// same two blobs. Open opens and closes the store of that history; its floor OpenFloor is libgit2's
// opening of the repository. The repositories live under the temporary folder ($TMPDIR): on a disk,
// the synchronous writes of libgit2 weigh on both sides of the publication. Above 1 MiB the JSON
// reader allocates a parser per document, and where page faults are dear (virtual machines) Read
// then slows several times: try kLines = 500.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/history.h"
#include "core/projecthistory/store.h"

namespace {

namespace fs = std::filesystem;
using projecthistory::Store;

constexpr int kRevisions = 1000;
constexpr int kLines = 470;
constexpr int kChangedLines = kLines / 100;

// A temporary folder removed with its content.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("vo-history-bench-" + base::NewUUID());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

std::string Description(int line, int revision) {
  std::string text = "Linea " + std::to_string(line) + " revisione " + std::to_string(revision);
  while (text.size() < 2000) text += " nastro trasportatore, riempitrice, tappatrice;";
  return text;
}

// The project of revision 0; Next changes 1% of its lines for revision `revision`.
json::Value Project() {
  json::Value doc = json::Value::NewObject();
  doc.Obj().Set("formatVersion", json::Value::Int(1));
  doc.Obj().Set("id", json::Value::String("bench"));
  doc.Obj().Set("name", json::Value::String("Imbottigliamento"));
  json::Value lines = json::Value::NewArray();
  for (int i = 0; i < kLines; ++i) {
    json::Value line = json::Value::NewObject();
    line.Obj().Set("id", json::Value::String("line-" + std::to_string(i)));
    line.Obj().Set("name", json::Value::String("Linea " + std::to_string(i)));
    line.Obj().Set("description", json::Value::String(Description(i, 0)));
    lines.Arr().push_back(line);
  }
  doc.Obj().Set("lines", lines);
  return doc;
}
void Next(json::Value& doc, int revision) {
  json::Array& lines = doc.Find("lines")->Arr();
  for (int k = 0; k < kChangedLines; ++k) {
    const int at = (revision * kChangedLines + k) % kLines;
    lines[at].Obj().Set("description", json::Value::String(Description(at, revision)));
  }
}

// A history of kRevisions revisions; ids[i] is revision i + 1.
struct History {
  Folder folder;
  std::unique_ptr<Store> store;
  std::vector<std::string> ids;
};

// Publishes kRevisions revisions into a new history. With `timed`, the timing of `state` covers
// the publications only.
std::unique_ptr<History> PublishAll(benchmark::State& state, bool timed) {
  auto pause = [&] {
    if (timed) state.PauseTiming();
  };
  auto resume = [&] {
    if (timed) state.ResumeTiming();
  };
  pause();
  auto h = std::make_unique<History>();
  auto store = projecthistory::open(h->folder.path.string(), "bench", true);
  if (!store) {
    state.SkipWithError(store.error().message.c_str());
    return nullptr;
  }
  h->store = std::move(*store);
  json::Value doc = Project();
  resume();
  for (int r = 1; r <= kRevisions; ++r) {
    pause();
    Next(doc, r);
    resume();
    auto lease = h->store->TakeLease();
    if (!lease) {
      state.SkipWithError(lease.error().message.c_str());
      return nullptr;
    }
    auto p =
        h->store->prepare(doc, std::nullopt, "", h->ids.empty() ? "" : h->ids.back(), "", "push");
    if (!p) {
      state.SkipWithError(p.error().message.c_str());
      return nullptr;
    }
    h->ids.push_back(p->entry.id);
  }
  return h;
}

// The history that Publish wrote, or one written now when Publish did not run.
std::unique_ptr<History> built_history;
History* Built(benchmark::State& state) {
  if (!built_history) built_history = PublishAll(state, false);
  return built_history.get();
}

void Publish(benchmark::State& state) {
  for (auto _ : state) {
    auto h = PublishAll(state, true);
    if (!h) return;
    state.PauseTiming();
    if (!built_history) built_history = std::move(h);
    h.reset();
    state.ResumeTiming();
  }
  state.counters["per_revision"] = benchmark::Counter(
      kRevisions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Appends a tree entry: mode, name, NUL and the 20 bytes of the hash.
void TreeEntry(std::string& tree, std::string_view name, const git_oid& id) {
  tree += "100644 ";
  tree += name;
  tree += '\0';
  tree.append(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
}

void RawWrites(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    auto store = projecthistory::open(folder.path.string(), "bench", true);
    if (!store) return state.SkipWithError(store.error().message.c_str());
    git_repository* repo = (*store)->repo();
    git_odb* odb = nullptr;
    git_repository_odb(&odb, repo);
    json::Value doc = Project();
    std::string parent;
    state.ResumeTiming();
    for (int r = 1; r <= kRevisions; ++r) {
      state.PauseTiming();
      Next(doc, r);
      const std::string project =
          *json::Write(projectdoc::History(doc), {.indent = 2, .escape_html = true});
      const std::string record =
          R"({"document":")" + base::Sha256Hex(project) + R"(","n":)" + std::to_string(r) + "}";
      const std::string id = base::Sha256Hex(record);
      state.ResumeTiming();
      git_oid project_id, record_id, tree_id, commit_id;
      git_odb_write(&project_id, odb, project.data(), project.size(), GIT_OBJECT_BLOB);
      git_odb_write(&record_id, odb, record.data(), record.size(), GIT_OBJECT_BLOB);
      std::string tree;
      TreeEntry(tree, "project.json", project_id);
      TreeEntry(tree, "revision.json", record_id);
      git_odb_write(&tree_id, odb, tree.data(), tree.size(), GIT_OBJECT_TREE);
      std::string commit = "tree " + projecthistory::OidHex(tree_id) + "\n";
      if (!parent.empty()) commit += "parent " + parent + "\n";
      commit += "author Vorn Ostrel <history@vorn-ostrel.invalid> 1700000000 +0000\n";
      commit += "committer Vorn Ostrel <history@vorn-ostrel.invalid> 1700000000 +0000\n\n";
      commit += "Linea modificata\n";
      git_odb_write(&commit_id, odb, commit.data(), commit.size(), GIT_OBJECT_COMMIT);
      git_reference* ref = nullptr;
      git_reference_create(&ref, repo, ("refs/vorn/revisions/" + id).c_str(), &commit_id, 1,
                           nullptr);
      git_reference_free(ref);
      parent = projecthistory::OidHex(commit_id);
    }
    state.PauseTiming();
    git_odb_free(odb);
    (void)(*store)->Close();
    state.ResumeTiming();
  }
  state.counters["per_revision"] = benchmark::Counter(
      kRevisions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A page of state.range(1) entries from revision state.range(0).
void Entries(benchmark::State& state) {
  History* found = Built(state);
  if (!found) return;
  History& h = *found;
  const std::string& from = h.ids[state.range(0) - 1];
  for (auto _ : state) {
    auto page = h.store->Entries(from, static_cast<int>(state.range(1)));
    if (!page) return state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page->entries.data());
  }
  state.counters["per_entry"] = benchmark::Counter(
      static_cast<double>(state.range(1)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Read(benchmark::State& state) {
  History* found = Built(state);
  if (!found) return;
  History& h = *found;
  for (auto _ : state) {
    auto read = h.store->Read(h.ids.front());
    if (!read) return state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read->document.Identity());
  }
}

void GitBytes(benchmark::State& state) {
  History* found = Built(state);
  if (!found) return;
  History& h = *found;
  for (auto _ : state) {
    auto lease = h.store->TakeLease();
    auto commit = h.store->commit(h.ids.front());
    if (!lease || !commit) return state.SkipWithError("commit");
    for (const char* file : {"revision.json", "project.json"}) {
      auto bytes = h.store->gitBytes(commit->get(), file, 32 << 20);
      if (!bytes) return state.SkipWithError(bytes.error().message.c_str());
      benchmark::DoNotOptimize(bytes->data());
    }
  }
}

void BlobLookup(benchmark::State& state) {
  History* found = Built(state);
  if (!found) return;
  History& h = *found;
  git_repository* repo = h.store->repo();
  git_oid blobs[2];
  for (int i = 0; i < 2; ++i) {
    git_object* blob = nullptr;
    const std::string spec =
        "refs/vorn/revisions/" + h.ids.front() + ":" + (i == 0 ? "revision.json" : "project.json");
    git_revparse_single(&blob, repo, spec.c_str());
    git_oid_cpy(&blobs[i], git_object_id(blob));
    git_object_free(blob);
  }
  for (auto _ : state) {
    for (const git_oid& id : blobs) {
      git_blob* blob = nullptr;
      if (git_blob_lookup(&blob, repo, &id) != 0) return state.SkipWithError("blob");
      benchmark::DoNotOptimize(git_blob_rawcontent(blob));
      git_blob_free(blob);
    }
  }
}

// Opening and closing the store of the history (its folder checked for links on every opening),
// against libgit2's own opening of the repository.
void Open(benchmark::State& state) {
  History* h = Built(state);
  if (!h) return;
  for (auto _ : state) {
    auto store = projecthistory::open(h->folder.path.string(), "bench", false);
    if (!store) return state.SkipWithError(store.error().message.c_str());
    (void)(*store)->Close();
  }
}

void OpenFloor(benchmark::State& state) {
  History* h = Built(state);
  if (!h) return;
  const std::string git = (h->folder.path / projecthistory::kRevisionsFolder / "git").string();
  for (auto _ : state) {
    git_repository* repo = nullptr;
    if (git_repository_open_bare(&repo, git.c_str()) != 0) return state.SkipWithError("open");
    git_repository_free(repo);
  }
}

BENCHMARK(RawWrites)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Publish)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Entries)
    ->Args({10, 10})
    ->Args({1000, 10})
    ->Args({1000, 100})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BlobLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(GitBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(Read)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(Open)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
