/*
 * Checks the bounded readers of records kept beneath a root. privateRecord, readRecordBytes and
 * readObject are expected to return the whole content of a regular file no larger than the given
 * limit and to refuse anything else, and entries is expected to list a folder. Each test writes
 * its entries through the fixture's temporary folder, calls a reader with root() and a
 * root-relative name, and compares either the value, the error's message constant (refusals of
 * type or size) or its sys errno (failures of opening).
 */
#include "core/platform/record.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/json/value.h"
#include "core/platform/private.h"
#include "gtest/gtest.h"
#include "tests/support/root_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using PrivateRecordTest = testsupport::RootFixture;

TEST_F(PrivateRecordTest, BoundedRegularFilesOnly) {
  // Ten bytes against a limit of 10 read whole, so a file exactly at the limit is accepted and the
  // bound is inclusive.
  tmp_.WriteFile(InStore("ten"), "0123456789");
  auto r = privateRecord(root(), "ten", 10);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "0123456789");

  fs::create_directories(tmp_.Join(InStore("dir")));
  fs::create_symlink(tmp_.Join(InStore("ten")), tmp_.Join(InStore("link")));
  ASSERT_EQ(::mkfifo(tmp_.Join(InStore("fifo")).c_str(), 0600), 0);
  // Every case expects the same message: "ten" with limit 9 is one byte over, while the folder,
  // the link and the FIFO are refused as non-regular entries whatever the limit.
  struct Case {
    std::string name;
    int64_t limit;
    std::string error;
  } cases[] = {
      {"ten", 9, kErrBoundedPrivateRecord},
      {"dir", 100, kErrBoundedPrivateRecord},
      {"link", 100, kErrBoundedPrivateRecord},
      {"fifo", 100, kErrBoundedPrivateRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = privateRecord(root(), c.name, c.limit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
  // A missing entry is not a bound refusal: the test expects errno ENOENT in sys rather than the
  // message.
  auto missing = privateRecord(root(), "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
  // A name that climbs above the root fails as well.
  EXPECT_FALSE(privateRecord(root(), "../escape", 10));
}

TEST_F(PrivateRecordTest, OwnerOnlyAccess) {
  tmp_.WriteFile(InStore("key"), "k");
  // Mode 0640 gives the group read access, so the owner-only read is refused while a read without
  // an access argument still succeeds; after chmod 0600 both succeed.
  ASSERT_EQ(::chmod(tmp_.Join(InStore("key")).c_str(), 0640), 0);
  auto r = privateRecord(root(), "key", 10, RecordAccess::kOwnerOnly);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kPrivateOpenAccess);
  EXPECT_TRUE(privateRecord(root(), "key", 10));
  ASSERT_EQ(::chmod(tmp_.Join(InStore("key")).c_str(), 0600), 0);
  EXPECT_TRUE(privateRecord(root(), "key", 10, RecordAccess::kOwnerOnly));
}

class RecordTest : public testsupport::RootFixture {
 protected:
  void Write(const std::string& name, const std::string& content) {
    tmp_.WriteFile(InStore(name), content);
  }
};

TEST_F(RecordTest, ReadsBoundedRegularFiles) {
  Write("r.json", R"({"a":1,"b":[2.5]})");  // 17 bytes
  // A limit equal to the 17-byte size succeeds and 16 fails, the same inclusive bound as
  // privateRecord.
  auto exact = readRecordBytes(root(), "r.json", 17);
  ASSERT_TRUE(exact.has_value()) << exact.error().What();
  EXPECT_EQ(*exact, R"({"a":1,"b":[2.5]})");

  auto over = readRecordBytes(root(), "r.json", 16);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().What(), kErrInvalidBoundedRecord);

  Write("empty", "");
  // An empty file with limit 0 reads as an empty string, so a zero limit is not itself an error.
  auto empty = readRecordBytes(root(), "empty", 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST_F(RecordTest, RefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkdir(tmp_.Join(InStore("folder")).c_str(), 0700), 0);
  // Opening a FIFO for reading would wait for a writer without the non-blocking open.
  ASSERT_EQ(::mkfifo(tmp_.Join(InStore("fifo")).c_str(), 0600), 0);
  for (const char* name : {"folder", "fifo"}) {
    SCOPED_TRACE(name);
    // A generous limit of 1000 shows the refusal comes from the entry's type, not its size.
    auto r = readRecordBytes(root(), name, 1000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().What(), kErrInvalidBoundedRecord);
  }
}

TEST_F(RecordTest, OpeningErrorsComeBackAsTheyAre) {
  Write("target", "{}");
  ASSERT_EQ(::symlink("target", tmp_.Join(InStore("link")).c_str()), 0);
  struct Case {
    const char* name;
    int sys;
  };
  // Opening errors keep their errno: a missing name gives ENOENT, a link ELOOP and a name climbing
  // above the root EXDEV, instead of a record message.
  const Case cases[] = {{"missing", ENOENT}, {"link", ELOOP}, {"../x", EXDEV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readObject(root(), c.name, 1000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().sys, c.sys) << r.error().What();
  }
}

TEST_F(RecordTest, ReadObject) {
  struct Case {
    const char* content;
    const char* want_error;  // nullptr: read
  };
  // Only the single JSON object reads; null, an array, a string, two objects in a row, a truncated
  // object, empty input and a number beyond double range (1e400) are all refused with one message.
  const Case cases[] = {
      {R"({"n":1.50,"s":"<x>"})", nullptr},
      {"null", kErrInvalidRecord},
      {"[1]", kErrInvalidRecord},
      {"\"text\"", kErrInvalidRecord},
      {"{} {}", kErrInvalidRecord},
      {"{", kErrInvalidRecord},
      {"", kErrInvalidRecord},
      {R"({"n":1e400})", kErrInvalidRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Write("r", c.content);
    auto v = readObject(root(), "r", 100);
    if (c.want_error) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().What(), c.want_error);
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error().What();
    // The value 1.50 is kept as a double and compares equal to 1.5.
    ASSERT_EQ(v->Find("n")->Form(), json::NumberForm::kDouble);
    EXPECT_EQ(v->Find("n")->AsDouble(), 1.5);
  }
  // "{}  " is four bytes, one over the limit of 3, so it fails as too big even though its JSON is
  // valid.
  Write("big", "{}  ");
  auto over = readObject(root(), "big", 3);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().What(), kErrInvalidBoundedRecord);
}

TEST_F(RecordTest, EntriesListsAFolder) {
  ASSERT_EQ(::mkdir(tmp_.Join(InStore("d")).c_str(), 0700), 0);
  Write("d/one", "1");
  ASSERT_EQ(::mkdir(tmp_.Join(InStore("d/sub")).c_str(), 0700), 0);
  auto list = entries(root(), "d");
  ASSERT_TRUE(list.has_value());
  // The folder holds one file and one sub-folder, so exactly two entries with one directory; "."
  // and ".." are not counted.
  ASSERT_EQ(list->size(), 2u);
  int dirs = 0;
  for (const auto& e : *list) dirs += e.IsDir();
  EXPECT_EQ(dirs, 1);
  EXPECT_FALSE(entries(root(), "missing").has_value());
}

}  // namespace
}  // namespace platform
