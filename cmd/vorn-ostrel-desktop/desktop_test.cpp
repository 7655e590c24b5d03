#include "cmd/vorn-ostrel-desktop/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace desktopcmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DesktopEntry, ErrorsExitWithOneAndShowTheBoxUnlessQuiet) {
  testsupport::TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    const char* error;
    bool box;
  };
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
      {{"--listen", "192.168.1.20:8008", "--quiet"},
       "network Ostrel requires VORN_OSTREL_TOKEN or explicit --trusted-lan",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::ostringstream err;
    Invocation in{tmp.Join("vorn-ostrel-desktop"), c.args, false, 0};
    EXPECT_EQ(Main(in, base::Context::Background(), err), 1);
    EXPECT_THAT(err.str(), HasSubstr(std::string(c.error) + "\n"));
    if (c.box) {
      EXPECT_THAT(err.str(), HasSubstr("message box (stand-in)"));
    } else {
      EXPECT_THAT(err.str(), Not(HasSubstr("message box")));
    }
  }
}

TEST(DesktopEntry, SelfTestChecksTheReleaseFolderOnly) {
  testsupport::TempDir tmp;
  testsupport::WriteBundle(tmp.path(), "ostrel", kVersion,
                           {{"vorn-ostrel", {"#!/bin/sh\n", true}},
                            {"vorn-ostrel-desktop", {"#!/bin/sh\n", true}},
                            {"ui/index.html", {"<html></html>", false}}});
  std::ostringstream err;
  // An invalid listen address does not matter to the self-test.
  Invocation in{tmp.Join("vorn-ostrel-desktop"),
                {"--self-test", "--quiet", "--listen", "localhost:1"},
                false,
                0};
  EXPECT_EQ(Main(in, base::Context::Background(), err), 0) << err.str();
  tmp.WriteFile("ui/index.html", "changed");
  EXPECT_EQ(Main(in, base::Context::Background(), err), 1);
  EXPECT_THAT(err.str(), Not(HasSubstr("message box")));
}

TEST(DesktopEntry, QuitWithNothingRunningSucceeds) {
  testsupport::TempDir tmp;
  std::ostringstream err;
  Invocation in{tmp.Join("vorn-ostrel-desktop"),
                {"--quit", "--data-root", tmp.Join("root"), "--listen", "[::1]:9000"},
                false,
                0};
  EXPECT_EQ(Main(in, base::Context::Background(), err), 0) << err.str();
}

}  // namespace
}  // namespace desktopcmd
