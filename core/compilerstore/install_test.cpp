/*
 * Exercises Store::Install on recipes whose components the fixture publishes straight into the
 * store. The tests cover placing files by hard link or by copy, proving an existing installation
 * only, and refusing a file in the digest's place. A parameterised suite checks that each failure
 * after placement began leaves the catalog empty, as cancellation must too. The reads of retained
 * recipes and the component lookup are also covered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "core/compilerstore/capsule.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "core/compilerstore/tree.h"
#include "core/json/write.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testing::FileSpec;
using testsupport::CompilerTree;
using testsupport::FailsWith;
using testsupport::IsOk;

class InstallTest : public testing::StoreFixture {
 public:
  // Every test starts from the same generated source tree.
  InstallTest() { tree_.sources = testsupport::GeneratedSources(30, 4, 2, 300, 3, 2); }

  // The recipe of `tree`, its components published from the description: each file in its
  // group, "executable" as `executable` lists; `extra` adds files to a group of their own.
  Recipe Publish(const CompilerTree& tree, const std::set<std::string>& executable = {},
                 const std::vector<FileSpec>& extra = {}) {
    // The metadata group holds toolchain.json and source-digests.json. Sources are placed under
    // "source/" and grouped by componentGroup. The recipe gets the tree's compiler digest and
    // toolchain digest, so inspecting the installed tree matches it.
    std::map<std::string, std::vector<FileSpec>> groups;
    groups["metadata"] = {{"toolchain.json", testsupport::ToolchainJson(tree)},
                          {"source-digests.json", testsupport::SourceDigestsJson(tree)}};
    for (const auto& f : tree.sources) {
      const std::string name = "source/" + f.name;
      groups[componentGroup(name)].push_back({name, f.content, executable.contains(name)});
    }
    if (!extra.empty()) groups["sources/extra"] = extra;
    std::vector<Component> components;
    for (const auto& [group, specs] : groups)
      components.push_back(StoreFixture::Publish(group, specs));
    Recipe r = RecipeOf(std::move(components));
    r.digest = testsupport::CompilerDigest(tree);
    r.toolchainSha256 = SHA(testsupport::ToolchainJson(tree));
    return r;
  }

  // Lists everything directly in the catalog, temporary folders included, so an empty listing
  // shows that nothing was left behind.
  std::vector<std::string> CatalogListing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store_.Catalog)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Rewrites the blob of `content` with `altered` (of the same size).
  void Alter(const std::string& content, const std::string& altered) {
    // Blobs are kept without owner write permission, hence the chmod. The altered content keeps
    // the same size, so the bounded open still succeeds and only the content differs.
    const std::string blob = "store/" + blobName(SHA(content), false);
    fs::permissions(tmp_.Join(blob), fs::perms::owner_write, fs::perm_options::add);
    tmp_.WriteFile(blob, altered);
  }

  base::Status Install(const Recipe& r, Installation& out) { return store_.Install(ctx_, r, out); }

  CompilerTree tree_;
};

// With store and catalog on one file system, every file is linked and none is copied.
TEST_F(InstallTest, NewCompilerIsLinkedToItsBlobsAndProved) {
  const Recipe r = Publish(tree_);
  Installation got;
  ASSERT_THAT(Install(r, got), IsOk());
  EXPECT_EQ(got.digest, r.digest);
  EXPECT_EQ(got.directory, store_.Catalog + "/" + r.digest);
  EXPECT_FALSE(got.existing);
  EXPECT_EQ(got.linkedFiles, 32 + 2);
  EXPECT_EQ(got.copiedFiles, 0);
  EXPECT_EQ(CatalogListing(), std::vector<std::string>{r.digest});
  for (const auto& f : tree_.sources) {
    struct stat placed, blob;
    ASSERT_EQ(::stat((got.directory + "/source/" + f.name).c_str(), &placed), 0);
    ASSERT_EQ(::stat(InStore(blobName(SHA(f.content), false)).c_str(), &blob), 0);
    // Equal inodes show that the placed file is a hard link to its blob.
    EXPECT_EQ(placed.st_ino, blob.st_ino) << f.name;
  }
  const std::string receipt = got.directory + "/" + std::string(kReceiptFile);
  EXPECT_EQ(testsupport::ReadWholeFile(receipt), Encode(r));
  // The receipt is created with mode 0600.
  EXPECT_EQ(fs::status(receipt).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  std::string json;
  json::Writer w(json);
  Write(w, got);
  // Checks both the field order of Write and that the timings are non-negative integers.
  EXPECT_THAT(json, ::testing::MatchesRegex(
                        R"(\{"digest":"[0-9a-f]{64}","directory":"[^"]+","linkedFiles":34,)"
                        R"("copiedFiles":0,"existing":false,"materializeMillis":[0-9]+,)"
                        R"("verifyMillis":[0-9]+\})"));
}

// The second install only proves the existing folder. The unchanged modification time shows
// nothing was placed, and the two recipe files show that the variant was still remembered.
TEST_F(InstallTest, InstalledCompilerIsOnlyProved) {
  Recipe r = Publish(tree_);
  Installation first;
  ASSERT_THAT(Install(r, first), IsOk());
  const auto installed = fs::last_write_time(first.directory);
  // Another toolchain digest of the same compiler counts as installed too.
  r.toolchainSha256 = SHA("another toolchain");
  Installation again;
  ASSERT_THAT(Install(r, again), IsOk());
  EXPECT_TRUE(again.existing);
  EXPECT_EQ(again.linkedFiles + again.copiedFiles + again.materializeMillis, 0);
  EXPECT_EQ(fs::last_write_time(first.directory), installed);
  EXPECT_EQ(Listing("recipes").size(), 2u);  // the variant is recorded all the same

  // Another version under the same digest, once the store has forgotten the first.
  r.compiler.version = "9.9.9";
  // Clearing the retained recipes lets the changed version reach the inspection of the existing
  // folder, whose compiler then differs.
  for (const auto& e : fs::directory_iterator(InStore("recipes"))) fs::remove(e.path());
  EXPECT_THAT(Install(r, again), FailsWith(kErrExistingDiffers));
}

// A regular file under the digest's name is a conflict, and the directory is still reported.
TEST_F(InstallTest, FileNamedLikeTheDigestIsRefused) {
  const Recipe r = Publish(tree_);
  tmp_.WriteFile("catalog/" + r.digest, "x");
  Installation got;
  EXPECT_THAT(Install(r, got), FailsWith(kErrNotDirectory));
  EXPECT_EQ(got.directory, store_.Catalog + "/" + r.digest);
}

// The test is skipped unless /dev/shm is writable and on another device. There, linkat fails
// across file systems and all 34 files are copied, the listed tool with mode 0700 and the others
// with 0600.
TEST_F(InstallTest, CopiesWhereNoLinkCanBeMade) {
  // A catalog on another file system than the store.
  struct stat shm, here;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  char other[] = "/dev/shm/vorn-catalog-XXXXXX";
  ASSERT_NE(::mkdtemp(other), nullptr);
  auto s = New(tmp_.Join("store"), std::string(other) + "/catalog");
  ASSERT_THAT(s, IsOk());
  // Replaces the fixture's store with one whose catalog lives on /dev/shm.
  store_ = *s;
  const std::string tool = "source/" + tree_.sources[0].name;
  const Recipe r = Publish(tree_, {tool});
  Installation got;
  EXPECT_THAT(Install(r, got), IsOk());
  EXPECT_EQ(got.linkedFiles, 0);
  EXPECT_EQ(got.copiedFiles, 34);
  EXPECT_EQ(fs::status(got.directory + "/" + tool).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(got.directory + "/toolchain.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Removes the folder made on /dev/shm, which the fixture does not clean up.
  fs::remove_all(other);
}

// Failures after placement began: each case makes a recipe and the message it must fail with.
struct FailureCase {
  // Names the instantiated test.
  const char* what;
  std::function<std::pair<Recipe, std::string>(InstallTest&)> make;
};

class InstallFailure : public InstallTest, public ::testing::WithParamInterface<FailureCase> {};

// Every case fails after the temporary folder was made, and Removal must delete it.
TEST_P(InstallFailure, LeavesTheCatalogAsItWas) {
  auto [r, message] = GetParam().make(*this);
  Installation got;
  EXPECT_THAT(Install(r, got), FailsWith(message));
  EXPECT_TRUE(CatalogListing().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFailure,
    ::testing::Values(FailureCase{"CaseOverlap",
                                  [](InstallTest& t) {
                                    // Adds "source/more/A.txt" to the tree and "source/more/a.txt"
                                    // in an extra group; Assemble refuses them as overlapping.
                                    CompilerTree tree = t.tree_;
                                    tree.sources.push_back({"more/A.txt", "a"});
                                    return std::pair(
                                        t.Publish(tree, {}, {{"source/more/a.txt", "a"}}),
                                        std::string(kErrOverlapping));
                                  }},
                      FailureCase{"AlteredBlob",
                                  [](InstallTest& t) {
                                    // Flipping the low bit of the first byte keeps the size. The
                                    // linked file shares the altered blob's inode, and the failure
                                    // names the changed file.
                                    const Recipe r = t.Publish(t.tree_);
                                    const auto& f = t.tree_.sources[5];
                                    std::string altered = f.content;
                                    altered[0] ^= 1;
                                    t.Alter(f.content, altered);
                                    return std::pair(
                                        r, "immutable compiler input changed: source/" + f.name);
                                  }},
                      FailureCase{"AlteredToolchain",
                                  [](InstallTest& t) {
                                    // The version is replaced by one of the same length, so the
                                    // assembled tree reads as another compiler identity.
                                    const Recipe r = t.Publish(t.tree_);
                                    const std::string text = testsupport::ToolchainJson(t.tree_);
                                    std::string altered = text;
                                    altered.replace(altered.find("1.0.0"), 5, "1.0.9");
                                    t.Alter(text, altered);
                                    return std::pair(r, std::string(kErrAssembledIdentity));
                                  }},
                      FailureCase{"OtherDigest",
                                  [](InstallTest& t) {
                                    // The files are intact, but the inspected digest cannot equal
                                    // the one the recipe claims.
                                    Recipe r = t.Publish(t.tree_);
                                    r.digest = SHA("another");
                                    return std::pair(r, std::string(kErrAssembledIdentity));
                                  }}),
    [](const auto& info) { return std::string(info.param.what); });

// A context cancelled before the call must fail with the cancellation and leave the catalog empty.
TEST_F(InstallTest, CancellationLeavesNoFolder) {
  const Recipe r = Publish(tree_);
  const base::Context cancelled = ctx_.WithCancel();
  cancelled.Cancel();
  Installation got;
  EXPECT_THAT(store_.Install(cancelled, r, got), FailsWith(base::kContextCanceled));
  EXPECT_TRUE(CatalogListing().empty());
}

// The recipe is remembered directly under the lock, without an install.
TEST_F(InstallTest, RetainedRecipesAreReadBack) {
  const Recipe r = Publish(tree_);
  ASSERT_THAT(store_.locked(ctx_, [&](const platform::Root& root) { return remember(root, r); }),
              IsOk());
  auto read = store_.ReadRecipe(ctx_, r.digest);
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(Encode(*read), Encode(r));
  // "x" is not a digest and is refused before the lock is taken.
  EXPECT_THAT(store_.ReadRecipe(ctx_, "x"), FailsWith(kErrCompilerDigest));

  // A variant that lists one more component.
  Recipe variant = r;
  variant.toolchainSha256 = SHA("variant");
  Component extra = StoreFixture::Publish("sources/extra", {{"source/extra/x", "x"}});
  variant.components.push_back(extra);
  ASSERT_THAT(
      store_.locked(ctx_, [&](const platform::Root& root) { return remember(root, variant); }),
      IsOk());
  extra.archiveSha256.clear();  // the stored record takes its place
  // Only the variant lists the extra component, so the lookup must return the variant.
  auto got = store_.RecipeForComponent(ctx_, r.digest, variant.components.back().digest);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->toolchainSha256, variant.toolchainSha256);
  EXPECT_EQ(got->components.back(), variant.components.back());
  // A component that no recipe of the digest lists gives kErrNoRecipe, which notExist treats as a
  // missing name.
  auto none = store_.RecipeForComponent(ctx_, r.digest, SHA("none"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kErrNoRecipe);
  EXPECT_TRUE(notExist(none.error()));
  EXPECT_THAT(store_.RecipeForComponent(ctx_, r.digest, "x"), FailsWith(kErrDigestsRequired));
}

}  // namespace
}  // namespace compilerstore
