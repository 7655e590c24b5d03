/*
 * Tests the media path in layers: catalog cleaning through a table of good and bad records, the
 * exact JSON written, the inventory limits, and the in-memory reader traced call by call. The
 * MediaTest fixture holds the image contents in contents_ and counts loader calls in loads_;
 * PublishImages captures a catalog through that loader and prepares a revision from it. The store
 * tests cover publishing and reading back, loading only unknown digests, refusals in capture and
 * prepare, the metadata size limit, stored snapshots that break the rules, and a loose object
 * rewritten on disk.
 */
#include "core/projecthistory/media.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>

#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/store.h"
#include "tests/support/matchers.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

// Two valid lower-case ids differing only in the first digit; PublishImages gives them to its
// first and second record.
constexpr char kId1[] = "0b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d";
constexpr char kId2[] = "1b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d";

// The UUID text numbered `i`.
std::string NumberedId(size_t i) {
  char id[48];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", i);
  return id;
}

// A table entry as the cleaner expects it: the content's length and digest.
File FileOf(std::string_view content) {
  return File{static_cast<int64_t>(content.size()), digest(content)};
}

// A catalog record of image `id` whose files are "<stem>.png" and "<stem>-t.png", with `extra`
// members (JSON text without braces) in front.
std::string Record(std::string_view id, std::string_view stem, std::string_view extra = "") {
  std::string r = "{";
  if (!extra.empty()) r += std::string(extra) + ",";
  // Record(kId1, "a") gives {"id":"<kId1>","filename":"a.png","thumbnailFilename":"a-t.png"};
  // extra members come before "id".
  r += R"("id":")" + std::string(id) + R"(","filename":")" + std::string(stem) +
       R"(.png","thumbnailFilename":")" + std::string(stem) + R"(-t.png"})";
  return r;
}

// The files of Record(_, stem), with contents derived from the stem.
void AddFiles(std::map<std::string, File>& files, std::string_view stem) {
  // Contents differ per stem and between image and thumbnail, so every file here has its own
  // digest.
  files["media/" + std::string(stem) + ".png"] = FileOf("image " + std::string(stem));
  files["media/" + std::string(stem) + "-t.png"] = FileOf("thumb " + std::string(stem));
}

TEST(CleanMediaTest, RecordsAndFiles) {
  struct Case {
    const char* name;
    std::string catalog;                      // JSON array
    std::map<std::string, File> extra_files;  // besides those of the stems "a" and "b"
    const char* want;                         // failure, or nullptr
  };
  // A file of exactly kMediaFileLimit bytes is accepted and one byte more is refused; 0 bytes is
  // refused too.
  const File big{kMediaFileLimit, digest("x")};
  const File too_big{kMediaFileLimit + 1, digest("x")};
  const File empty{0, digest("")};
  // Closes a record with a valid thumbnail, so only the main file name of the case under test
  // varies.
  const std::string thumb = std::string(R"(,"thumbnailFilename":"a-t.png"})");
  // Each case names the failure it expects; the ok cases also check the kept values, the filled
  // digest and size, and the dropped files below.
  const Case cases[] = {
      {"empty catalog", "[]", {}, nullptr},
      {"null catalog", "null", {}, nullptr},
      {"not a list", "{}", {}, kInvalidMediaEntry},
      {"record not an object", "[1]", {}, kInvalidMediaEntry},
      {"id upper case",
       "[" + Record("0B7C1D2E-3F40-4A5B-8C6D-7E8F9A0B1C2D", "a") + "]",
       {},
       kInvalidMediaIdentity},
      {"id in braces",
       "[" + Record("{0b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d}", "a") + "]",
       {},
       kInvalidMediaIdentity},
      {"id without hyphens",
       "[" + Record("0b7c1d2e3f404a5b8c6d7e8f9a0b1c2d", "a") + "]",
       {},
       kInvalidMediaIdentity},
      {"id missing",
       R"([{"filename":"a.png","thumbnailFilename":"a-t.png"}])",
       {},
       kInvalidMediaIdentity},
      {"id repeated",
       "[" + Record(kId1, "a") + "," + Record(kId1, "b") + "]",
       {},
       kInvalidMediaIdentity},
      {"unknown object and list dropped",
       "[" + Record(kId1, "a", R"("meta":{"x":1},"tags":[1])") + "]",
       {},
       nullptr},
      {"lineId list", "[" + Record(kId1, "a", R"("lineId":["l"])") + "]", {}, kMediaMetadataList},
      {"width object",
       "[" + Record(kId1, "a", R"("width":{"px":1})") + "]",
       {},
       kNestedMediaMetadata},
      {"thumbnail missing",
       R"([{"id":")" + std::string(kId1) + R"(","filename":"a.png"}])",
       {},
       kIncompleteMediaFile},
      {"file not in table", "[" + Record(kId1, "c") + "]", {}, kIncompleteMediaFile},
      {"file of 0 bytes",
       "[" + Record(kId1, "e") + "]",
       {{"media/e.png", empty}, {"media/e-t.png", big}},
       kIncompleteMediaFile},
      {"file of 32 MiB",
       "[" + Record(kId1, "e") + "]",
       {{"media/e.png", big}, {"media/e-t.png", big}},
       nullptr},
      {"file over 32 MiB",
       "[" + Record(kId1, "e") + "]",
       {{"media/e.png", big}, {"media/e-t.png", too_big}},
       kIncompleteMediaFile},
      {"malformed digest",
       "[" + Record(kId1, "e") + "]",
       {{"media/e.png", {3, "ABC"}}, {"media/e-t.png", big}},
       kIncompleteMediaFile},
      {"index.json",
       R"([{"id":")" + std::string(kId1) + R"(","filename":"index.json")" + thumb + "]",
       {{"media/index.json", big}},
       kIncompleteMediaFile},
      {"dot name",
       R"([{"id":")" + std::string(kId1) + R"(","filename":".a.png")" + thumb + "]",
       {{"media/.a.png", big}},
       kIncompleteMediaFile},
      {"underscore name",
       R"([{"id":")" + std::string(kId1) + R"(","filename":"_a.png")" + thumb + "]",
       {{"media/_a.png", big}},
       kIncompleteMediaFile},
      {"slash in name",
       R"([{"id":")" + std::string(kId1) + R"(","filename":"x/a.png")" + thumb + "]",
       {{"media/x/a.png", big}},
       kIncompleteMediaFile},
      {"empty sha256 filled", "[" + Record(kId1, "a", R"("sha256":"")") + "]", {}, nullptr},
      {"sha256 of the file",
       "[" + Record(kId1, "a", R"("sha256":")" + digest("image a") + "\"") + "]",
       {},
       nullptr},
      {"sha256 a number",
       "[" + Record(kId1, "a", R"("sha256":12)") + "]",
       {},
       kMediaChecksumDiffersFromCatalog},
      {"sha256 another digest",
       "[" + Record(kId1, "a", R"("sha256":")" + digest("x") + "\"") + "]",
       {},
       kMediaChecksumDiffersFromCatalog},
      {"sha256 null",
       "[" + Record(kId1, "a", R"("sha256":null)") + "]",
       {},
       kMediaChecksumDiffersFromCatalog},
      {"number out of range",
       "[" + Record(kId1, "a", R"("width":1e400)") + "]",
       {},
       kInvalidProjectDocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets the files of stems "a" and "b" besides its own, so Record(kId1, "a") always
    // finds its two files.
    std::map<std::string, File> files = c.extra_files;
    AddFiles(files, "a");
    AddFiles(files, "b");
    auto cleaned = cleanMedia(Json(c.catalog), files);
    if (c.want != nullptr) {
      EXPECT_THAT(cleaned, FailsWith(c.want));
      continue;
    }
    ASSERT_THAT(cleaned, IsOk());
    // Every value kept must be a scalar, the digest and integer size must come from the table, and
    // the unknown "meta" object must be gone.
    for (const json::Value& record : cleaned->catalog.Arr()) {
      for (const json::Member& m : record.Obj()) {
        EXPECT_TRUE(m.value.IsString() || m.value.IsNumber() || m.value.IsBool() ||
                    m.value.IsNull())
            << m.Key();
      }
      const File& file = files.at("media/" + std::string(record.Find("filename")->Str()));
      EXPECT_EQ(record.Find("sha256")->Str(), file.sha256);
      EXPECT_EQ(record.Find("sizeBytes")->Form(), json::NumberForm::kInt);
      EXPECT_EQ(record.Find("sizeBytes")->AsInt(), file.bytes);
      EXPECT_EQ(record.Find("meta"), nullptr);
    }
    // Only the files the records name are kept.
    EXPECT_EQ(cleaned->files.size(), 2 * cleaned->catalog.Arr().size());
  }
}

TEST(CleanMediaTest, WrittenBytes) {
  std::map<std::string, File> files;
  AddFiles(files, "a");
  // The table's file is named by no record, so it is dropped and the written snapshot is empty.
  auto empty = cleanMedia(Json("[]"), {{"media/unnamed.png", FileOf("x")}});
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(encodeMediaSnapshot(*empty), testsupport::HasValue(R"({"catalog":[],"files":{}})"));

  // The string "sizeBytes" is replaced by the integer size, "z" is dropped, and the keys come out
  // sorted with "<", "&" and ">" escaped.
  auto one = cleanMedia(
      Json("[" + Record(kId1, "a", R"("originalName":"<a&b>","sizeBytes":"7","z":1)") + "]"),
      files);
  ASSERT_THAT(one, IsOk());
  const File& a = files.at("media/a.png");
  const File& t = files.at("media/a-t.png");
  EXPECT_THAT(
      encodeMediaSnapshot(*one),
      testsupport::HasValue(
          R"({"catalog":[{"filename":"a.png","id":")" + std::string(kId1) +
          R"(","originalName":"\u003ca\u0026b\u003e","sha256":")" + a.sha256 + R"(","sizeBytes":)" +
          std::to_string(a.bytes) +
          R"(,"thumbnailFilename":"a-t.png"}],"files":{"media/a-t.png":{"bytes":)" +
          std::to_string(t.bytes) + R"(,"sha256":")" + t.sha256 + R"("},"media/a.png":{"bytes":)" +
          std::to_string(a.bytes) + R"(,"sha256":")" + a.sha256 + R"("}}})"));
}

TEST(CleanMediaTest, InventoryLimits) {
  struct Case {
    size_t records, unnamed_files;
    bool ok;
  };
  // Each limit is tried at its bound and one past it: 5000 and 5001 records, 10000 and 10001
  // files.
  const Case cases[] = {{5000, 0, true}, {5001, 0, false}, {0, 10000, true}, {0, 10001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << " records, " << c.unnamed_files << " files");
    json::Value catalog = json::Value::NewArray();
    std::map<std::string, File> files;
    const File one = FileOf("x");
    // All records name the same two "x" files; their ids differ, so only the record count is under
    // test.
    for (size_t i = 0; i < c.records; ++i) {
      catalog.Arr().push_back(Json(Record(NumberedId(i), "x")));
    }
    if (c.records > 0) files = {{"media/x.png", one}, {"media/x-t.png", one}};
    // Counting from the table's size makes the total equal unnamed_files when there are no
    // records; with records it adds nothing.
    for (size_t i = files.size(); i < c.unnamed_files; ++i) {
      files["media/f" + std::to_string(i)] = one;
    }
    auto cleaned = cleanMedia(catalog, files);
    if (c.ok) {
      EXPECT_THAT(cleaned, IsOk());
    } else {
      EXPECT_THAT(cleaned, FailsWith(kMediaInventoryLimit));
    }
  }
}

TEST(MediaReaderTest, ReadsSeeksAndStepsBack) {
  // "é" takes two bytes, so the content is 5 bytes long.
  MediaReader r("ab\xc3\xa9z");  // "abéz"
  EXPECT_EQ(r.Size(), 5);
  char buf[8];
  EXPECT_THAT(r.Read(buf, 1), testsupport::HasValue(1u));
  EXPECT_EQ(r.Len(), 4);
  // From offset 3 only the second byte of "é" and "z" remain; the position stays at 1, after "a".
  EXPECT_THAT(r.ReadAt(buf, 8, 3), testsupport::HasValue(2u));
  EXPECT_EQ(std::string(buf, 2), "\xa9z");
  EXPECT_THAT(r.ReadAt(buf, 8, -1), FailsWithCode(base::Code::kInvalid));
  // Reads "b" and moves to 2, then "é" moves to 4.
  EXPECT_THAT(r.ReadByte(), testsupport::HasValue('b'));
  EXPECT_THAT(r.ReadRune(), testsupport::HasValue(U'\u00e9'));
  EXPECT_THAT(r.UnreadRune(), IsOk());
  // The first UnreadRune returns to 2 and clears the length, so the second one fails.
  EXPECT_THAT(r.UnreadRune(), FailsWith(HasSubstr("character")));
  EXPECT_EQ(r.Len(), 3);
  EXPECT_THAT(r.ReadByte(), IsOk());
  EXPECT_THAT(r.UnreadByte(), IsOk());
  // After one byte read and unread at 2, seeking 1 back from the end of 5 bytes lands on 4, before
  // "z".
  EXPECT_THAT(r.Seek(-1, SEEK_END), testsupport::HasValue(4));
  std::string rest;
  EXPECT_THAT(r.WriteTo([&](std::string_view s) -> base::Status {
    rest += s;
    return {};
  }),
              testsupport::HasValue(1));
  EXPECT_EQ(rest, "z");
  // WriteTo moved to the end, so Read returns 0 and ReadByte fails.
  EXPECT_THAT(r.Read(buf, 8), testsupport::HasValue(0u));
  EXPECT_THAT(r.ReadByte(), FailsWith(HasSubstr("end")));
  // From 5, stepping back 6 would give -1 and is refused.
  EXPECT_THAT(r.Seek(-6, SEEK_CUR), FailsWithCode(base::Code::kInvalid));
  // Seeking past the end succeeds and leaves nothing to read.
  EXPECT_THAT(r.Seek(10, SEEK_SET), testsupport::HasValue(10));
  EXPECT_EQ(r.Len(), 0);
  r.Reset("q");
  EXPECT_THAT(r.ReadByte(), testsupport::HasValue('q'));
  EXPECT_THAT(r.Close(), IsOk());
}

class MediaTest : public OpenHistoryTest {
 protected:
  // A loader over `contents` that counts its calls.
  MediaLoader Loader(const std::map<std::string, std::string>& contents) {
    // The loader keeps `contents` by reference, so the map must outlive the capture; every call
    // counts, failed ones included.
    return [this, &contents](std::string_view name) -> base::Result<std::string> {
      ++loads_;
      auto found = contents.find(std::string(name));
      if (found == contents.end()) return base::Fail(base::Code::kNotFound, "no such image");
      return found->second;
    };
  }
  // Captures the catalog of `stems` from contents_ and publishes it on `parent`.
  Publication PublishImages(Store& store, std::vector<std::string> stems, std::string_view parent) {
    // At most two stems can be used, one for each id.
    std::string catalog = "[";
    std::map<std::string, File> files;
    const char* ids[] = {kId1, kId2};
    for (size_t i = 0; i < stems.size(); ++i) {
      if (i > 0) catalog += ",";
      catalog += Record(ids[i], stems[i]);
      for (std::string name : {stems[i] + ".png", stems[i] + "-t.png"}) {
        files["media/" + name] = FileOf(contents_["media/" + name]);
      }
    }
    // The table is built from contents_, so the loader's bytes always match the declared size and
    // digest.
    auto snapshot = store.CaptureMedia(Json(catalog + "]"), files, Loader(contents_));
    EXPECT_THAT(snapshot, IsOk());
    if (!snapshot) return {};
    auto p = store.PrepareMedia(Doc("p1"), std::nullopt, *snapshot, parent, "", "push");
    EXPECT_THAT(p, IsOk());
    // A failed step leaves an empty Publication so the test goes on after the reported failure.
    return p ? *p : Publication{};
  }

  // "b-t.png" deliberately has the bytes of "a-t.png" so that capture can find its digest already
  // stored.
  std::map<std::string, std::string> contents_{{"media/a.png", "image a"},
                                               {"media/a-t.png", "thumb a"},
                                               {"media/b.png", "image b"},
                                               {"media/b-t.png", "thumb a"}};
  int loads_ = 0;
};

TEST_F(MediaTest, CapturedImagesArePublishedAndReadBack) {
  auto first = Publish(*store_, Doc("p1"));
  ASSERT_THAT(first, IsOk());
  // "a.png", "a-t.png" and "b.png" are loaded; "b-t.png" has a digest already in blobs_, so loads_
  // stays at 3.
  Publication p = PublishImages(*store_, {"a", "b"}, first->entry.id);
  // "b-t.png" has the content of "a-t.png": stored once, loaded once.
  EXPECT_EQ(loads_, 3);
  EXPECT_FALSE(p.entry.fields.media.empty());

  auto snapshot = store_->ReadMedia(p.entry.id);
  ASSERT_THAT(snapshot, IsOk());
  ASSERT_TRUE(snapshot->has_value());
  EXPECT_EQ((*snapshot)->files.size(), 4u);
  // The snapshot written again must equal the "media.json" that Git shows in the revision's
  // commit.
  EXPECT_THAT(
      encodeMediaSnapshot(**snapshot),
      testsupport::HasValue(
          Git({"cat-file", "-p", std::string(kRevisionRefs) + p.entry.id + ":" + kMediaFile}).out));

  auto file = store_->OpenMediaFile(p.entry.id, "media/b-t.png");
  ASSERT_THAT(file, IsOk());
  // "b-t.png" holds the 7 bytes "thumb a".
  EXPECT_EQ(file->size, 7);
  EXPECT_EQ(file->sha256, digest("thumb a"));
  char buf[16];
  EXPECT_THAT(file->reader.Read(buf, sizeof buf), testsupport::HasValue(7u));
  EXPECT_THAT(store_->MediaBytes(p.entry.id, "media/a.png"), testsupport::HasValue("image a"));
  // An unknown name fails with ENOENT, which the test also expects to carry kNotFound.
  EXPECT_THAT(store_->MediaBytes(p.entry.id, "media/c.png"), FailsWithErrno(ENOENT));
  EXPECT_THAT(store_->OpenMediaFile(p.entry.id, "media/c.png"),
              FailsWithCode(base::Code::kNotFound));

  // A revision without media has no snapshot and no files.
  auto none = store_->ReadMedia(first->entry.id);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
  EXPECT_THAT(store_->OpenMediaFile(first->entry.id, "media/a.png"), FailsWith(kNoRetainedMedia));

  // The same images again: nothing loaded, no new revision.
  Publication again = PublishImages(*store_, {"a", "b"}, p.entry.id);
  EXPECT_EQ(loads_, 3);
  EXPECT_EQ(again.entry.id, p.entry.id);
  EXPECT_EQ(Git({"fsck", "--strict", "--no-dangling"}).status, 0);
}

TEST_F(MediaTest, AFreshStoreLearnsTheHeadsImagesWithoutLoading) {
  // An empty parent publishes a first revision.
  Publication p = PublishImages(*store_, {"a"}, "");
  ASSERT_THAT(store_->Close(), IsOk());
  // The head file is pointed at `p`, so the fresh store's empty blobs_ is primed from that
  // revision.
  tmp_.WriteFile(std::string(kRevisionsFolder) + "/" + kHeadFile, headBytes(p.entry.id));
  loads_ = 0;
  auto fresh = Open();
  ASSERT_TRUE(fresh);
  // Only "b.png" is new; "b-t.png" shares its digest with "a-t.png" from the head.
  PublishImages(*fresh, {"a", "b"}, p.entry.id);
  EXPECT_EQ(loads_, 1);  // "b.png" alone is new
}

TEST_F(MediaTest, CaptureAndPrepareRefuse) {
  std::map<std::string, File> files;
  AddFiles(files, "a");
  const json::Value catalog = Json("[" + Record(kId1, "a") + "]");
  // In map order "media/a-t.png" comes first, and its 1-byte "x" fails the size check.
  std::map<std::string, std::string> wrong{{"media/a.png", "image A"}, {"media/a-t.png", "x"}};
  EXPECT_THAT(store_->CaptureMedia(catalog, files, Loader(wrong)), FailsWith(kBlobChecksumDiffers));
  std::map<std::string, std::string> none;
  // The loader's own failure is passed through unchanged.
  EXPECT_THAT(store_->CaptureMedia(catalog, files, Loader(none)), FailsWith("no such image"));
  EXPECT_THAT(store_->CaptureMedia(Json("[1]"), files, Loader(contents_)),
              FailsWith(kInvalidMediaEntry));

  EXPECT_THAT(store_->PrepareMedia(Doc("p1"), std::nullopt, std::nullopt, "", "", "push"),
              FailsWith(kMediaSnapshotRequired));
  // Cleaning succeeds, but the store never captured these digests.
  auto unknown = cleanMedia(catalog, files);
  ASSERT_THAT(unknown, IsOk());
  EXPECT_THAT(store_->PrepareMedia(Doc("p1"), std::nullopt, *unknown, "", "", "push"),
              FailsWith(kMediaBlobMissing));

  // A known digest whose blob has another size.
  auto other = store_->gitBlob("another size");
  ASSERT_THAT(other, IsOk());
  // The a.png digest now points at a 12-byte blob. Capture loads and stores "a-t.png", then
  // refuses the known a.png digest; prepare reports it as a missing blob.
  store_->blobs()[files["media/a.png"].sha256] = *other;
  EXPECT_THAT(store_->CaptureMedia(catalog, files, Loader(contents_)), FailsWith(kGitImageDiffers));
  EXPECT_THAT(store_->PrepareMedia(Doc("p1"), std::nullopt, *unknown, "", "", "push"),
              FailsWith(kMediaBlobMissing));
}

TEST_F(MediaTest, MetadataOver8MiBIsRefused) {
  json::Value catalog = json::Value::NewArray();
  const std::string name(2000, 'n');
  // 4500 records stay under the record limit, but at 2000 bytes of name each the encoded snapshot
  // is over 9,000,000 bytes, past 8 MiB.
  for (size_t i = 0; i < 4500; ++i) {
    catalog.Arr().push_back(Json(Record(NumberedId(i), "a", R"("originalName":")" + name + "\"")));
  }
  std::map<std::string, File> files;
  AddFiles(files, "a");
  auto snapshot = store_->CaptureMedia(catalog, files, Loader(contents_));
  ASSERT_THAT(snapshot, IsOk());
  EXPECT_THAT(store_->PrepareMedia(Doc("p1"), std::nullopt, *snapshot, "", "", "push"),
              FailsWith(kMediaMetadataExceedsLimit));
}

// Revisions whose stored media break the rules: each is published through prepare with prepared
// media bytes of the test's making.
TEST_F(MediaTest, StoredSnapshotsAreChecked) {
  const std::string image = "image a", thumb = "thumb a";
  auto image_blob = store_->gitBlob(image);
  auto thumb_blob = store_->gitBlob(thumb);
  ASSERT_THAT(image_blob, IsOk());
  ASSERT_THAT(thumb_blob, IsOk());
  // Builds one "files" member with the given byte count and the digest of `content`.
  auto entry = [](std::string_view name, size_t bytes, std::string_view content) {
    return "\"media/" + std::string(name) + R"(":{"bytes":)" + std::to_string(bytes) +
           R"(,"sha256":")" + digest(content) + "\"}";
  };
  const std::string record = Record(kId1, "a");
  struct Case {
    const char* name;
    std::string media_json;
    const char* want;
    bool other_digest = false;  // the record names another digest than that of the bytes
  };
  // An unnamed file and a catalog that does not clean both leave an unclosed inventory; an 8-byte
  // entry fails the tree check; an entry digest unlike the stored bytes is corrupt.
  const Case cases[] = {
      {"file no record names",
       R"({"catalog":[)" + record + R"(],"files":{)" + entry("a.png", 7, image) + "," +
           entry("a-t.png", 7, thumb) + "," + entry("z.png", 7, image) + "}}",
       kMediaInventoryNotClosed},
      {"catalog that does not clean", R"({"catalog":[1],"files":{}})", kMediaInventoryNotClosed},
      {"file of another size than its blob",
       R"({"catalog":[)" + record + R"(],"files":{)" + entry("a.png", 8, image) + "," +
           entry("a-t.png", 7, thumb) + "}}",
       kGitImageInventoryDiffers},
      {"digest of other bytes", R"({"catalog":[],"files":{}})", kCorruptMediaInventory, true},
  };
  std::string parent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both digests are mapped to their blobs again before each case is published.
    store_->blobs()[digest(image)] = *image_blob;
    store_->blobs()[digest(thumb)] = *thumb_blob;
    // The 8-byte entry names the image's digest too: the tree holds the 7-byte blob.
    const std::string media = digest(c.media_json + (c.other_digest ? " " : ""));
    store_->media()[media] = c.media_json;
    auto p = Publish(*store_, Doc("p1", c.name), parent, "", std::nullopt, media);
    ASSERT_THAT(p, IsOk());
    // Each case is published on the previous one, so every case is its own revision.
    parent = p->entry.id;
    EXPECT_THAT(store_->ReadMedia(p->entry.id), FailsWith(c.want));
  }
}

TEST_F(MediaTest, AlteredStoredImageIsCorruptContent) {
  Publication p = PublishImages(*store_, {"a"}, "");
  // Rewrite the loose object of "image a" with other bytes of the same size.
  const std::string hex = OidHex(store_->blobs().at(digest("image a")));
  // A loose object lives under its first two hex digits as a directory, with the rest as the file
  // name.
  const std::string path = GitDir() + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
  // A loose object is the zlib-compressed header "blob <size>", a NUL and the content; "image b"
  // keeps the recorded size of 7.
  const std::string raw = std::string("blob 7") + '\0' + "image b";
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  z.resize(size);
  // The object file is made writable before it is replaced.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  tmp_.WriteFile(fs::relative(path, project()).string(), z);

  // A fresh store reads the object from disk again; readMedia compares only sizes and passes, and
  // whether the read fails or returns "image b", OpenMediaFile reports corrupt content.
  auto fresh = Open();
  ASSERT_TRUE(fresh);
  EXPECT_THAT(fresh->OpenMediaFile(p.entry.id, "media/a.png"), FailsWith(kCorruptMediaContent));
  EXPECT_THAT(fresh->MediaBytes(p.entry.id, "media/a.png"), FailsWith(kCorruptMediaContent));
  // The thumbnail's object is untouched, so its bytes still read back.
  EXPECT_THAT(fresh->MediaBytes(p.entry.id, "media/a-t.png"), testsupport::HasValue("thumb a"));
}

}  // namespace
}  // namespace projecthistory
