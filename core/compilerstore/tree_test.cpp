/*
 * Tests verifyCapsuleTree on real temporary folders: each test builds a tree with Tree::Put, which
 * also records the digest the file must have in want_, then checks the records or the first error
 * message. The cases cover exact trees, stray entries, case clashes, links, FIFOs, missing and
 * changed files, the depth and size bounds, files resized while being hashed through
 * kTreeHashHook, cancellation with a count of open descriptors, and the two single-entry openers.
 */
#include "core/compilerstore/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/hash.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;

// A compiler folder in a temporary folder and the inputs expected of it.
struct Tree {
  // Creates the parent folders, writes the file and, unless `expected` is false, records
  // SHA(content) under the same "/"-separated name. With false the file is a stray, or its digest
  // is left for the caller to set in want_.
  void Put(const std::string& name, const std::string& content, bool expected = true) {
    fs::create_directories(fs::path(tmp_.Join(name)).parent_path());
    tmp_.WriteFile(name, content);
    if (expected) want_[name] = SHA(content);
  }

  // The root is opened anew on each call, so a tree changed between two calls is walked again from
  // the start.
  base::Result<std::vector<File>> Verify(const base::Context& ctx) {
    auto root = platform::Root::Open(tmp_.path());
    if (!root) return std::unexpected(root.error());
    return verifyCapsuleTree(ctx, *root, want_);
  }
  base::Result<std::vector<File>> Verify() { return Verify(base::Context::Background()); }

  // A sparse file of `bytes` zero bytes, expected with its digest.
  void Sparse(const std::string& name, int64_t bytes) {
    // Creates the empty file and its folders without a digest, because the digest is only known
    // once the zeros have been hashed below.
    Put(name, "", false);
    fs::resize_file(tmp_.Join(name), static_cast<uintmax_t>(bytes));
    std::string block(1 << 20, '\0');
    base::Sha256Hasher zeros;
    // Feeds zeros in 1 MiB blocks and cuts the last block to what is left. For example, 4 MiB
    // takes four full blocks and 1 GiB takes 1024, so the whole file never has to be in memory.
    for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(block.size())) {
      zeros.Update(std::string_view(block).substr(
          0, static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())))));
    }
    want_[name] = zeros.FinishHex();
  }

  testsupport::TempDir tmp_;
  ExpectedInputs want_;
};

// Every test gets its own Tree, so tmp_ and want_ start empty each time.
class TreeTest : public ::testing::Test, public Tree {};

TEST_F(TreeTest, ExactTreeGivesOneRecordPerFile) {
  Put("toolchain.json", "{}");
  Put("source/a.txt", "a");
  Put("source/x/y/b.bin", std::string(300 * 1024, 'b'));
  // The receipt at the root is passed over and an empty folder gives no record, so exactly three
  // records are expected.
  Put(std::string(kReceiptFile), "receipt", false);
  fs::create_directories(tmp_.Join("source/empty"));
  auto got = Verify();
  ASSERT_THAT(got, IsOk());
  // Records come back in completion order, so they are sorted by name before the comparison.
  std::sort(got->begin(), got->end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_EQ(*got, (std::vector<File>{
                      {"source/a.txt", SHA("a"), 1, false},
                      {"source/x/y/b.bin", SHA(std::string(300 * 1024, 'b')), 300 * 1024, false},
                      {"toolchain.json", SHA("{}"), 2, false}}));
}

TEST_F(TreeTest, EmptyExpectationAcceptsOnlyAnEmptyFolder) {
  // With nothing put, an empty expectation gives an empty vector. The stray file then fails with
  // its relative name.
  EXPECT_THAT(Verify(), testsupport::HasValue(std::vector<File>{}));
  Put("stray", "x", false);
  EXPECT_THAT(Verify(), FailsWith("unexpected compiler input: stray"));
}

TEST_F(TreeTest, RefusesWhatIsNotExpected) {
  struct Case {
    const char* what;
    std::function<void(Tree&)> make;
    std::string message;
  };
  // Each case builds its own Tree t inside the loop, because the cases leave different trees
  // behind.
  const Case cases[] = {
      {"folder outside source", [](Tree& t) { fs::create_directories(t.tmp_.Join("docs")); },
       "unexpected compiler directory: docs"},
      {"file of other case",
       [](Tree& t) {
         // The file on disk differs only in case from the expected name, and it is reported as an
         // unexpected input.
         t.Put("source/Lib.dll", "l", false);
         t.want_["source/lib.dll"] = SHA("l");
       },
       "unexpected compiler input: source/Lib.dll"},
      {"two expected names differing in case",
       [](Tree& t) {
         // This needs a case-sensitive file system so that both files exist; both are expected,
         // and verification refuses the pair.
         t.Put("source/A.txt", "a");
         t.Put("source/a.txt", "a");
       },
       kErrCaseAmbiguous},
      {"receipt below source",
       [](Tree& t) { t.Put("source/.components-receipt.json", "r", false); },
       "unexpected compiler input: source/.components-receipt.json"},
      {"link at the root",
       [](Tree& t) {
         t.Put("toolchain.json", "{}");
         // The link is refused even though its target is expected and its digest would match.
         fs::create_symlink("toolchain.json", t.tmp_.Join("source-digests.json"));
         t.want_["source-digests.json"] = SHA("{}");
       },
       kErrLinks},
      {"link three folders down",
       [](Tree& t) {
         t.Put("source/a/b/c.txt", "c");
         fs::create_symlink("c.txt", t.tmp_.Join("source/a/b/d.txt"));
         t.want_["source/a/b/d.txt"] = SHA("c");
       },
       kErrLinks},
      {"folder link pointing inside the tree",
       [](Tree& t) {
         t.Put("source/a/c.txt", "c");
         fs::create_directory_symlink("a", t.tmp_.Join("source/b"));
       },
       kErrLinks},
      {"FIFO",
       [](Tree& t) {
         fs::create_directories(t.tmp_.Join("source"));
         ASSERT_EQ(::mkfifo(t.tmp_.Join("source/pipe").c_str(), 0600), 0);
         // Even with a digest expected, the FIFO is reported as an unexpected input.
         t.want_["source/pipe"] = SHA("");
       },
       "unexpected compiler input: source/pipe"},
      {"missing file",
       [](Tree& t) {
         t.Put("source/a.txt", "a");
         t.want_["source/b.txt"] = SHA("b");
       },
       kErrInputsMissing},
      {"other content",
       [](Tree& t) {
         t.Put("source/a.txt", "a");
         t.want_["source/a.txt"] = SHA("b");
       },
       "immutable compiler input changed: source/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    c.make(t);
    EXPECT_THAT(t.Verify(), FailsWith(c.message));
  }
}

TEST_F(TreeTest, WalksAtMost128LevelsBelowTheRoot) {
  std::string deep = "source";
  // "source" plus 127 "/d" components gives a folder 128 levels below the root. One more empty
  // folder below it fails with kErrDepth, even though it holds nothing.
  for (int i = 1; i < kMaxTreeDepth; ++i) deep += "/d";
  Put(deep + "/f", "f");  // in the folder 128 levels below the root
  EXPECT_THAT(Verify(), IsOk());
  fs::create_directories(tmp_.Join(deep + "/d"));
  EXPECT_THAT(Verify(), FailsWith(kErrDepth));
}

TEST_F(TreeTest, HashesOneGibibyteAndRefusesOneByteMore) {
  // A sparse file of exactly kMaxInputBytes passes; one more byte fails the bounded-input check.
  Sparse("source/big.bin", kMaxInputBytes);
  EXPECT_THAT(Verify(), IsOk());
  fs::resize_file(tmp_.Join("source/big.bin"), kMaxInputBytes + 1);
  EXPECT_THAT(Verify(), FailsWith(kErrBoundedInput));
}

TEST_F(TreeTest, CatchesAFileResizedWhileHashed) {
  // Resized before the open, the digest differs; after it, the size check fails; both name the
  // file.
  for (const bool opened : {false, true}) {
    // Shrinks the file by 1 MiB or grows it by one byte.
    for (const int64_t delta : {int64_t{-1} << 20, int64_t{1}}) {
      SCOPED_TRACE(std::string(opened ? "after the open " : "before the open ") +
                   std::to_string(delta));
      const int64_t bytes = int64_t{4} << 20;
      Sparse("source/big.bin", bytes);
      const auto resize = [&] {
        fs::resize_file(tmp_.Join("source/big.bin"), static_cast<uintmax_t>(bytes + delta));
      };
      base::Context ctx = base::Context::Background();
      // With the hook, the resize happens after the open and before the read; without it, the
      // resize happens before verification starts.
      if (opened) {
        // The hook is carried as a shared_ptr to a const TreeHashHook, keyed by the address of
        // kTreeHashHook.
        ctx = ctx.WithValue(&kTreeHashHook, std::make_shared<const TreeHashHook>(
                                                [&](std::string_view) { resize(); }));
      } else {
        resize();
      }
      EXPECT_THAT(Verify(ctx), FailsWith("immutable compiler input changed: source/big.bin"));
    }
  }
}

// Open descriptors of the process: the test that counts them runs in a process of its own.
size_t OpenFiles() {
  size_t n = 0;
  // The listing's own descriptor is counted in both calls, so the comparison below still holds.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(TreeTest, CancellationReturnsAfterEveryTaskStopped) {
  // 400 files of 64 KiB spread over 20 folders, more than the 32 hashers, so work is still pending
  // when the cancellation comes.
  for (int i = 0; i < 400; ++i) {
    Put("source/d" + std::to_string(i % 20) + "/f" + std::to_string(i), std::string(64 << 10, 'x'));
  }
  const size_t before = OpenFiles();
  const base::Context cancel = base::Context::Background().WithCancel();
  // Cancelled as the first input is opened, while the walk goes on and the other hashers work.
  const base::Context ctx = cancel.WithValue(
      &kTreeHashHook,
      std::make_shared<const TreeHashHook>([&](std::string_view) { cancel.Cancel(); }));
  auto got = Verify(ctx);
  EXPECT_THAT(got, FailsWith(base::kContextCanceled));
  // Every walker closed its folders and every hasher its file before the return.
  EXPECT_EQ(OpenFiles(), before);
}

TEST(CapsuleOpens, RefuseUnsafeNamesAndOtherKinds) {
  testsupport::TempDir tmp;
  fs::create_directories(tmp.Join("dir"));
  tmp.WriteFile("file", "x");
  fs::create_symlink("file", tmp.Join("link"));
  auto root = platform::Root::Open(tmp.path());
  ASSERT_THAT(root, IsOk());
  // The folder is opened directly, so each call below works on a bare descriptor rather than on
  // the Root.
  platform::File dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A name with "/" and ".." are both refused as not a single name. A folder given to the file
  // opener fails the bounded regular-file check, and a link fails with kErrLinks in both openers.
  EXPECT_THAT(capsuleFileFromDirectory(dir.fd(), "dir/file"), FailsWith(kErrSingleInputName));
  EXPECT_THAT(capsuleFileFromDirectory(dir.fd(), ".."), FailsWith(kErrSingleInputName));
  EXPECT_THAT(capsuleFileFromDirectory(dir.fd(), "dir"), FailsWith(kErrBoundedInput));
  EXPECT_THAT(capsuleFileFromDirectory(dir.fd(), "link"), FailsWith(kErrLinks));
  EXPECT_THAT(capsuleFileFromDirectory(dir.fd(), "file"), IsOk());
  EXPECT_THAT(capsuleChildDirectory(dir.fd(), "a/b"), FailsWith(kErrSingleDirectoryName));
  EXPECT_THAT(capsuleChildDirectory(dir.fd(), "file"), FailsWith(kErrPlainDirectory));
  EXPECT_THAT(capsuleChildDirectory(dir.fd(), "link"), FailsWith(kErrLinks));
  EXPECT_THAT(capsuleChildDirectory(dir.fd(), "dir"), IsOk());
}

}  // namespace
}  // namespace compilerstore
