/*
 * Exercises Store::Index on compiler trees that the fixture writes under its temporary folder. A
 * second index of the same tree must give an identical recipe and leave the store as it was. A
 * second compiler must reuse a component it shares, archive inode and all. The tests also cover
 * refusing another version, re-proving blobs through a retained recipe, and refusing a linked or
 * missing folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/compilerstore/capsule.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::CompilerTree;
using testsupport::FailsWith;
using testsupport::IsOk;

// Each test starts from one generated source tree plus a single base image, so every recipe here
// has a "legacy-bases/node" group.
class IndexTest : public testing::StoreFixture {
 protected:
  IndexTest() {
    tree_.sources = testsupport::GeneratedSources(24, 4, 3, 200, 7, 3);
    tree_.baseImages = {{"node.image.tar", "node image"}};
  }
  // Returns the written path, so a test can index it or, as the blob test does, join the same name
  // again later.
  std::string Write(const std::string& name, const CompilerTree& tree) {
    testsupport::WriteCompilerTree(tmp_.Join(name), tree);
    return tmp_.Join(name);
  }
  // The inode of a component's archive.
  ino_t ArchiveInode(const Component& c) const {
    // Zero-initialised, so a missing archive reads as inode 0 because the stat result is not
    // checked.
    struct stat st {};
    ::stat(InStore(componentFolder(c.digest) + "/" + std::string(kArchiveFile)).c_str(), &st);
    return st.st_ino;
  }
  // Returns nullptr when no component has the group; callers assert on that before dereferencing.
  static const Component* InGroup(const Recipe& r, std::string_view group) {
    for (const Component& c : r.components) {
      if (c.group == group) return &c;
    }
    return nullptr;
  }

  CompilerTree tree_;
};

// The second Index finds the retained recipe with the same toolchain digest and takes the Reuse
// path. It must therefore encode identically, add no component or blob, and leave exactly one
// recipe file.
TEST_F(IndexTest, IndexingTwiceGivesEqualRecipesAndPublishesNothingNew) {
  const std::string dir = Write("a", tree_);
  auto first = store_.Index(ctx_, dir);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->digest, testsupport::CompilerDigest(tree_));
  EXPECT_EQ(first->compiler, testing::TestCompiler());
  EXPECT_EQ(first->toolchainSha256, SHA(testsupport::ToolchainJson(tree_)));
  std::vector<std::string> groups;
  int64_t files = 0;
  for (const Component& c : first->components) {
    groups.push_back(c.group);
    files += c.files;
    EXPECT_GT(c.bytes, 0);
  }
  // Byte order of the group names, because Index groups files through a std::map.
  EXPECT_EQ(groups,
            (std::vector<std::string>{"legacy-bases/node", "metadata",
                                      "sdk/k58342.quenn-sdk-shared", "sources/app0", "sources/app2",
                                      "sources/k58342.packages/p1", "sources/k58342.packages/p3"}));
  EXPECT_EQ(files, 24 + 3 + 3);
  const auto components = Listing("components");
  const auto blobs = Listing("blobs");

  auto second = store_.Index(ctx_, dir);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(Encode(*second), Encode(*first));
  EXPECT_EQ(Listing("components"), components);
  EXPECT_EQ(Listing("blobs"), blobs);
  EXPECT_EQ(Listing("recipes"), std::vector<std::string>{first->digest + ".json"});
}

// A shared group whose component folder already exists is proved, not republished, so its record
// is equal and its archive keeps the same inode.
TEST_F(IndexTest, SecondCompilerReusesASharedComponent) {
  auto first = store_.Index(ctx_, Write("a", tree_));
  ASSERT_THAT(first, IsOk());
  const Component* sdk = InGroup(*first, "sdk/k58342.quenn-sdk-shared");
  ASSERT_NE(sdk, nullptr);
  const ino_t archive = ArchiveInode(*sdk);
  const size_t before = Listing("components").size();

  CompilerTree other = tree_;
  other.id = "vorn-other";
  other.sources = testsupport::GeneratedSources(10, 2, 1, 100, 99, 3);
  auto second = store_.Index(ctx_, Write("b", other));
  ASSERT_THAT(second, IsOk());
  const Component* shared = InGroup(*second, sdk->group);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(*shared, *sdk);
  EXPECT_EQ(ArchiveInode(*shared), archive);
  // legacy-bases/node is shared as well; metadata and the two source groups are new.
  EXPECT_EQ(Listing("components").size(), before + 3);
}

// The second tree differs only in its version, so indexing it must fail with kErrOtherVersion.
TEST_F(IndexTest, AnotherVersionOfTheSameCompilerIsRefused) {
  ASSERT_THAT(store_.Index(ctx_, Write("a", tree_)), IsOk());
  CompilerTree next = tree_;
  next.version = "1.0.1";
  EXPECT_THAT(store_.Index(ctx_, Write("b", next)), FailsWith(kErrOtherVersion));
}

// The blob is made writable and rewritten with the same number of bytes. The bounded open still
// succeeds, and only verifyBlobs on the Reuse path can catch the changed content.
TEST_F(IndexTest, RetainedRecipeProvesEveryBlob) {
  auto first = store_.Index(ctx_, Write("a", tree_));
  ASSERT_THAT(first, IsOk());
  const std::string blob = InStore(blobName(SHA("node image"), false));
  fs::permissions(blob, fs::perms::owner_write, fs::perm_options::add);
  tmp_.WriteFile("store/" + blobName(SHA("node image"), false), "node imagf");
  EXPECT_THAT(store_.Index(ctx_, tmp_.Join("a")),
              FailsWith("immutable compiler input changed: node.image.tar"));
}

// lstat sees the link itself and refuses it as not a directory; for a missing folder the errno of
// lstat is the result.
TEST_F(IndexTest, RefusesALinkedOrMissingFolder) {
  const std::string dir = Write("a", tree_);
  fs::create_directory_symlink(dir, tmp_.Join("link"));
  EXPECT_THAT(store_.Index(ctx_, tmp_.Join("link")), FailsWith(kErrOriginalLink));
  EXPECT_THAT(store_.Index(ctx_, tmp_.Join("missing")), testsupport::FailsWithErrno(ENOENT));
}

}  // namespace
}  // namespace compilerstore
