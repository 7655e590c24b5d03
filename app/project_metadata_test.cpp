/*
 * Tests the project export route end to end against a fake Connector. Whole creates a project
 * through the API, then fills in its metadata, media and history files and a history export. Each
 * test fetches /export and unpacks the gzip tar with Members to check member order, modes and
 * contents. The tests also cover invalid history exports refused before anything is sent, late
 * failures that leave a truncated archive, and an import of the export that reproduces the
 * project.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/history_transfer.h"
#include "app/project_archive.h"
#include "app/project_copy.h"
#include "app/reply.h"
#include "app/testing/archives.h"
#include "app/testing/local_projects.h"
#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/json/member.h"

namespace app {
namespace {

using testing::Parse;
using testing::Text;
using testsupport::FakeProject;
using testsupport::HttpAnswer;
using Behaviour = testsupport::FakeConnector::Behaviour;

struct Member {
  std::string name;
  int64_t mode;
  std::string content;
};

// The members of an exported archive; fails the test when it is not a whole archive.
std::vector<Member> Members(const std::string& gz) {
  std::vector<Member> out;
  // 64 MiB bounds both the unzipped archive and each member read below.
  auto tar_bytes = archive::Gunzip(gz, 64 << 20);
  EXPECT_TRUE(tar_bytes.has_value());
  if (!tar_bytes) return out;
  size_t at = 0;
  archive::TarReader tar([&](char* p, size_t n) -> base::Result<size_t> {
    // Copies from the unzipped bytes at `at`, returning 0 once they are used up, which ends the
    // archive.
    n = std::min(n, tar_bytes->size() - at);
    std::copy_n(tar_bytes->data() + at, n, p);
    at += n;
    return n;
  });
  while (true) {
    auto h = tar.Next();
    EXPECT_TRUE(h.has_value());
    // Stops on a read error or at the end of the archive, where Next yields an empty header.
    if (!h || !*h) break;
    std::string content;
    EXPECT_TRUE(base::ReadUpTo(tar.Content(), 64 << 20, content).has_value());
    EXPECT_EQ((*h)->type, archive::kTypeRegular);
    out.push_back({(*h)->name, (*h)->mode, std::move(content)});
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Member>& members) {
  std::vector<std::string> names;
  for (const Member& m : members) names.push_back(m.name);
  return names;
}

class Whole : public testing::LocalProjects {
 protected:
  // A new project through the route, with images, a compiler change record and, in the
  // Connector's history export, a portable history.
  void SetUp() override {
    HttpAnswer a = Call("POST", "/api/projects", R"({"name":"Linea 1","directory":"C:/P/a"})");
    ASSERT_EQ(a.status, 201) << a.body;
    id_ = json::TextMember(Parse(a.body).Find("project"), "id");
    auto p = agent_->Project(id_);
    ASSERT_TRUE(p);
    // Random bytes do not compress, so the gzip output grows past whatever the writer holds back
    // and reaches the client before any later failure; LateFailuresCutTheExportShort relies on
    // this.
    image_ = base::RandomBytes(100000);  // does not compress: the export streams past its hold
    const std::string media = base::NewUUID(), twin = base::NewUUID();
    // Both records name t.png as their thumbnail, giving the duplicate the export must write once;
    // unlisted.png is stored but absent from the catalog.
    p->metadata["media/index.json"] =
        R"([{"id":")" + media + R"(","filename":"a.png","thumbnailFilename":"t.png","sha256":")" +
        base::Sha256Hex(image_) + R"("},{"id":")" + twin +
        R"(","filename":"b.png","thumbnailFilename":"t.png","sha256":")" + base::Sha256Hex("b") +
        R"("}])";
    p->files["media/a.png"] = image_;
    p->files["media/b.png"] = "b";
    p->files["media/t.png"] = "t";
    p->files["media/unlisted.png"] = "u";
    p->files["history/compiler-1.json"] = "{}";
    p->files["history/revisions.json"] = "stale";  // never taken from the snapshot
    p->historyBackend = "git";
    agent_->PutProject(id_, *p);
    // The transfer supplies the pack and the manifest, which come last in the archive.
    history_ = {{"history/revisions-00000.gitpack", "pack"}, {"history/revisions.json", "{}"}};
    agent_->SetHistoryExport(id_, history_);
  }

  std::string id_;
  std::string image_;
  std::vector<std::pair<std::string, std::string>> history_;
};

TEST_F(Whole, ExportWritesTheMembersInOrderOnceEach) {
  HttpAnswer a = Call("GET", "/api/projects/" + id_ + "/export");
  ASSERT_EQ(a.status, 200) << a.error;
  EXPECT_EQ(a.Header("Content-Type"), "application/gzip");
  EXPECT_EQ(a.Header("Content-Disposition"),
            "attachment; filename=\"vorn-project-" + id_ + ".tar.gz\"");
  std::vector<Member> members = Members(a.body);
  // Traced order: the three metadata documents, then a.png and t.png from the first record, then
  // b.png from the second (its t.png is already in), then compiler-1.json from the snapshot, then
  // the two transfer files.
  EXPECT_THAT(
      Names(members),
      ::testing::ElementsAre("project.json", "toolchain.lock", "media/index.json", "media/a.png",
                             "media/t.png", "media/b.png", "history/compiler-1.json",
                             "history/revisions-00000.gitpack", "history/revisions.json"));
  auto p = agent_->Project(id_);
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.mode, 0600);
    if (p->metadata.contains(m.name)) {
      EXPECT_EQ(m.content, p->metadata.at(m.name));
    }
  }
  // Member 3 is a.png, so the incompressible image survives the round trip byte for byte.
  EXPECT_EQ(members[3].content, image_);
  EXPECT_EQ(members.back().content, "{}");
  // The history export is dropped once, under "export-" and the project identifier.
  EXPECT_THAT(agent_->HistoryDrops(), ::testing::ElementsAre("export-" + id_));
}

// With no history backend no export is asked of the Connector and none is dropped, so the
// snapshot's compiler record is the last member.
TEST_F(Whole, ExportWithoutGitHistoryHasNoPortableMembers) {
  auto p = agent_->Project(id_);
  p->historyBackend = "";
  agent_->PutProject(id_, *p);
  HttpAnswer a = Call("GET", "/api/projects/" + id_ + "/export");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Names(Members(a.body)).back(), "history/compiler-1.json");
  EXPECT_TRUE(agent_->HistoryDrops().empty());
  for (const std::string& op : agent_->Operations()) EXPECT_NE(op, "projects.historyExport");
}

TEST_F(Whole, InvalidHistoryExportsAnswerBeforeTheArchive) {
  auto files = [](size_t n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < n; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "history/revisions-%05zu.gitpack", i);
      out.emplace_back(name, "p");
    }
    out.emplace_back("history/revisions.json", "{}");
    return out;
  };
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
  };
  // files(256) gives 256 packs plus a manifest, 257 files, which are accepted; files(257) gives
  // 258, which are refused with 500 before any header. The drop count of 1 after the loop, with
  // two cases answering 200, shows that the empty export adds no drop.
  const Case cases[] = {
      {"257 files", files(256), 200},
      {"258 files", files(257), 500},
      {"no manifest", {{"history/revisions-00000.gitpack", "p"}}, 500},
      {"a file twice", {{"history/revisions.json", "{}"}, {"history/revisions.json", "{}"}}, 500},
      {"not a history file", {{"history/revisions.json", "{}"}, {"media/a.png", "x"}}, 500},
      {"an empty file", {{"history/revisions.json", ""}}, 500},
      {"nothing to export", {}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    agent_->SetHistoryExport(id_, c.files);
    HttpAnswer a = Call("GET", "/api/projects/" + id_ + "/export");
    EXPECT_EQ(a.status, c.status);
    if (c.status == 500) {
      EXPECT_EQ(a.body, ErrorBody(kCodeOperationFailed, kMsgOperationFailed));
    } else {
      // Seven members come from the snapshot: three documents, three images and the compiler
      // record. Every history file comes on top, so the empty export gives seven.
      EXPECT_EQ(Members(a.body).size(), 7 + c.files.size());
    }
  }
  // Only an export that was taken is dropped.
  EXPECT_EQ(agent_->HistoryDrops().size(), 1u);
}

TEST_F(Whole, LateFailuresCutTheExportShort) {
  // Fakes a historyExportChunk answer carrying `data` as base64.
  auto chunk = [](std::string data) {
    return Behaviour::Answer([data](const json::Value&) {
      json::Value v = json::Value::NewObject();
      v.Obj().Set("data", json::Value::String(base::Base64Encode(data)));
      return base::Result<json::Value>(v);
    });
  };
  struct Case {
    std::string what;
    Behaviour chunk;
  };
  // Each case spoils the pack read after the status was sent: a Connector failure, an empty piece,
  // a piece longer than the file, different bytes of the same length, or a piece one byte over
  // 262144.
  const Case cases[] = {
      {"Connector failure", Behaviour::Fail("gone", "gone")},
      {"empty piece", chunk("")},
      {"piece past the file", chunk("packs")},
      {"piece of other bytes", chunk("kcap")},
      {"piece over the chunk size", chunk(std::string(262145, 'p'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    agent_->On("projects.historyExportChunk", c.chunk);
    const size_t drops = agent_->HistoryDrops().size();
    HttpAnswer a = Call("GET", "/api/projects/" + id_ + "/export");
    // More than half the image bytes arrived, showing the media was streamed before the abort.
    EXPECT_GT(a.body.size(), image_.size() / 2);  // the images went out first
    EXPECT_FALSE(archive::Gunzip(a.body, 64 << 20).has_value());
    // Even a cut-short export drops its history export, once per attempt.
    EXPECT_EQ(agent_->HistoryDrops().size(), drops + 1);
  }
}

TEST_F(Whole, ExportThenImportGivesTheSameFilesAndHistory) {
  const FakeProject before = *agent_->Project(id_);
  std::vector<std::pair<std::string, std::string>> history;
  // The history export is replaced with the history testing::HistoryOf builds for this project, so
  // the import has a real history to restore.
  for (auto& m : testing::HistoryOf(id_, *before.metadata.at("project.json"))) {
    history.emplace_back(m.name, m.content);
  }
  agent_->SetHistoryExport(id_, history);
  HttpAnswer exported = Call("GET", "/api/projects/" + id_ + "/export");
  ASSERT_EQ(exported.status, 200);
  // The project is forgotten, and the fake answers browse with a folder so the import has
  // somewhere to put the project.
  ASSERT_EQ(Call("POST", "/api/projects/" + id_ + "/forget", "{}").status, 204);
  agent_->On("projects.browse", Behaviour::Answer([](const json::Value&) {
               return base::Result<json::Value>(Parse(R"({"path":"C:/P"})"));
             }));
  // The exported gzip goes back in unchanged as the import body.
  HttpAnswer imported = Call("POST", "/api/projects/import", exported.body, "application/gzip");
  ASSERT_EQ(imported.status, 201) << imported.body;
  const FakeProject after = *agent_->Project(id_);
  for (const char* name : {"project.json", "toolchain.lock", "media/index.json"}) {
    EXPECT_EQ(after.metadata.at(name), before.metadata.at(name)) << name;
  }
  // Images that the catalog does not name, and the snapshot's own portable files, stay behind.
  EXPECT_FALSE(after.files.contains("media/unlisted.png"));
  for (const char* name :
       {"media/a.png", "media/b.png", "media/t.png", "history/compiler-1.json"}) {
    EXPECT_EQ(after.files.at(name), before.files.at(name)) << name;
  }
  for (const auto& [name, content] : history) EXPECT_EQ(after.files.at(name), content) << name;
}

}  // namespace
}  // namespace app
