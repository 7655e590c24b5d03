/*
 * Exercises platform::Root against a real temporary folder, checking that every operation stays
 * beneath the root's handle. RootTest builds a folder "root" with a file and a sub-folder, a file
 * beside it, and four symbolic links inside (two leading out, two leading in), then opens the
 * root. Each test calls Root methods with root-relative names, checks results with the IsOk,
 * FailsWith and FailsWithErrno matchers, and then inspects the disk through the temporary folder's
 * own paths to confirm that refused calls touched nothing.
 */
#include "core/platform/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

namespace fs = std::filesystem;

// A root "root" inside a temporary folder, with a file "outside.txt" beside it, a file and a
// folder inside, and links inside pointing out of and within the root.
class RootTest : public ::testing::Test {
 protected:
  // Links are made with std::filesystem because Root offers no way to make one; "out" points at
  // the temporary folder itself, "outfile" at outside.txt, and the relative "in" and "infile" stay
  // within the root.
  void SetUp() override {
    fs::create_directory(tmp_.Join("root"));
    fs::create_directory(tmp_.Join("root/sub"));
    tmp_.WriteFile("outside.txt", "outside");
    tmp_.WriteFile("root/inside.txt", "inside");
    fs::create_symlink(tmp_.path(), tmp_.Join("root/out"));
    fs::create_symlink(tmp_.Join("outside.txt"), tmp_.Join("root/outfile"));
    fs::create_symlink("sub", tmp_.Join("root/in"));
    fs::create_symlink("inside.txt", tmp_.Join("root/infile"));
    auto r = Root::Open(tmp_.Join("root"));
    ASSERT_THAT(r, IsOk());
    // Root is movable but has no public constructor besides Open and Adopt, so it is held in an
    // optional and filled once Open succeeds.
    root_.emplace(std::move(*r));
  }

  Root& root() { return *root_; }

  testsupport::TempDir tmp_;
  std::optional<Root> root_;
};

// Reads until read returns 0 or a negative value, so an error ends the string early rather than
// failing the test.
std::string ReadAll(const File& f) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(f.fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST_F(RootTest, OpenRefusesNonFolder) {
  // Open fails with ENOTDIR here because Adopt checks the opened handle with fstat and refuses
  // anything that is not a folder.
  auto r = Root::Open(tmp_.Join("outside.txt"));
  EXPECT_THAT(r, FailsWithErrno(ENOTDIR));
  EXPECT_FALSE(Root::Open(tmp_.Join("missing")));
}

TEST_F(RootTest, OpensAndCreatesFilesInside) {
  auto f = root().OpenFile("inside.txt", O_RDONLY);
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(ReadAll(*f), "inside");

  // "a/.." stays inside and is allowed.
  auto g = root().OpenFile("sub/../inside.txt", O_RDONLY);
  ASSERT_THAT(g, IsOk());

  // O_EXCL makes the second create fail with EEXIST, and the 0600 mode given here is checked on
  // disk through stat.
  auto c = root().OpenFile("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_THAT(c, IsOk());
  ASSERT_THAT(WriteAll(c->fd(), "new"), IsOk());
  ASSERT_THAT(c->Close(), IsOk());
  EXPECT_EQ(tmp_.ReadFile("root/sub/new.txt"), "new");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.Join("root/sub/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = root().OpenFile("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_THAT(again, FailsWithErrno(EEXIST));

  auto missing = root().OpenFile("nope.txt", O_RDONLY);
  EXPECT_THAT(missing, FailsWithErrno(ENOENT));
  // Messages follow "<operation> <name>: <reason>", with strerror's text as the reason for ENOENT.
  EXPECT_THAT(missing, FailsWith("open nope.txt: No such file or directory"));
}

// Every operation refuses names that leave the root and every link on the way, whether it
// points out of the root or within it, and touches nothing.
TEST_F(RootTest, RefusesEscapesAndLinks) {
  struct Case {
    const char* name;
    int sys;
  };
  // The lexical escapes ("..", climbing after a folder, absolute paths) fail with EXDEV before any
  // system call because Clean folds and rejects them; the two folder links fail with ELOOP from
  // openat2's RESOLVE_NO_SYMLINKS.
  const Case cases[] = {
      {"..", EXDEV},
      {"../outside.txt", EXDEV},
      {"sub/../../outside.txt", EXDEV},
      {"/etc/passwd", EXDEV},
      {"/", EXDEV},
      {"out/outside.txt", ELOOP},  // Folder link leading out.
      {"in/x", ELOOP},             // Folder link leading in.
  };
  const std::string outside = tmp_.path() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = root().OpenFile(c.name, O_RDWR | O_CREAT, 0600);
    EXPECT_THAT(f, FailsWithErrno(c.sys));
    EXPECT_THAT(f, FailsWith(std::string("open ") + c.name + ": " +
                             std::string(c.sys == EXDEV ? kPathEscapes : kLinkRefused)));
    auto st = root().Stat(c.name, false);
    EXPECT_THAT(st, FailsWithErrno(c.sys));
    // Each name is also used as a parent, so Mkdir, both sides of Rename, Remove and RemoveAll
    // reach the same refusal while opening the folder that holds the entry.
    auto mk = root().Mkdir(std::string(c.name) + "/d", 0700);
    EXPECT_THAT(mk, FailsWithErrno(c.sys));
    EXPECT_FALSE(root().MkdirAll(std::string(c.name) + "/d/e", 0700));
    auto rn = root().Rename("inside.txt", std::string(c.name) + "/moved");
    EXPECT_THAT(rn, FailsWithErrno(c.sys));
    EXPECT_FALSE(root().Rename(std::string(c.name) + "/outside.txt", "stolen"));
    EXPECT_FALSE(root().Remove(std::string(c.name) + "/outside.txt"));
    EXPECT_FALSE(root().RemoveAll(std::string(c.name) + "/outside.txt"));
    EXPECT_FALSE(root().OpenRoot(c.name));
    EXPECT_FALSE(root().ReadDir(c.name));
  }
  // After all refusals both files keep their content and no new entry appeared inside or outside
  // the root.
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
  EXPECT_EQ(tmp_.ReadFile("root/inside.txt"), "inside");
  EXPECT_FALSE(fs::exists(tmp_.Join("d")));
  EXPECT_FALSE(fs::exists(tmp_.Join("moved")));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/stolen")));
}

TEST_F(RootTest, FinalLinksAreNotOpenedOrFollowed) {
  for (const char* link : {"outfile", "infile"}) {
    SCOPED_TRACE(link);
    // OpenFile always adds O_NOFOLLOW, so a final link fails with ELOOP whether it leads out
    // (outfile) or within the root (infile).
    auto f = root().OpenFile(link, O_RDONLY);
    EXPECT_THAT(f, FailsWithErrno(ELOOP));
    // Creating through a link is refused too (it would write its target).
    EXPECT_FALSE(root().OpenFile(link, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    auto followed = root().Stat(link, true);
    EXPECT_THAT(followed, FailsWithErrno(ELOOP));
    // Without following, the link itself is examined.
    auto own = root().Stat(link, false);
    ASSERT_THAT(own, IsOk());
    EXPECT_TRUE(S_ISLNK(own->st_mode));
  }
  // OpenRoot also adds O_NOFOLLOW, so the link to sub cannot become a root.
  EXPECT_FALSE(root().OpenRoot("in"));
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
}

// A FIFO planted under a name opens at once without a writer, and fstat tells what it is.
TEST_F(RootTest, NonBlockingOpenOfAFifoDoesNotWait) {
  ASSERT_EQ(::mkfifo(tmp_.Join("root/pipe").c_str(), 0600), 0);
  // For writing, with no reader: refused at once.
  auto w = root().OpenFile("pipe", O_WRONLY | O_NONBLOCK);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().sys, ENXIO);
  // O_NONBLOCK lets the read side open without a writer; fstat then shows a FIFO, which is the
  // check the header asks callers to make before reading.
  auto f = root().OpenFile("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(f) << f.error().message;
  struct stat st;
  ASSERT_EQ(::fstat(f->fd(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RootTest, StatDescribesEntries) {
  // inside.txt holds "inside", six bytes, so st_size is 6.
  auto f = root().Stat("inside.txt", true);
  ASSERT_THAT(f, IsOk());
  EXPECT_TRUE(S_ISREG(f->st_mode));
  EXPECT_EQ(f->st_size, 6);
  // "" and "." both clean to the root itself, which skips Stat's single-entry shortcut and goes
  // through openat2 with O_PATH.
  for (const char* self : {"", "."}) {
    auto r = root().Stat(self, false);
    ASSERT_THAT(r, IsOk());
    EXPECT_TRUE(S_ISDIR(r->st_mode));
  }
  auto missing = root().Stat("sub/none", false);
  EXPECT_THAT(missing, FailsWithErrno(ENOENT));
}

TEST_F(RootTest, MkdirAndMkdirAll) {
  ASSERT_THAT(root().Mkdir("one", 0700), IsOk());
  auto again = root().Mkdir("one", 0700);
  EXPECT_THAT(again, FailsWithErrno(EEXIST));
  // Mkdir creates one level only, so "two/three" fails with ENOENT while opening the missing
  // parent "two".
  auto orphan = root().Mkdir("two/three", 0700);
  EXPECT_THAT(orphan, FailsWithErrno(ENOENT));

  ASSERT_THAT(root().MkdirAll("a/b/c", 0700), IsOk());
  // Repeating MkdirAll, and calling it on "", succeed because an existing folder and the root
  // itself count as done.
  ASSERT_THAT(root().MkdirAll("a/b/c", 0700), IsOk());
  ASSERT_THAT(root().MkdirAll("", 0700), IsOk());
  struct stat st;
  for (const char* d : {"root/a", "root/a/b", "root/a/b/c"}) {
    SCOPED_TRACE(d);
    ASSERT_EQ(::stat(tmp_.Join(d).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // openat2 on "inside.txt/x" fails with ENOTDIR, which is not ENOENT, so MkdirAll returns it
  // without trying to create ancestors.
  auto through_file = root().MkdirAll("inside.txt/x", 0700);
  EXPECT_THAT(through_file, FailsWithErrno(ENOTDIR));
  // A link where a folder is expected is refused, not followed.
  EXPECT_FALSE(root().MkdirAll("in", 0700));
  EXPECT_FALSE(root().MkdirAll("in/x/y", 0700));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/sub/x")));
}

TEST_F(RootTest, RenameReplacesFileInside) {
  tmp_.WriteFile("root/sub/target.txt", "old");
  // The existing sub/target.txt is replaced by the renamed file, whose content it now holds.
  ASSERT_THAT(root().Rename("inside.txt", "sub/target.txt"), IsOk());
  EXPECT_EQ(tmp_.ReadFile("root/sub/target.txt"), "inside");
  EXPECT_FALSE(fs::exists(tmp_.Join("root/inside.txt")));
  // Onto a folder: refused, both stay.
  auto onto_dir = root().Rename("sub/target.txt", "sub");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(tmp_.ReadFile("root/sub/target.txt"), "inside");
  // Renaming a link moves the link itself; its target is untouched.
  ASSERT_THAT(root().Rename("outfile", "sub/outfile2"), IsOk());
  EXPECT_TRUE(fs::is_symlink(tmp_.Join("root/sub/outfile2")));
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");

  // Into another root: each name stays confined to its own root.
  auto sub = root().OpenRoot("sub");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->Rename("target.txt", root(), "back.txt"));
  EXPECT_EQ(tmp_.ReadFile("root/back.txt"), "inside");
  // The destination is cleaned against dest: "../escaped.txt" climbs above sub, so the rename
  // fails with EXDEV even though the result would still lie inside the outer root.
  EXPECT_EQ(root().Rename("back.txt", *sub, "../escaped.txt").error().sys, EXDEV);
  EXPECT_FALSE(fs::exists(tmp_.Join("root/escaped.txt")));
}

TEST_F(RootTest, RemoveEntries) {
  ASSERT_THAT(root().Remove("inside.txt"), IsOk());
  EXPECT_FALSE(fs::exists(tmp_.Join("root/inside.txt")));
  // A link is removed, not its target.
  ASSERT_THAT(root().Remove("outfile"), IsOk());
  EXPECT_FALSE(fs::is_symlink(tmp_.Join("root/outfile")));
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
  // "out" links to the whole temporary folder; Remove unlinks the link itself, so the folder it
  // names survives.
  ASSERT_THAT(root().Remove("out"), IsOk());
  EXPECT_TRUE(fs::exists(tmp_.path()));
  // An empty folder goes; a full one stays.
  tmp_.WriteFile("root/sub/f", "x");
  // unlinkat without AT_REMOVEDIR fails with EISDIR, the retry with AT_REMOVEDIR fails with
  // ENOTEMPTY, and that errno is the one reported.
  auto full = root().Remove("sub");
  EXPECT_THAT(full, FailsWithErrno(ENOTEMPTY));
  ASSERT_THAT(root().Remove("sub/f"), IsOk());
  ASSERT_THAT(root().Remove("sub"), IsOk());
  auto gone = root().Remove("sub");
  EXPECT_THAT(gone, FailsWithErrno(ENOENT));
  // Both "" and "." clean to the root, which Remove refuses as an invalid name.
  EXPECT_FALSE(root().Remove(""));
  EXPECT_FALSE(root().Remove("."));
}

TEST_F(RootTest, RemoveAllNeverFollowsLinksOut) {
  // Outside: a folder with a file that a link in the tree points at.
  fs::create_directory(tmp_.Join("keep"));
  tmp_.WriteFile("keep/precious", "p");
  ASSERT_THAT(root().MkdirAll("tree/a/b", 0700), IsOk());
  tmp_.WriteFile("root/tree/a/b/f", "x");
  tmp_.WriteFile("root/tree/g", "y");
  // keep-link is met while walking tree/a; unlinkat removes the link itself and RemoveTree opens
  // folders with O_NOFOLLOW, so keep/precious survives.
  fs::create_symlink(tmp_.Join("keep"), tmp_.Join("root/tree/a/keep-link"));
  fs::create_symlink(tmp_.Join("keep/precious"), tmp_.Join("root/tree/file-link"));

  ASSERT_THAT(root().RemoveAll("tree"), IsOk());
  // symlink_status is used so that a leftover link named tree would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_.Join("root/tree"))));
  EXPECT_EQ(tmp_.ReadFile("keep/precious"), "p");
  // A link given by name is removed itself.
  ASSERT_THAT(root().RemoveAll("out"), IsOk());
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
  EXPECT_TRUE(fs::exists(tmp_.Join("root/sub")));
  // Missing: success.
  EXPECT_THAT(root().RemoveAll("nothing/here"), IsOk());
  EXPECT_THAT(root().RemoveAll("nothing"), IsOk());
  // Through a link: refused.
  EXPECT_FALSE(root().RemoveAll("in/x"));
}

TEST_F(RootTest, OpenRootIsConfinedToTheSubFolder) {
  tmp_.WriteFile("root/sub/s.txt", "s");
  auto sub = root().OpenRoot("sub");
  ASSERT_THAT(sub, IsOk());
  // path() is the parent's path joined with the cleaned name, and serves messages only.
  EXPECT_EQ(sub->path(), tmp_.Join("root/sub"));
  auto f = sub->OpenFile("s.txt", O_RDONLY);
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(ReadAll(*f), "s");
  // The sub-root confines to its own folder, so ".." out of it is an escape even though inside.txt
  // lies within the outer root.
  auto up = sub->OpenFile("../inside.txt", O_RDONLY);
  EXPECT_THAT(up, FailsWithErrno(EXDEV));
  auto not_dir = root().OpenRoot("inside.txt");
  // O_DIRECTORY makes opening a regular file as a root fail with ENOTDIR.
  EXPECT_THAT(not_dir, FailsWithErrno(ENOTDIR));
}

TEST_F(RootTest, ReadDirListsEntriesWithTheirTypes) {
  // ReadDir returns entries in the file system's order, so they are sorted before comparing; links
  // report kSymlink because types come from d_type or from fstatat with AT_SYMLINK_NOFOLLOW.
  auto entries = root().ReadDir("");
  ASSERT_THAT(entries, IsOk());
  std::vector<std::pair<std::string, EntryType>> got;
  for (const DirEntry& e : *entries) got.emplace_back(e.name, e.type);
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, EntryType>> want = {
      {"in", EntryType::kSymlink},         {"infile", EntryType::kSymlink},
      {"inside.txt", EntryType::kRegular}, {"out", EntryType::kSymlink},
      {"outfile", EntryType::kSymlink},    {"sub", EntryType::kDirectory},
  };
  EXPECT_EQ(got, want);
  auto empty = root().ReadDir("sub");
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());
  auto file = root().ReadDir("inside.txt");
  EXPECT_THAT(file, FailsWithErrno(ENOTDIR));
}

TEST_F(RootTest, LinkNeverReplaces) {
  ASSERT_THAT(root().Link("inside.txt", "sub/second.txt"), IsOk());
  EXPECT_EQ(tmp_.ReadFile("root/sub/second.txt"), "inside");
  EXPECT_EQ(tmp_.ReadFile("root/inside.txt"), "inside");
  tmp_.WriteFile("root/sub/taken.txt", "taken");
  // linkat never replaces an existing name, so the link fails with EEXIST and taken.txt keeps its
  // content.
  auto taken = root().Link("inside.txt", "sub/taken.txt");
  EXPECT_THAT(taken, FailsWithErrno(EEXIST));
  EXPECT_EQ(tmp_.ReadFile("root/sub/taken.txt"), "taken");
  // A final link is linked as the link; nothing leads out of the root.
  ASSERT_THAT(root().Link("outfile", "sub/outfile2"), IsOk());
  EXPECT_TRUE(fs::is_symlink(tmp_.Join("root/sub/outfile2")));
  // "../stolen" is rejected as an escape by Clean, and "out/outside.txt" with ELOOP while opening
  // the linked folder "out" as a parent.
  EXPECT_THAT(root().Link("inside.txt", "../stolen"), FailsWithErrno(EXDEV));
  EXPECT_THAT(root().Link("out/outside.txt", "stolen"), FailsWithErrno(ELOOP));
  EXPECT_FALSE(fs::exists(tmp_.Join("stolen")));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/stolen")));
}

// A root adopted from a handle stays on the folder the handle holds, whatever its path names
// later; closing it reports and ends its use.
TEST_F(RootTest, AdoptedHandleAndClose) {
  // The handle is taken before sub is renamed to sub2 and a link named sub leading elsewhere is
  // put in its place; Adopt keeps the descriptor, so files created through the root land in sub2.
  File handle(::open(tmp_.Join("root/sub").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(handle.valid());
  fs::rename(tmp_.Join("root/sub"), tmp_.Join("root/sub2"));
  fs::create_directory(tmp_.Join("elsewhere"));
  fs::create_directory_symlink(tmp_.Join("elsewhere"), tmp_.Join("root/sub"));
  auto adopted = Root::Adopt(std::move(handle), tmp_.Join("root/sub"));
  ASSERT_THAT(adopted, IsOk());
  auto f = adopted->OpenFile("made.txt", O_CREAT | O_WRONLY, 0600);
  ASSERT_THAT(f, IsOk());
  EXPECT_TRUE(fs::exists(tmp_.Join("root/sub2/made.txt")));
  EXPECT_FALSE(fs::exists(tmp_.Join("elsewhere/made.txt")));
  File file(::open(tmp_.Join("root/inside.txt").c_str(), O_PATH | O_CLOEXEC));
  // Adopt checks the handle with fstat and refuses a regular file with ENOTDIR.
  EXPECT_THAT(Root::Adopt(std::move(file), "inside.txt"), FailsWithErrno(ENOTDIR));

  // A second Close is also expected to succeed, and operations after closing fail with EBADF.
  EXPECT_THAT(adopted->Close(), IsOk());
  EXPECT_THAT(adopted->Close(), IsOk());
  EXPECT_THAT(adopted->OpenFile("x", O_CREAT | O_WRONLY, 0600), FailsWithErrno(EBADF));
}

TEST_F(RootTest, SyncDir) {
  EXPECT_THAT(root().SyncDir(""), IsOk());
  EXPECT_THAT(root().SyncDir("sub"), IsOk());
  // SyncDir opens with O_NOFOLLOW under RESOLVE_NO_SYMLINKS, so the link "in" fails even though it
  // names a folder.
  EXPECT_FALSE(root().SyncDir("in"));
}

}  // namespace
}  // namespace platform
