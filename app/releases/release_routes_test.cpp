/*
 * End-to-end tests of the release and installer routes against a live server. Results are checked
 * through each answer's status and error code. The Releases and Installers fixtures publish to an
 * offline folder; Online publishes only to a test feed. The tests cover the order in which path
 * checks fail, ranged and conditional downloads, and tampered files and records. They also cover
 * transfer slot limits and clients leaving, approval filtering, a weak key, and which source
 * answers each Manager platform.
 */
#include "app/releases/release_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/releases/installer_routes.h"
#include "app/services/api/reply.h"
#include "app/services/devices/manager_releases.h"
#include "app/testing/access.h"
#include "app/testing/http_answers.h"
#include "app/testing/live_ostrel.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/manager_release.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;
using testing::LiveOstrel;
using testing::WriteFile;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using testsupport::ManagerReleaseSpec;
using testsupport::ReleaseKey;

// A live server whose offline release folder holds a Connector and a Manager release.
class Releases : public ::testing::Test {
 protected:
  // root_ is declared before o_, so it already exists when o_'s options callback assigns it. The
  // callback points ReleaseRoot at a fresh "releases" folder in the server's temp dir.
  Releases()
      : o_(testing::FastLimits(), [this](Options& o, const testsupport::TempDir& dir) {
          root_ = dir.Join("releases");
          fs::create_directories(root_);
          o.ReleaseRoot = root_;
        }) {
    // The folder key file; every record published by this fixture is signed with the matching key.
    WriteFile(fs::path(root_) / "release-public.pem", ReleaseKey().PublicPEM());
    // connector_ overrides the defaults for windows-amd64. manager_ keeps them and is fetched
    // below as runtime-manager/linux-arm64.
    connector_.component = "connector";
    connector_.platform = "windows-amd64";
    connector_.authenticode = true;
    connector_.contract = false;
    connector_.artifact = "connector-2.0.0.zip";
    Publish(connector_);
    Publish(manager_);
  }

  // Writes the signed latest.json and its archive under <component>/<platform>, the layout answer
  // reads.
  void Publish(const ManagerReleaseSpec& s) {
    const fs::path dir = fs::path(root_) / s.component / s.platform;
    WriteFile(dir / "latest.json", testsupport::ManagerEnvelope(s, ReleaseKey()));
    WriteFile(dir / testsupport::ManagerArtifact(s), s.archive);
  }

  HttpAnswer Get(std::string target, std::string method = "GET",
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall c;
    c.method = std::move(method);
    c.target = std::move(target);
    c.headers = std::move(headers);
    return testsupport::Http(o_.address(), c);
  }

  std::string root_;
  LiveOstrel o_;
  ManagerReleaseSpec connector_;
  ManagerReleaseSpec manager_;
};

// Each row trips one check, in the order answer applies them. The checks are method, component,
// platform, record name and archive name. Then come a platform with nothing published and a valid
// archive name that is not the record's artifact.
TEST_F(Releases, ErrorRowsInOrder) {
  const std::string u = "/api/application-updates/";
  struct Case {
    std::string method, target;
    int status;
    std::string code;
  } cases[] = {
      {"POST", u + "signing-key", 405, kCodeMethodNotAllowed},
      {"GET", u + "ostrel/windows-amd64/latest", 400, kCodeUpdateScopeInvalid},
      {"GET", u + "connector/solaris-amd64/latest", 400, kCodeUpdateScopeInvalid},
      {"GET", u + "connector/windows-amd64/newest", 400, kCodeUpdateNameInvalid},
      {"GET", u + "connector/windows-amd64/artifacts/x.tar", 400, kCodeUpdateNameInvalid},
      {"GET", u + "connector/linux-amd64/latest", 404, kCodeUpdateNotAvailable},
      {"GET", u + "connector/windows-amd64/artifacts/other.zip", 404, kCodeUpdateNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpAnswer a = Get(c.target, c.method);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
  }
  // Only the artifact form is answered under the Manager release prefix.
  EXPECT_NE(CodeOf(Get("/api/application-releases/runtime-manager/linux-arm64/latest")),
            kCodeUpdateNotAvailable);
}

TEST_F(Releases, ServesVerifiedRecordsAndArchives) {
  HttpAnswer key = Get("/api/application-updates/signing-key");
  ASSERT_EQ(key.status, 200) << key.body;
  // With a folder key present, the folder's PEM is served.
  EXPECT_EQ(json::TextMember(*json::Parse(key.body), "publicKey"), ReleaseKey().PublicPEM());

  HttpAnswer latest = Get("/api/application-updates/connector/windows-amd64/latest");
  ASSERT_EQ(latest.status, 200) << latest.body;
  // The latest record is sent byte for byte as it was written.
  EXPECT_EQ(latest.body, testsupport::ManagerEnvelope(connector_, ReleaseKey()));
  EXPECT_EQ(latest.Header("Content-Type"), "application/json");

  const std::string archive = "/api/application-updates/connector/windows-amd64/artifacts/" +
                              testsupport::ManagerArtifact(connector_);
  HttpAnswer whole = Get(archive);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.body, connector_.archive);
  EXPECT_EQ(whole.Header("Content-Type"), "application/zip");
  // bytes=2-5 is inclusive, so the answer is four bytes from offset 2, the same as substr(2, 4).
  HttpAnswer part = Get(archive, "GET", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, connector_.archive.substr(2, 4));
  // "*" matches any current representation, so the conditional GET gets 304.
  EXPECT_EQ(Get(archive, "GET", {{"If-None-Match", "*"}}).status, 304);
  // These routes take GET only.
  EXPECT_EQ(Get(archive, "HEAD").status, 405);

  // A Connector fetches the Manager archive without a token.
  auto agent = o_.Agent();
  // The agent uses the application-releases prefix, which the route maps onto the same
  // runtime-manager rest path.
  auto fetched = agent->FetchRelease(
      "/api/application-releases/runtime-manager/linux-arm64/"
      "artifacts/" +
      testsupport::ManagerArtifact(manager_));
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(*fetched, manager_.archive);
}

TEST_F(Releases, TamperedArchivesAreNeverServed) {
  // The archive the record names; each case rewrites it in place.
  const fs::path file = fs::path(root_) / "connector/windows-amd64" / connector_.artifact;
  const std::string target =
      "/api/application-updates/connector/windows-amd64/artifacts/" + connector_.artifact;
  std::string flipped = connector_.archive;
  // Flipping the low bit of the first byte keeps the size, so only the digest check can catch it.
  flipped[0] ^= 1;
  struct Case {
    const char* name;
    std::string content;
    std::string code;
  } cases[] = {
      {"one byte longer", connector_.archive + "x", kCodeUpdateSizeInvalid},
      {"one byte shorter", connector_.archive.substr(1), kCodeUpdateSizeInvalid},
      {"other bytes", flipped, kCodeUpdateChecksumInvalid},
  };
  // Size changes fail in openExamined before any hashing; the same-size change fails the digest
  // check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, c.content);
    HttpAnswer a = Get(target);
    EXPECT_EQ(a.status, 409) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
  }
  // A record whose signature fails is not served, not even its "latest.json".
  WriteFile(fs::path(root_) / "connector/windows-amd64/latest.json",
            testsupport::ManagerEnvelope(connector_, testsupport::RSAKey(3072)));
  // The record is re-signed with a fresh 3072-bit key that is not the folder's.
  EXPECT_EQ(CodeOf(Get("/api/application-updates/connector/windows-amd64/latest")),
            kCodeUpdateUnsigned);
}

// With no release folder and no feed, the answer is 404 not available.
TEST(ReleasesUnconfigured, AnswersNotConfigured) {
  LiveOstrel o;
  HttpCall c;
  c.target = "/api/application-updates/connector/linux-amd64/latest";
  HttpAnswer a = testsupport::Http(o.address(), c);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(CodeOf(a), kCodeUpdateNotAvailable);
}

TEST(TransferSlots, WaitForAFreeSlotWithinTheContext) {
  // One slot, so a second Acquire must wait.
  TransferSlots slots(1);
  auto first = slots.Acquire(base::Context::Background());
  ASSERT_TRUE(first);
  // A second request waits, and one whose client leaves gives up without a slot.
  base::Context gone = base::Context::Background().WithCancel();
  // The context is cancelled before asking, so Acquire fails at once.
  gone.Cancel();
  EXPECT_FALSE(slots.Acquire(gone));
  // Times out after 50 ms while the first slot is still held.
  EXPECT_FALSE(
      slots.Acquire(base::Context::Background().WithTimeout(std::chrono::milliseconds(50))));
  // Moving the Held into an optional and resetting it releases the slot, so the next Acquire
  // succeeds within 5 s.
  std::optional<TransferSlots::Held> released(std::move(*first));
  released.reset();
  EXPECT_TRUE(slots.Acquire(base::Context::Background().WithTimeout(std::chrono::seconds(5))));
}

// Installers of the offline folder.
class Installers : public Releases {
 protected:
  // Writes a descriptor envelope signed by key (the folder key unless one is given) and the
  // installer artifact under desktop-installers/connector/<platform>.
  void Put(const testsupport::InstallerSpec& s, const testsupport::RSAKey& key = ReleaseKey()) {
    const fs::path dir = fs::path(root_) / "desktop-installers/connector" / s.platform;
    WriteFile(dir / "latest.json", key.Envelope(testsupport::InstallerJSON(s)));
    WriteFile(dir / testsupport::InstallerArtifact(s), s.content);
  }
  // The download link the list should hand out for s.
  static std::string Link(const testsupport::InstallerSpec& s) {
    return std::string(kInstallersPath) + "/" + s.platform + "/" + s.version + "/" +
           base::Sha256Hex(s.content) + "/download";
  }
  // Platform names in list order, read from an answer expected to be 200.
  std::vector<std::string> Listed() {
    HttpAnswer a = Get(std::string(kInstallersPath));
    EXPECT_EQ(a.status, 200) << a.body;
    std::vector<std::string> out;
    auto v = json::Parse(a.body);
    if (!v) return out;
    for (const json::Value& i : json::MemberOf(&*v, "installers")->Arr()) {
      out.emplace_back(json::TextMember(i, "platform"));
    }
    return out;
  }
};

TEST_F(Installers, OfflineListAndDownloads) {
  testsupport::InstallerSpec win;
  testsupport::InstallerSpec arm;
  // arm is not production approved, so it is skipped while engineering installers are off.
  arm.platform = "linux-arm64";
  arm.authenticode = false;
  arm.productionApproved = false;
  Put(win);
  Put(arm);
  // Only the approved windows-amd64 installer is listed.
  EXPECT_EQ(Listed(), std::vector<std::string>{"windows-amd64"});
  HttpAnswer list = Get(std::string(kInstallersPath));
  auto v = json::Parse(list.body);
  ASSERT_TRUE(v);
  // Offline lists carry no source field.
  EXPECT_EQ(json::MemberOf(&*v, "source"), nullptr);
  EXPECT_EQ(json::TextMember(json::MemberOf(&*v, "installers")->Arr()[0], "downloadUrl"),
            Link(win));

  HttpAnswer a = Get(Link(win));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, win.content);
  // The attachment name and the digest header both come from the descriptor.
  EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"connector-setup-2.1.0.exe\"");
  EXPECT_EQ(a.Header("X-Vorn-Artifact-Sha256"), base::Sha256Hex(win.content));
  // HEAD is allowed on installer downloads and sends no body.
  HttpAnswer head = Get(Link(win), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  // Same platform and digest but an older version, so the link no longer matches the descriptor.
  testsupport::InstallerSpec stale = win;
  stale.version = "2.0.9";
  std::string upper = Link(win);
  // Raises the letters a to f beyond index 60. The digest starts at index 54, and the trailing
  // "download" holds 'd' and 'a', so both parts change and the link no longer parses.
  for (char& c : upper) c = c >= 'a' && c <= 'f' && &c > upper.data() + 60 ? c - 32 : c;
  struct Case {
    const char* name;
    std::string target;
    std::string method;
    int status;
    std::string code;
  } cases[] = {
      {"POST", Link(win), "POST", 405, kCodeMethodNotAllowed},
      {"not approved", Link(arm), "GET", 404, kCodeInstallerNotAvailable},
      {"stale version", Link(stale), "GET", 409, kCodeInstallerSelectionChanged},
      {"upper-case digest", upper, "GET", 400, kCodeInstallerSelectionInvalid},
      {"fifth segment", Link(win) + "/x", "GET", 400, kCodeInstallerSelectionInvalid},
      {"platform outside the list",
       std::string(kInstallersPath) + "/darwin-arm64/2.1.0/" + base::Sha256Hex("x") + "/download",
       "GET", 400, kCodeInstallerSelectionInvalid},
  };
  // A fifth segment fails Selection. darwin-arm64 parses but is not in kPlatforms. Both answer
  // 400.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer r = Get(c.target, c.method);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(CodeOf(r), c.code);
  }

  // One byte longer than the descriptor says.
  WriteFile(fs::path(root_) / "desktop-installers/connector/windows-amd64" /
                testsupport::InstallerArtifact(win),
            win.content + "x");
  // openExamined refuses the size, which is answered with kCodeInstallerFileInvalid.
  EXPECT_EQ(CodeOf(Get(Link(win))), kCodeInstallerFileInvalid);
}

TEST_F(Installers, EngineeringSwitchAndWeakFolderKey) {
  testsupport::InstallerSpec arm;
  arm.platform = "linux-arm64";
  arm.authenticode = false;
  arm.productionApproved = false;
  Put(arm);
  // The switch is set on the live server's options and is read on the next request.
  testing::Access::AppOptions(o_.app()).EngineeringInstallers = true;
  EXPECT_EQ(Listed(), std::vector<std::string>{"linux-arm64"});
  EXPECT_EQ(Get(Link(arm)).body, arm.content);
  // Reset so the rest of the test runs with approval required.
  testing::Access::AppOptions(o_.app()).EngineeringInstallers = false;

  // A 2048-bit folder key serves releases but verifies no installer.
  WriteFile(fs::path(root_) / "release-public.pem", testsupport::WeakReleaseKey().PublicPEM());
  // The descriptor is signed by the current folder key but still fails verification, so the whole
  // list is refused.
  Put(arm, testsupport::WeakReleaseKey());
  EXPECT_EQ(CodeOf(Get(std::string(kInstallersPath))), kCodeInstallerMetadataInvalid);
  // With no descriptors left the list succeeds, but the weak key has no fingerprint.
  fs::remove_all(fs::path(root_) / "desktop-installers");
  HttpAnswer empty = Get(std::string(kInstallersPath));
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(json::TextMember(*json::Parse(empty.body), "keyFingerprint"), "");
}

TEST(InstallersUnconfigured, ListEmptyAndDownloadRefused) {
  LiveOstrel o;
  HttpCall c;
  c.target = std::string(kInstallersPath);
  HttpAnswer a = testsupport::Http(o.address(), c);
  EXPECT_EQ(a.status, 200);
  // The exact body, trailing newline included.
  EXPECT_EQ(a.body, "{\"configured\":false,\"installers\":[]}\n");
  c.target += "/linux-amd64/1.0.0/" + base::Sha256Hex("x") + "/download";
  // Downloads from an unconfigured source answer 404.
  EXPECT_EQ(CodeOf(testsupport::Http(o.address(), c)), kCodeInstallerNotAvailable);
}

// A server whose only source is the online feed.
class Online : public ::testing::Test {
 protected:
  // There is no release folder. The key comes from ReleasePublicKey, and the client trusts the
  // test feed's certificate.
  Online()
      : o_(testing::FastLimits(), [this](Options& o, const testsupport::TempDir&) {
          o.PublicReleaseFeed = feed_.base();
          o.ReleasePublicKey = ReleaseKey().PublicPEM();
          http::Client client;
          client.RootCAs = feed_.certificate();
          o.ReleaseHTTPClient = client;
        }) {
    spec_.version = "1.6.0";
    PutManager(spec_);
  }

  // Puts a signed record and its archive under runtime-manager/<platform> on the feed.
  void PutManager(const ManagerReleaseSpec& s) {
    feed_.Put("runtime-manager/" + s.platform + "/latest.json",
              testsupport::ManagerEnvelope(s, ReleaseKey()));
    feed_.Put("runtime-manager/" + s.platform + "/" + testsupport::ManagerArtifact(s), s.archive);
  }

  HttpAnswer Get(std::string target, std::string method = "GET") {
    HttpCall c;
    c.method = std::move(method);
    c.target = std::move(target);
    return testsupport::Http(o_.address(), c);
  }

  // Temporary copies of downloads land in the platform cache, and every download, served or
  // refused, must leave it empty.
  bool CacheEmpty() { return fs::is_empty(o_.app().Platform().Paths.Cache); }

  testsupport::ReleaseFeed feed_;
  LiveOstrel o_;
  ManagerReleaseSpec spec_;
};

TEST_F(Online, ManagerReleasesFromTheFeed) {
  const std::string base = "/api/application-updates/runtime-manager/linux-arm64/";
  // No folder key, so the configured PEM is served.
  HttpAnswer key = Get("/api/application-updates/signing-key");
  EXPECT_EQ(json::TextMember(*json::Parse(key.body), "publicKey"), ReleaseKey().PublicPEM());

  HttpAnswer latest = Get(base + "latest");
  ASSERT_EQ(latest.status, 200) << latest.body;
  EXPECT_EQ(latest.body, testsupport::ManagerEnvelope(spec_, ReleaseKey()));
  HttpAnswer archive = Get("/api/application-releases/runtime-manager/linux-arm64/artifacts/" +
                           testsupport::ManagerArtifact(spec_));
  ASSERT_EQ(archive.status, 200) << archive.body;
  EXPECT_EQ(archive.body, spec_.archive);
  // The temporary copy is removed after serving.
  EXPECT_TRUE(CacheEmpty());

  // The feed moved past the archive asked for.
  ManagerReleaseSpec next = spec_;
  // Publishing 1.7.0 replaces the latest record, so the 1.6.0 archive no longer matches it.
  next.version = "1.7.0";
  PutManager(next);
  HttpAnswer moved = Get(base + "artifacts/" + testsupport::ManagerArtifact(spec_));
  EXPECT_EQ(moved.status, 409);
  EXPECT_EQ(CodeOf(moved), kCodeManagerFeedChanged);

  // A tampered archive is never served and leaves nothing behind.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"one byte longer", next.archive + "x"},
      {"one byte shorter", next.archive.substr(1)},
      {"other bytes", std::string(next.archive.size(), 'z')},
  };
  // For each tampered archive, both the archive and the latest record answer
  // kCodeManagerFeedCorrupt, and no temporary remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feed_.Put("runtime-manager/linux-arm64/" + testsupport::ManagerArtifact(next), c.body);
    HttpAnswer a = Get(base + "artifacts/" + testsupport::ManagerArtifact(next));
    EXPECT_EQ(a.status, 409) << a.body;
    EXPECT_EQ(CodeOf(a), kCodeManagerFeedCorrupt);
    EXPECT_EQ(CodeOf(Get(base + "latest")), kCodeManagerFeedCorrupt);
    EXPECT_TRUE(CacheEmpty());
  }
  // A record beyond 32 KiB is unreachable.
  feed_.Put("runtime-manager/linux-arm64/latest.json", std::string(32769, ' '));
  // 32769 bytes is one byte over 32 KiB. Such a record counts as unreachable, not corrupt.
  EXPECT_EQ(CodeOf(Get(base + "latest")), kCodeManagerFeedUnreachable);
}

TEST_F(Online, OneSlotMakesTheSecondDownloadWait) {
  // One slot, and the feed delays the archive by 800 ms.
  testing::Access::ManagerReleasesOf(o_.app()).slots().Resize(1);
  const std::string target = "/api/application-updates/runtime-manager/linux-arm64/artifacts/" +
                             testsupport::ManagerArtifact(spec_);
  const std::string archive = "runtime-manager/linux-arm64/" + testsupport::ManagerArtifact(spec_);
  // Counts the .zip requests the feed has seen.
  auto fetched = [&] {
    int archives = 0;
    for (const std::string& m : feed_.Asked()) archives += m.ends_with(".zip") ? 1 : 0;
    return archives;
  };
  feed_.Delay(archive, std::chrono::milliseconds(800));
  const auto start = std::chrono::steady_clock::now();
  std::thread first([&] { EXPECT_EQ(Get(target).status, 200); });
  // The first download holds the slot once it fetches.
  ASSERT_TRUE(testsupport::Eventually([&] { return fetched() == 1; }));
  HttpAnswer second = Get(target);
  first.join();
  EXPECT_EQ(second.status, 200);
  // The second download began only once the first had ended: two delays in a row.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600));
  // Forgets earlier requests so that fetched() counts from zero.
  feed_.ClearAsked();

  // A client that leaves while waiting never fetches or hashes the archive. The feed holds the
  // first download, and so the slot, until the second client's request has waited for the slot
  // and, once the client left, given up.
  feed_.Delay(archive, std::chrono::milliseconds(0));
  // Hold keeps the archive request open until LetGo, so the holder keeps the slot.
  feed_.Hold(archive);
  std::thread holder([&] { (void)Get(target); });
  TransferSlots& slots = testing::Access::ManagerReleasesOf(o_.app()).slots();
  EXPECT_TRUE(testsupport::Eventually([&] { return fetched() == 1; }));
  // A raw connection the test can close while its request waits.
  const int leaving = testsupport::Dial(o_.address());
  EXPECT_GE(leaving, 0);
  if (leaving >= 0) {
    EXPECT_TRUE(testsupport::SendAll(
        leaving, "GET " + target + " HTTP/1.1\r\nHost: " + o_.address() + "\r\n\r\n"));
    // Waiting() reaching 1 shows the request is queued for the slot. After the close it drops back
    // to 0 without reaching the feed.
    EXPECT_TRUE(testsupport::Eventually([&] { return slots.Waiting() == 1; }));
    ::close(leaving);
    EXPECT_TRUE(testsupport::Eventually([&] { return slots.Waiting() == 0; }));
  }
  feed_.LetGo(archive);
  holder.join();
  // Still one archive fetch, so the client that left never fetched.
  EXPECT_EQ(fetched(), 1);
  EXPECT_TRUE(CacheEmpty());
}

TEST_F(Online, InstallersFromTheCatalog) {
  testsupport::InstallerSpec win;
  testsupport::InstallerSpec arm;
  arm.platform = "linux-arm64";
  arm.authenticode = false;
  arm.productionApproved = false;
  // The catalog holds an approved windows-amd64 installer and an unapproved linux-arm64 one. Only
  // the Windows artifact is on the feed.
  feed_.Put("desktop-installers/connector/catalog.json",
            testsupport::CatalogEnvelope(
                "connector", {testsupport::InstallerJSON(win), testsupport::InstallerJSON(arm)},
                ReleaseKey()));
  feed_.Put("desktop-installers/connector/windows-amd64/" + testsupport::InstallerArtifact(win),
            win.content);
  HttpAnswer list = Get(std::string(kInstallersPath));
  ASSERT_EQ(list.status, 200) << list.body;
  auto v = json::Parse(list.body);
  ASSERT_TRUE(v);
  // Online lists name the feed as their source.
  EXPECT_EQ(json::TextMember(*v, "source"), feed_.base());
  // The unapproved arm installer is filtered out.
  EXPECT_EQ(json::MemberOf(&*v, "installers")->Arr().size(), 1u);

  const std::string link = std::string(kInstallersPath) + "/windows-amd64/2.1.0/" +
                           base::Sha256Hex(win.content) + "/download";
  HttpAnswer a = Get(link);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, win.content);
  // The temporary copy is gone after serving.
  EXPECT_TRUE(CacheEmpty());
  // A link to an installer the catalog does not offer reports selection changed.
  EXPECT_EQ(CodeOf(Get(std::string(kInstallersPath) + "/linux-arm64/2.1.0/" +
                       base::Sha256Hex(arm.content) + "/download")),
            kCodeInstallerSelectionChanged);

  // One extra byte on the feed fails the checksum and leaves no temporary behind.
  feed_.Put("desktop-installers/connector/windows-amd64/" + testsupport::InstallerArtifact(win),
            win.content + "x");
  EXPECT_EQ(CodeOf(Get(link)), kCodeInstallerChecksumInvalid);
  EXPECT_TRUE(CacheEmpty());
}

TEST(ManagerFeed, SourcePrecedenceIsDecidedPerPlatform) {
  testsupport::TempDir dir;
  Options o;
  o.PublicReleaseFeed = "https://releases.example/feed";
  o.ReleaseRoot = dir.Join("releases");
  WriteFile(fs::path(o.ReleaseRoot) / "release-public.pem", ReleaseKey().PublicPEM());
  // A folder key plus a record for linux-arm64 keeps that platform on the folder, while other
  // platforms use the feed.
  WriteFile(fs::path(o.ReleaseRoot) / "runtime-manager/linux-arm64/latest.json", "{}");
  // m sees later changes to o, as the steps below show.
  ManagerReleases m(o, dir.path());
  EXPECT_FALSE(m.onlineManagerFeed("linux-arm64"));
  EXPECT_TRUE(m.onlineManagerFeed("linux-amd64"));
  // Without the folder key, linux-arm64 goes to the feed.
  fs::remove(fs::path(o.ReleaseRoot) / "release-public.pem");
  EXPECT_TRUE(m.onlineManagerFeed("linux-arm64"));
  // With no folder at all, the feed is still used.
  o.ReleaseRoot.clear();
  EXPECT_TRUE(m.onlineManagerFeed("linux-arm64"));
  // With no feed, no platform is online.
  o.PublicReleaseFeed.clear();
  EXPECT_FALSE(m.onlineManagerFeed("linux-amd64"));
}

}  // namespace
}  // namespace app
