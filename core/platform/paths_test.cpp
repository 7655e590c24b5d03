/*
 * Tests root selection in UserPaths against a controlled environment, the lexical CleanPath, and
 * the folders and modes Initialize leaves on disk. The PathsEnv fixture saves the four variables
 * UserPaths reads and restores them after each test, so table cases can set and unset them freely.
 * The Initialize tests work under a given root inside a temporary folder and set the umask around
 * the call to show which modes come from the code.
 */
#include "core/platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using testing::HasSubstr;
using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

// Sets the variables the default root depends on for one test and restores them afterwards.
class PathsEnv : public ::testing::Test {
 protected:
  // The variables UserPaths reads.
  static constexpr const char* kVars[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME", "TMPDIR"};

  PathsEnv() {
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (const char* v = std::getenv(kVars[i])) saved_[i] = v;
    }
  }
  ~PathsEnv() override {
    for (size_t i = 0; i < std::size(kVars); ++i) {
      Set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
  }

  // Sets `name` to `value`, or unsets it when `value` is null.
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  // optional tells an unset variable from an empty one, so the destructor unsets what was unset
  // instead of leaving it empty.
  std::optional<std::string> saved_[std::size(kVars)];
};

TEST_F(PathsEnv, UserPathsChoosesAndChecksTheRoot) {
  struct Case {
    const char* name;
    const char* local_app_data;
    const char* xdg_data_home;
    const char* home;
    const char* tmpdir;
    const char* component;
    const char* root;
    const char* want_root;  // null: want_error
    std::string_view want_error;
  };
  // The fallback rows show a non-empty LOCALAPPDATA winning, an empty one giving way to
  // XDG_DATA_HOME, a relative XDG folder giving way to HOME, and "." parts and repeated or
  // trailing slashes in a given root cleaned away.
  const Case cases[] = {
      {"local app data",
       "/home/u/AppData/Local",
       nullptr,
       "/home/u",
       nullptr,
       "Ostrel",
       "",
       "/home/u/AppData/Local/Vorn Technology/Vorn Ostrel",
       {}},
      {"connector folder",
       "/home/u/AppData/Local",
       nullptr,
       "/home/u",
       nullptr,
       "Connector",
       "",
       "/home/u/AppData/Local/Vorn Technology/Vorn Ostrel Connector",
       {}},
      {"runtime folder",
       "/lad/",
       nullptr,
       nullptr,
       nullptr,
       "Runtime",
       "",
       "/lad/Vorn Technology/Vorn Ostrel Runtime",
       {}},
      {"empty local app data falls back to xdg",
       "",
       "/xdg/data",
       "/home/u",
       nullptr,
       "Ostrel",
       "",
       "/xdg/data/Vorn Technology/Vorn Ostrel",
       {}},
      {"relative xdg is ignored",
       nullptr,
       "rel/data",
       "/home/u",
       nullptr,
       "Ostrel",
       "",
       "/home/u/.local/share/Vorn Technology/Vorn Ostrel",
       {}},
      {"nothing to go on", nullptr, nullptr, nullptr, nullptr, "Ostrel", "", nullptr,
       kErrNoLocalAppData},
      {"empty home", "", "", "", nullptr, "Ostrel", "", nullptr, kErrNoLocalAppData},
      {"given root needs no environment",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "Ostrel",
       "/srv/vorn/./x//",
       "/srv/vorn/x",
       {}},
      {"lower-case component", "/lad", nullptr, nullptr, nullptr, "connector", "", nullptr,
       kErrInvalidComponent},
      {"empty component", "/lad", nullptr, nullptr, nullptr, "", "/srv/vorn", nullptr,
       kErrInvalidComponent},
      {"filesystem root", nullptr, nullptr, "/home/u", nullptr, "Ostrel", "/", nullptr,
       kErrFilesystemRoot},
      {"filesystem root after cleaning", nullptr, nullptr, "/home/u", nullptr, "Ostrel",
       "/srv/..//", nullptr, kErrFilesystemRoot},
      {"home itself", nullptr, nullptr, "/home/u", nullptr, "Ostrel", "/home/u", nullptr,
       kErrHomeRoot},
      {"home with trailing slash", nullptr, nullptr, "/home/u/", nullptr, "Ostrel", "/home/u/x/..",
       nullptr, kErrHomeRoot},
      {"below home is fine",
       nullptr,
       nullptr,
       "/home/u",
       nullptr,
       "Ostrel",
       "/home/u/vorn",
       "/home/u/vorn",
       {}},
      {"default temporary folder", nullptr, nullptr, "/home/u", nullptr, "Ostrel", "/tmp/", nullptr,
       kErrTempRoot},
      {"TMPDIR", nullptr, nullptr, "/home/u", "/var/scratch", "Ostrel", "/var/scratch", nullptr,
       kErrTempRoot},
      {"below the temporary folder is fine",
       nullptr,
       nullptr,
       "/home/u",
       nullptr,
       "Ostrel",
       "/tmp/vorn",
       "/tmp/vorn",
       {}},
  };
  // Every variable is set or unset in each case, so nothing carries over from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("LOCALAPPDATA", c.local_app_data);
    Set("XDG_DATA_HOME", c.xdg_data_home);
    Set("HOME", c.home);
    Set("TMPDIR", c.tmpdir);
    auto got = UserPaths(c.component, c.root);
    if (c.want_root == nullptr) {
      // The message is built only when the assertion fails, that is when a root came back.
      ASSERT_FALSE(got.has_value()) << got->Root;
      EXPECT_THAT(got, FailsWith(c.want_error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    std::string r = c.want_root;
    EXPECT_EQ(got->Root, r);
    EXPECT_EQ(got->Data, r + "/data");
    EXPECT_EQ(got->Logs, r + "/logs");
    EXPECT_EQ(got->Cache, r + "/cache");
    EXPECT_EQ(got->Releases, r + "/releases");
    EXPECT_EQ(got->Backups, r + "/backups");
  }
}

// A relative root is resolved against the working folder, and "./vorn/.." cancels lexically
// without vorn existing.
TEST_F(PathsEnv, RelativeRootIsMadeAbsolute) {
  testsupport::TempDir dir;
  Set("HOME", "/home/u");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto got = UserPaths("Ostrel", "./vorn/../data-root");
  // The working folder is restored before any assertion can end the test early.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_THAT(got, IsOk());
  // The temporary folder may sit behind a symbolic link; only the lexical form is compared.
  EXPECT_EQ(got->Root, dir.path() + "/data-root");
}

TEST(Paths, CleanPathIsLexical) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "/../a" keeps the root; "a/../.." and "a/b/../../.." leave one ".." that a relative path
  // cannot lose.
  const Case cases[] = {
      {"", "."},         {"/", "/"},        {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},   {"a/../..", ".."}, {"./", "."},         {"a/b/../../..", ".."},
      {"/a/b/..", "/a"}, {"x/./y", "x/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

// 0 when stat fails, so a missing folder fails every mode expectation below.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(Paths, InitializeCreatesSixPrivateFolders) {
  testsupport::TempDir dir;
  auto paths = UserPaths("Ostrel", dir.Join("a/b/root"));
  ASSERT_THAT(paths, IsOk());
  // An existing root with a looser mode is made private; an existing folder inside it is the
  // owner's to keep as it is.
  ASSERT_EQ(::mkdir(dir.Join("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("a/b/root").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("a/b/root/logs").c_str(), 0755), 0);
  // chmod after mkdir gives the exact 0755 that the umask might have narrowed.
  ASSERT_EQ(::chmod(dir.Join("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.Join("a/b/root/logs").c_str(), 0755), 0);
  // With no umask, the folders made carry exactly the mode the code asks for.
  mode_t old_mask = ::umask(0);
  auto s = paths->Initialize();
  ::umask(old_mask);
  ASSERT_THAT(s, IsOk());
  for (const std::string* p : {&paths->Root, &paths->Data, &paths->Logs, &paths->Cache,
                               &paths->Releases, &paths->Backups}) {
    SCOPED_TRACE(*p);
    // Root was 0755 and is made 0700 by the protection; logs existed and keeps 0755; the other
    // four are new.
    EXPECT_EQ(ModeOf(*p), *p == paths->Logs ? 0755u : 0700u);
  }
  // Folders above the root that already existed are left alone.
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0755u);

  // Again on the finished folders: nothing to do, no failure.
  EXPECT_THAT(paths->Initialize(), IsOk());
}

TEST(Paths, InitializeCreatesMissingParents) {
  testsupport::TempDir dir;
  auto paths = UserPaths("Runtime", dir.Join("x/y/z"));
  ASSERT_THAT(paths, IsOk());
  // mkdir narrows its mode by the umask; the folders still come out exactly 0700.
  mode_t old_mask = ::umask(0277);
  auto s = paths->Initialize();
  ::umask(old_mask);
  ASSERT_THAT(s, IsOk());
  // The missing parents x and x/y come out 0700 as well, like the folders inside the root.
  for (const char* p : {"x", "x/y", "x/y/z", "x/y/z/data", "x/y/z/backups"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ModeOf(dir.Join(p)), 0700u);
  }
}

TEST(Paths, InitializeRefusesALinkedRootBeforeMakingAnything) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("real").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.Join("real").c_str(), 0755), 0);
  // One link to a folder that exists and one to a name that does not.
  for (const char* target : {"real", "missing"}) {
    SCOPED_TRACE(target);
    const std::string link = dir.Join(std::string("to-") + target);
    ASSERT_EQ(::symlink(dir.Join(target).c_str(), link.c_str()), 0);
    // UserPaths is lexical and accepts the link; only Initialize looks at the disk.
    auto paths = UserPaths("Ostrel", link);
    ASSERT_TRUE(paths.has_value());
    auto s = paths->Initialize();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().What(), std::string(kErrLinkedRoot) + ": " + link);
  }
  // Nothing was made through either link: the real folder stays empty and 0755, and the missing
  // target is not created.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Join("real")));
  EXPECT_EQ(ModeOf(dir.Join("real")), 0755u);
  EXPECT_FALSE(std::filesystem::exists(dir.Join("missing")));
}

TEST(Paths, InitializeReturnsTheFolderError) {
  testsupport::TempDir dir;
  // A regular file where a parent folder should be.
  dir.WriteFile("file", "x");
  auto paths = UserPaths("Ostrel", dir.Join("file/root"));
  ASSERT_THAT(paths, IsOk());
  auto s = paths->Initialize();
  // The mkdir failure comes back with its errno and a message naming the path.
  EXPECT_THAT(s, FailsWithErrno(ENOTDIR));
  EXPECT_THAT(s, FailsWith(HasSubstr(dir.Join("file/root"))));
}

}  // namespace
}  // namespace platform
