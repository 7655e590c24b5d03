/*
 * Tests the compiler downloads route against an App on a real listener and a test release feed
 * whose client trusts the feed's own certificate. Start builds the App from a ServerSetup whose
 * fields switch the feed, project writes and distribution on or off; TearDown stops the listener
 * before closing the App. Do sends one raw HTTP/1.1 request with the Connector session headers and
 * any extra header lines, and returns the response. The tests cover the list with per-offer
 * verdicts, the order of refusals, and a download whose phases are observed by polling its
 * operation.
 */
#include "app/compilers/compiler_online.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/http/testing/testclient.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "tests/support/compilerfeed/compiler_feed.h"
#include "tests/support/eventually.h"
#include "tests/support/matchers.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

using testsupport::IsOk;

// Sent in X-Vorn-Operation with the download so a polling thread can follow its progress at
// /api/operations/<id>.
constexpr char kOperation[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Header lines added to every request Do sends; each ends in CRLF so more headers can follow.
const std::string kSession = "X-Vorn-Connector: c1\r\nX-Vorn-Connector-Session: s1\r\n";

struct ServerSetup {
  bool feed = true;
  bool writes = true;
  bool distribution = true;
  // Defaults to the public half of the test release key, the key the feed's catalogs are checked
  // against.
  std::string key = testsupport::ReleaseKey().PublicPEM();
};

// The application behind a real listener, with a release feed that offers compilers.
class CompilerOnlineTest : public ::testing::Test {
 protected:
  void Start(const ServerSetup& s = {}) {
    Options o;
    o.DataRoot = tmp_.Join("data");
    o.ToolchainRoot = tmp_.Join("toolchains");
    std::filesystem::create_directories(o.ToolchainRoot);
    o.ProjectWrites = s.writes;
    o.CompilerDistribution = s.distribution;
    if (s.feed) {
      // The App's client is given the feed's certificate as its only root, so it can reach the
      // test feed.
      o.PublicReleaseFeed = feed_.feed().base();
      o.ReleasePublicKey = s.key;
      http::Client client;
      client.RootCAs = feed_.feed().certificate();
      o.ReleaseHTTPClient = client;
    }
    auto made = New(std::move(o));
    ASSERT_THAT(made, IsOk());
    app_ = std::move(*made);
    server_ = std::make_unique<http::testclient::Running>(
        [a = app_.get()](http::ResponseWriter& w, http::Request& r) { a->ServeHTTP(w, r); });
  }
  void TearDown() override {
    if (server_) (void)server_->Stop();
    if (app_) {
      EXPECT_THAT(app_->Close(), IsOk());
    }
  }

  http::testclient::Response Do(std::string_view method, std::string_view target,
                                const std::string& extra = "") {
    // Content-Length 0 means no body is read; `extra` must end each of its lines with CRLF, and
    // the final CRLF closes the headers.
    http::testclient::Client c(server_->addr());
    EXPECT_TRUE(c.Send(std::string(method) + " " + std::string(target) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + kSession + extra +
                       "\r\n"));
    return c.Read();
  }

  static std::string Error(std::string_view code, std::string_view message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
           "\"}}\n";
  }

  testsupport::TempDir tmp_;
  testsupport::CompilerFeed feed_;
  std::unique_ptr<App> app_;
  std::unique_ptr<http::testclient::Running> server_;
};

// Without a feed the list answers configured false, and every other request, GET of a digest
// included, gets 409; a path that only begins like the route's must not get the route's refusal.
TEST_F(CompilerOnlineTest, WithoutAFeed) {
  Start({.feed = false});
  auto list = Do("GET", "/api/compiler-downloads");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "{\"configured\":false,\"compilers\":[]}\n");
  const std::string digest = "/api/compiler-downloads/" + std::string(64, 'a');
  for (auto [method, target] : {std::pair{"POST", digest}, std::pair{"GET", digest},
                                std::pair{"POST", std::string("/api/compiler-downloads")}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    auto r = Do(method, target);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, Error(kCodeCatalogDisabled, kMsgCatalogDisabled));
  }
  // A path that only begins like the route's is not the route's.
  EXPECT_NE(Do("GET", "/api/compiler-downloadsx").body,
            Error(kCodeCatalogDisabled, kMsgCatalogDisabled));
}

TEST_F(CompilerOnlineTest, ListsEveryOfferWithItsVerdict) {
  testsupport::CompilerTree tree;
  tree.sources = testsupport::GeneratedSources(4, 2, 1, 100, 3);
  const auto p = feed_.Publish(tree);
  // The second offer is the first with a driver of format 1 for linux-amd64 only and another
  // digest, so the list must show the first as supported on the server's host and the second as
  // not.
  const std::string driver =
      R"({"driver":{"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}})";
  std::string other = p.offer;
  other.replace(other.find(driver), driver.size(),
                R"({"driver":{"formatVersion":1,"platform":"linux-amd64"}})");
  // Each call replaces the first occurrence that is still left, so two calls change the digest in
  // its first two places.
  other.replace(other.find(p.digest), p.digest.size(), std::string(64, 'b'));
  other.replace(other.find(p.digest), p.digest.size(), std::string(64, 'b'));
  feed_.PutCatalog({p.offer, other}, "compiler/catalog-v2.json");
  Start();
  auto r = Do("GET", "/api/compiler-downloads");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string head = R"({"configured":true,"source":")" + feed_.feed().base() +
                           R"(","hostPlatform":"windows-amd64","compilers":[{"descriptor":)";
  EXPECT_TRUE(r.body.starts_with(head)) << r.body;
  auto doc = json::Parse(r.body);
  ASSERT_THAT(doc, IsOk());
  const json::Array& offers = doc->Find("compilers")->Arr();
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(json::TextOf(offers[0].Find("digest")), p.digest);
  EXPECT_TRUE(offers[0].Find("compatibility")->Find("supported")->AsBool());
  EXPECT_FALSE(offers[1].Find("compatibility")->Find("supported")->AsBool());

  // Anything that is not a verified catalog is "unavailable".
  feed_.PutCatalog({p.offer}, "compiler/catalog-v2.json", testsupport::RSAKey(3072));
  r = Do("GET", "/api/compiler-downloads");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, Error(kCodeCatalogUnavailable, kMsgCatalogUnavailable));
}

TEST_F(CompilerOnlineTest, RefusalsInTheirOrder) {
  // With distribution off, the cases show the order: a malformed digest gets 400 before the
  // missing store gets 409, and a non-POST gets 405 whatever its path.
  Start({.distribution = false});
  const std::string digest = "/api/compiler-downloads/" + std::string(64, 'a');
  struct Case {
    const char* method;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/api/compiler-downloads", 400, Error(kCodeInvalidSelection, kMsgInvalidSelection)},
      {"POST", "/api/compiler-downloads/", 400, Error(kCodeInvalidSelection, kMsgInvalidSelection)},
      {"POST", digest + "/x", 400, Error(kCodeInvalidSelection, kMsgInvalidSelection)},
      {"POST", "/api/compiler-downloads/" + std::string(64, 'A'), 400,
       Error(kCodeInvalidSelection, kMsgInvalidSelection)},
      {"POST", digest, 409, Error(kCodeStoreUnavailable, kMsgStoreUnavailable)},
      {"GET", digest, 405, Error("method_not_allowed", kMsgCompilerMethodRefused)},
      {"PUT", "/api/compiler-downloads", 405,
       Error("method_not_allowed", kMsgCompilerMethodRefused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = Do(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // Without distribution nothing reaches the feed.
  EXPECT_TRUE(feed_.feed().Asked().empty());
}

TEST_F(CompilerOnlineTest, WithoutProjectWritesEveryPostIsRefused) {
  Start({.writes = false});
  auto r = Do("POST", "/api/compiler-downloads/" + std::string(64, 'a'));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, Error("method_not_allowed", kMsgCompilerMethodRefused));
}

// The recipe and each archive are held on the feed, so the download stalls in verifying and in
// downloading until the release thread lets them go. This way polling always sees both phases.
TEST_F(CompilerOnlineTest, DownloadsWithProgressThenReusesTheInstalledCompiler) {
  testsupport::CompilerTree tree;
  tree.sources = testsupport::GeneratedSources(12, 4, 1, 300, 7);
  const auto p = feed_.Publish(tree);
  feed_.PutCatalog({p.offer}, "compiler/catalog-v2.json");
  // The recipe and the archives wait on the feed until polling has seen their phase go by.
  const std::string recipe = "compiler/recipes/" + p.digest + ".json";
  feed_.feed().Hold(recipe);
  for (const std::string& member : p.archiveMembers) feed_.feed().Hold(member);
  Start();

  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<std::string> phases;
  std::thread poller([&] {
    while (!done) {
      auto r = Do("GET", std::string("/api/operations/") + kOperation);
      if (r.status == 200) {
        auto doc = json::Parse(r.body);
        if (doc) {
          std::string phase(json::TextOf(doc->Find("phase")));
          std::lock_guard lock(mu);
          // Only a change of phase is recorded, so many polls during one phase add a single entry.
          if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread release([&] {
    auto seen = [&](const std::string& phase) {
      return testsupport::Eventually([&] {
        std::lock_guard lock(mu);
        return std::find(phases.begin(), phases.end(), phase) != phases.end();
      });
    };
    // The recipe is let go only once verifying has been seen, and the archives only once
    // downloading has been seen.
    EXPECT_TRUE(seen("verifying"));
    feed_.feed().LetGo(recipe);
    EXPECT_TRUE(seen("downloading"));
    for (const std::string& member : p.archiveMembers) feed_.feed().LetGo(member);
  });
  auto r = Do("POST", "/api/compiler-downloads/" + p.digest,
              std::string("X-Vorn-Operation: ") + kOperation + "\r\n");
  release.join();
  // done is set only after the POST has returned and the release thread has finished, so the
  // poller runs for the whole download.
  done = true;
  poller.join();
  ASSERT_EQ(r.status, 201) << r.body;
  auto doc = json::Parse(r.body);
  ASSERT_THAT(doc, IsOk());
  // The first download must report the shared components distribution, fetch every component of
  // the recipe and install a compiler that was not there before.
  EXPECT_EQ(json::TextOf(doc->Find("distribution")), "shared-components-v1");
  EXPECT_EQ(doc->Find("transfer")->Find("missing")->Arr().size(), p.recipe.components.size());
  EXPECT_FALSE(doc->Find("installation")->Find("existing")->AsBool());
  EXPECT_TRUE(r.body.starts_with("{\"toolchain\":" + testsupport::ToolchainJson(tree)));
  EXPECT_TRUE(std::filesystem::exists(tmp_.Join("toolchains/" + p.digest + "/toolchain.json")));

  // The phases seen come in the download's order.
  const std::vector<std::string> order = {"preparing",  "catalog",       "verifying",
                                          "planning",   "downloading",   "extracting",
                                          "installing", "materializing", "checking-files"};
  // at is the furthest index in order reached so far; a phase may not come before it, except
  // downloading right after extracting, since components alternate between the two.
  size_t at = 0;
  for (const std::string& phase : phases) {
    SCOPED_TRACE(phase);
    auto found = std::find(order.begin(), order.end(), phase);
    ASSERT_NE(found, order.end());
    const size_t index = static_cast<size_t>(found - order.begin());
    // Components alternate between downloading and extracting.
    if (!(phase == "downloading" && order[at] == "extracting")) {
      EXPECT_GE(index, at);
    }
    at = std::max(at, index);
  }
  for (const char* slow : {"verifying", "downloading"}) {
    EXPECT_NE(std::find(phases.begin(), phases.end(), slow), phases.end()) << slow;
  }
  auto final = Do("GET", std::string("/api/operations/") + kOperation);
  EXPECT_NE(final.body.find("\"status\":\"succeeded\""), std::string::npos) << final.body;

  // A second download asks for no component and finds the compiler in place.
  feed_.feed().ClearAsked();
  r = Do("POST", "/api/compiler-downloads/" + p.digest);
  ASSERT_EQ(r.status, 201) << r.body;
  for (const std::string& m : feed_.feed().Asked())
    EXPECT_FALSE(m.starts_with("compiler/components/"));
  EXPECT_NE(r.body.find("\"existing\":true"), std::string::npos);

  // A digest the catalog does not offer fails with 409, and the message ends with the English
  // failure text.
  r = Do("POST", "/api/compiler-downloads/" + std::string(64, 'c'));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body,
            Error(kCodeDownloadFailed, std::string(kMsgDownloadFailed) +
                                           "compiler is no longer offered: refresh the catalog"));
}

}  // namespace
}  // namespace app
