/*
 * Tests Check with table cases: each case edits a default Options and supplies a token, then
 * expects either a given error text or a plan with the given listen addresses and the unchanged
 * token. The cases cover the owner pid and parent transport, token length on addresses off
 * loopback, literal IP forms, duplicate and checked API listeners, and the signer migration
 * switches. A second table checks how --hosts and --origins are split.
 */
#include "cmd/vorn-ostrel/check.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/matchers.h"

namespace entry {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// Token lengths on either side of the 32-byte minimum that a network listener needs.
const std::string kToken31(31, 't');
const std::string kToken32(32, 't');

TEST(CheckTest, StartUpChecks) {
  struct Case {
    std::string name;
    std::function<void(Options&)> set;
    std::string token;
    std::string error;                     // empty: passes
    std::vector<std::string> listen = {};  // when it passes
  };
  // The listen list that a default Options gives, as the "defaults" case checks.
  const std::vector<std::string> kDefault = {"127.0.0.1:18308"};
  const Case cases[] = {
      {"defaults", [](Options&) {}, "", "", kDefault},
      {"short token on loopback passes here", [](Options&) {}, "0123456789", "", kDefault},
      {"owner pid without parent transport", [](Options& o) { o.DesktopOwnerPID = 4242; }, "",
       kErrDesktopOwnership},
      {"owner pid with parent transport",
       [](Options& o) {
         // A positive owner pid passes once the parent transport is present.
         o.DesktopOwnerPID = 4242;
         o.parent_stdin = true;
       },
       "", "", kDefault},
      {"negative owner pid", [](Options& o) { o.DesktopOwnerPID = -1; }, "", kErrDesktopOwnership},
      {"negative owner pid with parent transport",
       [](Options& o) {
         // A negative pid fails even with the transport present.
         o.DesktopOwnerPID = -1;
         o.parent_stdin = true;
       },
       "", kErrDesktopOwnership},
      {"ownership is checked before the listeners",
       [](Options& o) {
         // The ownership error wins over the host name, which would otherwise fail as not a
         // literal IP.
         o.DesktopOwnerPID = -1;
         o.listen = "localhost:1";
       },
       "", kErrDesktopOwnership},
      {"any address without token", [](Options& o) { o.listen = "0.0.0.0:18308"; }, "",
       kErrNetworkToken},
      {"any address with 31-byte token", [](Options& o) { o.listen = "0.0.0.0:18308"; }, kToken31,
       kErrNetworkToken},
      {"any address with 32-byte token",
       [](Options& o) { o.listen = "0.0.0.0:18308"; },
       kToken32,
       "",
       {"0.0.0.0:18308"}},
      {"any address on a trusted LAN",
       [](Options& o) {
         // A trusted LAN lets the any address pass without any token.
         o.listen = "0.0.0.0:18308";
         o.trusted_lan = true;
       },
       "",
       "",
       {"0.0.0.0:18308"}},
      {"IPv6 any address", [](Options& o) { o.listen = "[::]:18308"; }, "", kErrNetworkToken},
      {"private address", [](Options& o) { o.listen = "192.168.1.10:18308"; }, kToken31,
       kErrNetworkToken},
      {"IPv6 loopback", [](Options& o) { o.listen = "[::1]:18308"; }, "", "", {"[::1]:18308"}},
      {"all of 127/8 is loopback",
       [](Options& o) { o.listen = "127.1.2.3:80"; },
       "",
       "",
       {"127.1.2.3:80"}},
      {"host name", [](Options& o) { o.listen = "localhost:18308"; }, kToken32, kErrLiteralIP},
      {"empty host", [](Options& o) { o.listen = ":18308"; }, "", kErrLiteralIP},
      {"IPv6 with zone", [](Options& o) { o.listen = "[fe80::1%eth0]:1"; }, "", kErrLiteralIP},
      {"leading zero in IPv4", [](Options& o) { o.listen = "127.0.0.01:1"; }, "", kErrLiteralIP},
      {"no port", [](Options& o) { o.listen = "127.0.0.1"; }, "",
       "address 127.0.0.1: missing port in address"},
      {"unbracketed IPv6", [](Options& o) { o.listen = "::1:80"; }, "",
       "address ::1:80: too many colons in address"},
      {"same API address", [](Options& o) { o.api_listen = o.listen; }, "", kErrSameListeners},
      {"separate API address",
       [](Options& o) { o.api_listen = "127.0.0.1:18309"; },
       "",
       "",
       {"127.0.0.1:18308", "127.0.0.1:18309"}},
      {"API address is checked too", [](Options& o) { o.api_listen = "0.0.0.0:18309"; }, "",
       kErrNetworkToken},
      {"API address is split too", [](Options& o) { o.api_listen = "[::1]"; }, "",
       "address [::1]: missing port in address"},
      {"signer migration with project writes only",
       [](Options& o) {
         // Migration needs both switches: each one alone fails, and only both together pass.
         o.CompilerSignerFromVault = true;
         o.ProjectWrites = true;
       },
       "", kErrSignerMigration},
      {"signer migration with distribution only",
       [](Options& o) {
         o.CompilerSignerFromVault = true;
         o.CompilerDistribution = true;
       },
       "", kErrSignerMigration},
      {"signer migration with both",
       [](Options& o) {
         o.CompilerSignerFromVault = true;
         o.ProjectWrites = true;
         o.CompilerDistribution = true;
       },
       "", "", kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    // Each case starts from a fresh default Options.
    c.set(o);
    auto plan = Check(o, c.token);
    if (!c.error.empty()) {
      EXPECT_THAT(plan, FailsWith(c.error));
      continue;
    }
    ASSERT_THAT(plan, IsOk());
    EXPECT_EQ(plan->listen, c.listen);
    // The token comes back in the plan exactly as it was given, including when it is empty.
    EXPECT_EQ(plan->token, c.token);
  }
}

TEST(CheckTest, HostsAndOriginsSplitAtEveryComma) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Spaces stay, empty entries stay, and a lone comma gives two empty entries.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {" a , b", {" a ", " b"}},
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
      {"a,", {"a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    o.Hosts = c.text;
    o.Origins = c.text;
    // An empty token with the default loopback listener passes, so only the splitting varies.
    auto plan = Check(o, "");
    ASSERT_THAT(plan, IsOk());
    EXPECT_EQ(plan->hosts, c.want);
    EXPECT_EQ(plan->origins, c.want);
  }
}

}  // namespace
}  // namespace entry
