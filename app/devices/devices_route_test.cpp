/*
 * Tests the device Manager routes on a live server with a fake Connector agent. The agent holds
 * project p1, whose "hmi" profile reaches its device over SSH and whose "local" profile does not.
 * The fixture points the release root at a temporary folder that Publish fills with a public key
 * and, per platform, a signed latest.json and an archive, so each test controls which release a
 * check finds. Standalone tests cover what the routes rely on: the profile's target rules, Manager
 * status validation and version comparison. The online test serves a feed over TLS and checks that
 * every check fetches the archive again and leaves the cache empty.
 */
#include "app/devices/devices_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/services/api/reply.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "app/testing/fixture.h"
#include "app/testing/http_answers.h"
#include "app/testing/live_ostrel.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/updates/envelope.h"
#include "tests/support/httpclient.h"
#include "tests/support/manager_release.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;
using testing::LiveOstrel;
using testing::WriteFile;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;
using testsupport::ManagerReleaseSpec;
using testsupport::ReleaseKey;

// A well-formed fingerprint that the release key does not have, for the key mismatch cases.
const std::string kKeyFingerprintOther = "SHA256:" + std::string(43, 'A');

// A parse failure yields a null value, so the tests can read members without checking the parse
// first.
json::Value ParseOrNull(const std::string& text) {
  auto v = json::Parse(text);
  return v ? *v : json::Value();
}

// A live server with a release folder, one agent and one project with device profiles.
class Devices : public ::testing::Test {
 public:
  // The callback sets releases_ and points ReleaseRoot at it. releases_ is declared before o_, so
  // it already exists when the callback writes it.
  Devices()
      : o_(testing::FastLimits(), [this](Options& o, const testsupport::TempDir& dir) {
          releases_ = dir.Join("releases");
          fs::create_directories(releases_);
          o.ReleaseRoot = releases_;
        }) {
    agent_ = o_.Agent();
    Project(R"({"id":"p1","runtimeProjectId":"","name":"A","revision":3,"profiles":[)"
            R"({"id":"hmi","host":"10.0.0.5","sshUser":"quenn","hostFingerprint":")" +
            Fp() +
            R"(","credentialRef":"ssh-1","runtimePlatform":"linux-arm64"},)"
            R"({"id":"local","host":"10.0.0.6","sshUser":"q","hostFingerprint":")" +
            Fp() + R"(","transport":"local"}]})");
    // Manager 1.4.1 with the release key's fingerprint, older than the releases the tests publish.
    agent_->SetManagerStatus(Status("1.4.1"));
  }

  // 43 characters after "SHA256:", which the profile rules accept; "SHA256:abc" is refused as too
  // short.
  static std::string Fp() { return "SHA256:" + std::string(43, 'f'); }

  void Project(const std::string& document) {
    testsupport::FakeProject p;
    p.metadata["project.json"] = document;
    agent_->PutProject("p1", std::move(p));
  }

  // A Manager status reply for the release key's fingerprint.
  static json::Value Status(const std::string& version, std::string fingerprint = "",
                            std::string extra = "") {
    // An empty fingerprint means the release key's own, so by default the Manager trusts what
    // Publish signs.
    if (fingerprint.empty()) fingerprint = *updates::Fingerprint(ReleaseKey().PublicPEM());
    // `extra` is spliced in after "health", e.g. a pending operation for the recovery case.
    return ParseOrNull(R"({"managerProtocol":1,"implementation":"quenn","software":{)"
                       R"("platform":"linux-arm64","capabilities":["manager-software-control-v1"],)"
                       R"("keyFingerprint":")" +
                       fingerprint + R"(","health":{"state":"inactive"})" + extra +
                       R"(,"current":{"version":")" + version + R"(","sha256":")" +
                       std::string(64, 'c') + R"("}}})");
  }

  // Publishes `spec` in the release folder with the release key.
  void Publish(const ManagerReleaseSpec& spec, const testsupport::RSAKey& key = ReleaseKey()) {
    // The public key sits at the release root, and each platform has a folder with latest.json and
    // the archive.
    WriteFile(fs::path(releases_) / "release-public.pem", key.PublicPEM());
    const fs::path dir = fs::path(releases_) / "runtime-manager" / spec.platform;
    WriteFile(dir / "latest.json", testsupport::ManagerEnvelope(spec, key));
    WriteFile(dir / testsupport::ManagerArtifact(spec), spec.archive);
  }

  HttpAnswer Call(std::string method, std::string target, std::string body = "") {
    return o_.ProjectCall(*agent_, std::move(method), std::move(target), std::move(body),
                          body.empty() ? "" : "application/json");
  }
  HttpAnswer Check() { return Call("POST", "/api/projects/p1/devices/hmi/manager/check"); }

  std::string releases_;
  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
};

TEST_F(Devices, StatusRoutesAndRefusals) {
  HttpAnswer a = Call("GET", "/api/projects/p1/devices/hmi/manager");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value got = ParseOrNull(a.body);
  EXPECT_EQ(json::TextMember(json::MemberOf(&got, "status"), "platform"), "linux-arm64");
  // The inspection names the SSH target with port 22 and the project's "id" as identity.
  const auto calls = agent_->Calls();
  ASSERT_FALSE(calls.empty());
  const json::Value& sent = calls.back().payload;
  EXPECT_EQ(calls.back().operation, "manager.inspect");
  EXPECT_EQ(json::MemberOf(json::MemberOf(&sent, "profile"), "sshPort")->NumberTextView(), "22");
  EXPECT_EQ(json::TextMember(json::MemberOf(&sent, "body"), "projectId"), "p1");
  EXPECT_EQ(json::TextMember(json::MemberOf(&sent, "body"), "operation"), "software-status");
  // The request and the target are records: their keys in the order of their fields.
  const std::string request_id(json::TextMember(json::MemberOf(&sent, "body"), "requestId"));
  EXPECT_EQ(calls.back().text,
            R"({"body":{"formatVersion":1,"projectId":"p1","profileId":"hmi","requestId":")" +
                request_id +
                R"(","operation":"software-status"},"profile":{"id":"hmi","host":"10.0.0.5",)"
                R"("sshPort":22,"sshUser":"quenn","hostFingerprint":")" +
                Fp() + R"(","credentialRef":"ssh-1","runtimePlatform":"linux-arm64"}})");

  // ".p" fails the id pattern (405); "nope" is a well-formed id with no profile (404); "local" has
  // local transport (409).
  struct Case {
    std::string method, target;
    int status;
    std::string code;
  } cases[] = {
      {"POST", "/api/projects/p1/devices/hmi/manager", 405, kCodeMethodNotAllowed},
      {"GET", "/api/projects/p1/devices/hmi/manager/check", 405, kCodeMethodNotAllowed},
      {"GET", "/api/projects/.p/devices/hmi/manager", 405, kCodeMethodNotAllowed},
      {"GET", "/api/projects/p1/devices/nope/manager", 404, "profile_not_found"},
      {"GET", "/api/projects/p1/devices/local/manager", 409, kCodeManagerSSHRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpAnswer r = Call(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(CodeOf(r), c.code);
  }
  // Not this route's path.
  EXPECT_NE(CodeOf(Call("GET", "/api/projects/p1/devices/hmi/manager/other")),
            kCodeMethodNotAllowed);
}

// Each case adds members to a profile with id "d". An empty code means accepted, and accepted
// targets default to port 22. The limits shown: host up to 253 bytes without spaces, user up to
// 100 bytes, port below 65536.
TEST(ManagerProfile, TargetRules) {
  const std::string fp = "SHA256:" + std::string(43, 'f');
  struct Case {
    const char* name;
    std::string profile;  // members besides "id"
    std::string code;     // "" accepts
  } cases[] = {
      {"complete", R"("host":"h","sshUser":"u","hostFingerprint":")" + fp + "\"", ""},
      {"host of 253 bytes",
       R"("host":")" + std::string(253, 'h') + R"(","sshUser":"u","hostFingerprint":")" + fp + "\"",
       ""},
      {"host of 254 bytes",
       R"("host":")" + std::string(254, 'h') + R"(","sshUser":"u","hostFingerprint":")" + fp + "\"",
       kCodeManagerSSHRequired},
      {"host with a space", R"("host":"a b","sshUser":"u","hostFingerprint":")" + fp + "\"",
       kCodeManagerSSHRequired},
      {"local transport",
       R"("host":"h","sshUser":"u","transport":"local","hostFingerprint":")" + fp + "\"",
       kCodeManagerSSHRequired},
      {"no user", R"("host":"h","hostFingerprint":")" + fp + "\"", kCodeManagerSSHRequired},
      {"user of 101 bytes",
       R"("host":"h","sshUser":")" + std::string(101, 'u') + R"(","hostFingerprint":")" + fp + "\"",
       kCodeManagerSSHRequired},
      {"port 65536", R"("host":"h","sshUser":"u","sshPort":65536,"hostFingerprint":")" + fp + "\"",
       kCodeManagerSSHRequired},
      {"short fingerprint", R"("host":"h","sshUser":"u","hostFingerprint":"SHA256:abc")",
       kCodeManagerSSHRequired},
      {"undecodable", R"("host":1)", kCodeOperationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value doc = ParseOrNull(R"({"profiles":[{"id":"d",)" + c.profile + "}]}");
    auto t = managerProfile(doc, "d");
    if (c.code.empty()) {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_EQ(t->Port, 22);
    } else {
      ASSERT_FALSE(t);
      const apiError* e = AsAPIError(t.error());
      // An error that is not an API error counts as kCodeOperationFailed, which the "undecodable"
      // case expects.
      EXPECT_EQ(e != nullptr ? e->Code : std::string(kCodeOperationFailed), c.code);
    }
  }
}

// Each case changes one thing in a good reply and must fail with kCodeManagerStatusUnconfirmed.
TEST(ManagerStatus, AcceptsOnlyAProvenManager) {
  const std::string good =
      R"({"managerProtocol":1,"implementation":"quenn","software":{"platform":"linux-arm64",)"
      R"("capabilities":["manager-software-control-v1"],"keyFingerprint":"SHA256:)" +
      std::string(43, 'k') + R"(","current":{"version":"1.2.3","sha256":")" + std::string(64, 'a') +
      R"("}}})";
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A profile that names linux-arm while the Manager reports linux-arm64 is refused.
  platform::Target arm;
  arm.RuntimePlatform = "linux-arm";
  struct Case {
    const char* name;
    std::string reply;
    platform::Target target;
    bool ok;
  } cases[] = {
      {"good", good, {}, true},
      {"protocol 2", edit(R"("managerProtocol":1)", R"("managerProtocol":2)"), {}, false},
      {"other implementation", edit(R"("quenn")", R"("other")"), {}, false},
      {"no capability", edit("manager-software-control-v1", "x"), {}, false},
      {"unknown platform", edit("linux-arm64", "windows-arm64"), {}, false},
      {"profile names another platform", good, arm, false},
      {"version with a leading zero", edit("1.2.3", "01.2.3"), {}, false},
      {"upper-case digest", edit(std::string(64, 'a'), std::string(64, 'A')), {}, false},
      {"bad key fingerprint", edit(std::string(43, 'k'), "x"), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto software = validateManagerStatus(ParseOrNull(c.reply), c.target);
    EXPECT_EQ(software.has_value(), c.ok);
    if (!c.ok && !software) {
      ASSERT_NE(AsAPIError(software.error()), nullptr);
      EXPECT_EQ(AsAPIError(software.error())->Code, kCodeManagerStatusUnconfirmed);
    }
  }
}

// Only x.y.z with plain digits compares: "1.0.x", "+1.0.0" and "1.0" are never newer. Parts
// compare by value, so 1.10.0 beats 1.9.9.
TEST(NewerSoftware, ComparesThreeUnsignedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"1.10.0", "1.9.9", true},  {"1.10.0", "1.10.0", false}, {"1.9.9", "1.10.0", false},
      {"2.0.0", "1.99.99", true}, {"1.0.x", "1.0.0", false},   {"+1.0.0", "0.0.0", false},
      {"1.0", "0.9.9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(newerSoftware(c.a, c.b), c.want);
  }
}

TEST_F(Devices, CheckFromTheReleaseFolder) {
  // Nothing published: not available.
  HttpAnswer a = Check();
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value none = ParseOrNull(a.body);
  EXPECT_FALSE(json::MemberOf(&none, "available")->AsBool());

  ManagerReleaseSpec spec;
  spec.version = "1.10.0";
  Publish(spec);
  // 1.10.0 against an installed 1.9.9 is newer by value, though "1.10" sorts before "1.9" as text.
  agent_->SetManagerStatus(Status("1.9.9"));
  a = Check();
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = ParseOrNull(a.body);
  EXPECT_TRUE(json::MemberOf(&v, "available")->AsBool());
  const json::Value* release = json::MemberOf(&v, "release");
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(json::TextMember(release, "version"), "1.10.0");
  // The release names the SHA-256 of the published archive.
  EXPECT_EQ(json::TextMember(release, "sha256"), base::Sha256Hex(spec.archive));

  // The same version installed: not available, and no "release" member.
  agent_->SetManagerStatus(Status("1.10.0"));
  a = Check();
  ASSERT_EQ(a.status, 200) << a.body;
  v = ParseOrNull(a.body);
  EXPECT_FALSE(json::MemberOf(&v, "available")->AsBool());
  EXPECT_EQ(json::MemberOf(&v, "release"), nullptr);

  // Another key than the Manager trusts, even when not newer.
  agent_->SetManagerStatus(Status("1.10.0", kKeyFingerprintOther));
  EXPECT_EQ(CodeOf(Check()), kCodeManagerKeyMismatch);
}

// Each case rebuilds the release folder from empty, so no case sees another's files.
TEST_F(Devices, CheckRefusesBadReleaseFolders) {
  struct Case {
    const char* name;
    std::function<void(Devices&)> make;
    std::string code;
  } cases[] = {
      {"2048-bit folder key",
       [](Devices& d) { d.Publish(ManagerReleaseSpec{}, testsupport::WeakReleaseKey()); },
       kCodeManagerFeedInvalid},
      {"record signed by another key",
       [](Devices& d) {
         // A valid folder whose latest.json is then signed again with an unrelated 3072-bit key.
         d.Publish(ManagerReleaseSpec{});
         WriteFile(fs::path(d.releases_) / "runtime-manager/linux-arm64/latest.json",
                   testsupport::ManagerEnvelope(ManagerReleaseSpec{}, testsupport::RSAKey(3072)));
       },
       kCodeManagerFeedSignature},
      {"archive named for another platform",
       [](Devices& d) {
         ManagerReleaseSpec s;
         // An archive named for linux-amd64 in the linux-arm64 folder is incompatible.
         s.artifact = "vorn-runtime-manager-1.4.2-linux-amd64.zip";
         d.Publish(s);
       },
       kCodeManagerFeedIncompatible},
      {"archive one byte longer",
       [](Devices& d) {
         d.Publish(ManagerReleaseSpec{});
         // Overwrites the published archive; one extra byte makes its size disagree with the
         // signed record.
         WriteFile(fs::path(d.releases_) /
                       "runtime-manager/linux-arm64/vorn-runtime-manager-1.4.2-linux-arm64.zip",
                   ManagerReleaseSpec{}.archive + "x");
       },
       kCodeManagerFeedCorrupt},
      {"archive of the right size but other bytes",
       [](Devices& d) {
         d.Publish(ManagerReleaseSpec{});
         std::string other = ManagerReleaseSpec{}.archive;
         // Same size with one bit flipped, so only the digest can tell them apart.
         other[0] ^= 1;
         WriteFile(fs::path(d.releases_) /
                       "runtime-manager/linux-arm64/vorn-runtime-manager-1.4.2-linux-arm64.zip",
                   other);
       },
       kCodeManagerFeedCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(releases_);
    fs::create_directories(releases_);
    c.make(*this);
    HttpAnswer a = Check();
    EXPECT_EQ(a.status, 409) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
  }
}

// Manager jobs are created through the project's jobs path. The test checks that confirmation and
// a profile are required, and what payload reaches the agent.
TEST_F(Devices, ManagerJobs) {
  const std::string jobs = "/api/projects/p1/jobs";
  ManagerReleaseSpec spec;
  spec.version = "1.5.0";
  Publish(spec);

  // Unconfirmed: refused before any Connector call besides the project read.
  agent_->ClearCalls();
  HttpAnswer a = Call("POST", jobs, R"({"kind":"manager-update","profileId":"hmi"})");
  EXPECT_EQ(CodeOf(a), kCodeManagerConfirmation);
  EXPECT_EQ(agent_->Operations(), std::vector<std::string>{"projects.read"});
  // Confirmed but with no profileId: profile_not_found.
  EXPECT_EQ(CodeOf(Call("POST", jobs, R"({"kind":"manager-update","confirmed":true})")),
            "profile_not_found");

  // An update carries the signed offer; the reply keeps the status reply's keys.
  a = Call("POST", jobs,
           R"({"kind":"manager-update","confirmed":true,"profileId":"hmi","version":"1.5.0",)"
           R"("archiveSha256":")" +
               base::Sha256Hex(spec.archive) + R"(","expectedBinarySha256":")" +
               std::string(64, 'c') + "\"}");
  // 202: the job is accepted and its id comes back with the Manager's software status.
  ASSERT_EQ(a.status, 202) << a.body;
  json::Value v = ParseOrNull(a.body);
  EXPECT_NE(json::MemberOf(&v, "software"), nullptr);
  const std::string id(json::TextMember(json::MemberOf(&v, "job"), "id"));
  ASSERT_FALSE(id.empty());
  const auto calls = agent_->Calls();
  const json::Value& sent = calls.back().payload;
  EXPECT_EQ(calls.back().operation, "manager.jobs.create");
  EXPECT_EQ(json::TextMember(sent, "projectId"), "p1");
  EXPECT_EQ(json::TextMember(json::MemberOf(&sent, "offer"), "version"), "1.5.0");
  EXPECT_EQ(json::TextMember(json::MemberOf(&sent, "offer"), "artifact"),
            "vorn-runtime-manager-1.5.0-linux-arm64.zip");
  // The selection and the offer are records: their keys in the order of their fields, among
  // the sorted keys of the payload.
  auto offer = [&](std::string_view key) {
    return std::string(json::TextMember(json::MemberOf(&sent, "offer"), key));
  };
  EXPECT_EQ(calls.back().text,
            R"({"offer":{"version":"1.5.0","sha256":")" + base::Sha256Hex(spec.archive) +
                R"(","binarySha256":")" + offer("binarySha256") + R"(","keyFingerprint":")" +
                *updates::Fingerprint(ReleaseKey().PublicPEM()) +
                R"(","artifact":"vorn-runtime-manager-1.5.0-linux-arm64.zip","envelope":")" +
                offer("envelope") +
                R"("},"profileId":"hmi","projectId":"p1","revision":3,"selection":{)"
                R"("kind":"manager-update","confirmed":true,"version":"1.5.0","archiveSha256":")" +
                base::Sha256Hex(spec.archive) + R"(","expectedBinarySha256":")" +
                std::string(64, 'c') + R"("}})");
  // Remembered under the project's "id".
  EXPECT_EQ(Call("GET", "/api/jobs/" + id).status, 200);

  // A recovery fills in the installed binary and sends no offer.
  agent_->SetManagerStatus(Status("1.4.1", "", R"(,"pending":{"operation":"software-update"})"));
  // With a pending software update in the status, a recovery takes expectedBinarySha256 from the
  // installed binary's digest, the 64 'c's.
  a = Call("POST", jobs, R"({"kind":"manager-recover","confirmed":true,"profileId":"hmi"})");
  ASSERT_EQ(a.status, 202) << a.body;
  const json::Value recover = agent_->Calls().back().payload;
  EXPECT_TRUE(json::MemberOf(&recover, "offer")->IsNull());
  EXPECT_EQ(json::TextMember(json::MemberOf(&recover, "selection"), "expectedBinarySha256"),
            std::string(64, 'c'));
  EXPECT_EQ(agent_->Calls().back().text,
            R"({"offer":null,"profileId":"hmi","projectId":"p1","revision":3,"selection":{)"
            R"("kind":"manager-recover","confirmed":true,"expectedBinarySha256":")" +
                std::string(64, 'c') + R"("}})");

  // Not newer than the installed Manager.
  agent_->SetManagerStatus(Status("1.5.0"));
  // 1.5.0 is published and 1.5.0 is installed, so the update is refused as changed.
  EXPECT_EQ(
      CodeOf(Call("POST", jobs, R"({"kind":"manager-update","confirmed":true,"profileId":"hmi"})")),
      kCodeManagerUpdateChanged);
  // No release at all.
  fs::remove_all(releases_);
  // An empty release folder has no candidate, so the update is refused as feed unavailable.
  fs::create_directories(releases_);
  EXPECT_EQ(
      CodeOf(Call("POST", jobs, R"({"kind":"manager-update","confirmed":true,"profileId":"hmi"})")),
      kCodeManagerFeedUnavailable);
}

// The feed serves one release under a test certificate. The requests ending in ".zip" are counted
// to show that each check fetches the archive.
TEST(DevicesOnline, CandidateFromTheFeedIsDownloadedOnEveryCheck) {
  testsupport::ReleaseFeed feed;
  ManagerReleaseSpec spec;
  spec.version = "1.9.0";
  feed.Put("runtime-manager/linux-arm64/latest.json",
           testsupport::ManagerEnvelope(spec, ReleaseKey()));
  feed.Put("runtime-manager/linux-arm64/" + testsupport::ManagerArtifact(spec), spec.archive);
  // No ReleaseRoot: the release comes from the public feed and is checked against the release key.
  LiveOstrel o(testing::FastLimits(), [&](Options& opt, const testsupport::TempDir&) {
    opt.PublicReleaseFeed = feed.base();
    opt.ReleasePublicKey = ReleaseKey().PublicPEM();
    http::Client c;
    c.RootCAs = feed.certificate();
    opt.ReleaseHTTPClient = c;
  });
  auto agent = o.Agent();
  testsupport::FakeProject p;
  p.metadata["project.json"] =
      R"({"id":"p1","name":"A","revision":1,"profiles":[{"id":"hmi","host":"h","sshUser":"u",)"
      R"("hostFingerprint":"SHA256:)" +
      std::string(43, 'f') + R"("}]})";
  agent->PutProject("p1", std::move(p));
  agent->SetManagerStatus(Devices::Status("1.4.1"));
  for (int i = 0; i < 2; ++i) {
    HttpAnswer a =
        o.ProjectCall(*agent, "POST", "/api/projects/p1/devices/hmi/manager/check", "", "");
    ASSERT_EQ(a.status, 200) << a.body;
    json::Value v = ParseOrNull(a.body);
    EXPECT_TRUE(json::MemberOf(&v, "available")->AsBool());
    // "bytes" equals the size of the archive.
    EXPECT_EQ(number(json::MemberOf(json::MemberOf(&v, "release"), "bytes")).value,
              static_cast<int64_t>(spec.archive.size()));
  }
  int archives = 0;
  for (const std::string& m : feed.Asked()) archives += m.ends_with(".zip") ? 1 : 0;
  EXPECT_EQ(archives, 2);
  // The downloaded archives are not kept in the cache folder.
  EXPECT_TRUE(fs::is_empty(o.app().Platform().Paths.Cache));
  // A key the device does not trust.
  agent->SetManagerStatus(Devices::Status("1.4.1", kKeyFingerprintOther));
  HttpAnswer a =
      o.ProjectCall(*agent, "POST", "/api/projects/p1/devices/hmi/manager/check", "", "");
  EXPECT_EQ(CodeOf(a), kCodeManagerKeyMismatch);
}

}  // namespace
}  // namespace app
