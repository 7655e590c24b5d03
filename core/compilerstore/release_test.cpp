/*
 * Drives Store::ImportRelease over a real folder built in SetUp. A publisher store indexes a
 * generated compiler tree and archives each component into release/components/<digest>.tar.gz,
 * beside a signed release.json. The tests import it twice and break the path or the contents one
 * way at a time. They also swap the signer or the expected digest, then check the error and that
 * nothing reached store_.
 */
#include "core/compilerstore/release.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/compilerstore/envelope.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/ed25519.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReleaseTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    testsupport::CompilerTree tree;
    tree.sources = testsupport::GeneratedSources(24, 3, 2, 200, 7);
    testsupport::WriteCompilerTree(tmp_.Join("original"), tree);
    // A separate publisher store makes the recipe and archives, so the store_ under test starts
    // empty.
    auto publisher = New(tmp_.Join("publisher/store"), tmp_.Join("publisher/catalog"));
    ASSERT_THAT(publisher, IsOk());
    auto recipe = publisher->Index(ctx_, tmp_.Join("original"));
    ASSERT_THAT(recipe, IsOk());
    recipe_ = *recipe;
    fs::create_directories(Release() + "/components");
    for (const Component& c : recipe_.components) {
      auto path = publisher->Archive(ctx_, recipe_, c.digest);
      ASSERT_THAT(path, IsOk());
      fs::copy_file(*path, Release() + "/components/" + c.digest + ".tar.gz");
    }
    // The envelope is signed with key_, the key Import passes, so the untouched folder imports.
    tmp_.WriteFile("release/release.json", Envelope(key_));
  }

  // The signature and key id both come from key, so another key gives a consistent envelope that
  // still fails against key_.
  std::string Envelope(const testsupport::Ed25519Key& key) const {
    const std::string manifest = Encode(recipe_);
    return Encode(compilerstore::Envelope{manifest, key.Sign(manifest), KeyId(key.PublicPEM())});
  }
  std::string Release() const { return tmp_.Join("release"); }
  std::string ArchivePath(size_t i) const {
    return Release() + "/components/" + recipe_.components[i].digest + ".tar.gz";
  }
  base::Result<Installation> Import(const std::string& path) const {
    return store_.ImportRelease(ctx_, path, key_.PublicPEM(), recipe_.digest);
  }

  testsupport::Ed25519Key key_;
  Recipe recipe_;
};

TEST_F(ReleaseTest, ImportsAndThenReusesWhatTheStoreHolds) {
  auto first = Import(Release());
  ASSERT_THAT(first, IsOk());
  // The first import receives every component and installs under the catalog at the recipe digest.
  EXPECT_FALSE(first->existing);
  EXPECT_EQ(first->directory, store_.Catalog + "/" + recipe_.digest);
  EXPECT_EQ(Listing("components").size(), recipe_.components.size());
  for (const Component& c : recipe_.components) {
    EXPECT_EQ(ArchiveOf(c), ReadAll(Release() + "/components/" + c.digest + ".tar.gz"));
  }
  // The archives of stored components are not read: only their sizes are checked.
  for (size_t i = 0; i < recipe_.components.size(); ++i) {
    std::ofstream(ArchivePath(i), std::ios::binary | std::ios::trunc)
        << std::string(static_cast<size_t>(recipe_.components[i].bytes), 'x');
  }
  // The archives now hold only 'x' bytes of the right sizes, yet the import succeeds and reports
  // the installation as existing.
  auto again = Import(Release());
  ASSERT_THAT(again, IsOk());
  EXPECT_TRUE(again->existing);
}

TEST_F(ReleaseTest, RefusesPathsThatAreNotCanonicalOrPassThroughLinks) {
  // One link names the release folder itself. The other sits above it, so "parent/up/release"
  // passes through a linked ancestor.
  fs::create_directory_symlink(Release(), tmp_.Join("linked"));
  fs::create_directory(tmp_.Join("parent"));
  fs::create_directory_symlink(tmp_.path(), tmp_.Join("parent/up"));
  tmp_.WriteFile("plain", "x");
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {Release() + "/", kErrReleaseCanonical},
      {tmp_.path() + "//release", kErrReleaseCanonical},
      {tmp_.Join("parent/../release"), kErrReleaseCanonical},
      {"release", kErrReleaseCanonical},
      {tmp_.Join("linked"), kErrReleaseReparse},
      {tmp_.Join("parent/up/release"), kErrReleaseReparse},
      {tmp_.Join("plain"), kErrReleaseRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(Import(c.path), FailsWith(c.message));
  }
  // No refused path got far enough to receive an archive.
  EXPECT_TRUE(Listing("components").empty());
  EXPECT_THAT(store_.ImportRelease(ctx_, Release(), key_.PublicPEM(), "ABC"),
              FailsWith(kErrReleaseDigest));
}

TEST_F(ReleaseTest, RefusesAFolderThatIsNotExactlyTheRecipes) {
  const std::string first = ArchivePath(0);
  const std::string moved = tmp_.Join("moved.tar.gz");
  struct Case {
    const char* name;
    std::function<void()> change, undo;
    const char* message;
  };
  const Case cases[] = {
      {"a third entry", [&] { tmp_.WriteFile("release/notes.txt", "x"); },
       [&] { fs::remove(Release() + "/notes.txt"); }, kErrReleaseTop},
      {"Components in other case",
       [&] { fs::rename(Release() + "/components", Release() + "/Components"); },
       [&] { fs::rename(Release() + "/Components", Release() + "/components"); }, kErrReleaseInput},
      {"components a link",
       [&] {
         // The top still holds the two right names, but components is now a link.
         fs::rename(Release() + "/components", tmp_.Join("real"));
         fs::create_directory_symlink(tmp_.Join("real"), Release() + "/components");
       },
       [&] {
         fs::remove(Release() + "/components");
         fs::rename(tmp_.Join("real"), Release() + "/components");
       },
       kErrReleaseComponents},
      {"an archive fewer", [&] { fs::rename(first, moved); }, [&] { fs::rename(moved, first); },
       kErrReleaseSet},
      {"an extra file", [&] { tmp_.WriteFile("release/components/extra", "x"); },
       [&] { fs::remove(Release() + "/components/extra"); }, kErrReleaseSet},
      {"a stray name", [&] { fs::rename(first, Release() + "/components/x.tar.gz"); },
       [&] { fs::rename(Release() + "/components/x.tar.gz", first); }, kErrReleaseFile},
      {"one byte short",
       [&] { fs::resize_file(first, static_cast<uintmax_t>(recipe_.components[0].bytes - 1)); },
       [] {}, kErrReleaseFile},
  };
  // Each case breaks the folder, imports, then undoes the change. "one byte short" has no undo and
  // must stay last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_THAT(Import(Release()), FailsWith(c.message));
    c.undo();
  }
  // No refused import received or installed anything.
  EXPECT_TRUE(Listing("components").empty());
  EXPECT_TRUE(fs::is_empty(store_.Catalog));
}

TEST_F(ReleaseTest, RefusesAnotherSignerOrCompiler) {
  testsupport::Ed25519Key other;
  tmp_.WriteFile("release/release.json", Envelope(other));
  EXPECT_THAT(Import(Release()), FailsWith(kErrSignature));
  // The valid envelope is restored, so the refusal comes only from SHA("other") differing from
  // recipe_.digest.
  tmp_.WriteFile("release/release.json", Envelope(key_));
  EXPECT_THAT(store_.ImportRelease(ctx_, Release(), key_.PublicPEM(), SHA("other")),
              FailsWith(kErrOtherCompiler));
}

}  // namespace
}  // namespace compilerstore
