#include "core/platform/process.h"

#include <fcntl.h>

#include <chrono>

#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

Command Program(std::string path, std::vector<std::string> args, std::vector<std::string> env) {
  Command c;
  c.path = std::move(path);
  c.args = std::move(args);
  c.env = std::move(env);
  return c;
}

Command Shell(std::string script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  return Program("/bin/sh", {"-c", std::move(script)}, std::move(env));
}

TEST(RunCommand, MergesOutputAndKeepsTheExplicitEnvironment) {
  std::string out;
  auto code = RunCommand(base::Context::Background(),
                         Shell("echo one; echo two >&2; echo \"$ONLY\"; env | wc -l; exit 3",
                               {"PATH=/usr/bin:/bin", "ONLY=x"}),
                         [&](std::string_view s) { out += s; });
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 3);
  // sh adds PWD (and maybe a few more of its own); nothing of ours leaks in.
  EXPECT_TRUE(out.starts_with("one\ntwo\nx\n")) << out;
  EXPECT_LT(std::stoi(out.substr(10)), 6) << out;
}

TEST(RunCommand, KillsAHungChildAndWhatItStartedWhenTheContextEnds) {
  // Ample time for the shell to write its line; far less than its sleeps.
  auto ctx = base::Context::Background().WithTimeout(5s);
  auto start = std::chrono::steady_clock::now();
  std::string out;
  // The grandchild holds the pipe too: it must die with the group.
  auto code = RunCommand(ctx, Shell("echo started; sleep 30 & sleep 30"),
                         [&](std::string_view s) { out += s; });
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().message, base::kContextDeadlineExceeded);
  // Far sooner than the 30 s sleeps: the group was killed, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  EXPECT_EQ(out, "started\n");

  auto cancelled = base::Context::Background().WithCancel();
  cancelled.Cancel();
  EXPECT_FALSE(RunCommand(cancelled, Shell("true"), [](std::string_view) {}).has_value());
}

TEST(Child, InputPipeAndFileOutput) {
  testsupport::TempDir tmp;
  File log(::open(tmp.Join("log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  Command c = Shell("cat; echo done");
  c.input_pipe = true;
  c.output_fd = log.fd();
  auto child = Child::Start(c);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  EXPECT_EQ(child->output(), -1);
  child->CloseInput();
  auto code = child->Wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(tmp.ReadFile("log"), "done\n");

  // Standard error apart from the output.
  File err(::open(tmp.Join("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  Command split = Shell("echo out; echo err >&2");
  split.output_fd = log.fd();
  split.error_fd = err.fd();
  auto second = Child::Start(split);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  ASSERT_EQ(second->Wait().value_or(-1), 0);
  EXPECT_EQ(tmp.ReadFile("log"), "done\nout\n");
  EXPECT_EQ(tmp.ReadFile("err"), "err\n");

  EXPECT_FALSE(Child::Start(Program("sh", {}, {})).has_value());
  EXPECT_FALSE(Child::Start(Program(tmp.Join("missing"), {}, {})).has_value());
}

}  // namespace
}  // namespace platform
