/*
 * Tests the history store against real folders and the git command: which project identities open,
 * that opening without create writes nothing, what creation makes, how links and plain files on
 * the path to the repository are refused, bounded reads of small files, and the folder state that
 * stores of one folder share. The concurrency tests hold a lease or the exclusive folder lock by
 * hand. They show that an opening waits for running operations and that a raised generation makes
 * a store reopen its handle. Repositories written by git alone open through the store, whether
 * loose or packed, and an alternates file adds no objects to it.
 */
#include "core/projecthistory/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/internal/gitfs.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;

// Every name below `dir`, relative to it, in order.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(e.path(), dir).string());
  }
  // Sorted because recursive_directory_iterator yields entries in no fixed order, so two listings
  // of an unchanged tree compare equal.
  std::sort(names.begin(), names.end());
  return names;
}

// Masking st_mode with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
// sticky bits, so a folder made with mode 0700 yields 0700u.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using StoreTest = HistoryTest;

TEST_F(StoreTest, ProjectIdentityPattern) {
  struct Case {
    std::string id;
    bool ok;
  };
  // 120 characters is the upper bound and 121 fails; a leading dot or dash breaks the
  // first-character rule; the empty string, a slash and a space fall outside the pattern.
  const Case cases[] = {{std::string(120, 'a'), true},
                        {"A0_b.c-d", true},
                        {std::string(121, 'a'), false},
                        {".hidden", false},
                        {"-dash", false},
                        {"", false},
                        {"a/b", false},
                        {"a b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsIdentity(c.id), c.ok);
    // Every valid case opens with create on the same project directory, so the cases after the
    // first reopen the repository the first one made; each refusal carries kInvalidIdentity.
    auto s = open(project(), c.id, true);
    EXPECT_EQ(s.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(s.error().message, kInvalidIdentity);
    }
  }
}

TEST_F(StoreTest, OpeningWithoutCreateWritesNothing) {
  // A missing private folder gives kNotFound with ENOENT and creates nothing, and a project
  // directory that does not exist also gives kNotFound.
  auto missing = open(project(), "p1", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_EQ(missing.error().code, base::Code::kNotFound);
  EXPECT_FALSE(fs::exists(tmp_.Join(kPrivateFolder)));
  auto no_project = open(tmp_.Join("absent"), "p1", false);
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().code, base::Code::kNotFound);

  // Folders without a repository are no history either.
  fs::create_directories(GitDir());
  // The git folder exists but holds no repository; it is still empty afterwards, so opening
  // without create did not initialise one there.
  auto empty = open(project(), "p1", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, base::Code::kNotFound);
  EXPECT_TRUE(fs::is_empty(GitDir()));
}

TEST_F(StoreTest, CreatingMakesPrivateFoldersAndAnEmptyRepositoryOnce) {
  auto store = Open();
  ASSERT_TRUE(store);
  // Creation gives the private, revisions and git folders mode 0700 and makes a bare repository
  // whose HEAD names master.
  for (const std::string& dir : {tmp_.Join(kPrivateFolder), Revisions(), GitDir()}) {
    EXPECT_EQ(ModeOf(dir), 0700u) << dir;
  }
  EXPECT_EQ(tmp_.ReadFile(std::string(kRevisionsFolder) + "/git/HEAD"), "ref: refs/heads/master\n");
  EXPECT_EQ(Git({"rev-parse", "--is-bare-repository"}).out, "true\n");
  ASSERT_TRUE(store->Close());

  // Identical listings before and after a second creating open show that it writes nothing once
  // the repository exists; an open without create then succeeds on that repository.
  const auto before = Listing(project());
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(Listing(project()), before);
  auto plain = Open("p1", false);
  EXPECT_TRUE(plain);
}

// A link or a plain file where a folder of the history belongs is refused before the Git
// library reaches through it: the folder it points at stays empty.
TEST_F(StoreTest, LinksAndFilesAreRefusedAtEveryLevel) {
  struct Case {
    const char* name;
    std::string path;  // below the project directory
    bool link;         // a link to an outside folder, else a plain file
    bool prepare;      // a repository exists already
    const char* want;
  };
  const std::string revisions = kRevisionsFolder;
  // The first six cases plant the link or file before any repository exists, so the refusal
  // happens on the way to creating one; the last three need a prepared repository and plant a link
  // inside the git folder, which is refused with kGitLinks.
  const Case cases[] = {
      {"private folder link", kPrivateFolder, true, false, kDirectoryLink},
      {"private folder file", kPrivateFolder, false, false, kDirectoryLink},
      {"revisions link", revisions, true, false, kDirectoryLink},
      {"revisions file", revisions, false, false, kDirectoryLink},
      {"git link", revisions + "/git", true, false, kObjectDirectoryLink},
      {"git file", revisions + "/git", false, false, kObjectDirectoryLink},
      {"objects link", revisions + "/git/objects", true, true, kGitLinks},
      {"HEAD link", revisions + "/git/HEAD", true, true, kGitLinks},
      {"deep reference link", revisions + "/git/refs/vorn/revisions/x", true, true, kGitLinks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh project and outside directories, so no link or repository carries over
    // from the case before.
    testsupport::TempDir project_dir, outside;
    if (c.prepare) {
      ASSERT_TRUE(open(project_dir.path(), "p1", true));
    }
    const std::string at = project_dir.Join(c.path);
    fs::create_directories(fs::path(at).parent_path());
    // Whatever already sits at the path, such as a folder of the prepared repository, is removed
    // so the link or file can take its place.
    fs::remove_all(at);
    if (c.link) {
      fs::create_directory_symlink(outside.path(), at);
    } else {
      project_dir.WriteFile(c.path, "x");
    }
    // Both opening modes must refuse with the same message, so the check does not depend on
    // whether creation would run.
    for (bool create : {true, false}) {
      auto s = open(project_dir.path(), "p1", create);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, c.want);
    }
    // An outside folder that is still empty shows that nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

TEST_F(StoreTest, BoundedReadOfSmallFiles) {
  auto store = Open();
  ASSERT_TRUE(store);
  const std::string dir = std::string(kRevisionsFolder) + "/";
  tmp_.WriteFile(dir + "exact", std::string(16, 'x'));
  tmp_.WriteFile(dir + "over", std::string(17, 'x'));
  fs::create_directory(Revisions() + "/folder");
  fs::create_symlink(Revisions() + "/exact", Revisions() + "/link");
  struct Case {
    const char* name;
    const char* want;  // nullptr: read
  };
  const Case cases[] = {{"exact", nullptr},
                        {"over", kInvalidObject},
                        {"folder", kInvalidObject},
                        {"link", kInvalidObject}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a limit of 16, a 16-byte file is read whole, while 17 bytes, a directory, or a symbolic
    // link (even one to the readable file) each give kInvalidObject.
    auto bytes = store->ReadFile(c.name, 16);
    if (c.want == nullptr) {
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(*bytes, std::string(16, 'x'));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message, c.want);
    }
  }
  // A missing name surfaces as ENOENT, not as kInvalidObject.
  auto missing = store->ReadFile("missing", 16);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
}

TEST_F(StoreTest, FolderStatesAreSharedByCleanedPath) {
  // Both spellings clean lexically to "/tmp/x/revisions" and so get one shared state;
  // "/tmp/x/other" gets another.
  auto a = repositoryStateFor("/tmp/x/./y/../revisions");
  EXPECT_EQ(a, repositoryStateFor("/tmp/x//revisions/"));
  EXPECT_NE(a, repositoryStateFor("/tmp/x/other"));
  auto s1 = Open();
  auto s2 = Open();
  ASSERT_TRUE(s1 && s2);
  // Both stores opened on the test project hold the very state that repositoryStateFor returns for
  // its revisions folder.
  EXPECT_EQ(&s1->state(), &s2->state());
  EXPECT_EQ(&s1->state(), repositoryStateFor(Revisions()).get());
}

TEST_F(StoreTest, TwoStoresOfOneFolderSeeEachOthersWrites) {
  auto s1 = Open();
  auto s2 = Open();
  ASSERT_TRUE(s1 && s2);
  auto first = Publish(*s1, Doc("p1"));
  ASSERT_TRUE(first) << first.error().message;
  // s2 publishes on top of the revision s1 published; paging from the second revision along its
  // parents then gives the first at index 1.
  auto second = Publish(*s2, Doc("p1", "Linea 2"), first->entry.id);
  ASSERT_TRUE(second) << second.error().message;
  auto page = s1->Entries(second->entry.id, 10);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[1].id, first->entry.id);
}

// A compaction elsewhere (here git itself, under the exclusive folder lock) raises the
// generation: each store then reopens its repository at its next lease and reads the packs.
TEST_F(StoreTest, StoresReopenAfterTheGenerationMoves) {
  auto s1 = Open();
  auto s2 = Open();
  ASSERT_TRUE(s1 && s2);
  auto first = Publish(*s1, Doc("p1"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(s2->Read(first->entry.id));
  git_repository* old_handle = s2->repo();
  {
    // The exclusive folder lock keeps every store operation out while git packs all objects into
    // one pack, packs the references and removes loose copies; raising the generation under the
    // same lock makes each store's next lease reopen its repository.
    std::unique_lock exclusive(s1->state().lock);
    ASSERT_EQ(Git({"repack", "-a", "-d", "-q"}).status, 0);
    ASSERT_EQ(Git({"pack-refs", "--all"}).status, 0);
    ASSERT_EQ(Git({"prune-packed"}).status, 0);
    s1->state().generation += 1;
  }
  // s2's lease sees that the generation moved and reopens, so repo() differs from the old handle,
  // and the commit is still found now that it sits in the pack.
  auto read = s2->Read(first->entry.id);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_NE(s2->repo(), old_handle);
  EXPECT_EQ(read->entry.id, first->entry.id);
  // s1 publishes afterwards, so the writing store has reopened as well and can build on the packed
  // objects.
  auto second = Publish(*s1, Doc("p1", "Linea 2"), first->entry.id);
  ASSERT_TRUE(second) << second.error().message;
}

TEST_F(StoreTest, ClosingOneStoreLeavesTheOthersWorking) {
  auto s1 = Open();
  auto s2 = Open();
  ASSERT_TRUE(s1 && s2);
  auto first = Publish(*s1, Doc("p1"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(s1->Close());
  // A second Close also succeeds. After closing, a lease is refused with kStoreClosed, while s2,
  // which shares the folder state, keeps reading.
  EXPECT_TRUE(s1->Close());
  auto held = s1->TakeLease();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, kStoreClosed);
  EXPECT_TRUE(s2->Read(first->entry.id));
}

// The folder lock is exclusive while a store opens: an opening waits for running operations.
TEST_F(StoreTest, OpeningWaitsForLeases) {
  auto s1 = Open();
  ASSERT_TRUE(s1);
  std::atomic<bool> opened = false;
  std::thread other;
  {
    // While this lease holds the folder lock shared, the opening thread blocks on the exclusive
    // lock; 50 milliseconds without `opened` being set stand for that wait.
    auto held = s1->TakeLease();
    ASSERT_TRUE(held);
    other = std::thread([&] { opened = Open() != nullptr; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened);
  }
  // Leaving the block drops the lease, after which the opening completes and the join sees it.
  other.join();
  EXPECT_TRUE(opened);
}

// A history written with git alone, loose and then packed, reads through the store.
TEST_F(StoreTest, RepositoriesWrittenByGitOpen) {
  fs::create_directories(GitDir());
  ASSERT_EQ(RunGit({"init", "-q", "--bare", GitDir()}).status, 0);
  const std::string project_bytes = "{\n  \"id\": \"p1\",\n  \"name\": \"Da git\"\n}";
  // The record's document field is the digest of the project bytes, and the revision identifier is
  // the digest of the encoded record; the commit is referenced under kRevisionRefs plus that
  // identifier, and head.json names it.
  record r;
  r.document = digest(project_bytes);
  r.projectId = "p1";
  r.createdAt = "2026-01-02T03:04:05.5Z";
  r.action = "push";
  r.name = "Da git";
  r.messages = {kFirstMessage};
  const std::string record_bytes = encodeRecord(r);
  const std::string id = digest(record_bytes);
  testsupport::TempDir work;
  work.WriteFile(kRecordFile, record_bytes);
  work.WriteFile(kProjectFile, project_bytes);
  const std::vector<std::string> with_tree{"--git-dir=" + GitDir(), "--work-tree=" + work.path()};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), with_tree.begin(), with_tree.end());
    return RunGit(args);
  };
  ASSERT_EQ(run({"add", "-A"}).status, 0);
  ASSERT_EQ(run({"commit", "-q", "-m", kFirstMessage}).status, 0);
  ASSERT_EQ(run({"update-ref", std::string(kRevisionRefs) + id, "HEAD"}).status, 0);
  tmp_.WriteFile(std::string(kRevisionsFolder) + "/head.json", headBytes(id));

  // The first round reads the loose repository; the second runs gc first, after which the
  // reference file is gone and the store must find the revision among the packed references.
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) {
      ASSERT_EQ(Git({"gc", "-q", "--prune=now"}).status, 0);
      ASSERT_FALSE(fs::exists(GitDir() + "/" + kRevisionRefs + id));
    }
    // Opening without create shows the store accepts a repository it did not make.
    auto store = Open("p1", false);
    ASSERT_TRUE(store);
    auto page = store->Entries("", 10);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->entries.size(), 1u);
    EXPECT_EQ(page->entries[0].fields.name, "Da git");
    auto read = store->Read(id);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->document.Find("name")->Str(), "Da git");
  }
}

// An alternates file could hand the Git library objects from any folder: it is never read.
TEST_F(StoreTest, AlternatesAreIgnored) {
  testsupport::TempDir other;
  ASSERT_EQ(RunGit({"init", "-q", "--bare", other.path()}).status, 0);
  other.WriteFile("blob", "elsewhere");
  auto hashed = RunGit({"--git-dir=" + other.path(), "hash-object", "-w", other.Join("blob")});
  ASSERT_EQ(hashed.status, 0);
  // The first 40 characters of the hash-object output are the object name.
  const std::string hash = hashed.out.substr(0, 40);

  ASSERT_TRUE(Open());
  tmp_.WriteFile(std::string(kRevisionsFolder) + "/git/objects/info/alternates",
                 other.path() + "/objects\n");
  // git itself follows the alternates file and finds the blob, which shows the file is valid.
  EXPECT_EQ(Git({"cat-file", "-t", hash}).out, "blob\n");
  // The store opened after the file is written must still report GIT_ENOTFOUND for that same
  // object.
  auto store = Open();
  ASSERT_TRUE(store);
  git_oid oid;
  ASSERT_EQ(git_oid_fromstr(&oid, hash.c_str()), 0);
  git_blob* blob = nullptr;
  EXPECT_EQ(git_blob_lookup(&blob, store->repo(), &oid), GIT_ENOTFOUND);
  git_blob_free(blob);
}

}  // namespace
}  // namespace projecthistory
