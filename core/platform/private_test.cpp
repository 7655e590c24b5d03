/*
 * Exercises the private-folder and private-handle checks on real folders and files made in a
 * temporary folder. Each test builds entries with chosen modes, runs the call, then reads the
 * result back through stat and compares the permission bits masked with 07777, plus the change
 * time where nothing may be rewritten. Cases that need a file owned by someone else depend on
 * chown, so they are skipped when the process cannot give files away. The swap test holds an
 * O_PATH handle across a rename and a symlink to show that the handle, not the path, decides which
 * folder is changed.
 */
#include "core/platform/private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/platform/file.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

namespace fs = std::filesystem;

// Another account's uid, for files the current user does not own; only root can hand them out.
constexpr uid_t kStranger = 54321;

// Errors are ignored on purpose: a failed stat leaves the zeroed struct, so a later mode
// comparison fails against 0 instead of reading garbage.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST(ProtectPrivateDirectory, LeavesAPrivateFolderUntouched) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.Join("private");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  struct stat before = StatOf(dir);
  // A chmod, even to the same mode, moves the change time; make sure it would be seen.
  ::usleep(20000);
  ASSERT_THAT(ProtectPrivateDirectory(dir), IsOk());
  struct stat after = StatOf(dir);
  EXPECT_EQ(after.st_mode & 07777, 0700u);
  // Equal change times show that no chmod ran, because SameProtectedMode returned early for a 0700
  // folder owned by us.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(ProtectPrivateDirectory, FixesOtherModes) {
  testsupport::TempDir tmp;
  // Each mode differs from 0700 somewhere: group or other bits, a missing owner bit (0500), or the
  // setgid (02700) and sticky (01700) bits, which the 07777 mask counts, so every one must be
  // rewritten.
  const mode_t modes[] = {0755, 0750, 0701, 0500, 0770, 02700, 01700};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    std::string name("d");
    name += std::to_string(mode);
    const std::string dir = tmp.Join(name);
    // Made as 0700 and then chmod'ed, because the mode given to mkdir is filtered by the umask.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    ASSERT_THAT(ProtectPrivateDirectory(dir), IsOk());
    EXPECT_EQ(StatOf(dir).st_mode & 07777, 0700u);
  }
}

TEST(ProtectPrivateDirectory, RefusesMissingFileAndForeignFolder) {
  testsupport::TempDir tmp;
  auto missing = ProtectPrivateDirectory(tmp.Join("missing"));
  // The O_PATH open fails first, and FailSys passes its errno through.
  EXPECT_THAT(missing, FailsWithErrno(ENOENT));
  tmp.WriteFile("file", "x");
  auto file = ProtectPrivateDirectory(tmp.Join("file"));
  // Opening a regular file with O_DIRECTORY fails in the open itself with ENOTDIR.
  EXPECT_THAT(file, FailsWithErrno(ENOTDIR));

  const std::string dir = tmp.Join("foreign");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Only a privileged process can hand a folder to kStranger; elsewhere the rest of the test is
  // skipped rather than failed.
  if (::chown(dir.c_str(), kStranger, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  auto foreign = ProtectPrivateDirectory(dir);
  EXPECT_THAT(foreign, FailsWith(kPrivateDirectoryOwner));
  // The owner check comes before chmod, so the foreign folder keeps 0755.
  EXPECT_EQ(StatOf(dir).st_mode & 07777, 0755u);
}

// Once a handle is open on the folder, swapping a link in at its path changes nothing: the
// folder held is the one protected, and the link's target is left as it was.
TEST(ProtectPrivateDirectory, ThroughAHandleAfterTheFolderWasSwapped) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.Join("store"), moved = tmp.Join("moved"), other = tmp.Join("other");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
  // The handle pins the folder itself; the rename and symlink below change only what the name
  // store refers to.
  File handle(::open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(handle.valid());
  fs::rename(dir, moved);
  fs::create_directory_symlink(other, dir);
  ASSERT_THAT(ProtectPrivateDirectoryHandle(handle.fd(), dir), IsOk());
  // moved is the original folder under its new name, and it got 0700 through /proc/self/fd.
  EXPECT_EQ(StatOf(moved).st_mode & 07777, 0700u);
  EXPECT_EQ(StatOf(other).st_mode & 07777, 0755u);
  // By path, the link itself is refused.
  auto by_path = ProtectPrivateDirectory(dir);
  // The open in ProtectPrivateDirectory neither follows the link nor accepts a non-folder, so it
  // fails before anything is changed.
  ASSERT_FALSE(by_path);
  EXPECT_EQ(StatOf(other).st_mode & 07777, 0755u);
  // A handle on anything but a folder is refused.
  tmp.WriteFile("file", "x");
  File file(::open(tmp.Join("file").c_str(), O_PATH | O_CLOEXEC));
  // An O_PATH handle on a regular file passes fstat, then the S_ISDIR test rejects it with
  // ENOTDIR.
  EXPECT_THAT(ProtectPrivateDirectoryHandle(file.fd(), tmp.Join("file")), FailsWithErrno(ENOTDIR));
}

TEST(CheckPrivateHandle, Table) {
  testsupport::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Join("dir700").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.Join("dir755").c_str(), 0755), 0);
  ::chmod(tmp.Join("dir755").c_str(), 0755);
  for (auto [name, mode] :
       {std::pair{"f600", 0600}, {"f400", 0400}, {"f644", 0644}, {"f604", 0604}, {"f620", 0620}}) {
    tmp.WriteFile(name, "x");
    ::chmod(tmp.Join(name).c_str(), static_cast<mode_t>(mode));
  }
  ::mkfifo(tmp.Join("fifo").c_str(), 0600);
  // Only root can create the stranger file; without it the loop skips that case.
  const bool can_chown = ::geteuid() == 0;
  if (can_chown) {
    tmp.WriteFile("stranger", "x");
    ::chmod(tmp.Join("stranger").c_str(), 0600);
    ::chown(tmp.Join("stranger").c_str(), kStranger, static_cast<gid_t>(-1));
  }

  struct Case {
    const char* name;
    bool directory;
    std::string_view want;  // "" when accepted
  };
  // dir700 asked for as a file and f600 asked for as a folder show that the type is checked
  // against the kind requested; the fifo is neither kind.
  const Case cases[] = {
      {"f600", false, ""},
      {"f400", false, ""},
      {"dir700", true, ""},
      {"f644", false, kPrivateOpenAccess},
      {"f604", false, kPrivateOpenAccess},
      {"f620", false, kPrivateOpenAccess},
      {"dir755", true, kPrivateOpenAccess},
      {"dir700", false, kPrivateWrongType},
      {"f600", true, kPrivateWrongType},
      {"fifo", false, kPrivateWrongType},
      {"stranger", false, kPrivateWrongOwner},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.name) == "stranger" && !can_chown) continue;
    SCOPED_TRACE(std::string(c.name) + (c.directory ? " as folder" : " as file"));
    // O_NONBLOCK lets the FIFO open for reading with no writer, and O_RDONLY opens folders too.
    File f(::open(tmp.Join(c.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    auto st = checkPrivateHandle(f.fd(), c.directory);
    if (c.want.empty()) {
      EXPECT_THAT(st, IsOk());
    } else {
      EXPECT_THAT(st, FailsWith(c.want));
    }
  }
  // fstat on -1 fails, which checkPrivateHandle reports as the wrong-type failure rather than a
  // system error.
  EXPECT_FALSE(checkPrivateHandle(-1, false));
}

}  // namespace
}  // namespace platform
