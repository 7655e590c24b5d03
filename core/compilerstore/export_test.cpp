/*
 * Tests the export of an indexed compiler tree as one gzip-compressed tar file. The fixture writes
 * a generated tree, Indexed indexes it into store_, and ExportLegacyPayload writes the file.
 * Members reads the file back with the project's gzip and tar readers to check names, types, modes
 * and order. The tests also check that an unpacked export re-indexes to the same recipe and
 * digest, that a failure leaves no file, and that an existing file is not replaced.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "core/platform/file.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;

struct Member {
  archive::TarHeader header;
  std::string content;
};

// The members of the gzip-compressed tar file at `path`.
std::vector<Member> Members(const std::string& path) {
  std::vector<Member> out;
  // The whole file is decompressed in memory with a bound of 1 << 30 bytes; a failure is recorded
  // and yields no members.
  auto bytes = archive::Gunzip(testsupport::ReadWholeFile(path), 1 << 30);
  EXPECT_TRUE(bytes) << bytes.error().message;
  if (!bytes) return out;
  archive::TarReader tar(testing::StringReader(*bytes));
  for (;;) {
    auto next = tar.Next();
    EXPECT_TRUE(next) << next.error().message;
    // Next yields an empty value at the end of the archive; an error also ends the walk once
    // recorded.
    if (!next || !*next) return out;
    std::string content;
    EXPECT_TRUE(base::ReadUpTo(tar.Content(), 1 << 30, content));
    out.push_back({**next, std::move(content)});
  }
}

class ExportTest : public testing::StoreFixture {
 protected:
  ExportTest() {
    tree_.sources = testsupport::GeneratedSources(20, 4, 3, 500, 5, 2);
    tree_.baseImages = {{"mysql.image.tar", "mysql image"}};
    testsupport::WriteCompilerTree(tmp_.Join("original"), tree_);
  }

  base::Result<Recipe> Indexed() { return store_.Index(ctx_, tmp_.Join("original")); }

  testsupport::CompilerTree tree_;
};

TEST_F(ExportTest, EveryFileInOneNameOrder) {
  auto r = Indexed();
  ASSERT_THAT(r, IsOk());
  const std::string out = tmp_.Join("capsule.tar.gz");
  ASSERT_THAT(store_.ExportLegacyPayload(ctx_, *r, out), IsOk());
  // The export is created readable and writable by its owner only.
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const auto members = Members(out);
  ASSERT_EQ(members.size(), 20u + 2 + 3);
  std::vector<std::string> names;
  for (const Member& m : members) {
    names.push_back(m.header.name);
    EXPECT_EQ(m.header.type, archive::kTypeRegular);
    EXPECT_EQ(m.header.mode, 0644);
  }
  // Members come in byte order of their names, and the loop above requires each to be a regular
  // file at mode 0644.
  EXPECT_TRUE(std::ranges::is_sorted(names));
  EXPECT_EQ(names.front(), "mysql.image.tar");
  EXPECT_EQ(names[1], "source-digests.json");
  EXPECT_EQ(names.back(), "toolchain.json");
  EXPECT_EQ(members.back().content, testsupport::ToolchainJson(tree_));
  // The gzip header carries no name and no time.
  const std::string gz = testsupport::ReadWholeFile(out);
  EXPECT_EQ(gz.substr(3, 5), std::string("\0\0\0\0\0", 5));
}

TEST_F(ExportTest, UnpackedExportIndexesToTheSameCompiler) {
  auto r = Indexed();
  ASSERT_THAT(r, IsOk());
  const std::string out = tmp_.Join("capsule.tar.gz");
  ASSERT_THAT(store_.ExportLegacyPayload(ctx_, *r, out), IsOk());

  // With the system's tar program.
  fs::create_directories(tmp_.Join("by-tar"));
  // The system tar must be able to unpack the export; the paths are quoted for the shell.
  const std::string command = "tar -xzf '" + out + "' -C '" + tmp_.Join("by-tar") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // With our reader.
  for (const Member& m : Members(out)) {
    const fs::path file = tmp_.Join("by-reader/" + m.header.name);
    fs::create_directories(file.parent_path());
    tmp_.WriteFile("by-reader/" + m.header.name, m.content);
  }
  for (const char* dir : {"by-tar", "by-reader"}) {
    SCOPED_TRACE(dir);
    auto again = store_.Index(ctx_, tmp_.Join(dir));
    ASSERT_THAT(again, IsOk());
    // Re-indexing the unpacked files must give a recipe that encodes byte for byte like the
    // original.
    EXPECT_EQ(Encode(*again), Encode(*r));
    // A fresh store with its own folder must reach the same digest, so the digest comes from the
    // files alone.
    auto fresh = New(tmp_.Join(std::string("store-") + dir), tmp_.Join("catalog"));
    ASSERT_THAT(fresh, IsOk());
    auto other = fresh->Index(ctx_, tmp_.Join(dir));
    ASSERT_THAT(other, IsOk());
    EXPECT_EQ(other->digest, r->digest);
  }
}

TEST_F(ExportTest, FailuresLeaveNoFile) {
  auto r = Indexed();
  ASSERT_THAT(r, IsOk());
  const std::string out = tmp_.Join("capsule.tar.gz");

  Recipe overlapping = *r;
  // The two names differ only in letter case, and the test expects the export to reject them as
  // duplicates.
  overlapping.components.push_back(Publish("sources/a", {{"source/A.txt", "a"}}));
  overlapping.components.push_back(Publish("sources/b", {{"source/a.txt", "a"}}));
  EXPECT_THAT(store_.ExportLegacyPayload(ctx_, overlapping, out), FailsWith(kErrDuplicateExport));
  EXPECT_FALSE(fs::exists(out));

  const auto& f = tree_.sources[3];
  const std::string blob = "store/" + blobName(SHA(f.content), false);
  // The blob is made writable first so the test can overwrite it.
  fs::permissions(tmp_.Join(blob), fs::perms::owner_write, fs::perm_options::add);
  std::string altered = f.content;
  // Flipping the lowest bit of the last byte changes the content's SHA-256, which the export must
  // detect when it reads the blob.
  altered.back() ^= 1;
  tmp_.WriteFile(blob, altered);
  EXPECT_THAT(
      store_.ExportLegacyPayload(ctx_, *r, out),
      FailsWith(::testing::StartsWith("immutable compiler input changed: source/" + f.name)));
  EXPECT_FALSE(fs::exists(out));

  Recipe invalid = *r;
  // A kind other than the recipe's own makes the recipe invalid, and no file may be written.
  invalid.kind = "other";
  EXPECT_THAT(store_.ExportLegacyPayload(ctx_, invalid, out), FailsWith(kErrInvalidRecipe));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ExportTest, AnExistingFileIsLeftAlone) {
  auto r = Indexed();
  ASSERT_THAT(r, IsOk());
  tmp_.WriteFile("capsule.tar.gz", "mine");
  // The export creates its file exclusively, so an existing file makes it fail with EEXIST and
  // keeps its contents.
  EXPECT_THAT(store_.ExportLegacyPayload(ctx_, *r, tmp_.Join("capsule.tar.gz")),
              testsupport::FailsWithErrno(EEXIST));
  EXPECT_EQ(tmp_.ReadFile("capsule.tar.gz"), "mine");
}

}  // namespace
}  // namespace compilerstore
