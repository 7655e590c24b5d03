/*
 * Tests the shared store's formats and files. A source encodes to compact JSON with keys sorted
 * and number text kept as written, and its version is the SHA-256 of those bytes. Decoding checks
 * the project identity, then the caller's validator, then the file inventory. Heads round-trip
 * through HeadBytes and HeadFrom, and blobs are checked for size and digest when read. Version
 * bytes come from the revision log before the snapshot directory. The fixture writes raw files
 * under the store root through Put, so each refusal can be provoked directly, and the projection
 * tests check which files are rewritten and which are left alone.
 */
#include "core/sharedstore/store.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/base/hash.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sharedstore/records.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/root_fixture.h"

namespace sharedstore {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::FailsWithErrno;
using testsupport::HasValue;
using testsupport::IsOk;

// A well-formed lower-case 64-character hex digest that no content written here hashes to, so a
// blob named by it is absent (the ENOENT cases).
const std::string kDigestA(64, 'a');

// Dereferences the parse result without checking it, so every literal passed here must be valid
// JSON.
json::Value Json(std::string_view text) { return *json::Parse(text); }

// Builds a source for project `pid` with a fixed name and revision. A non-empty `image` adds one
// media entry and one inventory file whose size and digest are those of `image`; for example,
// "png!" gives bytes 4.
sharedSource Source(std::string_view pid, std::string_view image = "") {
  sharedSource s;
  // The revision is written as 7.50, so the tests can see that the number's own text comes back
  // rather than a reformatted 7.5.
  s.Project = Json(R"({"id":")" + std::string(pid) + R"(","name":"Linea","revision":7.50})");
  s.Lock = json::Value();
  s.Media = Json("[]");
  if (!image.empty()) {
    s.Media = Json(R"([{"id":"m1","filename":"a.png"}])");
    s.Files["media/a.png"] = {static_cast<int64_t>(image.size()), base::Sha256Hex(image)};
  }
  return s;
}

// A validator that accepts every project, so decoding depends only on identity, shape and
// inventory.
base::Status Accept(const json::Value&) { return {}; }

TEST(SharedSourceTest, BytesAreCompactOrderedAndKeepNumberText) {
  sharedSource s = Source("p1", "png!");
  s.Lock = Json(R"({"z":1,"a":"<&>"})");
  auto bytes = SourceBytes(s);
  ASSERT_THAT(bytes, IsOk());
  // Within each object the keys are sorted (lock's "a" before "z", media's "filename" before
  // "id"). The top level is ordered project, lock, media, files, with no spaces, and "<&>" is kept
  // unescaped.
  EXPECT_EQ(*bytes,
            R"({"project":{"id":"p1","name":"Linea","revision":7.50},"lock":{"a":"<&>","z":1},)"
            R"("media":[{"filename":"a.png","id":"m1"}],"files":{"media/a.png":{"bytes":4,)"
            R"("sha256":")" +
                base::Sha256Hex("png!") + R"("}}})");
  // The version is the hex SHA-256 of the exact bytes, so any change to a byte gives a new
  // version.
  EXPECT_EQ(VersionOf(*bytes), base::Sha256Hex(*bytes));
  // Decoding and then re-encoding must give back the same bytes, which keeps the version stable
  // across a round trip.
  auto back = DecodeSource(*bytes, "p1", Accept);
  ASSERT_THAT(back, IsOk());
  EXPECT_THAT(SourceBytes(*back), HasValue(*bytes));

  // The project's place in the bytes holds the document's own text.
  s.Project.Obj().Set("pages", Json(R"([{"b":[1,{"c":"<"}],"a":null}])"));
  // SourceText gives the same bytes as SourceBytes plus a view of the project's span inside them.
  // That span must equal the compact write of the project alone, nested keys included.
  auto text = SourceText(s);
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(SourceBytes(s), HasValue(text->bytes));
  EXPECT_THAT(json::Write(s.Project, json::kCompact), HasValue(std::string(text->project())));
}

TEST(SharedSourceTest, DecodeChecksIdentityValidatorThenInventory) {
  // These texts carry only a matching project id, so after the identity check only the files
  // inventory can fail.
  const std::string files_prefix = R"({"project":{"id":"p1"},"files":{)";
  auto entry = [](std::string_view name, std::string_view bytes, std::string_view sha) {
    return "\"" + std::string(name) + R"(":{"bytes":)" + std::string(bytes) + R"(,"sha256":")" +
           std::string(sha) + "\"}";
  };
  // A digest of the right length in upper case, which the inventory refuses.
  const std::string upper(64, 'A');
  // Each case must fail with a message that starts with the given constant. The size 33554433 is
  // refused as too large, and -1 and 1.5 are refused as out of range or not whole.
  struct Case {
    std::string name, text, pid, error;
  } cases[] = {
      {"other project", R"({"project":{"id":"p2"}})", "p1", kErrIdentityMismatch},
      {"numeric id", R"({"project":{"id":1}})", "p1", kErrIdentityMismatch},
      {"no project", R"({"media":[]})", "p1", kErrIdentityMismatch},
      {"index file", files_prefix + entry("media/index.json", "1", kDigestA) + "}}", "p1",
       kErrInventory},
      {"dot media", files_prefix + entry("media/.a", "1", kDigestA) + "}}", "p1", kErrInventory},
      {"history text", files_prefix + entry("history/a.txt", "1", kDigestA) + "}}", "p1",
       kErrInventory},
      {"upper digest", files_prefix + entry("media/a", "1", upper) + "}}", "p1", kErrInventory},
      {"too large", files_prefix + entry("media/a", "33554433", kDigestA) + "}}", "p1",
       kErrInventory},
      {"negative", files_prefix + entry("media/a", "-1", kDigestA) + "}}", "p1", kErrInventory},
      {"fraction", files_prefix + entry("media/a", "1.5", kDigestA) + "}}", "p1", kErrInventory},
      {"not an object", files_prefix + R"("media/a":3}})", "p1", kErrInventory},
      {"trailing data", R"({"project":{"id":"p1"}} {})", "p1", kErrInvalidSource},
      {"media not a list", R"({"project":{"id":"p1"},"media":{}})", "p1", kErrInvalidSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // StartsWith lets the error carry detail after the constant.
    EXPECT_THAT(DecodeSource(c.text, c.pid, Accept), FailsWith(testing::StartsWith(c.error)));
  }
  // The validator runs after the identity and before the inventory; its failure is kept.
  auto refuse = [](const json::Value&) -> base::Status { return base::Fail("refused"); };
  // The ".a" entry would fail the inventory, but the refusing validator runs first, so its own
  // message is the one returned.
  EXPECT_THAT(DecodeSource(files_prefix + entry("media/.a", "1", kDigestA) + "}}", "p1", refuse),
              FailsWith("refused"));
  // With the wrong id, the identity check fails before the validator is called.
  EXPECT_THAT(DecodeSource(R"({"project":{"id":"p2"}})", "p1", refuse),
              FailsWith(kErrIdentityMismatch));
}

TEST(SharedSourceTest, DecodeAcceptsEmptyFilesAndDefaults) {
  // A missing media key decodes to an empty array, a missing files key to no entries, and a
  // missing lock to null.
  auto bare = DecodeSource(R"({"project":{"id":"p1"}})", "p1", Accept);
  ASSERT_THAT(bare, IsOk());
  EXPECT_TRUE(bare->Media.IsArray() && bare->Media.Arr().empty());
  EXPECT_TRUE(bare->Files.empty());
  EXPECT_TRUE(bare->Lock.IsNull());
  // A zero-byte history pack entry is accepted, which shows that size 0 is in range and that this
  // history name passes the inventory.
  auto zero = DecodeSource(R"({"project":{"id":"p1"},"files":{"history/revisions-00001.gitpack":)"
                           R"({"bytes":0,"sha256":")" +
                               kDigestA + R"("}}})",
                           "p1", Accept);
  ASSERT_THAT(zero, IsOk());
  EXPECT_EQ(zero->Files.at("history/revisions-00001.gitpack").Bytes, 0);
}

TEST(SharedHeadTest, BytesOmitEmptyFieldsAndReadIgnoresUnknownKeys) {
  // The fields are version, parent, path, pending projection and history version. Empty strings
  // are left out of the bytes, while the boolean is written both when true and when false.
  sharedHead first{kDigestA, "", "/s/projects/p1", true, ""};
  EXPECT_EQ(HeadBytes(first), R"({"version":")" + kDigestA +
                                  R"(","path":"/s/projects/p1","pendingProjection":true})");
  sharedHead later{kDigestA, std::string(64, 'b'), "/s/projects/p1", false, std::string(64, 'c')};
  EXPECT_EQ(HeadBytes(later), R"({"version":")" + kDigestA + R"(","parent":")" +
                                  std::string(64, 'b') +
                                  R"(","path":"/s/projects/p1","pendingProjection":false,)"
                                  R"("historyVersion":")" +
                                  std::string(64, 'c') + R"("})");
  // Inserting an unknown key right after the opening brace checks that HeadFrom skips it.
  auto read = HeadFrom(Json(HeadBytes(later).insert(1, R"("extra":[1],)")));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Parent, later.Parent);
  EXPECT_EQ(read->HistoryVersion, later.HistoryVersion);
  EXPECT_FALSE(read->PendingProjection);
  // Known keys with the wrong type are refused as an invalid head.
  EXPECT_THAT(HeadFrom(Json(R"({"version":1})")), FailsWith(kErrInvalidHead));
  EXPECT_THAT(HeadFrom(Json(R"({"pendingProjection":"yes"})")), FailsWith(kErrInvalidHead));
}

// Store maps a store-relative name to an absolute path under the fixture's temporary root. Put
// creates the parent directories and writes raw bytes, bypassing the store's own writers.
class SharedStoreTest : public testsupport::RootFixture {
 protected:
  std::string Store(std::string_view name) { return tmp_.Join(InStore(name)); }
  void Put(std::string_view name, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(Store(name)).parent_path());
    tmp_.WriteFile(InStore(name), content);
  }
};

TEST_F(SharedStoreTest, HeadsReadWriteAndRefuse) {
  // The head's path is ProjectionPath, which the read below shows is the store's projects/p1.
  sharedHead head{kDigestA, "", ProjectionPath(root(), "p1"), true, ""};
  ASSERT_THAT(WriteHead(root(), "p1", head), IsOk());
  auto read = ReadHead(root(), "p1");
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->Path, Store("projects/p1"));
  EXPECT_TRUE(read->PendingProjection);
  // A project without a head fails with kNotFound and kErrProjectMissing. An id containing a path
  // part is refused as invalid.
  EXPECT_THAT(ReadHead(root(), "p2"), FailsWithCode(base::Code::kNotFound));
  EXPECT_THAT(ReadHead(root(), "p2"), FailsWith(kErrProjectMissing));
  EXPECT_THAT(ReadHead(root(), "../p1"), FailsWith(kErrInvalidProject));
  // A head file that holds an array instead of an object cannot be read.
  Put("heads/p3.json", "[]");
  EXPECT_FALSE(ReadHead(root(), "p3").has_value());
}

TEST_F(SharedStoreTest, BlobsAreVerified) {
  const std::string content = "image bytes";
  const std::string sha = base::Sha256Hex(content);
  const int64_t size = content.size();
  // WriteBlob stores the content under blobs/ with its SHA-256 as the name, as the Put calls below
  // rely on.
  ASSERT_THAT(WriteBlob(root(), content), IsOk());
  EXPECT_THAT(Blob(root(), size, sha), HasValue(content));
  // A malformed digest, or a size above kBlobLimit, is refused as an invalid blob. The second case
  // is refused even though a blob with that digest exists.
  EXPECT_THAT(Blob(root(), size, std::string(64, 'A')), FailsWith(kErrInvalidBlob));
  EXPECT_THAT(Blob(root(), kBlobLimit + 1, sha), FailsWith(kErrInvalidBlob));
  // A well-formed digest with no file behind it fails with the open's ENOENT.
  EXPECT_THAT(Blob(root(), size, kDigestA), FailsWithErrno(ENOENT));
  // Content one byte short fails the size check, and content of the same length but different
  // bytes fails the checksum.
  Put("blobs/" + sha, content.substr(1));
  EXPECT_THAT(Blob(root(), size, sha), FailsWith(kErrBlobSize));
  Put("blobs/" + sha, "IMAGE BYTES");
  EXPECT_THAT(Blob(root(), size, sha), FailsWith(kErrBlobChecksum));
  // A directory in the blob's place is refused as a size mismatch, even for a requested size of 0.
  std::filesystem::create_directories(Store("blobs/" + std::string(64, 'b')));
  EXPECT_THAT(Blob(root(), 0, std::string(64, 'b')), FailsWith(kErrBlobSize));
}

TEST_F(SharedStoreTest, VersionsComeFromTheLogThenTheSnapshots) {
  auto bytes = SourceBytes(Source("p1"));
  ASSERT_THAT(bytes, IsOk());
  const std::string version = VersionOf(*bytes);
  const std::string snapshot = "snapshots/" + version + ".json";

  // With neither a log entry nor a snapshot, the lookup ends in the missing snapshot's ENOENT.
  EXPECT_THAT(VersionBytes(root(), version, "p1"), FailsWithErrno(ENOENT));
  Put(snapshot, *bytes);
  EXPECT_THAT(VersionBytes(root(), version, "p1"), HasValue(*bytes));
  std::string changed = *bytes;
  // Overwrites one byte near the end, so the snapshot no longer hashes to the version in its file
  // name.
  changed[changed.size() - 2] = ' ';
  Put(snapshot, changed);
  EXPECT_THAT(VersionBytes(root(), version, "p1"), FailsWith(kErrVersionDiffers));

  // Once recorded in the revision log, the log answers, whatever the snapshot holds.
  auto history = History(root(), "p1", true);
  ASSERT_THAT(history, IsOk());
  // An empty media list needs no file reads, so the reader fails if it is ever called.
  auto media = (*history)->CaptureMedia(Json("[]"), {}, [](std::string_view) {
    return base::Result<std::string>(base::Fail("no file expected"));
  });
  ASSERT_THAT(media, IsOk());
  auto revision = (*history)->PrepareMedia(Json(R"({"id":"p1","name":"Linea"})"), std::nullopt,
                                           *media, "", "Anna", "push");
  ASSERT_THAT(revision, IsOk());
  // Records the source bytes under their version in the revision log, tied to the new revision
  // entry.
  ASSERT_THAT((*history)->SaveCollaborationVersion(version, *bytes, "", revision->entry.id),
              IsOk());
  ASSERT_THAT((*history)->Close(), IsOk());
  // The snapshot still holds the changed bytes, so this matching value can only come from the log.
  EXPECT_THAT(VersionBytes(root(), version, "p1"), HasValue(*bytes));

  // An upper-case version, or a project id that is a path, is refused as an invalid version.
  for (auto [v, pid] : {std::pair{std::string(64, 'A'), std::string("p1")},
                        std::pair{version, std::string("../p1")}}) {
    EXPECT_THAT(VersionBytes(root(), v, pid), FailsWith(kErrInvalidVersion));
  }
}

TEST_F(SharedStoreTest, HistoryRefusesLinksAndIsNotMadeByReads) {
  // Without creation, a missing log fails with ENOENT and leaves no revision-log directory behind.
  EXPECT_THAT(History(root(), "p1", false), FailsWithErrno(ENOENT));
  EXPECT_FALSE(std::filesystem::exists(Store("revision-log")));
  std::filesystem::create_directories(Store("revision-log"));
  std::filesystem::create_directories(tmp_.Join("elsewhere"));
  // The project's log entry is a symlink to a real directory elsewhere, and a plain file stands in
  // the same place for p2; both are refused as links.
  std::filesystem::create_directory_symlink(tmp_.Join("elsewhere"), Store("revision-log/p1"));
  EXPECT_THAT(History(root(), "p1", true), FailsWith(kErrHistoryLink));
  Put("revision-log/p2", "file");
  EXPECT_THAT(History(root(), "p2", true), FailsWith(kErrHistoryLink));
}

TEST_F(SharedStoreTest, ProjectionWritesChangedFilesAndDocuments) {
  const std::string image = "png!";
  ASSERT_THAT(WriteBlob(root(), image), IsOk());
  sharedSource s = Source("p1", image);
  s.Lock = Json(R"({"compiler":"x"})");
  // With no previous files given, every file is written: media from blobs, the media index from
  // the media list, and the lock and project documents.
  ASSERT_THAT(WriteProjection(root(), "p1", s, {}), IsOk());
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/media/a.png")), image);
  // The media index is the compact, key-sorted write of the media list.
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/media/index.json")),
            R"([{"filename":"a.png","id":"m1"}])");
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/toolchain.lock")), R"({"compiler":"x"})");
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/project.json")),
            R"({"id":"p1","name":"Linea","revision":7.50})");
  // The document's text from the source's bytes is written as it is.
  auto text = SourceText(s);
  ASSERT_THAT(text, IsOk());
  Put("projects/p1/project.json", "{}");
  // Even though s.Files is passed as already written, project.json is rewritten from the given
  // project text, replacing the "{}" put there.
  ASSERT_THAT(WriteProjection(root(), "p1", s, s.Files, text->project()), IsOk());
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/project.json")),
            R"({"id":"p1","name":"Linea","revision":7.50})");

  // An unchanged file of the right size is left alone; one of another size is rewritten.
  Put("projects/p1/media/a.png", "PNG!");
  // A null lock removes toolchain.lock from the projection.
  s.Lock = json::Value();
  ASSERT_THAT(WriteProjection(root(), "p1", s, s.Files), IsOk());
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/media/a.png")), "PNG!");
  EXPECT_FALSE(std::filesystem::exists(Store("projects/p1/toolchain.lock")));
  Put("projects/p1/media/a.png", "PNG");
  ASSERT_THAT(WriteProjection(root(), "p1", s, s.Files), IsOk());
  EXPECT_EQ(tmp_.ReadFile(InStore("projects/p1/media/a.png")), image);

  // A missing blob stops the projection.
  s.Files["media/b.png"] = {3, kDigestA};
  EXPECT_THAT(WriteProjection(root(), "p1", s, {}), FailsWithErrno(ENOENT));
}

TEST_F(SharedStoreTest, OwnProjectionIsJudgedOnTheCleanedPath) {
  const std::string own = ProjectionPath(root(), "p1");
  EXPECT_EQ(own, Store("projects/p1"));
  // A trailing slash, a doubled slash, "." or "x/.." all clean to the project's own path.
  for (const std::string& path :
       {own, own + "/", Store("projects//./p1"), Store("projects/x/../p1")}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(IsOwnProjection(root(), path, "p1"));
  }
  for (const std::string& path :
       {Store("projects/p2"), std::string("/elsewhere/p1"), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsOwnProjection(root(), path, "p1"));
  }
}

}  // namespace
}  // namespace sharedstore
