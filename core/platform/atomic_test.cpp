/*
 * Tests AtomicWrite and AtomicJSON in a temporary folder: replacement with the requested mode and
 * owner, creation of missing folders as 0700, failures that keep the old content and leave no
 * temporary file, and indented JSON with HTML escapes. Leftovers scans only the given folder, not
 * below it, since the temporary file is created beside its target.
 */
#include "core/platform/atomic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include "core/json/value.h"
#include "gtest/gtest.h"
#include "tests/support/fsize_limit.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using testsupport::FailsWithErrno;
using testsupport::IsOk;

namespace fs = std::filesystem;

// Names in `dir` that start with the temporary prefix.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(kAtomicTempPrefix)) out.push_back(name);
  }
  return out;
}

// Returns 0 for a missing path, so a missing file shows up as a failed mode comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesContentAndAppliesMode) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Join("state.json");
  tmp.WriteFile("state.json", "old content that is longer");
  ::chmod(path.c_str(), 0644);
  struct Case {
    mode_t mode;
    std::string data;
  };
  const Case cases[] = {{0600, "private"}, {0644, "shared"}, {0600, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_THAT(AtomicWrite(path, c.data, c.mode), IsOk());
    EXPECT_EQ(tmp.ReadFile("state.json"), c.data);
    EXPECT_EQ(ModeOf(path), c.mode);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // protectAtomicFile makes a private file belong to the effective user.
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
}

TEST(AtomicWrite, CreatesMissingFolderChainPrivate) {
  testsupport::TempDir tmp;
  // The three missing levels are each created with exactly 0700, regardless of the umask.
  ASSERT_THAT(AtomicWrite(tmp.Join("a/b/c/record"), "data", 0600), IsOk());
  EXPECT_EQ(tmp.ReadFile("a/b/c/record"), "data");
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(ModeOf(tmp.Join(d)), 0700u);
  }
}

TEST(AtomicWrite, FailureKeepsOldContentAndLeavesNoTemporary) {
  testsupport::TempDir tmp;
  // The target is a folder with content: the rename over it fails after the data is written.
  fs::create_directory(tmp.Join("target"));
  tmp.WriteFile("target/old", "old");
  // The rename onto a non-empty folder fails with EISDIR after the temporary file was written; the
  // temporary file is then unlinked.
  auto st = AtomicWrite(tmp.Join("target"), "new", 0600);
  EXPECT_THAT(st, FailsWithErrno(EISDIR));
  EXPECT_EQ(tmp.ReadFile("target/old"), "old");
  EXPECT_TRUE(Leftovers(tmp.path()).empty());

  // A file where the folder should be: nothing can be created, the file stays.
  tmp.WriteFile("plain", "plain");
  // MkdirAll finds a plain file where a folder is needed and fails with ENOTDIR before any
  // temporary file is created.
  auto nested = AtomicWrite(tmp.Join("plain/record"), "new", 0600);
  EXPECT_THAT(nested, FailsWithErrno(ENOTDIR));
  EXPECT_EQ(tmp.ReadFile("plain"), "plain");
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
}

TEST(AtomicWrite, DataWriteFailureRemovesTemporary) {
  // A file size limit makes the data write itself fail (EFBIG), on any file system and for root.
  testsupport::TempDir tmp;
  tmp.WriteFile("record", "old");
  base::Status st;
  {
    testsupport::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.ok());
    // The limit makes the data write fail with EFBIG; the old record stays and the temporary file
    // is unlinked.
    st = AtomicWrite(tmp.Join("record"), "far more than four bytes", 0600);
  }
  EXPECT_THAT(st, FailsWithErrno(EFBIG));
  EXPECT_EQ(tmp.ReadFile("record"), "old");
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
}

TEST(AtomicJSON, WritesIndentedEscapedWithFinalNewline) {
  testsupport::TempDir tmp;
  json::Value v = json::Value::NewObject();
  v.Obj().Set("b", json::Value::Int(1));
  json::Value list = json::Value::NewArray();
  list.Arr().push_back(json::Value::String("<a&b>"));
  v.Obj().Set("a", list);
  ASSERT_THAT(AtomicJSON(tmp.Join("x.json"), v), IsOk());
  EXPECT_EQ(tmp.ReadFile("x.json"),
            "{\n  \"a\": [\n    \"\\u003ca\\u0026b\\u003e\"\n  ],\n  \"b\": 1\n}\n");
  EXPECT_EQ(ModeOf(tmp.Join("x.json")), 0600u);
}

TEST(AtomicJSON, EncodingFailureWritesNothing) {
  testsupport::TempDir tmp;
  tmp.WriteFile("x.json", "old");
  json::Value v = json::Value::NewObject();
  // Infinity cannot be encoded, so AtomicJSON fails before any file is opened.
  v.Obj().Set("bad", json::Value::Double(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(AtomicJSON(tmp.Join("x.json"), v));
  EXPECT_EQ(tmp.ReadFile("x.json"), "old");
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
}

}  // namespace
}  // namespace platform
