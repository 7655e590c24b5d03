/*
 * Drives the media routes through the MediaFixture's HTTP helpers against a fake project agent,
 * then checks answers, catalog records and stored files. Uploads are checked per image kind,
 * thumbnails pixel by pixel, and refusals in the order the route applies them, with each size
 * limit tried at its edge and one past it. Edits and removals run against a fixed three-record
 * catalog that is put back before every case, so cases never see each other's writes. Serving is
 * checked on stored bytes that do or do not read as an image.
 */
#include "app/media/media_route.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/testing/media_fixture.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/imaging/image.h"
#include "core/imaging/scale.h"
#include "core/imaging/testing/files.h"
#include "core/json/write.h"

namespace app {
namespace {

using imaging::test::JPEGKind;
using imaging::test::PNGKind;
using testing::FormPart;
using testsupport::HttpAnswer;

class MediaRoute : public testing::MediaFixture {};

// Gives a null Value for a missing key instead of a null pointer, so chained lookups such as
// Member(Member(...), ...) and Arr() on a missing member stay well defined.
json::Value Member(const json::Value& v, std::string_view key) {
  const json::Value* m = json::MemberOf(&v, key);
  return m ? *m : json::Value();
}

// A PNG that holds its header and nothing more: width x height as the probe reads them.
std::string HeaderOnlyPNG(uint32_t width, uint32_t height) {
  // A real 1x1 RGB PNG supplies the signature and an IHDR chunk, and only that chunk's width,
  // height and CRC are rewritten.
  std::string png = imaging::test::PNG(imaging::test::Flat(1, 1, 0, 0, 0, 255), PNGKind::kRGB);
  for (int i = 0; i < 4; ++i) {
    // Writes big-endian, as PNG requires: for i = 0 the shift is 24, giving the top byte, and for
    // i = 3 it is 0, giving the low byte.
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The CRC covers the 4-byte chunk type plus the 13 data bytes, 17 bytes from offset 12, so the
  // patched header still passes a CRC check.
  uLong sum = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(sum >> (24 - 8 * i));
  // 8 signature bytes plus a 25-byte IHDR chunk make 33; cutting there drops all pixel data, so
  // only a header probe can read the size.
  return png.substr(0, 33);
}

// Every PNG, JPEG and WebP variant must be accepted, stored under an extension and MIME type taken
// from its content rather than its name, and given a PNG thumbnail.
TEST_F(MediaRoute, UploadsEveryKindOfImageWithItsThumbnail) {
  const imaging::Image photo = imaging::test::Pattern(640, 400, false);
  const imaging::Image clear = imaging::test::Pattern(90, 300, true);
  imaging::Image few = imaging::test::Flat(40, 20, 200, 10, 10, 255);
  // A 12-byte stride is 3 RGBA pixels, so every third pixel becomes fully transparent.
  for (size_t i = 0; i < few.Bytes(); i += 4 * 3) few.pixels[i + 3] = 0;  // palette with holes
  struct Case {
    const char* name;
    std::string file;
    uint32_t w, h;
    std::string extension, mime;
  } cases[] = {
      {"PNG with alpha", imaging::test::PNG(clear, PNGKind::kRGBA), 90, 300, "png", "image/png"},
      {"interlaced PNG", imaging::test::PNG(photo, PNGKind::kInterlaced), 640, 400, "png",
       "image/png"},
      {"palette PNG", imaging::test::PNG(few, PNGKind::kPalette), 40, 20, "png", "image/png"},
      {"gray PNG", imaging::test::PNG(photo, PNGKind::kGray), 640, 400, "png", "image/png"},
      {"JPEG", imaging::test::JPEG(photo, JPEGKind::kRGB), 640, 400, "jpg", "image/jpeg"},
      {"gray JPEG", imaging::test::JPEG(photo, JPEGKind::kGray), 640, 400, "jpg", "image/jpeg"},
      {"CMYK JPEG", imaging::test::JPEG(photo, JPEGKind::kCMYK), 640, 400, "jpg", "image/jpeg"},
      {"progressive JPEG", imaging::test::ProgressiveJPEG(photo), 640, 400, "jpg", "image/jpeg"},
      {"lossy WebP", imaging::test::WebP(photo, false), 640, 400, "webp", "image/webp"},
      {"lossless WebP with alpha", imaging::test::WebP(clear, true), 90, 300, "webp", "image/webp"},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name ends in .bin and carries a Windows path; the asset keeps only "macchina.bin", while
    // the stored extension still follows the bytes.
    HttpAnswer a = Upload(c.file, "C:\\Foto\\macchina.bin");
    ASSERT_EQ(a.status, 201) << a.body;
    const json::Value asset = Member(Parse(a.body), "asset");
    const std::string id(json::TextMember(asset, "id"));
    EXPECT_TRUE(base::IsUUIDText(id));
    EXPECT_EQ(json::TextMember(asset, "key"), id);
    EXPECT_EQ(json::TextMember(asset, "url"), "/api/projects/p1/media/" + id);
    EXPECT_EQ(json::TextMember(asset, "thumbnailUrl"),
              "/api/projects/p1/media/" + id + "?thumbnail=1");
    EXPECT_EQ(json::TextMember(asset, "originalFilename"), "macchina.bin");
    EXPECT_EQ(json::TextMember(asset, "mimeType"), c.mime);
    EXPECT_EQ(json::TextMember(asset, "sha256"), base::Sha256Hex(c.file));
    EXPECT_EQ(json::TextMember(asset, "lineId"), "L1");
    // A new asset has never been edited, so both timestamps are equal and its revision starts at
    // 1.
    EXPECT_EQ(json::TextMember(asset, "createdAt"), json::TextMember(asset, "updatedAt"));
    EXPECT_EQ(*json::Write(Member(asset, "width")), std::to_string(c.w));
    EXPECT_EQ(*json::Write(Member(asset, "height")), std::to_string(c.h));
    EXPECT_EQ(*json::Write(Member(asset, "sizeBytes")), std::to_string(c.file.size()));
    EXPECT_EQ(*json::Write(Member(asset, "revision")), "1");
    EXPECT_EQ(asset.Find("filename"), nullptr);

    // The catalog gained the record at its end, with the files the project now holds.
    const json::Value catalog = Catalog();
    // One record per passing case is appended, so the catalog size tracks the running count.
    ASSERT_EQ(catalog.Arr().size(), ++count);
    const json::Value& record = catalog.Arr()[catalog.Arr().size() - 1];
    EXPECT_EQ(json::TextMember(record, "filename"), id + "." + c.extension);
    EXPECT_EQ(json::TextMember(record, "thumbnailFilename"), id + ".thumb.png");
    auto project = agent_->Project("p1");
    EXPECT_EQ(project->files.at("media/" + id + "." + c.extension), c.file);

    // Both come back through the image route, with their own type.
    HttpAnswer original = Call("GET", "/api/projects/p1/media/" + id);
    EXPECT_EQ(original.status, 200);
    EXPECT_EQ(original.body, c.file);
    EXPECT_EQ(original.Header("Content-Type"), c.mime);
    // The ETag is the quoted SHA-256 of the exact bytes, the same digest the asset reports as
    // sha256.
    EXPECT_EQ(original.Header("ETag"), "\"" + base::Sha256Hex(c.file) + "\"");
    EXPECT_EQ(original.Header("Cache-Control"), "private,no-cache");
    EXPECT_EQ(original.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(original.Header("Content-Security-Policy"), "sandbox");
    HttpAnswer thumb = Call("GET", "/api/projects/p1/media/" + id + "?thumbnail=1");
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.Header("Content-Type"), "image/png");
    auto decoded = imaging::Decode(thumb.body);
    ASSERT_TRUE(decoded);
    // The served thumbnail decodes to exactly the size ThumbnailSize computes for the original
    // dimensions.
    EXPECT_EQ((imaging::Size{decoded->width, decoded->height}), imaging::ThumbnailSize(c.w, c.h));
  }
}

// A 200x100 image keeps its size in the thumbnail, while a 1000x50 one is scaled to 320x16
// (1000/320 = 3.125, and 50/3.125 = 16).
TEST_F(MediaRoute, ThumbnailsOfSmallImagesKeepTheirPixelsAndLargeOnesStayFlat) {
  imaging::Image small = imaging::test::Pattern(200, 100, true);
  // Makes the first pixel fully transparent while its colour bytes stay non-zero.
  small.pixels[3] = 0;
  HttpAnswer a = Upload(imaging::test::PNG(small, PNGKind::kRGBA), "small.png");
  ASSERT_EQ(a.status, 201) << a.body;
  std::string id(json::TextMember(Member(Parse(a.body), "asset"), "id"));
  auto thumb = imaging::Decode(Call("GET", "/api/projects/p1/media/" + id + "?thumbnail=1").body);
  ASSERT_TRUE(thumb);
  // The same size: the same pixels, but no colour under full transparency.
  std::fill_n(small.pixels.get(), 3, 0);
  ASSERT_EQ(thumb->Bytes(), small.Bytes());
  EXPECT_TRUE(
      std::equal(small.pixels.get(), small.pixels.get() + small.Bytes(), thumb->pixels.get()));

  const imaging::Image flat = imaging::test::Flat(1000, 50, 30, 140, 220, 255);
  a = Upload(imaging::test::PNG(flat, PNGKind::kRGB), "flat.png");
  ASSERT_EQ(a.status, 201) << a.body;
  id = json::TextMember(Member(Parse(a.body), "asset"), "id");
  thumb = imaging::Decode(Call("GET", "/api/projects/p1/media/" + id + "?thumbnail=1").body);
  ASSERT_TRUE(thumb);
  // A flat colour must stay exactly that colour after scaling, with no blending at the edges.
  const imaging::Image want = imaging::test::Flat(320, 16, 30, 140, 220, 255);
  ASSERT_EQ(thumb->Bytes(), want.Bytes());
  EXPECT_TRUE(std::equal(want.pixels.get(), want.pixels.get() + want.Bytes(), thumb->pixels.get()));
}

// Each case fails at one specific check, so a change to the order of the route's checks shows up
// as a different code or message.
TEST_F(MediaRoute, UploadRefusalsInTheirOrderWithLimitsAtTheirEdges) {
  const std::string png =
      imaging::test::PNG(imaging::test::Flat(4, 3, 1, 2, 3, 255), PNGKind::kRGB);
  auto fields = [](int n) {
    std::vector<FormPart> parts;
    // Plain fields with no filename, so each counts as one form part but not as an image.
    for (int i = 0; i < n; ++i) parts.push_back({"f" + std::to_string(i), "v", ""});
    return parts;
  };
  auto with_image = [&](std::vector<FormPart> parts, std::string image = "",
                        std::string name = "a.png") {
    parts.push_back({"lineId", "L1", ""});
    // An empty image argument means the valid 4x3 PNG, so any refusal comes from the altered field
    // alone.
    parts.push_back({"file", image.empty() ? png : image, name});
    return testing::FormBody(parts);
  };
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    int status;
    std::string code, message;
  } cases[] = {
      {"JSON body", "{}", "application/json", 400, kCodeInvalidUpload, kMsgMultipartRequired},
      {"form without boundary", "--x--", "multipart/form-data", 400, kCodeInvalidUpload,
       kMsgMultipartRequired},
      {"form cut inside a part's headers", "--b0undary\r\nContent-Type: x\r\n", testing::kFormType,
       400, kCodeInvalidUpload, kMsgUploadIncomplete},
      {"form cut inside a part's content", "--b0undary\r\n\r\nabc", testing::kFormType, 413,
       kCodeUploadTooLarge, kMsgUploadTooLarge},
      {"16 parts pass", with_image(fields(14)), testing::kFormType, 201, "", ""},
      {"17 parts", with_image(fields(15)), testing::kFormType, 400, kCodeInvalidUpload,
       kMsgUploadTooManyFields},
      {"two images", testing::FormBody({{"a", png, "a.png"}, {"b", png, "b.png"}}),
       testing::kFormType, 400, kCodeInvalidUpload, kMsgUploadOneImage},
      {"field of 4096 bytes passes", with_image({{"note", std::string(4096, 'n'), ""}}),
       testing::kFormType, 201, "", ""},
      {"field of 4097 bytes", with_image({{"note", std::string(4097, 'n'), ""}}),
       testing::kFormType, 413, kCodeUploadTooLarge, kMsgUploadTooLarge},
      {"image of 32 MiB passes the part limit", with_image({}, std::string(33554432, 'i')),
       testing::kFormType, 400, kCodeUnsupportedMedia, kMsgUnsupportedUpload},
      {"image one byte over 32 MiB", with_image({}, std::string(33554433, 'i')), testing::kFormType,
       413, kCodeUploadTooLarge, kMsgUploadTooLarge},
      {"no image", testing::FormBody({{"lineId", "L1", ""}}), testing::kFormType, 400,
       kCodeInvalidUpload, kMsgUploadInvalid},
      {"name of 256 bytes", with_image({}, "", std::string(256, 'n')), testing::kFormType, 400,
       kCodeInvalidUpload, kMsgUploadInvalid},
      {"name of 255 bytes behind a path", with_image({}, "", "C:/x/" + std::string(255, 'n')),
       testing::kFormType, 201, "", ""},
      {"name made of separators", with_image({}, "", "/\\/"), testing::kFormType, 400,
       kCodeInvalidUpload, kMsgUploadInvalid},
      {"GIF", with_image({}, "GIF89a\x01\x00\x01\x00"), testing::kFormType, 400,
       kCodeUnsupportedMedia, kMsgUnsupportedUpload},
      {"more than 64 million pixels, never decoded", with_image({}, HeaderOnlyPNG(8000, 8001)),
       testing::kFormType, 400, kCodeUnsupportedMedia, kMsgUnsupportedUpload},
      {"64 million pixels pass the header check", with_image({}, HeaderOnlyPNG(8000, 8000)),
       testing::kFormType, 400, kCodeInvalidMedia, kMsgInvalidMedia},
      {"a line the project does not have",
       testing::FormBody({{"lineId", "L9", ""}, {"file", png, "a.png"}}), testing::kFormType, 400,
       kCodeMediaLineRequired, kMsgMediaLineRequired},
      {"damaged image", with_image({}, png.substr(0, png.size() - 20)), testing::kFormType, 400,
       kCodeInvalidMedia, kMsgInvalidMedia},
  };
  // Every case posts raw bytes with its own content type rather than using Upload, so malformed
  // forms reach the route unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the agent's call log so that Wrote() sees only the calls made by this case.
    agent_->ClearCalls();
    HttpAnswer a = Call("POST", "/api/projects/p1/media", c.body, c.content_type);
    EXPECT_EQ(a.status, c.status) << a.body;
    // Passing cases are only checked for status here, because their content is covered by the
    // upload tests above.
    if (c.status == 201) continue;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
    // A refused upload must leave the project unwritten, even when the refusal comes late, after
    // the image has been read.
    EXPECT_FALSE(Wrote());
  }
}

// The line stored with an upload depends on the project's lines and machines, on the fields sent
// and on the whole-project scope.
TEST_F(MediaRoute, UploadFilesTheImageUnderItsLine) {
  const std::string png =
      imaging::test::PNG(imaging::test::Flat(4, 3, 1, 2, 3, 255), PNGKind::kRGB);
  struct Case {
    const char* name;
    std::string project;
    std::vector<FormPart> fields;
    std::string line;  // "" for no "lineId"; "!" for a refusal
  } cases[] = {
      {"the machine's line wins",
       testing::kDefaultProject,
       {{"lineId", "L1", ""}, {"machineId", "M2", ""}},
       "L2"},
      {"a later field replaces an earlier one",
       testing::kDefaultProject,
       {{"lineId", "L9", ""}, {"lineId", "L2", ""}},
       "L2"},
      {"no line named: the first", testing::kDefaultProject, {}, "L1"},
      {"an image of the whole project",
       testing::kDefaultProject,
       {{"lineId", "L1", ""}, {"scope", "project", ""}},
       ""},
      {"a project without lines", R"({"id":"p1","name":"x"})", {{"lineId", "L1", ""}}, "!"},
      {"a project without lines, whole-project image",
       R"({"id":"p1","name":"x"})",
       {{"scope", "project", ""}},
       ""},
      {"items that are not objects are skipped",
       R"({"id":"p1","lines":[7,{"id":"L5"}],)"
       R"("machines":[null,{"id":"M","lineId":"L5"}]})",
       {{"machineId", "M", ""}},
       "L5"},
  };
  // Each case replaces the project, so the lines and machines seen are only the ones in its
  // project.json.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeProject p;
    p.metadata["project.json"] = c.project;
    agent_->PutProject("p1", p);
    HttpAnswer a = Upload(png, "a.png", c.fields);
    // With lines in the project but none matching, or with no lines at all, a line-bound upload is
    // refused with media_line_required.
    if (c.line == "!") {
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(CodeOf(a), kCodeMediaLineRequired);
      continue;
    }
    ASSERT_EQ(a.status, 201) << a.body;
    const json::Value asset = Member(Parse(a.body), "asset");
    // An empty expected line means the asset must omit lineId entirely, not send it as an empty
    // string.
    EXPECT_EQ(asset.Find("lineId") != nullptr, !c.line.empty());
    EXPECT_EQ(json::TextMember(asset, "lineId"), c.line);
  }
}

// A catalog of three images; the second has no usable revision, the third is used by a machine.
constexpr char kA[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kB[] = "00000000-0000-4000-8000-00000000000b";
constexpr char kC[] = "00000000-0000-4000-8000-00000000000c";

// Builds one catalog record whose file names follow from the id; extra is spliced in before the
// closing brace to add members the route does not write.
std::string Record(const std::string& id, const std::string& revision,
                   const std::string& extra = "") {
  return R"({"id":")" + id + R"(","filename":")" + id + R"(.png","thumbnailFilename":")" + id +
         R"(.thumb.png","originalFilename":"x.png","revision":)" + revision + extra + "}";
}

TEST_F(MediaRoute, RenamesAndRemovesWithRevisionsAndTheUseTest) {
  const std::string catalog = "[" + Record(kA, "3") + "," + Record(kB, "0") + "," +
                              Record(kC, "1", R"(,"legacy":true)") + "]";
  testsupport::FakeProject p;
  p.metadata["project.json"] = R"({"id":"p1","lines":[],"machines":[{"id":"M","img":"media://)" +
                               std::string(kC) + R"("}],"pages":[{"src":"/api/projects/p1/media/)" +
                               kA + R"("}]})";
  const std::string base = "/api/projects/p1/media";
  struct Case {
    const char* name;
    std::string method, target, body;
    int status;
    std::string code;
    std::string names;  // the catalog after it: id letter, revision, name; "" unchanged
  } cases[] = {
      {"rename", "POST", base + "/edit",
       R"({"changes":[{"id":")" + std::string(kA) +
           R"(","revision":3,"name":" \u3000nuovo.png "}]})",
       200, "", "a4nuovo.png b0x.png c1x.png"},
      {"remove an image used only by a global page", "DELETE", base + "/" + kA, "", 204, "",
       "b0x.png c1x.png"},
      {"stale revision", "POST", base + "/edit",
       R"({"changes":[{"id":")" + std::string(kA) + R"(","revision":2,"name":"n"}]})", 409,
       kCodeMediaRevisionConflict, ""},
      {"rename and remove the same image", "POST", base + "/edit",
       R"({"changes":[{"id":")" + std::string(kA) +
           R"(","revision":3,"name":"n"}],"remove":[{"id":")" + kA + R"(","revision":3}]})",
       400, kCodeDuplicateMediaEdit, ""},
      {"revision 0", "POST", base + "/edit",
       R"({"remove":[{"id":")" + std::string(kB) + R"(","revision":0}]})", 400,
       kCodeDuplicateMediaEdit, ""},
      {"a record without a usable revision", "DELETE", base + "/" + kB, "", 400,
       kCodeDuplicateMediaEdit, ""},
      {"any other revision of it", "POST", base + "/edit",
       R"({"remove":[{"id":")" + std::string(kB) + R"(","revision":1}]})", 409,
       kCodeMediaRevisionConflict, ""},
      {"an image a machine uses", "DELETE", base + "/" + kC, "", 409, kCodeMediaInUse, ""},
      {"no such image", "DELETE", base + "/00000000-0000-4000-8000-0000000000ff", "", 404,
       kCodeMediaNotFound, ""},
      {"not a UUID", "POST", base + "/edit", R"({"remove":[{"id":"x","revision":1}]})", 400,
       kCodeDuplicateMediaEdit, ""},
      {"an empty name", "POST", base + "/edit",
       R"({"changes":[{"id":")" + std::string(kA) + R"(","revision":3,"name":" \t"}]})", 400,
       kCodeInvalidMediaEdit, ""},
      {"a name with a line feed", "POST", base + "/edit",
       R"({"changes":[{"id":")" + std::string(kA) + R"(","revision":3,"name":"a\nb"}]})", 400,
       kCodeInvalidMediaEdit, ""},
      {"a name of 256 bytes", "POST", base + "/edit",
       R"({"changes":[{"id":")" + std::string(kA) + R"(","revision":3,"name":")" +
           std::string(256, 'n') + R"("}]})",
       400, kCodeInvalidMediaEdit, ""},
      {"nothing to change", "POST", base + "/edit", R"({"changes":[],"remove":[]})", 200, "",
       "a3x.png b0x.png c1x.png"},
      {"a list of the wrong shape", "POST", base + "/edit", R"({"changes":{}})", 400,
       kCodeInvalidJSON, ""},
      {"other methods", "PUT", base + "/edit", "{}", 405, kCodeMethodNotAllowed, ""},
      {"four segments", "GET", base + "/" + kA + "/x", "", 405, kCodeMethodNotAllowed, ""},
  };
  // 1001 null entries, one more than kMaxMediaEdits; since every entry is null, only the count can
  // produce the too-many message.
  std::string many = R"({"remove":[)";
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "null";
  many += "]}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the catalog and project before every case, so each case starts from the same three
    // records.
    p.metadata["media/index.json"] = catalog;
    agent_->PutProject("p1", p);
    // Snapshot of the raw catalog text, used to prove that a refusal leaves it byte for byte
    // unchanged.
    const std::string before = *agent_->Project("p1")->metadata["media/index.json"];
    agent_->ClearCalls();
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.code.empty()) {
      EXPECT_EQ(CodeOf(a), c.code);
      EXPECT_FALSE(Wrote());
      EXPECT_EQ(*agent_->Project("p1")->metadata["media/index.json"], before);
      continue;
    }
    std::string names;
    const json::Value after = Catalog();
    for (const json::Value& r : after.Arr()) {
      // Encodes each record as the id's last letter, its revision and its original name, e.g.
      // "a4nuovo.png" after the rename trimmed the spaces around "nuovo.png" and raised revision 3
      // to 4.
      names += std::string(names.empty() ? "" : " ") +
               static_cast<char>(json::TextMember(r, "id").back()) +
               *json::Write(Member(r, "revision")) +
               std::string(json::TextMember(r, "originalFilename"));
    }
    EXPECT_EQ(names, c.names);
    // Members the system does not write stay.
    EXPECT_NE(agent_->Project("p1")->metadata["media/index.json"]->find("legacy"),
              std::string::npos)
        << c.name;
  }
  // Puts the project back with p, whose metadata still holds the original catalog from the last
  // loop iteration.
  agent_->PutProject("p1", p);
  HttpAnswer a = Call("POST", base + "/edit", many);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(MessageOf(a), kMsgTooManyMediaEdits);
}

// A file is served only when its bytes read as a supported image, whatever its catalog name says.
TEST_F(MediaRoute, ServesOnlyWhatReadsAsAnImage) {
  const std::string png =
      imaging::test::PNG(imaging::test::Flat(2, 2, 9, 9, 9, 255), PNGKind::kRGB);
  const std::string html = "<html><script>alert(1)</script></html>";
  SetCatalog(
      "[" + Record(kA, "1") + "," + Record(kB, "1") + "]",
      {{"media/" + std::string(kA) + ".png", html}, {"media/" + std::string(kB) + ".png", png}});
  // HTML stored under a .png name is refused with 415 rather than sent to the browser.
  HttpAnswer a = Call("GET", "/api/projects/p1/media/" + std::string(kA));
  EXPECT_EQ(a.status, 415);
  EXPECT_EQ(CodeOf(a), kCodeUnsupportedMedia);
  EXPECT_EQ(MessageOf(a), kMsgUnsupportedCurrent);
  a = Call("GET", "/api/projects/p1/media/" + std::string(kB));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "image/png");
  // kB's record names a thumbnail file that the project does not hold, so the thumbnail answer is
  // 404.
  a = Call("GET", "/api/projects/p1/media/" + std::string(kB) + "?thumbnail=1");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(MessageOf(a), kMsgMediaNotFound);
  // A trailing slash gives an empty id, which counts as not found and is not the list route.
  a = Call("GET", "/api/projects/p1/media/");
  EXPECT_EQ(a.status, 404);
  a = Call("GET", "/api/projects/p1/media");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Member(Parse(a.body), "assets").Arr().size(), 2u);
  // A project id starting with a dot is refused as invalid before any project is read.
  a = Call("GET", "/api/projects/.p1/media");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(MessageOf(a), kMsgInvalidMediaProjectID);
  a = Call("PUT", "/api/projects/p1/media", "{}");
  EXPECT_EQ(a.status, 405);
}

}  // namespace
}  // namespace app
