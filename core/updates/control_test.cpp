/*
 * Exercises the control files against real files in a temporary root: launcher record parsing and
 * its privacy rules, ownership detection through a lock held by a child process, restart requests
 * and their rollback, retained release versions from signed envelopes, and binary identity
 * encoding and hashing. The fixture creates the data and releases folders for each test. It also
 * provides helpers that write owner-only files and build a live launcher record.
 */
#include "core/updates/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/hash.h"
#include "core/platform/atomic.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace updates {
namespace {

namespace fs = std::filesystem;

class ControlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.Root = tmp_.path();
    paths_.Data = tmp_.Join("data");
    paths_.Releases = tmp_.Join("releases");
    fs::create_directory(paths_.Data);
    fs::create_directory(paths_.Releases);
  }
  std::string Data(std::string_view name) { return paths_.Data + "/" + std::string(name); }
  void WritePrivate(std::string_view name, std::string_view content) {
    ASSERT_TRUE(platform::AtomicWrite(Data(name), content, 0600).has_value());
  }
  // launcherPid is this test process, so it is above 0, and the 64-character identity makes the
  // record live. `child` becomes processId.
  launcherOwner Owner(int64_t child) {
    return {static_cast<int64_t>(::getpid()), child, "ostrel", "http://127.0.0.1:1/health",
            std::string(64, 'a')};
  }
  // A child process that holds launcher.lock until it is killed.
  pid_t HoldLockInChild() {
    pid_t pid = testsupport::HoldLockInChild(Data(kLauncherLockFile));
    EXPECT_GT(pid, 0);
    return pid;
  }
  static void Reap(pid_t pid) { testsupport::ReapChild(pid); }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
};

TEST_F(ControlFiles, LauncherRecordReading) {
  // The encoded record ends in "}\n", so cutting two characters reopens the object for an appended
  // key.
  const std::string good = Encode(Owner(42));
  // The over-long case repeats healthURL with 4100 characters, so the file passes 4097 bytes and
  // is read cut short. The group-readable case fails the privacy check, and trailing white space
  // alone is allowed.
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    bool ok;
  } cases[] = {
      {"valid", good, 0600, true},
      {"extra key", good.substr(0, good.size() - 2) + ",\"x\":1}", 0600, false},
      {"two values", good + good, 0600, false},
      {"group-readable", good, 0640, false},
      {"longer than 4097 bytes",
       good.substr(0, good.size() - 2) + ",\"healthURL\":\"" + std::string(4100, 'x') + "\"}", 0600,
       false},
      {"trailing white space", good + "\n\n  ", 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePrivate(kLauncherFile, c.content);
    ::chmod(Data(kLauncherFile).c_str(), c.mode);
    launcherOwner rec;
    auto s = readLauncherRecord(Data(kLauncherFile), rec);
    EXPECT_EQ(s.has_value(), c.ok) << (s ? "" : s.error().message);
    if (c.ok) {
      EXPECT_EQ(rec, Owner(42));
    }
  }
  // The stop record is the owner record with expiresAt appended, read back as a 64-bit integer.
  launcherStop stop;
  WritePrivate(kLauncherStopFile,
               good.substr(0, good.size() - 2) + ",\"expiresAt\":1700000000000}");
  ASSERT_TRUE(readLauncherRecord(Data(kLauncherStopFile), stop).has_value());
  EXPECT_EQ(stop.owner, Owner(42));
  EXPECT_EQ(stop.expiresAt, 1700000000000);
}

TEST_F(ControlFiles, LauncherOwnedFollowsTheLockHolder) {
  WritePrivate(kLauncherFile, Encode(Owner(42)));
  // No lock file exists yet, so even a matching live record is not owned.
  EXPECT_FALSE(LauncherOwned("ostrel", 42, paths_));  // no lock file
  pid_t holder = HoldLockInChild();
  EXPECT_TRUE(LauncherOwned("ostrel", 42, paths_));
  EXPECT_TRUE(LauncherRunning("ostrel", paths_));
  // While the lock is still held, a different pid, another component or pid 0 each fails.
  EXPECT_FALSE(LauncherOwned("ostrel", 43, paths_));
  EXPECT_FALSE(LauncherOwned("connector", 42, paths_));
  EXPECT_FALSE(LauncherOwned("ostrel", 0, paths_));
  // The probe leaves the lock file and the holder's lock as they were.
  EXPECT_TRUE(LauncherOwned("ostrel", 42, paths_));
  // After the holder is reaped the lock file remains but nothing holds its lock, so ownership
  // ends.
  Reap(holder);
  EXPECT_TRUE(fs::exists(Data(kLauncherLockFile)));
  EXPECT_FALSE(LauncherOwned("ostrel", 42, paths_));
  EXPECT_FALSE(LauncherRunning("ostrel", paths_));

  // A short identity makes the record not live, so a held lock alone does not make the child
  // owned.
  launcherOwner dead = Owner(42);
  dead.identity = "short";
  WritePrivate(kLauncherFile, Encode(dead));
  holder = HoldLockInChild();
  EXPECT_FALSE(LauncherOwned("ostrel", 42, paths_));
  Reap(holder);
}

TEST_F(ControlFiles, RequestRestart) {
  WritePrivate(kLauncherFile, Encode(Owner(42)));
  pid_t holder = HoldLockInChild();

  // pid 7 is not the record's processId, so the request is refused and neither file appears.
  auto refused = RequestRestart("ostrel", 7, paths_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kErrLauncherOwnership);
  EXPECT_FALSE(fs::exists(Data(kRestartRequestFile)));
  EXPECT_FALSE(fs::exists(Data(kStopRequestFile)));

  ASSERT_TRUE(RequestRestart("ostrel", 42, paths_).has_value());
  EXPECT_EQ(testsupport::ReadWholeFile(Data(kRestartRequestFile)), "{\n  \"processId\": 42\n}\n");
  EXPECT_EQ(testsupport::ReadWholeFile(Data(kStopRequestFile)), "{\n  \"processId\": 42\n}\n");

  // The stop request cannot be written: the restart request goes again.
  fs::remove(Data(kRestartRequestFile));
  fs::remove(Data(kStopRequestFile));
  // A non-empty directory at the stop request's path cannot be replaced by the atomic write. The
  // call must then remove the restart request it wrote just before.
  fs::create_directory(Data(kStopRequestFile));
  fs::create_directory(Data(std::string(kStopRequestFile) + "/keep"));
  EXPECT_FALSE(RequestRestart("ostrel", 42, paths_).has_value());
  EXPECT_FALSE(fs::exists(Data(kRestartRequestFile)));
  Reap(holder);
}

TEST_F(ControlFiles, RetainedReleaseVersion) {
  const auto& key = testsupport::ReleaseKey();
  // Each envelope is signed with the test release key, so only the component, version, folder or
  // size decides the outcome.
  auto release = [&](std::string_view component, std::string_view version) {
    return key.Envelope(R"({"schema":1,"product":"K58342","component":")" + std::string(component) +
                        R"(","info":{"version":")" + std::string(version) + R"("}})");
  };
  struct Case {
    const char* what;
    std::string folder;
    std::string content;
    const char* want;
  } cases[] = {
      {"valid", "0.8.105-aa", release("ostrel", "0.8.105"), "0.8.105"},
      {"other component", "c-1", release("connector", "0.8.105"), ""},
      {"bad version", "c-2", release("ostrel", "0.8"), ""},
      {"not an envelope", "c-3", "{}", ""},
      {"unsafe folder", "..", release("ostrel", "0.8.105"), ""},
      {"too large", "c-4",
       [&] {
         // Spaces pad the envelope to 1048577 bytes, one over kMaxRetainedRelease.
         std::string e = release("ostrel", "0.8.105");
         return e + std::string(1048577 - e.size(), ' ');
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No file is written for "..", which would land outside the releases folder; that case relies
    // on the name check.
    if (c.folder != "..") {
      fs::create_directories(paths_.Releases + "/" + c.folder);
      std::ofstream(paths_.Releases + "/" + c.folder + "/release.json") << c.content;
    }
    EXPECT_EQ(retainedReleaseVersion(c.folder, "ostrel", paths_), c.want);
  }
}

// Only sha256 and version are set, so the empty fields must be absent from the encoding. Decoding
// round-trips and an unknown key is refused. binaryHash gives the content's digest, and "" for a
// missing path or a directory.
TEST_F(ControlFiles, BinaryIdentityAndHash) {
  binaryIdentity b{std::string(64, 'b'), "1.0.0", "", "", ""};
  EXPECT_EQ(Encode(b),
            "{\n  \"sha256\": \"" + std::string(64, 'b') + "\",\n  \"version\": \"1.0.0\"\n}\n");
  auto back = DecodeBinaryIdentity(Encode(b));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->version, "1.0.0");
  EXPECT_FALSE(DecodeBinaryIdentity(R"({"sha256":"x","other":1})").has_value());
  tmp_.WriteFile("exe", "program");
  EXPECT_EQ(binaryHash(tmp_.Join("exe")), base::Sha256Hex("program"));
  EXPECT_EQ(binaryHash(tmp_.Join("missing")), "");
  EXPECT_EQ(binaryHash(tmp_.path()), "");
}

}  // namespace
}  // namespace updates
