/*
 * Checks RecoveryStore::Open and Close against real folders in a temporary directory. The tests
 * cover the path rules, creation with private modes, taking over an existing folder, and refusing
 * links and non-folders. They also cover the lock file's type and the rule that only one open
 * store owns a folder at a time.
 */
#include "app/backups/recovery_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/testing/access.h"
#include "core/platform/owner_lock.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::Access;
using testsupport::FailsWith;
using testsupport::IsOk;

class RecoveryStoreTest : public ::testing::Test {
 protected:
  // lstat reports a link's own mode rather than its target's, and the mask keeps the permission,
  // setuid, setgid and sticky bits.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  testsupport::TempDir tmp_;
};

// Relative paths and paths with "..", ".", a trailing slash or a doubled slash are all refused,
// and nothing is created, so the temp directory stays empty.
TEST_F(RecoveryStoreTest, RefusesPathsThatAreNotAbsoluteAndClean) {
  for (std::string path :
       {std::string("relative/recovery"), tmp_.Join("a/../recovery"), tmp_.Join("recovery/"),
        tmp_.Join("./recovery"), tmp_.path() + "//recovery"}) {
    SCOPED_TRACE(path);
    auto s = RecoveryStore::Open(path);
    ASSERT_THAT(s, FailsWith(kErrRecoveryPath));
  }
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// Missing parents are created, the folder gets 0700 and its owner lock file 0600. Close leaves the
// folder descriptor at -1 and the lock invalid.
TEST_F(RecoveryStoreTest, CreatesPrivateStoreWithParents) {
  auto store = RecoveryStore::Open(tmp_.Join("deep/er/recovery"));
  ASSERT_THAT(store, IsOk());
  EXPECT_EQ(Mode(tmp_.Join("deep/er/recovery")), 0700u);
  EXPECT_EQ(Mode(tmp_.Join("deep/er/recovery/.ostrel-quenn-recovery.lock")), 0600u);
  const platform::OwnedStore& held = Access::RecoveryFolder(**store);
  EXPECT_NE(held.root.fd(), -1);
  EXPECT_TRUE(held.owner.valid());
  EXPECT_TRUE((*store)->Close());
  EXPECT_EQ(held.root.fd(), -1);
  EXPECT_FALSE(held.owner.valid());
  // Closing again does nothing.
  EXPECT_TRUE((*store)->Close());
}

// An existing 0755 folder is narrowed to 0700 when opened.
TEST_F(RecoveryStoreTest, ProtectsAnExistingFolder) {
  fs::create_directory(tmp_.Join("recovery"));
  fs::permissions(tmp_.Join("recovery"), fs::perms(0755));
  ASSERT_TRUE(RecoveryStore::Open(tmp_.Join("recovery")));
  EXPECT_EQ(Mode(tmp_.Join("recovery")), 0700u);
}

// A link to a folder is refused, and nothing is written into its target.
TEST_F(RecoveryStoreTest, RefusesLinkAndNonFolder) {
  fs::create_directory(tmp_.Join("real"));
  fs::create_symlink(tmp_.Join("real"), tmp_.Join("link"));
  auto s = RecoveryStore::Open(tmp_.Join("link"));
  ASSERT_THAT(s, FailsWith(kErrRecoveryLink));
  EXPECT_TRUE(fs::is_empty(tmp_.Join("real")));

  // A file in the way fails at creation, with the file system's own error.
  tmp_.WriteFile("file", "x");
  s = RecoveryStore::Open(tmp_.Join("file"));
  EXPECT_THAT(s, FailsWith(::testing::Ne(kErrRecoveryLink)));
}

// A folder in the lock file's place fails with kRecoveryLockType.
TEST_F(RecoveryStoreTest, LockNameMustBeARegularFile) {
  fs::create_directories(tmp_.Join("recovery/.ostrel-quenn-recovery.lock"));
  auto s = RecoveryStore::Open(tmp_.Join("recovery"));
  ASSERT_THAT(s, FailsWith(platform::kRecoveryLockType));
}

// While the first store holds the lock a second open fails with kRecoveryLockHeld; after Close the
// folder can be opened again.
TEST_F(RecoveryStoreTest, OneOwnerAtATime) {
  auto first = RecoveryStore::Open(tmp_.Join("recovery"));
  ASSERT_THAT(first, IsOk());
  auto second = RecoveryStore::Open(tmp_.Join("recovery"));
  ASSERT_THAT(second, FailsWith(platform::kRecoveryLockHeld));
  EXPECT_TRUE((*first)->Close());

  EXPECT_TRUE(RecoveryStore::Open(tmp_.Join("recovery")));
}

}  // namespace
}  // namespace app
