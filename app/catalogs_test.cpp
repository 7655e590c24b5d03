/*
 * Drives the catalogs service over a temporary server folder. Each test lays out a toolchain
 * folder or a shared store on disk, then checks both the direct Catalogs calls and the HTTP
 * replies built from them. Open sets the folders in the options before Make builds the server.
 * Share writes a snapshot named by the SHA-256 hex of its bytes, plus a head that points at it.
 * Failure cases spoil the disk, expect one error and its reply body, then put the disk back so the
 * next case starts from a valid catalog. The projection cache test uses the cache alone, with no
 * server.
 */
#include "app/services/catalogs/catalogs.h"

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/services/api/reply.h"
#include "app/testing/fixture.h"
#include "core/base/hash.h"
#include "core/json/parse.h"
#include "gtest/gtest.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::HasAPIError;
using testsupport::IsOk;

// Two well-formed 64-character hex digests, so each names a toolchain folder whose descriptor can
// carry a matching digest.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A valid descriptor for `digest`: two hosts, so it is supported on the server's host, and a size
// written as 1.5e3 so the tests can see how the number's form is kept and rendered.
std::string Descriptor(const std::string& digest, const std::string& created) {
  return R"({"digest":")" + digest + R"(","createdAt":")" + created +
         R"(","name":"gcc","size":1.5e3,"managedQuenn":{"driver":{"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}}})";
}

// A project source in format 1; `project_members` must begin with a comma, since it is spliced in
// straight after the id member.
std::string Source(const std::string& id, const std::string& project_members) {
  return R"({"formatVersion":1,"project":{"id":")" + id + "\"" + project_members + "}}";
}

class CatalogTest : public testing::AppTest {
 protected:
  // The catalogs of a server with the folders asked for.
  Catalogs& Open(bool toolchains, bool shared) {
    // The toolchain and shared roots stay unset unless asked for, which is how the store-less test
    // reaches the empty shared catalog.
    Options o = Base();
    if (toolchains) {
      fs::create_directories(tmp_.Join("toolchains"));
      o.ToolchainRoot = tmp_.Join("toolchains");
    }
    if (shared) {
      fs::create_directories(tmp_.Join("shared/heads"));
      fs::create_directories(tmp_.Join("shared/snapshots"));
      // The identity read back as "ostrelId" in the shared catalog reply, and the file whose
      // removal the identity case spoils.
      tmp_.WriteFile("shared/instance.json", R"({"id":"store-1","formatVersion":1})");
      o.SharedRoot = tmp_.Join("shared");
    }
    return testing::Access::CatalogsOf(Make(std::move(o)));
  }
  // A shared project: its source in the snapshots, its head pointing at it.
  std::string Share(const std::string& id, const std::string& source) {
    // The version is the SHA-256 hex of the exact source bytes; the mismatch check later rewrites
    // the snapshot under this same name.
    std::string version = base::Sha256Hex(source);
    tmp_.WriteFile("shared/snapshots/" + version + ".json", source);
    tmp_.WriteFile("shared/heads/" + id + ".json",
                   R"({"version":")" + version + R"(","path":"C:/p/)" + id + "\"}");
    return version;
  }
};

TEST_F(CatalogTest, CompilerCatalogFromItsFolder) {
  Catalogs& a = Open(true, false);
  // A folder whose name is not a digest, and a loose file, must both be skipped: the first listing
  // is empty rather than an error.
  fs::create_directories(tmp_.Join("toolchains/tmp"));
  tmp_.WriteFile("toolchains/notes.txt", "x");
  auto w = Do("GET", "/api/toolchains");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"canCapture\":false,\"toolchains\":[]}\n");

  fs::create_directories(tmp_.Join("toolchains/" + kDigestA));
  fs::create_directories(tmp_.Join("toolchains/" + kDigestB));
  tmp_.WriteFile("toolchains/" + kDigestA + "/toolchain.json",
                 Descriptor(kDigestA, "2026-01-02T00:00:00Z"));
  // This descriptor says "installed":false and names only linux-amd64; the catalog still reports
  // installed true and marks it unavailable, because the server's host is windows-amd64.
  tmp_.WriteFile(
      "toolchains/" + kDigestB + "/toolchain.json",
      R"({"digest":")" + kDigestB +
          R"(","createdAt":"2026-03-01T00:00:00Z",)"
          R"("installed":false,"managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}})");
  // Rows come newest createdAt first, so B, whose time is the later one, is row 0.
  auto rows = a.compilerCatalog();
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 2u);
  const json::Value& march = (*rows)[0].descriptor;
  const json::Value& january = (*rows)[1].descriptor;
  EXPECT_EQ(march.Find("digest")->Str(), kDigestB);
  EXPECT_TRUE(march.Find("installed")->AsBool());
  EXPECT_FALSE(march.Find("available")->AsBool());
  EXPECT_TRUE(january.Find("available")->AsBool());
  // The 1.5e3 stays a double inside the descriptor but is written as 1500 in the reply body below.
  EXPECT_EQ(january.Find("size")->Form(), json::NumberForm::kDouble);
  // The verdict keeps its keys' order inside the row, whose own keys are sorted.
  w = Do("GET", "/api/toolchains");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(
      w.body,
      R"({"canCapture":false,"toolchains":[{"available":false,"createdAt":"2026-03-01T00:00:00Z",)"
      R"("digest":")" +
          kDigestB +
          R"(","hostCompatibility":{"hostPlatform":"windows-amd64","platforms":["linux-amd64"],)"
          R"("supported":false},"installed":true,"managedQuenn":{"driver":{"formatVersion":1,)"
          R"("platform":"linux-amd64"}}},{"available":true,"createdAt":"2026-01-02T00:00:00Z",)"
          R"("digest":")" +
          kDigestA +
          R"(","hostCompatibility":{"hostPlatform":"windows-amd64","platforms":["linux-amd64",)"
          R"("windows-amd64"],"supported":true},"installed":true,"managedQuenn":{"driver":)"
          R"({"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}},"name":"gcc",)"
          R"("size":1500}]})"
          "\n");

  // Each case spoils one thing: a digest folder with no descriptor, a descriptor naming another
  // folder's digest, or a descriptor that is not an object.
  struct Case {
    std::string name;
    std::function<void()> spoil;
  } cases[] = {
      {"missing descriptor",
       [&] { fs::create_directories(tmp_.Join("toolchains/" + std::string(64, 'c'))); }},
      {"digest of another folder",
       [&] {
         tmp_.WriteFile("toolchains/" + kDigestA + "/toolchain.json",
                        Descriptor(kDigestB, "2026-01-02T00:00:00Z"));
       }},
      {"not an object",
       [&] { tmp_.WriteFile("toolchains/" + kDigestA + "/toolchain.json", "[]"); }},
  };
  // After each spoil, the loop body removes the 'c' folder and rewrites A's descriptor, so that
  // each case meets exactly one fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto failed = a.compilerCatalog();
    // The direct call fails with the identity error, and the route turns that failure into a 409
    // with the fixed invalid-catalog code.
    ASSERT_THAT(failed, FailsWith(kErrCompilerCatalogIdentity));
    w = Do("GET", "/api/toolchains");
    EXPECT_EQ(w.status, 409);
    EXPECT_EQ(w.body,
              ErrorBody("toolchain_catalog_invalid", "Catalogo compilatori non verificabile"));
    fs::remove_all(tmp_.Join("toolchains/" + std::string(64, 'c')));
    tmp_.WriteFile("toolchains/" + kDigestA + "/toolchain.json",
                   Descriptor(kDigestA, "2026-01-02T00:00:00Z"));
  }
}

// Times with offsets, missing and unreadable ones together: parsed times newest first, then the
// rest (a missing or non-text one reads as empty), a fixed order for equal texts.
TEST_F(CatalogTest, CompilerCatalogOrdersMixedTimes) {
  // Six descriptors named by repeated digits, so the order of the rows can be read off as a string
  // of first characters.
  Catalogs& a = Open(true, false);
  const std::string driver =
      R"("managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}})";
  struct Row {
    char digit;
    std::string created;  // the member as written, or nothing
  } rows[] = {
      {'1', R"("createdAt":"2026-01-02T00:00:00Z",)"},
      {'2', R"("createdAt":"2026-01-01T10:00:00+09:00",)"},
      {'3', ""},
      {'4', R"("createdAt":"2026-01-01T05",)"},
      {'5', R"("createdAt":7,)"},
      {'6', R"("createdAt":"2026-01-01T02:00:00Z",)"},
  };
  // Each row's created member is spliced in before the driver member, which lets row 3 omit
  // createdAt entirely.
  for (const Row& r : rows) {
    std::string digest(64, r.digit);
    fs::create_directories(tmp_.Join("toolchains/" + digest));
    tmp_.WriteFile("toolchains/" + digest + "/toolchain.json",
                   R"({"digest":")" + digest + "\"," + r.created + driver + "}");
  }
  auto listed = a.compilerCatalog();
  ASSERT_THAT(listed, IsOk());
  std::string order;
  for (const CompilerCatalogRow& row : *listed) order += row.descriptor.Find("digest")->Str()[0];
  // The parsed times come first, newest first: 1, then 6 at 02:00Z, then 2, whose 10:00+09:00 is
  // 01:00Z. Then come the unparsed ones: 4's text, then 3 and 5, which both read as empty.
  EXPECT_EQ(order, "162435");
}

// Two valid projects, a head file that is not JSON, then cases that each spoil the store and
// repair it; it ends with the checks on version bytes.
TEST_F(CatalogTest, SharedCatalogFromTheStore) {
  Catalogs& a = Open(false, true);
  Share("alpha",
        Source("alpha", R"(,"name":"Alpha","revision":3,"updatedAt":"2026-01-01T10:00:05Z")"));
  Share("beta", Source("beta", R"(,"name":"Beta","updatedAt":"2026-01-01T10:00:05.1Z")"));
  // Not a .json file, so the listing skips it; the 200 below depends on that.
  tmp_.WriteFile("shared/heads/README.txt", "not a head");
  auto w = Do("GET", "/api/shared-projects");
  ASSERT_EQ(w.status, 200) << w.body;
  auto body = json::Parse(w.body);
  ASSERT_THAT(body, IsOk());
  EXPECT_EQ(body->Find("ostrelId")->Str(), "store-1");
  const json::Array& rows = body->Find("projects")->Arr();
  ASSERT_EQ(rows.size(), 2u);
  // Beta's updatedAt carries a .1 fraction, so it is 0.1 s later than alpha's and lists first.
  EXPECT_EQ(rows[0].Find("id")->Str(), "beta");
  // A source without a revision yields a null revision; alpha's 3 keeps its number text.
  EXPECT_TRUE(rows[0].Find("revision")->IsNull());
  EXPECT_EQ(rows[1].Find("id")->Str(), "alpha");
  EXPECT_EQ(rows[1].Find("revision")->NumberTextView(), "3");
  EXPECT_EQ(rows[1].Find("path")->Str(), "C:/p/alpha");
  // Listing the catalog projected both versions and kept them in the catalog's cache.
  EXPECT_EQ(testing::Access::CatalogReads(a).versions.size(), 2u);

  // Each case gives the error it expects, and a repair that undoes its spoil before the next case
  // runs.
  struct Case {
    std::string name;
    std::function<void()> spoil, repair;
    std::string error;
  } cases[] = {
      {"blank in a head's name", [&] { tmp_.WriteFile("shared/heads/a b.json", "{}"); },
       [&] { fs::remove(tmp_.Join("shared/heads/a b.json")); }, kErrCollaborativeProject},
      {"head without a version", [&] { tmp_.WriteFile("shared/heads/gamma.json", "{}"); },
       [&] { fs::remove(tmp_.Join("shared/heads/gamma.json")); }, kErrCollaborativeHead},
      {"empty name", [&] { Share("gamma", Source("gamma", R"(,"name":"")")); },
       [&] { fs::remove(tmp_.Join("shared/heads/gamma.json")); }, kErrSnapshotScope},
      {"other project", [&] { Share("gamma", Source("delta", R"(,"name":"D")")); },
       [&] { fs::remove(tmp_.Join("shared/heads/gamma.json")); }, kErrSnapshotScope},
      {"identity missing", [&] { fs::remove(tmp_.Join("shared/instance.json")); },
       [&] { tmp_.WriteFile("shared/instance.json", R"({"id":"store-1"})"); },
       kErrCollaborationIdentity},
  };
  // Whatever the fault, the route answers with the same shared_snapshot_invalid body; only the
  // direct call shows which check failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto failed = a.collaborativeCatalog();
    ASSERT_THAT(failed, FailsWith(c.error));
    EXPECT_EQ(Do("GET", "/api/shared-projects").body,
              ErrorBody("shared_snapshot_invalid", "Catalogo collaborativo non verificabile"));
    // Without the repair, the next case would fail on this case's leftover file instead of its own
    // fault.
    c.repair();
  }
  // A snapshot whose bytes no longer match its version.
  std::string version = Share("gamma", Source("gamma", R"(,"name":"G")"));
  // The snapshot keeps its name, but its bytes now hash to something else.
  tmp_.WriteFile("shared/snapshots/" + version + ".json", Source("gamma", R"(,"name":"H")"));
  auto bytes = a.sharedVersionBytes(version, "gamma");
  ASSERT_THAT(bytes, HasAPIError(409, "shared_snapshot_invalid"));
  EXPECT_EQ(AsAPIError(bytes.error())->Message, "Snapshot originale danneggiato");
  // "v1" is not a digest, so the request is refused as bad input (400) before any snapshot is
  // read.
  bytes = a.sharedVersionBytes("v1", "gamma");
  EXPECT_THAT(bytes, HasAPIError(400, "invalid_shared_version"));
}

// With no shared root configured, the shared catalog is an empty list with an empty identity
// rather than an error.
TEST_F(CatalogTest, WithoutAStoreTheSharedCatalogIsEmpty) {
  Open(false, false);
  auto w = Do("GET", "/api/shared-projects");
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("\"projects\":[]"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"ostrelId\":\"\""), std::string::npos) << w.body;
}

// Works on the cache's fields directly: `values` keyed by (id, version), and `versions` in
// insertion order, oldest at the front.
TEST(ProjectionCacheTest, KeepsTheLatest64Versions) {
  catalogProjectionCache cache;
  std::vector<std::pair<std::string, std::string>> sources;
  // 65 distinct projects, one more than the cache holds, so exactly one eviction happens.
  for (int i = 0; i < 65; ++i) {
    std::string id = "p" + std::to_string(i);
    std::string source = Source(id, R"(,"name":"N","updatedAt":"2026-01-01T00:00:00Z")");
    sources.emplace_back(id, source);
    auto row = cache.project(source, id, base::Sha256Hex(source));
    ASSERT_THAT(row, IsOk());
    EXPECT_EQ(*jsonBytes(*row),
              R"({"id":")" + id + R"(","name":"N","updatedAt":"2026-01-01T00:00:00Z"})");
  }
  // After 65 inserts the cache holds 64 and p0, the first in, is gone.
  ASSERT_EQ(cache.values.size(), 64u);
  EXPECT_EQ(cache.versions.front().first, "p1");
  EXPECT_FALSE(cache.values.contains({"p0", base::Sha256Hex(sources[0].second)}));
  // The first again: derived anew, and the oldest goes.
  ASSERT_THAT(cache.project(sources[0].second, "p0", base::Sha256Hex(sources[0].second)), IsOk());
  EXPECT_EQ(cache.versions.back().first, "p0");
  EXPECT_EQ(cache.versions.front().first, "p2");
  // A hit still checks the bytes against the version.
  auto wrong = cache.project(sources[1].second, "p0", base::Sha256Hex(sources[0].second));
  ASSERT_THAT(wrong, FailsWith(kErrSnapshotScope));
  // Malformed input is refused with the source error before any version check.
  EXPECT_THAT(cache.project("{}", "bad id", kDigestA), FailsWith(kErrCollaborativeSource));
  // Large rows are answered but not kept.
  std::string big = Source("big", R"(,"name":")" + std::string(70000, 'n') + "\"");
  // 70000 name characters make a row that is returned but not stored, so the cache's size is
  // bounded by bytes as well as by count.
  ASSERT_THAT(cache.project(big, "big", base::Sha256Hex(big)), IsOk());
  EXPECT_FALSE(cache.values.contains({"big", base::Sha256Hex(big)}));
}

}  // namespace
}  // namespace app
