#include "core/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

TEST(FolderOf, Table) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"a/b/c", "a/b"}, {"/a/b", "/a"}, {"/a", "/"},   {"/", "/"},    {"//", "/"},
      {"name", "."},    {"", "."},      {"a//b", "a"}, {"a/b/", "a"}, {"//x", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
  }
}

TEST(MkdirAll, CreatesChainWithExactModeAndAcceptsExisting) {
  testsupport::TempDir tmp;
  ASSERT_TRUE(SyncFolder(tmp.path()));
  mode_t old_mask = ::umask(0077);
  auto made = MkdirAll(tmp.Join("a/b/c"), 0750);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().What();
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(d);
    struct stat st;
    ASSERT_EQ(::stat(tmp.Join(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
  EXPECT_TRUE(MkdirAll(tmp.Join("a/b"), 0700));
  tmp.WriteFile("file", "x");
  auto blocked = MkdirAll(tmp.Join("file/sub"), 0700);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().sys, ENOTDIR);
}

}  // namespace
}  // namespace platform
