/*
 * Checks the single-instance lock file. The first CreateLockFile holds the lock with mode 0600,
 * and a second attempt while it is open fails with kConflict and leaves the file in place. Files
 * open to others and symbolic links are refused.
 */
#include "core/singleinstance/singleinstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace singleinstance {
namespace {

TEST(CreateLockFile, OneHolderAtATimeAndTheFileStays) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Join("launcher.lock");
  auto first = CreateLockFile(path);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = CreateLockFile(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, base::Code::kConflict);
  EXPECT_TRUE(std::filesystem::exists(path));
  // Closing drops the lock without removing the file, so the next attempt succeeds.
  first->Close().value();
  EXPECT_TRUE(CreateLockFile(path).has_value());
}

TEST(CreateLockFile, RefusesLinksAndSharedFiles) {
  testsupport::TempDir tmp;
  tmp.WriteFile("shared.lock", "");
  ::chmod(tmp.Join("shared.lock").c_str(), 0644);
  EXPECT_FALSE(CreateLockFile(tmp.Join("shared.lock")).has_value());
  tmp.WriteFile("target", "");
  std::filesystem::create_symlink(tmp.Join("target"), tmp.Join("link.lock"));
  EXPECT_FALSE(CreateLockFile(tmp.Join("link.lock")).has_value());
}

}  // namespace
}  // namespace singleinstance
