// The desktop program started for real, from an assembled release folder, with the fake server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/desktop/testing/fakebus.h"
#include "core/platform/atomic.h"
#include "core/platform/paths.h"
#include "core/updates/control.h"
#include "core/updates/pointer.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/process.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"
#include "vo/version.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder holding a release assembled from DESKTOP_BINARY and the
// fake server, plus a data root and a free port. The fake server records the arguments and
// environment it was started with in root/fake-ostrel.txt, which Seen, Starts and the tests
// search.
class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.Join("release"));
    testsupport::AssembleDesktopRelease(tmp_.Join("release"), DESKTOP_BINARY, FAKE_OSTREL,
                                        "0.8.105");
    // The launcher inside the assembled release; tests start it with different environments to
    // make it act as launcher, runner or quit request.
    program_ = tmp_.Join("release/vorn-ostrel-desktop");
  }
  // root_ and port_ are read at call time, so tests that change root_ must do so before building
  // arguments. For example, Args({"--quit"}) yields --no-tray, --no-browser, --data-root <root>,
  // --port <port>, --quit.
  std::vector<std::string> Args(std::vector<std::string> more = {}, bool tray = false) {
    std::vector<std::string> a = {"--no-browser", "--data-root", root_, "--port",
                                  std::to_string(port_)};
    // --no-tray goes in front; callers' extra arguments always come last.
    if (!tray) a.insert(a.begin(), "--no-tray");
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The environment of a started program: `more` and the session bus, never the one of whoever
  // runs the tests (by default one that does not exist).
  std::vector<std::string> Env(std::vector<std::string> more = {}) {
    // Appended after the caller's entries, so every started program sees bus_. That is the missing
    // default bus unless a test swapped in a private one first.
    more.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
    return more;
  }
  // Polls every 10 ms for up to 6000 rounds, about a minute, until the path's existence equals
  // exists. It returns false on timeout, so callers can ASSERT on it and print the logs.
  static bool WaitFor(const std::string& path, bool exists) {
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(path) == exists) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The record of a running desktop. It appears once the desktop is up and is gone again after a
  // clean quit.
  std::string Desktop() { return root_ + "/data/desktop.json"; }
  std::string Data(std::string_view name) { return root_ + "/data/" + std::string(name); }
  std::string Seen() { return testsupport::ReadWholeFile(root_ + "/fake-ostrel.txt"); }
  // How many servers were started so far.
  int Starts() {
    // Each server start puts "arg --parent-stdin" once in the record, so counting it counts
    // starts. The search resumes one character past each hit, so overlapping hits cannot be
    // missed.
    const std::string seen = Seen();
    int n = 0;
    for (size_t at = seen.find("arg --parent-stdin\n"); at != std::string::npos;
         at = seen.find("arg --parent-stdin\n", at + 1)) {
      ++n;
    }
    return n;
  }
  // The running desktop's server pid from desktop.json, or 0.
  pid_t ServerPid() {
    const std::string record = testsupport::ReadWholeFile(Desktop());
    // 13 is the length of the searched text "ServerPID": plus its space. std::stoi reads the
    // digits after it and stops at the following comma, so this depends on the record's exact
    // spacing.
    const auto at = record.find("\"ServerPID\": ");
    return at == std::string::npos ? 0 : std::stoi(record.substr(at + 13));
  }
  // The running desktop's runner pid from desktop.json, or 0.
  pid_t OwnerPid() {
    const std::string record = testsupport::ReadWholeFile(Desktop());
    const auto at = record.find("\"OwnerPID\": ");
    // 12 is the length of "OwnerPID": plus its space, parsed the same way as ServerPid.
    return at == std::string::npos ? 0 : std::stoi(record.substr(at + 12));
  }
  // Waits (within a generous guard against hangs) until the process `pid` has ended; a zombie
  // that nobody has reaped yet counts as ended.
  static bool Ended(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
      const std::string stat = testsupport::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
      // The state letter sits two characters after the last ')' of /proc/<pid>/stat. rfind is used
      // because the command name in parentheses may itself contain ')'. An empty read, where the
      // entry is gone, also counts as ended.
      const auto close = stat.rfind(')');
      if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A bundle release staged as the folder "r1" of `paths` with its identity (whose program digest
  // is spoilt unless `hash`); its Application folder, or "" on failure.
  std::string StageBundle(const platform::Paths& paths, bool hash = true) {
    // The identity is written beside the Application folder as r1/binary.json, and its executable
    // path is relative to r1.
    const std::string staged = paths.Releases + "/r1/Application";
    fs::create_directories(staged);
    testsupport::AssembleDesktopRelease(staged, DESKTOP_BINARY, FAKE_OSTREL, "0.8.105");
    updates::binaryIdentity id;
    // Without hash, the recorded sha256 is not computed from the program, so the staged program no
    // longer matches its identity. This is the integrity case.
    id.sha256 = hash ? updates::binaryHash(staged + "/vorn-ostrel-desktop") : std::string(64, '0');
    id.version = "0.8.105";
    id.executable = "Application/vorn-ostrel-desktop";
    // The inventory digest covers the release-inventory.json that AssembleDesktopRelease put into
    // the staged folder.
    id.inventorySha256 = updates::binaryHash(staged + "/release-inventory.json");
    if (!platform::AtomicWrite(paths.Releases + "/r1/binary.json", updates::Encode(id), 0600)) {
      return "";
    }
    return staged;
  }
  // Asks the desktop of root_ to quit; true when the request succeeded.
  bool Quit(const std::string& tag) {
    // Runs the same program with --quit against the same data root and port, with stdout and
    // stderr kept under the given tag. It allows up to 60 seconds and records a test failure on a
    // non-zero exit as well as returning false.
    testsupport::Process quit(program_, Args({"--quit"}), Env(), tmp_.Join(tag + ".out"),
                              tmp_.Join(tag + ".err"));
    const int code = quit.Wait(std::chrono::seconds(60));
    EXPECT_EQ(code, 0) << quit.Err();
    return code == 0;
  }
  static testsupport::HttpCall HealthCall() {
    testsupport::HttpCall call;
    call.target = "/health";
    return call;
  }
  // Signal 0 only checks that the process exists. A zombie still answers, so Alive stays true
  // until the process is reaped, whereas Ended treats a zombie as gone.
  static bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  testsupport::TempDir tmp_;
  // A bus path that does not exist, so started programs find no session bus unless a test replaces
  // this value before calling Env.
  std::string bus_ = "unix:path=/nonexistent/bus";
  std::string program_;
  // Relies on tmp_ being declared, and so constructed, before root_.
  std::string root_ = tmp_.Join("root");
  // Picked when the fixture is built; every program a test starts shares it through Args.
  int port_ = testsupport::FreePort();
};

TEST_F(DesktopProgram, LauncherRunsTheServerAndQuitStopsIt) {
  testsupport::Process launcher(program_, Args(), Env(), tmp_.Join("l.out"), tmp_.Join("l.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  // launcher.json is the launcher's own record, separate from desktop.json.
  EXPECT_TRUE(fs::exists(tmp_.Join("root/data/launcher.json")));
  const std::string seen = Seen();
  // These lines come from the fake server's record, so they show what the chain of launcher and
  // runner handed down to it.
  EXPECT_NE(seen.find("env VORN_SUPERVISED=1\n"), std::string::npos);
  EXPECT_NE(seen.find("arg --engineering-installers\n"), std::string::npos);

  // A second launcher and a second runner find the healthy desktop and start nothing.
  testsupport::Process second(program_, Args(), Env(), tmp_.Join("s.out"), tmp_.Join("s.err"));
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 0) << second.Err();
  // VORN_SUPERVISED=1 makes the program start as a runner. Like the second launcher, it finds the
  // healthy desktop and exits 0, so only the first start is counted.
  testsupport::Process runner(program_, Args(), Env({"VORN_SUPERVISED=1"}), tmp_.Join("r.out"),
                              tmp_.Join("r.err"));
  EXPECT_EQ(runner.Wait(std::chrono::seconds(60)), 0) << runner.Err();
  EXPECT_EQ(Starts(), 1);

  Quit("q");
  // The quit request makes the first launcher end with 0 and remove both records.
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
  EXPECT_FALSE(fs::exists(Desktop()));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/data/launcher.json")));
}

TEST_F(DesktopProgram, KilledRunnerStillStopsItsServer) {
  testsupport::Process runner(program_, Args(), Env({"VORN_SUPERVISED=1"}), tmp_.Join("r.out"),
                              tmp_.Join("r.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("r.err"));
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  // SIGKILL leaves the runner no chance to clean up. The loop then allows about 30 seconds for its
  // server to end anyway.
  runner.Signal(SIGKILL);
  runner.Wait();
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !Alive(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(DesktopProgram, QuietSuppressesOnlyTheBox) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  desktoptest::FakeNotifications notifications(bus.address());
  ASSERT_EQ(notifications.error(), "");
  bus_ = bus.address();
  // "stray" is an unknown argument. The program is started without the fixture's arguments, so it
  // fails before doing anything else.
  testsupport::Process loud(program_, {"stray"}, Env(), tmp_.Join("a.out"), tmp_.Join("a.err"));
  EXPECT_EQ(loud.Wait(), 1);
  EXPECT_NE(loud.Err().find("invalid Ostrel desktop arguments\n"), std::string::npos);
  auto received = notifications.Received();
  // On the private bus, the error is also shown as one notification: one "ok" action labelled OK
  // and urgency 2.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Vorn Ostrel");
  EXPECT_EQ(received[0].body, "invalid Ostrel desktop arguments");
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"ok", "OK"}));
  EXPECT_EQ(received[0].urgency, 2);

  testsupport::Process quiet(program_, {"--quiet", "stray"}, Env(), tmp_.Join("b.out"),
                             tmp_.Join("b.err"));
  // With --quiet the message still goes to standard error. The count below, still 1 after both the
  // quiet failure and the quiet self-test, shows that neither raised a notification.
  EXPECT_EQ(quiet.Wait(), 1);
  EXPECT_NE(quiet.Err().find("invalid Ostrel desktop arguments\n"), std::string::npos);
  testsupport::Process self(program_, {"--self-test", "--quiet"}, Env(), tmp_.Join("c.out"),
                            tmp_.Join("c.err"));
  EXPECT_EQ(self.Wait(), 0) << self.Err();
  EXPECT_EQ(notifications.Received().size(), 1u);
}

// The box ends with the program: after "OK" on a service that leaves it on screen, and on a stop
// signal while it waits.
TEST_F(DesktopProgram, TheBoxLeavesTheScreenWithTheProgram) {
  // answer sets how the fake notification service reacts to the box; stop sends SIGTERM while the
  // program waits on it.
  struct Case {
    const char* what;
    desktoptest::Answer answer;
    bool stop;
  };
  const Case cases[] = {
      {"ok", desktoptest::Answer::kAction, false},
      {"stop signal", desktoptest::Answer::kNothing, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own bus and service, so received and close counts start from zero.
    desktoptest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    desktoptest::FakeNotifications notifications(bus.address(), c.answer);
    ASSERT_EQ(notifications.error(), "");
    bus_ = bus.address();
    const std::string tag = "box" + std::to_string(++n);
    testsupport::Process program(program_, {"stray"}, Env(), tmp_.Join(tag + ".out"),
                                 tmp_.Join(tag + ".err"));
    // Waits until the box is shown, so a SIGTERM lands while the program is waiting on it.
    ASSERT_TRUE(notifications.WaitReceived(1));
    if (c.stop) program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 1) << program.Err();
    // A close call that outlasted its time limit may reach the service after the exit.
    EXPECT_TRUE(notifications.WaitClosed(1));
    // The program closes notification 1 exactly once, and Shown stays empty in both cases.
    EXPECT_EQ(notifications.CloseCalls(), std::vector<uint32_t>{1});
    EXPECT_EQ(notifications.Shown(), std::vector<uint32_t>{});
  }
}

TEST_F(DesktopProgram, StagedReleaseIsConfirmedOrRolledBack) {
  struct Case {
    const char* what;
    const char* mode;  // of the staged release's server
    bool hash;         // false spoils the staged program's digest
    bool previous;
    const char* status;
    const char* reason;
  };
  // Each row gives the fake server's mode for the staged copy, whether its digest is right, and
  // whether the pointer names an earlier release. It also gives the expected status and a reason,
  // which is matched as a prefix because the closing quote is not part of the search.
  const Case cases[] = {
      {"healthy", "healthy", true, false, "healthy", ""},
      {"early exit", "crash", true, false, "rolled-back", "candidate exited before healthy: "},
      {"early exit, previous", "crash", true, true, "rolled-back",
       "candidate exited before healthy: "},
      {"integrity", "healthy", false, true, "rolled-back",
       "installed release integrity check failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root per case keeps the previous case's pointer, result and records from leaking in.
    // It is set before Args reads it.
    root_ = tmp_.Join("root" + std::to_string(++n));
    auto paths = platform::UserPaths("Ostrel", root_);
    ASSERT_TRUE(paths.has_value());
    // Creates the folders of the new root, so StageBundle can write under Releases.
    ASSERT_TRUE(paths->Initialize().has_value());
    // A staged bundle: its identity beside the application folder it names.
    const std::string staged = StageBundle(*paths, c.hash);
    ASSERT_FALSE(staged.empty());
    // The true flag puts r1 on trial. The r0 fields are filled only in the previous cases, and
    // they decide where a rollback lands.
    const updates::Pointer p{"r1",
                             "0.8.105",
                             c.previous ? "r0" : "",
                             c.previous ? "0.8.104" : "",
                             true,
                             "2026-12-14T08:00:00Z"};
    ASSERT_TRUE(
        platform::AtomicWrite(Data(updates::kPointerFile), updates::EncodePointer(p), 0600));

    const std::string tag = "t" + std::to_string(n);
    // The mode is aimed at the copy under Releases. The rolled-back cases still expect
    // desktop.json, so some server must come up after the candidate fails.
    testsupport::Process launcher(program_, Args(),
                                  Env({std::string("FAKE_OSTREL_MODE=") + c.mode,
                                       "FAKE_OSTREL_ONLY_UNDER=" + paths->Releases}),
                                  tmp_.Join(tag + ".out"), tmp_.Join(tag + ".err"));
    // The trial's result is written first and the desktop record after, and both are awaited
    // before anything is checked.
    ASSERT_TRUE(WaitFor(Data(updates::kUpdateResultFile), true))
        << testsupport::ReadWholeFile(tmp_.Join(tag + ".err"));
    ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join(tag + ".err"));
    const std::string result = testsupport::ReadWholeFile(Data(updates::kUpdateResultFile));
    // The result text is matched with the space after the colon, so its formatting is part of the
    // check.
    EXPECT_NE(result.find(std::string("\"status\": \"") + c.status + "\""), std::string::npos)
        << result << testsupport::ReadWholeFile(tmp_.Join(tag + ".out"))
        << testsupport::ReadWholeFile(tmp_.Join(tag + ".err"));
    if (*c.reason) {
      EXPECT_NE(result.find(std::string("\"reason\": \"") + c.reason), std::string::npos) << result;
    }

    // The server now running comes from the staged release only when it passed its trial, and
    // only the staged one ran as a candidate.
    const std::string seen = Seen();
    // Only the part of the record after the last start is examined. Its use of staged/ui and the
    // candidate variable shows whether the running server came from the staged release.
    const std::string last = seen.substr(seen.rfind("arg --parent-stdin\n"));
    const bool passed = std::string(c.status) == "healthy";
    EXPECT_EQ(last.find("arg " + staged + "/ui\n") != std::string::npos, passed) << seen;
    EXPECT_EQ(last.find("env VORN_UPDATE_CANDIDATE=1\n") != std::string::npos, passed) << seen;
    // After a pass the pointer still names r1. A rollback with an earlier release points at r0,
    // and without one the pointer file is removed.
    const std::string pointer = testsupport::ReadWholeFile(Data(updates::kPointerFile));
    if (passed) {
      EXPECT_NE(pointer.find("\"directory\": \"r1\""), std::string::npos) << pointer;
    } else if (c.previous) {
      EXPECT_NE(pointer.find("\"directory\": \"r0\""), std::string::npos) << pointer;
    } else {
      EXPECT_FALSE(fs::exists(Data(updates::kPointerFile)));
    }

    // Each case's launcher is stopped and awaited before the next case reuses the fixture and the
    // port.
    Quit(tag + "q");
    EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
  }
}

TEST_F(DesktopProgram, SecondLauncherWaitsForOneStillStarting) {
  testsupport::Process launcher(program_, Args(), Env({"FAKE_OSTREL_MODE=slow"}),
                                tmp_.Join("l.out"), tmp_.Join("l.err"));
  // Only launcher.json is awaited. In slow mode the server has not yet become healthy when the
  // second launcher starts.
  ASSERT_TRUE(WaitFor(tmp_.Join("root/data/launcher.json"), true));
  testsupport::Process second(program_, Args(), Env(), tmp_.Join("s.out"), tmp_.Join("s.err"));
  // The second launcher waits for the first one to become healthy, then exits 0 without a start of
  // its own.
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 0) << second.Err();
  EXPECT_TRUE(fs::exists(Desktop()));
  EXPECT_EQ(Starts(), 1);
  Quit("q");
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
}

TEST_F(DesktopProgram, StartingDesktopRefusesASecondRunnerAndLauncher) {
  testsupport::Process launcher(program_, Args(), Env({"FAKE_OSTREL_MODE=hang"}),
                                tmp_.Join("l.out"), tmp_.Join("l.err"));
  // The server has been started, so its runner holds the desktop lock.
  ASSERT_TRUE(WaitFor(tmp_.Join("root/fake-ostrel.txt"), true));
  testsupport::Process runner(program_, Args(), Env({"VORN_SUPERVISED=1"}), tmp_.Join("r.out"),
                              tmp_.Join("r.err"));
  // The runner exits 1 at once instead of waiting.
  EXPECT_EQ(runner.Wait(std::chrono::seconds(60)), 1);
  EXPECT_NE(runner.Err().find("Ostrel desktop already starting or unavailable"), std::string::npos)
      << runner.Err();
  // A second launcher waits a while for the first to become healthy, then gives up.
  testsupport::Process second(program_, Args(), Env(), tmp_.Join("s.out"), tmp_.Join("s.err"));
  // A 90-second guard, because this launcher waits a while before giving up.
  EXPECT_EQ(second.Wait(std::chrono::seconds(90)), 1);
  EXPECT_NE(second.Err().find("Ostrel is already starting; consult its local log"),
            std::string::npos)
      << second.Err();
  EXPECT_EQ(Starts(), 1);
  EXPECT_FALSE(fs::exists(Desktop()));
  // SIGTERM to the first launcher still leads to a clean exit 0.
  launcher.Signal(SIGTERM);
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
}

TEST_F(DesktopProgram, RunnerRecordsAnIPv6ListenerWithItsHost) {
  {
    // Tries to bind the IPv6 loopback with port 0, since a{} is zeroed, only to learn whether IPv6
    // is usable here. The socket is closed again either way.
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    if (!ok) GTEST_SKIP() << "no IPv6 loopback here";
  }
  const std::string listen = "[::1]:" + std::to_string(port_);
  testsupport::Process runner(program_, Args({"--listen", listen}), Env({"VORN_SUPERVISED=1"}),
                              tmp_.Join("r.out"), tmp_.Join("r.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("r.err"));
  const std::string record = testsupport::ReadWholeFile(Desktop());
  // The record stores the host without brackets, and it keeps the port.
  EXPECT_NE(record.find("\"host\": \"::1\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"Port\": " + std::to_string(port_)), std::string::npos) << record;
  EXPECT_NE(Seen().find("arg --listen\narg " + listen + "\n"), std::string::npos);
  // The health call goes to the bracketed address the runner was told to listen on.
  EXPECT_EQ(testsupport::Http(listen, HealthCall()).status, 200);
  Quit("q");
  EXPECT_EQ(runner.Wait(std::chrono::seconds(60)), 0) << runner.Err();
}

TEST_F(DesktopProgram, WithoutASessionBusTheTrayIsTextUntilQuit) {
  // The tray is asked for, but bus_ still points at the missing bus.
  testsupport::Process runner(program_, Args({}, true), Env({"VORN_SUPERVISED=1"}),
                              tmp_.Join("r.out"), tmp_.Join("r.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("r.err"));
  Quit("q");
  EXPECT_EQ(runner.Wait(std::chrono::seconds(60)), 0) << runner.Err();
  const std::string err = runner.Err();
  // All of these lines are written to the runner's standard error. The last one appears only after
  // the quit.
  for (const char* line :
       {"tray: no session bus: ", "; the tray is written here as text\n",
        "tray: icon \"Vorn Ostrel 0.8.105\"\n", "tray: status: \"Ostrel locale attivo\"",
        "tray: quit: \"Esci\" (Arresto sicuro)\n", "tray: removed\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

TEST_F(DesktopProgram, TrayIconRestartsAndQuits) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  desktoptest::FakeWatcher watcher(bus.address());
  ASSERT_EQ(watcher.error(), "");
  desktoptest::Host host(bus.address());
  bus_ = bus.address();
  testsupport::Process launcher(program_, Args({}, true), Env(), tmp_.Join("l.out"),
                                tmp_.Join("l.err"));
  // Clicks the entry titled `label` of the item that registered as the `n`th.
  auto click = [&](size_t n, const std::string& label) {
    if (!watcher.WaitRegistered(n)) return false;
    const std::string service = watcher.Registered()[n - 1];
    auto layout = host.Layout(service);
    const desktoptest::MenuNode* entry = layout ? desktoptest::FindLabel(*layout, label) : nullptr;
    return entry != nullptr && host.Click(service, entry->id).has_value();
  };
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  ASSERT_TRUE(watcher.WaitRegistered(1)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  const std::string first = watcher.Registered()[0];
  // The first icon's tooltip title carries the program's version.
  EXPECT_EQ(host.ToolTipTitle(first).value_or("?"), "Vorn Ostrel " + std::string(vo::kVersion));
  const pid_t server = ServerPid();

  // "Riavvia": the runner ends, its launcher starts it again with a new icon.
  ASSERT_TRUE(click(1, "Riavvia"));
  ASSERT_TRUE(watcher.WaitRemoved(1));
  EXPECT_EQ(watcher.Removed()[0], first);
  ASSERT_TRUE(watcher.WaitRegistered(2)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  EXPECT_EQ(Starts(), 2);
  EXPECT_FALSE(Alive(server));

  // "Esci": the desktop ends for good.
  ASSERT_TRUE(click(2, "Esci"));
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
  EXPECT_TRUE(watcher.WaitRemoved(2));
  EXPECT_FALSE(fs::exists(Desktop()));
  // Besides the desktop record, no restart request file is left behind after the final quit.
  EXPECT_FALSE(fs::exists(Data(updates::kRestartRequestFile)));
  // Runner output reaches the launcher's streams, so no "tray" text at all means the tray was
  // never written as text.
  EXPECT_EQ(launcher.Err().find("tray"), std::string::npos) << launcher.Err();
}

// At login the panel and the desktop program start side by side: a panel that comes after the
// program still gets the icon, with its menu.
TEST_F(DesktopProgram, APanelStartedAfterTheProgramShowsTheIcon) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  desktoptest::Host host(bus.address());
  ASSERT_EQ(host.error(), "");
  bus_ = bus.address();
  testsupport::Process launcher(program_, Args({}, true), Env(), tmp_.Join("l.out"),
                                tmp_.Join("l.err"));
  // Only a Host is on the bus, with no watcher yet, so the program finds no notification area at
  // first.
  ASSERT_TRUE(WaitFor(Desktop(), true)) << launcher.Err();
  // No notification area yet: the tray is text.
  ASSERT_TRUE(testsupport::Eventually([&] {
    return launcher.Err().find("tray: quit: \"Esci\"") != std::string::npos;
  })) << launcher.Err();

  // The watcher appears after the program, and the program must still register its icon with it.
  desktoptest::FakeWatcher watcher(bus.address());
  ASSERT_EQ(watcher.error(), "");
  ASSERT_TRUE(watcher.WaitRegistered(1)) << launcher.Err();
  const std::string service = watcher.Registered()[0];
  EXPECT_EQ(host.ToolTipTitle(service).value_or("?"), "Vorn Ostrel " + std::string(vo::kVersion));
  constexpr char kSwitch[] =
      "tray: a notification area has appeared; the tray is shown there as an icon\n";
  ASSERT_TRUE(testsupport::Eventually([&] {
    return launcher.Err().find(kSwitch) != std::string::npos;
  })) << launcher.Err();

  // "Esci" on the icon ends the desktop.
  auto layout = host.Layout(service);
  ASSERT_TRUE(layout.has_value()) << layout.error().What();
  const desktoptest::MenuNode* quit = desktoptest::FindLabel(*layout, "Esci");
  ASSERT_NE(quit, nullptr);
  ASSERT_TRUE(host.Click(service, quit->id).has_value());
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
  EXPECT_TRUE(watcher.WaitRemoved(1));
  EXPECT_FALSE(fs::exists(Desktop()));
  const std::string err = launcher.Err();
  // The switch message is written exactly once, and the text tray's removal line never appears
  // when the desktop ends as an icon.
  EXPECT_EQ(err.find(kSwitch), err.rfind(kSwitch)) << err;
  EXPECT_EQ(err.find("tray: removed"), std::string::npos) << err;
}

TEST_F(DesktopProgram, ARunnerEndsWithItsLauncherAndTheTrialRunsAgain) {
  auto paths = platform::UserPaths("Ostrel", root_);
  ASSERT_TRUE(paths.has_value());
  ASSERT_TRUE(paths->Initialize().has_value());
  const std::string staged = StageBundle(*paths);
  ASSERT_FALSE(staged.empty());
  // r1 on trial with no earlier release, written as the active pointer before the launcher starts.
  const updates::Pointer p{"r1", "0.8.105", "", "", true, "2026-12-14T08:00:00Z"};
  ASSERT_TRUE(platform::AtomicWrite(Data(updates::kPointerFile), updates::EncodePointer(p), 0600));

  // The staged server names another owner, so the trial is still open when the launcher dies.
  testsupport::Process launcher(
      program_, Args(),
      Env({"FAKE_OSTREL_MODE=stranger", "FAKE_OSTREL_ONLY_UNDER=" + paths->Releases}),
      tmp_.Join("l.out"), tmp_.Join("l.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  const pid_t server = ServerPid();
  const pid_t runner = OwnerPid();
  ASSERT_GT(server, 0);
  ASSERT_GT(runner, 0);
  // Killing the launcher leaves the runner without a parent.
  launcher.Signal(SIGKILL);
  launcher.Wait();
  // The runner stops its server as a quit does, and ends.
  EXPECT_TRUE(Ended(runner));
  EXPECT_TRUE(Ended(server));
  // The runner removes desktop.json and writes no update result, so the trial is left open.
  EXPECT_TRUE(WaitFor(Desktop(), false));
  EXPECT_FALSE(fs::exists(Data(updates::kUpdateResultFile)));

  // The next start puts the release on trial again, and this time it passes.
  testsupport::Process again(program_, Args(), Env({"FAKE_OSTREL_ONLY_UNDER=" + paths->Releases}),
                             tmp_.Join("a.out"), tmp_.Join("a.err"));
  ASSERT_TRUE(WaitFor(Data(updates::kUpdateResultFile), true))
      << testsupport::ReadWholeFile(tmp_.Join("a.err"));
  const std::string result = testsupport::ReadWholeFile(Data(updates::kUpdateResultFile));
  EXPECT_NE(result.find("\"status\": \"healthy\""), std::string::npos) << result;
  const std::string seen = Seen();
  const std::string last = seen.substr(seen.rfind("arg --parent-stdin\n"));
  EXPECT_NE(last.find("env VORN_UPDATE_CANDIDATE=1\n"), std::string::npos) << seen;
  EXPECT_EQ(Starts(), 2);
  Quit("q");
  EXPECT_EQ(again.Wait(std::chrono::seconds(60)), 0) << again.Err();
}

TEST_F(DesktopProgram, AnUnsafePointerOnTrialIsRolledBack) {
  auto paths = platform::UserPaths("Ostrel", root_);
  ASSERT_TRUE(paths.has_value());
  ASSERT_TRUE(paths->Initialize().has_value());
  // A raw pointer whose directory is "..", written directly because it is not built from a
  // Pointer, and flagged as on trial.
  ASSERT_TRUE(platform::AtomicWrite(
      Data(updates::kPointerFile),
      R"({"directory":"..","version":"0.9.0","pendingHealth":true,"activatedAt":"2026-12-14T08:00:00Z"})",
      0600));
  testsupport::Process launcher(program_, Args(), Env(), tmp_.Join("l.out"), tmp_.Join("l.err"));
  // The installed release runs.
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  const std::string result = testsupport::ReadWholeFile(Data(updates::kUpdateResultFile));
  // The rollback records the pointer's version as well as the reason, and the pointer file is
  // deleted.
  EXPECT_NE(result.find("\"status\": \"rolled-back\""), std::string::npos) << result;
  EXPECT_NE(result.find("\"reason\": \"invalid release pointer\""), std::string::npos) << result;
  EXPECT_NE(result.find("\"version\": \"0.9.0\""), std::string::npos) << result;
  EXPECT_FALSE(fs::exists(Data(updates::kPointerFile)));
  Quit("q");
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
}

TEST_F(DesktopProgram, RunnerOutputReachesTheLaunchersOwnStreams) {
  // A runner that cannot start its server: its error is on the launcher's standard error.
  int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  testsupport::Process launcher(program_, Args({"--quiet"}), Env(), tmp_.Join("l.out"),
                                tmp_.Join("l.err"));
  // With --quiet the launcher fails without a box. Its stdout stays empty, while the runner's
  // error reaches its standard error.
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 1);
  ::close(held);
  const char* occupied = "Ostrel port is occupied; the existing application was not stopped\n";
  EXPECT_NE(launcher.Err().find(occupied), std::string::npos) << launcher.Err();
  EXPECT_EQ(launcher.Out(), "");

  // A staged release whose program writes to both streams.
  auto paths = platform::UserPaths("Ostrel", root_);
  ASSERT_TRUE(paths.has_value());
  // Releases is used directly; create_directories below makes the folder without an Initialize
  // call.
  const std::string dir = paths->Releases + "/s1";
  fs::create_directories(dir);
  // A shell script in place of the program, writing one line to each stream and exiting 0.
  ASSERT_TRUE(platform::AtomicWrite(dir + "/vorn-ostrel-desktop",
                                    "#!/bin/sh\necho runner-out\necho runner-err >&2\n", 0700));
  updates::binaryIdentity id;
  id.sha256 = updates::binaryHash(dir + "/vorn-ostrel-desktop");
  id.version = "0.8.105";
  ASSERT_TRUE(platform::AtomicWrite(dir + "/binary.json", updates::Encode(id), 0600));
  // The false flag means no trial. The launcher hands off to the s1 program, whose two lines and
  // exit status become the launcher's own.
  const updates::Pointer p{"s1", "0.8.105", "", "", false, "2026-12-14T08:00:00Z"};
  ASSERT_TRUE(platform::AtomicWrite(Data(updates::kPointerFile), updates::EncodePointer(p), 0600));
  testsupport::Process staged(program_, Args(), Env(), tmp_.Join("s.out"), tmp_.Join("s.err"));
  EXPECT_EQ(staged.Wait(std::chrono::seconds(60)), 0) << staged.Err();
  EXPECT_EQ(staged.Out(), "runner-out\n");
  EXPECT_EQ(staged.Err(), "runner-err\n");
}

TEST_F(DesktopProgram, RealServerRunsFromAnAssembledRelease) {
  // Set before Args, so this test's data root is tmp/real.
  root_ = tmp_.Join("real");
  fs::create_directory(tmp_.Join("real-release"));
  // The same assembly, but with the real server binary in place of the fake.
  testsupport::AssembleDesktopRelease(tmp_.Join("real-release"), DESKTOP_BINARY, VORN_OSTREL_BINARY,
                                      "0.8.105");
  program_ = tmp_.Join("real-release/vorn-ostrel-desktop");
  testsupport::Process launcher(program_, Args(), Env(), tmp_.Join("l.out"), tmp_.Join("l.err"));
  // On failure, the server's own log under the data root is printed as well.
  ASSERT_TRUE(WaitFor(Desktop(), true))
      << launcher.Err() << testsupport::ReadWholeFile(root_ + "/logs/desktop-server.log");
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  auto health = testsupport::Http("127.0.0.1:" + std::to_string(port_), HealthCall());
  EXPECT_EQ(health.status, 200) << health.error;
  // The real server's health answer names its owner process.
  EXPECT_NE(health.body.find("\"ownerProcessId\""), std::string::npos) << health.body;
  Quit("q");
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
  // After the quit the real server has stopped, and its record has been removed.
  EXPECT_FALSE(Alive(server));
  EXPECT_FALSE(fs::exists(Desktop()));
}

}  // namespace
