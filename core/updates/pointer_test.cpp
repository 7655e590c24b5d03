/*
 * Exercises ReadPointer on files written into a temporary data folder, and checks safeDirectory on
 * its own. Each case table runs through one fixture and rewrites current-release.json before every
 * read, so each case sees only its own content. Failures are matched by message. The pointer
 * refusal text must appear only when a folder name is unsafe, while read and decoding failures
 * must keep their own non-empty messages.
 */
#include "core/updates/pointer.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace updates {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Ne;
using testing::Not;
using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

class PointerTest : public ::testing::Test {
 protected:
  // Paths.Data points at a fresh data folder inside the temporary root. ReadPointer joins that
  // folder with the pointer file name, so every test starts without the file.
  void SetUp() override {
    paths_.Root = tmp_.path();
    paths_.Data = tmp_.Join("data");
    std::filesystem::create_directory(paths_.Data);
  }
  void Write(std::string_view content) { tmp_.WriteFile("data/current-release.json", content); }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
};

TEST_F(PointerTest, MissingFileStaysRecognisable) {
  auto p = ReadPointer(paths_);
  // No file was written, so the open fails, and its errno ENOENT must survive in the error next to
  // the path.
  EXPECT_THAT(p, FailsWithErrno(ENOENT));
  EXPECT_THAT(p, FailsWith(HasSubstr("current-release.json")));
}

TEST_F(PointerTest, ReadsEveryField) {
  Write(R"({
  "directory": "ostrel-0.9.0-1a2b",
  "version": "0.9.0",
  "previous": "ostrel-0.8.105-9f8e",
  "previousVersion": "0.8.105",
  "pendingHealth": true,
  "activatedAt": "2025-03-01T10:20:30.123456789Z",
  "futureKey": {"ignored": [1, 2]}
}
)");
  auto p = ReadPointer(paths_);
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->directory, "ostrel-0.9.0-1a2b");
  EXPECT_EQ(p->version, "0.9.0");
  EXPECT_EQ(p->previous, "ostrel-0.8.105-9f8e");
  EXPECT_EQ(p->previousVersion, "0.8.105");
  EXPECT_TRUE(p->pendingHealth);
  EXPECT_EQ(p->activatedAt, "2025-03-01T10:20:30.123456789Z");
}

TEST_F(PointerTest, OptionalFieldsMayBeAbsent) {
  Write(R"({"directory":"r1","previous":"","pendingHealth":false})");
  auto p = ReadPointer(paths_);
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->directory, "r1");
  EXPECT_EQ(p->version, "");
  EXPECT_EQ(p->previous, "");
  EXPECT_FALSE(p->pendingHealth);
}

TEST_F(PointerTest, RefusesNamesThatLeaveTheReleasesFolder) {
  const std::string cases[] = {
      R"({"directory":".."})",
      R"({"directory":"."})",
      R"({"directory":""})",
      R"({"directory":"a\\b"})",
      R"({"directory":"a/b"})",
      R"({"directory":"/abs"})",
      R"({"directory":"a\u0000b"})",
      R"({"version":"1.2.3"})",
      R"({"directory":"r1","previous":".."})",
      R"({"directory":"r1","previous":"x/../.."})",
      R"({"directory":"r1","previous":"a\\b"})",
      R"(null)",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Write(c);
    auto p = ReadPointer(paths_);
    EXPECT_THAT(p, FailsWith(kErrInvalidPointer));
  }
}

// Decoding failures are passed on as they are, not turned into the pointer refusal.
TEST_F(PointerTest, DecodingErrorsPassOn) {
  const std::string cases[] = {
      "",
      "not json",
      R"({"directory":"r1"} {})",
      R"(["r1"])",
      R"({"directory":5})",
      R"({"directory":"r1","pendingHealth":"true"})",
      R"({"directory":"r1","previous":false})",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Write(c);
    auto p = ReadPointer(paths_);
    // A wrong member type is returned before the folder check runs, so none of these may read as
    // the pointer refusal.
    EXPECT_THAT(p, FailsWith(AllOf(Ne(kErrInvalidPointer), Not(IsEmpty()))));
  }
}

TEST(SafeDirectoryTest, OneFolderName) {
  struct Case {
    std::string_view name;
    bool want;
  };
  // The NUL case is built with an explicit length of 3, because a plain literal would stop at the
  // NUL and test only "a".
  const Case cases[] = {
      {"r1", true},  {"...", true},  {"a.b", true},   {"", false},          {".", false},
      {"..", false}, {"a/b", false}, {"a\\b", false}, {{"a\0b", 3}, false}, {"/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeDirectory(c.name), c.want);
  }
}

}  // namespace
}  // namespace updates
