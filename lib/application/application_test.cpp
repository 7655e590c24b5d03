/*
 * Checks that New keeps the fields it is given and fills the empty ones, that Platform reads as
 * system, slash and architecture, and that Details prints seven key-value lines in a fixed order.
 */
#include "lib/application/application.h"

#include <gtest/gtest.h>

namespace application {
namespace {

TEST(Application, NewFillsEmptyFieldsAndKeepsGivenOnes) {
  Application a =
      New({.Code = "K58342", .Name = "Vorn Ostrel", .Major = "0", .Minor = "8", .Patch = "105"});
  EXPECT_EQ(a.Config.Code, "K58342");
  // New gives Language no default, so it stays empty.
  EXPECT_EQ(a.Config.Language, "");
  EXPECT_EQ(a.Config.Package, kMainPackage);
  EXPECT_EQ(a.Version.String(), "0.8.105");
  EXPECT_EQ(a.String(), std::string(kMainPackage) + " V0.8.105");

  // Only Minor is given here, so Major and Patch become "0" and the given Package replaces
  // kMainPackage.
  Application d = New({.Package = "example/main", .Minor = "3"});
  EXPECT_EQ(d.Config.Package, "example/main");
  EXPECT_EQ(d.Version.String(), "0.3.0");
  EXPECT_EQ(d.String(), "example/main V0.3.0");
}

#if defined(__linux__) && defined(__x86_64__)
TEST(Application, PlatformIsSystemSlashArchitecture) {
  EXPECT_EQ(New({}).Version.Platform, "linux/amd64");
}
#endif

TEST(Application, DetailsIsSevenLines) {
  Version v{.Major = "0",
            .Minor = "8",
            .Patch = "105",
            .GitCommit = "abc123",
            .GitBranch = "main",
            .BuildDate = "2024-05-01",
            .QuennVersion = "12.2.0",
            .Compiler = "gcc",
            .Platform = "linux/amd64"};
  EXPECT_EQ(v.Details(),
            "Version 0.8.105\n"
            "GitCommit abc123\n"
            "GitBranch main\n"
            "BuildDate 2024-05-01\n"
            "QuennVersion 12.2.0\n"
            "Compiler gcc\n"
            "Platform linux/amd64\n");
}

}  // namespace
}  // namespace application
