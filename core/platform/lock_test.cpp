#include "core/platform/lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/file.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using testing::AnyOf;
using testsupport::FailsWithCode;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

File OpenLock(const std::string& path) {
  return File(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

// A second open of the same file in the same process is refused while the first holds the lock,
// and takes it once the first is closed: the lock belongs to the open, not to the process.
TEST(TryLockFirstByte, HeldAgainstEveryOtherOpen) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Join("owner.lock");
  File first = OpenLock(path);
  File second = OpenLock(path);
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_THAT(TryLockFirstByte(first.fd()), IsOk());
  // Locking again through the owning open is fine.
  EXPECT_THAT(TryLockFirstByte(first.fd()), IsOk());
  auto refused = TryLockFirstByte(second.fd());
  EXPECT_THAT(refused, AnyOf(FailsWithErrno(EAGAIN), FailsWithErrno(EACCES)));
  EXPECT_THAT(refused, FailsWithCode(base::Code::kConflict));

  // Closing an unrelated descriptor of the same file keeps the lock (a classic lock would go).
  {
    File third = OpenLock(path);
    ASSERT_TRUE(third.valid());
  }
  EXPECT_FALSE(TryLockFirstByte(second.fd()));

  ASSERT_THAT(first.Close(), IsOk());
  EXPECT_THAT(TryLockFirstByte(second.fd()), IsOk());
}

TEST(TryLockFirstByte, HeldAgainstAnotherProcess) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Join("owner.lock");
  File mine = OpenLock(path);
  ASSERT_THAT(TryLockFirstByte(mine.fd()), IsOk());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && !TryLockFirstByte(fd) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Shared holders admit each other and keep out an exclusive one, which keeps out everyone.
TEST(TryLockFirstByte, SharedAndExclusiveModes) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Join("use.lock");
  File a = OpenLock(path), b = OpenLock(path), c = OpenLock(path);
  ASSERT_TRUE(TryLockFirstByte(a.fd(), LockMode::kShared));
  ASSERT_TRUE(TryLockFirstByte(b.fd(), LockMode::kShared));
  auto exclusive = TryLockFirstByte(c.fd(), LockMode::kExclusive);
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().code, base::Code::kConflict);
  ASSERT_TRUE(a.Close());
  ASSERT_TRUE(b.Close());
  ASSERT_TRUE(TryLockFirstByte(c.fd(), LockMode::kExclusive));
  File d = OpenLock(path);
  EXPECT_EQ(TryLockFirstByte(d.fd(), LockMode::kShared).error().code, base::Code::kConflict);
}

// A failure that is not a held lock keeps its own errno and kind.
TEST(TryLockFirstByte, OtherFailuresAreNoConflict) {
  testsupport::TempDir tmp;
  tmp.WriteFile("read-only", "");
  File ro(::open(tmp.Join("read-only").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(ro.valid());
  auto refused = TryLockFirstByte(ro.fd(), LockMode::kExclusive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sys, EBADF);
  EXPECT_NE(refused.error().code, base::Code::kConflict);
  EXPECT_EQ(TryLockFirstByte(-1).error().sys, EBADF);
}

TEST(TryLockFirstByte, OnlyTheFirstByte) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Join("owner.lock");
  File first = OpenLock(path);
  File second = OpenLock(path);
  ASSERT_THAT(TryLockFirstByte(first.fd()), IsOk());
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  EXPECT_EQ(::fcntl(second.fd(), F_OFD_SETLK, &fl), 0);
}

}  // namespace
}  // namespace platform
