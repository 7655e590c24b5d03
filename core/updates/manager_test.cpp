/*
 * Tests the update manager against a local HTTPS feed: host description, entry-name rules and
 * endpoint mapping, then staging of verified releases with reuse, integrity checks and cleanup
 * after every refusal. Further tests cover the sweep of leftovers under the releases lock, the
 * feed size bound, archive entry rules, executable trust on Windows and bundle identity.
 * Self-tests with their probes and the activation of the release pointer, with and without a
 * restart request, come last. The Staging fixture gives each test fresh data, cache and releases
 * folders and builds managers bound to the feed.
 */
#include "core/updates/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/json/parse.h"
#include "core/platform/atomic.h"
#include "core/singleinstance/singleinstance.h"
#include "core/updates/control.h"
#include "core/updates/pointer.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/ostrel_release.h"
#include "tests/support/process.h"
#include "tests/support/release_bundle.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace updates {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::BundleFile;
using testsupport::FailsWith;
using testsupport::IsOk;
using testsupport::ReleaseKey;

using testsupport::OstrelFiles;
using testsupport::OstrelRelease;
using testsupport::Published;
using testsupport::Script;

// Zips `entries`, signs the archive and wraps a "runtime" record of version 0.9.0 with no contract
// into a signed envelope; removing the zip first makes each call start from no file.
Published PlainRelease(const std::vector<testsupport::ZipEntry>& entries,
                       const testsupport::TempDir& tmp, const std::string& platform) {
  const std::string zip = tmp.Join("plain.zip");
  fs::remove(zip);
  EXPECT_TRUE(testsupport::WriteZip(zip, entries));
  const std::string archive = testsupport::ReadWholeFile(zip);
  // Archive bytes, envelope text and platform, in the order Publish and ArchiveMember read them.
  return {archive,
          ReleaseKey().Envelope(testsupport::ReleasePayload("runtime", platform, "0.9.0", archive,
                                                            "", ReleaseKey().Sign(archive))),
          platform};
}

// The feed's platform name for this host, e.g. "linux-amd64" on an x86_64 machine per the
// ReleaseArch cases below.
std::string LinuxPlatform() { return "linux-" + ServerHost().Arch; }

class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.Root = tmp_.path();
    paths_.Data = tmp_.Join("data");
    paths_.Cache = tmp_.Join("cache");
    paths_.Releases = tmp_.Join("releases");
    // The folders exist before each test so that Left can list them even when a staging made
    // nothing.
    for (auto* p : {&paths_.Data, &paths_.Cache, &paths_.Releases}) fs::create_directory(*p);
  }
  Manager Make(const std::string& component = "ostrel",
               selfupdate::HostCapabilities host = ServerHost()) {
    Source s;
    s.PublicKey = ReleaseKey().PublicPEM();
    s.Component = component;
    // The running version: feed releases at 0.9.0 are newer, and the Activation cases compare
    // pending pointers with it.
    s.Version = "0.8.105";
    s.FeedBaseURL = feed_.base();
    s.Host = std::move(host);
    Manager m = New(std::move(s), paths_);
    // The feed serves HTTPS under its own certificate, which the client must trust as its root.
    m.client.RootCAs = feed_.certificate();
    return m;
  }
  void Publish(const Published& p, const std::string& component = "ostrel",
               const std::string& version = "0.9.0") {
    // Feed layout: the envelope at <component>/<platform>/latest.json and the archive
    // <component>-<version>.zip beside it.
    feed_.Put(component + "/" + p.platform + "/latest.json", p.envelope);
    feed_.Put(component + "/" + p.platform + "/" + component + "-" + version + ".zip", p.archive);
  }
  std::string ArchiveMember(const Published& p, const std::string& component = "ostrel") {
    return component + "/" + p.platform + "/" + component + "-0.9.0.zip";
  }
  // Names left in a folder.
  static std::vector<std::string> Left(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }
  // Check then Stage, both with the background context, passing on the first failure.
  base::Result<Staged> CheckAndStage(const Manager& m) {
    auto release = m.Check(base::Context::Background());
    if (!release) return std::unexpected(release.error());
    return m.Stage(base::Context::Background(), *release);
  }

  testsupport::TempDir tmp_;
  testsupport::ReleaseFeed feed_;
  platform::Paths paths_;
};

TEST(ServerHost, ReportsTheRunningLinuxHost) {
  auto h = ServerHost();
  EXPECT_EQ(h.OS, "linux");
  EXPECT_EQ(h.Variant, "quenn");
  EXPECT_EQ(h.UpdateGuardProtocol, 1);
  EXPECT_EQ(h.LibcFamily, "glibc");
  EXPECT_FALSE(h.LibcVersion.empty());
  EXPECT_TRUE(h.OSVersion.empty());
  // Machine names as uname reports them; both 32-bit ARM variants map to "arm".
  struct Case {
    const char* machine;
    const char* arch;
  } cases[] = {{"x86_64", "amd64"},
               {"aarch64", "arm64"},
               {"armv7l", "arm"},
               {"armv6l", "arm"},
               {"riscv64", "riscv64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(ReleaseArch(c.machine), c.arch);
  }
  EXPECT_EQ(WindowsHost().OS, "windows");
  // Windows names end in ".exe", and this component runs a "-desktop" executable; the Linux
  // manager name has no suffix.
  EXPECT_EQ(executableName("ostrel", "windows-amd64"), "vorn-ostrel-desktop.exe");
  EXPECT_EQ(executableName("runtime-manager", "linux-arm"), "vorn-runtime-manager");
}

// "com1" and "nul.txt" are device names before their first "."; "com10" and "auxiliary" are not;
// "a//b" and "bin/" hold an empty segment; "a." ends in "."; "a b" has a space outside the allowed
// set.
TEST(SafeEntry, Names) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"vorn-runtime", true}, {"lib/a.so", true}, {"a//b", false},  {"a.", false},
               {"nul.txt", false},     {"com1", false},    {"com10", true},  {"a b", false},
               {"bin/", false},        {"LPT9.x", false},  {"aux/x", false}, {"auxiliary", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeEntry(c.name), c.ok);
  }
}

// The latest path maps to latest.json and an artifacts path to the bare zip name under the feed
// base; bases that are not plain HTTPS, or carry a query, user or "..", fail kErrFeedBase; a wrong
// tail fails kErrMember; an unknown prefix, component or platform fails kErrScopePath.
TEST_F(Staging, Endpoints) {
  struct Case {
    const char* base;
    const char* path;
    std::string want;  // or the error
  } cases[] = {
      {"https://h.example/feed/", "/api/application-updates/ostrel/windows-amd64/latest",
       "https://h.example/feed/ostrel/windows-amd64/latest.json"},
      {"https://h.example:8443", "/api/application-updates/connector/linux-arm/artifacts/c-1.zip",
       "https://h.example:8443/connector/linux-arm/c-1.zip"},
      {"http://h.example/feed", "/api/application-updates/ostrel/linux-amd64/latest", kErrFeedBase},
      {"https://h.example/feed?x=1", "/api/application-updates/ostrel/linux-amd64/latest",
       kErrFeedBase},
      {"https://u@h.example/feed", "/api/application-updates/ostrel/linux-amd64/latest",
       kErrFeedBase},
      {"https://h.example/a/../feed", "/api/application-updates/ostrel/linux-amd64/latest",
       kErrFeedBase},
      {"https://h.example/feed", "/api/application-updates/ostrel/linux-amd64/artifacts/x.tar",
       kErrMember},
      {"https://h.example/feed", "/api/application-updates/ostrel/linux-amd64/other", kErrMember},
      {"https://h.example/feed", "/api/other/ostrel/linux-amd64/latest", kErrScopePath},
      {"https://h.example/feed", "/api/application-updates/editor/linux-amd64/latest",
       kErrScopePath},
      {"https://h.example/feed", "/api/application-updates/ostrel/linux-mips/latest",
       kErrScopePath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.path);
    Manager m = Make();
    Source s = m.source();
    s.FeedBaseURL = c.base;
    Manager n = New(s, paths_);
    auto url = n.endpoint(c.path);
    if (c.want.starts_with("https://")) {
      ASSERT_THAT(url, IsOk());
      EXPECT_EQ(*url, c.want);
    } else {
      EXPECT_THAT(url, FailsWith(c.want));
    }
  }
  // With no feed base the path is appended to the configured origin: plain http on a loopback
  // address passes, a non-HTTP scheme fails kErrTransport, and an origin carrying a path fails
  // kErrOrigin.
  Source origin = Make().source();
  origin.FeedBaseURL.clear();
  origin.Ostrel = "http://127.0.0.1:8080/";
  EXPECT_EQ(New(origin, paths_).endpoint("/api/application-updates/x").value(),
            "http://127.0.0.1:8080/api/application-updates/x");
  origin.Ostrel = "ftp://127.0.0.1";
  EXPECT_THAT(New(origin, paths_).endpoint("/x"), FailsWith(kErrTransport));
  origin.Ostrel = "https://127.0.0.1/base";
  EXPECT_THAT(New(origin, paths_).endpoint("/x"), FailsWith(kErrOrigin));
}

TEST_F(Staging, StagesAVerifiedLinuxBundleAndReusesIt) {
  Published p = OstrelRelease(tmp_, LinuxPlatform());
  Publish(p);
  Manager m = Make();
  std::vector<std::string> phases;
  // Records a phase only when it changes, so the many "downloading" reports collapse into one
  // entry.
  m.progress = [&](const Progress& pr) {
    if (phases.empty() || phases.back() != pr.phase) phases.push_back(pr.phase);
  };
  auto staged = CheckAndStage(m);
  ASSERT_THAT(staged, IsOk());
  // The release folder is "<version>-" plus the first 16 hex characters of the archive's SHA-256.
  const std::string hex = base::Sha256Hex(p.archive).substr(0, 16);
  EXPECT_EQ(staged->Directory, paths_.Releases + "/0.9.0-" + hex);
  EXPECT_EQ(staged->Executable, staged->Directory + "/Application/vorn-ostrel-desktop");
  // The signed envelope is kept byte for byte; later reuse compares against it.
  EXPECT_EQ(testsupport::ReadWholeFile(staged->Directory + "/release.json"), p.envelope);
  auto identity =
      DecodeBinaryIdentity(testsupport::ReadWholeFile(staged->Directory + "/binary.json"));
  ASSERT_THAT(identity, IsOk());
  EXPECT_EQ(identity->executable, "Application/vorn-ostrel-desktop");
  EXPECT_EQ(identity->version, "0.9.0");
  EXPECT_TRUE(identity->hostSha256.empty());
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "verifying"}));
  // Staging leaves nothing in the cache and exactly one release folder.
  EXPECT_TRUE(Left(paths_.Cache).empty());
  EXPECT_EQ(Left(paths_.Releases).size(), 1u);

  // Staged again: the same folder, after its checks.
  auto again = CheckAndStage(m);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Directory, staged->Directory);

  // A retained folder whose identity was altered is refused.
  std::string changed = testsupport::ReadWholeFile(staged->Directory + "/binary.json");
  // Flips the first hex digit after "sha256": " (11 characters on) between a and b, so binary.json
  // stays well-formed but names a digest the files lack.
  changed.replace(changed.find("\"sha256\": \"") + 11, 1,
                  changed[changed.find("\"sha256\": \"") + 11] == 'a' ? "b" : "a");
  ASSERT_THAT(platform::AtomicWrite(staged->Directory + "/binary.json", changed, 0600), IsOk());
  EXPECT_THAT(CheckAndStage(m), FailsWith(kErrStagedIntegrity));
  // And one whose record differs.
  std::ofstream(staged->Directory + "/release.json", std::ios::app) << " ";
  EXPECT_THAT(CheckAndStage(m), FailsWith(kErrStagedMetadata));
}

TEST_F(Staging, PlainReleaseReuseNoticesAReplacedExecutable) {
  // 0100755 marks a regular executable file; the library entry is given no mode.
  Published p = PlainRelease({{"vorn-runtime", Script("exit 0"), 0100755}, {"lib/x.so", "x"}}, tmp_,
                             LinuxPlatform());
  Publish(p, "runtime");
  Manager m = Make("runtime");
  auto staged = CheckAndStage(m);
  ASSERT_THAT(staged, IsOk());
  EXPECT_EQ(staged->Executable, staged->Directory + "/vorn-runtime");
  ASSERT_THAT(CheckAndStage(m), IsOk());
  // The executable rewritten after a successful reuse makes the next reuse fail its integrity
  // check.
  std::ofstream(staged->Executable, std::ios::trunc) << Script("exit 1");
  EXPECT_THAT(CheckAndStage(m), FailsWith(kErrStagedIntegrity));
}

TEST_F(Staging, RefusesAndLeavesNothingBehind) {
  Published good = OstrelRelease(tmp_, LinuxPlatform());
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"one byte more", [&] { feed_.Put(ArchiveMember(good), good.archive + "x"); },
       kErrArchiveSize},
      {"one byte less",
       [&] { feed_.Put(ArchiveMember(good), good.archive.substr(0, good.archive.size() - 1)); },
       kErrArchiveSize},
      {"other bytes",
       [&] {
         std::string a = good.archive;
         // Flipping the low bit of one middle byte keeps the size, so the checksum check, not the
         // size check, refuses it.
         a[a.size() / 2] ^= 1;
         feed_.Put(ArchiveMember(good), a);
       },
       kErrArchiveChecksum},
      {"refused redirect",
       [&] {
         // Even a redirect back to the same feed is refused.
         testsupport::FeedMember m;
         m.status = 302;
         m.location = feed_.base() + "/elsewhere.zip";
         feed_.Set(ArchiveMember(good), m);
       },
       kErrRedirect},
      {"missing archive", [&] { feed_.Remove(ArchiveMember(good)); },
       std::string(kErrArchiveStatus) + "404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Publish restores the good release before each case changes its one member.
    Publish(good);
    c.setup();
    auto staged = CheckAndStage(Make());
    ASSERT_FALSE(staged.has_value());
    EXPECT_THAT(staged.error().message, HasSubstr(c.error));
    EXPECT_TRUE(Left(paths_.Cache).empty());
    EXPECT_TRUE(Left(paths_.Releases).empty());
  }

  // An archive signature over other bytes.
  Published forged = good;
  // Cuts the component's contract out of the envelope text, from its member up to the last "}}"
  // less one brace, so the forged record keeps it while its archive signature covers other bytes.
  const std::string contract = forged.envelope.substr(forged.envelope.find(R"(,"ostrel":)"));
  forged.envelope = ReleaseKey().Envelope(testsupport::ReleasePayload(
      "ostrel", good.platform, "0.9.0", good.archive, contract.substr(0, contract.rfind("}}") + 1),
      ReleaseKey().Sign("other")));
  Publish(forged);
  EXPECT_THAT(CheckAndStage(Make()), FailsWith(kErrArchiveSignature));
  EXPECT_TRUE(Left(paths_.Releases).empty());
}

// A staging killed half-way leaves its download, its unpacked folder and its self-test workspace;
// the sweep takes them, and only them, once no staging of any process runs.
TEST_F(Staging, TheSweepTakesWhatKilledStagingsLeftWhenNoneRuns) {
  // Names in the shapes a killed staging leaves: a download file, two self-test workspaces and an
  // unpacked folder; the kept names are an ordinary cache file and a release folder.
  const std::vector<std::string> leftovers = {
      paths_.Cache + "/.download-0011223344556677.zip",
      paths_.Cache + "/update-self-test-8899aabbccddeeff",
      paths_.Cache + "/.manager-self-test-Ab12Cd",
      paths_.Releases + "/.new-0011223344556677",
  };
  const std::vector<std::string> kept = {
      paths_.Cache + "/manager-release.zip",
      paths_.Releases + "/0.9.0-1f2e3d4c5b6a7988/release.json",
      paths_.Releases + "/0.9.0-1f2e3d4c5b6a7988/Application/vorn-ostrel-desktop",
  };
  // The first leftover is a file and the others folders holding an executable, so the sweep must
  // remove whole trees.
  auto leave = [&] {
    std::ofstream(leftovers[0]) << std::string(4096, 'z');
    for (size_t i = 1; i < leftovers.size(); ++i) {
      fs::create_directories(leftovers[i] + "/Application");
      std::ofstream(leftovers[i] + "/Application/vorn-ostrel-desktop") << "#!";
    }
  };
  for (const std::string& k : kept) {
    fs::create_directories(fs::path(k).parent_path());
    std::ofstream(k) << "installed";
  }
  leave();
  {
    // A staging runs: nothing is taken.
    auto running = singleinstance::CreateLockFile(
        paths_.Data + "/" + std::string(kReleasesLockFile), platform::LockMode::kShared);
    ASSERT_THAT(running, IsOk());
    SweepStaging(paths_);
    for (const std::string& l : leftovers) EXPECT_TRUE(fs::exists(l)) << l;
  }
  // The lock is released at the end of the block, so the sweep now takes every leftover and none
  // of the kept files.
  SweepStaging(paths_);
  for (const std::string& l : leftovers) EXPECT_FALSE(fs::exists(l)) << l;
  for (const std::string& k : kept) EXPECT_EQ(testsupport::ReadWholeFile(k), "installed") << k;

  // A staging after the sweep works beside the lock, and leaves nothing of its own.
  Published p = OstrelRelease(tmp_, LinuxPlatform());
  Publish(p);
  ASSERT_THAT(CheckAndStage(Make()), IsOk());
  // The staging takes the lock itself yet leaves only the kept file in the cache; the releases
  // folder holds the kept folder and the new one.
  EXPECT_EQ(Left(paths_.Cache), std::vector<std::string>{"manager-release.zip"});
  EXPECT_EQ(Left(paths_.Releases).size(), 2u);
}

TEST_F(Staging, FeedRecordBound) {
  Manager m = Make();
  const std::string member = "ostrel/" + LinuxPlatform() + "/latest.json";
  // Exactly kMaxFeedRecord (1048576) bytes pass the bound and fail later as a record; one byte
  // more fails kErrLimit.
  feed_.Put(member, std::string(1048576, ' '));
  auto exact = m.Check(base::Context::Background());
  ASSERT_FALSE(exact.has_value());
  EXPECT_NE(exact.error().message, kErrLimit);
  feed_.Put(member, std::string(1048577, ' '));
  EXPECT_THAT(m.Check(base::Context::Background()), FailsWith(kErrLimit));
  feed_.Remove(member);
  // A missing member reports the status after kErrFeedStatus: "update feed HTTP 404".
  EXPECT_THAT(m.Check(base::Context::Background()), FailsWith(std::string(kErrFeedStatus) + "404"));
}

TEST_F(Staging, PlainArchiveEntries) {
  struct Case {
    const char* what;
    std::vector<testsupport::ZipEntry> entries;
    const char* error;
  } cases[] = {
      {"folder entry",
       {{"bin/", "", 0040755}, {"vorn-runtime", Script("exit 0"), 0100755}},
       kErrUnsafeEntry},
      {"device name",
       {{"nul.txt", "x"}, {"vorn-runtime", Script("exit 0"), 0100755}},
       kErrUnsafeEntry},
      {"port name", {{"com1", "x"}, {"vorn-runtime", Script("exit 0"), 0100755}}, kErrUnsafeEntry},
      {"link", {{"vorn-runtime", "", 0100755, "/bin/true"}}, kErrUnsafeEntry},
      {"no executable", {{"bin/vorn-runtime", Script("exit 0"), 0100755}}, kErrExecutableMissing},
      {"self-test fails",
       {{"vorn-runtime", Script("echo broken; exit 2"), 0100755}},
       "new release self-test failed: exit status 2 (broken\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publish(PlainRelease(c.entries, tmp_, LinuxPlatform()), "runtime");
    EXPECT_THAT(CheckAndStage(Make("runtime")), FailsWith(c.error));
    EXPECT_TRUE(Left(paths_.Releases).empty());
    EXPECT_TRUE(Left(paths_.Cache).empty());
  }
  std::vector<testsupport::ZipEntry> many{{"vorn-runtime", Script("exit 0"), 0100755}};
  // 101 entries in all, which is more than staging accepts.
  for (int i = 0; i < 100; ++i) many.push_back({"f" + std::to_string(i), "x"});
  Publish(PlainRelease(many, tmp_, LinuxPlatform()), "runtime");
  EXPECT_THAT(CheckAndStage(Make("runtime")), FailsWith(kErrTooManyEntries));
}

TEST_F(Staging, WindowsReleaseNeedsTrustedExecutables) {
  Published p = OstrelRelease(tmp_, "windows-amd64");
  Publish(p);
  {
    // The default trust check fails on this Linux host and names the executable it was asked
    // about.
    SCOPED_TRACE("no trust provider here");
    auto staged = CheckAndStage(Make("ostrel", WindowsHost()));
    ASSERT_FALSE(staged.has_value());
    EXPECT_THAT(staged.error().message,
                StartsWith(std::string(kErrAuthenticode) + "vorn-ostrel-desktop.exe: "));
  }
  std::vector<std::string> asked;
  Manager m = Make("ostrel", WindowsHost());
  // The stub passes the first executable and refuses the second, showing both are checked, in this
  // order, and that one refusal fails the staging with no folder left.
  m.authenticode = [&](const base::Context&, const std::string& path) -> base::Status {
    asked.push_back(path.substr(path.rfind('/') + 1));
    if (asked.size() == 2) return base::Fail("untrusted");
    return {};
  };
  EXPECT_THAT(CheckAndStage(m), FailsWith("untrusted"));
  EXPECT_EQ(asked, (std::vector<std::string>{"vorn-ostrel-desktop.exe", "vorn-ostrel.exe"}));
  EXPECT_TRUE(Left(paths_.Releases).empty());
  m.authenticode = [](const base::Context&, const std::string&) -> base::Status { return {}; };
  auto staged = CheckAndStage(m);
  ASSERT_THAT(staged, IsOk());
  EXPECT_EQ(staged->Executable, staged->Directory + "/Application/vorn-ostrel-desktop.exe");
}

TEST_F(Staging, BundleIdentity) {
  const std::string platform = LinuxPlatform();
  struct Case {
    const char* what;
    // `change` runs twice: on the files with an empty payload before the release is built, then on
    // the payload text with an empty map, so each case alters exactly one side.
    std::function<void(std::map<std::string, BundleFile>&, std::string& payload)> change;
    const char* error;
  } cases[] = {
      {"launcher size differs",
       [](auto&, std::string& payload) {
         // `"binarySize":` is 13 characters long; the first digit of the launcher size becomes 9.
         if (!payload.empty()) payload.replace(payload.find(R"("binarySize":)") + 13, 1, "9");
       },
       kErrOstrelLauncher},
      {"no editor", [](auto& files, std::string&) { files.erase("ui/index.html"); },
       kErrOstrelIncomplete},
      {"inventory differs",
       [](auto&, std::string& payload) {
         if (payload.empty()) return;
         // 19 characters skip `"inventorySha256":"` to the first hex digit, which is flipped
         // between a and b.
         size_t at = payload.find(R"("inventorySha256":")") + 19;
         payload[at] = payload[at] == 'a' ? 'b' : 'a';
       },
       kErrOstrelInventory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    // The files change before the release is built, its record after.
    auto files = OstrelFiles(platform);
    std::string none;
    c.change(files, none);
    Published p = OstrelRelease(tmp_, platform, "0.9.0", files);
    auto payload = json::RawMember(p.envelope, "payload");
    std::string text(*payload);
    std::map<std::string, BundleFile> unchanged;
    c.change(unchanged, text);
    testsupport::WriteBundle(dir.path(), "ostrel", "0.9.0", files);
    auto release = DecodeRelease(text);
    ASSERT_THAT(release, IsOk());
    // The written bundle is checked against the decoded, possibly altered record directly, without
    // any envelope or signature.
    EXPECT_THAT(verifyOstrelBundle(dir.path(), *release), FailsWith(c.error));
  }
}

// Self-tests of plain releases (exit code), Connector bundles and Managers (probes).
class SelfTests : public Staging {
 protected:
  base::Status Run(const std::string& script, const Release& r,
                   std::chrono::milliseconds timeout = kSelfTestTimeout) {
    // Writes the script as the component's executable under app/ and self-tests it with a
    // 32-character digest of 'x', from which the workspace name below is made.
    const std::string exe = tmp_.Join("app/vorn-" + r.component);
    fs::create_directories(tmp_.Join("app"));
    std::ofstream(exe, std::ios::trunc) << Script(script);
    ::chmod(exe.c_str(), 0700);
    return SelfTest(base::Context::Background(), exe, r, std::string(32, 'x'), paths_, timeout);
  }
};

TEST_F(SelfTests, OutputBoundAndDeadline) {
  Release plain;
  plain.component = "runtime";
  // 16384 bytes of output are kept; one byte more fails kErrSelfTestOverflow.
  EXPECT_THAT(Run("head -c 16384 /dev/zero", plain), IsOk());
  EXPECT_THAT(Run("head -c 16385 /dev/zero", plain), FailsWith(kErrSelfTestOverflow));
  auto start = std::chrono::steady_clock::now();
  // The deadline leaves the shell ample time to write its line, and ends it far sooner than its
  // sleep would.
  auto hung = Run("echo waiting; sleep 30", plain, std::chrono::seconds(5));
  // At the deadline the error joins kErrSelfTestFailed, the context's message and the output so
  // far in parentheses.
  EXPECT_THAT(hung, FailsWith(std::string(kErrSelfTestFailed) + base::kContextDeadlineExceeded +
                              " (waiting\n)"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  // The workspace named after the digest is gone.
  EXPECT_TRUE(Left(paths_.Cache).empty());
  // The executable gets "self-test --data-root" and a cache workspace named "update-self-test-"
  // plus 16 hex characters of the digest; each 'x' is 0x78.
  EXPECT_THAT(Run("test \"$1 $2\" = \"self-test --data-root\" && test \"$3\" = \"" + paths_.Cache +
                      "/update-self-test-7878787878787878\"",
                  plain),
              IsOk());

  // Every write reports its full length while only the first 16384 bytes are kept: 16000 + 1000
  // offered, 16384 kept, overflow set.
  boundedSelfTestOutput out;
  EXPECT_EQ(out.Write(std::string(16000, 'a')), 16000u);
  EXPECT_EQ(out.Write(std::string(1000, 'b')), 1000u);
  EXPECT_TRUE(out.overflow);
  EXPECT_EQ(out.kept.size(), 16384u);
}

TEST_F(SelfTests, ConnectorProbe) {
  Release r;
  r.component = "connector";
  r.info.version = "2.0.0";
  // The contract's 64-character digest is the value the probe must echo back.
  r.connector = ConnectorContract{1, "Application", "", std::string(64, 'h'), "", 1};
  const std::string root = tmp_.Join("app/CompilerHost");
  // Builds a shell echo of the one JSON line a connector check prints.
  auto probe = [&](std::string version, std::string sha, std::string host_root, bool verified) {
    return R"(echo '{"version":")" + version + R"(","compilerHost":{"root":")" + host_root +
           R"(","sha256":")" + sha + R"("},"installedPayloadVerified":)" +
           (verified ? "true" : "false") + "}'";
  };
  const std::string sha(64, 'h');
  struct Case {
    const char* what;
    std::string script;
    bool ok;
  } cases[] = {
      {"valid", probe("2.0.0", sha, root, true) + R"(; test "$1" = check-installation)", true},
      {"other version", probe("2.0.1", sha, root, true), false},
      {"other host", probe("2.0.0", std::string(64, 'i'), root, true), false},
      {"other root", probe("2.0.0", sha, tmp_.Join("CompilerHost"), true), false},
      {"not verified", probe("2.0.0", sha, root, false), false},
      {"second line", probe("2.0.0", sha, root, true) + "; echo more", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Run(c.script, r);
    if (c.ok) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, FailsWith(kErrConnectorProbe));
    }
  }
}

TEST_F(SelfTests, ManagerProbeAndEnvironment) {
  Release r;
  r.component = "runtime-manager";
  r.info.version = "3.0.0";
  r.manager =
      ManagerContract{1, 1, {1}, "", 1, {"software-update-v1", "software-boot-recovery-v1"}};
  auto probe = [](std::string rest) {
    return R"(echo '{"application":"Vorn Runtime Manager","version":"3.0.0","managerProtocol":1,"stateSchema":1)" +
           rest + "}'";
  };
  const std::string flags = R"(,"servicesStarted":false,"plcContacted":false)";
  const std::string features = R"(,"features":["software-update-v1","software-boot-recovery-v1"])";
  struct Case {
    const char* what;
    std::string script;
    const char* error;
  } cases[] = {
      {"valid", probe(flags + features) + R"(; test "$PATH" = /usr/bin && test "$TMP" = "$3")",
       nullptr},
      {"no plcContacted", probe(R"(,"servicesStarted":false)" + features), kErrManagerProbe},
      {"services started", probe(R"(,"servicesStarted":true,"plcContacted":false)" + features),
       kErrManagerProbe},
      {"features reordered",
       probe(flags + R"(,"features":["software-boot-recovery-v1","software-update-v1"])"),
       kErrManagerFeaturesProbe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Run(c.script, r);
    if (c.error == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, FailsWith(c.error));
    }
  }
  EXPECT_TRUE(Left(paths_.Cache).empty());
  // UNC, relative and ".." workspaces are refused; an absolute one yields this fixed environment,
  // with the workspace as profile and temporary folder.
  EXPECT_THAT(managerProbeEnvironment("\\\\server\\share"), FailsWith(kErrManagerWorkspace));
  EXPECT_THAT(managerProbeEnvironment("relative"), FailsWith(kErrManagerWorkspace));
  EXPECT_THAT(managerProbeEnvironment("/a/../b"), FailsWith(kErrManagerWorkspace));
  EXPECT_EQ(managerProbeEnvironment("/w").value(),
            (std::vector<std::string>{"SystemRoot=/", "PATH=/usr/bin", "USERPROFILE=/w", "TEMP=/w",
                                      "TMP=/w"}));
}

// Activation of a staged release.
class Activation : public Staging {
 protected:
  // Verifies a fresh release without unpacking it: Activate reads only the folder and the record,
  // so the executable stays empty.
  Staged StagedRelease(const std::string& folder = "0.9.0-0123456789abcdef") {
    Published p = OstrelRelease(tmp_, LinuxPlatform());
    auto release = Make().Verify(p.envelope);
    EXPECT_THAT(release, IsOk());
    return Staged{paths_.Releases + "/" + folder, "", *release};
  }
  std::string Pointer() {
    return testsupport::ReadWholeFile(paths_.Data + "/current-release.json");
  }
  void SetPointer(const std::string& text) {
    ASSERT_THAT(platform::AtomicWrite(paths_.Data + "/current-release.json", text, 0600), IsOk());
  }
  pid_t HoldLauncher(int64_t child) {
    // This process as owner, `child` as the runner, the component, a health URL and a 64-character
    // value; the lock held by a child process makes the launcher look alive.
    launcherOwner o{static_cast<int64_t>(::getpid()), child, "ostrel", "http://127.0.0.1/health",
                    std::string(64, 'c')};
    EXPECT_THAT(platform::AtomicWrite(paths_.Data + "/launcher.json", Encode(o), 0600), IsOk());
    pid_t pid = testsupport::HoldLockInChild(paths_.Data + "/launcher.lock");
    EXPECT_GT(pid, 0);
    return pid;
  }
};

// Only an active pointer becomes "previous"; a pending one for an older version is dropped as
// stale; pending for the running 0.8.105 blocks; a pointer without version takes it from the
// retained folder's record; malformed or unsafe pointers fail.
TEST_F(Activation, Table) {
  struct Case {
    const char* what;
    std::string pointer;  // "" none
    std::string error;
    std::string previous, previous_version;
  } cases[] = {
      {"no pointer", "", "", "", ""},
      {"active older release",
       R"({"directory":"0.8.105-aa","version":"0.8.105","pendingHealth":false})", "", "0.8.105-aa",
       "0.8.105"},
      {"stale pending pointer",
       R"({"directory":"0.8.100-aa","version":"0.8.100","pendingHealth":true})", "", "", ""},
      {"pending for the running version",
       R"({"directory":"0.8.105-aa","version":"0.8.105","pendingHealth":true})", kErrPendingHealth,
       "", ""},
      {"version from the retained record", R"({"directory":"0.8.105-rr","pendingHealth":true})",
       kErrPendingHealth, "", ""},
      {"malformed pointer", R"({"directory":)", kErrInvalidPreviousPointer, "", ""},
      {"unsafe pointer", R"({"directory":".."})", std::string(kErrInvalidPointer), "", ""},
  };
  // The retained record of "0.8.105-rr" supplies the version for the pointer that names none.
  fs::create_directories(paths_.Releases + "/0.8.105-rr");
  std::ofstream(paths_.Releases + "/0.8.105-rr/release.json") << ReleaseKey().Envelope(
      R"({"product":"K58342","component":"ostrel","info":{"version":"0.8.105"}})");
  Manager m = Make();
  Staged staged = StagedRelease();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(paths_.Data + "/current-release.json");
    if (!c.pointer.empty()) SetPointer(c.pointer);
    auto s = m.Activate(staged);
    if (!c.error.empty()) {
      EXPECT_THAT(s, FailsWith(c.error));
      // Every refusal leaves the pointer's text exactly as the case wrote it.
      EXPECT_EQ(Pointer(), c.pointer);
      continue;
    }
    ASSERT_THAT(s, IsOk());
    auto p = ReadPointer(paths_);
    ASSERT_THAT(p, IsOk());
    EXPECT_EQ(p->directory, "0.9.0-0123456789abcdef");
    EXPECT_EQ(p->version, "0.9.0");
    EXPECT_TRUE(p->pendingHealth);
    EXPECT_EQ(p->previous, c.previous);
    EXPECT_EQ(p->previousVersion, c.previous_version);
    // The "previous" key is written only when there is a previous release.
    EXPECT_EQ(Pointer().find("previous") != std::string::npos, !c.previous.empty());
  }

  // A pointer that exists but cannot be read refuses the activation.
  fs::remove(paths_.Data + "/current-release.json");
  // A folder in the pointer's place cannot be read, so Activate fails and leaves the folder.
  fs::create_directory(paths_.Data + "/current-release.json");
  EXPECT_FALSE(m.Activate(staged).has_value());
  EXPECT_TRUE(fs::is_directory(paths_.Data + "/current-release.json"));
  fs::remove(paths_.Data + "/current-release.json");

  // The staged folder must be a child of the releases folder: neither a folder elsewhere nor the
  // releases folder itself.
  EXPECT_THAT(m.Activate(Staged{tmp_.Join("elsewhere/0.9.0-x"), "", staged.release}),
              FailsWith(kErrOutsideReleases));
  EXPECT_THAT(m.Activate(Staged{paths_.Releases, "", staged.release}),
              FailsWith(kErrOutsideReleases));
  Staged other = staged;
  other.release.info.version = "0.9.1";
  // Changing the record's version after verification fails kErrActivationMismatch.
  EXPECT_THAT(m.Activate(other), FailsWith(kErrActivationMismatch));
  // While `busy` reports active operations, the activation defers and writes no pointer.
  m.busy = [] { return true; };
  EXPECT_THAT(m.Activate(staged), FailsWith(kErrDeferred));
  EXPECT_FALSE(fs::exists(paths_.Data + "/current-release.json"));
}

TEST_F(Activation, AndRestart) {
  Manager m = Make();
  Staged staged = StagedRelease();
  // With no live launcher record nothing is activated or requested.
  EXPECT_THAT(m.ActivateAndRestart(42, staged), FailsWith(kErrLauncherUnavailable));
  pid_t launcher = HoldLauncher(42);

  // A pointer larger than the bound fails kErrBoundedPointer and keeps all its 16385 bytes.
  SetPointer(std::string(16385, ' '));
  EXPECT_THAT(m.ActivateAndRestart(42, staged), FailsWith(kErrBoundedPointer));
  EXPECT_EQ(Pointer().size(), 16385u);

  // The restart request cannot be written: the pointer's exact bytes come back.
  const std::string before =
      "{\"directory\":\"0.8.105-aa\",\n \"version\":\"0.8.105\", \"pendingHealth\":false}";
  SetPointer(before);
  // A folder at stop-request.json makes the request fail; the pointer then returns byte for byte,
  // odd spacing included, and with no pointer before, none is left.
  fs::create_directories(paths_.Data + "/stop-request.json/keep");
  EXPECT_FALSE(m.ActivateAndRestart(42, staged).has_value());
  EXPECT_EQ(Pointer(), before);
  EXPECT_FALSE(fs::exists(paths_.Data + "/restart-request.json"));
  fs::remove(paths_.Data + "/current-release.json");
  EXPECT_FALSE(m.ActivateAndRestart(42, staged).has_value());
  EXPECT_FALSE(fs::exists(paths_.Data + "/current-release.json"));
  fs::remove_all(paths_.Data + "/stop-request.json");

  SetPointer(before);
  ASSERT_THAT(m.ActivateAndRestart(42, staged), IsOk());
  EXPECT_EQ(ReadPointer(paths_)->previous, "0.8.105-aa");
  // The request names runner 42 in indented JSON ending in a newline.
  EXPECT_EQ(testsupport::ReadWholeFile(paths_.Data + "/stop-request.json"),
            "{\n  \"processId\": 42\n}\n");
  // Reaps the child that held the launcher lock.
  testsupport::ReapChild(launcher);
}

}  // namespace
}  // namespace updates
