/*
 * Runs the whole command in-process with string streams and checks its exit status and both
 * outputs. Every case ends before serving starts: at --version, or at a parse or check failure.
 */
#include "cmd/vorn-ostrel/run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/entry/flags.h"
#include "vo/version.h"

namespace entry {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunInProcess(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

// The expected line is the product name, a space, the version and a newline.
const std::string kVersionLine = "Vorn Ostrel Quenn " + std::string(vo::kVersion) + "\n";

TEST(RunTest, VersionAndStartUpErrors) {
  struct Case {
    std::vector<std::string> args;
    Outcome want;
  };
  const Case cases[] = {
      {{"--version"}, {0, kVersionLine, ""}},
      {{"-version=true"}, {0, kVersionLine, ""}},
      // Nothing after the version switch is checked.
      {{"--version", "--desktop-owner-pid=-1", "--listen=localhost"}, {0, kVersionLine, ""}},
      {{"--version", "extra"}, {1, "", "unexpected Ostrel arguments\n"}},
      {{"--desktop-owner-pid", "4242"},
       {1, "", "desktop ownership requires the private parent transport\n"}},
      {{"--listen", "localhost:18308"}, {1, "", "listen address must use a literal IP\n"}},
      {{"--listen=127.0.0.1"}, {1, "", "address 127.0.0.1: missing port in address\n"}},
      {{"--nope"}, {1, "", "unknown option: -nope\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome got = RunInProcess(c.args);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.out, c.want.out);
    EXPECT_EQ(got.err, c.want.err);
  }
}

// The usage goes to err and the help error follows as its last line.
TEST(RunTest, HelpPrintsUsageThenTheError) {
  Outcome got = RunInProcess({"-h"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(got.err.starts_with("Usage of vorn-ostrel:\n")) << got.err;
  // The usage ends with a default in parentheses, so ")\n" directly before the error shows that
  // nothing came between the two.
  EXPECT_TRUE(got.err.ends_with(std::string(")\n") + kErrHelp + "\n")) << got.err;
}

}  // namespace
}  // namespace entry
