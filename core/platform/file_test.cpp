/*
 * Tests for the descriptor-owning File, for FolderOf, MkdirAll and ReadUpTo, all run against real
 * files in a fresh temporary directory. The File test checks that a move hands over the descriptor
 * and that Close releases it and can safely be called twice. FolderOf runs through a table of
 * paths. MkdirAll is checked for the exact mode under a restrictive umask. ReadUpTo reads each
 * size limit from both a regular file and a pipe fed by a second thread.
 */
#include "core/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using testsupport::FailsWithErrno;
using testsupport::IsOk;

TEST(File, OwnsAndClosesItsDescriptor) {
  testsupport::TempDir tmp;
  File f(::open(tmp.Join("x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(f.valid());
  const int fd = f.fd();
  // A 1 MiB payload, read back after the close and compared byte for byte with what was written.
  std::string big(1 << 20, 'z');
  ASSERT_THAT(WriteAll(f.fd(), big), IsOk());
  ASSERT_THAT(SyncFd(f.fd()), IsOk());

  File moved(std::move(f));
  EXPECT_FALSE(f.valid());
  EXPECT_EQ(moved.fd(), fd);
  ASSERT_THAT(moved.Close(), IsOk());
  EXPECT_FALSE(moved.valid());
  // F_GETFD on a descriptor number that is no longer open fails with -1, so this shows that Close
  // really released it.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_THAT(moved.Close(), IsOk());  // Nothing left to close.
  EXPECT_EQ(tmp.ReadFile("x"), big);

  // A failed WriteAll keeps the errno of the failing call in its status.
  auto bad = WriteAll(-1, "x");
  EXPECT_THAT(bad, FailsWithErrno(EBADF));
}

TEST(FolderOf, Table) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // Repeated slashes collapse and a trailing slash is ignored, so "a//b" and "a/b/" both give "a".
  // A name with no slash, and the empty path, give ".", and the root stays "/".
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
  ASSERT_THAT(SyncFolder(tmp.path()), IsOk());
  // A umask of 0077 would strip the group bits from 0750, so finding exactly 0750 below shows that
  // MkdirAll sets the mode whatever the umask is.
  mode_t old_mask = ::umask(0077);
  auto made = MkdirAll(tmp.Join("a/b/c"), 0750);
  ::umask(old_mask);
  ASSERT_THAT(made, IsOk());
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(d);
    struct stat st;
    ASSERT_EQ(::stat(tmp.Join(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
  // Asking for a directory that already exists succeeds.
  EXPECT_THAT(MkdirAll(tmp.Join("a/b"), 0700), IsOk());
  tmp.WriteFile("file", "x");
  // A regular file in the middle of the path fails with ENOTDIR instead of being replaced.
  auto blocked = MkdirAll(tmp.Join("file/sub"), 0700);
  EXPECT_THAT(blocked, FailsWithErrno(ENOTDIR));
}

// A regular file comes in reads sized by the file, a pipe in growing chunks; both stop at `max`
// and keep the spare capacity asked for past the end.
TEST(ReadUpTo, WholeFilesAndPipesWithinTheLimit) {
  testsupport::TempDir tmp;
  std::string data(200000, '\0');
  // The bytes vary with their position, so a chunk that is misplaced or repeated would not compare
  // equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // The temporary File closes the write descriptor at the end of this full statement.
  ASSERT_THAT(WriteAll(File(::open(tmp.Join("f").c_str(), O_WRONLY | O_CREAT, 0600)).fd(), data),
              IsOk());
  struct Case {
    uint64_t max;
    size_t spare, want;
  };
  // The limits sit above the data size, exactly on it, one byte short of it, far below it, and at
  // zero with no spare room.
  const Case cases[] = {{1 << 20, 0, data.size()},
                        {1 << 20, 64, data.size()},
                        {data.size(), 64, data.size()},
                        {data.size() - 1, 64, data.size() - 1},
                        {100, 64, 100},
                        {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max) + "+" + std::to_string(c.spare));
    File f(::open(tmp.Join("f").c_str(), O_RDONLY));
    auto got = ReadUpTo(f.fd(), c.max, c.spare);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, data.substr(0, c.want));
    EXPECT_GE(got->capacity() - got->size(), c.spare);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    File in(fds[0]), out(fds[1]);
    // A pipe buffer holds less than 200000 bytes, so the writer must run on its own thread, or it
    // would block before ReadUpTo started.
    std::thread writer([&] {
      (void)WriteAll(out.fd(), data);
      (void)out.Close();
    });
    // ReadUpTo sees end of file only after the writer closes `out`; with a smaller `max` it
    // returns early and leaves the rest in the pipe.
    auto piped = ReadUpTo(in.fd(), c.max, c.spare);
    char rest[4096];  // what the limit left in the pipe, so that the writer can finish
    while (::read(in.fd(), rest, sizeof rest) > 0) {
    }
    // The join comes only after the pipe is drained, because until then the writer may still be
    // blocked on a full pipe.
    writer.join();
    ASSERT_THAT(piped, IsOk());
    EXPECT_EQ(*piped, data.substr(0, c.want));
    EXPECT_GE(piped->capacity() - piped->size(), c.spare);
  }
}

}  // namespace
}  // namespace platform
