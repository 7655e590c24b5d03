/*
 * Tests atomicRoot, CreateRoot and atomicRootJSON against a store folder held by RootFixture. The
 * cases cover content and mode 0600, private folder chains, keeping the old content when the
 * rename or the data write fails, refusing names that leave the root, and the compact JSON format.
 * After most cases Pending walks the whole store and expects no pending file, whether the write
 * renamed or linked it into place or failed.
 */
#include "core/platform/atomic_root.h"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>

#include "core/json/value.h"
#include "gtest/gtest.h"
#include "tests/support/fsize_limit.h"
#include "tests/support/root_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class AtomicRootTest : public testsupport::RootFixture {
 protected:
  // InStore maps a root-relative name to its path under the temporary folder.
  std::string Read(const std::string& name) { return tmp_.ReadFile(InStore(name)); }

  // Every pending file left anywhere below the store.
  std::vector<std::string> Pending() {
    std::vector<std::string> out;
    // Recursive, because a pending file is created in the target's own folder, which may be
    // nested.
    for (const auto& e : fs::recursive_directory_iterator(tmp_.Join("store"))) {
      if (e.path().filename().string().starts_with(kPendingPrefix)) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(AtomicRootTest, WritesAndReplaces) {
  ASSERT_TRUE(atomicRoot(root(), "record", "first version"));
  EXPECT_EQ(Read("record"), "first version");
  // The second write renames over the existing file; the 0600 mode comes from the pending file's
  // creation.
  ASSERT_TRUE(atomicRoot(root(), "record", "second"));
  EXPECT_EQ(Read("record"), "second");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.Join("store/record").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Pending().empty());
}

TEST_F(AtomicRootTest, CreatesFolderChainPrivate) {
  ASSERT_TRUE(atomicRoot(root(), "blobs/ab/cdef", "blob"));
  EXPECT_EQ(Read("blobs/ab/cdef"), "blob");
  for (const char* d : {"store/blobs", "store/blobs/ab"}) {
    SCOPED_TRACE(d);
    struct stat st;
    ASSERT_EQ(::stat(tmp_.Join(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  EXPECT_TRUE(Pending().empty());
}

TEST_F(AtomicRootTest, FailedRenameKeepsOldAndRemovesPending) {
  // The target is a non-empty folder: the data is written, then the rename fails with EISDIR and
  // the pending file is removed.
  fs::create_directories(tmp_.Join("store/heads/main"));
  tmp_.WriteFile("store/heads/main/old", "old");
  auto st = atomicRoot(root(), "heads/main", "new");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sys, EISDIR);
  EXPECT_EQ(Read("heads/main/old"), "old");
  EXPECT_TRUE(Pending().empty());
}

TEST_F(AtomicRootTest, FailedWriteKeepsOldAndRemovesPending) {
  tmp_.WriteFile("store/record", "old");
  base::Status st;
  {
    // A 4-byte size limit makes the data write fail with EFBIG, so the pending file is never
    // renamed and the old content stays.
    testsupport::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.ok());
    st = atomicRoot(root(), "record", "far more than four bytes");
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sys, EFBIG);
  EXPECT_EQ(Read("record"), "old");
  EXPECT_TRUE(Pending().empty());
}

// Creation puts the whole content in place at once and never replaces what is there, also when
// a crash left pending files behind.
TEST_F(AtomicRootTest, CreateNeverReplaces) {
  // A leftover pending file must survive: CreateRoot does not sweep, and the check at the end
  // expects exactly this file.
  tmp_.WriteFile("store/.pending-left-by-a-crash", "");
  ASSERT_TRUE(CreateRoot(root(), "machine.key", "first"));
  EXPECT_EQ(Read("machine.key"), "first");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.Join("store/machine.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One link means the pending name was removed after linking, so only machine.key names the file.
  EXPECT_EQ(st.st_nlink, 1u);
  // Linking onto an existing name fails with EEXIST, keeping the first content.
  auto again = CreateRoot(root(), "machine.key", "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sys, EEXIST);
  EXPECT_EQ(Read("machine.key"), "first");
  EXPECT_EQ(Pending(), std::vector<std::string>{tmp_.Join("store/.pending-left-by-a-crash")});

  ASSERT_TRUE(CreateRoot(root(), "keys/new", "k"));
  EXPECT_EQ(Read("keys/new"), "k");
  {
    testsupport::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.ok());
    // A failed create leaves no target, and only the leftover from the crash remains pending.
    EXPECT_EQ(CreateRoot(root(), "big", "far more than four bytes").error().sys, EFBIG);
  }
  EXPECT_FALSE(fs::exists(tmp_.Join("store/big")));
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(AtomicRootTest, StaysInsideTheRoot) {
  fs::create_directory(tmp_.Join("elsewhere"));
  tmp_.WriteFile("target", "outside");
  // "out" links a folder outside the store and "linked" links a file outside it.
  fs::create_symlink(tmp_.Join("elsewhere"), tmp_.Join("store/out"));
  fs::create_symlink(tmp_.Join("target"), tmp_.Join("store/linked"));
  // A parent escape, an absolute path, and paths through the linked folder must all fail.
  const char* names[] = {"../target", "/tmp/x", "out/record", "out/sub/record"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(atomicRoot(root(), name, "intruder"));
  }
  EXPECT_TRUE(fs::is_empty(tmp_.Join("elsewhere")));
  // A link as the target is replaced by the new file, never written through.
  ASSERT_TRUE(atomicRoot(root(), "linked", "inside"));
  EXPECT_EQ(tmp_.ReadFile("target"), "outside");
  EXPECT_FALSE(fs::is_symlink(tmp_.Join("store/linked")));
  EXPECT_EQ(Read("linked"), "inside");
  EXPECT_TRUE(Pending().empty());
}

TEST_F(AtomicRootTest, JSONIsCompactWithoutHTMLEscapesOrNewline) {
  json::Value v = json::Value::NewObject();
  v.Obj().Set("b", json::Value::Int(1));
  v.Obj().Set("a", json::Value::String("<x>&"));
  ASSERT_TRUE(atomicRootJSON(root(), "instance.json", v));
  // The keys were set as b then a, but the output lists them in name order, and "<", ">" and "&"
  // are left as they are.
  EXPECT_EQ(Read("instance.json"), "{\"a\":\"<x>&\",\"b\":1}");
}

TEST_F(AtomicRootTest, JSONEncodingFailureWritesNothing) {
  json::Value v = json::Value::NewObject();
  // NaN cannot be encoded, so atomicRootJSON fails before Publish runs and not even the folder
  // "dir" is created.
  v.Obj().Set("bad", json::Value::Double(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(atomicRootJSON(root(), "dir/instance.json", v));
  EXPECT_FALSE(fs::exists(tmp_.Join("store/dir")));
}

}  // namespace
}  // namespace platform
