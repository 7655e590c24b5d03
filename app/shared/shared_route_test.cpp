#include "app/shared/shared_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/services/catalogs/catalogs.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_locks.h"
#include "app/services/shared/shared_document.h"
#include "app/services/shared/shared_projects.h"
#include "app/testing/access.h"
#include "app/testing/compilers.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/platform/root.h"
#include "core/projecthistory/damage_testing.h"
#include "core/projecthistory/maintenance.h"
#include "core/sharedstore/store.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::At;
using testing::Catalog;
using testing::Compiler;
using testing::LiveOstrel;
using testing::Parse;
using testing::Text;
using testsupport::FakeProject;
using testsupport::HttpAnswer;
using testsupport::IsOk;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The first profile of a project document.
json::Value FirstProfile(const json::Value& doc) {
  const json::Value* profiles = doc.Find("profiles");
  return profiles && profiles->IsArray() && !profiles->Arr().empty() ? profiles->Arr()[0]
                                                                     : json::Value();
}

std::string CodeOf(const HttpAnswer& a) { return Text(At(Parse(a.body), {"error", "code"})); }

// The server with a shared store in "shared" and one agent holding a local project.
class Shared : public ::testing::Test {
 protected:
  Shared()
      : o_(testing::FastLimits(), [this](Options& o, const testsupport::TempDir& dir) {
          store_ = dir.Join("shared");
          fs::create_directories(store_);
          o.SharedRoot = store_;
        }) {
    agent_ = o_.Agent();
    // The history keeps a compiler lock of texts only, as compilers describe themselves.
    json::Value compiler = Compiler();
    compiler.Obj().Set("protocolVersion", json::Value::String("3"));
    agent_->SetToolchains(Catalog({compiler}));
  }

  HttpAnswer Call(std::string method, std::string target, std::string body = "") {
    return o_.ProjectCall(*agent_, std::move(method), std::move(target), std::move(body));
  }
  // A new local project on the agent, with one image when `image` is set: its id.
  std::string Create(const std::string& image = "") {
    HttpAnswer a = Call("POST", "/api/projects", R"({"name":"Linea","directory":"C:/P/x"})");
    EXPECT_EQ(a.status, 201) << a.body;
    std::string id = Text(At(Parse(a.body), {"project", "id"}));
    id = id.substr(1, id.size() - 2);
    if (!image.empty()) {
      FakeProject p = *agent_->Project(id);
      p.metadata["media/index.json"] =
          R"([{"id":"5b0f7a34-8c5e-4f0e-9a53-6f1f0b4c2d11","filename":"a.png",)"
          R"("thumbnailFilename":"a.thumb.png"}])";
      p.files["media/a.png"] = image;
      p.files["media/a.thumb.png"] = "thumb of " + image;
      agent_->PutProject(id, p);
    }
    return id;
  }
  // Publishes local project `id`: the new head's version.
  std::string Publish(const std::string& id) {
    HttpAnswer a = Call("POST", "/api/shared-projects/from-local", R"({"id":")" + id + R"("})");
    EXPECT_EQ(a.status, 201) << a.body;
    std::string version = Text(At(Parse(a.body), {"sharedProject", "version"}));
    return version.size() > 2 ? version.substr(1, version.size() - 2) : version;
  }
  // The store's identity.
  std::string Ostrel() {
    return std::string(json::TextMember(*json::Parse(Read("instance.json")), "id"));
  }
  // A new local project that records itself as a copy of `pid` at `version` in store `ostrel`
  // (this one when empty): its id.
  std::string CopyOf(const std::string& pid, const std::string& version, std::string ostrel = "") {
    if (ostrel.empty()) ostrel = Ostrel();
    const std::string copy = Create();
    FakeProject p = *agent_->Project(copy);
    // The copy starts as the shared project's document under its own identity.
    if (auto origin = agent_->Project(pid)) {
      json::Value doc = Parse(*origin->metadata.at("project.json")).Clone();
      doc.Obj().Set("id", json::Value::String(copy));
      p.metadata["project.json"] = *json::Write(doc);
    }
    p.metadata["checkout.json"] = R"({"formatVersion":1,"projectId":")" + pid +
                                  R"(","ostrelId":")" + ostrel + R"(","baseVersion":")" + version +
                                  R"(","credentialRefs":{}})";
    agent_->PutProject(copy, p);
    return copy;
  }
  // Sets member `key` of local project `id`'s document to the text `value`.
  void Edit(const std::string& id, std::string_view key, std::string_view value) {
    FakeProject p = *agent_->Project(id);
    json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
    doc.Obj().Set(key, json::Value::String(value));
    p.metadata["project.json"] = *json::Write(doc);
    agent_->PutProject(id, p);
  }
  // Copy `copy` of shared project `pid` has nothing pending and holds `master`.
  void ExpectLevel(const std::string& pid, const std::string& copy, const json::Value& master);
  // A push or pull (`op`) of copy `copy` of shared project `pid`.
  HttpAnswer Sync(const std::string& pid, const std::string& op, const std::string& copy) {
    return Call("POST", "/api/shared-projects/" + pid + "/" + op,
                R"({"checkoutId":")" + copy + R"("})");
  }
  // A collaborative copy of `pid` made through the route: its id.
  std::string Checkout(const std::string& pid) {
    HttpAnswer a =
        Call("POST", "/api/shared-projects/" + pid + "/checkout", R"({"path":"C:/P/c"})");
    EXPECT_EQ(a.status, 201) << a.body;
    std::string id = Text(At(Parse(a.body), {"project", "id"}));
    return id.size() > 2 ? id.substr(1, id.size() - 2) : id;
  }
  // The member `key` of the shared project's projection.
  std::string Master(const std::string& pid, std::string_view key) {
    return Text(At(Parse(Read("projects/" + pid + "/project.json")), {key}));
  }
  std::string Read(const std::string& name) {
    return testsupport::ReadWholeFile(store_ + "/" + name);
  }
  size_t Count(const std::string& op) {
    size_t n = 0;
    for (const std::string& o : agent_->Operations()) n += o == op;
    return n;
  }

  std::string store_;
  LiveOstrel o_;
  std::unique_ptr<testsupport::FakeConnector> agent_;
};

TEST_F(Shared, DispatchRefusesInOrder) {
  struct Case {
    std::string name, method, target, body;
    int status;
    std::string code;
  } cases[] = {
      {"catalog is the front's", "GET", "/api/shared-projects", "", 200, ""},
      {"put on the collection", "PUT", "/api/shared-projects", "", 404, "shared_project_missing"},
      {"get from-local", "GET", "/api/shared-projects/from-local", "", 404,
       "shared_project_missing"},
      {"pid only", "GET", "/api/shared-projects/p1", "", 404, "shared_project_missing"},
      {"three segments", "GET", "/api/shared-projects/p1/status/", "", 404,
       "shared_project_missing"},
      {"letter after the prefix", "GET", "/api/shared-projectsX/p1/status", "", 404,
       "shared_project_missing"},
      {"post status", "POST", "/api/shared-projects/p1/status", "{}", 405, "method_not_allowed"},
      {"get presence", "GET", "/api/shared-projects/p1/presence", "", 405, "method_not_allowed"},
      {"unknown op", "GET", "/api/shared-projects/p1/nothing", "", 405, "method_not_allowed"},
      {"delete checkout", "DELETE", "/api/shared-projects/p1/checkout", "", 405,
       "method_not_allowed"},
      {"no body", "POST", "/api/shared-projects/from-local", "", 400, ""},
      {"bad id", "POST", "/api/shared-projects/from-local", R"({"id":"../x"})", 400,
       "invalid_project_id"},
      {"numeric id", "POST", "/api/shared-projects/from-local", R"({"id":5})", 400,
       "invalid_project_id"},
      {"presence without a copy", "POST", "/api/shared-projects/p1/presence", "{}", 400,
       "invalid_project_id"},
      {"history is read-only", "POST", "/api/shared-projects/p1/history", "{}", 405,
       "method_not_allowed"},
      {"history of a bad copy id", "GET", "/api/shared-projects/p1/history?checkoutId=.x", "", 400,
       "invalid_project_id"},
      {"history of an unknown project", "GET", "/api/shared-projects/p1/history?checkoutId=c1", "",
       404, "shared_project_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.code.empty()) {
      EXPECT_EQ(CodeOf(a), "\"" + c.code + "\"");
    }
  }
  // An unbound browser is refused before anything else.
  testsupport::HttpCall bare;
  bare.method = "PUT";
  bare.target = "/api/shared-projects";
  HttpAnswer a = testsupport::Http(o_.address(), bare);
  EXPECT_EQ(a.status, 403) << a.body;
}

TEST_F(Shared, PublishFromLocalWritesHeadBlobsProjectionAndLog) {
  const std::string id = Create("png-content");
  HttpAnswer a = Call("POST", "/api/shared-projects/from-local", R"({"id":")" + id + R"("})");
  ASSERT_EQ(a.status, 201) << a.body;
  json::Value reply = Parse(a.body);
  EXPECT_EQ(Text(At(reply, {"sharedProject", "id"})), "\"" + id + "\"");
  EXPECT_EQ(Text(At(reply, {"project", "id"})), "\"" + id + "\"");
  const std::string version = Text(At(reply, {"sharedProject", "version"}));

  auto head = json::Parse(Read("heads/" + id + ".json"));
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ("\"" + std::string(json::TextMember(*head, "version")) + "\"", version);
  EXPECT_EQ(json::TextMember(*head, "path"), store_ + "/projects/" + id);
  EXPECT_FALSE(head->Find("parent"));
  EXPECT_FALSE(head->Find("pendingProjection")->AsBool());
  EXPECT_EQ(json::TextMember(*head, "historyVersion").size(), 64u);
  EXPECT_EQ(Read("blobs/" + base::Sha256Hex("png-content")), "png-content");
  EXPECT_EQ(Read("projects/" + id + "/media/a.png"), "png-content");
  EXPECT_EQ(Read("projects/" + id + "/media/a.thumb.png"), "thumb of png-content");
  EXPECT_NE(Read("projects/" + id + "/project.json"), "");
  EXPECT_NE(Read("projects/" + id + "/toolchain.lock"), "");

  // The version reads back from the revision log and decodes.
  auto root = platform::Root::Open(store_);
  ASSERT_THAT(root, IsOk());
  auto bytes = sharedstore::VersionBytes(*root, json::TextMember(*head, "version"), id);
  ASSERT_THAT(bytes, IsOk());
  EXPECT_FALSE(fs::exists(store_ + "/snapshots/" + std::string(json::TextMember(*head, "version")) +
                          ".json"));
  auto history = sharedstore::History(*root, id, false);
  ASSERT_THAT(history, IsOk());
  auto page = (*history)->Entries(json::TextMember(*head, "historyVersion"), 10);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].fields.action, "push");
  (void)(*history)->Close();
  (void)root->Close();

  // Published already: refused without asking the Connector.
  const size_t reads = Count("projects.read");
  HttpAnswer again = Call("POST", "/api/shared-projects/from-local", R"({"id":")" + id + R"("})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(CodeOf(again), R"("shared_project_exists")");
  EXPECT_EQ(Count("projects.read"), reads);
}

TEST_F(Shared, FetchesOnlyMissingBlobsAndRefusesCopies) {
  const std::string first = Create("same image");
  ASSERT_EQ(Call("POST", "/api/shared-projects/from-local", R"({"id":")" + first + R"("})").status,
            201);
  const size_t chunks = Count("projects.chunk");
  EXPECT_EQ(chunks, 2u);  // the image and its thumbnail
  const std::string second = Create("same image");
  ASSERT_EQ(Call("POST", "/api/shared-projects/from-local", R"({"id":")" + second + R"("})").status,
            201);
  EXPECT_EQ(Count("projects.chunk"), chunks);  // both blobs were in the store

  const std::string copy = Create();
  FakeProject p = *agent_->Project(copy);
  p.metadata["checkout.json"] = R"({"projectId":"x"})";
  agent_->PutProject(copy, p);
  HttpAnswer a = Call("POST", "/api/shared-projects/from-local", R"({"id":")" + copy + R"("})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(CodeOf(a), R"("already_checkout")");
  EXPECT_FALSE(fs::exists(store_ + "/heads/" + copy + ".json"));
}

// A copy of this server's own shared project reads its retained images from the revision log.
TEST_F(Shared, OwnCopyReadsImagesFromTheRevisionLog) {
  const std::string id = Create("logged image");
  ASSERT_EQ(Call("POST", "/api/shared-projects/from-local", R"({"id":")" + id + R"("})").status,
            201);
  auto head = json::Parse(Read("heads/" + id + ".json"));
  ASSERT_THAT(head, IsOk());
  const std::string revision(json::TextMember(*head, "historyVersion"));
  const std::string ostrel(json::TextMember(*json::Parse(Read("instance.json")), "id"));

  const std::string copy = Create();
  FakeProject p = *agent_->Project(copy);
  p.metadata["checkout.json"] = R"({"projectId":")" + id + R"(","ostrelId":")" + ostrel + "\"}";
  agent_->PutProject(copy, p);
  connectorSource source(testing::Access::Hub(o_.app()), o_.Session(*agent_));
  auto snapshot = source.snapshot(base::Context::Background(), "projects.read",
                                  Parse(R"({"id":")" + copy + "\"}"));
  ASSERT_THAT(snapshot, IsOk());
  HistoryMedia& media = testing::Access::HistoryMediaOf(o_.app());
  const size_t calls = agent_->Operations().size();
  auto retained = media.retainedMedia(base::Context::Background(), source, copy, *snapshot,
                                      {"shared", id, revision});
  ASSERT_THAT(retained, IsOk());
  EXPECT_EQ(retained->Media.files.size(), 2u);
  EXPECT_THAT(retained->Load("media/a.png"), testsupport::HasValue("logged image"));
  EXPECT_EQ(agent_->Operations().size(), calls);  // nothing asked of the Connector

  auto missing = media.retainedMedia(base::Context::Background(), source, copy, *snapshot,
                                     {"shared", id, std::string(64, 'e')});
  EXPECT_FALSE(missing.has_value());
}

// A source of project `id` from the agent's stored document, with `name`.
sharedSource SourceOf(testsupport::FakeConnector& agent, const std::string& id,
                      const std::string& name) {
  sharedSource s;
  s.Project = Parse(*agent.Project(id)->metadata.at("project.json")).Clone();
  s.Project.Obj().Set("name", json::Value::String(name));
  s.Media = json::Value::NewArray();
  return s;
}

// A head from before the revision log gets a baseline revision under the first new push.
TEST_F(Shared, LegacyHeadGetsABaselineThenAPush) {
  const std::string id = Create();
  sharedSource old = SourceOf(*agent_, id, "Vecchia");
  auto bytes = sharedstore::SourceBytes(old);
  ASSERT_THAT(bytes, IsOk());
  const std::string version = sharedstore::VersionOf(*bytes);
  WriteFile(store_ + "/snapshots/" + version + ".json", *bytes);
  WriteFile(store_ + "/heads/" + id + ".json",
            R"({"version":")" + version + R"(","path":"elsewhere"})");
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  auto previous = shared.readSharedHead(id);
  ASSERT_THAT(previous, IsOk());
  EXPECT_TRUE(previous->HistoryVersion.empty());

  auto head = shared.publishSharedBy(id, *previous, "Anna", SourceOf(*agent_, id, "Nuova"));
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(head->Parent, version);
  EXPECT_EQ(head->Path, "elsewhere");
  EXPECT_TRUE(head->PendingProjection);  // the projection is not where the head points
  auto history = shared.sharedHistory(id, false);
  ASSERT_THAT(history, IsOk());
  auto page = (*history)->Entries(head->HistoryVersion, 10);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].fields.action, "push");
  EXPECT_EQ(page->entries[0].fields.author, "Anna");
  EXPECT_EQ(page->entries[1].fields.action, "baseline");
  EXPECT_EQ(page->entries[1].fields.author, "");
  EXPECT_EQ(page->entries[0].fields.parent, page->entries[1].id);
  // Both versions are kept; the old one still reads from its snapshot.
  EXPECT_THAT(shared.loadShared(head->Version, id), IsOk());
  EXPECT_THAT(shared.loadShared(version, id), IsOk());
  (void)(*history)->Close();
}

// A failure before the head keeps the previous head current; one after it leaves the new head
// with its projection pending until a later publication completes it.
TEST_F(Shared, PublicationOrderUnderWriteFailures) {
  const std::string id = Create();
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  auto first = shared.publishSharedBy(id, std::nullopt, "Anna", SourceOf(*agent_, id, "Uno"));
  ASSERT_THAT(first, IsOk());
  EXPECT_FALSE(first->PendingProjection);
  EXPECT_TRUE(first->Parent.empty());

  // The revision log cannot be opened: nothing moves.
  fs::rename(store_ + "/revision-log", store_ + "/revision-log.kept");
  WriteFile(store_ + "/revision-log", "not a folder");
  EXPECT_FALSE(shared.publishSharedBy(id, *first, "Anna", SourceOf(*agent_, id, "Due")));
  EXPECT_THAT(shared.readSharedHead(id),
              testsupport::HasValue(::testing::Field(&sharedHead::Version, first->Version)));
  fs::remove(store_ + "/revision-log");
  fs::rename(store_ + "/revision-log.kept", store_ + "/revision-log");

  // The projection cannot be written: the head is published, its projection pending.
  const std::string doc = store_ + "/projects/" + id + "/project.json";
  fs::remove(doc);
  fs::create_directories(doc + "/blocked");
  auto second = shared.publishSharedBy(id, *first, "Anna", SourceOf(*agent_, id, "Due"));
  EXPECT_FALSE(second.has_value());
  auto stored = shared.readSharedHead(id);
  ASSERT_THAT(stored, IsOk());
  EXPECT_NE(stored->Version, first->Version);
  EXPECT_EQ(stored->Parent, first->Version);
  EXPECT_TRUE(stored->PendingProjection);

  fs::remove_all(doc);
  auto third = shared.publishSharedBy(id, *stored, "Anna", SourceOf(*agent_, id, "Tre"));
  ASSERT_THAT(third, IsOk());
  EXPECT_FALSE(third->PendingProjection);
  EXPECT_THAT(shared.readSharedHead(id),
              testsupport::HasValue(::testing::Field(&sharedHead::PendingProjection, false)));
  EXPECT_NE(Read("projects/" + id + "/project.json").find("\"Tre\""), std::string::npos);
}

// A publication after a crash between its head and its projection: the head names the new
// version, pending, while the projection still holds the old image under the same name and size.
// The next publication must write the image again before it marks the projection complete.
TEST_F(Shared, APendingProjectionIsWrittenWhole) {
  const std::string old_image(64, 'A'), new_image(64, 'B');
  const std::string id = Create(old_image);
  Publish(id);
  const std::string copy = Checkout(id);
  FakeProject p = *agent_->Project(copy);
  p.files["media/a.png"] = new_image;
  agent_->PutProject(copy, p);
  const std::string base = "/api/shared-projects/" + id + "/";
  const std::string body = R"({"checkoutId":")" + copy + "\"}";
  ASSERT_EQ(Call("POST", base + "push", body).status, 200);
  const std::string image = store_ + "/projects/" + id + "/media/a.png";
  ASSERT_EQ(Read("projects/" + id + "/media/a.png"), new_image);

  // What the crash leaves: the new head, pending, over the old projection.
  auto root = platform::Root::Open(store_);
  ASSERT_THAT(root, IsOk());
  auto head = sharedstore::ReadHead(*root, id);
  ASSERT_THAT(head, IsOk());
  head->PendingProjection = true;
  ASSERT_THAT(sharedstore::WriteHead(*root, id, *head), IsOk());
  WriteFile(image, old_image);

  ASSERT_EQ(Call("POST", base + "pull", body).status, 200);
  Edit(copy, "description", "dopo il riavvio");
  HttpAnswer pushed = Call("POST", base + "push", body);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  auto after = sharedstore::ReadHead(*root, id);
  ASSERT_THAT(after, IsOk());
  EXPECT_NE(after->Version, head->Version);
  EXPECT_FALSE(after->PendingProjection);
  EXPECT_EQ(Read("projects/" + id + "/media/a.png"), new_image);
  EXPECT_EQ(Master(id, "description"), R"("dopo il riavvio")");
  (void)root->Close();
}

// A damaged object in a project's revision log fails that project's reads and the catalog at
// once, whatever the Git library would make of it (a loop on a cut loose object, reads out of
// bounds through a damaged pack index); once the files are whole again everything reads.
TEST_F(Shared, DamagedRevisionLogFailsReadsAndTheCatalog) {
  enum class Damage { kLooseCut, kPackCut, kPackFlip, kIndexFlip };
  struct Case {
    const char* name;
    Damage damage;
  } cases[] = {
      {"loose object cut in half", Damage::kLooseCut},
      {"pack cut in half", Damage::kPackCut},
      {"a byte of the version flipped in the pack", Damage::kPackFlip},
      {"a byte of an offset flipped in the pack index", Damage::kIndexFlip},
  };
  auto root = platform::Root::Open(store_);
  ASSERT_THAT(root, IsOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Create();
    const std::string version = Publish(id);
    const std::string copy = Checkout(id);
    const std::string git = store_ + "/revision-log/" + id + "/.vorn-ostrel/revisions/git";
    auto source = sharedstore::VersionBytes(*root, version, id);
    ASSERT_THAT(source, IsOk());
    const git_oid object = projecthistory::BlobId(*source);
    if (c.damage != Damage::kLooseCut) {
      auto history = sharedstore::History(*root, id, false);
      ASSERT_THAT(history, IsOk());
      ASSERT_THAT((*history)->compactWhen(true), IsOk());
      ASSERT_THAT((*history)->Close(), IsOk());
    }
    std::string file;
    switch (c.damage) {
      case Damage::kLooseCut:
        file = projecthistory::LooseObjectFile(git, object);
        break;
      case Damage::kPackCut:
      case Damage::kPackFlip:
        file = projecthistory::PackFile(git, ".pack");
        break;
      case Damage::kIndexFlip:
        file = projecthistory::PackFile(git, ".idx");
        break;
    }
    const std::string whole = projecthistory::Content(file);
    ASSERT_FALSE(whole.empty());
    std::string damaged = whole;
    if (c.damage == Damage::kLooseCut || c.damage == Damage::kPackCut) {
      damaged.resize(whole.size() / 2);
    } else if (c.damage == Damage::kPackFlip) {
      const auto at = projecthistory::PackedObject(
          projecthistory::Content(projecthistory::PackFile(git, ".idx")), whole.size(), object);
      ASSERT_TRUE(at);
      damaged[(at->first + at->second) / 2] ^= 0x20;
    } else {
      damaged[projecthistory::IndexOffsets(whole) + 1] ^= 0x40;
    }
    projecthistory::Overwrite(file, damaged);

    // The client's own read deadline guards against a hang; every answer comes at once.
    const std::string base = "/api/shared-projects/" + id + "/";
    const std::string body = R"({"checkoutId":")" + copy + "\"}";
    for (const HttpAnswer& a :
         {Call("GET", base + "status?checkoutId=" + copy), Call("POST", base + "push", body),
          Call("POST", base + "checkout", R"({"path":"C:/P/d"})")}) {
      EXPECT_EQ(a.status, 500) << a.body << a.error;
      EXPECT_EQ(CodeOf(a), R"("ostrel_operation_failed")");
    }
    HttpAnswer catalog = Call("GET", "/api/shared-projects");
    EXPECT_EQ(catalog.status, 409) << catalog.body << catalog.error;
    EXPECT_EQ(CodeOf(catalog), R"("shared_snapshot_invalid")");

    projecthistory::Overwrite(file, whole);
    EXPECT_EQ(Call("GET", "/api/shared-projects").status, 200);
    EXPECT_EQ(Call("GET", base + "status?checkoutId=" + copy).status, 200);
  }
  (void)root->Close();
}

// The revision log as a copy browses it: pages, one revision, and the retained images whole, as a
// manifest and in chunks.
TEST_F(Shared, HistoryRoutesOfACopy) {
  std::string big(600000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::string id = Create(big);
  const std::string version = Publish(id);
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  auto first = shared.readSharedHead(id);
  ASSERT_THAT(first, IsOk());
  sharedSource next = *shared.loadShared(first->Version, id);
  next.Project = next.Project.Clone();
  next.Project.Obj().Set("name", json::Value::String("Seconda"));
  auto second = shared.publishSharedBy(id, *first, "Bruno", next);
  ASSERT_THAT(second, IsOk());
  const std::string copy = CopyOf(id, version);
  const std::string base = "/api/shared-projects/" + id + "/";
  const std::string q = "?checkoutId=" + copy;

  HttpAnswer page = Call("GET", base + "history" + q);
  ASSERT_EQ(page.status, 200) << page.body;
  json::Value p = Parse(page.body);
  EXPECT_EQ(Text(At(p, {"head"})), "\"" + second->HistoryVersion + "\"");
  ASSERT_EQ(At(p, {"entries"}).Arr().size(), 2u);
  EXPECT_EQ(Text(At(p, {"cursor"})), "\"\"");
  EXPECT_EQ(Text(At(At(p, {"entries"}).Arr()[0], {"author"})), "\"Bruno\"");
  // A cursor continues the walk from the revision it names.
  HttpAnswer older = Call("GET", base + "history" + q + "&cursor=" + first->HistoryVersion);
  ASSERT_EQ(older.status, 200) << older.body;
  EXPECT_EQ(At(Parse(older.body), {"entries"}).Arr().size(), 1u);

  HttpAnswer read = Call("GET", base + "history-read" + q + "&revision=" + first->HistoryVersion);
  ASSERT_EQ(read.status, 200) << read.body;
  json::Value r = Parse(read.body);
  EXPECT_EQ(Text(At(r, {"entry", "id"})), "\"" + first->HistoryVersion + "\"");
  EXPECT_EQ(Text(At(r, {"project", "name"})), "\"Linea\"");
  EXPECT_TRUE(At(r, {"media", "files"}).IsObject());
  std::string upper = first->HistoryVersion;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HttpAnswer bad = Call("GET", base + "history-read" + q + "&revision=" + upper);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(CodeOf(bad), R"("invalid_history_revision")");

  const std::string at = q + "&revision=" + first->HistoryVersion;
  HttpAnswer manifest = Call("GET", base + "history-manifest" + at);
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  json::Value m = Parse(manifest.body);
  EXPECT_EQ(m.Obj().size(), 1u);
  EXPECT_EQ(Text(At(m, {"media", "files", "media/a.png", "bytes"})), "600000");

  struct Case {
    std::string name, offset;
    int status;
    size_t from = 0, to = 0;
  } cases[] = {
      {"media/a.png", "0", 200, 0, 262144},
      {"media/a.png", "262144", 200, 262144, 524288},
      {"media/a.png", "524288", 200, 524288, 600000},
      {"media/a.png", "599999", 200, 599999, 600000},
      {"media/a.png", "600000", 400},
      {"media/a.png", "-1", 400},
      {"media/a.png", "1x", 400},
      {"media/a.png", "", 400},
      {"media/a.png", "+5", 400},
      {"media/other.png", "0", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " at " + c.offset);
    HttpAnswer a =
        Call("GET", base + "history-chunk" + at + "&name=" + c.name + "&offset=" + c.offset);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(CodeOf(a), R"("invalid_history_chunk")");
      continue;
    }
    json::Value d = Parse(a.body);
    EXPECT_EQ(d.Obj().size(), 1u);
    EXPECT_EQ(
        Text(At(d, {"data"})),
        "\"" + base::Base64Encode(std::string_view(big).substr(c.from, c.to - c.from)) + "\"");
  }
  // The image itself, through the revision log (not a picture: refused after the read).
  HttpAnswer image =
      Call("GET", base + "history-media" + at + "&assetId=5b0f7a34-8c5e-4f0e-9a53-6f1f0b4c2d11");
  EXPECT_NE(image.status, 404) << image.body;
  HttpAnswer unknown =
      Call("GET", base + "history-media" + at + "&assetId=5b0f7a34-8c5e-4f0e-9a53-6f1f0b4c2d12");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
}

// The copy must belong to this store and project; a bad copy id is refused before the Connector.
TEST_F(Shared, HistoryRoutesRefuseForeignCopies) {
  const std::string id = Create();
  const std::string version = Publish(id);
  const std::string base = "/api/shared-projects/" + id + "/";
  const std::string plain = Create();
  const std::string foreign = CopyOf(id, version, "another-store");
  const std::string other_project = CopyOf("p-other", version);
  const std::string no_base = CopyOf(id, "");
  struct Case {
    std::string name, target;
    int status;
    std::string code;
  } cases[] = {
      {"no record", base + "history?checkoutId=" + plain, 409, "checkout_ostrel_mismatch"},
      {"another store",
       base + "history-manifest?checkoutId=" + foreign + "&revision=" + std::string(64, 'a'), 409,
       "checkout_ostrel_mismatch"},
      {"another project", base + "history?checkoutId=" + other_project, 409,
       "checkout_ostrel_mismatch"},
      {"no base version", base + "history?checkoutId=" + no_base, 400, "invalid_shared_version"},
      {"media of a bad copy id", base + "history-media?checkoutId=a/b", 400, "invalid_project_id"},
      {"media without copy id", base + "history-media", 400, "invalid_project_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t reads = Count("projects.read");
    HttpAnswer a = Call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), "\"" + c.code + "\"");
    if (c.code == "invalid_project_id") {
      EXPECT_EQ(Count("projects.read"), reads);
    }
  }
}

// A head written before the revision log answers an empty page until it is published again.
TEST_F(Shared, HistoryOfALegacyHeadIsEmpty) {
  const std::string id = Create();
  sharedSource old = SourceOf(*agent_, id, "Vecchia");
  auto bytes = sharedstore::SourceBytes(old);
  ASSERT_THAT(bytes, IsOk());
  const std::string version = sharedstore::VersionOf(*bytes);
  fs::create_directories(store_ + "/snapshots");
  fs::create_directories(store_ + "/heads");
  WriteFile(store_ + "/snapshots/" + version + ".json", *bytes);
  WriteFile(store_ + "/heads/" + id + ".json",
            R"({"version":")" + version + R"(","path":"elsewhere"})");
  const std::string copy = CopyOf(id, version);
  for (std::string op : {"history", "history-read"}) {
    SCOPED_TRACE(op);
    HttpAnswer a = Call("GET", "/api/shared-projects/" + id + "/" + op + "?checkoutId=" + copy +
                                   "&revision=nothing");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body.substr(0, a.body.find_last_not_of('\n') + 1),
              R"({"cursor":"","entries":[],"head":""})");
  }
}

// Two quick publications arm one compaction, a delay after the second.
TEST_F(Shared, QuickPublicationsCompactOnce) {
  const std::string id = Create();
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  // The first arms a compaction far away, the second re-arms it: it runs once, a moment after the
  // second. The task takes the project's shared lock first, so holding that lock keeps it from
  // the log until the log is spoilt, however late it fires.
  shared.maintenance_delay = std::chrono::hours(1);
  auto first = shared.publishSharedBy(id, std::nullopt, "Anna", SourceOf(*agent_, id, "Uno"));
  ASSERT_THAT(first, IsOk());
  std::optional<projectUnlock> held =
      lockProject(testing::Access::Locks(o_.app()), kSharedLockScope, id);
  shared.maintenance_delay = std::chrono::milliseconds(10);
  ASSERT_THAT(shared.publishSharedBy(id, *first, "Anna", SourceOf(*agent_, id, "Due")), IsOk());
  // The task cannot open the log now, so each run leaves one warning.
  const std::string log = store_ + "/revision-log/" + id;
  fs::rename(log, log + ".kept");
  WriteFile(log, "not a folder");
  held.reset();
  auto warnings = [&] {
    const std::string text = o_.Log();
    size_t n = 0;
    for (size_t at = 0; (at = text.find(kWarnSharedHistoryOpen, at)) != std::string::npos; ++at) {
      ++n;
    }
    return n;
  };
  EXPECT_TRUE(testsupport::Eventually([&] { return warnings() > 0; }));
  // Closing drops what is still pending and waits for what runs: one run in all.
  o_.app().HistoryMaintenance().Close();
  EXPECT_EQ(warnings(), 1u);
  fs::remove(log);
  fs::rename(log + ".kept", log);
}

// Closing the scheduler, as the application's Close does first, drops a pending compaction and
// waits for a running one.
TEST_F(Shared, ClosingDropsPendingAndWaitsForRunningCompactions) {
  const std::string pending = Create();
  const std::string running = Create();
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  shared.maintenance_delay = std::chrono::hours(1);
  ASSERT_THAT(
      shared.publishSharedBy(pending, std::nullopt, "Anna", SourceOf(*agent_, pending, "A")),
      IsOk());
  std::optional<projectUnlock> held =
      lockProject(testing::Access::Locks(o_.app()), kSharedLockScope, running);
  shared.maintenance_delay = std::chrono::milliseconds(10);
  ASSERT_THAT(
      shared.publishSharedBy(running, std::nullopt, "Anna", SourceOf(*agent_, running, "B")),
      IsOk());
  // The task runs once it waits for the lock: the lock then has two holders.
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard lock(testing::Access::ProjectMu(o_.app()));
    const auto& table = testing::Access::ProjectLockTable(o_.app());
    const auto it = table.find(std::string(kSharedLockScope) + ":" + running);
    return it != table.end() && it->second.refs == 2;
  }));
  std::atomic<bool> closed = false;
  std::thread closer([&] {
    o_.app().HistoryMaintenance().Close();
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(closed);
  held.reset();
  closer.join();
  EXPECT_TRUE(closed);
}

// The revision log that publications leave is a sound Git repository.
TEST_F(Shared, RevisionLogPassesGitFsck) {
  const std::string id = Create("fsck image");
  Publish(id);
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  auto head = shared.readSharedHead(id);
  ASSERT_THAT(head, IsOk());
  ASSERT_THAT(shared.publishSharedBy(id, *head, "Bruno", SourceOf(*agent_, id, "Due")), IsOk());
  std::string git_dir;
  for (const auto& e : fs::recursive_directory_iterator(store_ + "/revision-log/" + id)) {
    if (e.is_directory() && fs::exists(e.path() / "objects") && fs::exists(e.path() / "HEAD")) {
      git_dir = e.path().string();
    }
  }
  ASSERT_FALSE(git_dir.empty());
  const std::string out = store_ + "/fsck.txt";
  const int rc =
      std::system(("git --git-dir='" + git_dir + "' fsck --strict >'" + out + "' 2>&1").c_str());
  EXPECT_EQ(rc, 0) << testsupport::ReadWholeFile(out);
}

// Transfer writes a version into a local project; only the files it lacks travel.
TEST_F(Shared, TransferSendsOnlyMissingFiles) {
  const std::string id = Create("shared picture");
  Publish(id);
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  auto head = shared.loadHead(id);
  ASSERT_THAT(head, IsOk());
  const std::string target = Create();
  sharedSource version = head->second;
  version.Project = rewriteProject(version.Project, target, id);
  connectorSource source(testing::Access::Hub(o_.app()), o_.Session(*agent_));
  auto read = [&] {
    return source.snapshot(base::Context::Background(), "projects.read",
                           Parse(R"({"id":")" + target + "\"}"));
  };
  auto before = read();
  ASSERT_THAT(before, IsOk());
  const json::Value record = Parse(R"({"projectId":")" + id + R"(","keep":1})");
  auto after = shared.transferShared(base::Context::Background(), source, record, *before, version);
  ASSERT_THAT(after, IsOk());
  const size_t chunks = Count("projects.writeChunk");
  EXPECT_GE(chunks, 2u);  // the picture and its thumbnail
  FakeProject p = *agent_->Project(target);
  EXPECT_EQ(p.files["media/a.png"], "shared picture");
  EXPECT_EQ(Text(Parse(*p.metadata.at("checkout.json"))),
            R"({"keep":1,"projectId":")" + id + "\"}");
  EXPECT_EQ(Text(At(Parse(*p.metadata.at("project.json")), {"id"})), "\"" + target + "\"");

  // Everything is in place: only the metadata documents are committed, and no record is null.
  auto again =
      shared.transferShared(base::Context::Background(), source, std::nullopt, *after, version);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(Count("projects.writeChunk"), chunks);
  FakeProject last = *agent_->Project(target);
  auto checkout = last.metadata.find("checkout.json");
  EXPECT_TRUE(checkout == last.metadata.end() || !checkout->second || *checkout->second == "null");
}

// Collaborative copies stay bound to the head they were made from; independent ones start anew.
TEST_F(Shared, CollaborativeAndIndependentCopies) {
  const std::string id = Create("copied picture");
  const std::string version = Publish(id);
  const std::string base = "/api/shared-projects/" + id + "/";
  const json::Value shared_doc = Parse(Read("projects/" + id + "/project.json"));

  HttpAnswer made = Call("POST", base + "checkout", R"({"path":"C:/P/copia"})");
  ASSERT_EQ(made.status, 201) << made.body;
  json::Value reply = Parse(made.body);
  std::string copy = Text(At(reply, {"project", "id"}));
  copy = copy.substr(1, copy.size() - 2);
  EXPECT_EQ(copy.size(), 36u);
  EXPECT_EQ(Text(At(reply, {"status", "baseVersion"})), "\"" + version + "\"");
  EXPECT_EQ(Text(At(reply, {"status", "masterVersion"})), "\"" + version + "\"");
  EXPECT_EQ(Text(At(reply, {"status", "localChanges"})), "[]");
  EXPECT_EQ(Text(At(reply, {"status", "conflicts"})), "[]");
  FakeProject p = *agent_->Project(copy);
  EXPECT_EQ(p.path, "C:/P/copia");
  EXPECT_EQ(p.files["media/a.png"], "copied picture");
  json::Value record = Parse(*p.metadata.at("checkout.json"));
  EXPECT_EQ(Text(At(record, {"projectId"})), "\"" + id + "\"");
  EXPECT_EQ(Text(At(record, {"ostrelId"})), "\"" + Ostrel() + "\"");
  EXPECT_EQ(Text(At(record, {"baseVersion"})), "\"" + version + "\"");
  EXPECT_TRUE(At(record, {"credentialRefs"}).IsObject());
  EXPECT_EQ(At(record, {"credentialRefs"}).Obj().size(), At(shared_doc, {"profiles"}).Arr().size());
  json::Value doc = Parse(*p.metadata.at("project.json"));
  for (std::string_view key : {"revision", "createdAt", "updatedAt", "name"}) {
    EXPECT_EQ(Text(At(doc, {key})), Text(At(shared_doc, {key}))) << key;
  }
  EXPECT_EQ(Text(At(doc, {"runtimeProjectId"})), Text(At(shared_doc, {"runtimeProjectId"})));

  struct Case {
    std::string name, body, folder, copyName;
  } cases[] = {
      {"a trimmed name", R"({"path":"C:/P/indip","name":"  Copia mia  "})", "C:/P/indip",
       "\"Copia mia\""},
      {"a blank name", R"({"path":"C:/P/indip2","name":"   "})", "C:/P/indip2",
       Text(At(shared_doc, {"name"}))},
      {"the browsed folder", R"({"name":"Altra"})", "D:/Lavori/", "\"Altra\""},
  };
  agent_->On("projects.browse", testsupport::FakeConnector::Behaviour::Answer(
                                    [](const json::Value&) -> base::Result<json::Value> {
                                      return Parse(R"({"path":"D:/Lavori\\/"})");
                                    }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer a = Call("POST", base + "local-copy", c.body);
    ASSERT_EQ(a.status, 201) << a.body;
    json::Value r = Parse(a.body);
    EXPECT_FALSE(r.Find("status"));
    std::string own = Text(At(r, {"project", "id"}));
    own = own.substr(1, own.size() - 2);
    FakeProject made_copy = *agent_->Project(own);
    EXPECT_EQ(made_copy.path, c.folder == "D:/Lavori/" ? "D:/Lavori/" + own : c.folder);
    json::Value d = Parse(*made_copy.metadata.at("project.json"));
    EXPECT_EQ(Text(At(d, {"name"})), c.copyName);
    EXPECT_EQ(Text(At(d, {"revision"})), "0");
    EXPECT_EQ(Text(At(d, {"createdAt"})), Text(At(d, {"updatedAt"})));
    EXPECT_EQ(Text(At(d, {"runtimeProjectId"})), Text(At(shared_doc, {"runtimeProjectId"})));
    auto record_doc = made_copy.metadata.find("checkout.json");
    EXPECT_TRUE(record_doc == made_copy.metadata.end() || !record_doc->second);
  }

  // The Connector cannot make the folder: the store stays as it was.
  agent_->On("projects.checkout", testsupport::FakeConnector::Behaviour::Fail("busy", "no"));
  HttpAnswer refused = Call("POST", base + "checkout", R"({"path":"C:/P/x"})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(CodeOf(refused), R"("shared_checkout_failed")");
  EXPECT_THAT(refused.body,
              ::testing::HasSubstr("Originale conservato; copia locale non pronta: "));
  HttpAnswer unknown = Call("POST", "/api/shared-projects/nothing/checkout", R"({"path":"C:/x"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(CodeOf(unknown), R"("shared_project_missing")");
}

// A new shared project is published, then its first collaborative copy is made.
TEST_F(Shared, CreateAndPublish) {
  HttpAnswer a = Call("POST", "/api/shared-projects",
                      R"({"name":" Nuova ","description":"d","directory":"C:/P/nuova"})");
  ASSERT_EQ(a.status, 201) << a.body;
  json::Value reply = Parse(a.body);
  ASSERT_TRUE(reply.Find("status"));
  std::string copy = Text(At(reply, {"project", "id"}));
  copy = copy.substr(1, copy.size() - 2);
  json::Value record = Parse(*agent_->Project(copy)->metadata.at("checkout.json"));
  std::string id = Text(At(record, {"projectId"}));
  id = id.substr(1, id.size() - 2);
  EXPECT_TRUE(fs::exists(store_ + "/heads/" + id + ".json"));
  EXPECT_EQ(Text(At(Parse(Read("projects/" + id + "/project.json")), {"name"})), R"("Nuova")");
  EXPECT_EQ(agent_->Project(copy)->path, "C:/P/nuova");

  // A folder the Connector refuses publishes nothing.
  const size_t heads = std::distance(fs::directory_iterator(store_ + "/heads"), {});
  agent_->On("projects.checkNewFolder", testsupport::FakeConnector::Behaviour::Fail("exists", "x"));
  HttpAnswer refused = Call("POST", "/api/shared-projects",
                            R"({"name":"Altra","description":"","directory":"C:/P/nuova"})");
  EXPECT_NE(refused.status, 201);
  EXPECT_EQ(std::distance(fs::directory_iterator(store_ + "/heads"), {}),
            static_cast<std::ptrdiff_t>(heads));
}

// Two copies push and pull: changes meet in the master, conflicts wait for a choice.
TEST_F(Shared, PushAndPullBetweenTwoCopies) {
  const std::string id = Create();
  Publish(id);
  const std::string a = Checkout(id), b = Checkout(id);
  const std::string base = "/api/shared-projects/" + id + "/";
  auto sync = [&](const std::string& op, const std::string& copy, std::string extra = "") {
    return Call("POST", base + op, R"({"checkoutId":")" + copy + "\"" + extra + "}");
  };
  auto record = [&](const std::string& copy) {
    return Parse(*agent_->Project(copy)->metadata.at("checkout.json"));
  };

  Edit(a, "description", "da A");
  HttpAnswer pushed = sync("push", a);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(Master(id, "description"), R"("da A")");
  json::Value after_a = Parse(pushed.body);
  EXPECT_EQ(Text(At(after_a, {"status", "localChanges"})), "[]");
  EXPECT_EQ(Text(At(after_a, {"status", "baseVersion"})),
            Text(At(after_a, {"status", "masterVersion"})));

  // B pushes while the master holds A's change: B acknowledges its own and keeps its base.
  Edit(b, "name", "da B");
  HttpAnswer pushed_b = sync("push", b);
  ASSERT_EQ(pushed_b.status, 200) << pushed_b.body;
  EXPECT_EQ(Master(id, "name"), R"("da B")");
  EXPECT_EQ(Master(id, "description"), R"("da A")");
  EXPECT_TRUE(record(b).Find("acknowledged"));
  json::Value status_b = Parse(pushed_b.body);
  EXPECT_EQ(Text(At(status_b, {"status", "localChanges"})), "[]");
  EXPECT_THAT(Text(At(status_b, {"status", "remoteChanges"})),
              ::testing::HasSubstr(R"("path":["description"])"));
  HttpAnswer pulled = sync("pull", b);
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  EXPECT_FALSE(record(b).Find("acknowledged"));
  json::Value doc_b = Parse(*agent_->Project(b)->metadata.at("project.json"));
  EXPECT_EQ(Text(At(doc_b, {"description"})), R"("da A")");
  EXPECT_EQ(Text(At(doc_b, {"id"})), "\"" + b + "\"");
  json::Value clean = Parse(pulled.body);
  for (std::string_view list : {"localChanges", "remoteChanges", "conflicts"}) {
    EXPECT_EQ(Text(At(clean, {"status", list})), "[]") << list;
  }

  // A changes the name too: a conflict, resolved for A against the head it was shown.
  Edit(a, "name", "da A");
  HttpAnswer conflict = sync("push", a);
  ASSERT_EQ(conflict.status, 409) << conflict.body;
  EXPECT_EQ(CodeOf(conflict), R"("shared_project_conflict")");
  json::Value error = Parse(conflict.body);
  const std::string master = Text(At(error, {"error", "masterVersion"}));
  EXPECT_EQ(Text(At(At(error, {"error", "conflicts"}).Arr()[0], {"key"})), R"("[\"name\"]")");
  for (std::string_view doc : {"base", "current", "local"}) {
    EXPECT_EQ(Text(At(error, {"error", doc, "id"})), "\"" + a + "\"") << doc;
  }
  const std::string choice = R"(,"choices":{"[\"name\"]":"local"},"masterVersion":)" + master;
  HttpAnswer resolved = sync("push", a, choice);
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_EQ(Master(id, "name"), R"("da A")");
  HttpAnswer stale = sync("push", a, choice);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(CodeOf(stale), R"("shared_head_changed")");

  // A selection publishes only what it names; the rest stays pending.
  Edit(a, "name", "scelto");
  Edit(a, "description", "in attesa");
  HttpAnswer selected = sync("push", a, R"(,"selection":["[\"name\"]","[\"name\"]"])");
  ASSERT_EQ(selected.status, 200) << selected.body;
  EXPECT_EQ(Master(id, "name"), R"("scelto")");
  EXPECT_EQ(Master(id, "description"), R"("da A")");
  EXPECT_THAT(Text(At(Parse(selected.body), {"status", "localChanges"})),
              ::testing::HasSubstr(R"("path":["description"])"));

  std::string many = R"(,"selection":[)";
  for (int i = 0; i < 10001; ++i) many += std::string(i ? "," : "") + R"("[\"description\"]")";
  many += "]";
  struct Case {
    std::string name, extra;
    std::string code, message;
  } cases[] = {
      {"obsolete key", R"(,"selection":["[\"name\"]"])", "invalid_push_selection",
       "Selezione modifiche obsoleta"},
      {"not a list", R"(,"selection":"x")", "invalid_push_selection",
       "Selezione modifiche non valida"},
      {"not texts", R"(,"selection":[1])", "invalid_push_selection",
       "Selezione modifiche non valida"},
      {"too many", many, "invalid_push_selection", "Selezione modifiche non valida"},
      {"empty", R"(,"selection":[])", "empty_push_selection",
       "Selezionare almeno una modifica da inviare"},
      {"choices not texts", R"(,"choices":{"x":1})", "invalid_merge_choice",
       "Scelta conflitto non valida"},
  };
  const std::string head_before = Read("heads/" + id + ".json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer r = sync("push", a, c.extra);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(CodeOf(r), "\"" + c.code + "\"");
    EXPECT_EQ(Text(At(Parse(r.body), {"error", "message"})), "\"" + c.message + "\"");
  }
  EXPECT_EQ(Read("heads/" + id + ".json"), head_before);
}

// Push, pull and a new copy answer the status that a status read of the copy then gives, taken
// from the copy as their own commit read it back: the copy is not read once more for it.
TEST_F(Shared, SyncAnswersTheStatusOfWhatItWrote) {
  const std::string id = Create("png");
  Publish(id);
  const std::string a = Checkout(id), b = Checkout(id);
  const std::string base = "/api/shared-projects/" + id + "/";
  Edit(b, "name", "da B");
  ASSERT_EQ(Call("POST", base + "push", R"({"checkoutId":")" + b + R"("})").status, 200);
  Edit(a, "description", "da A");

  struct Case {
    std::string name, method, path, body;
    int status;
    size_t reads;  // "projects.read" calls
  } cases[] = {
      {"push over a moved head", "POST", "push", R"({"checkoutId":")" + a + R"("})", 200, 2},
      {"pull", "POST", "pull", R"({"checkoutId":")" + a + R"("})", 200, 2},
      {"new copy", "POST", "checkout", R"({"path":"C:/P/d"})", 201, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->ClearCalls();
    HttpAnswer answer = Call(c.method, base + c.path, c.body);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(Count("projects.read"), c.reads);
    json::Value reply = Parse(answer.body);
    std::string copy = Text(At(reply, {"project", "id"}));
    copy = copy.substr(1, copy.size() - 2);
    HttpAnswer read = Call("GET", base + "status?checkoutId=" + copy);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(Text(At(reply, {"status"})), Text(Parse(read.body)));
  }
}

// A copy's own credential references stay in the copy: never published, never chosen.
TEST_F(Shared, CredentialReferencesStayWithTheCopy) {
  const std::string id = Create();
  Publish(id);
  const std::string a = Checkout(id);
  // A save of the copy: its profile's reference and the record's.
  FakeProject p = *agent_->Project(a);
  json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
  json::Value profile = doc.Find("profiles")->Arr()[0].Clone();
  profile.Obj().Set("credentialRef", json::Value::String("mine-A"));
  json::Value profiles = json::Value::NewArray();
  profiles.Arr().push_back(profile);
  doc.Obj().Set("profiles", profiles);
  doc.Obj().Set("description", json::Value::String("cambiata"));
  p.metadata["project.json"] = *json::Write(doc);
  p.metadata["checkout.json"] = R"({"formatVersion":1,"projectId":")" + id + R"(","ostrelId":")" +
                                Ostrel() + R"(","baseVersion":)" +
                                Text(At(Parse(*p.metadata.at("checkout.json")), {"baseVersion"})) +
                                R"(,"credentialRefs":{"device-1":"mine-A"}})";
  agent_->PutProject(a, p);

  const std::string base = "/api/shared-projects/" + id + "/";
  HttpAnswer status = Call("GET", base + "status?checkoutId=" + a);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_THAT(status.body, ::testing::Not(::testing::HasSubstr("credentialRef")));
  HttpAnswer pushed =
      Call("POST", base + "push",
           R"({"checkoutId":")" + a +
               R"(","selection":["[\"profiles\",\"device-1\",\"credentialRef\"]"]})");
  EXPECT_EQ(pushed.status, 400);  // not a change, so not selectable
  pushed = Call("POST", base + "push", R"({"checkoutId":")" + a + "\"}");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(Master(id, "description"), R"("cambiata")");
  EXPECT_EQ(Read("projects/" + id + "/project.json").find("mine-A"), std::string::npos);
  json::Value after = Parse(*agent_->Project(a)->metadata.at("project.json"));
  EXPECT_EQ(Text(At(FirstProfile(after), {"credentialRef"})), R"("mine-A")");
}

// Pushes of two copies and a publication from local at once all finish: every holder takes the
// shared key before the copy's key.
TEST_F(Shared, ConcurrentPushesAndPublicationFinish) {
  const std::string id = Create();
  Publish(id);
  const std::string a = Checkout(id), b = Checkout(id);
  Edit(a, "description", "da A");
  Edit(b, "name", "da B");
  const std::string other = Create();
  std::vector<int> statuses(3);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    statuses[0] =
        Call("POST", "/api/shared-projects/" + id + "/push", R"({"checkoutId":")" + a + "\"}")
            .status;
  });
  threads.emplace_back([&] {
    statuses[1] =
        Call("POST", "/api/shared-projects/" + id + "/push", R"({"checkoutId":")" + b + "\"}")
            .status;
  });
  threads.emplace_back([&] {
    statuses[2] =
        Call("POST", "/api/shared-projects/from-local", R"({"id":")" + other + "\"}").status;
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 201}));
  EXPECT_EQ(Master(id, "description"), R"("da A")");
  EXPECT_EQ(Master(id, "name"), R"("da B")");
}

// A write-back that fails after the publication keeps the new head and says where it stands.
TEST_F(Shared, FailedWriteBackKeepsThePublication) {
  const std::string id = Create();
  Publish(id);
  const std::string a = Checkout(id);
  Edit(a, "description", "pubblicata");
  agent_->On("projects.commit", testsupport::FakeConnector::Behaviour::Fail("disk", "pieno"));
  HttpAnswer r =
      Call("POST", "/api/shared-projects/" + id + "/push", R"({"checkoutId":")" + a + "\"}");
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(CodeOf(r), R"("shared_local_update_failed")");
  EXPECT_EQ(Master(id, "description"), R"("pubblicata")");
  auto head = json::Parse(Read("heads/" + id + ".json"));
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(Text(At(Parse(r.body), {"error", "masterVersion"})),
            "\"" + std::string(json::TextMember(*head, "version")) + "\"");
}

// The status compares the copy and the master with the copy's base.
TEST_F(Shared, StatusListsChangesOfEachSideAndConflicts) {
  const std::string id = Create();
  const std::string version = Publish(id);
  const std::string copy = CopyOf(id, version);
  const std::string target = "/api/shared-projects/" + id + "/status?checkoutId=" + copy;
  auto status = [&] {
    HttpAnswer a = Call("GET", target);
    EXPECT_EQ(a.status, 200) << a.body;
    return Parse(a.body);
  };
  json::Value fresh = status();
  EXPECT_EQ(Text(At(fresh, {"baseVersion"})), "\"" + version + "\"");
  EXPECT_EQ(Text(At(fresh, {"masterVersion"})), "\"" + version + "\"");
  for (std::string_view list : {"localChanges", "remoteChanges", "conflicts"}) {
    EXPECT_EQ(Text(At(fresh, {list})), "[]") << list;
  }

  // Edits the copy's document on the agent.
  auto edit_copy = [&](std::string_view key, std::string_view value) {
    FakeProject p = *agent_->Project(copy);
    json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
    doc.Obj().Set(key, json::Value::String(value));
    p.metadata["project.json"] = *json::Write(doc);
    agent_->PutProject(copy, p);
  };
  // Publishes the master with `key` set to `value`.
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  auto edit_master = [&](std::string_view key, std::string_view value) {
    auto head = shared.loadHead(id);
    ASSERT_THAT(head, IsOk());
    sharedSource next = head->second;
    next.Project = next.Project.Clone();
    next.Project.Obj().Set(key, json::Value::String(value));
    ASSERT_THAT(shared.publishSharedBy(id, head->first, "Bruno", next), IsOk());
  };
  edit_copy("description", "solo qui");
  edit_master("name", "Nuovo nome");
  json::Value both = status();
  EXPECT_THAT(Text(At(both, {"localChanges"})), ::testing::HasSubstr(R"("path":["description"])"));
  EXPECT_THAT(Text(At(both, {"remoteChanges"})), ::testing::HasSubstr(R"("path":["name"])"));
  EXPECT_EQ(Text(At(both, {"conflicts"})), "[]");
  EXPECT_NE(Text(At(both, {"masterVersion"})), Text(At(both, {"baseVersion"})));

  // The same edit on both sides is in neither list; different edits of one member conflict.
  edit_copy("name", "Nuovo nome");
  json::Value same = status();
  EXPECT_EQ(At(same, {"remoteChanges"}).Arr().size(), 0u);
  EXPECT_EQ(At(same, {"localChanges"}).Arr().size(), 1u);
  edit_copy("name", "Altro nome");
  json::Value conflict = status();
  ASSERT_EQ(At(conflict, {"conflicts"}).Arr().size(), 1u);
  EXPECT_EQ(Text(At(At(conflict, {"conflicts"}).Arr()[0], {"key"})), R"("[\"name\"]")");
}

// A merged source that cannot stand is refused before anything is written: an image that no
// version holds with the merged digest, a removed image the project still names, one history file
// with two contents.
TEST_F(Shared, MergedSourcesThatCannotStandWriteNothing) {
  const std::string image = "5b0f7a34-8c5e-4f0e-9a53-6f1f0b4c2d11";
  // Changes copy `copy`: its document, its image catalog and its files.
  auto change = [&](const std::string& copy, std::function<void(json::Value&)> doc,
                    std::function<void(json::Value&)> catalog,
                    std::map<std::string, std::string> files) {
    FakeProject p = *agent_->Project(copy);
    json::Value d = Parse(*p.metadata.at("project.json")).Clone();
    if (doc) doc(d);
    p.metadata["project.json"] = *json::Write(d);
    json::Value c = Parse(*p.metadata.at("media/index.json")).Clone();
    if (catalog) catalog(c);
    p.metadata["media/index.json"] = *json::Write(c);
    for (auto& [name, content] : files) p.files[name] = content;
    agent_->PutProject(copy, p);
  };
  auto describe = [](std::string text) {
    return [text](json::Value& d) { d.Obj().Set("description", json::Value::String(text)); };
  };
  struct Case {
    std::string name;
    // Prepares copies `a` and `b` of `pid`; `b` may push.
    std::function<void(const std::string& pid, const std::string& a, const std::string& b)> setup;
    std::string op, code, message;
  } cases[] = {
      {"a renamed image whose content the master changed",
       [&](const std::string& pid, const std::string& a, const std::string& b) {
         change(b, nullptr, nullptr, {{"media/a.png", "new picture"}});
         HttpAnswer pushed = Call("POST", "/api/shared-projects/" + pid + "/push",
                                  R"({"checkoutId":")" + b + "\"}");
         ASSERT_EQ(pushed.status, 200) << pushed.body;
         // The copy's name with the old content, the master's content under the old name: the
         // merge takes the name from one side and the digest from the other.
         change(
             a, nullptr,
             [](json::Value& c) { c.Arr()[0].Obj().Set("filename", json::Value::String("b.png")); },
             {{"media/b.png", "picture"}});
       },
       "pull", "shared_media_missing", "Immagine non disponibile nella versione selezionata"},
      {"a removed image the project still names",
       [&](const std::string&, const std::string& a, const std::string&) {
         change(a, describe("vedi " + image), [](json::Value& c) { c = json::Value::NewArray(); },
                {});
       },
       "push", "media_in_use",
       "Immagine ancora referenziata dal progetto; rimuovere prima i riferimenti"},
      {"one history file with two contents",
       [&](const std::string& pid, const std::string& a, const std::string& b) {
         change(b, describe("da B"), nullptr, {{"history/revisions.json", R"({"b":1})"}});
         HttpAnswer pushed = Call("POST", "/api/shared-projects/" + pid + "/push",
                                  R"({"checkoutId":")" + b + "\"}");
         ASSERT_EQ(pushed.status, 200) << pushed.body;
         change(a, nullptr, nullptr, {{"history/revisions.json", R"({"a":2})"}});
       },
       "pull", "shared_history_conflict", "Lo stesso storico contiene valori differenti"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Create("picture");
    Publish(id);
    const std::string a = Checkout(id), b = Checkout(id);
    c.setup(id, a, b);
    const std::string head = Read("heads/" + id + ".json");
    const FakeProject before = *agent_->Project(a);
    HttpAnswer r =
        Call("POST", "/api/shared-projects/" + id + "/" + c.op, R"({"checkoutId":")" + a + "\"}");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(CodeOf(r), "\"" + c.code + "\"");
    EXPECT_EQ(Text(At(Parse(r.body), {"error", "message"})), "\"" + c.message + "\"");
    EXPECT_EQ(Read("heads/" + id + ".json"), head);
    const FakeProject after = *agent_->Project(a);
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.metadata, before.metadata);
  }
}

// Two engineers, each through his own Connector, change different members of one shared project
// (generated with fixed seeds). After push, push, pull, pull both copies hold the head's
// comparison form and neither sees anything pending.
TEST_F(Shared, TwoConnectorsMeetInTheHead) {
  testsupport::FakeConnectorOptions bo;
  bo.name = "Bruno";
  std::unique_ptr<testsupport::FakeConnector> bruno = o_.Agent(bo);
  json::Value compiler = Compiler();
  compiler.Obj().Set("protocolVersion", json::Value::String("3"));
  bruno->SetToolchains(Catalog({compiler}));
  const std::string id = Create();
  Publish(id);
  const std::string base = "/api/shared-projects/" + id + "/";
  SharedProjects& shared = testing::Access::SharedOf(o_.app());

  using Setter = std::function<void(json::Value & doc, std::mt19937 & rng)>;
  auto text_at = [](std::string member, bool profile) -> Setter {
    return [member, profile](json::Value& doc, std::mt19937& rng) {
      json::Value& target = profile ? doc.Find("profiles")->Arr()[0] : doc;
      target.Obj().Set(member, json::Value::String("testo " + std::to_string(rng() % 1000)));
    };
  };
  const Setter edits[] = {
      text_at("name", false),
      text_at("description", false),
      text_at("name", true),
      [](json::Value& doc, std::mt19937& rng) {
        doc.Find("profiles")->Arr()[0].Obj().Set("sshPort", json::Value::Int(1000 + rng() % 1000));
      },
  };
  // The member that edit `i` changes.
  auto edited = [](const json::Value& doc, size_t i) {
    if (i < 2) return At(doc, {i == 0 ? "name" : "description"});
    return At(FirstProfile(doc), {i == 2 ? "name" : "sshPort"});
  };
  struct Engineer {
    testsupport::FakeConnector* agent;
    std::string copy;
  };
  auto copy_doc = [](const Engineer& e) {
    return Parse(*e.agent->Project(e.copy)->metadata.at("project.json")).Clone();
  };
  for (uint32_t seed : {3u, 17u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Engineer engineers[2] = {{agent_.get(), ""}, {bruno.get(), ""}};
    for (Engineer& e : engineers) {
      HttpAnswer made = o_.ProjectCall(*e.agent, "POST", base + "checkout", R"({"path":"C:/P/c"})");
      ASSERT_EQ(made.status, 201) << made.body;
      e.copy = Text(At(Parse(made.body), {"project", "id"}));
      e.copy = e.copy.substr(1, e.copy.size() - 2);
    }
    // Each member is changed by one engineer or by neither.
    json::Value docs[2] = {copy_doc(engineers[0]), copy_doc(engineers[1])};
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(edits); ++i) {
      const size_t owner = rng() % 3;
      if (owner < 2) edits[i](docs[owner], rng);
      expected.push_back(Text(edited(docs[owner < 2 ? owner : 0], i)));
    }
    for (size_t i = 0; i < 2; ++i) {
      FakeProject p = *engineers[i].agent->Project(engineers[i].copy);
      p.metadata["project.json"] = *json::Write(docs[i]);
      engineers[i].agent->PutProject(engineers[i].copy, p);
    }
    for (const char* op : {"push", "pull"}) {
      for (const Engineer& e : engineers) {
        HttpAnswer r =
            o_.ProjectCall(*e.agent, "POST", base + op, R"({"checkoutId":")" + e.copy + "\"}");
        ASSERT_EQ(r.status, 200) << op << " " << r.body;
      }
    }

    auto head = shared.loadHead(id);
    ASSERT_THAT(head, IsOk());
    const json::Value master = sharedDocument(head->second);
    for (const Engineer& e : engineers) {
      HttpAnswer status = o_.ProjectCall(*e.agent, "GET", base + "status?checkoutId=" + e.copy);
      ASSERT_EQ(status.status, 200) << status.body;
      for (std::string_view list : {"localChanges", "remoteChanges", "conflicts"}) {
        EXPECT_EQ(Text(At(Parse(status.body), {list})), "[]") << list;
      }
      const FakeProject p = *e.agent->Project(e.copy);
      sharedSource copy;
      copy.Project = rewriteProject(copy_doc(e), id, e.copy);
      copy.Lock = Parse(p.metadata.at("toolchain.lock").value_or("null"));
      copy.Media = Parse(p.metadata.at("media/index.json").value_or("[]"));
      const json::Value mine = sharedDocument(copy);
      EXPECT_TRUE(projectdoc::Same(mine, master)) << Text(mine) << "\n" << Text(master);
    }
    // Every change reached the head, whoever made it.
    for (size_t i = 0; i < std::size(edits); ++i) {
      EXPECT_EQ(Text(edited(master, i)), expected[i]) << i;
    }
  }
}

// The machine configuration of a project document, "config" "options" "configuration" of its
// first machine.
json::Value* Configuration(json::Value& doc) {
  json::Value* machines = doc.Find("machines");
  if (machines == nullptr || !machines->IsArray() || machines->Arr().empty()) return nullptr;
  json::Value* config = machines->Arr()[0].Find("config");
  json::Value* options =
      config != nullptr && config->IsObject() ? config->Find("options") : nullptr;
  return options != nullptr && options->IsObject() ? options->Find("configuration") : nullptr;
}

// The ids of the toolbar entries of a project document's machine, in order.
std::string ToolbarIDs(json::Value doc) {
  json::Value* configuration = Configuration(doc);
  const json::Value* toolbar = configuration ? configuration->Find("toolbar") : nullptr;
  if (toolbar == nullptr || !toolbar->IsArray()) return "no toolbar";
  std::string ids;
  for (const json::Value& entry : toolbar->Arr()) {
    ids += (ids.empty() ? "" : ",") + std::string(json::TextMember(entry, "id"));
  }
  return ids;
}

// The quick buttons of the machine that PutToolbarMachine writes.
constexpr char kToolbar[] = R"({"id":"b-alarms","kind":"standard","target":"alarms"},
                               {"id":"b-main","kind":"page","pageId":"main"},
                               {"id":"b-history","kind":"standard","target":"history"})";

// Gives local project `id` of `agent` a line and a machine "m1" whose version-2 configuration has
// the layout pages "main" (tabs "t1" and "t2") and "extra", and the quick buttons kToolbar.
void PutToolbarMachine(testsupport::FakeConnector& agent, const std::string& id) {
  FakeProject p = *agent.Project(id);
  json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
  doc.Obj().Set("lines", Parse(R"([{"id":"l1","name":"Linea","config":{}}])"));
  doc.Obj().Set("machines", Parse(R"([{"id":"m1","name":"Riempitrice","lineId":"l1",
    "position":0,"config":{"schemaVersion":1,"title":"Riempitrice","signals":[],"commands":[],
    "components":[],"options":{"configuration":{"version":2,"pageBuilder":{"components":[]},
      "layoutPages":[
        {"id":"main","label":"Principale","tabs":[{"id":"t1","label":"Uno","sections":[]},
                                                  {"id":"t2","label":"Due","sections":[]}]},
        {"id":"extra","label":"Extra","tabs":[]}],
      "toolbar":[)" + std::string(kToolbar) +
                                  "]}}}}]"));
  p.metadata["project.json"] = *json::Write(doc);
  agent.PutProject(id, p);
}

// The project document of local project `id` of `agent`.
json::Value ProjectDoc(testsupport::FakeConnector& agent, const std::string& id) {
  return Parse(*agent.Project(id)->metadata.at("project.json")).Clone();
}

// Sets the member `key` of the machine configuration of local project `id` of `agent` to `value`
// (JSON text).
void EditConfiguration(testsupport::FakeConnector& agent, const std::string& id,
                       std::string_view key, std::string_view value) {
  FakeProject p = *agent.Project(id);
  json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
  Configuration(doc)->Obj().Set(key, Parse(value));
  p.metadata["project.json"] = *json::Write(doc);
  agent.PutProject(id, p);
}

// Quick buttons of standard screens and of pages stay through push and pull, also when nothing
// is published; the button of a page or tab that the other engineer removed goes.
TEST_F(Shared, MergesKeepToolbarButtonsWhoseTargetsExist) {
  const std::string id = Create();
  PutToolbarMachine(*agent_, id);
  Publish(id);
  const std::string a = Checkout(id), b = Checkout(id);
  auto copy_doc = [&](const std::string& copy) { return ProjectDoc(*agent_, copy); };
  auto master = [&] { return Parse(Read("projects/" + id + "/project.json")); };
  auto edit = [&](const std::string& copy, std::string_view key, std::string_view value) {
    EditConfiguration(*agent_, copy, key, value);
  };
  const std::string all = "b-alarms,b-main,b-history";
  ASSERT_EQ(ToolbarIDs(copy_doc(a)), all);

  // Nothing pending: the push publishes nothing and the copy keeps every button.
  HttpAnswer idle = Sync(id, "push", a);
  ASSERT_EQ(idle.status, 200) << idle.body;
  EXPECT_EQ(ToolbarIDs(copy_doc(a)), all);
  EXPECT_EQ(ToolbarIDs(Parse(idle.body).Find("project")->Clone()), all);
  EXPECT_EQ(ToolbarIDs(master()), all);

  // A adds buttons for page "extra" and tab "t2" while B removes both and publishes first.
  edit(a, "toolbar", R"([{"id":"b-alarms","kind":"standard","target":"alarms"},
    {"id":"b-main","kind":"page","pageId":"main"},
    {"id":"b-history","kind":"standard","target":"history"},
    {"id":"b-extra","kind":"page","pageId":"extra"},
    {"id":"b-t2","kind":"page","pageId":"main","tabId":"t2"}])");
  ASSERT_EQ(ToolbarIDs(copy_doc(a)), all + ",b-extra,b-t2");
  edit(b, "layoutPages", R"([{"id":"main","label":"Principale",
    "tabs":[{"id":"t1","label":"Uno","sections":[]}]}])");
  HttpAnswer removed = Sync(id, "push", b);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(ToolbarIDs(master()), all);
  EXPECT_EQ(ToolbarIDs(copy_doc(b)), all);

  // A's push publishes its buttons without the two whose targets the head no longer has; the
  // copy keeps them as long as it keeps the page and the tab, until it pulls B's removal.
  HttpAnswer pushed = Sync(id, "push", a);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(ToolbarIDs(master()), all);
  EXPECT_EQ(ToolbarIDs(copy_doc(a)), all + ",b-extra,b-t2");
  HttpAnswer pulled = Sync(id, "pull", a);
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  EXPECT_EQ(ToolbarIDs(copy_doc(a)), all);
  HttpAnswer pulled_b = Sync(id, "pull", b);
  ASSERT_EQ(pulled_b.status, 200) << pulled_b.body;
  EXPECT_EQ(ToolbarIDs(copy_doc(b)), all);
}

// The comparison form of collaborative copy `copy` of shared project `pid` on `agent`, as the
// head's is compared.
json::Value CopyForm(testsupport::FakeConnector& agent, const std::string& copy,
                     const std::string& pid) {
  const FakeProject p = *agent.Project(copy);
  sharedSource source;
  source.Project = rewriteProject(ProjectDoc(agent, copy), pid, copy);
  source.Lock = Parse(p.metadata.at("toolchain.lock").value_or("null"));
  source.Media = Parse(p.metadata.at("media/index.json").value_or("[]"));
  return sharedDocument(source);
}

void Shared::ExpectLevel(const std::string& pid, const std::string& copy,
                         const json::Value& master) {
  SCOPED_TRACE(copy);
  HttpAnswer status = Call("GET", "/api/shared-projects/" + pid + "/status?checkoutId=" + copy);
  ASSERT_EQ(status.status, 200) << status.body;
  for (std::string_view list : {"localChanges", "remoteChanges", "conflicts"}) {
    EXPECT_EQ(Text(At(Parse(status.body), {list})), "[]") << list;
  }
  const json::Value mine = CopyForm(*agent_, copy, pid);
  EXPECT_TRUE(projectdoc::Same(mine, master)) << Text(mine) << "\n" << Text(master);
}

// The targets of the quick buttons that both copies add, each button being these members and
// its "id".
struct OneTarget {
  std::string name, target;
};
const OneTarget kOneTarget[] = {
    {"standard screen", R"("kind":"standard","target":"recipes")"},
    {"layout page", R"("kind":"page","pageId":"extra")"},
    {"tab of a layout page", R"("kind":"page","pageId":"main","tabId":"t2")"},
};

// Both copies add a quick button for one target and A pushes first. Whether B then pulls or
// pushes, A's button, which the head holds, stays and B's goes: nothing is published, B ends
// level with the head and neither copy has anything pending.
TEST_F(Shared, MergesKeepTheHeadsButtonOfATargetBothCopiesAdded) {
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  const std::string all = "b-alarms,b-main,b-history";
  for (const OneTarget& c : kOneTarget) {
    for (std::string op : {"pull", "push"}) {
      SCOPED_TRACE(c.name + ", B " + op);
      const std::string id = Create();
      PutToolbarMachine(*agent_, id);
      Publish(id);
      const std::string a = Checkout(id), b = Checkout(id);
      const std::string from_a = R"({"id":"from-a",)" + c.target + "}";
      EditConfiguration(*agent_, a, "toolbar", "[" + std::string(kToolbar) + "," + from_a + "]");
      EditConfiguration(*agent_, b, "toolbar",
                        "[" + std::string(kToolbar) + R"(,{"id":"from-b",)" + c.target + "}]");
      HttpAnswer pushed = Sync(id, "push", a);
      ASSERT_EQ(pushed.status, 200) << pushed.body;
      const std::string head = Text(At(Parse(pushed.body), {"status", "masterVersion"}));
      const std::string published = Read("projects/" + id + "/project.json");

      HttpAnswer synced = Sync(id, op, b);
      ASSERT_EQ(synced.status, 200) << synced.body;
      const json::Value reply = Parse(synced.body);
      EXPECT_EQ(Text(At(reply, {"status", "masterVersion"})), head);
      EXPECT_EQ(Read("projects/" + id + "/project.json"), published);
      // B holds A's button, as A made it, in place of its own.
      json::Value doc_b = ProjectDoc(*agent_, b);
      ASSERT_NE(Configuration(doc_b), nullptr);
      EXPECT_EQ(Text(*Configuration(doc_b)->Find("toolbar")),
                Text(Parse("[" + std::string(kToolbar) + "," + from_a + "]")));
      EXPECT_EQ(ToolbarIDs(At(reply, {"project"}).Clone()), all + ",from-a");
      const json::Value record = Parse(*agent_->Project(b)->metadata.at("checkout.json"));
      EXPECT_EQ(Text(At(record, {"baseVersion"})), head);
      EXPECT_FALSE(record.Find("acknowledged"));

      auto loaded = shared.loadHead(id);
      ASSERT_THAT(loaded, IsOk());
      const json::Value master = sharedDocument(loaded->second);
      for (std::string_view list : {"localChanges", "remoteChanges", "conflicts"}) {
        EXPECT_EQ(Text(At(reply, {"status", list})), "[]") << list;
      }
      for (const std::string& copy : {a, b}) ExpectLevel(id, copy, master);
    }
  }
}

// The quick button that copy B adds beside the one of the target both copies add.
constexpr char kBOnly[] = R"({"id":"b-only","kind":"page","pageId":"main","tabId":"t1"})";

// Beside the one button, each copy changes other buttons and other members. B syncs both ways,
// in either order, and A pulls: every other change of both reaches the head and both copies,
// with A's button of the one target and without B's, and nothing else changed. A button that B
// turned to the target gives way as one that B added does: B no longer wanted it where it was.
TEST_F(Shared, MergesOfOneTargetKeepEveryOtherChange) {
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  // Members of a form that the test changes: the name, the description and the toolbar.
  auto others = [](const json::Value& shared_form) {
    json::Value form = projectdoc::Clone(shared_form);
    form.Obj().Erase("name");
    form.Obj().Erase("description");
    Configuration(form)->Obj().Erase("toolbar");
    return form;
  };
  // B's toolbar for a target: either B adds a button for it, or B turns its history button
  // into one. Either way B's button for the target gives way to A's, which the head holds.
  struct BButtons {
    std::string name;
    std::string (*toolbar)(const std::string& target);
    bool keeps_history;
  };
  const BButtons b_choices[] = {
      {"B adds a button",
       [](const std::string& target) {
         return std::string(kToolbar) + R"(,{"id":"from-b",)" + target + "}," + kBOnly;
       },
       true},
      {"B retargets its history button",
       [](const std::string& target) {
         return R"({"id":"b-alarms","kind":"standard","target":"alarms"},
                   {"id":"b-main","kind":"page","pageId":"main"},
                   {"id":"b-history",)" +
                target + "}," + kBOnly;
       },
       false},
  };
  for (const BButtons& b_buttons : b_choices) {
    for (const OneTarget& c : kOneTarget) {
      for (std::string first : {"pull", "push"}) {
        const std::string second = first == "pull" ? "push" : "pull";
        SCOPED_TRACE(b_buttons.name + ", " + c.name + ", B " + first + " then " + second);
        const std::string id = Create();
        PutToolbarMachine(*agent_, id);
        Publish(id);
        auto original = shared.loadHead(id);
        ASSERT_THAT(original, IsOk());
        const std::string a = Checkout(id), b = Checkout(id);
        const std::string a_only = R"({"id":"a-only","kind":"standard","target":"functions"})";
        const std::string from_a = R"({"id":"from-a",)" + c.target + "}";
        EditConfiguration(*agent_, a, "toolbar",
                          "[" + a_only + "," + std::string(kToolbar) + "," + from_a + "]");
        Edit(a, "description", "da A");
        EditConfiguration(*agent_, b, "toolbar", "[" + b_buttons.toolbar(c.target) + "]");
        Edit(b, "name", "da B");
        HttpAnswer pushed = Sync(id, "push", a);
        ASSERT_EQ(pushed.status, 200) << pushed.body;

        HttpAnswer once = Sync(id, first, b);
        ASSERT_EQ(once.status, 200) << once.body;
        EXPECT_EQ(Text(At(Parse(once.body), {"status", "conflicts"})), "[]");
        // What B's first sync settles: its own changes after a push, the head's after a pull.
        EXPECT_EQ(Text(At(Parse(once.body),
                          {"status", first == "push" ? "localChanges" : "remoteChanges"})),
                  "[]");
        // Either way B holds A's button for the target in place of its own.
        const std::string b_ids = ToolbarIDs(ProjectDoc(*agent_, b));
        EXPECT_THAT(b_ids, ::testing::HasSubstr("from-a"));
        EXPECT_THAT(
            b_ids,
            ::testing::Not(::testing::HasSubstr(b_buttons.keeps_history ? "from-b" : "b-history")));
        HttpAnswer twice = Sync(id, second, b);
        ASSERT_EQ(twice.status, 200) << twice.body;
        HttpAnswer level = Sync(id, "pull", a);
        ASSERT_EQ(level.status, 200) << level.body;

        auto loaded = shared.loadHead(id);
        ASSERT_THAT(loaded, IsOk());
        const json::Value master = sharedDocument(loaded->second);
        // Every button of both sides as its engineer left it, but for B's of the target.
        const json::Value buttons =
            Parse("[" + std::string(kToolbar) + "," + a_only + "," + from_a + "," + kBOnly + "]");
        std::map<std::string, json::Value, std::less<>> want;
        for (const json::Value& entry : buttons.Arr()) {
          want.emplace(json::TextMember(entry, "id"), entry);
        }
        if (!b_buttons.keeps_history) want.erase("b-history");
        std::map<std::string, json::Value, std::less<>> got;
        json::Value master_doc = projectdoc::Clone(master);
        for (const json::Value& entry : Configuration(master_doc)->Find("toolbar")->Arr()) {
          got.emplace(json::TextMember(entry, "id"), entry);
        }
        EXPECT_EQ(got.size(), want.size());
        for (const auto& [entry_id, entry] : want) {
          auto at = got.find(entry_id);
          ASSERT_NE(at, got.end()) << entry_id;
          EXPECT_TRUE(projectdoc::Same(at->second, entry)) << Text(at->second);
        }
        EXPECT_EQ(Text(At(master, {"name"})), R"("da B")");
        EXPECT_EQ(Text(At(master, {"description"})), R"("da A")");
        EXPECT_TRUE(projectdoc::Same(others(master), others(sharedDocument(original->second))));
        for (const std::string& copy : {a, b}) ExpectLevel(id, copy, master);
      }
    }
  }
}

// A push brings none of the head's other changes, so what a copy that gives way inserts goes
// after the nearest entry before it in the head that the copy holds: the head's buttons that it
// takes, and its own placed after one that gave way. Here A adds another button just before its
// own of the target, both copies add a second target right after, and B adds a button after its
// own of the target. B's push leaves B in the head's order, with only A's other button to pull.
TEST_F(Shared, APushThatGivesWayKeepsTheHeadsOrder) {
  SharedProjects& shared = testing::Access::SharedOf(o_.app());
  const std::string id = Create();
  PutToolbarMachine(*agent_, id);
  Publish(id);
  const std::string a = Checkout(id), b = Checkout(id);
  const std::string recipes = R"("kind":"standard","target":"recipes"})";
  const std::string extra = R"("kind":"page","pageId":"extra"})";
  const std::string alarms = R"({"id":"b-alarms","kind":"standard","target":"alarms"})";
  const std::string main_and_history = R"({"id":"b-main","kind":"page","pageId":"main"},
                                          {"id":"b-history","kind":"standard","target":"history"})";
  EditConfiguration(*agent_, a, "toolbar",
                    "[" + alarms + R"(,{"id":"a-other","kind":"standard","target":"functions"},
                                      {"id":"from-a",)" +
                        recipes + R"(,{"id":"from-a2",)" + extra + "," + main_and_history + "]");
  EditConfiguration(*agent_, b, "toolbar",
                    "[" + alarms + R"(,{"id":"from-b",)" + recipes + "," + kBOnly + "," +
                        main_and_history + R"(,{"id":"from-b2",)" + extra + "]");
  HttpAnswer by_a = Sync(id, "push", a);
  ASSERT_EQ(by_a.status, 200) << by_a.body;
  HttpAnswer by_b = Sync(id, "push", b);
  ASSERT_EQ(by_b.status, 200) << by_b.body;

  auto head = [&] {
    auto loaded = shared.loadHead(id);
    EXPECT_THAT(loaded, IsOk());
    return loaded ? sharedDocument(loaded->second) : json::Value();
  };
  EXPECT_EQ(ToolbarIDs(head()), "b-alarms,b-only,a-other,from-a,from-a2,b-main,b-history");
  EXPECT_EQ(ToolbarIDs(ProjectDoc(*agent_, b)), "b-alarms,b-only,from-a,from-a2,b-main,b-history");
  HttpAnswer status = Call("GET", "/api/shared-projects/" + id + "/status?checkoutId=" + b);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(Text(At(Parse(status.body), {"localChanges"})), "[]");
  EXPECT_EQ(Text(At(Parse(status.body), {"conflicts"})), "[]");
  const json::Value remote = At(Parse(status.body), {"remoteChanges"}).Clone();
  ASSERT_EQ(remote.Arr().size(), 1u) << Text(remote);
  EXPECT_EQ(Text(*remote.Arr()[0].Find("path")),
            R"(["machines","@m1","config","options","configuration","toolbar","@a-other"])");

  HttpAnswer pulled = Sync(id, "pull", b);
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  ExpectLevel(id, b, head());
}

// The drop is the merge's: a copy whose own toolbar names one target twice is refused before
// anything merges, and nothing is written.
TEST_F(Shared, ACopyThatRepeatsATargetItselfStaysRefused) {
  const std::string id = Create();
  PutToolbarMachine(*agent_, id);
  Publish(id);
  const std::string a = Checkout(id);
  EditConfiguration(*agent_, a, "toolbar",
                    "[" + std::string(kToolbar) +
                        R"(,{"id":"one","kind":"standard","target":"recipes"},
                            {"id":"two","kind":"standard","target":"recipes"}])");
  const FakeProject before = *agent_->Project(a);
  for (const char* op : {"push", "pull"}) {
    SCOPED_TRACE(op);
    HttpAnswer refused = Sync(id, op, a);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(CodeOf(refused), R"("invalid_project")");
    EXPECT_THAT(refused.body, ::testing::HasSubstr("Duplicate toolbar target"));
    EXPECT_EQ(agent_->Project(a)->metadata, before.metadata);
  }
  EXPECT_THAT(Read("projects/" + id + "/project.json"),
              ::testing::Not(::testing::HasSubstr(R"("recipes")")));
}

// Three editors of one shared project: Anna and Carla on copy `a` (each through her own agent),
// Bruno on copy `b`. The presence table's clock is the test's.
class Presence : public Shared {
 protected:
  Presence() {
    testsupport::FakeConnectorOptions bo, co;
    bo.name = "Bruno";
    co.name = "Carla";
    bruno_ = o_.Agent(bo);
    carla_ = o_.Agent(co);
    json::Value compiler = Compiler();
    compiler.Obj().Set("protocolVersion", json::Value::String("3"));
    for (auto* agent : {bruno_.get(), carla_.get()}) agent->SetToolchains(Catalog({compiler}));
    id_ = Create();
    version_ = Publish(id_);
    a_ = Checkout(id_);
    b_ = CheckoutBy(*bruno_);
    carla_->PutProject(a_, *agent_->Project(a_));
    shared().now = [this] { return now_; };
  }
  SharedProjects& shared() { return testing::Access::SharedOf(o_.app()); }
  presenceReadCache& cache() { return shared().presenceCache(); }
  std::string CheckoutBy(testsupport::FakeConnector& agent) {
    HttpAnswer a = o_.ProjectCall(agent, "POST", "/api/shared-projects/" + id_ + "/checkout",
                                  R"({"path":"C:/P/b"})");
    EXPECT_EQ(a.status, 201) << a.body;
    std::string id = Text(At(Parse(a.body), {"project", "id"}));
    return id.size() > 2 ? id.substr(1, id.size() - 2) : id;
  }
  HttpAnswer PostBy(testsupport::FakeConnector& agent, const std::string& copy,
                    const std::string& extra = "") {
    return o_.ProjectCall(agent, "POST", "/api/shared-projects/" + id_ + "/presence",
                          R"({"checkoutId":")" + copy + "\"" + extra + "}");
  }
  // The presence reply of `agent` on `copy`; null unless 200.
  json::Value Post(testsupport::FakeConnector& agent, const std::string& copy,
                   const std::string& extra = "") {
    HttpAnswer a = PostBy(agent, copy, extra);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? Parse(a.body) : json::Value();
  }
  // The names of the peers of a reply, in order.
  static std::vector<std::string> Names(const json::Value& reply) {
    std::vector<std::string> out;
    const json::Value peers = At(reply, {"peers"});
    if (peers.IsArray()) {
      for (const json::Value& p : peers.Arr()) out.emplace_back(json::TextMember(p, "name"));
    }
    return out;
  }
  std::string SessionOf(testsupport::FakeConnector& agent) { return o_.Session(agent).PresenceID; }

  std::unique_ptr<testsupport::FakeConnector> bruno_, carla_;
  std::string id_, version_, a_, b_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// Every editor sees the others in session order, never itself, under the name of its session.
TEST_F(Presence, PeersLeaveAndExpire) {
  using std::chrono::seconds;
  struct Editor {
    testsupport::FakeConnector* agent;
    std::string copy, name;
  };
  const Editor editors[] = {{agent_.get(), a_, "Test Connector"},
                            {bruno_.get(), b_, "Bruno"},
                            {carla_.get(), a_, "Carla"}};
  for (const Editor& e : editors) Post(*e.agent, e.copy, R"(,"name":"Intruso","focus":{"x":1})");
  std::map<std::string, std::string> name_of;
  for (const Editor& e : editors) name_of[SessionOf(*e.agent)] = e.name;
  for (const Editor& e : editors) {
    SCOPED_TRACE(e.name);
    json::Value reply = Post(*e.agent, e.copy, R"(,"focus":{"x":1})");
    EXPECT_EQ(Text(At(reply, {"session"})), "\"" + SessionOf(*e.agent) + "\"");
    EXPECT_EQ(Text(At(reply, {"liveDrafts"})), "false");
    EXPECT_EQ(Text(At(reply, {"localChanges"})), "[]");  // the status of the caller's copy
    std::vector<std::string> expected;
    for (const auto& [session, name] : name_of) {
      if (name != e.name) expected.push_back(name);
    }
    EXPECT_EQ(Names(reply), expected);
    for (const json::Value& p : At(reply, {"peers"}).Arr()) {
      EXPECT_EQ(Text(At(p, {"focus"})), "{\"x\":1}");
      EXPECT_EQ(Text(At(p, {"dirty"})), "false");
      EXPECT_EQ(Text(At(p, {"draft", "changes"})), "[]");
    }
  }
  // The status route reads the same cache and never the table.
  HttpAnswer status = Call("GET", "/api/shared-projects/" + id_ + "/status?checkoutId=" + a_);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_FALSE(Parse(status.body).Find("peers"));

  // Leaving answers the others but drops the caller; its next call adds it again.
  EXPECT_EQ(Names(Post(*bruno_, b_, R"(,"leave":true)")).size(), 2u);
  EXPECT_EQ(Names(Post(*agent_, a_)), (std::vector<std::string>{"Carla"}));
  EXPECT_EQ(Names(Post(*bruno_, b_, R"(,"leave":"yes")")).size(), 2u);  // only true leaves
  EXPECT_EQ(Names(Post(*agent_, a_)).size(), 2u);

  // Anna and Carla keep calling; Bruno goes silent. Ninety seconds keep him, one more drops him.
  struct Step {
    int after;  // seconds since Bruno's last call
    size_t peers_of_anna;
  } steps[] = {{89, 2}, {90, 2}, {91, 1}};
  const auto bruno_seen = now_;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.after);
    now_ = bruno_seen + seconds(s.after);
    Post(*carla_, a_);
    EXPECT_EQ(Names(Post(*agent_, a_)).size(), s.peers_of_anna);
  }
  EXPECT_EQ(Names(Post(*bruno_, b_)).size(), 2u);
}

TEST_F(Presence, DraftsDirtinessAndCredentials) {
  const json::Value first = Post(*bruno_, b_);
  // Anna saved a change she has not pushed and shows no unsaved one: she is dirty with it.
  Edit(a_, "description", "salvata");
  Post(*agent_, a_, R"(,"changes":[])");
  json::Value seen = Post(*bruno_, b_);
  ASSERT_EQ(At(seen, {"peers"}).Arr().size(), 1u);
  json::Value anna = At(seen, {"peers"}).Arr()[0];
  EXPECT_EQ(Text(At(anna, {"dirty"})), "true");
  EXPECT_THAT(Text(At(anna, {"draft", "changes"})), ::testing::HasSubstr("\"salvata\""));
  EXPECT_EQ(Text(At(anna, {"checkoutId"})), "\"" + a_ + "\"");
  EXPECT_EQ(Text(At(anna, {"draft", "baseVersion"})), Text(At(first, {"baseVersion"})));
  EXPECT_EQ(
      Text(At(anna, {"draft", "version"})),
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count()));

  // An unsaved draft that gives a profile her own credential reference shows no such change.
  const json::Value profile =
      FirstProfile(Parse(*agent_->Project(a_)->metadata.at("project.json")));
  const std::string pid = "\"@" + std::string(json::TextMember(profile, "id")) + "\"";
  const std::string draft = R"(,"changes":[{"path":["profiles",)" + pid +
                            R"(,"credentialRef"],"afterExists":true,"after":"mia"},)"
                            R"({"path":["name"],"beforeExists":true,"afterExists":true,)"
                            R"("after":"Bozza"}])";
  Post(*agent_, a_, draft);
  seen = Post(*bruno_, b_);
  const std::string changes = Text(At(At(seen, {"peers"}).Arr()[0], {"draft", "changes"}));
  EXPECT_THAT(changes, ::testing::HasSubstr("\"Bozza\""));
  EXPECT_THAT(changes, ::testing::Not(::testing::HasSubstr("credentialRef")));

  // Refusals leave Anna's entry as it was.
  struct Case {
    std::string name, extra;
    int status;
    std::string message;
  } cases[] = {
      {"not a list", R"(,"changes":{})", 400, "Modifiche presenza non valide"},
      {"not a change", R"(,"changes":[5])", 400, "Modifiche presenza non valide"},
      {"outside the project keys",
       R"(,"changes":[{"path":["revision"],"afterExists":true,"after":2}])", 400,
       "Percorso presenza non valido"},
      {"empty path", R"(,"changes":[{"path":[],"afterExists":true,"after":2}])", 400,
       "Percorso presenza non valido"},
      {"over the entry bound",
       R"(,"changes":[{"path":["description"],"afterExists":true,"after":")" +
           std::string(4194304, 'x') + "\"}]",
       413, "Bozza live troppo grande; salvare le modifiche prima di riprovare"},
      {"bad copy id", "", 400, "Identita copia locale non valida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer a = c.name == "bad copy id" ? PostBy(*agent_, ".x") : PostBy(*agent_, a_, c.extra);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(Text(At(Parse(a.body), {"error", "message"})), "\"" + c.message + "\"");
    json::Value after = Post(*bruno_, b_);
    EXPECT_EQ(Text(At(At(after, {"peers"}).Arr()[0], {"draft", "changes"})), changes);
  }
  // A copy of another shared project is refused.
  const std::string other = Create();
  const std::string other_version = Publish(other);
  const std::string foreign = CopyOf(other, other_version);
  HttpAnswer refused = PostBy(*agent_, foreign);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(CodeOf(refused), R"("checkout_ostrel_mismatch")");
}

// Nothing changed computes nothing again; a save, another copy's push or a new base do.
TEST_F(Presence, RecomputesOnlyWhatChanged) {
  const std::string draft =
      R"(,"changes":[{"path":["name"],"beforeExists":true,"afterExists":true,"after":"B"}])";
  Post(*bruno_, b_, draft);
  const std::string base = "/api/shared-projects/" + id_ + "/";
  struct Case {
    std::string name;
    std::function<void()> act;
    bool status, draft;
  } cases[] = {
      {"nothing changed", [] {}, false, false},
      {"a new draft", [] {}, false, true},
      {"Bruno saves",
       [&] {
         FakeProject p = *bruno_->Project(b_);
         json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
         doc.Obj().Set("description", json::Value::String("salvata da B"));
         p.metadata["project.json"] = *json::Write(doc);
         bruno_->PutProject(b_, p);
       },
       true, true},
      {"Anna pushes",
       [&] {
         Edit(a_, "name", "da A");
         EXPECT_EQ(Call("POST", base + "push", R"({"checkoutId":")" + a_ + "\"}").status, 200);
       },
       true, true},
      {"Bruno pulls: a new base",
       [&] {
         HttpAnswer p =
             o_.ProjectCall(*bruno_, "POST", base + "pull", R"({"checkoutId":")" + b_ + "\"}");
         EXPECT_EQ(p.status, 200) << p.body;
       },
       true, true},
  };
  std::string body = draft;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    if (c.name == "a new draft") body = R"(,"changes":[])";
    const uint64_t statuses = cache().statusComputations, drafts = cache().draftComputations;
    Post(*bruno_, b_, body);
    EXPECT_EQ(cache().statusComputations - statuses, c.status ? 1u : 0u);
    EXPECT_EQ(cache().draftComputations - drafts, c.draft ? 1u : 0u);
  }
  // A failed read or a refused draft leaves the memo as it was.
  const json::Value before = Post(*bruno_, b_, body);
  const uint64_t statuses = cache().statusComputations, drafts = cache().draftComputations;
  bruno_->On("projects.read", testsupport::FakeConnector::Behaviour::Fail("busy", "occupato"));
  EXPECT_NE(PostBy(*bruno_, b_, body).status, 200);
  bruno_->Clear("projects.read");
  EXPECT_EQ(PostBy(*bruno_, b_, R"(,"changes":{})").status, 400);
  EXPECT_EQ(Text(Post(*bruno_, b_, body)), Text(before));
  EXPECT_EQ(cache().statusComputations, statuses);
  EXPECT_EQ(cache().draftComputations, drafts);
}

// A status text of up to 8 MiB and a live draft text of up to 4 MiB are kept; one byte more is
// computed again on the next call. Bruno's saved description carries the status over its bound,
// his unsaved one the draft (whose entry then answers 413 either way).
TEST_F(Presence, TextsAreKeptUpToTheirBounds) {
  const std::string status_target = "/api/shared-projects/" + id_ + "/status?checkoutId=" + b_;
  auto save = [&](size_t n) {
    FakeProject p = *bruno_->Project(b_);
    json::Value doc = Parse(*p.metadata.at("project.json")).Clone();
    doc.Obj().Set("description", json::Value::String(std::string(n, 'd')));
    p.metadata["project.json"] = *json::Write(doc);
    bruno_->PutProject(b_, p);
  };
  auto status_bytes = [&] {
    HttpAnswer a = o_.ProjectCall(*bruno_, "GET", status_target);
    EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
    return json::Write(Parse(a.body), json::kCompact)->size();
  };
  auto draft = [&](size_t n) {
    return PostBy(*bruno_, b_,
                  R"(,"changes":[{"path":["description"],"afterExists":true,"after":")" +
                      std::string(n, 'u') + "\"}]");
  };
  auto draft_bytes = [&] {
    const json::Value peers = At(Post(*agent_, a_), {"peers"});
    EXPECT_EQ(peers.Arr().size(), 1u);
    return json::Write(At(peers.Arr()[0], {"draft", "changes"}), json::kCompact)->size();
  };
  // What each text holds besides the description, measured on a short one.
  save(10);
  const size_t status_rest = status_bytes() - 10;
  EXPECT_EQ(draft(10).status, 200);
  const size_t draft_rest = draft_bytes() - 10;

  struct Case {
    std::string name;
    bool status;  // else the draft
    size_t bytes;
    bool kept;
  } cases[] = {
      {"draft of 4 MiB", false, kPresenceDraftBytes, true},
      {"draft one byte over", false, kPresenceDraftBytes + 1, false},
      // Last: a status that is not kept computes again on every call, and its draft with it.
      {"status of 8 MiB", true, kPresenceStatusBytes, true},
      {"status one byte over", true, kPresenceStatusBytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status) {
      save(c.bytes - status_rest);
      const uint64_t before = cache().statusComputations;
      EXPECT_EQ(status_bytes(), c.bytes);
      EXPECT_EQ(status_bytes(), c.bytes);
      EXPECT_EQ(cache().statusComputations - before, c.kept ? 1u : 2u);
    } else {
      const uint64_t before = cache().draftComputations;
      EXPECT_EQ(draft(c.bytes - draft_rest).status, 413);
      EXPECT_EQ(draft(c.bytes - draft_rest).status, 413);
      EXPECT_EQ(cache().draftComputations - before, c.kept ? 1u : 2u);
    }
  }
}

// Decoded versions stay within 32 MiB, the least recently used giving way; a larger one is decoded
// but never kept. A kept version comes back as the same decoded source.
TEST(PresenceSources, StayWithinTheirBudget) {
  presenceReadCache cache([](const json::Value&) { return base::Status{}; });
  constexpr size_t kMiB = 1048576;
  auto version = [](char fill, size_t bytes) {
    sharedstore::sharedSource s;
    s.Project = json::Value::NewObject();
    s.Project.Obj().Set("id", json::Value::String("p"));
    s.Project.Obj().Set("description", json::Value::String(""));
    const size_t rest = sharedstore::SourceBytes(s)->size();
    s.Project.Obj().Set("description", json::Value::String(std::string(bytes - rest, fill)));
    std::string text = *sharedstore::SourceBytes(s);
    EXPECT_EQ(text.size(), bytes);
    return text;
  };
  std::map<char, std::string> bytes = {{'a', version('a', 12 * kMiB)},
                                       {'b', version('b', 12 * kMiB)},
                                       {'c', version('c', 12 * kMiB)},
                                       {'d', version('d', kPresenceSourceBytes)},
                                       {'e', version('e', kPresenceSourceBytes + 1)}};
  // Held, so that a source decoded anew never takes the address of one already given.
  std::map<char, std::shared_ptr<const sharedstore::sharedSource>> last;
  // Reads in order, each telling whether it found the version kept.
  struct Step {
    char version;
    bool kept;
  } steps[] = {{'a', false}, {'b', false}, {'a', true},    // a and b fit
               {'c', false}, {'a', true},  {'b', false},   // c pushed b out, then b pushed c
               {'c', false},                               // and c pushed a
               {'e', false}, {'e', false}, {'b', true},    // too large: nothing given way
               {'d', false}, {'d', true},  {'c', false}};  // exactly 32 MiB: kept alone
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.version));
    const std::string& text = bytes.at(s.version);
    auto got = cache.source("p", sharedstore::VersionOf(text), text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(last[s.version] == *got, s.kept);
    last[s.version] = *got;
  }
  // A version that is not the digest of its bytes is refused.
  auto bad = cache.source("p", sharedstore::VersionOf(bytes.at('a')), bytes.at('b'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, kMsgSharedSnapshotCorrupt);
}

// The ninth memo key gives way to the least recently used; its editor gets the same answer again.
TEST_F(Presence, NinthMemoEvictsTheLeastRecentlyUsed) {
  std::vector<std::string> copies;
  for (int i = 0; i < 8; ++i) copies.push_back(CopyOf(id_, version_));
  Post(*agent_, a_);
  std::map<std::string, std::string> first;
  auto status = [&](const std::string& copy) {
    HttpAnswer a = Call("GET", "/api/shared-projects/" + id_ + "/status?checkoutId=" + copy);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  };
  // a_ holds one memo already.
  for (int i = 0; i < 7; ++i) first[copies[i]] = status(copies[i]);
  struct Step {
    int copy;  // -1: a_
    bool computed;
  } steps[] = {{0, false}, {-1, false}, {7, true}, {1, true}, {0, false}, {2, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.copy);
    const std::string copy = s.copy < 0 ? a_ : copies[s.copy];
    const uint64_t before = cache().statusComputations;
    const std::string body = status(copy);
    EXPECT_EQ(cache().statusComputations - before, s.computed ? 1u : 0u);
    if (first.contains(copy)) {
      EXPECT_EQ(body, first[copy]);
    }
  }
}

// Editors polling at once always find each other and never wait on each other for ever.
TEST_F(Presence, ManyEditorsPollingAtOnce) {
  struct Editor {
    testsupport::FakeConnector* agent;
    std::string copy;
  };
  const Editor editors[] = {{agent_.get(), a_}, {bruno_.get(), b_}, {carla_.get(), a_}};
  for (const Editor& e : editors) Post(*e.agent, e.copy);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const Editor& e = editors[t % 3];
      for (int i = 0; i < 8; ++i) {
        HttpAnswer a =
            t % 2 ? PostBy(*e.agent, e.copy)
                  : o_.ProjectCall(*e.agent, "GET",
                                   "/api/shared-projects/" + id_ + "/status?checkoutId=" + e.copy);
        if (a.status != 200) ++bad;
        if (t % 2 && a.status == 200 && Names(Parse(a.body)).size() != 2) ++bad;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace app
