/*
 * Tests the store's Git object functions against the git command line: trees built from flat path
 * maps, blob names, bounded reads of a commit's file, and refusal of a blob whose stored bytes
 * were replaced. The fixture adds a helper that overwrites one loose object file with another's
 * bytes and one that looks up a commit by id. Each test writes through store_ and then checks the
 * result with git or gitBytes.
 */
#include <sys/stat.h>

#include <filesystem>

#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/store.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;

class ObjectsTest : public OpenHistoryTest {
 protected:
  // Puts the stored bytes of object `from` in the place of object `to`, as a disk fault or a
  // tampering hand would.
  void Tamper(const git_oid& to, const git_oid& from) {
    // A loose object lives under a folder named by its first two hex digits, in a file named by
    // the other 38.
    auto path = [&](const git_oid& id) {
      std::string hex = OidHex(id);
      return GitDir() + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
    };
    ::chmod(path(to).c_str(), 0600);
    // Loose objects are written with mode 0400, so the target is made writable before it is
    // overwritten.
    fs::copy_file(path(from), path(to), fs::copy_options::overwrite_existing);
  }

  Commit CommitOf(const git_oid& id) {
    git_commit* c = nullptr;
    EXPECT_EQ(git_commit_lookup(&c, store_->repo(), &id), 0);
    return Commit(c);
  }
};

TEST_F(ObjectsTest, TreesGroupPathsIntoFolders) {
  auto a = store_->gitBlob("a");
  auto c = store_->gitBlob("c");
  ASSERT_TRUE(a && c);
  // The map orders "b.txt" before "b/c" because '.' sorts below '/', so "b/c" and "b/d" are
  // adjacent and gitTree groups them into one subtree "b".
  auto tree = store_->gitTree({{"a", *a}, {"b/c", *c}, {"b/d", *a}, {"b.txt", *a}});
  ASSERT_TRUE(tree) << tree.error().message;
  const std::string ah = OidHex(*a), ch = OidHex(*c);
  auto listing = Git({"ls-tree", "-r", "-t", OidHex(*tree)});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // The output of rev-parse ends in a newline; the first 40 characters are the subtree's hex name.
  auto sub = Git({"rev-parse", OidHex(*tree) + ":b"}).out.substr(0, 40);
  // Git's order: a folder sorts as its name followed by "/", after "b.txt".
  EXPECT_EQ(listing.out, "100644 blob " + ah + "\ta\n" + "100644 blob " + ah + "\tb.txt\n" +
                             "040000 tree " + sub + "\tb\n" + "100644 blob " + ch + "\tb/c\n" +
                             "100644 blob " + ah + "\tb/d\n");

  // Even an empty map writes a tree, and its name must match Git's own.
  auto empty = store_->gitTree({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(OidHex(*empty), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

TEST_F(ObjectsTest, BlobsHaveGitsHashes) {
  auto blob = store_->gitBlob("hello\n");
  ASSERT_TRUE(blob);
  EXPECT_EQ(OidHex(*blob), "ce013625030ba8dba906f756967f9e9ca394464a");
  EXPECT_EQ(Git({"cat-file", "blob", OidHex(*blob)}).out, "hello\n");
}

TEST_F(ObjectsTest, CommitFilesAreReadWithinTheirBounds) {
  const git_oid plain = Plant(*store_, {{"f", std::string(10, 'x')}}, "refs/test/plain");
  const git_oid exec =
      Plant(*store_, {{"f", "x"}}, "refs/test/exec", {}, GIT_FILEMODE_BLOB_EXECUTABLE);
  struct Case {
    const char* name;
    const git_oid* commit;
    const char* path;
    uint64_t limit;
    const char* want;  // nullptr: the bytes are read
  };
  // gitBytes refuses only a size above the limit, so 10 bytes pass at limit 10 and fail at 9. An
  // executable entry is refused by its file mode before its header is read.
  const Case cases[] = {
      {"exactly at the limit", &plain, "f", 10, nullptr},
      {"one byte over", &plain, "f", 9, kInvalidGitFile},
      {"executable", &exec, "f", 100, kInvalidGitFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Commit commit = CommitOf(*c.commit);
    auto bytes = store_->gitBytes(commit.get(), c.path, c.limit);
    if (c.want == nullptr) {
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(*bytes, std::string(10, 'x'));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message, c.want);
    }
  }
  Commit commit = CommitOf(plain);
  // The test expects a failed path lookup to report kNotFound.
  auto missing = store_->gitBytes(commit.get(), "nope", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, base::Code::kNotFound);
}

TEST_F(ObjectsTest, AlteredBlobsAreRefused) {
  const git_oid id = Plant(*store_, {{"f", "original"}}, "refs/test/one");
  auto other = store_->gitBlob("altered!");
  ASSERT_TRUE(other);
  Commit commit = CommitOf(id);
  const std::string blob_hex = Git({"rev-parse", OidHex(id) + ":f"}).out.substr(0, 40);
  git_oid blob;
  ASSERT_EQ(git_oid_fromstr(&blob, blob_hex.c_str()), 0);
  // "original" and "altered!" are both 8 bytes, so the header's type and size checks pass and only
  // the hash verification in git_blob_lookup catches the swap.
  Tamper(blob, *other);
  auto bytes = store_->gitBytes(commit.get(), "f", 100);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, kCorruptGitBlob);
}

}  // namespace
}  // namespace projecthistory
