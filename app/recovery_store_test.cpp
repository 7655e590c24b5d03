/*
 * Exercises openRecoveryStore on real folders in a temporary directory. It covers refused path
 * shapes, the permissions of what gets created, links, plain files, a wrongly typed lock entry,
 * and one owner per store until Close. Every failed open must leave app.recovery empty.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/owner_lock.h"
#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class RecoveryStoreTest : public ::testing::Test {
 protected:
  // Uses lstat so that a link reports its own mode. Keeps the permission, setuid, setgid and
  // sticky bits (07777) for comparison with 0700 or 0600.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  testsupport::TempDir tmp_;
};

// Each path is refused before anything is made: a relative path, a ".." part, a trailing slash, a
// "." part and a doubled slash. The temp folder must therefore stay empty.
TEST_F(RecoveryStoreTest, RefusesPathsThatAreNotAbsoluteAndClean) {
  for (std::string path :
       {std::string("relative/recovery"), tmp_.Join("a/../recovery"), tmp_.Join("recovery/"),
        tmp_.Join("./recovery"), tmp_.path() + "//recovery"}) {
    SCOPED_TRACE(path);
    App app;
    app.options.RecoveryRoot = path;
    auto s = app.openRecoveryStore();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, kErrRecoveryPath);
    EXPECT_FALSE(app.recovery);
  }
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(RecoveryStoreTest, CreatesPrivateStoreWithParents) {
  App app;
  app.options.RecoveryRoot = tmp_.Join("deep/er/recovery");
  ASSERT_TRUE(app.openRecoveryStore());
  // The store folder is owner-only (0700) and its lock file is owner read/write (0600).
  EXPECT_EQ(Mode(tmp_.Join("deep/er/recovery")), 0700u);
  EXPECT_EQ(Mode(tmp_.Join("deep/er/recovery/.ostrel-quenn-recovery.lock")), 0600u);
  EXPECT_TRUE(app.recovery);
  EXPECT_TRUE(app.recoveryOwner.valid());
  // Close drops both the store root and the owner lock.
  EXPECT_TRUE(app.Close());
  EXPECT_FALSE(app.recovery);
  EXPECT_FALSE(app.recoveryOwner.valid());
}

TEST_F(RecoveryStoreTest, ProtectsAnExistingFolder) {
  fs::create_directory(tmp_.Join("recovery"));
  // A pre-existing 0755 folder is narrowed to 0700 rather than refused.
  fs::permissions(tmp_.Join("recovery"), fs::perms(0755));
  App app;
  app.options.RecoveryRoot = tmp_.Join("recovery");
  ASSERT_TRUE(app.openRecoveryStore());
  EXPECT_EQ(Mode(tmp_.Join("recovery")), 0700u);
}

TEST_F(RecoveryStoreTest, RefusesLinkAndNonFolder) {
  fs::create_directory(tmp_.Join("real"));
  fs::create_symlink(tmp_.Join("real"), tmp_.Join("link"));
  App app;
  app.options.RecoveryRoot = tmp_.Join("link");
  auto s = app.openRecoveryStore();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, kErrRecoveryLink);
  EXPECT_FALSE(app.recovery);
  // The link is refused without anything being written into its target.
  EXPECT_TRUE(fs::is_empty(tmp_.Join("real")));

  // A file in the way fails at creation, with the file system's own error.
  tmp_.WriteFile("file", "x");
  app.options.RecoveryRoot = tmp_.Join("file");
  s = app.openRecoveryStore();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message, kErrRecoveryLink);
  EXPECT_FALSE(app.recovery);
}

TEST_F(RecoveryStoreTest, LockNameMustBeARegularFile) {
  // A folder at the lock name fails the claim with kRecoveryLockType.
  fs::create_directories(tmp_.Join("recovery/.ostrel-quenn-recovery.lock"));
  App app;
  app.options.RecoveryRoot = tmp_.Join("recovery");
  auto s = app.openRecoveryStore();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, kRecoveryLockType);
  // A store that could not be claimed is not kept.
  EXPECT_FALSE(app.recovery);
  // Close still succeeds after a failed open.
  EXPECT_TRUE(app.Close());
}

TEST_F(RecoveryStoreTest, OneOwnerAtATime) {
  App first, second;
  first.options.RecoveryRoot = second.options.RecoveryRoot = tmp_.Join("recovery");
  ASSERT_TRUE(first.openRecoveryStore());
  auto s = second.openRecoveryStore();
  ASSERT_FALSE(s);
  // While the first App holds the lock, the second is refused with kRecoveryLockHeld. After both
  // close, a third App can claim the store.
  EXPECT_EQ(s.error().message, kRecoveryLockHeld);
  EXPECT_TRUE(second.Close());
  EXPECT_TRUE(first.Close());

  App third;
  third.options.RecoveryRoot = tmp_.Join("recovery");
  EXPECT_TRUE(third.openRecoveryStore());
}

}  // namespace
}  // namespace app
