/*
 * Tests Supervise and Resolve by running shell scripts as the installed program and as staged
 * releases under a temporary root, then reading what the runs leave behind. Each script appends
 * its tag and two launcher environment variables to runs.log, so the log shows which program ran
 * and how it was started. The fixture writes release folders, their binary.json identity and the
 * pointer file, then calls Supervise with short periods. Tests check the log, update-result.json,
 * the pointer afterwards and the launcher's request and record files. The scripts write requests
 * with their own pid ($$), as the running program would.
 */
#include "core/updates/supervise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base/hash.h"
#include "core/http/testing/testclient.h"
#include "core/json/write.h"
#include "core/platform/atomic.h"
#include "core/singleinstance/singleinstance.h"
#include "core/updates/control.h"
#include "tests/support/eventually.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace updates {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// kOwn is the version passed to Supervise and Resolve as the installed program's own; every staged
// release's identity carries kNew.
constexpr char kOwn[] = "0.8.105";
constexpr char kNew[] = "0.8.106";

class Launcher : public ::testing::Test {
 protected:
  // Every path lives under the per-test temporary folder, so tests share nothing; Initialize must
  // succeed before any record is written, and the installed program starts as a script that ends
  // with status 0.
  void SetUp() override {
    for (auto [field, name] : {std::pair{&paths_.Root, "root"},
                               {&paths_.Data, "root/Data"},
                               {&paths_.Logs, "root/Logs"},
                               {&paths_.Cache, "root/Cache"},
                               {&paths_.Releases, "root/Releases"},
                               {&paths_.Backups, "root/Backups"}}) {
      *field = tmp_.Join(name);
    }
    ASSERT_TRUE(paths_.Initialize().has_value());
    fs::create_directory(tmp_.Join("bin"));
    self_ = tmp_.Join("bin/vorn-ostrel-desktop");
    SetOwn("exit 0");
  }

  std::string Data(std::string_view name) { return paths_.Data + "/" + std::string(name); }
  // A shell program that logs its name and launcher variables, then runs `body`.
  void Script(const std::string& path, const std::string& tag, const std::string& body) {
    // umask 077 keeps files the script writes private, and D lets bodies name the data folder; the
    // two variables are echoed with no separator, so an expected line such as "release 11" is the
    // two values run together.
    const std::string text = "#!/bin/sh\numask 077\nD='" + paths_.Data + "'\necho \"" + tag +
                             " $VORN_SUPERVISED$VORN_UPDATE_CANDIDATE\" >> '" +
                             tmp_.Join("runs.log") + "'\n" + body + "\n";
    // Mode 0700 lets the launcher execute the script, and the atomic write means it never sees a
    // half-written file.
    ASSERT_TRUE(platform::AtomicWrite(path, text, 0700).has_value());
  }
  void SetOwn(const std::string& body) { Script(self_, "own", body); }
  std::string Runs() { return tmp_.ReadFile("runs.log"); }

  // A staged release folder `dir` whose launcher runs `body`; `hash` false spoils its digest.
  void Release(const std::string& dir, const std::string& body, bool hash = true) {
    fs::create_directories(paths_.Releases + "/" + dir);
    const std::string exe = paths_.Releases + "/" + dir + "/vorn-ostrel-desktop";
    Script(exe, "release", body);
    binaryIdentity id;
    // binaryHash of the script just written is the digest the launcher checks against; the false
    // branch stores a digest that does not match.
    id.sha256 = hash ? binaryHash(exe) : std::string(64, '0');
    id.version = kNew;
    ASSERT_TRUE(
        platform::AtomicWrite(paths_.Releases + "/" + dir + "/binary.json", Encode(id), 0600)
            .has_value());
  }
  void Point(const Pointer& p) {
    ASSERT_TRUE(platform::AtomicWrite(Data(kPointerFile), EncodePointer(p), 0600).has_value());
  }

  // Most tests use the fast periods and a health address on loopback port 1; only the trial test
  // passes a real server.
  base::Status Run(const std::string& health = "http://127.0.0.1:1/health") {
    return Run(health, fast_);
  }
  base::Status Run(const std::string& health, const SupervisePeriods& periods) {
    // The child gets the argument "--runner", and {kOwn} is the list of the installed program's
    // versions; a Status holding a value means supervision ended without error.
    return Supervise(base::Context::Background(), "ostrel", self_, health, paths_, {"--runner"},
                     {kOwn}, periods);
  }
  // Shell lines that wait until launcher.json names the script's own process: the launcher
  // writes it only once the child has started.
  static std::string AwaitRecord() {
    // Polls every 10 ms up to 6000 times, about a minute, for a processId equal to $$ followed by
    // a comma or line end, and exits 9 if it never appears, so a broken launcher fails the test
    // instead of hanging it.
    return "n=0; until grep -Eqs \"\\\"processId\\\": $$(,|$)\" \"$D/launcher.json\"; do\n"
           "  n=$((n+1)); [ $n -lt 6000 ] || exit 9; sleep 0.01; done\n";
  }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
  std::string self_;
  // Short periods keep each supervised run quick; TrialPassesOrRollsBack raises only the trial to
  // 60 s where it must not expire.
  SupervisePeriods fast_{std::chrono::milliseconds(600), std::chrono::milliseconds(20),
                         std::chrono::milliseconds(300)};
};

TEST_F(Launcher, WithoutPointerRunsItsOwnProgramUntilItEnds) {
  ASSERT_TRUE(Run().has_value());
  // With no pointer the installed program runs once, supervised, and the launcher record is
  // removed when it ends.
  EXPECT_EQ(Runs(), "own 1\n");
  EXPECT_FALSE(fs::exists(Data(kLauncherFile)));
  // The lock was released.
  EXPECT_TRUE(singleinstance::CreateLockFile(Data(kLauncherLockFile)).has_value());

  // A nonzero exit becomes an error naming the status, yet the launcher record is still removed.
  SetOwn("exit 3");
  auto failed = Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().What(), "application process stopped unexpectedly: exit status 3");
  EXPECT_FALSE(fs::exists(Data(kLauncherFile)));
}

TEST_F(Launcher, RestartAndStopRequestsAreConsumedOnlyForTheirChild) {
  // The first run asks for a restart and leaves a stop request naming itself; the second ends.
  SetOwn(
      "if [ ! -f \"$D/once\" ]; then touch \"$D/once\"\n"
      "  printf '{\"processId\": %d}' $$ > \"$D/restart-request.json\"\n"
      "  printf '{\"processId\": %d}' $$ > \"$D/stop-request.json\"; fi\nexit 0");
  // The marker file makes only the first run write requests, so the program starts twice; both
  // requests named the ended child and are consumed.
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(Runs(), "own 1\nown 1\n");
  EXPECT_FALSE(fs::exists(Data(kRestartRequestFile)));
  // A stale stop request naming an ended child would stop whatever later reuses its pid.
  EXPECT_FALSE(fs::exists(Data(kStopRequestFile)));

  // Requests naming another process are left alone, and do not restart.
  ASSERT_TRUE(WriteProcessRequest(Data(kRestartRequestFile), 1).has_value());
  ASSERT_TRUE(WriteProcessRequest(Data(kStopRequestFile), 1).has_value());
  // One more start only: neither request named this child (pid 1), so both files survive.
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(Runs(), "own 1\nown 1\nown 1\n");
  EXPECT_TRUE(fs::exists(Data(kRestartRequestFile)));
  EXPECT_TRUE(fs::exists(Data(kStopRequestFile)));
}

TEST_F(Launcher, AnUpdateRestartConsumesItsRequest) {
  // The running program activates a release and asks for the restart, as the server does.
  Release("r1", "exit 0");
  // The fifth field is pendingHealth; with false the release is not on trial, and its log line
  // shows one value where trial runs show two.
  const std::string pointer = EncodePointer({"r1", kNew, "", "", false, "2026-12-14T08:00:00Z"});
  ASSERT_TRUE(platform::AtomicWrite(tmp_.Join("next.json"), pointer, 0600).has_value());
  // The script activates r1 by copying the pointer into current-release.json before asking for the
  // restart, so the restart resolves to the release.
  SetOwn("cp '" + tmp_.Join("next.json") +
         "' \"$D/current-release.json\"\n"
         "printf '{\"processId\": %d}' $$ > \"$D/restart-request.json\"\n"
         "printf '{\"processId\": %d}' $$ > \"$D/stop-request.json\"\nexit 0");
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(Runs(), "own 1\nrelease 1\n");
  // One-shot: a later child that reuses the number must not restart instead of ending.
  EXPECT_FALSE(fs::exists(Data(kRestartRequestFile)));
  EXPECT_FALSE(fs::exists(Data(kStopRequestFile)));
}

TEST_F(Launcher, TheChildsInputEndsWithTheLauncher) {
  // The child is told, and its input is a pipe.
  SetOwn("[ \"$VORN_LAUNCHER_INPUT\" = 1 ] && [ -p /dev/stdin ] || exit 5");
  auto s = Run();
  EXPECT_TRUE(s.has_value()) << s.error().What();

  // The child's side: the watch cancels its run when the input ends, and nothing before.
  struct Case {
    const char* what;
    bool close_input;
  };
  // Closing the write end must cancel the run context; destroying the watch while the pipe stays
  // open must leave it uncancelled.
  for (const Case& c : {Case{"launcher ends", true}, Case{"watch ends first", false}}) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::File read_end(fds[0]), write_end(fds[1]);
    auto run = base::Context::Background().WithCancel();
    {
      // Leaving this block destroys the watch; in the second case that happens while the write end
      // is still open.
      LauncherWatch watch(run, read_end.fd());
      if (c.close_input) {
        ASSERT_TRUE(write_end.Close().has_value());
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock l(mu);
        // The predicate never holds, so this waits until the watch cancels run; if it never does,
        // the wait ends after 30 s and the check below fails.
        run.WithTimeout(std::chrono::seconds(30)).Wait(cv, l, [] { return false; });
      }
    }
    EXPECT_EQ(run.Done(), c.close_input);
  }
}

// While on trial, each unsafe or mistyped pointer is rolled back: the installed program runs, and
// the pointer falls back to a safe previous folder or is deleted.
TEST_F(Launcher, ADamagedPointerOnTrialIsRolledBack) {
  struct Case {
    const char* what;
    const char* pointer;
    const char* reason;
    const char* after;  // the pointer's folder afterwards, "" when it is gone
  };
  const Case cases[] = {
      {"unsafe folder", R"({"directory":"..","version":"0.9.0","pendingHealth":true})",
       "invalid release pointer", ""},
      {"unsafe folder, safe previous",
       R"({"directory":"..","version":"0.9.0","previous":"r0","previousVersion":"0.8.104",)"
       R"("pendingHealth":true})",
       "invalid release pointer", "r0"},
      {"unsafe previous", R"({"directory":"r1","previous":"../x","pendingHealth":true})",
       "invalid release pointer", ""},
      {"damaged field", R"({"directory":"r1","version":9,"pendingHealth":true})",
       "decode current-release.json: \"version\" must be a string", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so each case's log starts empty.
    fs::remove(tmp_.Join("runs.log"));
    ASSERT_TRUE(platform::AtomicWrite(Data(kPointerFile), c.pointer, 0600).has_value());
    auto ran = Run();
    ASSERT_TRUE(ran.has_value()) << ran.error().What();
    // The installed program runs.
    EXPECT_EQ(Runs(), "own 1\n");
    const std::string result = tmp_.ReadFile("root/Data/update-result.json");
    EXPECT_THAT(result, HasSubstr("\"status\": \"rolled-back\""));
    std::string reason = "\"reason\": ";
    // AppendQuoted escapes the reason as JSON, so the damaged-field message with its inner quotes
    // matches.
    json::AppendQuoted(reason, c.reason);
    EXPECT_THAT(result, HasSubstr(reason));
    // After a rollback the previous folder becomes current and is no longer pending.
    auto after = ReadPointer(paths_);
    if (*c.after) {
      ASSERT_TRUE(after.has_value()) << after.error().What();
      EXPECT_EQ(after->directory, c.after);
      EXPECT_FALSE(after->pendingHealth);
    } else {
      EXPECT_FALSE(fs::exists(Data(kPointerFile)));
    }
  }
  // Not on trial, the damaged pointer is the launcher's error and stays for the user to see.
  fs::remove(tmp_.Join("runs.log"));
  const char* settled = R"({"directory":"..","version":"0.9.0","pendingHealth":false})";
  ASSERT_TRUE(platform::AtomicWrite(Data(kPointerFile), settled, 0600).has_value());
  auto ended = Run();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().What(), kErrInvalidPointer);
  // Compared byte for byte: the launcher neither rewrote nor removed the settled pointer.
  EXPECT_EQ(tmp_.ReadFile("root/Data/current-release.json"), settled);
  EXPECT_EQ(Runs(), "");
}

TEST_F(Launcher, StopRecordEndsSupervisionWhileUnexpired) {
  struct Case {
    const char* expires;
    bool ends_quietly;
  };
  const Case cases[] = {{"99999999999999", true}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    // The child waits for its record, then copies it into launcher-stop.json with expiresAt
    // inserted before the closing brace; sed edits only a last line that is a lone "}", and then
    // the child exits 3.
    SetOwn(AwaitRecord() + "sed '$ s/^}$/,\"expiresAt\": " + c.expires +
           "}/' \"$D/launcher.json\" > \"$D/launcher-stop.json\"\nexit 3");
    auto s = Run();
    // A far-future expiry turns exit 3 into a quiet end; an expiry of 1 does not, and the exit is
    // reported as an error.
    EXPECT_EQ(s.has_value(), c.ends_quietly) << (s ? "" : s.error().What());
  }
}

TEST_F(Launcher, SecondLauncherEndsAtOnce) {
  // Holding the launcher lock makes Supervise refuse before starting anything, so runs.log stays
  // empty.
  auto held = singleinstance::CreateLockFile(Data(kLauncherLockFile));
  ASSERT_TRUE(held.has_value());
  auto s = Run();
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().What(), StartsWith("application launcher already running: "));
  EXPECT_EQ(Runs(), "");
}

TEST_F(Launcher, StopSignalStopsTheChild) {
  // The child loops forever; cancelling the context must stop it, end supervision without error
  // and leave neither the launcher record nor a stop request.
  SetOwn("while :; do sleep 0.02; done");
  auto ctx = base::Context::Background().WithCancel();
  // Cancels once the child runs and is recorded (the bound only keeps a fault from hanging).
  std::thread canceller([&] {
    EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(Data(kLauncherFile)); },
                                        std::chrono::seconds(60)));
    ctx.Cancel();
  });
  // Called directly to pass the cancellable context and no child arguments.
  auto s = Supervise(ctx, "ostrel", self_, "http://127.0.0.1:1/health", paths_, {}, {kOwn}, fast_);
  canceller.join();
  EXPECT_TRUE(s.has_value());
  EXPECT_FALSE(fs::exists(Data(kLauncherFile)));
  EXPECT_FALSE(fs::exists(Data(kStopRequestFile)));
}

TEST_F(Launcher, TrialPassesOrRollsBack) {
  // The health answer names the child recorded in launcher.json, or another owner.
  std::atomic<bool> honest = true;
  http::testclient::Running server([&](http::ResponseWriter& w, http::Request&) {
    launcherOwner rec;
    // 0 when the record is not there yet.
    int64_t pid = readLauncherRecord(Data(kLauncherFile), rec) ? rec.processId : 0;
    // A dishonest answer shifts the pid so it names another owner, and the launcher must not count
    // it as its child's health.
    if (!honest) pid += 100000;
    (void)w.Write("{\"ownerProcessId\":" + std::to_string(pid) + ",\"processId\":7,\"version\":\"" +
                  kNew + "\",\"extra\":[1]}");
  });
  const std::string health = "http://" + server.addr() + "/health";
  // The release runs until update-result.json appears, that is, until the launcher has decided the
  // trial, so a healthy child is still alive when health is checked.
  const std::string wait_healthy = "while [ ! -f \"$D/update-result.json\" ]; do sleep 0.02; done";
  struct Case {
    const char* what;
    std::string body;
    bool honest;
    bool hash;
    bool previous;
    const char* status;
    const char* reason;
    const char* runs;
  };
  // In the deadline and integrity cases the rollback pointer names r0 at 0.8.104, older than kOwn,
  // so the installed program runs next, as ResolveChoosesTheRelease shows for an older pointer;
  // integrity never starts the release.
  const Case cases[] = {
      {"healthy", wait_healthy, true, true, false, "healthy", "", "release 11\n"},
      {"deadline", wait_healthy, false, true, true, "rolled-back",
       "candidate health deadline expired", "release 11\nown 1\n"},
      // The health answer names another owner, so the exit always comes before health.
      {"early exit", "exit 7", false, true, false, "rolled-back",
       "candidate exited before healthy: exit status 7", "release 11\nown 1\n"},
      {"integrity", "exit 0", true, false, true, "rolled-back",
       "installed release integrity check failed", "own 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tmp_.Join("runs.log"));
    fs::remove(Data(kUpdateResultFile));
    honest = c.honest;
    // Rewrites r1's script and identity for this case.
    Release("r1", c.body, c.hash);
    Pointer p{"r1",
              kNew,
              c.previous ? "r0" : "",
              c.previous ? "0.8.104" : "",
              true,
              "2026-12-14T08:00:00Z"};
    Point(p);
    // Only the deadline case waits for the trial to expire; the others end long before a trial
    // period that no busy machine reaches.
    SupervisePeriods periods = fast_;
    if (std::string_view(c.what) != "deadline") periods.trial = std::chrono::seconds(60);
    auto ran = Run(health, periods);
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ(Runs(), c.runs);
    const std::string result = tmp_.ReadFile("root/Data/update-result.json");
    EXPECT_THAT(result, HasSubstr(std::string("\"status\": \"") + c.status + "\""));
    EXPECT_THAT(result, HasSubstr(std::string("\"version\": \"") + kNew + "\""));
    if (*c.reason) {
      EXPECT_THAT(result, HasSubstr(std::string("\"reason\": \"") + c.reason + "\""));
    }
    auto after = ReadPointer(paths_);
    if (std::string(c.status) == "healthy") {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(after->directory, "r1");
      EXPECT_FALSE(after->pendingHealth);
    } else if (c.previous) {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(after->directory, "r0");
      EXPECT_EQ(after->version, "0.8.104");
      EXPECT_TRUE(after->previous.empty());
      EXPECT_FALSE(after->pendingHealth);
    } else {
      EXPECT_FALSE(after.has_value());
    }
    fs::remove(Data(kPointerFile));
  }
}

TEST_F(Launcher, ResolveChoosesTheRelease) {
  Release("r1", "exit 0");
  const std::string exe = paths_.Releases + "/r1/vorn-ostrel-desktop";
  Resolution res;
  // The own program is newer than the pointer's release: it runs, the pointer stays.
  Point({"r1", "0.8.104", "", "", true, ""});
  ASSERT_TRUE(Resolve(self_, "ostrel", {kOwn}, paths_, res).has_value());
  EXPECT_EQ(res.executable, self_);
  EXPECT_FALSE(res.onTrial());
  // A pointer without a version takes the identity's.
  Point({"r1", "", "", "", true, ""});
  ASSERT_TRUE(Resolve(self_, "ostrel", {kOwn}, paths_, res).has_value());
  EXPECT_EQ(res.executable, exe);
  EXPECT_EQ(res.pointer.version, kNew);
  EXPECT_TRUE(res.onTrial());

  struct Case {
    const char* what;
    binaryIdentity id;
    const char* error;
  };
  const std::string digest = binaryHash(exe);
  const Case cases[] = {
      {"bundle name",
       {digest, kNew, "Application/vorn-ostrel", std::string(64, 'a'), ""},
       kErrBundlePath},
      {"bundle host",
       {digest, kNew, "Application/vorn-ostrel-desktop", std::string(64, 'a'), "x"},
       kErrBundlePath},
      {"bundle without version",
       {digest, "", "Application/vorn-ostrel-desktop", std::string(64, 'a'), ""},
       kErrBundlePath},
      {"bundle program missing",
       {digest, kNew, "Application/vorn-ostrel-desktop", std::string(64, 'a'), ""},
       kErrExecutableLinks},
      {"no version anywhere", {digest, "", "", "", ""}, kErrRetainedVersion},
  };
  // The pointer has no version, so the identity must supply one; the last case has none in either
  // place.
  Point({"r1", "", "", "", true, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        platform::AtomicWrite(paths_.Releases + "/r1/binary.json", Encode(c.id), 0600).has_value());
    auto s = Resolve(self_, "ostrel", {kOwn}, paths_, res);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().What(), c.error);
    // Each refusal still leaves res on trial, as this check requires.
    EXPECT_TRUE(res.onTrial());
  }
  // With no binary.json at all, Resolve reports the identity missing.
  fs::remove(paths_.Releases + "/r1/binary.json");
  auto missing = Resolve(self_, "ostrel", {kOwn}, paths_, res);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().What(), kErrIdentityMissing);

  // A program reached through a link is refused.
  Release("r2", "exit 0");
  // The symlink leads to the very script whose digest binary.json holds, so the refusal comes from
  // the link itself.
  fs::rename(paths_.Releases + "/r2/vorn-ostrel-desktop", tmp_.Join("elsewhere"));
  fs::create_symlink(tmp_.Join("elsewhere"), paths_.Releases + "/r2/vorn-ostrel-desktop");
  Point({"r2", kNew, "", "", true, ""});
  auto linked = Resolve(self_, "ostrel", {kOwn}, paths_, res);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().What(), kErrExecutableLinks);
}

}  // namespace
}  // namespace updates
