/*
 * Tests the whole-project sub-paths of a local project: the gzip tar export, its member order and
 * its failure modes, an export fed back through import, and the "toolchain" and "save-as" POSTs.
 * Whole builds a project through the route, then reshapes the fake Connector's copy of it. Change
 * adds readers of the stored and loaded document, plus a table check that a refused request never
 * reaches a given Connector operation. Members unpacks an exported body so tests can compare
 * names, modes and contents.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/projects/history_transfer.h"
#include "app/projects/project_archive.h"
#include "app/projects/project_copy.h"
#include "app/services/api/reply.h"
#include "app/services/projects/project_source.h"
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

// One regular member of an exported archive, as Members reads it.
struct Member {
  std::string name;
  int64_t mode;
  std::string content;
};

// The members of an exported archive; fails the test when it is not a whole archive.
std::vector<Member> Members(const std::string& gz) {
  std::vector<Member> out;
  // The whole body is gunzipped at once, up to 64 << 20 bytes, so a stream cut short fails here.
  auto tar_bytes = archive::Gunzip(gz, 64 << 20);
  EXPECT_TRUE(tar_bytes.has_value());
  if (!tar_bytes) return out;
  size_t at = 0;
  archive::TarReader tar([&](char* p, size_t n) -> base::Result<size_t> {
    // Serves the buffer in order; once it is used up, every read returns 0.
    n = std::min(n, tar_bytes->size() - at);
    std::copy_n(tar_bytes->data() + at, n, p);
    at += n;
    return n;
  });
  while (true) {
    auto h = tar.Next();
    EXPECT_TRUE(h.has_value());
    // Stops at the archive's end, or at a read error, which the EXPECT above has already reported.
    if (!h || !*h) break;
    std::string content;
    EXPECT_TRUE(base::ReadUpTo(tar.Content(), 64 << 20, content).has_value());
    // The export writes only regular files.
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
    // The project is made through the route, then its copy in the fake Connector is changed and
    // put back.
    HttpAnswer a = Call("POST", "/api/projects", R"({"name":"Linea 1","directory":"C:/P/a"})");
    ASSERT_EQ(a.status, 201) << a.body;
    id_ = json::TextMember(Parse(a.body).Find("project"), "id");
    auto p = agent_->Project(id_);
    ASSERT_TRUE(p);
    image_ = base::RandomBytes(100000);  // does not compress: the export streams past its hold
    const std::string media = base::NewUUID(), twin = base::NewUUID();
    // Two catalog records share the thumbnail t.png, so the export takes it once, after a.png and
    // before b.png.
    p->metadata["media/index.json"] =
        R"([{"id":")" + media + R"(","filename":"a.png","thumbnailFilename":"t.png","sha256":")" +
        base::Sha256Hex(image_) + R"("},{"id":")" + twin +
        R"(","filename":"b.png","thumbnailFilename":"t.png","sha256":")" + base::Sha256Hex("b") +
        R"("}])";
    p->files["media/a.png"] = image_;
    p->files["media/b.png"] = "b";
    p->files["media/t.png"] = "t";
    // The catalog does not name it, so no export takes it.
    p->files["media/unlisted.png"] = "u";
    p->files["history/compiler-1.json"] = "{}";
    // The export's revisions.json comes from the history export instead, since snapshot files
    // under history/ are taken only when they are not portable.
    p->files["history/revisions.json"] = "stale";  // never taken from the snapshot
    // The export asks the Connector for a history export only with this backend.
    p->historyBackend = "git";
    agent_->PutProject(id_, *p);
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
  // The expected order: the three metadata documents; then each catalog record's file and
  // thumbnail, each name once; then the snapshot's non-portable history files; then the history
  // export.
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
  // media/a.png, the 100000 random bytes, must arrive whole.
  EXPECT_EQ(members[3].content, image_);
  // revisions.json from the history export, not the snapshot's "stale" one.
  EXPECT_EQ(members.back().content, "{}");
  // The taken history export is dropped exactly once.
  EXPECT_THAT(agent_->HistoryDrops(), ::testing::ElementsAre("export-" + id_));
}

TEST_F(Whole, ExportWithoutGitHistoryHasNoPortableMembers) {
  auto p = agent_->Project(id_);
  p->historyBackend = "";
  agent_->PutProject(id_, *p);
  HttpAnswer a = Call("GET", "/api/projects/" + id_ + "/export");
  ASSERT_EQ(a.status, 200);
  // Without a history export, the snapshot's compiler record is the last member.
  EXPECT_EQ(Names(Members(a.body)).back(), "history/compiler-1.json");
  EXPECT_TRUE(agent_->HistoryDrops().empty());
  for (const std::string& op : agent_->Operations()) EXPECT_NE(op, "projects.historyExport");
}

TEST_F(Whole, InvalidHistoryExportsAnswerBeforeTheArchive) {
  // files(n) gives n packs named with a five-digit index, then revisions.json, so n + 1 files:
  // files(256) is the "257 files" case.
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
  // A refused history export answers 500 instead of the archive, since the export is taken before
  // the status is written.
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
      // Seven members come from the snapshot: the three metadata documents, a.png, t.png, b.png
      // and compiler-1.json. For example, 257 history files give 264 members.
      EXPECT_EQ(Members(a.body).size(), 7 + c.files.size());
    }
  }
  // Only an export that was taken is dropped.
  EXPECT_EQ(agent_->HistoryDrops().size(), 1u);
}

TEST_F(Whole, LateFailuresCutTheExportShort) {
  // Answers each history chunk request with `data`, base64-encoded under "data".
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
  // "packs" is one byte longer than the pack "pack", "kcap" has the same length with other bytes,
  // and 262145 is one byte more than 1 << 18.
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
    // The status and the images went out before the history members, so a late failure leaves a
    // long body that is not a whole gzip stream.
    EXPECT_GT(a.body.size(), image_.size() / 2);  // the images went out first
    EXPECT_FALSE(archive::Gunzip(a.body, 64 << 20).has_value());
    // The history export is dropped on failure too.
    EXPECT_EQ(agent_->HistoryDrops().size(), drops + 1);
  }
}

TEST_F(Whole, ExportThenImportGivesTheSameFilesAndHistory) {
  // The history export is a portable history of this very document, so the import's restore and
  // identity checks pass.
  const FakeProject before = *agent_->Project(id_);
  std::vector<std::pair<std::string, std::string>> history;
  for (auto& m : testing::HistoryOf(id_, *before.metadata.at("project.json"))) {
    history.emplace_back(m.name, m.content);
  }
  agent_->SetHistoryExport(id_, history);
  HttpAnswer exported = Call("GET", "/api/projects/" + id_ + "/export");
  ASSERT_EQ(exported.status, 200);
  // Forgotten before the import, which brings the project back under the same id.
  ASSERT_EQ(Call("POST", "/api/projects/" + id_ + "/forget", "{}").status, 204);
  // The import's default folder now lies under "C:/P".
  agent_->On("projects.browse", Behaviour::Answer([](const json::Value&) {
               return base::Result<json::Value>(Parse(R"({"path":"C:/P"})"));
             }));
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
  // Every history member comes back as a file of the imported project.
  for (const auto& [name, content] : history) EXPECT_EQ(after.files.at(name), content) << name;
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The compiler change and save-as run on the project of Whole.
class Change : public Whole {
 protected:
  // The stored document of the project.
  json::Value Stored() { return Parse(*agent_->Project(id_)->metadata.at("project.json")); }
  // The project's record of the Connector as GET gives it to the editor.
  json::Value Loaded() {
    HttpAnswer a = Call("GET", "/api/projects/" + id_);
    EXPECT_EQ(a.status, 200);
    // Parses the body twice, and gives a default-built Value when "project" is missing.
    return Parse(a.body).Obj().Find("project") ? *Parse(a.body).Find("project") : json::Value();
  }
  // A request the route refuses before it writes: its status and error code ("" for any).
  struct Refusal {
    std::string what;
    std::string body;
    int status;
    // An empty code skips the code check, for refusals whose code the test leaves open.
    std::string code;
  };
  // POSTs each refusal to the sub-path `sub`; none may reach the Connector operation `never`.
  void ExpectRefusals(std::string_view sub, std::span<const Refusal> cases, std::string never) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      // Calls are cleared for each case, so `never` is checked against this request alone.
      agent_->ClearCalls();
      HttpAnswer a = Call("POST", "/api/projects/" + id_ + "/" + std::string(sub), c.body);
      EXPECT_EQ(a.status, c.status) << a.body;
      if (!c.code.empty()) {
        EXPECT_EQ(json::TextMember(Parse(a.body).Find("error"), "code"), c.code);
      }
      for (const std::string& op : agent_->Operations()) EXPECT_NE(op, never);
    }
  }
};

// A catalog entry of compiler `version` with digest `digest` and a text protocol.
json::Value Entry(std::string version, char digest, bool available = true,
                  std::string target = "web-linux-amd64") {
  // The digest is 64 copies of `digest`: a request naming 64 'b's matches an entry built with 'b'.
  json::Value e = testing::Compiler("vorn-quenn", version);
  e.Obj().Set("digest", json::Value::String(std::string(64, digest)));
  e.Obj().Set("available", json::Value::Bool(available));
  e.Obj().Set("protocolVersion", json::Value::String("3"));
  e.Obj().Set("target", json::Value::String(target));
  return e;
}

TEST_F(Change, CompilerChangeChecksInOrder) {
  json::Value old_format = Entry("3.0.0", 'f');
  old_format.Obj().Set("supportedProjectFormats", Parse("[2]"));
  json::Value numeric_protocol = Entry("1.7.0", 'd');
  numeric_protocol.Obj().Set("protocolVersion", json::Value::Int(3));
  json::Value numeric_version = Entry("1.8.0", '9');
  numeric_version.Obj().Set("version", json::Value::Int(18));
  // Digest 'b' names both an unavailable 2.0.0 and an available 1.5.0. The next test shows that
  // the change writes 1.5.0.
  agent_->SetToolchains(testing::Catalog({Entry("2.0.0", 'b', false), Entry("1.5.0", 'b'),
                                          Entry("1.6.0", 'e', true, "web-linux-arm64"), old_format,
                                          numeric_protocol, numeric_version}));
  const std::string b(64, 'b');
  // Each case gets past the checks listed before it. A text revision and a wrong one conflict
  // first, then come the digest's form, whether it is known, the expected lock and the project
  // format.
  const Refusal cases[] = {
      {"revision as text", R"({"revision":"0","digest":")" + b + R"("})", 409,
       "project_revision_conflict"},
      {"other revision", R"({"revision":1,"digest":")" + b + R"("})", 409,
       "project_revision_conflict"},
      {"upper-case digest", R"({"revision":0,"digest":")" + std::string(64, 'B') + R"("})", 400,
       "invalid_toolchain_digest"},
      {"unknown digest", R"({"revision":0,"digest":")" + std::string(64, 'c') + R"("})", 404,
       "toolchain_unavailable"},
      {"null expected lock", R"({"revision":0,"digest":")" + b + R"(","expectedLock":null})", 400,
       "invalid_historical_toolchain"},
      {"empty expected protocol",
       R"({"revision":0,"digest":")" + b +
           R"(","expectedLock":{"id":"vorn-quenn","version":"1.5.0","target":"web-linux-amd64",)"
           R"("digest":")" +
           b + R"(","protocolVersion":""}})",
       409, "historical_toolchain_mismatch"},
      {"project format unsupported", R"({"revision":0,"digest":")" + std::string(64, 'f') + R"("})",
       409, "toolchain_upgrade_unavailable"},
      // A lock no revision can keep would leave a project that can never be published.
      {"protocol as a number", R"({"revision":0,"digest":")" + std::string(64, 'd') + R"("})", 409,
       "toolchain_catalog_invalid"},
      {"version as a number", R"({"revision":0,"digest":")" + std::string(64, '9') + R"("})", 409,
       "toolchain_catalog_invalid"},
      // An entry of another target would write a project the server refuses from then on.
      {"document the server would refuse",
       R"({"revision":0,"digest":")" + std::string(64, 'e') + R"("})", 400, ""},
  };
  ExpectRefusals("toolchain", cases, "projects.commit");
}

TEST_F(Change, CompilerChangeWritesTheLockAndTheChangeRecord) {
  // Both entries share a digest, and the lock written names 1.5.0, the available entry.
  agent_->SetToolchains(testing::Catalog({Entry("2.0.0", 'b', false), Entry("1.5.0", 'b')}));
  struct Case {
    std::string what;
    bool had_lock;
    std::string backend;
  };
  const Case cases[] = {
      {"with a lock", true, ""},
      {"without a lock", false, ""},
      {"with Git history", true, "git"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProject p = *agent_->Project(id_);
    if (!c.had_lock) p.metadata.erase("toolchain.lock");
    p.historyBackend = c.backend;
    // Drops the compiler records an earlier case wrote, so the new one is the only record besides
    // compiler-1.json.
    for (auto it = p.files.begin(); it != p.files.end();) {
      it = it->first.starts_with("history/compiler-") && it->first != "history/compiler-1.json"
               ? p.files.erase(it)
               : std::next(it);
    }
    agent_->PutProject(id_, p);
    const json::Value before = Stored();
    const int64_t revision = number(before.Find("revision")).value;
    // "null" when the project had no lock, which the record must then carry as its toolchainLock.
    const std::string lock = c.had_lock ? *p.metadata.at("toolchain.lock") : "null";
    HttpAnswer a = Call("POST", "/api/projects/" + id_ + "/toolchain",
                        R"({"revision":)" + std::to_string(revision) + R"(,"digest":")" +
                            std::string(64, 'b') +
                            R"(","expectedLock":{"id":"vorn-quenn","version":"1.5.0",)"
                            R"("target":"web-linux-amd64","digest":")" +
                            std::string(64, 'b') + R"(","protocolVersion":"3"}})");
    ASSERT_EQ(a.status, 200) << a.body;
    const json::Value after = Stored();
    EXPECT_EQ(number(after.Find("revision")).value, revision + 1);
    EXPECT_EQ(Text(*after.Find("toolchain")),
              R"({"id":"vorn-quenn","target":"web-linux-amd64","version":"1.5.0"})");
    // The lock is written with its keys sorted and formatVersion 1, whether or not the project had
    // a lock before.
    EXPECT_EQ(*agent_->Project(id_)->metadata.at("toolchain.lock"),
              R"({"digest":")" + std::string(64, 'b') +
                  R"(","formatVersion":1,"id":"vorn-quenn","protocolVersion":"3",)"
                  R"("target":"web-linux-amd64","version":"1.5.0"})");
    std::vector<std::string> records;
    const FakeProject changed = *agent_->Project(id_);
    for (const auto& [name, content] : changed.files) {
      if (name.starts_with("history/compiler-") && name != "history/compiler-1.json") {
        records.push_back(content);
      }
    }
    // With Git history, no compiler record file is written.
    if (c.backend == "git") {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    // The record keeps the lock and the document from before the change.
    EXPECT_EQ(Text(*Parse(records[0]).Find("toolchainLock")), Text(Parse(lock)));
    EXPECT_EQ(Text(*Parse(records[0]).Find("project")), Text(before));
  }
}

TEST_F(Change, SaveAsChecksInOrder) {
  json::Value loaded = Loaded();
  // Each body starts from the document as GET loaded it, named "Copia" in "C:/P/copia", then
  // `change` alters it.
  auto body = [&](std::function<void(json::Value&)> change) {
    json::Value b = json::Value::NewObject();
    b.Obj().Set("project", loaded.Clone());
    b.Obj().Set("name", json::Value::String("Copia"));
    b.Obj().Set("directory", json::Value::String("C:/P/copia"));
    change(b);
    return Text(b);
  };
  auto in_project = [&](std::string_view key, json::Value v) {
    return body([key, v](json::Value& b) { b.Find("project")->Obj().Set(key, v); });
  };
  auto named = [&](std::string name) {
    return body([name](json::Value& b) { b.Obj().Set("name", json::Value::String(name)); });
  };
  // The document's identity and revision are checked first, then its validity, then the name and
  // the folder.
  const Refusal cases[] = {
      {"no project", R"({"name":"Copia","directory":"C:/P/copia"})", 409,
       "project_revision_conflict"},
      {"other project", in_project("id", json::Value::String("other")), 409,
       "project_revision_conflict"},
      {"other revision", in_project("revision", json::Value::Int(3)), 409,
       "project_revision_conflict"},
      {"invalid document", in_project("lines", json::Value::String("x")), 400, ""},
      {"name of 201 bytes", named(std::string(201, 'n')), 400, "project_copy_destination_required"},
      {"blank name", named(" \t "), 400, "project_copy_destination_required"},
      {"name the project rule trims away", named("\xEF\xBB\xBF"), 400,
       "project_copy_destination_required"},
      {"no folder", body([](json::Value& b) { b.Obj().Set("directory", json::Value()); }), 400,
       "project_copy_destination_required"},
  };
  ExpectRefusals("save-as", cases, "projects.create");
  // A name of 200 bytes is accepted where 201 bytes are refused.
  HttpAnswer a = Call("POST", "/api/projects/" + id_ + "/save-as", named(std::string(200, 'n')));
  EXPECT_EQ(a.status, 201) << a.body;
}

TEST_F(Change, SaveAsCopiesImagesAndHistoryUnderANewIdentity) {
  FakeProject p = *agent_->Project(id_);
  json::Value stored = Stored();
  // One link names this project exactly. The other names an id with "0" appended and must stay as
  // it is.
  stored.Obj().Set(
      "description",
      json::Value::String("/api/projects/" + id_ + "/media/x /api/projects/" + id_ + "0/media/y"));
  // Although the stored document has no runtimeProjectId, the copy gets this project's id as one.
  stored.Obj().Erase("runtimeProjectId");
  p.metadata["project.json"] = Text(stored);
  // Checkout text of the original, which the copy must not carry.
  p.metadata["checkout.json"] = R"({"sharedProjectId":"s"})";
  agent_->PutProject(id_, p);
  json::Value body = json::Value::NewObject();
  body.Obj().Set("project", Loaded());
  // Blanks around the name are trimmed, so the copy is named "Copia".
  body.Obj().Set("name", json::Value::String("  Copia  "));
  body.Obj().Set("directory", json::Value::String("C:/P/copia"));

  HttpAnswer a = Call("POST", "/api/projects/" + id_ + "/save-as", Text(body));
  ASSERT_EQ(a.status, 201) << a.body;
  const std::string copy_id(json::TextMember(Parse(a.body).Find("project"), "id"));
  ASSERT_NE(copy_id, id_);
  auto copy = agent_->Project(copy_id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->path, "C:/P/copia");
  const json::Value doc = Parse(*copy->metadata.at("project.json"));
  EXPECT_EQ(json::TextMember(doc, "name"), "Copia");
  EXPECT_EQ(json::TextMember(doc, "runtimeProjectId"), id_);
  // The copy starts again at revision 0.
  EXPECT_EQ(Text(*doc.Find("revision")), "0");
  EXPECT_EQ(json::TextMember(doc, "description"),
            "/api/projects/" + copy_id + "/media/x /api/projects/" + id_ + "0/media/y");
  EXPECT_FALSE(copy->metadata.at("checkout.json"));
  EXPECT_EQ(copy->metadata.at("media/index.json"), p.metadata.at("media/index.json"));
  // Every snapshot file comes across except revisions.json, which the history export replaces.
  for (const auto& [name, content] : p.files) {
    if (name != "history/revisions.json") {
      EXPECT_EQ(copy->files.at(name), content) << name;
    }
  }
  for (const auto& [name, content] : history_) EXPECT_EQ(copy->files.at(name), content) << name;
  // The commit names the original as the history's source, and the export taken for it is dropped
  // once.
  EXPECT_EQ(agent_->LastCommit()->historySourceId, id_);
  EXPECT_THAT(agent_->HistoryDrops(), ::testing::ElementsAre("export-" + id_));
  EXPECT_EQ(*agent_->Project(id_)->metadata.at("project.json"), Text(stored));  // unchanged

  // A second save-as whose commit fails answers 409 and names the copy's folder.
  agent_->On("projects.commit", Behaviour::Fail("disk_full", "disco pieno"));
  a = Call("POST", "/api/projects/" + id_ + "/save-as", Text(body));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(json::TextMember(Parse(a.body).Find("error"), "code"), kCodeCopyIncomplete);
  EXPECT_EQ(json::TextMember(Parse(a.body).Find("error"), "path"), "C:/P/copia");
}

}  // namespace
}  // namespace app
