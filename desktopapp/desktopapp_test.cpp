/*
 * Tests the desktop runner against a fake server placed in a temporary release bundle: the
 * listen-address table, desktop.json reading, release shape checks, and whole runs. The Desktop
 * fixture builds per-test data paths and the bundle. Start launches Run on a thread and waits
 * until desktop.json appears or the run ends; tests then steer the runner through stop requests
 * and stop records in the data folder and join the thread. The fake server's behavior is picked
 * through an environment variable that SetUp clears.
 */
#include "desktopapp/desktopapp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/platform/atomic.h"
#include "core/updates/control.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace desktopapp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ListenEndpoint, Table) {
  struct Case {
    const char* listen;
    int64_t port;
    bool trusted;
    size_t token;
    const char* want;  // the listen address, or the error
    bool ok;
  };
  const Case cases[] = {
      {"", 8008, false, 0, "127.0.0.1:8008", true},
      {"[::1]:9000", 8008, false, 0, "[::1]:9000", true},
      {"[0:0:0:0:0:0:0:1]:9000", 1, false, 0, "[::1]:9000", true},
      {"localhost:8008", 8008, false, 0, kErrListenSpecific, false},
      {"0.0.0.0:8008", 8008, false, 0, kErrListenSpecific, false},
      {"[::]:8008", 8008, false, 0, kErrListenSpecific, false},
      {"224.0.0.1:8008", 8008, false, 0, kErrListenSpecific, false},
      {"", 0, false, 0, kErrListenSpecific, false},
      {"127.0.0.1:70000", 0, false, 0, kErrListenSpecific, false},
      {"127.0.0.1", 0, false, 0, kErrListenSplit, false},
      {"192.168.1.20:8008", 0, false, 0, kErrListenNetwork, false},
      {"192.168.1.20:8008", 0, false, 31, kErrListenNetwork, false},
      {"192.168.1.20:8008", 0, false, 32, "192.168.1.20:8008", true},
      {"192.168.1.20:8008", 0, true, 0, "192.168.1.20:8008", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " " + std::to_string(c.port));
    auto e = ListenEndpoint(c.listen, c.port, c.trusted, c.token);
    // On a mismatch the message shows the listen address or the error actually returned.
    ASSERT_EQ(e.has_value(), c.ok) << (e ? e->listen : e.error().What());
    if (c.ok) {
      EXPECT_EQ(e->listen, c.want);
      EXPECT_EQ(e->base, std::string("http://") + c.want);
    } else {
      EXPECT_EQ(e.error().What(), c.want);
    }
  }
}

class Desktop : public ::testing::Test {
 protected:
  // Each test gets its own data root in a temp dir; Initialize must succeed before any file is
  // written there.
  void SetUp() override {
    auto p = platform::UserPaths("Ostrel", tmp_.Join("root"));
    ASSERT_TRUE(p.has_value());
    paths_ = *p;
    ASSERT_TRUE(paths_.Initialize().has_value());
    release_ = tmp_.Join("release");
    fs::create_directory(release_);
    // The bundle holds the executable fake server, an executable launcher script and one
    // non-executable UI file, under the version that Runner and ReleaseChecks expect.
    testsupport::WriteBundle(release_, "ostrel", "0.8.105",
                             {{"vorn-ostrel", {testsupport::ReadWholeFile(FAKE_OSTREL), true}},
                              {"vorn-ostrel-desktop", {"#!/bin/sh\n", true}},
                              {"ui/index.html", {"<html></html>", false}}});
    ::unsetenv("FAKE_OSTREL_MODE");
  }
  // Path of a named file in the data folder, where desktop.json, the stop record and stop requests
  // live.
  std::string Data(std::string_view name) { return paths_.Data + "/" + std::string(name); }
  // The periods follow RunPeriods' order: startup 60 s, poll and monitor 20 ms, server stop 3 s;
  // each call takes a fresh free port.
  Options Runner() {
    Options o;
    o.dataRoot = tmp_.Join("root");
    o.releaseFolder = release_;
    o.version = "0.8.105";
    o.port = testsupport::FreePort();
    o.noTray = true;
    // Short polls; a start-up limit only a hung server reaches, even on a busy machine.
    o.periods = {std::chrono::milliseconds(60000), std::chrono::milliseconds(20),
                 std::chrono::milliseconds(20), std::chrono::milliseconds(3000)};
    return o;
  }
  // Runs the runner on a thread until desktop.json appears (or it ends).
  struct Running {
    std::thread t;
    base::Status result;
    // Atomic because the runner thread sets it while Start's wait reads it.
    std::atomic<bool> ended = false;
    // Joining here keeps a failed ASSERT from destroying a joinable std::thread, which would call
    // std::terminate.
    ~Running() {
      if (t.joinable()) t.join();
    }
  };
  // The wait's result is dropped; each test checks desktop.json or the run's result itself.
  void Start(Running& r, const Options& o) {
    // r is captured by reference and must outlive the thread; the options and context are copied.
    r.t = std::thread([&r, o, ctx = ctx_] {
      r.result = desktopapp::Run(ctx, o);
      r.ended = true;
    });
    (void)testsupport::Eventually([&] { return r.ended || fs::exists(Data(kDesktopFile)); });
  }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
  std::string release_;
  base::Context ctx_ = base::Context::Background().WithCancel();
};

// Files are written with mode 0600 because loadRecord reads only a private file; the refused cases
// are an unspecified host, a port over 65535, an empty version, an unknown key and trailing data.
TEST_F(Desktop, RecordReading) {
  struct Case {
    const char* what;
    std::string content;
    bool ok;
  };
  const Case cases[] = {
      {"loopback", R"({"OwnerPID":1,"ServerPID":2,"Port":8008,"Version":"0.8.105"})", true},
      {"IPv6", R"({"OwnerPID":1,"ServerPID":2,"Port":1,"Version":"v","host":"::1"})", true},
      {"unspecified host",
       R"({"OwnerPID":1,"ServerPID":2,"Port":1,"Version":"v","host":"0.0.0.0"})", false},
      {"port 70000", R"({"OwnerPID":1,"ServerPID":2,"Port":70000,"Version":"v"})", false},
      {"no version", R"({"OwnerPID":1,"ServerPID":2,"Port":1,"Version":""})", false},
      {"unknown key", R"({"OwnerPID":1,"ServerPID":2,"Port":1,"Version":"v","x":1})", false},
      {"two values", R"({"OwnerPID":1,"ServerPID":2,"Port":1,"Version":"v"} {})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::AtomicWrite(Data(kDesktopFile), c.content, 0600).has_value());
    auto r = loadRecord(paths_);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().What());
  }
  fs::remove(Data(kDesktopFile));
  // With the file gone, the open error comes back unchanged and carries ENOENT.
  auto missing = loadRecord(paths_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().sys, ENOENT);
  // An empty host is left out of the encoded record.
  EXPECT_EQ(Encode(record{1, 2, 3, "v", ""}).find("host"), std::string::npos);
}

TEST_F(Desktop, ReleaseChecks) {
  auto server = validateRelease(release_);
  ASSERT_TRUE(server.has_value());
  // The server path is the folder joined with the server executable's name.
  EXPECT_EQ(*server, release_ + "/vorn-ostrel");
  EXPECT_TRUE(CheckRelease(release_, {"0.8.105"}).has_value());
  // CheckRelease needs the bundle's version to match the first expected one.
  EXPECT_FALSE(CheckRelease(release_, {"0.8.104"}).has_value());
  // A trailing slash or a relative path is not canonical, and a symlink to a good folder is
  // refused as a link.
  EXPECT_EQ(validateRelease(release_ + "/").error().What(), kErrCanonicalRelease);
  EXPECT_EQ(validateRelease("release").error().What(), kErrCanonicalRelease);
  fs::create_directory_symlink(release_, tmp_.Join("linked"));
  EXPECT_EQ(validateRelease(tmp_.Join("linked")).error().What(), kErrReleaseLinks);
  // A missing file is reported with its path inside the release.
  fs::remove(release_ + "/ui/index.html");
  EXPECT_EQ(validateRelease(release_).error().What(),
            std::string(kErrRegularFile) + ": ui/index.html");
}

TEST_F(Desktop, RunsTheServerUntilAStopRequestNamesIt) {
  Options o = Runner();
  o.hosts = {"a.example", "b.example"};
  Running r;
  Start(r, o);
  // The record names this process as owner and has an empty host for the default loopback address.
  auto rec = loadRecord(paths_);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->OwnerPID, ::getpid());
  EXPECT_EQ(rec->Port, o.port);
  EXPECT_EQ(rec->host, "");
  // The fake server writes one "arg X" line per argument here, so the start of the file must equal
  // ServerArgs for the same endpoint.
  const std::string seen = testsupport::ReadWholeFile(paths_.Root + "/fake-ostrel.txt");
  std::string args;
  for (const std::string& a :
       ServerArgs(o, *ListenEndpoint("", o.port, false, 0), paths_, ::getpid())) {
    args += "arg " + a + "\n";
  }
  EXPECT_THAT(seen, StartsWith(args));
  EXPECT_THAT(args,
              HasSubstr("arg --hosts\narg a.example,b.example\narg --engineering-installers\n"));
  EXPECT_THAT(
      args,
      HasSubstr("arg --release-feed\narg https://releases.vorn-technology.com/k58342/alpha\n"));

  // A stop request for another process and a stop record of another server change nothing.
  ASSERT_TRUE(updates::WriteProcessRequest(Data(updates::kStopRequestFile), 1).has_value());
  // A stop record whose ServerPID differs from the running server's, and a stop request for PID 1,
  // must both be ignored.
  record other = *rec;
  other.ServerPID += 1;
  ASSERT_TRUE(platform::AtomicWrite(Data(kDesktopStopFile), Encode(other), 0600).has_value());
  // 150 ms spans several 20 ms monitor periods.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(fs::exists(Data(kDesktopFile)));
  // The foreign request is left in place, not consumed.
  EXPECT_TRUE(fs::exists(Data(updates::kStopRequestFile)));

  // A second runner on the same address finds the healthy first one.
  EXPECT_TRUE(desktopapp::Run(ctx_, o).has_value());

  // The runner runs inside the test process, so a request naming getpid() is the one that stops
  // it.
  ASSERT_TRUE(
      updates::WriteProcessRequest(Data(updates::kStopRequestFile), ::getpid()).has_value());
  r.t.join();
  EXPECT_TRUE(r.result.has_value()) << r.result.error().What();
  // A clean stop removes desktop.json and consumes the request.
  EXPECT_FALSE(fs::exists(Data(kDesktopFile)));
  EXPECT_FALSE(fs::exists(Data(updates::kStopRequestFile)));
}

TEST_F(Desktop, ServerThatEndsIsReported) {
  struct Case {
    const char* mode;
    const char* error;
    int startupMs;  // short only where the start-up limit itself is the fault
  };
  // crash exits with status 3 before health and die with status 4 after it, while hang never
  // answers. Only hang needs the short startup limit, and each message ends with the server log's
  // path.
  const Case cases[] = {
      {"crash", "Ostrel API stopped during startup: exit status 3; consult ", 60000},
      {"die", "Ostrel API stopped unexpectedly: exit status 4; consult ", 60000},
      {"hang", "Ostrel startup failed: context deadline exceeded; consult ", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("FAKE_OSTREL_MODE", c.mode, 1);
    Options o = Runner();
    o.periods.startup = std::chrono::milliseconds(c.startupMs);
    auto s = desktopapp::Run(ctx_, o);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().What(), c.error + paths_.Logs + "/desktop-server.log");
    // No record is left behind after any of these failures.
    EXPECT_FALSE(fs::exists(Data(kDesktopFile)));
  }
}

TEST_F(Desktop, OccupiedPortStartsNoServer) {
  Options o = Runner();
  // A listening socket on the runner's loopback port makes Run refuse before starting anything, so
  // no argument file appears.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(o.port);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  auto r = desktopapp::Run(ctx_, o);
  ::close(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().What(), kErrPortOccupied);
  EXPECT_FALSE(fs::exists(paths_.Root + "/fake-ostrel.txt"));
}

// The server that just stopped leaves its side of closed connections waiting on the port (a
// restart after an update does this): that is no server listening, and the next one starts.
TEST_F(Desktop, APortOnlyLeftWaitingByClosedConnectionsStartsTheServer) {
  Options o = Runner();
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(o.port);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR lets this bind succeed even when the port still holds connections left waiting
    // from earlier use.
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    // The server's side closes first, so it is the side that waits.
    ::close(served);
    char byte;
    // recv returning 0 confirms the client saw the close, so the accepted side, closed first, is
    // the one left in TIME_WAIT.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    ::close(client);
    ::close(listener);
  }
  Running r;
  Start(r, o);
  // If the run has already ended, its error is printed.
  EXPECT_TRUE(fs::exists(Data(kDesktopFile))) << (r.t.joinable() ? "" : r.result.error().What());
  ASSERT_TRUE(
      updates::WriteProcessRequest(Data(updates::kStopRequestFile), ::getpid()).has_value());
  r.t.join();
  EXPECT_TRUE(r.result.has_value()) << r.result.error().What();
}

TEST_F(Desktop, QuitWithoutDesktop) {
  auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(5));
  // Stop with no desktop.json succeeds; with a record on port 1, where no server answers, it fails
  // without terminating anything.
  EXPECT_TRUE(Stop(ctx, tmp_.Join("root")).has_value());
  ASSERT_TRUE(platform::AtomicWrite(Data(kDesktopFile), Encode(record{1, 999999, 1, "v", ""}), 0600)
                  .has_value());
  auto s = Stop(ctx, tmp_.Join("root"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().What(), kErrNotReachable);
}

TEST_F(Desktop, QuitStopsARunningDesktop) {
  Running r;
  Start(r, Runner());
  ASSERT_TRUE(fs::exists(Data(kDesktopFile)));
  auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(10));
  // Stop waits for the runner to end; afterwards neither desktop.json nor the stop record remains.
  EXPECT_TRUE(Stop(ctx, tmp_.Join("root")).has_value());
  r.t.join();
  EXPECT_TRUE(r.result.has_value());
  EXPECT_FALSE(fs::exists(Data(kDesktopFile)));
  EXPECT_FALSE(fs::exists(Data(kDesktopStopFile)));
}

}  // namespace
}  // namespace desktopapp
