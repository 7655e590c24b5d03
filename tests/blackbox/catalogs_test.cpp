// The front's catalogs and the system translations, answered from fixture folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/hash.h"
#include "core/json/parse.h"
#include "tests/blackbox/server.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"
#include "vo/version.h"

namespace {

using blackbox::Server;
using testsupport::IsOk;

namespace fs = std::filesystem;

// Sixty-four characters, the length of a SHA-256 hex digest. It is both the toolchain's folder
// name and the digest inside its manifest, so the two agree until the manifest is rewritten
// further down.
const std::string kDigest(64, 'd');

TEST(CatalogServerTest, CompilerAndSharedCatalogs) {
  testsupport::TempDir dir;
  fs::create_directories(dir.Join("toolchains/" + kDigest));
  // A folder whose name is not a digest. The catalog below still has exactly one row, so this
  // folder is not listed as a toolchain.
  fs::create_directories(dir.Join("toolchains/tmp"));
  dir.WriteFile("toolchains/" + kDigest + "/toolchain.json",
                R"({"digest":")" + kDigest +
                    R"(","createdAt":"2026-02-01T00:00:00Z",)"
                    R"("managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}})");
  fs::create_directories(dir.Join("shared/heads"));
  fs::create_directories(dir.Join("shared/snapshots"));
  dir.WriteFile("shared/instance.json", R"({"id":"officina","formatVersion":1})");
  const std::string source =
      R"({"project":{"id":"pressa","name":"Pressa 4","revision":7,"updatedAt":"2026-02-03T10:00:00Z"}})";
  // The snapshot is stored under the SHA-256 of its exact bytes, and that value is what the head
  // and the listing report as version. Appending a space later makes the name stop matching the
  // content.
  const std::string version = base::Sha256Hex(source);
  dir.WriteFile("shared/snapshots/" + version + ".json", source);
  dir.WriteFile("shared/heads/pressa.json", R"({"version":")" + version + R"(","path":"pressa"})");

  Server server(
      dir, {"--toolchains", dir.Join("toolchains"), "--collaboration-root", dir.Join("shared")});
  // One listener means the server came up on the given folders; otherwise its standard error is
  // printed.
  ASSERT_EQ(server.listeners(), 1u) << server.process().Err();
  auto a = server.Get("/api/toolchains");
  ASSERT_EQ(a.status, 200) << a.body;
  auto tools = json::Parse(a.body);
  ASSERT_THAT(tools, IsOk());
  ASSERT_EQ(tools->Find("toolchains")->Arr().size(), 1u);
  const json::Value& row = tools->Find("toolchains")->Arr()[0];
  EXPECT_EQ(row.Find("digest")->Str(), kDigest);
  // The manifest is present, but the row still reports the toolchain as not available. Its
  // hostCompatibility gives a host platform that differs from the manifest's platform.
  EXPECT_FALSE(row.Find("available")->AsBool());
  EXPECT_EQ(row.Find("hostCompatibility")->Find("hostPlatform")->Str(), "windows-amd64");

  a = server.Get("/api/shared-projects");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string head =
      R"({"capabilities":["collaboration-historical-media-v1","collaboration-component-presentation-v1"],)"
      R"("collaborationProtocol":1,"ostrelId":"officina","ostrelVersion":")";
  // The whole body is compared byte for byte. This pins the alphabetical key order and the
  // trailing newline. It also checks that the instance id appears as ostrelId and that
  // formatVersion from instance.json is not echoed.
  EXPECT_EQ(a.body,
            head + std::string(vo::kVersion) +
                R"(","projects":[{"id":"pressa","name":"Pressa 4","path":"pressa","revision":7,)"
                R"("updatedAt":"2026-02-03T10:00:00Z","version":")" +
                version + "\"}]}\n");

  // A bad entry fails each catalog as a whole.
  dir.WriteFile("toolchains/" + kDigest + "/toolchain.json", R"({"digest":"other"})");
  // The server rereads the fixture folders on each request, so the rewrite takes effect without a
  // restart. A manifest whose digest no longer names its folder turns the whole list into a 409.
  a = server.Get("/api/toolchains");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "{\"error\":{\"code\":\"toolchain_catalog_invalid\",\"message\":\"Catalogo "
            "compilatori non verificabile\"}}\n");
  // One extra byte changes the content's SHA-256, so the snapshot's file name no longer matches it
  // and the shared catalog fails as a whole.
  dir.WriteFile("shared/snapshots/" + version + ".json", source + " ");
  a = server.Get("/api/shared-projects");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "{\"error\":{\"code\":\"shared_snapshot_invalid\",\"message\":\"Catalogo "
            "collaborativo non verificabile\"}}\n");
}

TEST(CatalogServerTest, SystemTranslations) {
  testsupport::TempDir dir;
  fs::create_directories(dir.Join("locales"));
  // en-US is listed first, and it is the locale reported as sourceLocale.
  dir.WriteFile("locales/index.json", R"({"locales":[{"code":"en-US"},{"code":"it"}]})");
  dir.WriteFile("locales/en-US.json",
                R"({"menu":{"open":"Open","items":["One","Two"]},"count":3})");
  dir.WriteFile("locales/it.json", R"({"menu":{"open":"Apri"}})");
  Server server(dir, {"--system-locales", dir.Join("locales")});
  ASSERT_EQ(server.listeners(), 1u) << server.process().Err();

  auto a = server.Get("/api/system-locales");
  ASSERT_EQ(a.status, 200) << a.body;
  // Strings are flattened into dotted keys, and array items get their index as a segment, as in
  // menu.items.0. Group is the first segment, and the number under count produces no entry. The it
  // translation carries only the keys its own file has.
  EXPECT_EQ(a.body,
            R"({"availableLocales":[{"code":"en-US"},{"code":"it"}],"entries":[)"
            R"({"key":"menu.open","base":"Open","group":"menu"},)"
            R"({"key":"menu.items.0","base":"One","group":"menu"},)"
            R"({"key":"menu.items.1","base":"Two","group":"menu"}],)"
            R"("localization":{"sourceLocale":"en-US","translations":{"it":{"menu.open":"Apri"}}}})"
            "\n");

  // Server::Get only issues GETs, so the POST goes through testsupport::Http at the server's
  // address.
  testsupport::HttpCall post;
  post.method = "POST";
  post.target = "/api/system-locales";
  a = testsupport::Http(server.address(), post);
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(
      a.body,
      "{\"error\":{\"code\":\"method_not_allowed\",\"message\":\"Metodo non consentito\"}}\n");
  // The same two locales in another order, with a lower-case region, are refused with the
  // invalid-code message. The empty list below gets the invalid-catalog message instead, and both
  // answers use the 409 code system_locales_invalid.
  dir.WriteFile("locales/index.json", R"({"locales":[{"code":"it"},{"code":"en-us"}]})");
  a = server.Get("/api/system-locales");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "{\"error\":{\"code\":\"system_locales_invalid\",\"message\":\"Codice lingua non "
            "valido\"}}\n");
  dir.WriteFile("locales/index.json", R"({"locales":[]})");
  a = server.Get("/api/system-locales");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "{\"error\":{\"code\":\"system_locales_invalid\",\"message\":\"Catalogo lingue non "
            "valido\"}}\n");
}

}  // namespace
