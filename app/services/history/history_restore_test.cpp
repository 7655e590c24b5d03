/*
 * Exercises history restore through the HTTP API against a fake Connector agent. The Restore
 * fixture creates one project and stores seven local revisions with chosen catalogs and files,
 * plus a revision of shared project S1 on another server. It offers helpers to save with
 * "historyRestores", to set the local-copy record in checkout.json and to summarize the catalog.
 * The table test runs every case from a reset catalog and checks status, code and message. On
 * failure it checks that nothing was written; on success it checks the catalog order and
 * revisions, the restored file, and that file chunks are read only after the commit begins.
 * Further tests cover restoring an image together with its line, the 256 MiB limit and the preview
 * map.
 */
#include "app/services/history/history_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/services/api/reply.h"
#include "app/services/catalogs/catalogs.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/shared/shared_projects.h"
#include "app/testing/media_fixture.h"
#include "core/base/hash.h"
#include "core/json/write.h"

namespace app {
namespace {

using testsupport::FakeRevision;
using testsupport::HttpAnswer;
using Behaviour = testsupport::FakeConnector::Behaviour;

// Toolchain list the fake agent reports; the fixture sets it before it creates its project.
constexpr char kToolchains[] =
    R"({"hostPlatform":"linux-amd64","toolchains":[{"available":true,)"
    R"("target":"web-linux-amd64","supportedProjectFormats":[1],"protocolVersion":"3",)"
    R"("createdAt":"2026-01-01T00:00:00Z","id":"vorn-quenn","version":"1.0.0",)"
    R"("digest":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}}]})";

// Image ids: the last character names them in the summaries below.
std::string Id(char c) { return "00000000-0000-4000-8000-00000000000" + std::string(1, c); }
// A media record of image `c` with the files "<file>.png" and "<file>.thumb.png".
std::string Rec(char c, int revision, const std::string& file, const std::string& line = "") {
  // lineId is added only when a line is given, so an image without one needs no matching line in
  // the document.
  return R"({"id":")" + Id(c) + R"(","filename":")" + file + R"(.png","thumbnailFilename":")" +
         file + R"(.thumb.png","originalFilename":"o.png","revision":)" + std::to_string(revision) +
         (line.empty() ? "" : R"(,"lineId":")" + line + "\"") + "}";
}
// The thumbnail's content is the image content with a leading "t", so the two files of one image
// always differ.
std::map<std::string, std::string> Files(const std::string& file, const std::string& content) {
  return {{"media/" + file + ".png", content}, {"media/" + file + ".thumb.png", "t" + content}};
}
// A 64-character revision id made of one repeated character; Rev('A') is the capital form that the
// revision check refuses.
std::string Rev(char c) { return std::string(64, c); }

class Restore : public testing::MediaFixture {
 protected:
  // Each test gets a "shared" folder under its temporary directory as the app's shared root.
  Restore()
      : MediaFixture([](Options& o, const testsupport::TempDir& dir) {
          std::filesystem::create_directories(dir.Join("shared"));
          o.SharedRoot = dir.Join("shared");
        }) {
    agent_->SetToolchains(Parse(kToolchains));
    // Creates the project through the API, so every test works on a project id the app issued.
    HttpAnswer a =
        Call("POST", "/api/projects", R"({"name":"Linea 1","directory":"C:/Progetti/x"})");
    EXPECT_EQ(a.status, 201) << a.body;
    json::Value project = *Parse(a.body).Find("project");
    id_ = json::TextMember(project, "id");
    // This server's own shared identity. A checkout naming it sends a shared restore to this
    // server's own revision logs instead of the Connector.
    own_ = *testing::Access::CatalogsOf(o_.app()).sharedIdentity();

    // Revision 1 keeps A (revision 2) and B of line L7; 2 keeps A's files again with D; 3 keeps
    // E, whose files have A's names and other content; 4 keeps a catalog item that is no
    // record; 5 keeps no images; 6 keeps image 7, whose file name leaves "media/", and image 8,
    // whose thumbnail is not kept.
    auto files = Files("a", "A");
    files.merge(Files("b", "B"));
    Put(Rev('1'), "[" + Rec('a', 2, "a") + "," + Rec('b', 1, "b", "L7") + "]", files);
    files = Files("a", "A");
    files.merge(Files("d", "D"));
    Put(Rev('2'), "[" + Rec('a', 7, "a") + "," + Rec('d', 1, "d") + "]", files);
    Put(Rev('3'), "[" + Rec('e', 1, "a") + "]", Files("a", "other"));
    Put(Rev('4'), "[7," + Rec('a', 2, "a") + "]", Files("a", "A"));
    // Revision 5 has no catalog and no files, so restoring from it answers
    // history_media_unavailable.
    agent_->PutRevision(id_, FakeRevision{Rev('5'), "{}", std::nullopt, {}});
    files = Files("h", "H");
    files.erase("media/h.thumb.png");
    // Image 7's filename "../g.png" leaves "media/", and image 8's thumbnail was erased from the
    // files, which makes both of them 500 cases.
    Put(Rev('6'), "[" + Rec('7', 1, "../g") + "," + Rec('8', 1, "h") + "]", files);
    // Revision 7 names image A twice; the first record of an id is the one that counts.
    files = Files("a", "A");
    files.merge(Files("e", "E"));
    // Image A is listed at revision 2 and then at 9, so a restore that gives a3 rather than a10
    // shows that the first record was used.
    Put(Rev('7'), "[" + Rec('a', 2, "a") + "," + Rec('a', 9, "e") + "]", files);
    // The same revision 1 in the log of shared project S1 on another server.
    agent_->PutRemoteRevision(
        "S1", "elsewhere",
        FakeRevision{Rev('1'), "{}", "[" + Rec('a', 2, "a") + "]", Files("a", "A")});
  }
  void Put(const std::string& revision, const std::string& catalog,
           std::map<std::string, std::string> files) {
    agent_->PutRevision(id_, FakeRevision{revision, "{}", catalog, std::move(files)});
  }
  // A save by changes that makes `changes` and restores `restores`.
  HttpAnswer Save(const std::string& restores, const std::string& changes = "[]") {
    // Reads the stored revision and source version so that each save is made against the project
    // as it now stands.
    auto p = agent_->Project(id_);
    json::Value stored = Parse(*p->metadata.at("project.json"));
    return Call("PATCH", "/api/projects/" + id_,
                R"({"revision":)" + *json::Write(*stored.Find("revision")) +
                    R"(,"sourceVersion":")" + p->version + R"(","changes":)" + changes +
                    R"(,"historyRestores":)" + restores + "}");
  }
  // The catalog as "<letter><revision>" items.
  std::string Summary() {
    std::string out;
    const json::Value catalog = Catalog(id_);
    if (!catalog.IsArray()) return out;
    // The letter is the id's last character and the number is the record's revision, so "c1 a3"
    // means image c at revision 1 followed by a at 3.
    for (const json::Value& r : catalog.Arr()) {
      out += std::string(out.empty() ? "" : " ") + json::TextMember(r, "id").back() +
             *json::Write(*r.Find("revision"));
    }
    return out;
  }
  void SetCheckout(const std::string& text) {
    auto p = agent_->Project(id_);
    // An empty text removes the local-copy record, so a case without a checkout runs on a project
    // that is not a shared copy.
    if (text.empty()) {
      p->metadata.erase("checkout.json");
    } else {
      p->metadata["checkout.json"] = text;
    }
    agent_->PutProject(id_, std::move(*p));
  }

  std::string id_, own_;
};

// One restore entry of `scope`, `project` and `revision` selecting `assets` (a JSON list).
std::string Entry(const std::string& scope, const std::string& project, const std::string& revision,
                  const std::string& assets) {
  return R"({"scope":")" + scope + R"(","projectId":")" + project + R"(","revision":")" + revision +
         R"(","assets":)" + assets + "}";
}
std::string Pick(char c, const std::string& expected = "") {
  return R"({"id":")" + Id(c) + "\"" + (expected.empty() ? "" : ",\"expected\":" + expected) + "}";
}

TEST_F(Restore, ConflictsAndLimitsFailBeforeAnythingIsWritten) {
  const std::string local = "local";
  // The current A, whose image file holds "current A".
  const std::string sha_a = base::Sha256Hex("current A");
  // Current A is at revision 5 and carries the digest of the file the loop installs as
  // media/a.png, so an expectation can match it exactly.
  std::string record_a = Rec('a', 5, "a");
  record_a.insert(record_a.size() - 1, R"(,"sha256":")" + sha_a + "\"");
  const std::string current_a = "[" + Rec('c', 1, "x") + "," + record_a + "]";
  // 51 empty entries, one more than kMaxHistoryRestores.
  std::string fifty_one = "[";
  for (int i = 0; i < 51; ++i) fifty_one += std::string(i ? "," : "") + "{}";
  fifty_one += "]";
  // For the 200 cases, summary is the catalog after the save. For example, "c1 a6": c stays first,
  // and A, current at 5 and retained at 2, returns at revision 6 at the end.
  struct Case {
    std::string name;
    std::string current;  // the current catalog, "" for none
    std::string checkout;
    std::string restores;
    int status;
    std::string code, message;
    std::string summary;  // the catalog after a success
  } cases[] = {
      {"a retained image the project no longer has goes last", "[" + Rec('c', 1, "x") + "]", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a') + "]") + "]", 200, "", "", "c1 a3"},
      {"a current image moves to the end above both revisions", current_a, "",
       "[" +
           Entry(local, id_, Rev('1'),
                 "[" + Pick('a', R"({"revision":5,"sha256":")" + sha_a + "\"}") + "]") +
           "]",
       200, "", "", "c1 a6"},
      {"an id named twice in the revision", "", "",
       "[" + Entry(local, id_, Rev('7'), "[" + Pick('a') + "]") + "]", 200, "", "", "a3"},
      {"two revisions keeping one file with one digest", "", "",
       "[" + Entry(local, id_, Rev('2'), "[" + Pick('d') + "]") + "," +
           Entry(local, id_, Rev('1'), "[" + Pick('a') + "]") + "]",
       200, "", "", "d2 a3"},
      {"an expected digest that differs", current_a, "",
       "[" +
           Entry(local, id_, Rev('1'),
                 "[" + Pick('a', R"({"revision":5,"sha256":")" + std::string(64, '0') + "\"}") +
                     "]") +
           "]",
       409, kCodeHistoryMediaConflict, kMsgHistoryImageChanged, ""},
      {"no expectation for a current image", current_a, "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a') + "]") + "]", 409,
       kCodeHistoryMediaConflict, kMsgHistoryCatalogChanged, ""},
      {"an expectation for a new image", "", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a', R"({"revision":2})") + "]") + "]", 409,
       kCodeHistoryMediaConflict, kMsgHistoryCatalogChanged, ""},
      {"an empty expectation", current_a, "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a', "{}") + "]") + "]", 400,
       kCodeInvalidHistoryMedia, kMsgHistoryMediaExpected, ""},
      {"an expectation of another member", current_a, "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a', R"({"width":1})") + "]") + "]", 400,
       kCodeInvalidHistoryMedia, kMsgHistoryMediaExpectedField, ""},
      {"the same image from two revisions", "", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a') + "]") + "," +
           Entry(local, id_, Rev('2'), "[" + Pick('a') + "]") + "]",
       400, kCodeInvalidHistoryMedia, kMsgHistoryMediaDuplicate, ""},
      {"an image of a line the document lacks", "", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('b') + "]") + "]", 409,
       kCodeHistoryMediaLineMissing, kMsgHistoryMediaLineMissing, ""},
      {"an image the revision does not keep", "", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('d') + "]") + "]", 404,
       kCodeHistoryMediaMissing, kMsgHistoryMediaMissing, ""},
      {"two files of one name with other content", "", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a') + "]") + "," +
           Entry(local, id_, Rev('3'), "[" + Pick('e') + "]") + "]",
       409, kCodeHistoryMediaFileConflict, kMsgHistoryMediaTwoFiles, ""},
      {"a file shared with an image that stays", "[" + Rec('c', 1, "a") + "]", "",
       "[" + Entry(local, id_, Rev('1'), "[" + Pick('a') + "]") + "]", 409,
       kCodeHistoryMediaFileConflict, kMsgHistoryMediaSharedFile, ""},
      {"a revision without images", "", "",
       "[" + Entry(local, id_, Rev('5'), "[" + Pick('a') + "]") + "]", 409,
       kCodeHistoryMediaUnavailable, kMsgHistoryMediaUnavailable, ""},
      {"a catalog item that is no record", "", "",
       "[" + Entry(local, id_, Rev('4'), "[" + Pick('a') + "]") + "]", 500, kCodeOperationFailed,
       kMsgOperationFailed, ""},
      {"a record whose file leaves the image folder", "", "",
       "[" + Entry(local, id_, Rev('6'), "[" + Pick('7') + "]") + "]", 500, kCodeOperationFailed,
       kMsgOperationFailed, ""},
      {"a record whose thumbnail is not kept", "", "",
       "[" + Entry(local, id_, Rev('6'), "[" + Pick('8') + "]") + "]", 500, kCodeOperationFailed,
       kMsgOperationFailed, ""},
      {"not a list", "", "", "{}", 400, kCodeInvalidHistoryMedia, kMsgInvalidHistoryMedia, ""},
      {"51 entries", "", "", fifty_one, 400, kCodeInvalidHistoryMedia, kMsgInvalidHistoryMedia, ""},
      {"an entry without images", "", "", "[" + Entry(local, id_, Rev('1'), "[]") + "]", 400,
       kCodeInvalidHistoryMedia, kMsgHistoryMediaGroup, ""},
      {"an id that is no UUID", "", "", "[" + Entry(local, id_, Rev('1'), R"([{"id":"a"}])") + "]",
       400, kCodeInvalidHistoryMedia, kMsgHistoryMediaDuplicate, ""},
      {"another local project", "", "",
       "[" + Entry(local, "other", Rev('1'), "[" + Pick('a') + "]") + "]", 403,
       kCodeHistoryProjectMismatch, kMsgOtherLocalProject, ""},
      {"a revision in capitals", "", "",
       "[" + Entry(local, id_, Rev('A'), "[" + Pick('a') + "]") + "]", 400,
       kCodeInvalidHistoryRevision, kMsgInvalidMediaRevision, ""},
      {"an unknown scope", "", "", "[" + Entry("team", id_, Rev('1'), "[" + Pick('a') + "]") + "]",
       400, kCodeInvalidHistoryOrigin, kMsgInvalidHistoryOrigin, ""},
      {"a shared project outside the pattern", "", "",
       "[" + Entry("shared", ".S1", Rev('1'), "[" + Pick('a') + "]") + "]", 400,
       kCodeInvalidHistoryOrigin, kMsgInvalidHistoryOrigin, ""},
      {"shared, from another server through the Connector", "",
       R"({"projectId":"S1","ostrelId":"elsewhere"})",
       "[" + Entry("shared", "S1", Rev('1'), "[" + Pick('a') + "]") + "]", 200, "", "", "a3"},
      {"shared, without a local-copy record", "", "",
       "[" + Entry("shared", "S1", Rev('1'), "[" + Pick('a') + "]") + "]", 403,
       kCodeHistoryProjectMismatch, kMsgNotThisSharedCopy, ""},
      {"shared, a copy of another shared project", "",
       R"({"projectId":"S2","ostrelId":"elsewhere"})",
       "[" + Entry("shared", "S1", Rev('1'), "[" + Pick('a') + "]") + "]", 403,
       kCodeHistoryProjectMismatch, kMsgNotThisSharedCopy, ""},
      {"shared, this server's own log without the project", "",
       R"({"projectId":"S1","ostrelId":")" + own_ + "\"}",
       "[" + Entry("shared", "S1", Rev('1'), "[" + Pick('a') + "]") + "]", 404,
       kCodeSharedProjectMissing, kMsgSharedProjectMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same project: the image files of x, the case's catalog, and the
    // current A file when that catalog uses "a.png".
    auto p = agent_->Project(id_);
    p->metadata.erase("media/index.json");
    p->files = Files("x", "X");
    if (!c.current.empty()) p->metadata["media/index.json"] = c.current;
    // The shared-file case relies on this: its c record uses a.png, whose current content "current
    // A" differs from the retained "A".
    if (c.current.find("\"a.png\"") != std::string::npos) p->files.merge(Files("a", "current A"));
    agent_->PutProject(id_, std::move(*p));
    SetCheckout(c.checkout);
    // Catalog before the save, compared after a failure to show that it did not change.
    const std::string before = *json::Write(Catalog(id_));
    // Clearing the calls lets Operations and Wrote see only this save.
    agent_->ClearCalls();
    HttpAnswer a = Save(c.restores);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(CodeOf(a), c.code);
      EXPECT_EQ(MessageOf(a), c.message);
      // Every failure must come from planning, before anything is written.
      EXPECT_FALSE(Wrote());
      EXPECT_EQ(*json::Write(Catalog(id_)), before);
      continue;
    }
    EXPECT_EQ(Summary(), c.summary);
    // The files come only once the commit has begun, and the project then holds them.
    const std::vector<std::string> ops = agent_->Operations();
    // Any chunk read, that is an operation ending in "istoryChunk", must come after
    // projects.begin, because the plan itself reads no file content.
    auto begin = std::find(ops.begin(), ops.end(), "projects.begin");
    ASSERT_NE(begin, ops.end());
    for (auto op = ops.begin(); op != ops.end(); ++op) {
      if (op->ends_with("istoryChunk")) {
        EXPECT_GT(op, begin) << *op;
      }
    }
    // Every success case restores image a, whose retained file holds "A".
    EXPECT_EQ(agent_->Project(id_)->files.at("media/a.png"), "A");
    // The reply names the restored images.
    EXPECT_NE(Parse(a.body).Find("metadata")->Find("mediaAssets"), nullptr);
  }
}

TEST_F(Restore, AnImageComesBackWithItsLineInOneSave) {
  const std::string restores = "[" + Entry("local", id_, Rev('1'), "[" + Pick('b') + "]") + "]";
  // With no line L7 in the document, image B from revision 1 is refused.
  HttpAnswer a = Save(restores);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(CodeOf(a), kCodeHistoryMediaLineMissing);
  // The save that adds line L7 through its changes can restore B in the same request; B's retained
  // revision 1 becomes 2.
  a = Save(restores, R"([{"path":["lines"],"beforeExists":true,"before":[],"afterExists":true,)"
                     R"("after":[{"id":"L7","name":"Linea 7","config":{"schemaVersion":1}}]}])");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Summary(), "b2");
}

TEST_F(Restore, ARestoreOver256MegabytesIsRefusedWithoutReadingFiles) {
  // Nine images, each with two files declared at 16 MiB; the snapshot holds only declared sizes
  // and digests, no content.
  std::string catalog = "[", files = "{";
  for (char c : std::string("123456789")) {
    catalog += std::string(catalog.size() > 1 ? "," : "") + Rec(c, 1, std::string(1, c));
    for (const std::string& name : {std::string(1, c) + ".png", std::string(1, c) + ".thumb.png"}) {
      // Image 1's files declare one digest and the others another; every name differs, so no two
      // planned files conflict.
      files += std::string(files.size() > 1 ? "," : "") + R"("media/)" + name +
               R"(":{"bytes":16777216,"sha256":")" + std::string(64, c == '1' ? '1' : '2') + "\"}";
    }
  }
  const std::string snapshot = R"({"catalog":)" + catalog + "]," + R"("files":)" + files + "}}";
  // From here every historyMedia request gets this snapshot, whatever revision it names.
  agent_->On("projects.historyMedia",
             Behaviour::Answer([snapshot](const json::Value&) -> base::Result<json::Value> {
               return *json::Parse(snapshot);
             }));
  agent_->ClearCalls();
  std::string eight, nine;
  for (char c : std::string("12345678")) eight += std::string(eight.empty() ? "" : ",") + Pick(c);
  nine = eight + "," + Pick('9');
  // Eight images of two 16 MiB files are 256 MiB exactly; the ninth passes it.
  HttpAnswer a = Save("[" + Entry("local", id_, Rev('1'), "[" + nine + "]") + "]");
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(CodeOf(a), kCodeHistoryMediaTooLarge);
  EXPECT_EQ(MessageOf(a), kMsgHistoryMediaTooLarge);
  EXPECT_FALSE(Wrote());
  // A refused plan reads no chunk.
  for (const std::string& op : agent_->Operations()) EXPECT_NE(op, "projects.historyChunk");
  agent_->ClearCalls();
  // A failing projects.begin stops the eight-image save right after planning, before any write.
  agent_->On("projects.begin", Behaviour::Fail("stop", "stopped before writing"));
  a = Save("[" + Entry("local", id_, Rev('1'), "[" + eight + "]") + "]");
  EXPECT_EQ(a.status, 409) << a.body;  // the plan passed; the test's Connector refused to write
}

TEST_F(Restore, PreviewMapsEachImageToItsRetainedAddress) {
  // A checkout of S1 on another server sends the shared entry through the Connector.
  SetCheckout(R"({"projectId":"S1","ostrelId":"elsewhere"})");
  connectorSource source(testing::Access::Hub(o_.app()), o_.Session(*agent_));
  // The current snapshot is read through the same Connector source the preview then uses.
  auto current = source.snapshot(base::Context::Background(), "projects.read",
                                 Parse(R"({"id":")" + id_ + "\"}"));
  ASSERT_TRUE(current);
  const json::Value document = Parse(*current->Metadata.at("project.json"));
  const json::Value restores =
      Parse("[" + Entry("local", id_, Rev('2'), "[" + Pick('d') + "]") + "," +
            Entry("shared", "S1", Rev('1'), "[" + Pick('a') + "]") + "]");
  auto map = testing::Access::HistoryMediaOf(o_.app()).historyPreviewMedia(
      base::Context::Background(), source, id_, document, *current, &restores);
  ASSERT_TRUE(map) << map.error().message;
  // Shared A shows revision 3 under the shared-project address with this project as checkoutId;
  // local D shows revision 2 under the project's history path.
  EXPECT_EQ(*json::Write(*map),
            R"({")" + Id('a') + R"(":{"asset":{"id":")" + Id('a') + R"(","key":")" + Id('a') +
                R"(","revision":3},"path":"/api/shared-projects/S1/history-media?assetId=)" +
                Id('a') + "&checkoutId=" + id_ + "&revision=" + Rev('1') + R"("},")" + Id('d') +
                R"(":{"asset":{"id":")" + Id('d') + R"(","key":")" + Id('d') +
                R"(","revision":2},"path":"/api/projects/)" + id_ + "/history/" + Rev('2') +
                "/media/" + Id('d') + R"("}})");
  // A preview reads no file content.
  for (const std::string& op : agent_->Operations()) EXPECT_FALSE(op.ends_with("istoryChunk"));
  // Without restores the preview is an empty object.
  auto none = testing::Access::HistoryMediaOf(o_.app()).historyPreviewMedia(
      base::Context::Background(), source, id_, document, *current, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(*json::Write(*none), "{}");
}

}  // namespace
}  // namespace app
