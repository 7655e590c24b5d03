/*
 * Tests ClaimStore and OpenOwnedStore on a temporary store root from the fixture, running each
 * case once for every store kind in kStores. The cases cover exclusion and release of the lock,
 * the sweep of leftovers that follows a claim, that an existing lock file keeps its contents,
 * refusal of lock files that are not regular files, and the checks on the store folder itself.
 * Each loop closes or drops what it claimed and removes what it made, so the next kind starts from
 * the same store.
 */
#include "core/platform/owner_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/root_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// One row per store kind: its lock file name and the two refusal messages it must produce.
struct Store {
  StoreLock which;
  std::string_view file;
  std::string_view wrong_type;
  std::string_view held;
};

// Spelled out as literals rather than taken from the header's constants, so a change to any name
// or message fails these tests.
const Store kStores[] = {
    {StoreLock::kCollaboration, ".ostrel-quenn-writer.lock",
     "regular collaborative writer lock required",
     "another Ostrel Quenn instance owns this collaboration store"},
    {StoreLock::kVault, ".ostrel-quenn-vault.lock", "regular vault owner required",
     "another Ostrel Quenn instance owns this vault"},
    {StoreLock::kRecovery, ".ostrel-quenn-recovery.lock", "regular recovery writer lock required",
     "another Ostrel Quenn instance owns this recovery store"},
};

using OwnerLockTest = testsupport::RootFixture;

// The lock excludes a second claim in the same process, and passes on once the owner closes.
TEST_F(OwnerLockTest, OneOwnerAtATime) {
  for (const Store& s : kStores) {
    SCOPED_TRACE(s.file);
    auto first = ClaimStore(root(), s.which);
    ASSERT_TRUE(first) << first.error().message;
    const std::string path = tmp_.Join(InStore(s.file));
    struct stat st;
    // lstat, not stat: a link in place of the lock file would not pass as regular.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Made by the claim with exactly 0600 and nothing written into it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // The second claim comes from the same process, so the lock has to exclude another handle, not
    // only another process.
    auto second = ClaimStore(root(), s.which);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, s.held);

    // Closing the owner releases the lock, so the same claim then succeeds.
    ASSERT_TRUE(first->Close());
    auto third = ClaimStore(root(), s.which);
    ASSERT_TRUE(third) << third.error().message;
  }
}

// What killed writes left beside their targets goes once the store is owned, not before; the
// rest of the store stays.
TEST_F(OwnerLockTest, ClaimSweepsPendingFiles) {
  for (const Store& s : kStores) {
    SCOPED_TRACE(s.file);
    // heads/deeper puts one leftover two folders down, below the reach of the sweep.
    std::filesystem::create_directories(tmp_.Join(InStore("heads/deeper")));
    for (const char* name :
         {".pending-1", ".pending-2", "heads/.pending-3", "heads/deeper/.pending-4", "kept.json",
          "heads/.kept", "heads/a.json"}) {
      tmp_.WriteFile(InStore(name), "x");
    }
    auto first = ClaimStore(root(), s.which);
    ASSERT_TRUE(first) << first.error().message;
    // Leftovers in the store and in its direct subfolders are removed.
    for (const char* gone : {".pending-1", ".pending-2", "heads/.pending-3"}) {
      EXPECT_FALSE(std::filesystem::exists(tmp_.Join(InStore(gone)))) << gone;
    }
    // Targets sit at most one folder down.
    for (const char* kept :
         {"heads/deeper/.pending-4", "kept.json", "heads/.kept", "heads/a.json"}) {
      EXPECT_TRUE(std::filesystem::exists(tmp_.Join(InStore(kept)))) << kept;
    }
    // A second claim, refused, touches nothing.
    tmp_.WriteFile(InStore(".pending-5"), "x");
    // Refused because first still holds the lock; the sweep runs only after the lock is taken, so
    // .pending-5 survives.
    EXPECT_FALSE(ClaimStore(root(), s.which));
    EXPECT_TRUE(std::filesystem::exists(tmp_.Join(InStore(".pending-5"))));
    ASSERT_TRUE(first->Close());
    // Removed by hand so the next kind's claim starts with the same files; the kept files are
    // simply written again.
    std::filesystem::remove(tmp_.Join(InStore(".pending-5")));
  }
}

TEST_F(OwnerLockTest, ExistingLockFileIsNeitherTruncatedNorRead) {
  for (const Store& s : kStores) {
    SCOPED_TRACE(s.file);
    // Written before any claim; the claim opens without truncating, so the text survives.
    tmp_.WriteFile(InStore(s.file), "pid 1234");
    auto owner = ClaimStore(root(), s.which);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(tmp_.ReadFile(InStore(s.file)), "pid 1234");
  }
}

TEST_F(OwnerLockTest, LockFileOfTheWrongTypeIsRefused) {
  // A regular file outside the store and the target of one link; its content is checked at the end
  // to show no claim wrote through that link.
  tmp_.WriteFile("regular", "x");
  struct Kind {
    const char* what;
    void (*make)(const std::string& path, const testsupport::TempDir& tmp);
  };
  const Kind kinds[] = {
      {"directory",
       [](const std::string& p, const testsupport::TempDir&) { fs::create_directory(p); }},
      {"link to a file inside",
       [](const std::string& p, const testsupport::TempDir&) {
         // Relative target, resolved from the store folder, where store/regular-inside exists.
         fs::create_symlink("regular-inside", p);
       }},
      {"link to a file outside",
       [](const std::string& p, const testsupport::TempDir& tmp) {
         fs::create_symlink(tmp.Join("regular"), p);
       }},
      {"dangling link",
       [](const std::string& p, const testsupport::TempDir&) { fs::create_symlink("nowhere", p); }},
      {"named pipe",
       [](const std::string& p, const testsupport::TempDir&) { ::mkfifo(p.c_str(), 0600); }},
  };
  // The target of the inside link; without it that link would dangle like the later case.
  tmp_.WriteFile("store/regular-inside", "x");
  for (const Store& s : kStores) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(s.file) + " as " + k.what);
      const std::string path = tmp_.Join(InStore(s.file));
      // The collaboration lock is not examined before opening, so each kind must be caught on
      // opening (EISDIR, ELOOP) or by the check of the opened file; the vault and recovery locks
      // are already refused by the examination without following links.
      k.make(path, tmp_);
      auto owner = ClaimStore(root(), s.which);
      ASSERT_FALSE(owner);
      EXPECT_EQ(owner.error().message, s.wrong_type);
      // Removes the entry itself, never a link's target, so each kind starts on a free name.
      fs::remove(path);
    }
  }
  EXPECT_EQ(tmp_.ReadFile("regular"), "x");
  // Neither place the dangling link could point to was created by an open with O_CREAT through it.
  EXPECT_FALSE(fs::exists(tmp_.Join("nowhere")));
  EXPECT_FALSE(fs::exists(tmp_.Join("store/nowhere")));
}

// The store folder itself must be a folder of its own: a link to one is refused and its target
// left as it was; a fresh folder is made private.
TEST_F(OwnerLockTest, OwnedStoreFolder) {
  // The link's target gets an exact 0755 so any change made by the refused open would show.
  fs::create_directories(tmp_.Join("elsewhere"));
  ::chmod(tmp_.Join("elsewhere").c_str(), 0755);
  fs::create_directory_symlink(tmp_.Join("elsewhere"), tmp_.Join("link"));
  // The path is absolute and clean, so the refusal comes from opening the final link itself with
  // O_NOFOLLOW and finding no folder.
  auto linked = OpenOwnedStore(tmp_.Join("link"), StoreLock::kVault, "bad path", "is a link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "is a link");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.Join("elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(tmp_.Join("elsewhere/.ostrel-quenn-vault.lock")));

  // Two missing levels, both made by MkdirAll before the folder is protected and claimed.
  auto store = OpenOwnedStore(tmp_.Join("new/store"), StoreLock::kVault, "bad path", "is a link");
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_EQ(::stat(tmp_.Join("new/store").c_str(), &st), 0);
  // Made private: exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(store->root.path(), tmp_.Join("new/store"));
  EXPECT_TRUE(fs::exists(tmp_.Join("new/store/.ostrel-quenn-vault.lock")));

  // Closed, it lets go of both handles, and another claim succeeds.
  EXPECT_TRUE(store->Close());
  // Close leaves the owner file invalid and the root descriptor at -1, and a second Close still
  // succeeds.
  EXPECT_FALSE(store->owner.valid());
  EXPECT_EQ(store->root.fd(), -1);
  EXPECT_TRUE(store->Close());
  // The released lock lets a fresh open of the same folder claim it again.
  EXPECT_TRUE(OpenOwnedStore(tmp_.Join("new/store"), StoreLock::kVault, "bad path", "is a link"));
}

}  // namespace
}  // namespace platform
