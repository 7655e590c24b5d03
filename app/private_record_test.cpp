/*
 * Tests privateRecord against a RootFixture folder: a read exactly at the limit, refusal of
 * anything that is not a regular file within the limit, ENOENT for a missing name, refusal of a
 * name leaving the folder, and the owner-only check on permission bits.
 */
#include "app/private_record.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/platform/private.h"
#include "gtest/gtest.h"
#include "tests/support/root_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using PrivateRecordTest = testsupport::RootFixture;

TEST_F(PrivateRecordTest, BoundedRegularFilesOnly) {
  tmp_.WriteFile(InStore("ten"), "0123456789");
  // The limit is inclusive: 10 bytes pass a limit of 10, and the read of cap + 1 = 11 bytes
  // returns only 10.
  auto r = privateRecord(root(), "ten", 10);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "0123456789");

  fs::create_directories(tmp_.Join(InStore("dir")));
  fs::create_symlink(tmp_.Join(InStore("ten")), tmp_.Join(InStore("link")));
  ASSERT_EQ(::mkfifo(tmp_.Join(InStore("fifo")).c_str(), 0600), 0);
  struct Case {
    std::string name;
    int64_t limit;
    std::string error;
  } cases[] = {
      {"ten", 9, kErrBoundedPrivateRecord},
      {"dir", 100, kErrBoundedPrivateRecord},
      {"link", 100, kErrBoundedPrivateRecord},
      {"fifo", 100, kErrBoundedPrivateRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = privateRecord(root(), c.name, c.limit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
  auto missing = privateRecord(root(), "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_FALSE(privateRecord(root(), "../escape", 10));
}

TEST_F(PrivateRecordTest, OwnerOnlyAccess) {
  tmp_.WriteFile(InStore("key"), "k");
  // 0640 lets the group read, so kOwnerOnly fails with kPrivateOpenAccess while the default kAny
  // still reads the file.
  ASSERT_EQ(::chmod(tmp_.Join(InStore("key")).c_str(), 0640), 0);
  auto r = privateRecord(root(), "key", 10, RecordAccess::kOwnerOnly);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, platform::kPrivateOpenAccess);
  EXPECT_TRUE(privateRecord(root(), "key", 10));
  ASSERT_EQ(::chmod(tmp_.Join(InStore("key")).c_str(), 0600), 0);
  EXPECT_TRUE(privateRecord(root(), "key", 10, RecordAccess::kOwnerOnly));
}

}  // namespace
}  // namespace app
