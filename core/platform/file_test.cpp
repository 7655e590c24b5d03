#include "core/platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

TEST(File, OwnsAndClosesItsDescriptor) {
  testsupport::TempDir tmp;
  File f(::open(tmp.Join("x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(f.valid());
  const int fd = f.fd();
  std::string big(1 << 20, 'z');
  ASSERT_TRUE(WriteAll(f.fd(), big));
  ASSERT_TRUE(SyncFd(f.fd()));

  File moved(std::move(f));
  EXPECT_FALSE(f.valid());
  EXPECT_EQ(moved.fd(), fd);
  ASSERT_TRUE(moved.Close());
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_TRUE(moved.Close());  // Nothing left to close.
  EXPECT_EQ(tmp.ReadFile("x"), big);

  auto bad = WriteAll(-1, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sys, EBADF);
}

}  // namespace
}  // namespace platform
