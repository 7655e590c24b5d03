/*
 * Posts archives to "/api/projects/import" through the LocalProjects fixture. It checks the reply,
 * what the fake Connector (agent_) stored and which operations it saw. Archives are built as
 * member lists, and a valid history comes from HistoryOf. Every test also checks that no
 * "project-import-" folder stays in the server's cache.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/projects/project_archive.h"
#include "app/services/api/reply.h"
#include "app/testing/archives.h"
#include "app/testing/local_projects.h"
#include "core/json/member.h"
#include "core/projecthistory/revision.h"
#include "core/projecthistory/store.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

using testing::ArchiveMember;
using testing::ArchiveOf;
using testing::HistoryOf;
using testing::Parse;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;
using testsupport::IsOk;
using Behaviour = FakeConnector::Behaviour;

class Import : public testing::LocalProjects {
 protected:
  // The default folder comes from this browse answer: the tests expect "D:/Progetti/" + id, with
  // the trailing backslash gone.
  Import() : project_(testing::NewProjectTexts()) {
    agent_->On("projects.browse", Behaviour::Answer([](const json::Value&) {
                 return base::Result<json::Value>(Parse(R"({"path":"D:/Progetti\\"})"));
               }));
  }

  // The gzip type makes the route read the body as the archive itself, not as a form.
  HttpAnswer Post(const std::string& archive) {
    return Call("POST", "/api/projects/import", archive, "application/gzip");
  }
  // The project document and its lock always come first, then `more` in its given order.
  std::vector<ArchiveMember> Base(std::vector<ArchiveMember> more = {}) const {
    std::vector<ArchiveMember> all = {{"project.json", project_.document},
                                      {"toolchain.lock", project_.lock}};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // The project's compiler lock with `member` in place of its "protocolVersion" member, or
  // without it when `member` is empty.
  std::string LockWith(std::string_view member,
                       std::string_view replaced = R"("protocolVersion":"3")") const {
    std::string lock = project_.lock;
    const size_t at = lock.find(replaced);
    // A lock without `replaced` fails the test and is returned unchanged.
    EXPECT_NE(at, std::string::npos) << lock;
    if (at == std::string::npos) return lock;
    size_t n = replaced.size();
    // Removing a member also removes the comma after it, so the JSON stays valid.
    // "protocolVersion":"3" is 21 bytes; with a comma after it, n becomes 22.
    if (member.empty() && lock[at + n] == ',') ++n;
    return lock.replace(at, n, member);
  }
  // Import folders left in the server's cache.
  size_t Leftovers() {
    size_t n = 0;
    const std::string cache = o_.app().Platform().Paths.Cache;
    // With no cache folder, no import has made a folder there.
    if (!std::filesystem::exists(cache)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(cache)) {
      n += e.path().filename().string().starts_with("project-import-");
    }
    return n;
  }

  testing::ProjectTexts project_;
};

TEST_F(Import, CreatesTheProjectWithTheArchiveTextsAndFiles) {
  const std::string png(300000, 'i');  // more than one chunk of the commit
  // None of these is a portable history member, so there is no historyFeatures call and browse is
  // the first operation.
  HttpAnswer a = Post(ArchiveOf(Base({{"media", "", archive::kTypeDirectory},
                                      {"media/a.png", png},
                                      {"history/compiler-1.json", R"({"project":{}})"}})));
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(json::TextMember(Parse(a.body).Find("project"), "id"), project_.id);
  auto p = agent_->Project(project_.id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->path, "D:/Progetti/" + project_.id);
  EXPECT_EQ(p->metadata.at("project.json"), project_.document);
  EXPECT_EQ(p->metadata.at("toolchain.lock"), project_.lock);
  EXPECT_EQ(p->metadata.at("media/index.json"), "[]");
  EXPECT_EQ(p->files.at("media/a.png"), png);
  EXPECT_EQ(p->files.at("history/compiler-1.json"), R"({"project":{}})");
  // An import passes no history source, unlike save-as.
  EXPECT_FALSE(agent_->LastCommit()->historySourceId);
  const std::vector<std::string> ops = agent_->Operations();
  EXPECT_EQ(ops.front(), "projects.browse");
  EXPECT_EQ(ops[1], "projects.create");
  EXPECT_EQ(Leftovers(), 0u);
}

// The project comes back from the agent in one link message after its commit: a document that
// cannot is refused before anything is created.
TEST_F(Import, ADocumentLargerThanALinkMessageCreatesNothing) {
  // 32 << 20 is 33554432 bytes, and the document is padded past it by a further 1 << 20.
  const size_t link = 32 << 20;
  const std::string large = project_.document + std::string(link + (1 << 20), ' ');
  HttpAnswer a = Post(ArchiveOf({{"project.json", large}, {"toolchain.lock", project_.lock}}));
  EXPECT_EQ(a.status, 413) << a.body;
  EXPECT_EQ(a.body, ErrorBody(kCodeProjectTooLarge, kMsgProjectTooLarge));
  // The size check comes before the folder lookup, so not even projects.browse is called.
  EXPECT_THAT(agent_->Operations(), ::testing::IsEmpty());
  EXPECT_FALSE(agent_->Project(project_.id));
  EXPECT_EQ(Leftovers(), 0u);
}

TEST_F(Import, RefusalsCreateNothing) {
  const std::string id = project_.id;
  // `history` restores as this project's. `foreign` restores too, but with the other project's id.
  auto history = HistoryOf(id, project_.document);
  const testing::ProjectTexts other = testing::NewProjectTexts("Linea 2");
  auto foreign = HistoryOf(other.id, other.document);
  // The extra pack is never opened by the restore, so the archive is refused as another project's
  // history, not as a broken one.
  auto part_unlisted = history;
  part_unlisted.push_back({"history/revisions-00099.gitpack", "x"});
  auto broken = history;
  // Flips the lowest bit of the middle byte of every member except the manifest, so the restore
  // fails.
  for (ArchiveMember& m : broken) {
    if (m.name != projecthistory::kManifestMember) m.content[m.content.size() / 2] ^= 1;
  }
  // A lock member that the project's history could never keep refuses the whole import.
  const std::string past_bound(projecthistory::kLockTextLimit + 1, 'p');
  auto with_lock = [&](std::string_view member) {
    return ArchiveOf({{"project.json", project_.document}, {"toolchain.lock", LockWith(member)}});
  };
  struct Case {
    std::string what;
    std::string body;
    bool portable;
    int status;
    std::string code, message;
  };
  // "{}" posted as gzip is no archive at all, so the unpack fails with a 400.
  const Case cases[] = {
      {"no archive", "{}", true, 400, kCodeInvalidArchive, kMsgInvalidArchive},
      {"unsafe member", ArchiveOf(Base({{"media/../x", "x"}})), true, 400, kCodeInvalidArchive,
       kMsgInvalidArchive},
      {"history that does not restore", ArchiveOf(Base(broken)), true, 400, kCodeInvalidArchive,
       kMsgHistoryInvalid},
      {"history of another project", ArchiveOf(Base(foreign)), true, 400, kCodeInvalidArchive,
       kMsgHistoryIdentity},
      {"pack part the manifest does not list", ArchiveOf(Base(part_unlisted)), true, 400,
       kCodeInvalidArchive, kMsgHistoryIdentity},
      {"Connector without portable history", ArchiveOf(Base(history)), false, 409,
       kCodeConnectorUpdate, kMsgConnectorUpdate},
      {"lock protocol version as a number", with_lock(R"("protocolVersion":3)"), true, 400,
       kCodeInvalidArchive, kMsgInvalidArchive},
      {"lock protocol version one byte past its bound",
       with_lock(R"("protocolVersion":")" + past_bound + "\""), true, 400, kCodeInvalidArchive,
       kMsgInvalidArchive},
      {"lock with a member of its own", with_lock(R"("comment":"mine","protocolVersion":"3")"),
       true, 400, kCodeInvalidArchive, kMsgInvalidArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case of an old Connector answers portable false.
    agent_->SetPortableHistory(c.portable);
    agent_->ClearCalls();
    HttpAnswer a = Post(c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.body, ErrorBody(c.code, c.message));
    EXPECT_FALSE(agent_->Project(id));
    // Apart from the history check's feature query, no operation may reach the Connector.
    for (const std::string& op : agent_->Operations()) EXPECT_EQ(op, "projects.historyFeatures");
    EXPECT_EQ(Leftovers(), 0u);
  }
}

// The lock's protocol version may be absent, and text up to the bound a history keeps; its format
// version may be absent, or 1 in any form: the imported project's versions can then be recorded
// with the lock it was given.
TEST_F(Import, ALockTheHistoryKeepsIsImported) {
  struct Case {
    std::string what;
    std::string member, replaced;
  };
  const std::string protocol = R"("protocolVersion":"3")", format = R"("formatVersion":1)";
  const Case cases[] = {
      {"protocol version at its bound",
       R"("protocolVersion":")" + std::string(projecthistory::kLockTextLimit, 'p') + "\"",
       protocol},
      {"no protocol version", "", protocol},
      {"format version written 1.0", R"("formatVersion":1.0)", format},
      {"no format version", "", format},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A project of its own each time: the lock names the same compiler.
    const testing::ProjectTexts project = testing::NewProjectTexts();
    const std::string lock = LockWith(c.member, c.replaced);
    // Guards the case itself: if LockWith found nothing to replace, the import would only test the
    // project's usual lock.
    EXPECT_NE(lock, project_.lock);
    HttpAnswer a = Post(ArchiveOf({{"project.json", project.document}, {"toolchain.lock", lock}}));
    ASSERT_EQ(a.status, 201) << a.body;
    auto p = agent_->Project(project.id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->metadata.at("toolchain.lock"), lock);

    // History records the stored document with the stored lock.
    const json::Value document = Parse(p->metadata.at("project.json").value_or(""));
    const json::Value stored_lock = Parse(p->metadata.at("toolchain.lock").value_or(""));
    testsupport::TempDir folder;
    // The lease lives only in the inner block, so it is gone before Close runs.
    auto history = projecthistory::open(folder.path(), project.id, true);
    ASSERT_THAT(history, IsOk());
    {
      auto lease = (*history)->TakeLease();
      ASSERT_THAT(lease, IsOk());
      // Succeeds only if a history can record this document with exactly the lock the import
      // stored.
      EXPECT_THAT((*history)->prepare(document, stored_lock, "", "", "", "save"), IsOk());
    }
    EXPECT_THAT((*history)->Close(), IsOk());
  }
}

TEST_F(Import, CarriesItsHistoryAsProjectFiles) {
  auto history = HistoryOf(project_.id, project_.document);
  ASSERT_GE(history.size(), 2u);
  HttpAnswer a = Post(ArchiveOf(Base(history)));
  ASSERT_EQ(a.status, 201) << a.body;
  auto p = agent_->Project(project_.id);
  ASSERT_TRUE(p);
  for (const ArchiveMember& m : history) EXPECT_EQ(p->files.at(m.name), m.content) << m.name;
  // The history check runs before the folder lookup, so the feature query comes first.
  EXPECT_EQ(agent_->Operations().front(), "projects.historyFeatures");
  EXPECT_EQ(Leftovers(), 0u);
}

TEST_F(Import, CommitFailureAfterCreationNamesTheFolder) {
  agent_->On("projects.commit", Behaviour::Fail("disk_full", "disco pieno"));
  HttpAnswer a = Post(ArchiveOf(Base({{"media/a.png", "x"}})));
  EXPECT_EQ(a.status, 409);
  json::Value body = Parse(a.body);
  EXPECT_EQ(json::TextMember(body.Find("error"), "code"), kCodeImportIncomplete);
  EXPECT_EQ(json::TextMember(body.Find("error"), "path"), "D:/Progetti/" + project_.id);
  EXPECT_TRUE(agent_->Project(project_.id));  // the created folder stays
  EXPECT_EQ(Leftovers(), 0u);
}

// A form body with one part per (file name, content); an empty file name sends a plain field.
std::string Form(const std::vector<std::pair<std::string, std::string>>& parts) {
  // Uses the fixed boundary "XyZ" of kForm. Every part is named "archive", and the body ends with
  // the closing delimiter.
  std::string body;
  for (const auto& [file, content] : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"archive\"";
    if (!file.empty()) body += "; filename=\"" + file + "\"";
    body += "\r\n\r\n" + content + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

TEST_F(Import, MultipartBodies) {
  const std::string archive = ArchiveOf(Base());
  constexpr char kForm[] = "multipart/form-data; boundary=XyZ";
  struct Case {
    std::string what;
    std::string type;
    std::string body;
    int status;
    std::string code, message;  // empty: created
  };
  // "no boundary" fails to open the form. "two files" unpacks the first archive but then finds a
  // second part, so it is refused.
  const Case cases[] = {
      {"no boundary", "multipart/form-data", Form({{"p.tar.gz", archive}}), 400,
       kCodeInvalidArchive, kMsgUnreadableMultipart},
      {"no part", kForm, "--XyZ--\r\n", 400, kCodeArchiveRequired, kMsgArchiveRequired},
      {"a field first", kForm, Form({{"", archive}}), 400, kCodeArchiveRequired,
       kMsgArchiveRequired},
      {"two files", kForm, Form({{"p.tar.gz", archive}, {"q.tar.gz", archive}}), 400,
       kCodeInvalidArchive, kMsgInvalidArchive},
      {"one file", kForm, Form({{"p.tar.gz", archive}}), 201, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpAnswer a = Call("POST", "/api/projects/import", c.body, c.type);
    EXPECT_EQ(a.status, c.status) << a.body;
    // The refusals all come before the one created case, so the project must not exist yet at any
    // of them.
    if (!c.code.empty()) {
      EXPECT_EQ(a.body, ErrorBody(c.code, c.message));
      EXPECT_FALSE(agent_->Project(project_.id));
    }
  }
  // Only the last case creates the project.
  EXPECT_TRUE(agent_->Project(project_.id));
  EXPECT_EQ(Leftovers(), 0u);
}

}  // namespace
}  // namespace app
