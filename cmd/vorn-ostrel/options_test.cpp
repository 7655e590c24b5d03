/*
 * Tests ParseOptions through a small helper that can also capture the usage text. The tests cover
 * the defaults, each option reaching its own field, the refusal of positional arguments, the
 * layout of the help text, and parser errors that pass through unchanged.
 */
#include "cmd/vorn-ostrel/options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/entry/flags.h"
#include "tests/support/matchers.h"

namespace entry {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// The usage is copied out only when a pointer is given; the parse result is returned either way.
base::Result<Options> Parse(std::vector<std::string> args, std::string* usage = nullptr) {
  std::ostringstream out;
  auto got = ParseOptions(args, out);
  if (usage != nullptr) *usage = out.str();
  return got;
}

// No arguments at all must give the struct's own defaults; only a sample of the fields is checked.
TEST(OptionsTest, Defaults) {
  auto o = Parse({});
  ASSERT_THAT(o, IsOk());
  EXPECT_FALSE(o->version);
  EXPECT_FALSE(o->parent_stdin);
  EXPECT_EQ(o->DesktopOwnerPID, 0);
  EXPECT_EQ(o->listen, "127.0.0.1:18308");
  EXPECT_EQ(o->api_listen, "");
  EXPECT_EQ(o->PublicReleaseFeed, "https://releases.vorn-technology.com/k58342/alpha");
  EXPECT_EQ(o->DataRoot, "");
  EXPECT_EQ(o->Hosts, "");
  EXPECT_FALSE(o->ProjectWrites);
}

// Mixes the "--name value" and "--name=value" forms, and turns every bool switch on, so that a
// field wired to the wrong option shows up.
TEST(OptionsTest, EveryOptionReachesItsField) {
  auto o = Parse({"--version",
                  "--parent-stdin",
                  "--desktop-owner-pid",
                  "4242",
                  "--listen=127.0.0.2:1",
                  "--api-listen",
                  "127.0.0.3:2",
                  "--trusted-lan",
                  "--data-root=/d",
                  "--ui-dist=/u",
                  "--toolchains=/t",
                  "--collaboration-root=/c",
                  "--vault-root=/v",
                  "--recovery-root=/r",
                  "--system-locales=/l",
                  "--release-root=/rr",
                  "--release-feed=",
                  "--engineering-installers",
                  "--compiler-components=/cc",
                  "--project-writes",
                  "--compiler-distribution",
                  "--compiler-signer-from-vault",
                  "--hosts=a,b",
                  "--origins=http://x"});
  ASSERT_THAT(o, IsOk());
  EXPECT_TRUE(o->version);
  EXPECT_TRUE(o->parent_stdin);
  EXPECT_EQ(o->DesktopOwnerPID, 4242);
  EXPECT_EQ(o->listen, "127.0.0.2:1");
  EXPECT_EQ(o->api_listen, "127.0.0.3:2");
  EXPECT_TRUE(o->trusted_lan);
  EXPECT_EQ(o->DataRoot, "/d");
  EXPECT_EQ(o->UIDist, "/u");
  EXPECT_EQ(o->ToolchainRoot, "/t");
  EXPECT_EQ(o->SharedRoot, "/c");
  EXPECT_EQ(o->VaultRoot, "/v");
  EXPECT_EQ(o->RecoveryRoot, "/r");
  EXPECT_EQ(o->SystemLocales, "/l");
  EXPECT_EQ(o->ReleaseRoot, "/rr");
  // The empty value given above overrides the non-empty default feed.
  EXPECT_EQ(o->PublicReleaseFeed, "");
  EXPECT_TRUE(o->EngineeringInstallers);
  EXPECT_EQ(o->CompilerComponentRoot, "/cc");
  EXPECT_TRUE(o->ProjectWrites);
  EXPECT_TRUE(o->CompilerDistribution);
  EXPECT_TRUE(o->CompilerSignerFromVault);
  EXPECT_EQ(o->Hosts, "a,b");
  EXPECT_EQ(o->Origins, "http://x");
}

// Each case leaves at least one positional word: "extra" itself, the "x" after "--", a lone "-",
// or "false" after a switch that takes no value.
TEST(OptionsTest, PositionalArgumentsAreRefused) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--version", "extra"}, {"extra"}, {"--", "x"}, {"-"}, {"--parent-stdin", "false"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto o = Parse(args);
    EXPECT_THAT(o, FailsWith(kErrUnexpectedArgs));
  }
  // A trailing "--" ends the options without leaving anything behind.
  EXPECT_THAT(Parse({"--version", "--"}), IsOk());
}

// A help request fails with kErrHelp after the usage has been written.
TEST(OptionsTest, HelpListsEveryOption) {
  std::string usage;
  auto o = Parse({"-help"}, &usage);
  EXPECT_THAT(o, FailsWith(kErrHelp));
  EXPECT_TRUE(usage.starts_with("Usage of vorn-ostrel:\n")) << usage;
  // These lines pin the exact layout: two spaces, the option with one dash, its value type, a
  // newline, six spaces, the description, then the default in parentheses, with text quoted and
  // bools shown as false.
  for (const char* line : {
           "  -desktop-owner-pid integer\n      Owning installed desktop launcher process "
           "(default 0)\n",
           "  -listen text\n      Ostrel listen address (default \"127.0.0.1:18308\")\n",
           "  -version\n      Print Ostrel version without opening state or starting services "
           "(default false)\n",
           "  -release-feed text\n      Company HTTPS signed release feed; empty disables online "
           "downloads (default \"https://releases.vorn-technology.com/k58342/alpha\")\n",
       }) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  // The remaining options are only checked to appear in the usage, not checked for their layout.
  for (const char* name :
       {"parent-stdin", "api-listen", "trusted-lan", "data-root", "ui-dist", "toolchains",
        "collaboration-root", "vault-root", "recovery-root", "system-locales", "release-root",
        "engineering-installers", "compiler-components", "project-writes", "compiler-distribution",
        "compiler-signer-from-vault", "hosts", "origins"}) {
    EXPECT_NE(usage.find(std::string("  -") + name), std::string::npos) << name;
  }
}

TEST(OptionsTest, ParserErrorsPassThrough) {
  auto unknown = Parse({"--verbose"});
  // The parser names options with one dash even when they were given with two.
  EXPECT_THAT(unknown, FailsWith("unknown option: -verbose"));
  auto missing = Parse({"--listen"});
  EXPECT_THAT(missing, FailsWith("option needs a value: -listen"));
  auto pid = Parse({"--desktop-owner-pid=one"});
  EXPECT_THAT(pid, FailsWith("invalid integer value \"one\" for option -desktop-owner-pid: "
                             "invalid syntax"));
}

}  // namespace
}  // namespace entry
