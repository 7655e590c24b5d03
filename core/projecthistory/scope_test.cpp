/*
 * Tests the scope file and the scope.cpp helpers through the HistoryTest fixture. Opening is
 * tested by writing raw bytes to the scope path and reopening project p1, with each case naming
 * the expected error message or nullptr for success. Writing is tested by checking the exact bytes
 * produced, that refused calls change neither the file nor the origins, and that no temporary file
 * remains. Table-driven cases also cover strictJSON's member decoding, which documents
 * safeHistoryDocument accepts, and rebindHistory's media rewriting.
 */
#include "core/projecthistory/internal/scope.h"

#include <filesystem>

#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/store.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;

// `n` distinct origin identifiers as a JSON list body: "o0","o1",...
std::string OriginList(int n) {
  std::string out;
  // For n = 3 this gives "o0","o1","o2", which the caller wraps in brackets.
  for (int i = 0; i < n; ++i) out += (i ? ",\"o" : "\"o") + std::to_string(i) + "\"";
  return out;
}

class ScopeTest : public HistoryTest {
 protected:
  // The path is relative to the fixture's temporary project folder.
  std::string ScopePath() const { return std::string(kRevisionsFolder) + "/" + kScopeFile; }
};

TEST_F(ScopeTest, ReadingTheScopeAtOpening) {
  // The first opening has no scope file yet, so the origins start empty.
  ASSERT_TRUE(Open());
  EXPECT_TRUE(Open()->origins().empty());
  const std::string head = R"({"formatVersion":1,"projectId":"p1","origins":[)";
  const std::string ok = head + R"("b","a"]})";
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;  // nullptr: opens
  };
  // The size cases pad the valid file with spaces to exactly kScopeLimit bytes and one byte more.
  // The oversized file fails in ReadFile with kInvalidObject rather than kInvalidScope. 1024
  // origins must open and 1025 must not.
  const Case cases[] = {
      {"unsorted", ok, nullptr},
      {"null origins", R"({"formatVersion":1,"projectId":"p1","origins":null})", nullptr},
      {"at the size limit", ok + std::string(kScopeLimit - ok.size(), ' '), nullptr},
      {"over the size limit", ok + std::string(kScopeLimit + 1 - ok.size(), ' '), kInvalidObject},
      {"1024 origins", head + OriginList(1024) + "]}", nullptr},
      {"1025 origins", head + OriginList(1025) + "]}", kInvalidScope},
      {"another member", head + R"("a"],"extra":true})", kInvalidScope},
      {"a member twice", R"({"formatVersion":1,"projectId":"p2","projectId":"p1","origins":[]})",
       kInvalidScope},
      {"a second value", ok + " {}", kInvalidScope},
      {"another project", R"({"formatVersion":1,"projectId":"p2","origins":[]})", kInvalidScope},
      {"format 2", R"({"formatVersion":2,"projectId":"p1","origins":[]})", kInvalidScope},
      {"format 1.0", R"({"formatVersion":1.0,"projectId":"p1","origins":[]})", kInvalidScope},
      {"format as text", R"({"formatVersion":"1","projectId":"p1","origins":[]})", kInvalidScope},
      {"origin not text", head + "1]}", kInvalidScope},
      {"the project itself", head + R"("a","p1"]})", kInvalidOrigin},
      {"an origin twice", head + R"("a","a"]})", kInvalidOrigin},
      {"a bad identity", head + R"(".a"]})", kInvalidOrigin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.WriteFile(ScopePath(), c.bytes);
    // Opening without create reads the scope of the store made above.
    auto store = open(project(), "p1", false);
    if (c.want != nullptr) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().message, c.want);
      continue;
    }
    ASSERT_TRUE(store) << store.error().message;
    // Only the valid unsorted file has its contents checked; they come back sorted.
    if (c.bytes == ok) {
      EXPECT_EQ((*store)->origins(), (std::set<std::string>{"a", "b"}));
    }
  }
}

TEST_F(ScopeTest, WritingTheScope) {
  auto store = Open();
  ASSERT_TRUE(store);
  // The duplicate "b" and the project's own id p1 are dropped, and the set sorts what is left.
  const std::vector<std::string> given = {"b", "a", "b", "p1"};
  ASSERT_TRUE(store->setOrigins(given));
  EXPECT_EQ(tmp_.ReadFile(ScopePath()),
            R"({"formatVersion":1,"projectId":"p1","origins":["a","b"]})");
  EXPECT_EQ(store->origins(), (std::set<std::string>{"a", "b"}));
  // Reopening reads the written file back into the same origins.
  EXPECT_EQ(Open()->origins(), store->origins());

  // A refused write leaves the file and the origins as they were.
  std::vector<std::string> too_many;
  // 1025 distinct origins, one past what the limit allows.
  for (int i = 0; i < 1025; ++i) too_many.push_back("o" + std::to_string(i));
  auto over = store->setOrigins(too_many);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, kTooManyOrigins);
  // "-x" fails IsIdentity because its first character is not alphanumeric.
  const std::vector<std::string> bad = {"a", "-x"};
  auto invalid = store->setOrigins(bad);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, kInvalidOrigin);
  EXPECT_EQ(store->origins(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(tmp_.ReadFile(ScopePath()),
            R"({"formatVersion":1,"projectId":"p1","origins":["a","b"]})");

  // With the last entry set to the project's own id, it is dropped, leaving 1024 origins, which
  // fit.
  too_many.back() = "p1";
  ASSERT_TRUE(store->setOrigins(too_many));
  EXPECT_EQ(store->origins().size(), 1024u);
  ASSERT_TRUE(store->setOrigins({}));
  EXPECT_EQ(tmp_.ReadFile(ScopePath()), R"({"formatVersion":1,"projectId":"p1","origins":[]})");
  EXPECT_TRUE(store->origins().empty());

  std::vector<std::string> left;
  // Only the git folder and the scope file may remain, which shows that no temporary scope file
  // was left by any call.
  for (const auto& e : fs::directory_iterator(Revisions())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"git", "scope.json"}));
}

TEST_F(ScopeTest, StrictDecoding) {
  std::string text;
  int64_t number = 0;
  std::vector<std::string> list;
  // The same three targets are reused across cases, and failed cases may leave partial values, so
  // the final check parses again.
  const StrictMember members[] = {{"t", &text}, {"n", &number}, {"l", &list}};
  struct Case {
    const char* bytes;
    bool ok;
  };
  // Besides type errors, the failing cases include trailing content, duplicate keys (even with an
  // equal value), a non-object and empty input.
  const Case cases[] = {
      {R"({"t":"x","n":-3,"l":["a"]})", true},
      {R"( {"t":null,"n":null,"l":null} )", true},
      {"{}", true},
      {R"({"u":1})", false},
      {R"({"t":1})", false},
      {R"({"n":1.5})", false},
      {R"({"n":1e2})", false},
      {R"({"n":99999999999999999999})", false},
      {R"({"l":"a"})", false},
      {R"({"l":[1]})", false},
      {R"({} {})", false},
      {R"({}x)", false},
      {R"({"t":"x","t":"y"})", false},
      {R"({"t":"x","n":1,"t":"x"})", false},
      {"[]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(strictJSON(c.bytes, members).has_value(), c.ok);
  }
  ASSERT_TRUE(strictJSON(R"({"t":"x","n":-3,"l":["a","b"]})", members));
  EXPECT_EQ(text, "x");
  EXPECT_EQ(number, -3);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(SanitizedDocument, HoldsNothingBeyondItsHistoryForm) {
  // Long enough to fail the length check in InvalidLockText.
  const std::string long_digest(2001, 'd');
  struct Case {
    std::string doc;
    bool safe;
  };
  // Members outside the history form, such as revision, globalPages or connections, make a
  // document unsafe. An empty lock passes, and so does lock version 1.0.
  const Case cases[] = {
      {R"({"id":"p1","name":"x","machines":[]})", true},
      {R"({"id":"p1","toolchainLock":{"formatVersion":1,"id":"gcc","digest":"d"}})", true},
      {R"({"id":"p1","toolchainLock":{"formatVersion":1.0}})", true},
      {R"({"id":"p1","toolchainLock":{}})", true},
      {R"({"id":"p1","revision":3})", false},
      {R"({"id":"p1","updatedAt":"2026-01-01T00:00:00Z"})", false},
      {R"({"id":"p1","globalPages":[]})", false},
      {R"({"id":"p1","connections":[{"id":"c","password":"s"}]})", false},
      {R"({"id":"p1","toolchainLock":{"path":"/x"}})", false},
      {R"({"id":"p1","toolchainLock":{"digest":")" + long_digest + R"("}})", false},
      {R"({"id":"p1","toolchainLock":{"formatVersion":2}})", false},
      {R"({"id":"p1","toolchainLock":"gcc"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 100));
    EXPECT_EQ(safeHistoryDocument(Json(c.doc)), c.safe);
  }
}

TEST(Rebinding, RewritesMediaAddressesOfTheOldProject) {
  const json::Value doc = Json(R"({
    "id": "p1",
    "pages": [{"image": "/api/projects/p1/media/x.png", "n": 1.5, "on": true, "z": null}],
    "text": "a /api/projects/p1/media/x.png b /api/projects/p1/media/y.png",
    "other": "/api/projects/p1/other",
    "near": "/api/projects/p10/media/x.png",
    "/api/projects/p1/media/k.png": "key stays"
  })");
  const json::Value before = doc.Clone();
  // Moves from p1 to p2; the target id comes first.
  const json::Value rebound = rebindHistory(doc, "p2", "p1");
  // Only the media prefix of p1 changes. Keys, non-media paths, p10 addresses, numbers, booleans
  // and null stay as they were.
  EXPECT_TRUE(json::Identical(rebound, Json(R"({
    "id": "p2",
    "pages": [{"image": "/api/projects/p2/media/x.png", "n": 1.5, "on": true, "z": null}],
    "text": "a /api/projects/p2/media/x.png b /api/projects/p2/media/y.png",
    "other": "/api/projects/p1/other",
    "near": "/api/projects/p10/media/x.png",
    "/api/projects/p1/media/k.png": "key stays"
  })")));
  // The input tree is left unchanged.
  EXPECT_TRUE(json::Identical(doc, before));
  // Rebind builds new containers, so the rebound array is a different node from the input's.
  EXPECT_NE(rebound.Find("pages")->Identity(), doc.Find("pages")->Identity());
}

}  // namespace
}  // namespace projecthistory
