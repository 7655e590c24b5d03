// The desktop program started for real, from an assembled release folder, with the fake server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.Join("release"));
    testsupport::AssembleDesktopRelease(tmp_.Join("release"), DESKTOP_BINARY, FAKE_OSTREL,
                                        "0.8.105");
    program_ = tmp_.Join("release/vorn-ostrel-desktop");
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--no-tray",       "--no-browser", "--data-root",
                                  tmp_.Join("root"), "--port",       std::to_string(port_)};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  bool WaitFor(const std::string& path, bool exists) {
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(path) == exists) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Desktop() { return tmp_.Join("root/data/desktop.json"); }
  static bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  testsupport::TempDir tmp_;
  std::string program_;
  // A port the system just handed out, so parallel tests never share one.
  static int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }
  int port_ = FreePort();
};

TEST_F(DesktopProgram, LauncherRunsTheServerAndQuitStopsIt) {
  testsupport::Process launcher(program_, Args(), {}, tmp_.Join("l.out"), tmp_.Join("l.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("l.err"));
  EXPECT_TRUE(fs::exists(tmp_.Join("root/data/launcher.json")));
  const std::string seen = testsupport::ReadWholeFile(tmp_.Join("root/fake-ostrel.txt"));
  EXPECT_NE(seen.find("env VORN_SUPERVISED=1\n"), std::string::npos);
  EXPECT_NE(seen.find("arg --engineering-installers\n"), std::string::npos);

  testsupport::Process quit(program_, Args({"--quit"}), {}, tmp_.Join("q.out"), tmp_.Join("q.err"));
  EXPECT_EQ(quit.Wait(), 0) << quit.Err();
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Err();
  EXPECT_FALSE(fs::exists(Desktop()));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/data/launcher.json")));
}

TEST_F(DesktopProgram, KilledRunnerStillStopsItsServer) {
  testsupport::Process runner(program_, Args(), {"VORN_SUPERVISED=1"}, tmp_.Join("r.out"),
                              tmp_.Join("r.err"));
  ASSERT_TRUE(WaitFor(Desktop(), true)) << testsupport::ReadWholeFile(tmp_.Join("r.err"));
  const std::string record = testsupport::ReadWholeFile(Desktop());
  const auto at = record.find("\"ServerPID\": ");
  ASSERT_NE(at, std::string::npos);
  const pid_t server = std::stoi(record.substr(at + 13));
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
  testsupport::Process loud(program_, {"stray"}, {}, tmp_.Join("a.out"), tmp_.Join("a.err"));
  EXPECT_EQ(loud.Wait(), 1);
  EXPECT_NE(loud.Err().find("message box (stand-in)"), std::string::npos);
  testsupport::Process quiet(program_, {"--quiet", "stray"}, {}, tmp_.Join("b.out"),
                             tmp_.Join("b.err"));
  EXPECT_EQ(quiet.Wait(), 1);
  EXPECT_NE(quiet.Err().find("invalid Ostrel desktop arguments\n"), std::string::npos);
  EXPECT_EQ(quiet.Err().find("message box"), std::string::npos);
  testsupport::Process self(program_, {"--self-test", "--quiet"}, {}, tmp_.Join("c.out"),
                            tmp_.Join("c.err"));
  EXPECT_EQ(self.Wait(), 0) << self.Err();
}

}  // namespace
