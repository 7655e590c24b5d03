/*
 * Tests collaboration versions through an opened history: the shape of the saved commit, repeated
 * saves, chaining to a previous version, refusals by validation and by identity, the immutability
 * of stored versions, and the identity cache with its 64-version eviction in insertion order. Each
 * fixture test first publishes Doc("p1") by "Anna", and every save chains to that entry. Raw git
 * commands inspect what was written.
 */
#include "core/projecthistory/collaboration.h"

#include <mutex>

#include "core/base/timefmt.h"
#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/store.h"
#include "tests/support/matchers.h"

namespace projecthistory {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::FailsWithErrno;
using testsupport::HasValue;
using testsupport::IsOk;

// A shared source of project `id`, padded to `size` bytes when that is larger.
std::string Source(std::string_view id, std::string_view note = "", size_t size = 0) {
  std::string head =
      R"({"project":{"id":")" + std::string(id) + R"("},"note":")" + std::string(note);
  const std::string tail = "\"}";
  // Pads the note with 'x' so the whole text is exactly `size` bytes: Source("p1", "",
  // kSourceLimit) is 40 MiB, and one more byte puts it over the limit.
  if (size > head.size() + tail.size()) head.append(size - head.size() - tail.size(), 'x');
  return head + tail;
}

class CollaborationTest : public OpenHistoryTest {
 protected:
  void SetUp() override {
    OpenHistoryTest::SetUp();
    auto p = Publish(*store_, Doc("p1"), "", "Anna");
    ASSERT_THAT(p, IsOk());
    revision_ = p->entry;
  }
  // The raw commit object under the version's ref.
  std::string Commit(std::string_view version) {
    return Git({"cat-file", "-p", std::string(kCollaborationRefs) + std::string(version)}).out;
  }
  std::string Hash(std::string_view ref) { return Git({"rev-parse", std::string(ref)}).out; }

  Entry revision_;
};

TEST_F(CollaborationTest, SavedVersionsAreCommitsBesideTheirRevision) {
  const std::string s1 = Source("p1", "one"), v1 = digest(s1);
  ASSERT_THAT(store_->SaveCollaborationVersion(v1, s1, "", revision_.id), IsOk());
  EXPECT_THAT(store_->ReadCollaborationVersion(v1), HasValue(s1));

  const std::string commit = Commit(v1);
  const auto at = base::ParseRFC3339Unix(revision_.fields.createdAt);
  ASSERT_THAT(at, IsOk());
  // The commit's parent, author, timestamp and message all come from the published revision's
  // entry.
  EXPECT_NE(commit.find("\nparent " + revision_.gitCommit + "\n"), std::string::npos) << commit;
  EXPECT_NE(commit.find("\nauthor Anna <" + std::string(kSignatureEmail) + "> " +
                        std::to_string(at->seconds) + " +0000\n"),
            std::string::npos)
      << commit;
  EXPECT_TRUE(commit.ends_with("\n\n" + std::string(kFirstMessage) + "\n")) << commit;
  EXPECT_EQ(Git({"ls-tree", "--name-only", std::string(kCollaborationRefs) + v1}).out,
            "source.json\n");

  // Saving again writes nothing.
  const std::string objects = Git({"count-objects", "-v"}).out;
  const std::string refs = Git({"for-each-ref"}).out;
  ASSERT_THAT(store_->SaveCollaborationVersion(v1, s1, "", revision_.id), IsOk());
  // Object counts and refs are compared before and after, so a repeated save must write no object
  // and move no ref.
  EXPECT_EQ(Git({"count-objects", "-v"}).out, objects);
  EXPECT_EQ(Git({"for-each-ref"}).out, refs);

  // Chained to the previous version when it is here, else to the revision.
  const std::string s2 = Source("p1", "two"), v2 = digest(s2);
  ASSERT_THAT(store_->SaveCollaborationVersion(v2, s2, v1, revision_.id), IsOk());
  EXPECT_NE(Commit(v2).find("\nparent " + Hash(std::string(kCollaborationRefs) + v1)),
            std::string::npos);
  const std::string s3 = Source("p1", "three"), v3 = digest(s3);
  // A well-formed previous that has no ref is not an error: v3 falls back to the revision as its
  // parent.
  ASSERT_THAT(store_->SaveCollaborationVersion(v3, s3, std::string(64, 'e'), revision_.id), IsOk());
  EXPECT_NE(Commit(v3).find("\nparent " + revision_.gitCommit + "\n"), std::string::npos);

  // An absent version reads as ENOENT, and that error also carries the not-found code.
  EXPECT_THAT(store_->ReadCollaborationVersion(std::string(64, 'e')), FailsWithErrno(ENOENT));
  EXPECT_THAT(store_->ReadCollaborationVersion(std::string(64, 'e')),
              FailsWithCode(base::Code::kNotFound));
  // The written objects and refs must pass git's strict check.
  EXPECT_EQ(Git({"fsck", "--strict", "--no-dangling"}).status, 0);
}

TEST_F(CollaborationTest, SavingRefuses) {
  const std::string s = Source("p1");
  const std::string v = digest(s);
  std::string upper = v;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string largest = Source("p1", "", kSourceLimit);
  const std::string too_large = Source("p1", "", kSourceLimit + 1);
  struct Case {
    const char* name;
    std::string version, source, previous;
    const char* want;  // nullptr: saved
  };
  // The cases run in order against one store, and the 40 MiB source is actually saved. An
  // upper-case version fails the digest format. Sources that are not JSON or name no project
  // report a differing identity rather than a parse error.
  const Case cases[] = {
      {"upper-case version", upper, s, "", kInvalidCollaborationVersion},
      {"digest of other bytes", digest("x"), s, "", kInvalidCollaborationVersion},
      {"malformed previous", v, s, "abc", kInvalidCollaborationVersion},
      {"source over 40 MiB", digest(too_large), too_large, "", kInvalidCollaborationVersion},
      {"source of 40 MiB", digest(largest), largest, "", nullptr},
      {"other project", digest(Source("p2")), Source("p2"), "", kCollaborationIdentityDiffers},
      {"no project", digest("{}"), "{}", "", kCollaborationIdentityDiffers},
      {"not JSON", digest("{"), "{", "", kCollaborationIdentityDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = store_->SaveCollaborationVersion(c.version, c.source, c.previous, revision_.id);
    if (c.want == nullptr) {
      EXPECT_THAT(saved, IsOk());
    } else {
      EXPECT_THAT(saved, FailsWith(c.want));
    }
  }
  EXPECT_THAT(store_->ReadCollaborationVersion(upper), FailsWith(kInvalidCollaborationVersion));
  // A revision with no entry fails with not-found before any object is written.
  EXPECT_THAT(store_->SaveCollaborationVersion(v, s, "", std::string(64, 'a')),
              FailsWithCode(base::Code::kNotFound));
}

TEST_F(CollaborationTest, AStoredVersionNeverChanges) {
  const std::string s = Source("p1"), v = digest(s);
  // With altered bytes planted under v's ref, the save meets an existing version holding other
  // bytes, and the read finds bytes that no longer hash to v.
  Plant(*store_, {{"source.json", Source("p1", "altered")}}, std::string(kCollaborationRefs) + v);
  EXPECT_THAT(store_->SaveCollaborationVersion(v, s, "", revision_.id),
              FailsWith(kImmutableVersionDiffers));
  EXPECT_THAT(store_->ReadCollaborationVersion(v), FailsWith(kCorruptCollaborationVersion));

  // Bytes of the version's digest, but of another project.
  const std::string other = Source("p2"), w = digest(other);
  // These bytes do hash to w, so only the check against the store's project refuses the read.
  Plant(*store_, {{"source.json", other}}, std::string(kCollaborationRefs) + w);
  EXPECT_THAT(store_->ReadCollaborationVersion(w), FailsWith(kCorruptCollaborationVersion));
}

// A save knows the identity of what it stored, so a read of the version decodes nothing, but still
// refuses bytes that no longer hash to it.
TEST_F(CollaborationTest, ASavedVersionIsReadWithoutDecodingButStillChecked) {
  const std::string s = Source("p1", "one"), v = digest(s);
  ASSERT_THAT(store_->SaveCollaborationVersion(v, s, "", revision_.id), IsOk());
  {
    // The save itself filled the cache with "p1", so the following read finds the identity without
    // decoding.
    std::lock_guard lock(store_->state().collaborationScopes.mu);
    auto known = store_->state().collaborationScopes.ids.find(v);
    ASSERT_NE(known, store_->state().collaborationScopes.ids.end());
    EXPECT_EQ(known->second, "p1");
  }
  EXPECT_THAT(store_->ReadCollaborationVersion(v), HasValue(s));
  // Even with the identity cached, the planted bytes are refused, because the digest is checked
  // before the cache.
  Plant(*store_, {{"source.json", Source("p1", "altered")}}, std::string(kCollaborationRefs) + v);
  EXPECT_THAT(store_->ReadCollaborationVersion(v), FailsWith(kCorruptCollaborationVersion));
}

TEST(CollaborationScopeCacheTest, KeepsTheLast64VersionsInserted) {
  collaborationScopeCache cache;
  std::vector<std::string> versions;
  // 65 insertions into a cache that keeps 64 versions evict versions[0], the first one inserted.
  for (int i = 0; i < 65; ++i) {
    const std::string s = Source("p1", std::to_string(i));
    versions.push_back(digest(s));
    ASSERT_THAT(cache.sourceID(versions.back(), s), HasValue("p1"));
  }
  EXPECT_EQ(cache.versions.size(), kCachedVersions);
  EXPECT_FALSE(cache.ids.contains(versions[0]));
  EXPECT_TRUE(cache.ids.contains(versions[1]));
  // Reading the first again decodes it and drops the second; a hit moves nothing.
  ASSERT_THAT(cache.sourceID(versions[0], Source("p1", "0")), HasValue("p1"));
  EXPECT_FALSE(cache.ids.contains(versions[1]));
  ASSERT_THAT(cache.sourceID(versions[2], Source("p1", "2")), HasValue("p1"));
  // versions[2] was a hit and was not reinserted, so once versions[1] left it became the oldest
  // entry.
  EXPECT_EQ(cache.versions.front(), versions[2]);

  // Wrong bytes fail the digest check even though versions[3] is still cached.
  EXPECT_THAT(cache.sourceID(versions[3], Source("p1", "x")),
              FailsWith(kCorruptCollaborationVersion));
  const std::string bad = Source("-bad");
  // An identity that IsIdentity rejects is refused and not remembered, and the cache stays at 64
  // versions.
  EXPECT_THAT(cache.sourceID(digest(bad), bad), FailsWith(kInvalidCollaborationIdentity));
  EXPECT_EQ(cache.versions.size(), kCachedVersions);
}

}  // namespace
}  // namespace projecthistory
