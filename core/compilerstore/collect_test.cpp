/*
 * Tests collection on a temporary store through four behaviours. Leases from AcquireCompilerUse,
 * taken in this process or in a forked one, hold collection off until they are closed. A lease
 * needs an installed folder with a matching receipt. A dry run counts exactly what applying then
 * removes, and any stray entry in recipes, components, blobs or the catalog refuses the whole run.
 * The fixture helpers build catalog folders, retain recipes under the store lock and render a
 * Collection as JSON text for exact comparison.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/compilerstore/blobs.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "core/compilerstore/tree.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

class CollectTest : public testing::StoreFixture {
 protected:
  // Marks `r` installed: its catalog folder with its receipt, as an installation leaves it.
  void Installed(const Recipe& r, const std::string& name = {}) {
    // A non-empty name lets the folder differ from the receipt's digest, so a test can build a
    // receipt that names another compiler.
    const std::string folder = "catalog/" + (name.empty() ? r.digest : name);
    fs::create_directories(tmp_.Join(folder));
    tmp_.WriteFile(folder + "/" + std::string(kReceiptFile), Encode(r));
  }
  void Retain(const Recipe& r) {
    ASSERT_THAT(store_.locked(ctx_, [&](const platform::Root& root) { return remember(root, r); }),
                IsOk());
  }
  // applied is checked even when a failure is expected, since Collect records it before doing any
  // work.
  Collection Collect(bool apply, const char* failure = nullptr) {
    Collection c;
    auto s = store_.Collect(ctx_, apply, c);
    if (failure == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, FailsWith(failure));
    }
    EXPECT_EQ(c.applied, apply);
    return c;
  }
  static std::string Text(const Collection& c) {
    std::string out;
    json::Writer w(out);
    Write(w, c);
    return out;
  }
};

TEST_F(CollectTest, LeasesKeepCollectionAwayUntilTheyAreAllClosed) {
  const Recipe r = RecipeOf({PublishMetadata()});
  Installed(r);
  auto first = store_.AcquireCompilerUse(ctx_, r.digest);
  auto second = store_.AcquireCompilerUse(ctx_, r.digest);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  // Two leases of one compiler coexist, and collection stays refused until the last one is closed.
  // Closing the same lease a second time returns its first result.
  EXPECT_EQ(first->Directory, store_.Catalog + "/" + r.digest);
  const auto blobs = Listing("blobs");
  Collect(true, kErrCatalogInUse);
  ASSERT_THAT(first->Close(), IsOk());
  Collect(true, kErrCatalogInUse);
  ASSERT_THAT(second->Close(), IsOk());
  EXPECT_THAT(second->Close(), IsOk());
  // The installed recipe marks the published metadata, so nothing is found and the blob listing
  // stays the same.
  EXPECT_EQ(Text(Collect(true)), R"({"blobFiles":0,"components":0,"bytes":0,"applied":true})");
  EXPECT_EQ(Listing("blobs"), blobs);

  // A lease that never held a lock keeps the platform's refusal.
  CompilerUse empty;
  EXPECT_THAT(empty.Close(), FailsWithErrno(EINVAL));
  EXPECT_THAT(empty.Close(), FailsWithErrno(EINVAL));
}

TEST_F(CollectTest, ALeaseOfAnotherProcessRefusesCollection) {
  const Recipe r = RecipeOf({PublishMetadata()});
  Installed(r);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child takes a lease, reports the outcome through ready and blocks on release. The parent
  // sees the refusal while the child holds the lease, and a success once the child has exited.
  if (child == 0) {
    auto lease = store_.AcquireCompilerUse(base::Context::Background(), r.digest);
    const char ok = lease ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    char c;
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, '1');
  Collect(false, kErrCatalogInUse);
  (void)::write(release[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  Collect(false);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(CollectTest, ALeaseNeedsAnInstalledCompilerWithItsReceipt) {
  const Recipe r = RecipeOf({PublishMetadata()});
  Recipe other = r;
  other.digest = SHA("other");
  // Failures are checked in order: a receipt naming another digest, a missing receipt, a plain
  // file in place of the folder, a malformed digest, and a directory in place of the lock file.
  Installed(other, r.digest);
  EXPECT_THAT(store_.AcquireCompilerUse(ctx_, r.digest), FailsWith(kErrReceiptIdentity));
  fs::remove(tmp_.Join("catalog/" + r.digest + "/" + std::string(kReceiptFile)));
  EXPECT_THAT(store_.AcquireCompilerUse(ctx_, r.digest), FailsWithErrno(ENOENT));
  fs::remove_all(tmp_.Join("catalog/" + r.digest));
  tmp_.WriteFile("catalog/" + r.digest, "x");
  EXPECT_THAT(store_.AcquireCompilerUse(ctx_, r.digest), FailsWith(kErrInstalledFolder));
  EXPECT_THAT(store_.AcquireCompilerUse(ctx_, "ABC"), FailsWith(kErrLeaseDigest));
  fs::remove(tmp_.Join("store/catalog-use.lock"));
  fs::create_directory(tmp_.Join("store/catalog-use.lock"));
  EXPECT_THAT(store_.AcquireCompilerUse(ctx_, r.digest), FailsWith(kErrUseLockType));
}

TEST_F(CollectTest, FindsThenRemovesWhatNothingNeeds) {
  const Component metadata = PublishMetadata();
  Retain(RecipeOf({metadata}));
  const Component unused =
      Publish("sources/a", {{"source/a.js", "aaaa"}, {"source/b.js", "bbbbbb"}});
  // Needed only by an installed compiler whose recipe is no longer retained.
  const Component installed_only = Publish(
      "metadata", {{"toolchain.json", "{\"id\":\"other\"}"}, {"source-digests.json", "{ }"}});
  Recipe installed = RecipeOf({installed_only});
  installed.digest = SHA("other compiler");
  Installed(installed);
  // A retained recipe whose component is missing from the store does not stop the marking.
  Component absent = metadata;
  absent.digest = SHA("absent");
  Recipe dangling = RecipeOf({absent});
  dangling.digest = SHA("dangling");
  Retain(dangling);
  // A leftover installation folder is not looked at.
  fs::create_directories(tmp_.Join("catalog/" + std::string(kInstallPrefix) + "x"));

  const auto blobs = Listing("blobs");
  // The unused component has two blobs of 4 and 6 bytes. So two blob files and one component are
  // found, with bytes equal to its own size plus 10.
  const std::string want = R"({"blobFiles":2,"components":1,"bytes":)" +
                           std::to_string(unused.bytes + 10) + R"(,"applied":)";
  EXPECT_EQ(Text(Collect(false)), want + "false}");
  EXPECT_EQ(Listing("blobs"), blobs);
  EXPECT_EQ(Text(Collect(true)), want + "true}");
  EXPECT_EQ(Listing("blobs").size(), blobs.size() - 2);
  EXPECT_FALSE(fs::exists(InStore(componentFolder(unused.digest))));
  // The installed compiler keeps its component although no retained recipe lists it.
  EXPECT_TRUE(fs::exists(InStore(componentFolder(installed_only.digest))));
  EXPECT_TRUE(fs::exists(InStore(componentFolder(metadata.digest))));
  EXPECT_EQ(Text(Collect(true)), R"({"blobFiles":0,"components":0,"bytes":0,"applied":true})");
}

TEST_F(CollectTest, AStrayEntryStopsCollection) {
  const Recipe retained = RecipeOf({PublishMetadata()});
  Retain(retained);
  struct Case {
    const char* name;
    std::string entry;
    bool folder;
    const char* message;
  };
  // The last case climbs out of the store into the catalog. It leaves a plain file with a SHA-256
  // name where an installed compiler folder would be.
  const Case cases[] = {
      {"notes in recipes", "recipes/notes.txt", false, kErrCollectRecipeEntry},
      {"a misnamed recipe", "recipes/" + SHA("x") + ".json", false, kErrCollectRecipe},
      {"a file in components", "components/" + SHA("x"), false, kErrCollectComponentEntry},
      {"an unnamed component", "components/x", true, kErrCollectComponentEntry},
      {"a -y blob", "blobs/" + SHA("x") + "-y", false, kErrCollectBlob},
      {"a folder as blob", "blobs/" + SHA("x") + "-r", true, kErrCollectBlob},
      {"a file as installed compiler", "../catalog/" + SHA("y"), false, kErrCollectLinked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = InStore(c.entry);
    if (c.folder) {
      fs::create_directory(path);
    } else {
      // A .json entry in recipes gets a valid recipe body, so the misnamed case fails on its name
      // rather than on parsing. Other entries hold the text x.
      std::ofstream(path) << (c.entry.starts_with("recipes/") && c.entry.ends_with(".json")
                                  ? Encode(retained)
                                  : "x");
    }
    // Each stray entry is removed after its refusal. The final run shows that collection works
    // again once every stray entry is gone.
    Collect(true, c.message);
    fs::remove_all(path);
  }
  Collect(true);
}

}  // namespace
}  // namespace compilerstore
