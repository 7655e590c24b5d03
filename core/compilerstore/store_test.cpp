/*
 * These tests cover the store's entry points. New checks its paths and builds the folder layout,
 * locked() serialises operations across threads and processes, and the catalog use lock can be
 * shared or exclusive. They also cover bounded reads and atomic writes beneath the store root, the
 * copy and checksum helpers, and the eachFile worker pool. Most tests use the fixture's store_,
 * ctx_ and tmp_. The lock tests keep the store lock held elsewhere, through Holder, a forked child
 * or pipes, and only then try to take it, so the blocked case is really reached.
 */
#include "core/compilerstore/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "tests/support/fsize_limit.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StoreFixture;
using testing::StringReader;

// Paths that are not absolute and normalised fail with kErrStorePaths; the empty path and "/" are
// in this group too. A symlink given as the store or the catalog fails with kErrLinkedDirectory
// instead.
TEST(NewTest, RefusesPathsThatAreNotPrivateFolders) {
  testsupport::TempDir tmp;
  fs::create_directory(tmp.Join("real"));
  fs::create_directory_symlink(tmp.Join("real"), tmp.Join("link"));
  const std::string catalog = tmp.Join("catalog");
  struct Case {
    const char* what;
    std::string root, catalog;
    const char* error;
  } cases[] = {
      {"relative store", "store", catalog, kErrStorePaths},
      {"relative catalog", tmp.Join("s"), "catalog", kErrStorePaths},
      {"a dot-dot", tmp.Join("s/../s"), catalog, kErrStorePaths},
      {"a doubled separator", tmp.path() + "//s", catalog, kErrStorePaths},
      {"a trailing separator", tmp.Join("s/"), catalog, kErrStorePaths},
      {"the file system root", "/", catalog, kErrStorePaths},
      {"an empty path", "", catalog, kErrStorePaths},
      {"a store that is a link", tmp.Join("link"), catalog, kErrLinkedDirectory},
      {"a catalog that is a link", tmp.Join("s"), tmp.Join("link"), kErrLinkedDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = New(c.root, c.catalog);
    ASSERT_THAT(s, FailsWith(c.error));
  }

  // The store root here is a plain folder, but its blobs entry is a link, which gives a separate
  // error. So the check covers the fixed subfolders as well as the root.
  fs::create_directory(tmp.Join("s2"));
  fs::create_directory_symlink(tmp.Join("real"), tmp.Join("s2/blobs"));
  auto linked = New(tmp.Join("s2"), catalog);
  ASSERT_THAT(linked, FailsWith(kErrLinkedSubdirectory));
}

// Only tmp exists beforehand, so New must create the missing parents a and b. The second call must
// keep what is already there: the file put in blobs survives, and the root still holds exactly the
// four folders.
TEST(NewTest, MakesTheLayoutAndChangesNothingTheSecondTime) {
  testsupport::TempDir tmp;
  const std::string root = tmp.Join("a/b/store");
  auto first = New(root, tmp.Join("catalog"));
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Root, root);
  tmp.WriteFile("a/b/store/blobs/kept", "x");
  auto second = New(root, tmp.Join("catalog"));
  ASSERT_THAT(second, IsOk());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"blobs", "components", "pending", "recipes"}));
  EXPECT_EQ(tmp.ReadFile("a/b/store/blobs/kept"), "x");
  struct stat st;
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root + "/pending").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A locked operation that holds the lock until Release(), run on its own thread.
class Holder {
 public:
  // The constructor returns only after the callback has set held_, so the lock is held from then
  // on. The lambda captures `store` by reference, so the store must outlive the Holder until
  // Release has returned.
  explicit Holder(const Store& store) {
    done_ = std::async(std::launch::async, [this, &store] {
      return store.locked(base::Context::Background(), [this](const platform::Root&) {
        held_.set_value();
        release_.get_future().wait();
        return base::Status();
      });
    });
    held_.get_future().wait();
  }
  // Release must be called exactly once: a second set_value on release_ throws. Without a call,
  // done_'s destructor, which belongs to a std::async future, would wait forever for the callback.
  void Release() {
    release_.set_value();
    EXPECT_TRUE(done_.get());
  }

 private:
  std::promise<void> held_, release_;
  std::future<base::Status> done_;
};

// The 150ms check shows that a second call on the same handle blocks while the Holder thread holds
// the lock. Since `started` is taken before that wait, the elapsed time must be at least 150ms.
TEST_F(StoreFixture, SecondHandleOfTheSameProcessWaitsForTheLock) {
  Holder holder(store_);
  std::atomic<bool> ran{false};
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    return store_.locked(ctx_, [&](const platform::Root&) {
      ran = true;
      return base::Status();
    });
  });
  EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
  EXPECT_FALSE(ran);
  holder.Release();
  // Taken once released: the wait tries again every kLockRetry (the bound is against hangs only).
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(waiting.get());
  EXPECT_TRUE(ran);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

// One Holder keeps the lock for both passes. The deadline pass ends by itself after 100ms; the
// cancel pass ends when the test cancels after 60ms. In neither case may the callback run.
TEST_F(StoreFixture, CancellingAWaitEndsItWithoutRunningTheOperation) {
  Holder holder(store_);
  for (bool deadline : {false, true}) {
    SCOPED_TRACE(deadline ? "deadline" : "cancel");
    base::Context ctx = deadline ? ctx_.WithTimeout(100ms) : ctx_.WithCancel();
    bool ran = false;
    auto waiting = std::async(std::launch::async, [&] {
      return store_.locked(ctx, [&](const platform::Root&) {
        ran = true;
        return base::Status();
      });
    });
    if (!deadline) {
      std::this_thread::sleep_for(60ms);
      ctx.Cancel();
    }
    auto s = waiting.get();
    ASSERT_THAT(s, FailsWithCode(deadline ? base::Code::kDeadline : base::Code::kCanceled));
    EXPECT_FALSE(ran);
  }
  holder.Release();
}

// The `ready` pipe tells the parent that the child holds the lock, and writing to `go` lets the
// child return. The child leaves through _exit so that no exit handlers or test teardown run in
// the forked copy.
TEST_F(StoreFixture, AnotherProcessWaitsForTheLockAndTakesItAfterwards) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child holds the lock until the parent says so.
    auto s = store_.locked(base::Context::Background(), [&](const platform::Root&) {
      char c = 'h';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(go[0], &c, 1);
      return base::Status();
    });
    ::_exit(s ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Held by the child: a bounded wait here ends with its deadline.
  auto timed_out =
      store_.locked(ctx_.WithTimeout(120ms), [](const platform::Root&) { return base::Status(); });
  // The child still holds the lock here, so a 120ms bound must end with kDeadline and not with an
  // error from another cause.
  ASSERT_THAT(timed_out, FailsWithCode(base::Code::kDeadline));
  auto waiting = std::async(std::launch::async, [&] {
    return store_.locked(ctx_, [](const platform::Root&) { return base::Status(); });
  });
  // The unbounded waiter must still be blocked after 100ms; it completes only after the child is
  // released.
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_TRUE(waiting.get());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// remove_all clears what the previous pass left behind. A folder, a link and a FIFO at the lock
// path must each fail with kErrStoreLock before the callback runs.
TEST_F(StoreFixture, TheLockFileMustBeARegularFile) {
  for (const char* kind : {"folder", "link", "fifo"}) {
    SCOPED_TRACE(kind);
    const std::string lock = InStore("store.lock");
    fs::remove_all(lock);
    if (std::string(kind) == "folder") fs::create_directory(lock);
    if (std::string(kind) == "link") fs::create_symlink(InStore("blobs"), lock);
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    bool ran = false;
    auto s = store_.locked(ctx_, [&](const platform::Root&) {
      ran = true;
      return base::Status();
    });
    ASSERT_THAT(s, FailsWith(kErrStoreLock));
    EXPECT_FALSE(ran);
  }
}

// Each open gives its own descriptor, so the three handles lock independently. Two shared locks
// coexist and refuse an exclusive one. Once both are closed the exclusive lock is taken, and then
// a fourth handle gets neither kind.
TEST_F(StoreFixture, CatalogUseLockIsSharedOrExclusive) {
  const std::string path = InStore(std::string(kCatalogUseLockFile));
  const auto open = [&] { return platform::File(::open(path.c_str(), O_RDWR | O_CREAT, 0600)); };
  platform::File a = open(), b = open(), c = open();
  ASSERT_TRUE(tryCatalogUseLock(a.fd(), false));
  ASSERT_TRUE(tryCatalogUseLock(b.fd(), false));
  auto refused = tryCatalogUseLock(c.fd(), true);
  ASSERT_THAT(refused, FailsWith(kErrCatalogInUse));
  ASSERT_TRUE(a.Close());
  ASSERT_TRUE(b.Close());
  ASSERT_TRUE(tryCatalogUseLock(c.fd(), true));
  platform::File d = open();
  EXPECT_THAT(tryCatalogUseLock(d.fd(), false), FailsWith(kErrCatalogInUse));
  EXPECT_THAT(tryCatalogUseLock(d.fd(), true), FailsWith(kErrCatalogInUse));
  // Another failure is passed on as it is.
  EXPECT_THAT(tryCatalogUseLock(-1, true), FailsWithErrno(EBADF));
}

// The file holds 10 bytes. A limit of 10 reads it whole, but a limit of 9 fails, so the bound is
// inclusive. FIFOs, links and folders fail with the same bounded-file error plus their name. A
// dot-dot name fails as an escape, and a missing file gives an error that notExist recognises.
TEST_F(StoreFixture, RegularOpensAndReadsAreBounded) {
  tmp_.WriteFile("store/recipes/r.json", "0123456789");
  ASSERT_EQ(::mkfifo(InStore("recipes/fifo").c_str(), 0600), 0);
  fs::create_symlink(InStore("recipes/r.json"), InStore("recipes/link"));
  auto s = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
    EXPECT_EQ(read(root, "recipes/r.json", 10).value_or(""), "0123456789");
    struct Case {
      const char* name;
      int64_t max;
      std::string error;
    } cases[] = {
        {"recipes/r.json", 9, std::string(kErrBoundedFile) + "recipes/r.json"},
        {"recipes/fifo", 100, std::string(kErrBoundedFile) + "recipes/fifo"},
        {"recipes/link", 100, std::string(kErrBoundedFile) + "recipes/link"},
        {"recipes", 100, std::string(kErrBoundedFile) + "recipes"},
        {"../outside", 100, "stat ../outside: path escapes from parent"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = read(root, c.name, c.max);
      EXPECT_THAT(r, FailsWith(c.error));
    }
    auto missing = regular(root, "recipes/missing", 100);
    EXPECT_TRUE(!missing && notExist(missing.error()));
    return {};
  });
  ASSERT_THAT(s, IsOk());
}

// Each failure has its own cause. The folder target cannot be renamed over, the 4-byte file size
// limit makes the 9-byte write fail with EFBIG, and a missing parent folder fails too. Afterwards
// pending must be empty even after these failures, a.json holds the second write with mode 0600,
// and big.json does not exist.
TEST_F(StoreFixture, AtomicWritesReplaceAndLeaveNothingInPending) {
  auto s = store_.locked(ctx_, [&](const platform::Root& root) -> base::Status {
    EXPECT_TRUE(writeAtomic(root, "recipes/a.json", "first"));
    EXPECT_TRUE(writeAtomic(root, "recipes/a.json", "second"));
    // A target that cannot be renamed over, a write past the file size limit.
    fs::create_directory(InStore("recipes/dir.json"));
    // The folder gets an entry so that it cannot be replaced by the rename.
    tmp_.WriteFile("store/recipes/dir.json/x", "");
    EXPECT_FALSE(writeAtomic(root, "recipes/dir.json", "x"));
    {
      testsupport::FileSizeLimit limit(4);
      EXPECT_TRUE(limit.ok());
      auto big = writeAtomic(root, "recipes/big.json", "too large");
      EXPECT_THAT(big, FailsWithErrno(EFBIG));
    }
    EXPECT_FALSE(writeAtomic(root, "missing/a.json", "x"));
    return {};
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(tmp_.ReadFile("store/recipes/a.json"), "second");
  EXPECT_FALSE(fs::exists(InStore("recipes/big.json")));
  EXPECT_TRUE(Listing("pending").empty());
  struct stat st;
  ASSERT_EQ(::stat(InStore("recipes/a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// copyContext returns the byte count, 600000 here, and checksum reports the same count with the
// SHA-256. A writer that accepts only half of each buffer gives kShortWrite. A reader's error is
// passed on with its message, and a context cancelled beforehand gives kCanceled.
TEST(CopyTest, CopiesDigestsAndStops) {
  const std::string data(600000, 'z');
  std::string out;
  const base::WriteFunc into = [&out](const char* p, size_t n) -> base::Result<size_t> {
    out.append(p, n);
    return n;
  };
  auto ctx = base::Context::Background();
  EXPECT_EQ(copyContext(ctx, into, StringReader(data)).value_or(-1), 600000);
  EXPECT_EQ(out, data);
  auto d = checksum(ctx, StringReader(data));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sha256, SHA(data));
  EXPECT_EQ(d->bytes, 600000);

  const base::WriteFunc half = [](const char*, size_t n) -> base::Result<size_t> { return n / 2; };
  EXPECT_THAT(copyContext(ctx, half, StringReader(data)), FailsWith(base::kShortWrite));
  const base::ReadFunc broken = [](char*, size_t) -> base::Result<size_t> {
    return base::Fail("connection reset");
  };
  EXPECT_THAT(copyContext(ctx, into, broken), FailsWith("connection reset"));
  auto cancelled = ctx.WithCancel();
  cancelled.Cancel();
  EXPECT_THAT(checksum(cancelled, StringReader(data)), FailsWithCode(base::Code::kCanceled));
}

// Each file is named after its index, so a callback can check that index i arrives with files[i].
std::vector<File> NumberedFiles(size_t n) {
  std::vector<File> files(n);
  for (size_t i = 0; i < n; ++i) files[i].name = std::to_string(i);
  return files;
}

// With n=3, all=3; with n=20, all=8. The first `all` callbacks block until that many are inside at
// once, and later arrivals skip the wait. The counts of distinct threads and of the most callbacks
// running at once must then both equal `all`, and each entry must be seen exactly once.
TEST(EachFileTest, RunsAtMostEightWorkers) {
  for (size_t n : {size_t{3}, size_t{20}}) {
    SCOPED_TRACE(n);
    const auto files = NumberedFiles(n);
    // The first `all` calls wait for one another: they pass only once that many run at one
    // moment, which a walk with fewer workers never reaches (the wait then gives up and fails).
    const size_t all = std::min<size_t>(n, 8);
    std::mutex mu;
    std::condition_variable arrived;
    size_t waiting = 0;
    bool gathered = true;
    std::set<std::thread::id> threads;
    std::atomic<size_t> running{0}, most{0};
    std::vector<int> seen(n, 0);
    auto s = eachFile(base::Context::Background(), files,
                      [&](const base::Context&, size_t i, const File& f) -> base::Status {
                        EXPECT_EQ(f.name, std::to_string(i));
                        const size_t now = ++running;
                        size_t m = most;
                        // This raises `most` to `now` unless another thread already stored a
                        // larger value. On failure, compare_exchange_weak reloads m and the loop
                        // tests again.
                        while (now > m && !most.compare_exchange_weak(m, now)) {
                        }
                        {
                          std::unique_lock lock(mu);
                          threads.insert(std::this_thread::get_id());
                          ++seen[i];
                          if (++waiting <= all) {
                            arrived.notify_all();
                            if (!arrived.wait_for(lock, 60s, [&] { return waiting >= all; })) {
                              gathered = false;
                            }
                          }
                        }
                        --running;
                        return {};
                      });
    ASSERT_TRUE(s);
    EXPECT_TRUE(gathered) << "fewer than " << all << " workers ran at one moment";
    EXPECT_EQ(threads.size(), all);
    EXPECT_LE(most, 8u);
    EXPECT_EQ(most, all);  // the gathered ones ran at once, and never more than the workers
    EXPECT_EQ(seen, std::vector<int>(n, 1));
  }
  // An empty list succeeds without calling the callback.
  EXPECT_TRUE(eachFile(base::Context::Background(), {},
                       [](auto&, size_t, auto&) { return base::Fail("never called"); }));
}

// Entry 1 fails at once, while every other callback blocks until the walk context is cancelled. So
// the first failure must cancel that context and become the result, and no callback may start
// beyond the eight already running, because none frees its worker before the cancel.
TEST(EachFileTest, TheFirstFailureStopsTheHandOutAndIsTheResult) {
  const auto files = NumberedFiles(100);
  std::atomic<int> started{0};
  auto s = eachFile(base::Context::Background(), files,
                    [&](const base::Context& walk, size_t i, const File&) -> base::Status {
                      ++started;
                      if (i == 1) return base::Fail("entry 1 failed");
                      // The others fail later, once they see the walk cancelled.
                      while (!walk.Done()) std::this_thread::sleep_for(1ms);
                      return base::Fail("entry " + std::to_string(i) + " failed later");
                    });
  ASSERT_THAT(s, FailsWith("entry 1 failed"));
  EXPECT_LE(started, 8);

  // A context that has already ended gives kCanceled before any callback runs.
  auto ended = base::Context::Background().WithCancel();
  ended.Cancel();
  bool ran = false;
  auto cancelled = eachFile(ended, files, [&](auto&, size_t, auto&) {
    ran = true;
    return base::Status();
  });
  ASSERT_THAT(cancelled, FailsWithCode(base::Code::kCanceled));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace compilerstore
