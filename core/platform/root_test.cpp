#include "core/platform/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A root "root" inside a temporary folder, with a file "outside.txt" beside it, a file and a
// folder inside, and links inside pointing out of and within the root.
class RootTest : public ::testing::Test {
 protected:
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
    ASSERT_TRUE(r) << r.error().message;
    root_.emplace(std::move(*r));
  }

  Root& root() { return *root_; }

  testsupport::TempDir tmp_;
  std::optional<Root> root_;
};

std::string ReadAll(const File& f) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(f.fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST_F(RootTest, OpenRefusesNonFolder) {
  auto r = Root::Open(tmp_.Join("outside.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys, ENOTDIR);
  EXPECT_FALSE(Root::Open(tmp_.Join("missing")));
}

TEST_F(RootTest, OpensAndCreatesFilesInside) {
  auto f = root().OpenFile("inside.txt", O_RDONLY);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(ReadAll(*f), "inside");

  // "a/.." stays inside and is allowed.
  auto g = root().OpenFile("sub/../inside.txt", O_RDONLY);
  ASSERT_TRUE(g) << g.error().message;

  auto c = root().OpenFile("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_TRUE(WriteAll(c->fd(), "new"));
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(tmp_.ReadFile("root/sub/new.txt"), "new");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.Join("root/sub/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = root().OpenFile("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sys, EEXIST);

  auto missing = root().OpenFile("nope.txt", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_EQ(missing.error().message, "open nope.txt: No such file or directory");
}

// Every operation refuses names that leave the root and every link on the way, whether it
// points out of the root or within it, and touches nothing.
TEST_F(RootTest, RefusesEscapesAndLinks) {
  struct Case {
    const char* name;
    int sys;
  };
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
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().sys, c.sys);
    EXPECT_EQ(f.error().message, std::string("open ") + c.name + ": " +
                                     std::string(c.sys == EXDEV ? kPathEscapes : kLinkRefused));
    auto st = root().Stat(c.name, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().sys, c.sys);
    auto mk = root().Mkdir(std::string(c.name) + "/d", 0700);
    ASSERT_FALSE(mk);
    EXPECT_EQ(mk.error().sys, c.sys);
    EXPECT_FALSE(root().MkdirAll(std::string(c.name) + "/d/e", 0700));
    auto rn = root().Rename("inside.txt", std::string(c.name) + "/moved");
    ASSERT_FALSE(rn);
    EXPECT_EQ(rn.error().sys, c.sys);
    EXPECT_FALSE(root().Rename(std::string(c.name) + "/outside.txt", "stolen"));
    EXPECT_FALSE(root().Remove(std::string(c.name) + "/outside.txt"));
    EXPECT_FALSE(root().RemoveAll(std::string(c.name) + "/outside.txt"));
    EXPECT_FALSE(root().OpenRoot(c.name));
    EXPECT_FALSE(root().ReadDir(c.name));
  }
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
  EXPECT_EQ(tmp_.ReadFile("root/inside.txt"), "inside");
  EXPECT_FALSE(fs::exists(tmp_.Join("d")));
  EXPECT_FALSE(fs::exists(tmp_.Join("moved")));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/stolen")));
}

TEST_F(RootTest, FinalLinksAreNotOpenedOrFollowed) {
  for (const char* link : {"outfile", "infile"}) {
    SCOPED_TRACE(link);
    auto f = root().OpenFile(link, O_RDONLY);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().sys, ELOOP);
    // Creating through a link is refused too (it would write its target).
    EXPECT_FALSE(root().OpenFile(link, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    auto followed = root().Stat(link, true);
    ASSERT_FALSE(followed);
    EXPECT_EQ(followed.error().sys, ELOOP);
    // Without following, the link itself is examined.
    auto own = root().Stat(link, false);
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_TRUE(S_ISLNK(own->st_mode));
  }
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
  auto f = root().OpenFile("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(f) << f.error().message;
  struct stat st;
  ASSERT_EQ(::fstat(f->fd(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RootTest, StatDescribesEntries) {
  auto f = root().Stat("inside.txt", true);
  ASSERT_TRUE(f);
  EXPECT_TRUE(S_ISREG(f->st_mode));
  EXPECT_EQ(f->st_size, 6);
  for (const char* self : {"", "."}) {
    auto r = root().Stat(self, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(S_ISDIR(r->st_mode));
  }
  auto missing = root().Stat("sub/none", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
}

TEST_F(RootTest, MkdirAndMkdirAll) {
  ASSERT_TRUE(root().Mkdir("one", 0700));
  auto again = root().Mkdir("one", 0700);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sys, EEXIST);
  auto orphan = root().Mkdir("two/three", 0700);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().sys, ENOENT);

  ASSERT_TRUE(root().MkdirAll("a/b/c", 0700));
  ASSERT_TRUE(root().MkdirAll("a/b/c", 0700));
  ASSERT_TRUE(root().MkdirAll("", 0700));
  struct stat st;
  for (const char* d : {"root/a", "root/a/b", "root/a/b/c"}) {
    SCOPED_TRACE(d);
    ASSERT_EQ(::stat(tmp_.Join(d).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  auto through_file = root().MkdirAll("inside.txt/x", 0700);
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().sys, ENOTDIR);
  // A link where a folder is expected is refused, not followed.
  EXPECT_FALSE(root().MkdirAll("in", 0700));
  EXPECT_FALSE(root().MkdirAll("in/x/y", 0700));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/sub/x")));
}

TEST_F(RootTest, RenameReplacesFileInside) {
  tmp_.WriteFile("root/sub/target.txt", "old");
  ASSERT_TRUE(root().Rename("inside.txt", "sub/target.txt"));
  EXPECT_EQ(tmp_.ReadFile("root/sub/target.txt"), "inside");
  EXPECT_FALSE(fs::exists(tmp_.Join("root/inside.txt")));
  // Onto a folder: refused, both stay.
  auto onto_dir = root().Rename("sub/target.txt", "sub");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(tmp_.ReadFile("root/sub/target.txt"), "inside");
  // Renaming a link moves the link itself; its target is untouched.
  ASSERT_TRUE(root().Rename("outfile", "sub/outfile2"));
  EXPECT_TRUE(fs::is_symlink(tmp_.Join("root/sub/outfile2")));
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");

  // Into another root: each name stays confined to its own root.
  auto sub = root().OpenRoot("sub");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->Rename("target.txt", root(), "back.txt"));
  EXPECT_EQ(tmp_.ReadFile("root/back.txt"), "inside");
  EXPECT_EQ(root().Rename("back.txt", *sub, "../escaped.txt").error().sys, EXDEV);
  EXPECT_FALSE(fs::exists(tmp_.Join("root/escaped.txt")));
}

TEST_F(RootTest, RemoveEntries) {
  ASSERT_TRUE(root().Remove("inside.txt"));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/inside.txt")));
  // A link is removed, not its target.
  ASSERT_TRUE(root().Remove("outfile"));
  EXPECT_FALSE(fs::is_symlink(tmp_.Join("root/outfile")));
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
  ASSERT_TRUE(root().Remove("out"));
  EXPECT_TRUE(fs::exists(tmp_.path()));
  // An empty folder goes; a full one stays.
  tmp_.WriteFile("root/sub/f", "x");
  auto full = root().Remove("sub");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().sys, ENOTEMPTY);
  ASSERT_TRUE(root().Remove("sub/f"));
  ASSERT_TRUE(root().Remove("sub"));
  auto gone = root().Remove("sub");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().sys, ENOENT);
  EXPECT_FALSE(root().Remove(""));
  EXPECT_FALSE(root().Remove("."));
}

TEST_F(RootTest, RemoveAllNeverFollowsLinksOut) {
  // Outside: a folder with a file that a link in the tree points at.
  fs::create_directory(tmp_.Join("keep"));
  tmp_.WriteFile("keep/precious", "p");
  ASSERT_TRUE(root().MkdirAll("tree/a/b", 0700));
  tmp_.WriteFile("root/tree/a/b/f", "x");
  tmp_.WriteFile("root/tree/g", "y");
  fs::create_symlink(tmp_.Join("keep"), tmp_.Join("root/tree/a/keep-link"));
  fs::create_symlink(tmp_.Join("keep/precious"), tmp_.Join("root/tree/file-link"));

  ASSERT_TRUE(root().RemoveAll("tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_.Join("root/tree"))));
  EXPECT_EQ(tmp_.ReadFile("keep/precious"), "p");
  // A link given by name is removed itself.
  ASSERT_TRUE(root().RemoveAll("out"));
  EXPECT_EQ(tmp_.ReadFile("outside.txt"), "outside");
  EXPECT_TRUE(fs::exists(tmp_.Join("root/sub")));
  // Missing: success.
  EXPECT_TRUE(root().RemoveAll("nothing/here"));
  EXPECT_TRUE(root().RemoveAll("nothing"));
  // Through a link: refused.
  EXPECT_FALSE(root().RemoveAll("in/x"));
}

TEST_F(RootTest, OpenRootIsConfinedToTheSubFolder) {
  tmp_.WriteFile("root/sub/s.txt", "s");
  auto sub = root().OpenRoot("sub");
  ASSERT_TRUE(sub) << sub.error().message;
  EXPECT_EQ(sub->path(), tmp_.Join("root/sub"));
  auto f = sub->OpenFile("s.txt", O_RDONLY);
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAll(*f), "s");
  auto up = sub->OpenFile("../inside.txt", O_RDONLY);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().sys, EXDEV);
  auto not_dir = root().OpenRoot("inside.txt");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().sys, ENOTDIR);
}

TEST_F(RootTest, ReadDirListsEntriesWithTheirTypes) {
  auto entries = root().ReadDir("");
  ASSERT_TRUE(entries) << entries.error().message;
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
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto file = root().ReadDir("inside.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().sys, ENOTDIR);
}

TEST_F(RootTest, LinkNeverReplaces) {
  ASSERT_TRUE(root().Link("inside.txt", "sub/second.txt"));
  EXPECT_EQ(tmp_.ReadFile("root/sub/second.txt"), "inside");
  EXPECT_EQ(tmp_.ReadFile("root/inside.txt"), "inside");
  tmp_.WriteFile("root/sub/taken.txt", "taken");
  auto taken = root().Link("inside.txt", "sub/taken.txt");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().sys, EEXIST);
  EXPECT_EQ(tmp_.ReadFile("root/sub/taken.txt"), "taken");
  // A final link is linked as the link; nothing leads out of the root.
  ASSERT_TRUE(root().Link("outfile", "sub/outfile2"));
  EXPECT_TRUE(fs::is_symlink(tmp_.Join("root/sub/outfile2")));
  EXPECT_EQ(root().Link("inside.txt", "../stolen").error().sys, EXDEV);
  EXPECT_EQ(root().Link("out/outside.txt", "stolen").error().sys, ELOOP);
  EXPECT_FALSE(fs::exists(tmp_.Join("stolen")));
  EXPECT_FALSE(fs::exists(tmp_.Join("root/stolen")));
}

// A root adopted from a handle stays on the folder the handle holds, whatever its path names
// later; closing it reports and ends its use.
TEST_F(RootTest, AdoptedHandleAndClose) {
  File handle(::open(tmp_.Join("root/sub").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  ASSERT_TRUE(handle.valid());
  fs::rename(tmp_.Join("root/sub"), tmp_.Join("root/sub2"));
  fs::create_directory(tmp_.Join("elsewhere"));
  fs::create_directory_symlink(tmp_.Join("elsewhere"), tmp_.Join("root/sub"));
  auto adopted = Root::Adopt(std::move(handle), tmp_.Join("root/sub"));
  ASSERT_TRUE(adopted) << adopted.error().message;
  auto f = adopted->OpenFile("made.txt", O_CREAT | O_WRONLY, 0600);
  ASSERT_TRUE(f);
  EXPECT_TRUE(fs::exists(tmp_.Join("root/sub2/made.txt")));
  EXPECT_FALSE(fs::exists(tmp_.Join("elsewhere/made.txt")));
  File file(::open(tmp_.Join("root/inside.txt").c_str(), O_PATH | O_CLOEXEC));
  EXPECT_EQ(Root::Adopt(std::move(file), "inside.txt").error().sys, ENOTDIR);

  EXPECT_TRUE(adopted->Close());
  EXPECT_TRUE(adopted->Close());
  EXPECT_EQ(adopted->OpenFile("x", O_CREAT | O_WRONLY, 0600).error().sys, EBADF);
}

TEST_F(RootTest, SyncDir) {
  EXPECT_TRUE(root().SyncDir(""));
  EXPECT_TRUE(root().SyncDir("sub"));
  EXPECT_FALSE(root().SyncDir("in"));
}

}  // namespace
}  // namespace platform
