#include "app/shared/shared_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/services/history_restore.h"
#include "app/services/shared_projects.h"
#include "app/testing/access.h"
#include "app/testing/compilers.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/platform/root.h"
#include "core/sharedstore/store.h"
#include "tests/support/httpclient.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::Catalog;
using testing::Compiler;
using testing::LiveOstrel;
using testing::Parse;
using testing::Text;
using testsupport::FakeProject;
using testsupport::HttpAnswer;
using testsupport::IsOk;

// The member at `keys` of `v`; null when missing.
json::Value At(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (std::string_view k : keys) {
    at = json::MemberOf(at, k);
    if (at == nullptr) return json::Value();
  }
  return *at;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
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
      {"not built yet", "POST", "/api/shared-projects/p1/push", "{}", 501, ""},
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

}  // namespace
}  // namespace app
