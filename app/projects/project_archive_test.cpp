/*
 * Drives unpackProjectArchive end to end: each test builds a gzip-compressed tar in memory with
 * the testing archive helpers, unpacks it through Run into a fresh temporary folder, and checks
 * the status, the filled snapshot or the written files. Table-driven tests cover member names and
 * types, the size and count limits at their edges, stream bounds and trailing bytes, and the
 * document, lock and image checks, with each case judged by ExpectOutcome. The last test feeds
 * archives made by the system tar command. Run resets the folder and the snapshot on every call,
 * so tmp_ and snapshot_ always belong to the latest case.
 */
#include "app/projects/project_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_reply.h"
#include "app/testing/archives.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/platform/root.h"
#include "core/projecthistory/revision.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

using testing::ArchiveMember;
using testing::ArchiveOf;
using testing::GzipOf;
using testing::TarOf;
using testsupport::FailsWith;
using testsupport::IsOk;

// Short names for the member types used as the third field of the case tables.
constexpr char T = archive::kTypeRegular;
constexpr char D = archive::kTypeDirectory;

// `s` succeeded when `error` is empty, else failed with a message holding it ("*": any failure).
void ExpectOutcome(const base::Status& s, const std::string& error) {
  // An empty expectation means success, and "*" is for failures whose message the case does not
  // pin down, such as a document followed by a second JSON value.
  if (error.empty()) {
    EXPECT_THAT(s, IsOk());
  } else if (error == "*") {
    EXPECT_FALSE(s.has_value());
  } else {
    EXPECT_THAT(s, FailsWith(::testing::HasSubstr(error)));
  }
}

// A stream over `bytes`.
base::ReadFunc Over(const std::string& bytes) {
  // The position lives behind a shared pointer so that every call of the returned function resumes
  // where the previous one stopped; `bytes` is captured by reference, so the string must outlive
  // the stream, as Run's argument does for the whole unpack.
  auto at = std::make_shared<size_t>(0);
  return [&bytes, at](char* p, size_t n) -> base::Result<size_t> {
    // Clamping to what is left makes the reader return 0 once all bytes are consumed, which the
    // archive readers treat as the end of the stream.
    n = std::min(n, bytes.size() - *at);
    std::copy_n(bytes.data() + *at, n, p);
    *at += n;
    return n;
  };
}

class Unpack : public ::testing::Test {
 protected:
  Unpack() : project_(testing::NewProjectTexts()) {}

  // Unpacks `gz` into a fresh folder.
  base::Status Run(const std::string& gz, const projectArchiveLimits& limits = {}) {
    // Each call gets a new folder and an empty snapshot, so files or metadata from one case cannot
    // satisfy the checks of the next.
    tmp_ = std::make_unique<testsupport::TempDir>();
    auto root = platform::Root::Open(tmp_->path());
    EXPECT_THAT(root, IsOk());
    snapshot_ = {};
    return unpackProjectArchive(Over(gz), *root, snapshot_, limits);
  }
  // The project's two documents, then `more`.
  std::vector<ArchiveMember> With(std::vector<ArchiveMember> more) const {
    // Cases that need the document or the lock missing or altered build their member list directly
    // instead of going through With.
    std::vector<ArchiveMember> all = {{"project.json", project_.document},
                                      {"toolchain.lock", project_.lock}};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  testing::ProjectTexts project_;
  std::unique_ptr<testsupport::TempDir> tmp_;
  projectSnapshot snapshot_;
};

// Checks that files keep archive order rather than name order, that the documents go to Metadata
// and not to Files, and the permissions of created files and folders.
TEST_F(Unpack, FillsTheSnapshotAndWritesEachFileOwnerOnly) {
  const std::string png(70000, 'p');
  ASSERT_THAT(Run(ArchiveOf(With({{"media", "", D},
                                  {"history", "", D},
                                  {"media/b.png", png},
                                  {"history/compiler-1.json", "{}"},
                                  {"media/a.png", "thumb"}}))),
              IsOk());
  EXPECT_EQ(snapshot_.Metadata.at("project.json"), project_.document);
  EXPECT_EQ(snapshot_.Metadata.at("toolchain.lock"), project_.lock);
  EXPECT_FALSE(snapshot_.Metadata.contains("media/index.json"));
  // Three records: the two folders are accepted members but add no record, and both documents are
  // metadata.
  ASSERT_EQ(snapshot_.Files.size(), 3u);
  // media/b.png precedes media/a.png here because the archive lists it first.
  const std::vector<std::string> order = {"media/b.png", "history/compiler-1.json", "media/a.png"};
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(snapshot_.Files[i].Name, order[i]);
  EXPECT_EQ(snapshot_.Files[0].Bytes, 70000);
  EXPECT_EQ(snapshot_.Files[0].SHA256, base::Sha256Hex(png));
  EXPECT_EQ(tmp_->ReadFile("media/b.png"), png);
  struct stat st {};
  ASSERT_EQ(::stat(tmp_->Join("media/b.png").c_str(), &st), 0);
  // Only the permission bits are compared; files are created 0600 and their folders 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(tmp_->Join("media").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Unpack, MemberNamesAndTypes) {
  struct Case {
    std::string what;
    std::vector<ArchiveMember> members;  // after project.json and toolchain.lock
    std::string error;                   // empty: accepted
  };
  // Name checks run before the type check, so "media/sub" as a folder passes the name rules of a
  // flat media file and fails on its type, while "./" strips to an empty name and "./project.json"
  // becomes a second project.json.
  const Case cases[] = {
      {"./ prefix dropped", {{"./media/a.png", "x"}}, ""},
      {"folder ./ is empty", {{"./", "", D}}, kErrArchiveMemberName},
      {"folder with final slash", {{"media/", "", D}, {"history/", "", D}}, ""},
      {"case-only duplicate", {{"media/a.png", "x"}, {"media/A.png", "y"}}, kErrArchiveMemberName},
      {"second media folder", {{"media", "", D}, {"./media/", "", D}}, kErrArchiveMemberName},
      {"document twice", {{"./project.json", "{}"}}, kErrArchiveMemberName},
      {"capitalised document", {{"Project.json", "{}"}}, kErrArchiveMemberName},
      {"sub-folder file", {{"media/sub/x.png", "x"}}, kErrArchiveMemberName},
      {"parent", {{"../x", "x"}}, kErrArchiveMemberName},
      {"parent inside", {{"media/../project.json", "x"}}, kErrArchiveMemberName},
      {"double slash", {{"media//x", "x"}}, kErrArchiveMemberName},
      {"absolute", {{"/media/x", "x"}}, kErrArchiveMemberName},
      {"history text", {{"history/notes.txt", "x"}}, kErrArchiveMemberName},
      {"colon", {{"media/a:b", "x"}}, kErrArchiveMemberName},
      {"backslash", {{"media\\a", "x"}}, kErrArchiveMemberName},
      {"other folder", {{"other", "", D}}, kErrArchiveMemberName},
      {"history pack part", {{"history/revisions-00000.gitpack", "x"}}, ""},
      {"pack part of four digits",
       {{"history/revisions-0000.gitpack", "x"}},
       kErrArchiveMemberName},
      {"sub-folder", {{"media/sub", "", D}}, kErrArchiveMemberType},
      {"symbolic link", {{"media/x.png", "", archive::kTypeSymlink}}, kErrArchiveMemberType},
      {"hard link", {{"media/x.png", "", archive::kTypeHardLink}}, kErrArchiveMemberType},
      {"device", {{"media/x.png", "", archive::kTypeCharDevice}}, kErrArchiveMemberType},
      {"fifo", {{"media/x.png", "", archive::kTypeFIFO}}, kErrArchiveMemberType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Status s = Run(ArchiveOf(With(c.members)));
    ExpectOutcome(s, c.error);
  }
}

TEST_F(Unpack, SizeAndCountLimitsAtTheirEdges) {
  // The count of 4 includes folders, the 4096-byte bound applies to project.json alone and the
  // 100-byte bound to every other member, toolchain.lock included.
  const projectArchiveLimits lowered{.expanded = uint64_t{1} << 30,
                                     .members = 4,
                                     .document_bytes = 4096,
                                     .member_bytes = 100,
                                     .extension = 256};
  // Padding inside the document keeps it valid at any length.
  auto document_of = [&](size_t bytes) {
    std::string d = project_.document;
    // Spaces go in just before the last character, bringing the text to exactly `bytes` bytes: a
    // 300-byte document asked for 4096 gets 3796 spaces.
    d.insert(d.size() - 1, std::string(bytes - d.size(), ' '));
    return d;
  };
  ASSERT_LT(project_.document.size(), 4096u);
  struct Case {
    std::string what;
    std::vector<ArchiveMember> members;
    std::string error;
  };
  // The 196-byte name does not fit a plain tar header and needs a long-name record; 60 more bytes
  // make the name alone 256 bytes, so its record passes the lowered extension bound of 256.
  const std::string long_name = "media/" + std::string(190, 'n');
  // These cases skip With, so none has a lock and project.json plus three more members reach the
  // count of 4 exactly; a fifth member fails with the name error, since the count is checked with
  // the names.
  const Case cases[] = {
      {"document at its bound", {{"project.json", document_of(4096)}}, ""},
      {"document past its bound", {{"project.json", document_of(4097)}}, kErrArchiveMemberType},
      {"member at its bound",
       {{"project.json", project_.document}, {"media/a.png", std::string(100, 'x')}},
       ""},
      {"member past its bound",
       {{"project.json", project_.document}, {"media/a.png", std::string(101, 'x')}},
       kErrArchiveMemberType},
      {"lock past its bound",
       {{"project.json", project_.document}, {"toolchain.lock", std::string(101, ' ')}},
       kErrArchiveMemberType},
      {"members at the count",
       {{"project.json", project_.document}, {"media", "", D}, {"media/a", "1"}, {"media/b", "2"}},
       ""},
      {"one member more",
       {{"project.json", project_.document},
        {"media", "", D},
        {"media/a", "1"},
        {"media/b", "2"},
        {"history", "", D}},
       kErrArchiveMemberName},
      {"long name within the record bound",
       {{"project.json", project_.document}, {long_name, "x"}},
       ""},
      {"long name past the record bound",
       {{"project.json", project_.document}, {long_name + std::string(60, 'n'), "x"}},
       archive::kErrTarExtension},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Status s = Run(ArchiveOf(c.members), lowered);
    ExpectOutcome(s, c.error);
  }
}

TEST_F(Unpack, StreamBoundsAndTails) {
  const std::string tar = TarOf(With({{"media/a.png", "image"}}));
  const std::string gz = GzipOf(tar);
  struct Case {
    std::string what;
    std::string archive;
    uint64_t expanded;
    std::string error;
  };
  // The bound counts every decompressed byte, end blocks and zero tail included: tar.size() passes
  // and one less fails, and 10 trailing zeros against a bound of tar.size() + 9 fail in the tail.
  const Case cases[] = {
      {"expanded stream at its bound", gz, tar.size(), ""},
      {"one byte past", gz, tar.size() - 1, kErrArchiveTooLarge},
      {"zero bytes after the end blocks", GzipOf(tar + std::string(5000, '\0')), tar.size() + 5000,
       ""},
      {"a zero tail past the bound", GzipOf(tar + std::string(10, '\0')), tar.size() + 9,
       kErrArchiveTooLarge},
      {"a non-zero byte after the end blocks", GzipOf(tar + std::string(40000, '\0') + "x"),
       uint64_t{1} << 30, kErrArchiveTrailing},
      {"concatenated gzip members", GzipOf(tar.substr(0, 1000)) + GzipOf(tar.substr(1000)),
       uint64_t{1} << 30, ""},
      {"bytes after the gzip data", gz + "x", uint64_t{1} << 30, "*"},
      {"not gzip", tar, uint64_t{1} << 30, archive::kErrGzipHeader},
      {"gzip cut short", gz.substr(0, gz.size() - 12), uint64_t{1} << 30,
       archive::kErrGzipTruncated},
      {"tar cut inside a member", GzipOf(tar.substr(0, tar.size() - 1024 - 512 + 100)),
       uint64_t{1} << 30, archive::kErrTarTruncated},
      {"tar without end blocks", GzipOf(tar.substr(0, tar.size() - 1024)), uint64_t{1} << 30,
       archive::kErrTarTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Status s = Run(c.archive, {.expanded = c.expanded});
    ExpectOutcome(s, c.error);
  }
}

TEST_F(Unpack, DocumentLockAndImageChecks) {
  const std::string id = base::NewUUID();
  const std::string png = "image bytes";
  auto catalog = [&](std::string sha, std::string thumbnail) {
    return R"([{"id":")" + id + R"(","filename":"a.png","thumbnailFilename":")" + thumbnail +
           R"(","sha256":")" + sha + R"(","mimeType":"image/png"}])";
  };
  auto lock = [&](std::string_view from, std::string_view to) {
    std::string l = project_.lock;
    size_t at = l.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The expectation flags a `from` text missing from the lock, so no case silently tests the
    // unchanged lock.
    return at == std::string::npos ? l : l.replace(at, from.size(), to);
  };
  // The archive's document with its lock, `from` replaced by `to` in the lock.
  auto locked = [&](std::string_view from, std::string_view to) {
    return std::vector<ArchiveMember>{{"project.json", project_.document},
                                      {"toolchain.lock", lock(from, to)}};
  };
  // The lock contains this 64-letter digest; its upper-case form fails the lower-case hex check.
  const std::string digest = std::string(64, 'a');
  const std::string protocol = R"("protocolVersion":"3")";
  const std::string format = R"("formatVersion":1)";
  const std::string at_bound(projecthistory::kLockTextLimit, 'p');
  struct Case {
    std::string what;
    std::vector<ArchiveMember> members;
    std::string error;
  };
  // An absent lock is accepted because the lock check only runs when the archive holds one; an
  // empty id fails on identity rather than on the lock's shape.
  const Case cases[] = {
      {"no lock", {{"project.json", project_.document}}, ""},
      {"no document", {{"toolchain.lock", project_.lock}}, kErrProjectSourceMissing},
      {"document not an object", {{"project.json", "[]"}}, kErrProjectNotObject},
      {"document followed by another value", {{"project.json", project_.document + "{}"}}, "*"},
      {"upper-case lock digest", locked(digest, std::string(64, 'A')), kErrImportedLock},
      {"lock not an object",
       {{"project.json", project_.document}, {"toolchain.lock", "[]"}},
       kErrImportedLock},
      {"empty lock id", locked("\"vorn-quenn\"", "\"\""), kErrImportedIdentity},
      {"lock of another target", locked("web-linux-amd64", "web-linux-arm64"),
       kErrImportedIdentity},
      {"lock protocol version as a number", locked(protocol, R"("protocolVersion":3)"),
       kErrImportedLock},
      {"lock protocol version null", locked(protocol, R"("protocolVersion":null)"),
       kErrImportedLock},
      {"lock protocol version at its bound",
       locked(protocol, R"("protocolVersion":")" + at_bound + "\""), ""},
      {"lock protocol version one byte past its bound",
       locked(protocol, R"("protocolVersion":")" + at_bound + "p\""), kErrImportedLock},
      {"lock without a protocol version", locked(protocol + ",", ""), ""},
      // What the history keeps: a lock it refuses could never be published.
      {"lock format version 2", locked(format, R"("formatVersion":2)"), kErrImportedLock},
      {"lock format version as text", locked(format, R"("formatVersion":"1")"), kErrImportedLock},
      {"lock format version null", locked(format, R"("formatVersion":null)"), kErrImportedLock},
      {"lock format version written 1.0", locked(format, R"("formatVersion":1.0)"), ""},
      {"lock without a format version", locked(format + ",", ""), ""},
      {"lock with a member of its own", locked(protocol, R"("comment":"mine",)" + protocol),
       kErrImportedLock},
      {"catalog with its images",
       With({{"media/index.json", catalog(base::Sha256Hex(png), "a.t.png")},
             {"media/a.png", png},
             {"media/a.t.png", "t"},
             {"media/unnamed.png", "u"}}),
       ""},
      {"thumbnail missing",
       With({{"media/index.json", catalog(base::Sha256Hex(png), "a.t.png")}, {"media/a.png", png}}),
       kErrImportedImage},
      {"image altered",
       With({{"media/index.json", catalog(base::Sha256Hex("other"), "a.t.png")},
             {"media/a.png", png},
             {"media/a.t.png", "t"}}),
       kErrImportedImage},
      {"invalid catalog", With({{"media/index.json", "{}"}}), kErrInvalidMediaCatalog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Status s = Run(ArchiveOf(c.members));
    ExpectOutcome(s, c.error);
  }
}

// Archives written by the system tar name folders with a final slash, and archiving "." adds a
// member "./" that strips to an empty name and is refused.
TEST_F(Unpack, ArchivesOfTheSystemTar) {
  testsupport::TempDir src;
  src.WriteFile("project.json", project_.document);
  ASSERT_EQ(::mkdir(src.Join("media").c_str(), 0700), 0);
  src.WriteFile("media/a.png", "image");
  struct Case {
    std::string what;
    std::string members;
    std::string error;
  };
  const Case cases[] = {
      {"named members", "project.json media", ""},
      {"the folder itself", ".", kErrArchiveMemberName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The archive goes next to the source folder rather than inside it, named by the case's
    // position so cases do not collide.
    const std::string out = src.path() + "-" + std::to_string(&c - cases) + ".tar.gz";
    const std::string cmd = "tar -czf " + out + " -C " + src.path() + " " + c.members;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    base::Status s = Run(testsupport::ReadWholeFile(out));
    // The archive file is removed before the checks so a failing expectation does not leave it
    // behind.
    std::remove(out.c_str());
    if (c.error.empty()) {
      EXPECT_THAT(s, IsOk());
      // tmp_ is the folder of the Run just above.
      EXPECT_EQ(tmp_->ReadFile("media/a.png"), "image");
    } else {
      EXPECT_THAT(s, FailsWith(c.error));
    }
  }
}

}  // namespace
}  // namespace app
