/*
 * Tests Catalogs::sharedIdentity against the collaboration store's identity record. Without a
 * configured store it fails with a 409 API error. A missing record is created with owner-only
 * permissions and then reused byte for byte. Any record with a valid id up to the 4096-byte limit
 * is accepted, while malformed, oversized, directory or symlinked records are refused and left in
 * place.
 */
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/services/api/reply.h"
#include "app/services/catalogs/catalogs.h"
#include "core/base/forms.h"
#include "core/json/parse.h"
#include "gtest/gtest.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/matchers.h"
#include "tests/support/root_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::HasAPIError;
using testsupport::IsOk;

// Each test gets a Catalogs with no compiler catalog folder and a collaboration store opened on
// "store" inside the fixture's temporary directory.
class SharedIdentityTest : public testsupport::RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    auto r = platform::Root::Open(tmp_.Join("store"));
    ASSERT_THAT(r, IsOk());
    catalogs_.emplace(std::nullopt, std::move(*r));
  }

  std::optional<Catalogs> catalogs_;
};

// With neither folder configured, the identity call fails as an API error rather than a plain
// error, carrying the Italian message shown to users.
TEST(SharedIdentityNoStoreTest, ApiErrorWithoutStore) {
  Catalogs catalogs(std::nullopt, std::nullopt);
  auto id = catalogs.sharedIdentity();
  ASSERT_THAT(id, HasAPIError(409, "shared_store_unavailable"));
  const apiError* e = AsAPIError(id.error());
  EXPECT_EQ(e->Message, "Cartella dei progetti collaborativi non configurata");
}

TEST_F(SharedIdentityTest, CreatedOnceThenReused) {
  auto id = catalogs_->sharedIdentity();
  ASSERT_THAT(id, IsOk());
  EXPECT_TRUE(base::IsIdentifier(*id));
  EXPECT_TRUE(base::IsUUIDText(*id));
  const std::string written = tmp_.ReadFile(InStore("instance.json"));
  // The created record is compact JSON with "formatVersion" 1 ahead of "id" and nothing else.
  EXPECT_EQ(written, R"({"formatVersion":1,"id":")" + *id + R"("})");
  struct stat st;
  ASSERT_EQ(::stat(tmp_.Join(InStore("instance.json")).c_str(), &st), 0);
  // No permission bits for group or others may be set on the new record.
  EXPECT_EQ(st.st_mode & 077, 0u);

  auto again = catalogs_->sharedIdentity();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *id);
  // The second call only reads: same identity, file bytes unchanged.
  EXPECT_EQ(tmp_.ReadFile(InStore("instance.json")), written);
}

TEST_F(SharedIdentityTest, AcceptsAnyValidIdentifier) {
  // Padded to exactly the 4096-byte limit; the format version is not examined.
  std::string record = R"({"id":"store.1"})";
  // The 16-byte record plus 4080 spaces is exactly 4096 bytes, so the limit is inclusive.
  record += std::string(4096 - record.size(), ' ');
  tmp_.WriteFile(InStore("instance.json"), record);
  auto id = catalogs_->sharedIdentity();
  ASSERT_THAT(id, IsOk());
  EXPECT_EQ(*id, "store.1");
}

TEST_F(SharedIdentityTest, RefusesInvalidRecords) {
  struct Case {
    std::string name;
    std::string content;
  };
  // The 121-character id is over the accepted length, and "over the limit" is 10 bytes plus 4096
  // spaces, 4106 in all.
  const Case cases[] = {
      {"identifier pattern", R"({"formatVersion":1,"id":"-bad"})"},
      {"identifier too long", R"({"id":")" + std::string(121, 'a') + R"("})"},
      {"empty id", R"({"id":""})"},
      {"number id", R"({"id":5})"},
      {"no id", R"({"formatVersion":1})"},
      {"array", R"(["abc"])"},
      {"not JSON", "id=abc"},
      {"two values", R"({"id":"a"}{"id":"b"})"},
      {"empty file", ""},
      {"over the limit", R"({"id":"a"})" + std::string(4096, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.WriteFile(InStore("instance.json"), c.content);
    auto id = catalogs_->sharedIdentity();
    ASSERT_THAT(id, FailsWith(kErrInvalidIdentity));
    // A refused record is never replaced by a freshly created identity.
    EXPECT_EQ(tmp_.ReadFile(InStore("instance.json")), c.content);
  }
}

TEST_F(SharedIdentityTest, UnreadableRecordIsInvalidNotReplaced) {
  // A directory at the record's path is refused and left as it is.
  fs::create_directory(tmp_.Join(InStore("instance.json")));
  auto id = catalogs_->sharedIdentity();
  ASSERT_THAT(id, FailsWith(kErrInvalidIdentity));
  EXPECT_TRUE(fs::is_directory(tmp_.Join(InStore("instance.json"))));

  fs::remove(tmp_.Join(InStore("instance.json")));
  tmp_.WriteFile("elsewhere.json", R"({"id":"abc"})");
  // A link to a valid record outside the store is refused too.
  fs::create_symlink(tmp_.Join("elsewhere.json"), tmp_.Join(InStore("instance.json")));
  id = catalogs_->sharedIdentity();
  ASSERT_THAT(id, FailsWith(kErrInvalidIdentity));
}

}  // namespace
}  // namespace app
