/*
 * Exercises the compiler store's blob, batch, proving, recipe, component and planning functions
 * against the store of StoreFixture. Most tests take the store lock through store_.locked and call
 * the functions with the locked root. They then read the store folders through Listing, InStore
 * and tmp_ to see what was written, kept or left in "pending". Faults are made by editing store
 * files directly between calls. Failures are matched on an error prefix, such as kErrChanged,
 * followed by the file name or digest the code reports.
 */
#include "core/compilerstore/blobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/base/random.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "core/taskprogress/store.h"
#include "tests/support/fsize_limit.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

namespace fs = std::filesystem;
using testing::StoreFixture;
using testing::StringReader;

class BlobTest : public StoreFixture {
 protected:
  // The size is passed as given, not taken from `source`, so a case can claim a length the source
  // does not have.
  base::Status Put(const std::string& name, const std::string& digest, int64_t bytes,
                   bool executable, const std::string& source) {
    return store_.locked(ctx_, [&](const platform::Root& root) {
      return storeBlob(ctx_, root, name, digest, bytes, executable, StringReader(source));
    });
  }
  // Digest and size both come from `content`, so only the stored blob can disagree with them; the
  // reported name is always "f".
  base::Status Verify(const std::string& content, bool executable) {
    return store_.locked(ctx_, [&](const platform::Root& root) {
      return verifyBlob(ctx_, root, "f", SHA(content), static_cast<int64_t>(content.size()),
                        executable);
    });
  }
  // Opens in append mode so a store file can be altered by a few bytes without rewriting it.
  void Append(const std::string& name, const std::string& bytes) {
    std::ofstream(InStore(name), std::ios::app) << bytes;
  }
};

// Blobs are keyed by content and installed mode, so one content installed both ways gives two
// blobs, "-r" and "-x".
TEST_F(BlobTest, StoresOneBlobPerContentAndInstalledMode) {
  const std::string content = "int main() {}\n";
  const std::string digest = SHA(content);
  ASSERT_TRUE(Put("source/a", digest, 14, false, content));
  ASSERT_TRUE(Put("source/b", digest, 14, true, content));
  ASSERT_TRUE(Put("source/c", digest, 14, false, content));  // already there: proved only
  // The expected listing is sorted, and "-r" sorts before "-x".
  EXPECT_EQ(Listing("blobs"), (std::vector<std::string>{digest + "-r", digest + "-x"}));
  EXPECT_EQ(tmp_.ReadFile("store/" + blobName(digest, true)), content);
  struct stat st;
  ASSERT_EQ(::stat(InStore(blobName(digest, false)).c_str(), &st), 0);
  // The non-executable blob is expected to carry mode 0600 after storing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Verify(content, true));
  EXPECT_TRUE(Listing("pending").empty());
}

// Every case fails with kErrChanged, whether storeBlob would have created the blob or only proved
// an existing one.
TEST_F(BlobTest, TheSourceIsProvedWhetherOrNotTheBlobExists) {
  const std::string content = "0123456789";
  const std::string digest = SHA(content);
  const std::string changed = std::string(kErrChanged) + "source/n";
  struct Case {
    const char* what;
    bool stored_before;
    std::string source;
  } cases[] = {
      {"new, one byte longer", false, content + "!"},
      {"new, one byte shorter", false, content.substr(1)},
      {"new, other content", false, "0123456780"},
      {"stored, one byte longer", true, content + "!"},
      {"stored, other content", true, "0123456780"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the "-r" blob first makes stored_before alone decide which path storeBlob takes.
    fs::remove(InStore(blobName(digest, false)));
    if (c.stored_before) {
      ASSERT_TRUE(Put("first", digest, 10, false, content));
    }
    // A source of 11 bytes against a claimed 10 is caught because the read goes one byte past
    // `bytes`.
    auto s = Put("source/n", digest, 10, false, c.source);
    // The error names "source/n", the name given to this call, not "first", the call that stored
    // the blob.
    ASSERT_THAT(s, FailsWith(changed));
    // A new blob is not stored; a stored one stays as it was.
    EXPECT_EQ(fs::exists(InStore(blobName(digest, false))), c.stored_before);
    if (c.stored_before) {
      EXPECT_TRUE(Verify(content, false));
    }
    EXPECT_TRUE(Listing("pending").empty());
  }
}

TEST_F(BlobTest, ABatchFlushesOnceAndKeepsWhatItProved) {
  auto s = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
    BlobBatch batch(ctx_, root);
    EXPECT_TRUE(batch.Add("source/a", SHA("a"), 1, false, StringReader("a")));
    EXPECT_TRUE(batch.Add("source/b", SHA("b"), 1, true, StringReader("b")));
    // The same content again: proved against its source, written once.
    EXPECT_TRUE(batch.Add("source/a2", SHA("a"), 1, false, StringReader("a")));
    // The "a" blob is already added, yet the source "x" is still read and fails against SHA("a").
    EXPECT_THAT(batch.Add("source/a3", SHA("a"), 1, false, StringReader("x")),
                FailsWith(std::string(kErrChanged) + "source/a3"));
    // "cc" is two bytes against a claimed one, so it fails even though its blob was never added.
    EXPECT_THAT(batch.Add("source/c", SHA("c"), 1, false, StringReader("cc")),
                FailsWith(std::string(kErrChanged) + "source/c"));
    // Nothing is in "blobs" before the commit.
    EXPECT_TRUE(Listing("blobs").empty());
    EXPECT_TRUE(batch.Commit());
    // After a successful Commit the batch takes new blobs again.
    EXPECT_TRUE(batch.Add("source/d", SHA("d"), 1, false, StringReader("d")));
    // The destructor runs when the lambda returns, still inside the store lock, and renames "d"
    // into "blobs".
    return {};  // the batch commits "d" as it goes
  });
  ASSERT_TRUE(s);
  std::vector<std::string> want = {SHA("a") + "-r", SHA("b") + "-x", SHA("d") + "-r"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Listing("blobs"), want);
  EXPECT_TRUE(Listing("pending").empty());
}

TEST_F(BlobTest, AFailedWriteIsReportedAndLeavesNothing) {
  auto s = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
    BlobBatch batch(ctx_, root);
    // "ab" is added before the size limit takes effect, so its pending file is complete.
    EXPECT_TRUE(batch.Add("source/small", SHA("ab"), 2, false, StringReader("ab")));
    {
      // With the limit at 4 bytes, the 10-byte blob cannot be written whole.
      testsupport::FileSizeLimit limit(4);
      EXPECT_TRUE(limit.ok());
      // Written by the batch's own thread: the failure comes with the commit, or earlier.
      auto added =
          batch.Add("source/big", SHA("0123456789"), 10, false, StringReader("0123456789"));
      auto committed = batch.Commit();
      // If Add succeeded the EFBIG error must come from Commit; otherwise Add itself must report
      // it.
      EXPECT_THAT(added ? committed : added, FailsWithErrno(EFBIG));
    }
    // After the failed Commit, every later Add is refused, even for a one-byte blob.
    EXPECT_FALSE(batch.Add("source/later", SHA("c"), 1, false, StringReader("c")));
    return {};
  });
  ASSERT_TRUE(s);
  EXPECT_TRUE(Listing("pending").empty());
  // The blob whose write failed never reaches "blobs", and no pending file is left.
  EXPECT_FALSE(fs::exists(InStore(blobName(SHA("0123456789"), false))));
}

TEST_F(BlobTest, ProvingFindsAlteredBlobs) {
  const std::string content = "0123456789";
  ASSERT_TRUE(Put("f", SHA(content), 10, false, content));
  const std::string blob = InStore(blobName(SHA(content), false));
  { std::ofstream(blob, std::ios::trunc) << "0123456780"; }
  EXPECT_THAT(Verify(content, false), FailsWith(std::string(kErrChanged) + "f"));
  { std::ofstream(blob, std::ios::trunc) << "012345678"; }
  EXPECT_THAT(Verify(content, false), FailsWith(std::string(kErrChanged) + "f"));
  { std::ofstream(blob, std::ios::trunc) << "0123456789!"; }
  // One byte too long fails with kErrBoundedFile and the blob's own name instead of kErrChanged
  // and "f".
  EXPECT_THAT(Verify(content, false),
              FailsWith(std::string(kErrBoundedFile) + blobName(SHA(content), false)));
  fs::remove(blob);
  auto missing = Verify(content, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(notExist(missing.error()));
  // A FIFO at the blob's path fails with the same bounded-file error as an oversized file.
  ASSERT_EQ(::mkfifo(blob.c_str(), 0600), 0);  // a FIFO fails at once
  EXPECT_THAT(Verify(content, false),
              FailsWith(std::string(kErrBoundedFile) + blobName(SHA(content), false)));
}

TEST_F(BlobTest, RecipesAreRecordedOnceAndNeverOverwritten) {
  const Component metadata = PublishMetadata();
  const Component sdk = Publish("sdk", {{"source/a", "a"}});
  const Recipe recipe = RecipeOf({metadata});
  Recipe more = RecipeOf({metadata, sdk});
  Recipe other_version = more;
  other_version.compiler.version = "1.0.1";
  const auto remember_it = [&](const Recipe& r) {
    return store_.locked(ctx_, [&](const platform::Root& root) { return remember(root, r); });
  };
  const std::string first = "recipes/" + recipe.digest + ".json";
  // The variant file is named by the digest of the encoded recipe `more`, after the digest of the
  // first recipe.
  const std::string variant = "recipes/" + recipe.digest + "." + SHA(Encode(more)) + ".json";

  ASSERT_TRUE(remember_it(recipe));
  // Remembering the same recipe again is accepted and adds no file.
  ASSERT_TRUE(remember_it(recipe));
  EXPECT_EQ(Listing("recipes"), (std::vector<std::string>{recipe.digest + ".json"}));
  EXPECT_EQ(tmp_.ReadFile("store/" + first), Encode(recipe));

  ASSERT_TRUE(remember_it(more));
  ASSERT_TRUE(remember_it(more));
  // A second remember of `more` leaves exactly the first recipe and one variant.
  EXPECT_EQ(Listing("recipes").size(), 2u);
  EXPECT_EQ(tmp_.ReadFile("store/" + variant), Encode(more));

  // Changing only the version of `more` is refused, because the first recipe already bound that
  // compiler digest.
  EXPECT_THAT(remember_it(other_version), FailsWith(kErrOtherVersion));
  tmp_.WriteFile("store/" + variant, "altered");
  // An altered variant fails with kErrChanged and its path, and remember does not rewrite it.
  EXPECT_THAT(remember_it(more), FailsWith(std::string(kErrChanged) + variant));
  tmp_.WriteFile("store/" + first, "unreadable");
  // With the first recipe unreadable, remember refuses with kErrOtherVersion and leaves the file
  // as it was.
  EXPECT_THAT(remember_it(more), FailsWith(kErrOtherVersion));
  EXPECT_EQ(tmp_.ReadFile("store/" + first), "unreadable");
}

TEST_F(BlobTest, ComponentsAreReadWithEveryCheck) {
  const Component sdk = Publish("sdk", {{"source/a", "a"}, {"source/b", "bb", true}});
  auto s = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
    auto m = component(root, sdk);
    EXPECT_TRUE(m);
    if (m) {
      EXPECT_EQ(m->files, Entries({{"source/a", "a"}, {"source/b", "bb", true}}));
    }
    auto d = componentDescriptor(root, sdk.digest);
    EXPECT_TRUE(d);
    if (d) {
      EXPECT_EQ(*d, sdk);
    }
    Component other = sdk;
    other.digest = SHA("absent");
    auto missing = component(root, other);
    // A digest with no folder in the store fails with an error that notExist recognises.
    EXPECT_TRUE(!missing && notExist(missing.error()));
    return {};
  });
  ASSERT_TRUE(s);
  // A descriptor that names another component.
  const std::string folder = "store/" + componentFolder(sdk.digest);
  Component renamed = sdk;
  renamed.digest = SHA("other");
  // The descriptor stays at sdk's folder but now names another digest.
  tmp_.WriteFile(folder + "/descriptor.json", Encode(renamed));
  auto d = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
    auto r = componentDescriptor(root, sdk.digest);
    if (!r) return std::unexpected(r.error());
    return {};
  });
  // The error names the digest that was asked for, not the one written in the descriptor.
  EXPECT_THAT(d, FailsWith(std::string(kErrChanged) + sdk.digest));
}

TEST_F(BlobTest, PlansTellMissingFromReusedComponents) {
  const Component metadata = PublishMetadata();
  // Two components share one content and mode: one blob, proved once.
  const Component a = Publish("a", {{"source/x", "shared"}, {"source/y", "only a"}});
  const Component b = Publish("b", {{"source/z", "shared"}});
  Component absent = b;
  absent.digest = SHA("absent");
  // A new digest, group, archive digest and size keep `absent` from matching any stored component,
  // so its 77 bytes count as download.
  absent.group = "absent";
  absent.archiveSha256 = SHA("x");
  absent.bytes = 77;
  const Recipe recipe = RecipeOf({metadata, a, b, absent});

  taskprogress::Store progress;
  const std::string id = base::NewUUID();
  auto op = progress.Start(ctx_, "owner", id);
  ASSERT_TRUE(op);
  auto plan = store_.Plan(op->context, recipe);
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(plan->components, 4);
  EXPECT_EQ(plan->missing, std::vector<Component>{absent});
  EXPECT_EQ(plan->downloadBytes, 77);
  // Reused bytes are the sum of the components found in the store; the missing one counts only
  // toward downloadBytes.
  EXPECT_EQ(plan->reusedBytes, metadata.bytes + a.bytes + b.bytes);
  EXPECT_EQ(progress.Get("owner", id)->Total, 4);  // two metadata files, "shared", "only a"
  // Planning records the recipe, so it appears under "recipes" afterwards.
  EXPECT_EQ(Listing("recipes"), (std::vector<std::string>{recipe.digest + ".json"}));

  auto complete = store_.PlanInstallation(ctx_, RecipeOf({metadata, a}));
  ASSERT_TRUE(complete);
  std::string json;
  json::Writer w(json);
  Write(w, *complete);
  ASSERT_TRUE(w.Finish());
  // The plan writes its fields in this order, and an empty missing list is written as [].
  EXPECT_EQ(json, "{\"components\":2,\"missing\":[],\"downloadBytes\":0,\"reusedBytes\":" +
                      std::to_string(metadata.bytes + a.bytes) + "}");

  // An altered blob fails the proving plan only.
  tmp_.WriteFile("store/" + blobName(SHA("only a"), false), "only b");
  // Plan proves each blob and reports the file that names the altered blob; PlanInstallation does
  // not read the blobs, so it still succeeds.
  EXPECT_THAT(store_.Plan(ctx_, recipe), FailsWith(std::string(kErrChanged) + "source/y"));
  EXPECT_TRUE(store_.PlanInstallation(ctx_, recipe));
  // An edited inventory fails both.
  Append(componentFolder(b.digest) + "/manifest.json", " ");
  const std::string inspect =
      std::string(kErrNeedsInspection) + ": " + std::string(kErrChanged) + b.digest;
  // PlanInstallation wraps the component's failure: kErrNeedsInspection, ": ", then kErrChanged
  // with b's digest.
  EXPECT_THAT(store_.PlanInstallation(ctx_, recipe), FailsWith(inspect));
  Recipe invalid = recipe;
  invalid.components.clear();
  // A recipe with no components fails with kErrInvalidRecipe.
  EXPECT_THAT(store_.Plan(ctx_, invalid), FailsWith(kErrInvalidRecipe));
}

TEST_F(BlobTest, ArchivesAreProvedBeforeTheirPathIsGiven) {
  const Component metadata = PublishMetadata();
  const Component sdk = Publish("sdk", {{"source/a", "a"}});
  const Recipe recipe = RecipeOf({metadata, sdk});
  // The archive path is given only after the archive is proved against the component.
  auto path = store_.Archive(ctx_, recipe, sdk.digest);
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(*path, InStore(componentFolder(sdk.digest) + "/archive.tar.gz"));
  // A digest that is not in the recipe fails with kErrNotInRecipe.
  EXPECT_THAT(store_.Archive(ctx_, recipe, SHA("elsewhere")), FailsWith(kErrNotInRecipe));
  const std::string archive = ArchiveOf(sdk);
  tmp_.WriteFile("store/" + componentFolder(sdk.digest) + "/archive.tar.gz",
                 archive.substr(0, archive.size() - 1));
  EXPECT_THAT(store_.Archive(ctx_, recipe, sdk.digest),
              FailsWith(std::string(kErrChanged) + sdk.digest));
}

}  // namespace
}  // namespace compilerstore
