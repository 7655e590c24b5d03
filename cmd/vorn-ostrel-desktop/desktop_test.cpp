/*
 * Tests the desktop entry through Main and showError, using a fake notification service on a
 * private D-Bus. The cases cover the exit code and error line for bad arguments and addresses,
 * when the error box appears and which fields it carries, how the box blocks until it is stopped
 * and how it escapes markup, and the self-test and quit paths that succeed without any server
 * running.
 */
#include "cmd/vorn-ostrel-desktop/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "core/desktop/testing/fakebus.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace desktopcmd {
namespace {

using ::testing::HasSubstr;

// Builds an invocation with no environment switches set, so every test runs as a launcher without
// a token.
Invocation In(const std::string& self, std::vector<std::string> args, std::string bus = "") {
  Invocation in;
  in.self = self;
  in.args = std::move(args);
  // Never the session bus of whoever runs the tests.
  in.sessionBus = bus.empty() ? "unix:path=/nonexistent/bus" : bus;
  return in;
}

TEST(DesktopEntry, ErrorsExitWithOneAndShowTheBoxUnlessQuiet) {
  testsupport::TempDir tmp;
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  desktoptest::FakeNotifications notifications(bus.address());
  ASSERT_EQ(notifications.error(), "");
  struct Case {
    std::vector<std::string> args;
    const char* error;
    bool box;
  };
  // Each case gives the arguments, the error text expected on err and whether the box must appear.
  // The box follows the exact "--quiet" only, and the address errors arise before --quit is
  // served.
  const Case cases[] = {
      {{"stray"}, kErrArguments, true},
      {{"--quiet", "stray"}, kErrArguments, false},
      {{"-quiet", "stray"}, kErrArguments, true},
      {{"--quiet=true", "stray"}, kErrArguments, true},
      {{"--nope"}, kErrArguments, true},
      {{"--help"}, kErrArguments, true},
      {{"--quit", "--listen", "localhost:8008", "--quiet"},
       "Ostrel requires a specific literal IP and valid port",
       false},
      {{"--quit", "--port", "0", "--quiet"},
       "Ostrel requires a specific literal IP and valid port",
       false},
      {{"--listen", "192.168.1.20:8008"},
       "network Ostrel requires VORN_OSTREL_TOKEN or explicit --trusted-lan",
       true},
  };
  size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::ostringstream err;
    EXPECT_EQ(Main(In(tmp.Join("vorn-ostrel-desktop"), c.args, bus.address()),
                   base::Context::Background(), err),
              1);
    // The line on standard error stays, box or not.
    EXPECT_THAT(err.str(), HasSubstr(std::string(c.error) + "\n"));
    // Main returns once the box has been dismissed, so it has been received by then.
    const auto received = notifications.Received();
    // The service's record accumulates across cases, so the count must equal the boxes shown so
    // far, plus one only when this case expects a box.
    ASSERT_EQ(received.size(), shown + (c.box ? 1 : 0));
    if (!c.box) continue;
    const desktoptest::Notification& n = received[shown++];
    EXPECT_EQ(n.summary, "Vorn Ostrel");
    EXPECT_EQ(n.body, c.error);
    EXPECT_EQ(n.icon, "dialog-error");
    // One action, with key "ok" and label "OK"; urgency 2 is critical in the desktop notification
    // specification, and timeout 0 means the notification never expires.
    EXPECT_EQ(n.actions, (std::vector<std::string>{"ok", "OK"}));
    EXPECT_EQ(n.urgency, 2);
    EXPECT_EQ(n.timeout, 0);
  }
}

TEST(DesktopEntry, WithoutASessionBusTheErrorLineIsAll) {
  testsupport::TempDir tmp;
  std::ostringstream err;
  // The default address from In names a missing socket, so no box can be shown.
  EXPECT_EQ(Main(In(tmp.Join("vorn-ostrel-desktop"), {"stray"}), base::Context::Background(), err),
            1);
  // ends_with checks that the error message is the last line written.
  EXPECT_TRUE(err.str().ends_with(std::string("\n") + kErrArguments + "\n")) << err.str();
}

TEST(DesktopEntry, TheBoxWaitsUntilDismissedOrStopped) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  // This service never answers with an action or a close, so showError blocks until stop is
  // cancelled.
  desktoptest::FakeNotifications keeping(bus.address(), desktoptest::Answer::kNothing);
  ASSERT_EQ(keeping.error(), "");
  auto stop = base::Context::Background().WithCancel();
  std::atomic<bool> returned = false;
  std::thread box([&] {
    showError(stop, "a <b>bold</b> & plain text", bus.address());
    returned = true;
  });
  ASSERT_TRUE(keeping.WaitReceived(1));
  // The box has been received, but showError is still waiting.
  EXPECT_FALSE(returned);
  stop.Cancel();
  box.join();
  // The stop signal takes the box off the screen (the call may reach the service after the
  // return when it outlasted its time limit).
  EXPECT_TRUE(keeping.WaitClosed(1));
  EXPECT_EQ(keeping.CloseCalls(), std::vector<uint32_t>{1});
  EXPECT_EQ(keeping.Shown(), std::vector<uint32_t>{});
  // The service takes no markup: the text goes as it is.
  EXPECT_EQ(keeping.Received().front().body, "a <b>bold</b> & plain text");

  // One that reads markup gets the text escaped.
  desktoptest::PrivateBus other;
  ASSERT_FALSE(other.address().empty()) << other.error();
  desktoptest::FakeNotifications markup(other.address(), desktoptest::Answer::kActionAndClosed,
                                        true);
  showError(base::Context::Background(), "a <b>bold</b> & plain text", other.address());
  ASSERT_EQ(markup.Received().size(), 1u);
  EXPECT_EQ(markup.Received().front().body, "a &lt;b&gt;bold&lt;/b&gt; &amp; plain text");
}

TEST(DesktopEntry, SelfTestChecksTheReleaseFolderOnly) {
  testsupport::TempDir tmp;
  // Writes a three-file release bundle for kVersion into the temporary folder, which is also the
  // folder of the executable named by In.
  testsupport::WriteBundle(tmp.path(), "ostrel", std::string(kVersion),
                           {{"vorn-ostrel", {"#!/bin/sh\n", true}},
                            {"vorn-ostrel-desktop", {"#!/bin/sh\n", true}},
                            {"ui/index.html", {"<html></html>", false}}});
  std::ostringstream err;
  // An invalid listen address does not matter to the self-test.
  Invocation in =
      In(tmp.Join("vorn-ostrel-desktop"), {"--self-test", "--quiet", "--listen", "localhost:1"});
  EXPECT_EQ(Main(in, base::Context::Background(), err), 0) << err.str();
  // Altering one bundled file makes the same self-test fail with exit 1.
  tmp.WriteFile("ui/index.html", "changed");
  EXPECT_EQ(Main(in, base::Context::Background(), err), 1);
}

TEST(DesktopEntry, QuitWithNothingRunningSucceeds) {
  testsupport::TempDir tmp;
  std::ostringstream err;
  // Nothing runs under this fresh data root, and the quit still exits 0.
  Invocation in = In(tmp.Join("vorn-ostrel-desktop"),
                     {"--quit", "--data-root", tmp.Join("root"), "--listen", "[::1]:9000"});
  EXPECT_EQ(Main(in, base::Context::Background(), err), 0) << err.str();
}

}  // namespace
}  // namespace desktopcmd
