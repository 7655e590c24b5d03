/*
 * Exercises publication, the head file, paging and verified reads against a store provided by the
 * OpenHistoryTest fixture. The exact stored bytes are inspected with the git program: tree files,
 * commit text and references. TamperedRevisionsAreRefused builds commits by hand with Plant, each
 * breaking one rule of VerifiedEntry or readRevision. Those reads go both through Read, which also
 * checks the document, and through Entries, which does not.
 */
#include "core/projecthistory/revision.h"

#include <filesystem>
#include <regex>

#include "core/base/text.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/internal/scope.h"
#include "core/projecthistory/media.h"
#include "core/projecthistory/store.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;

class RevisionTest : public OpenHistoryTest {
 protected:
  // The bytes of file `path` of revision `id`, as git reads them.
  std::string Show(std::string_view id, std::string_view path) {
    // Uses git's "<rev>:<path>" syntax on the revision's reference, so the file is read from that
    // revision's tree.
    return Git({"cat-file", "-p",
                std::string(kRevisionRefs) + std::string(id) + ":" + std::string(path)})
        .out;
  }
  std::string CommitText(std::string_view id) {
    return Git({"cat-file", "-p", std::string(kRevisionRefs) + std::string(id)}).out;
  }
  // Publishing never moves the head; it only returns its bytes. Tests that list from the head
  // therefore write the head file by hand.
  void WriteHead(std::string_view id) {
    tmp_.WriteFile(std::string(kRevisionsFolder) + "/" + kHeadFile, headBytes(id));
  }
  // Records a failure without stopping the test and returns an empty Publication, so later
  // expectations fail visibly instead of crashing on an error.
  Publication MustPublish(const json::Value& doc, std::string_view parent = "") {
    auto p = Publish(*store_, doc, parent);
    EXPECT_TRUE(p) << p.error().message;
    return p ? *p : Publication{};
  }
};

TEST_F(RevisionTest, FirstPublicationStoresExactBytes) {
  // The surrounding spaces pass the author check, which runs before trimming, and are gone from
  // the record.
  auto p = Publish(*store_, Doc("p1"), "", "  Anna Rossi ");
  ASSERT_TRUE(p) << p.error().message;
  const Entry& e = p->entry;
  EXPECT_TRUE(p->created);
  EXPECT_EQ(p->head, R"({"id":")" + e.id + R"("})");
  EXPECT_EQ(e.fields.messages, std::vector<std::string>{kFirstMessage});
  EXPECT_EQ(e.fields.parent, "");
  EXPECT_EQ(e.fields.author, "Anna Rossi");
  EXPECT_EQ(e.fields.name, "Linea 1");
  EXPECT_EQ(e.fields.projectId, "p1");
  // The fraction of a second is optional and, when present, has no trailing zero.
  EXPECT_TRUE(std::regex_match(e.fields.createdAt,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)")))
      << e.fields.createdAt;

  const std::string project = Show(e.id, kProjectFile);
  EXPECT_EQ(project, R"({
  "description": "\u003ca\u0026b\u003e",
  "formatVersion": 1,
  "id": "p1",
  "machines": [],
  "name": "Linea 1"
})");
  EXPECT_EQ(e.fields.document, digest(project));
  const std::string record = Show(e.id, kRecordFile);
  EXPECT_EQ(digest(record), e.id);
  // No "parent" and no "media", since both are empty. The members follow the record writer's
  // order, with "messages" last.
  EXPECT_EQ(record, R"({"document":")" + e.fields.document + R"(","projectId":"p1","createdAt":")" +
                        e.fields.createdAt +
                        R"(","author":"Anna Rossi","action":"push","name":"Linea 1",)" +
                        R"("formatVersion":1,"messages":["Versione di partenza"]})");

  const std::string commit = CommitText(e.id);
  // A first revision is a root commit.
  EXPECT_EQ(commit.find("\nparent "), std::string::npos);
  EXPECT_NE(commit.find("\nauthor Anna Rossi <history@vorn-ostrel.invalid> "), std::string::npos);
  EXPECT_TRUE(commit.ends_with("\n\nVersione di partenza\n")) << commit;
  // rev-parse prints a trailing newline, so only the 40 hex characters are compared.
  EXPECT_EQ(e.gitCommit, Git({"rev-parse", std::string(kRevisionRefs) + e.id}).out.substr(0, 40));

  auto entries_json = [&] {
    std::string out;
    json::Writer w(out);
    writeEntry(w, e);
    return out;
  }();
  // The record without its braces sits between "id" and "gitCommit", which shows that the entry
  // form and the record share the same member writer.
  EXPECT_EQ(entries_json, R"({"id":")" + e.id + "\"," + record.substr(1, record.size() - 2) +
                              R"(,"gitCommit":")" + e.gitCommit + R"("})");
}

TEST_F(RevisionTest, RepublishingTheSameDocumentReturnsTheParent) {
  Publication first = MustPublish(Doc("p1"));
  auto refs_before = Git({"for-each-ref"}).out;
  // Members the history form drops do not make a new revision.
  json::Value same = Doc("p1");
  // The history form drops "updatedAt", so the document digest is unchanged and no revision is
  // written.
  same.Obj().Set("updatedAt", json::Value::String("2026-01-01T00:00:00Z"));
  auto again = Publish(*store_, same, first.entry.id);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->entry.id, first.entry.id);
  EXPECT_EQ(again->head, first.head);
  // Identical references show that nothing was written.
  EXPECT_EQ(Git({"for-each-ref"}).out, refs_before);

  Publication second = MustPublish(Doc("p1", "Linea nuova"), first.entry.id);
  EXPECT_TRUE(second.created);
  EXPECT_EQ(second.entry.fields.parent, first.entry.id);
  EXPECT_EQ(second.entry.fields.messages.size(), 1u);
  // A changed document takes its message from the change list, not a fixed message.
  EXPECT_NE(second.entry.fields.messages[0], kFirstMessage);
  const std::string commit = CommitText(second.entry.id);
  EXPECT_NE(commit.find("\nparent " + first.entry.gitCommit + "\n"), std::string::npos);
  // An empty author gives the default signature name in the commit.
  EXPECT_NE(commit.find("\nauthor Vorn Ostrel <"), std::string::npos);
}

TEST_F(RevisionTest, MediaGoesIntoTheTreeAndAloneGivesItsMessage) {
  Publication first = MustPublish(Doc("p1"));
  const std::string png = "\x89PNG fake";
  const std::string sha = digest(png);
  const std::string snapshot = R"({"catalog":[],"files":{"media/a.png":{"bytes":)" +
                               std::to_string(png.size()) + R"(,"sha256":")" + sha + R"("}}})";
  // The media identifier is the digest of the snapshot bytes.
  const std::string media = digest(snapshot);

  // The failures follow prepare's order: no prepared snapshot, then a snapshot without its image
  // blob, then a snapshot that does not decode.
  auto missing = Publish(*store_, Doc("p1"), first.entry.id, "", std::nullopt, media);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kPreparedMediaMissing);
  store_->media()[media] = snapshot;
  auto no_blob = Publish(*store_, Doc("p1"), first.entry.id, "", std::nullopt, media);
  ASSERT_FALSE(no_blob);
  EXPECT_EQ(no_blob.error().message, kPreparedImageMissing);
  store_->media()["broken"] = "{";
  auto broken = Publish(*store_, Doc("p1"), first.entry.id, "", std::nullopt, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, kInvalidPreparedMedia);

  auto blob = store_->gitBlob(png);
  ASSERT_TRUE(blob);
  // The image blob is registered under its sha256, which is the key prepare looks up.
  store_->blobs()[sha] = *blob;
  auto p = Publish(*store_, Doc("p1"), first.entry.id, "", std::nullopt, media);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_TRUE(p->created);
  EXPECT_EQ(p->entry.fields.media, media);
  // The document is the same as the parent's, but the media differs, so the images message is
  // used.
  EXPECT_EQ(p->entry.fields.messages, std::vector<std::string>{kImagesMessage});
  EXPECT_EQ(Show(p->entry.id, kMediaFile), snapshot);
  // The snapshot path "media/a.png" is stored at "files/a.png" in the tree.
  EXPECT_EQ(Show(p->entry.id, "files/a.png"), png);
  auto tree = Git({"ls-tree", "-r", "--name-only", std::string(kRevisionRefs) + p->entry.id});
  // git lists the tree's paths in sorted order: the image, then the three fixed files.
  EXPECT_EQ(tree.out, "files/a.png\nmedia.json\nproject.json\nrevision.json\n");

  auto again = Publish(*store_, Doc("p1"), p->entry.id, "", std::nullopt, media);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  // --strict checks that every object is well formed; --no-dangling keeps unreferenced objects
  // from being reported.
  EXPECT_EQ(Git({"fsck", "--strict", "--no-dangling"}).status, 0);
}

TEST_F(RevisionTest, PublicationArgumentsAreChecked) {
  Publication first = MustPublish(Doc("p1"));
  struct Case {
    const char* name;
    std::string parent, author, action;
    const char* want;    // nullptr: published
    const char* commit;  // the commit's author name when published
  };
  // The author is checked as given: 200 bytes pass, 201 do not, and CR, LF and NUL are refused.
  // Authors that pass are trimmed, so "   " becomes empty and the commit takes the default name.
  // Angle brackets stay in the record but do not reach the commit's name. Actions are
  // case-sensitive, and a parent must be a lower-case digest.
  const Case cases[] = {
      {"author of 200 bytes", first.entry.id, std::string(200, 'a'), "save", nullptr, nullptr},
      {"author of 201 bytes", first.entry.id, std::string(201, 'a'), "save", kInvalidPublication,
       nullptr},
      {"line feed", first.entry.id, "a\nb", "save", kInvalidPublication, nullptr},
      {"carriage return", first.entry.id, "a\rb", "save", kInvalidPublication, nullptr},
      {"NUL", first.entry.id, std::string("a\0b", 3), "save", kInvalidPublication, nullptr},
      {"spaces only", first.entry.id, "   ", "baseline", nullptr, "Vorn Ostrel"},
      {"angle brackets", first.entry.id, "Mario <m@x.it>", "save", nullptr, "Mario m@x.it"},
      {"nothing Git keeps", first.entry.id, "...", "save", nullptr, "Vorn Ostrel"},
      {"unknown action", first.entry.id, "", "Save", kInvalidPublication, nullptr},
      {"upper-case parent", "A" + first.entry.id.substr(1), "", "save", kInvalidPublication,
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a different name, so each document differs from its parent's and a new
    // revision is written rather than the parent returned.
    auto p = Publish(*store_, Doc("p1", "Nome " + std::to_string(++n)), c.parent, c.author,
                     std::nullopt, "", c.action);
    if (c.want != nullptr) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message, c.want);
      continue;
    }
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->entry.fields.author, base::TrimSpace(c.author));
    EXPECT_EQ(p->entry.fields.action, c.action);
    if (c.commit != nullptr) {
      EXPECT_NE(CommitText(p->entry.id).find("\nauthor " + std::string(c.commit) + " <"),
                std::string::npos);
    }
  }
  EXPECT_EQ(Git({"fsck", "--strict", "--no-dangling"}).status, 0);

  // A well-formed parent without a reference fails with kNotFound from the lookup, not as an
  // invalid argument.
  auto unknown = Publish(*store_, Doc("p1", "altro"), std::string(64, 'a'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, base::Code::kNotFound);
}

TEST_F(RevisionTest, CompilerLocks) {
  struct Case {
    const char* lock;
    const char* want;  // nullptr: stored as "toolchainLock"
  };
  const std::string long_text(2001, 'x');
  const std::string lock_2000 = R"({"id":")" + std::string(2000, 'x') + R"("})";
  const std::string lock_2001 = R"({"digest":")" + long_text + R"("})";
  // "formatVersion" 1.0 counts as 1, but the text "1" does not. A text of 2000 bytes passes and
  // one of 2001 fails. An unknown member is reported before an unsupported version.
  const Case cases[] = {
      {R"({"formatVersion":1,"id":"gcc","version":"12"})", nullptr},
      {R"({"formatVersion":1.0})", nullptr},
      {"{}", nullptr},
      {lock_2000.c_str(), nullptr},
      {R"({"formatVersion":2,"id":"gcc"})", kUnsupportedLock},
      {R"({"formatVersion":"1"})", kUnsupportedLock},
      {R"({"formatVersion":2,"path":"/x"})", kUnsupportedLockField},
      {R"({"id":3})", kInvalidLockMember},
      {R"({"id":null})", kInvalidLockMember},
      {lock_2001.c_str(), kInvalidLockMember},
      {"[]", kInvalidLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    auto p = Publish(*store_, Doc("p1"), "", "", Json(c.lock));
    if (c.want != nullptr) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message, c.want);
      continue;
    }
    ASSERT_TRUE(p) << p.error().message;
    // Read back through Read, so the lock is shown to survive storage and verification.
    auto read = store_->Read(p->entry.id);
    ASSERT_TRUE(read) << read.error().message;
    const json::Value* stored = read->document.Find("toolchainLock");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(projectdoc::Same(*stored, Json(c.lock)));
  }
}

TEST_F(RevisionTest, DocumentsOfAnotherProjectOrTooDeepAreRefused) {
  std::string deep = R"({"id":"p1","name":)";
  for (int i = 0; i < 81; ++i) deep += "[";
  for (int i = 0; i < 81; ++i) deep += "]";
  deep += "}";
  // A foreign id, a missing id and 81 levels of nesting all fail the one identity-and-tree check.
  for (const json::Value& doc : {Doc("p2"), Json(R"({"name":"x"})"), Json(deep)}) {
    auto p = Publish(*store_, doc);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, kIdentityDiffers);
  }
}

TEST_F(RevisionTest, HeadRecord) {
  auto none = store_->Head();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->id, "");
  EXPECT_EQ(none->bytes, "");
  const std::string id(64, 'a');
  struct Case {
    std::string bytes;
    const char* want;  // nullptr: the head names `id`
  };
  // 73 bytes is the length of {"id":"<64 characters>"} (7 + 64 + 2), so the padding makes exactly
  // 4096 bytes, which is accepted, and then 4097, which the read limit refuses with kInvalidObject
  // before any parsing. Extra members are tolerated, and an upper-case id is not a digest.
  const Case cases[] = {
      {headBytes(id), nullptr},
      {R"({"id":")" + id + R"(","other":1})", nullptr},
      {R"({"id":")" + id + R"("})" + std::string(4096 - 73, ' '), nullptr},
      {R"({"id":")" + id + R"("})" + std::string(4097 - 73, ' '), kInvalidObject},
      {R"({"id":")" + std::string(64, 'A') + R"("})", kInvalidHead},
      {"not json", kInvalidHead},
      {"[]", kInvalidHead},
      {R"({"id":5})", kInvalidHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    tmp_.WriteFile(std::string(kRevisionsFolder) + "/" + kHeadFile, c.bytes);
    auto head = store_->Head();
    if (c.want != nullptr) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().message, c.want);
      continue;
    }
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->id, id);
    EXPECT_EQ(head->bytes, c.bytes);
  }
}

TEST_F(RevisionTest, EntriesArePagedFromTheHead) {
  // 0 and 101 lie just outside the accepted range of 1 to 100.
  for (int size : {0, 101}) {
    auto page = store_->Entries("", size);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, kInvalidPageSize);
  }
  auto empty = store_->Entries("", 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->next, "");

  Publication r1 = MustPublish(Doc("p1", "uno"));
  Publication r2 = MustPublish(Doc("p1", "due"), r1.entry.id);
  Publication r3 = MustPublish(Doc("p1", "tre"), r2.entry.id);
  // Without this the listing from the head would be empty, because publishing does not move the
  // head.
  WriteHead(r3.entry.id);
  auto first = store_->Entries("", 2);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->entries.size(), 2u);
  EXPECT_EQ(first->entries[0].id, r3.entry.id);
  EXPECT_EQ(first->entries[1].id, r2.entry.id);
  // next names the first revision of the following page, not the last one listed.
  EXPECT_EQ(first->next, r1.entry.id);
  auto second = store_->Entries(first->next, 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->entries.size(), 1u);
  EXPECT_EQ(second->entries[0].id, r1.entry.id);
  EXPECT_EQ(second->next, "");

  // The cursor is checked as a digest when the walk reaches it.
  auto bad = store_->Entries("xyz", 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, kInvalidRevision);
}

// Revisions made by hand, each breaking one rule of the verified reads.
TEST_F(RevisionTest, TamperedRevisionsAreRefused) {
  Publication good = MustPublish(Doc("p1"));
  // The good revision's commit, for planting commits that claim it as parent.
  const git_oid good_commit = [&] {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, good.entry.gitCommit.c_str()), 0);
    return id;
  }();
  const std::string project = Show(good.entry.id, kProjectFile);
  const std::string document = digest(project);
  // A record as the store would write it, with the members given.
  auto record_of = [&](std::string_view parent, std::string_view extra = "",
                       std::string_view project_id = "p1", std::string_view doc = "",
                       int format = 1) {
    record r;
    r.parent = parent;
    r.document = doc.empty() ? document : doc;
    r.projectId = project_id;
    r.createdAt = "2026-01-01T00:00:00Z";
    r.action = "push";
    r.name = "x";
    r.formatVersion = format;
    std::string bytes = encodeRecord(r);
    // `extra` goes in before the closing brace, so it becomes a last member inside the object.
    return bytes.insert(bytes.size() - 1, extra);
  };
  // A commit reachable only from a test reference, never from a revision reference.
  const git_oid elsewhere = Plant(*store_, {{"x", "y"}}, "refs/test/elsewhere");
  struct Case {
    const char* name;
    std::string record;
    std::string project;
    std::vector<git_oid> parents;
    git_filemode_t mode;
    std::string ref_id;  // empty: the record's digest
    const char* want;
    bool read_document;  // the failure comes from reading the document
  };
  const std::string unsanitized = R"({"id":"p1","revision":3})";
  const std::string other_id = R"({"id":"p2"})";
  // The first eleven cases fail in VerifiedEntry, so Entries fails as well. The last four fail
  // only when the document is read, so Entries, which never reads the document, still lists them.
  // "another revision's record" plants a valid record under a name that is not its digest;
  // "executable record" fails on the file mode when the record is read.
  const Case cases[] = {
      {"extra member",
       record_of("", R"(,"extra":1)"),
       project,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kCorruptRevision,
       false},
      {"trailing data",
       record_of("") + " {}",
       project,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kCorruptRevision,
       false},
      {"another revision's record",
       record_of(""),
       project,
       {},
       GIT_FILEMODE_BLOB,
       std::string(64, 'b'),
       kCorruptRevision,
       false},
      {"format 2",
       record_of("", "", "p1", "", 2),
       project,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kCorruptRevision,
       false},
      {"foreign project",
       record_of("", "", "p9"),
       project,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kCorruptRevision,
       false},
      {"document not a digest",
       record_of("", "", "p1", "abc"),
       project,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kCorruptRevision,
       false},
      {"executable record",
       record_of(""),
       project,
       {},
       GIT_FILEMODE_BLOB_EXECUTABLE,
       "",
       kInvalidGitFile,
       false},
      {"parent without parent commit",
       record_of(good.entry.id),
       project,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kInvalidParent,
       false},
      {"parent commit without parent",
       record_of(""),
       project,
       {good_commit},
       GIT_FILEMODE_BLOB,
       "",
       kInvalidParent,
       false},
      {"unknown parent",
       record_of(std::string(64, 'c')),
       project,
       {good_commit},
       GIT_FILEMODE_BLOB,
       "",
       kParentDiffers,
       false},
      {"parent elsewhere",
       record_of(good.entry.id),
       project,
       {elsewhere},
       GIT_FILEMODE_BLOB,
       "",
       kParentDiffers,
       false},
      {"document digest",
       record_of(""),
       project + " ",
       {},
       GIT_FILEMODE_BLOB,
       "",
       kCorruptDocument,
       true},
      {"document not an object",
       record_of("", "", "p1", digest("[1]")),
       "[1]",
       {},
       GIT_FILEMODE_BLOB,
       "",
       kInvalidDocument,
       true},
      {"document with server members",
       record_of("", "", "p1", digest(unsanitized)),
       unsanitized,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kNotSanitized,
       true},
      {"document of another project",
       record_of("", "", "p1", digest(other_id)),
       other_id,
       {},
       GIT_FILEMODE_BLOB,
       "",
       kNotSanitized,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.ref_id.empty() ? digest(c.record) : c.ref_id;
    Plant(*store_, {{kRecordFile, c.record}, {kProjectFile, c.project}},
          std::string(kRevisionRefs) + id, c.parents, c.mode);
    auto read = store_->Read(id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.want);
    auto page = store_->Entries(id, 1);
    // has_value must equal read_document: only the document failures leave the listing intact.
    EXPECT_EQ(page.has_value(), c.read_document) << (page ? "" : page.error().message);
  }
}

// A copy keeps the revisions of the project it came from: they are accepted once the origin is
// in the copy scope, read rebound to the copy, and the copy's first revision says so.
TEST_F(RevisionTest, RevisionsOfAnOrigin) {
  // The fixture's store is closed before the two projects are opened here.
  ASSERT_TRUE(store_->Close());
  auto origin = Open("p0");
  ASSERT_TRUE(origin);
  json::Value doc = Doc("p0");
  doc.Obj().Set("description", json::Value::String("see /api/projects/p0/media/x.png"));
  auto inherited = Publish(*origin, doc);
  ASSERT_TRUE(inherited) << inherited.error().message;
  ASSERT_TRUE(origin->Close());

  auto copy = Open("p1");
  ASSERT_TRUE(copy);
  // Without origins, a record of "p0" fails the project check and reads as corrupt.
  auto refused = copy->Read(inherited->entry.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kCorruptRevision);

  const std::string origins[] = {"p0"};
  ASSERT_TRUE(copy->setOrigins(origins));
  auto read = copy->Read(inherited->entry.id);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->entry.fields.projectId, "p0");
  // Rebinding rewrites the id and the project paths inside the text to those of the copy.
  EXPECT_EQ(read->document.Find("id")->Str(), "p1");
  EXPECT_EQ(read->document.Find("description")->Str(), "see /api/projects/p1/media/x.png");

  auto published = Publish(*copy, Doc("p1", "Linea 1"), inherited->entry.id);
  ASSERT_TRUE(published) << published.error().message;
  // The parent belongs to "p0", so the first revision of the copy takes the copy message even
  // though the document changed.
  EXPECT_EQ(published->entry.fields.messages, std::vector<std::string>{kCopyMessage});
  EXPECT_EQ(published->entry.fields.projectId, "p1");
}

}  // namespace
}  // namespace projecthistory
