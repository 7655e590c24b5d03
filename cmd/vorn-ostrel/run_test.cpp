#include "cmd/vorn-ostrel/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cmd/vorn-ostrel/flags.h"
#include "tests/support/tempdir.h"
#include "vo/version.h"

extern char** environ;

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

TEST(RunTest, HelpPrintsUsageThenTheError) {
  Outcome got = RunInProcess({"-h"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(got.err.starts_with("Usage of vorn-ostrel:\n")) << got.err;
  EXPECT_TRUE(got.err.ends_with(std::string(")\n") + kErrHelp + "\n")) << got.err;
}

// Runs the built program with standard input from `stdin_fd` and the outputs in files.
Outcome RunBinary(const testsupport::TempDir& dir, std::vector<std::string> args, int stdin_fd) {
  std::vector<char*> argv;
  std::string program = VORN_OSTREL_BINARY;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = dir.Join("stdout"), err_path = dir.Join("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, "", "spawn failed"};
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, dir.ReadFile("stdout"), dir.ReadFile("stderr")};
}

TEST(RunBinaryTest, VersionTouchesNothing) {
  testsupport::TempDir dir;
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  std::string root = dir.Join("state");
  Outcome got = RunBinary(dir, {"--version", "--data-root", root}, null_fd);
  close(null_fd);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, kVersionLine);
  EXPECT_EQ(got.err, "");
  EXPECT_FALSE(std::filesystem::exists(root));

  got = RunBinary(dir, {"--version", "extra"}, 0);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "unexpected Ostrel arguments\n");
}

TEST(RunBinaryTest, ClosedParentInputStopsCleanly) {
  testsupport::TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[1]);  // the launcher has already gone
  Outcome got = RunBinary(dir,
                          {"--parent-stdin", "--desktop-owner-pid", "4242", "--listen",
                           "127.0.0.1:0", "--data-root", dir.Join("state")},
                          fds[0]);
  close(fds[0]);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
}

}  // namespace
}  // namespace entry
