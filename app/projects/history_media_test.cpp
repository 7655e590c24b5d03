/*
 * Tests of the read-only history routes of local project "p1", run through the media fixture's
 * fake Connector. The fixture stores two revisions. The one of 64 'a's has a catalog listing a PNG
 * image with a thumbnail and an HTML file; the one of 64 'b's has an empty document and no
 * catalog. The tests check four things: list and read requests reach the Connector with only
 * validated parameters; other methods and unknown paths are refused as read-only; retained images
 * are served with their headers; and faulty chunk or inventory answers from the Connector make the
 * read fail with 500.
 */
#include "app/services/history/history_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/testing/media_fixture.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/imaging/testing/files.h"

namespace app {
namespace {

using testsupport::FakeRevision;
using testsupport::HttpAnswer;
using Behaviour = testsupport::FakeConnector::Behaviour;

constexpr char kImage[] = "00000000-0000-4000-8000-0000000000a1";
const std::string kRevision(64, 'a');

class HistoryRoute : public testing::MediaFixture {
 protected:
  // Real PNG bytes (3x2 for the image, 1x1 for the thumbnail), so the route's image check accepts
  // them.
  HistoryRoute() {
    png_ =
        imaging::test::PNG(imaging::test::Flat(3, 2, 5, 6, 7, 255), imaging::test::PNGKind::kRGB);
    thumb_ =
        imaging::test::PNG(imaging::test::Flat(1, 1, 5, 6, 7, 255), imaging::test::PNGKind::kRGB);
    // Revision 'a' retains a.png with its thumbnail and b.html, and its files are stored under
    // "media/".
    FakeRevision r{kRevision,
                   testing::kDefaultProject,
                   R"([7,{"id":")" + std::string(kImage) +
                       R"(","filename":"a.png","thumbnailFilename":"a.thumb.png"},)"
                       R"({"id":"00000000-0000-4000-8000-0000000000b2","filename":"b.html",)"
                       R"("thumbnailFilename":"b.thumb.png"}])",
                   {{"media/a.png", png_},
                    {"media/a.thumb.png", thumb_},
                    {"media/b.html", "<html><script>x()</script>"}}};
    agent_->PutRevision("p1", r);
    // Revision 'b' has no catalog; it is the case of a revision without images.
    agent_->PutRevision("p1", FakeRevision{std::string(64, 'b'), "{}", std::nullopt, {}});
  }
  std::string Address(std::string_view revision, std::string_view id) {
    return "/api/projects/p1/history/" + std::string(revision) + "/media/" + std::string(id);
  }
  std::string png_, thumb_;
};

TEST_F(HistoryRoute, ListAndReadGoToTheConnectorUnchanged) {
  // Each case gives the expected status. Failures also give the error code and message; successes
  // give the exact payload the Connector must receive.
  struct Case {
    std::string target;
    int status;
    std::string code, message;
    std::string sent;  // the payload the Connector got
  } cases[] = {
      {"/api/projects/p1/history", 200, "", "", R"({"id":"p1"})"},
      {"/api/projects/p1/history?cursor=", 200, "", "", R"({"id":"p1"})"},
      {"/api/projects/p1/history?cursor=" + std::string(64, 'c'), 200, "", "",
       R"({"cursor":")" + std::string(64, 'c') + R"(","id":"p1"})"},
      {"/api/projects/p1/history?cursor=" + std::string(63, 'c'), 400, kCodeInvalidHistoryCursor,
       kMsgInvalidHistoryCursor, ""},
      {"/api/projects/p1/history?cursor=" + std::string(64, 'C'), 400, kCodeInvalidHistoryCursor,
       kMsgInvalidHistoryCursor, ""},
      {"/api/projects/p1/history/" + kRevision, 200, "", "",
       R"({"id":"p1","revision":")" + kRevision + R"("})"},
      {"/api/projects/p1/history/" + std::string(64, 'A'), 400, kCodeInvalidHistoryRevision,
       kMsgInvalidHistoryRevision, ""},
      {"/api/projects/p1/history/" + kRevision + "/media", 405, kCodeMethodNotAllowed,
       kMsgHistoryReadOnly, ""},
      {"/api/projects/p1/history/" + kRevision + "/x/" + kImage, 405, kCodeMethodNotAllowed,
       kMsgHistoryReadOnly, ""},
  };
  // The recorded calls are cleared first, so the checks see only this request's calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    agent_->ClearCalls();
    HttpAnswer a = Call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    // A refused request must not reach the Connector at all. An empty cursor counts as absent,
    // while a cursor of 63 characters or in capitals is refused.
    if (c.status != 200) {
      EXPECT_EQ(CodeOf(a), c.code);
      EXPECT_EQ(MessageOf(a), c.message);
      EXPECT_TRUE(agent_->Operations().empty());
      continue;
    }
    auto calls = agent_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Compared as written text, so the payload must match exactly. For example, an empty cursor
    // sends only {"id":"p1"}.
    EXPECT_EQ(*json::Write(calls[0].payload), c.sent);
  }
  // The list reply is expected in the body unchanged, with revision 'b' listed before revision
  // 'a'.
  HttpAnswer a = Call("GET", "/api/projects/p1/history");
  EXPECT_EQ(a.body, R"({"revisions":[{"id":")" + std::string(64, 'b') + R"("},{"id":")" +
                        kRevision + R"("}]})");
  // Every write method on the history list gets 405 with the read-only message.
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    a = Call(method, "/api/projects/p1/history", "{}");
    EXPECT_EQ(a.status, 405) << method;
    EXPECT_EQ(MessageOf(a), kMsgHistoryReadOnly);
  }
}

TEST_F(HistoryRoute, ServesRetainedImagesThatReadAsImages) {
  // The image is served with its own bytes and content type, no-store caching, nosniff, a sandbox
  // policy and no ETag.
  HttpAnswer a = Call("GET", Address(kRevision, kImage));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, png_);
  EXPECT_EQ(a.Header("Content-Type"), "image/png");
  EXPECT_EQ(a.Header("Cache-Control"), "private,no-store");
  EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.Header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(a.Header("ETag"), "");
  // "?thumbnail=1" selects the thumbnail file of the same catalog entry.
  a = Call("GET", Address(kRevision, kImage) + "?thumbnail=1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, thumb_);

  // The HTML entry is refused as unsupported media (415). Its thumbnail is listed but not stored,
  // which gives 500. An unknown UUID gives 404, a non-UUID id gives 400, revision 'b' gives 409,
  // and a revision in capitals gives 400 with the media-specific message.
  struct Case {
    std::string name, target;
    int status;
    std::string code, message;
  } cases[] = {
      {"not an image", Address(kRevision, "00000000-0000-4000-8000-0000000000b2"), 415,
       kCodeUnsupportedMedia, kMsgUnsupportedRetained},
      {"a thumbnail the revision does not keep",
       Address(kRevision, "00000000-0000-4000-8000-0000000000b2") + "?thumbnail=1", 500,
       kCodeOperationFailed, kMsgOperationFailed},
      {"no such image", Address(kRevision, "00000000-0000-4000-8000-0000000000c3"), 404,
       kCodeMediaNotFound, kMsgRetainedMediaNotFound},
      {"not a UUID", Address(kRevision, "a1"), 400, kCodeInvalidMediaID, kMsgInvalidMediaID},
      {"a revision without images", Address(std::string(64, 'b'), kImage), 409,
       kCodeHistoryMediaUnavailable, kMsgHistoryMediaUnavailable},
      {"a revision in capitals", Address(std::string(64, 'A'), kImage), 400,
       kCodeInvalidHistoryRevision, kMsgInvalidMediaRevision},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = Call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
  }
}

// A chunk answer of `data` in base64.
Behaviour Chunks(std::vector<std::string> data) {
  // The counter is shared by every copy of the behaviour, so successive calls answer successive
  // chunks. Past the end the last chunk repeats; for example, {h, r} answers h, r, r, and so on.
  // `data` must hold at least one chunk.
  auto turn = std::make_shared<size_t>(0);
  return Behaviour::Answer([data, turn](const json::Value&) -> base::Result<json::Value> {
    json::Value v = json::Value::NewObject();
    v.Obj().Set("data", json::Value::String(data[std::min(*turn, data.size() - 1)]));
    ++*turn;
    return v;
  });
}

TEST_F(HistoryRoute, ChunkAndInventoryFaultsFailTheRead) {
  // Two halves that the read must join back into png_.
  const std::string half = png_.substr(0, png_.size() / 2);
  const std::string rest = png_.substr(png_.size() / 2);
  std::string other = png_;
  // Flipping one bit of the last byte keeps the size but changes the content, and with it the
  // SHA-256.
  other.back() ^= 1;
  struct Case {
    std::string name;
    std::string operation;
    Behaviour behaviour;
    int status;
    std::string message;
  } cases[] = {
      {"two good chunks", "projects.historyChunk",
       Chunks({base::Base64Encode(half), base::Base64Encode(rest)}), 200, ""},
      {"not base64", "projects.historyChunk", Chunks({"***"}), 500, kMsgOperationFailed},
      {"an empty chunk", "projects.historyChunk", Chunks({""}), 500, kMsgOperationFailed},
      {"a chunk over 256 KiB", "projects.historyChunk",
       Chunks({base::Base64Encode(std::string(262145, 'x'))}), 500, kMsgOperationFailed},
      {"past the size", "projects.historyChunk", Chunks({base::Base64Encode(png_ + "x")}), 500,
       kMsgOperationFailed},
      {"other content of the right size", "projects.historyChunk",
       Chunks({base::Base64Encode(other)}), 500, kMsgOperationFailed},
      {"a snapshot that is no snapshot", "projects.historyMedia",
       Behaviour::Answer([](const json::Value&) -> base::Result<json::Value> {
         // A catalog that is an object rather than a list does not decode as a snapshot.
         return *json::Parse(R"({"catalog":{},"files":{}})");
       }),
       500, kMsgOperationFailed},
      {"a file outside the inventory", "projects.historyMedia",
       Behaviour::Answer([&](const json::Value&) -> base::Result<json::Value> {
         // A catalog with only a.png, whose file record claims zero bytes and the hash of empty
         // content, is also refused with 500.
         return *json::Parse(R"({"catalog":[{"id":")" + std::string(kImage) +
                             R"(","filename":"a.png"}],"files":{"media/a.png":{"bytes":0,)"
                             R"("sha256":")" +
                             base::Sha256Hex("") + R"("}}})");
       }),
       500, kMsgOperationFailed},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The behaviour overrides only this operation and is cleared right after the call, so the next
    // case starts from the fixture's default answers.
    agent_->On(c.operation, c.behaviour);
    HttpAnswer a = Call("GET", Address(kRevision, kImage));
    agent_->Clear(c.operation);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.body, png_);
    } else {
      EXPECT_EQ(MessageOf(a), c.message);
    }
  }
}

}  // namespace
}  // namespace app
