// The program's first moments: the version switch and a parent that is gone before it starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "vo/version.h"

namespace {

using testsupport::Process;

// --version, even with a data root given, prints one line, exits 0 and never creates the root;
// with an extra argument it exits 1 with one line on standard error.
TEST(StartupTest, VersionTouchesNothing) {
  testsupport::TempDir dir;
  std::string root = dir.Join("state");
  Process version(VORN_OSTREL_BINARY, {"--version", "--data-root", root}, {}, dir.Join("out"),
                  dir.Join("err"));
  version.CloseInput();
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out(), "Vorn Ostrel Quenn " + std::string(vo::kVersion) + "\n");
  EXPECT_EQ(version.Err(), "");
  // A version run makes no data root.
  EXPECT_FALSE(std::filesystem::exists(root));

  Process extra(VORN_OSTREL_BINARY, {"--version", "extra"}, {}, dir.Join("out2"), dir.Join("err2"));
  EXPECT_EQ(extra.Wait(), 1);
  EXPECT_EQ(extra.Out(), "");
  EXPECT_EQ(extra.Err(), "unexpected Ostrel arguments\n");
}

// Input already closed at start is a stop request under --parent-stdin: exit 0 and no output at
// all.
TEST(StartupTest, ClosedParentInputStopsCleanly) {
  testsupport::TempDir dir;
  Process server(VORN_OSTREL_BINARY,
                 {"--parent-stdin", "--desktop-owner-pid", "4242", "--listen", "127.0.0.1:0",
                  "--data-root", dir.Join("state")},
                 {}, dir.Join("out"), dir.Join("err"));
  server.CloseInput();  // the launcher has already gone
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.Out(), "");
  EXPECT_EQ(server.Err(), "");
}

}  // namespace
