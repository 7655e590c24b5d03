/*
 * Tests flattenLocale directly, then the system-locales route through an app fixture. The fixture
 * writes a temporary locales folder holding an index listing en-US and it, plus one file for each
 * language. The route tests each rewrite a single file of that folder for every row of a case
 * table, issue a GET, and compare the status and, where it matters, the exact body. They cover the
 * full answer, the record rules for language files, refusals of the index, methods, a path with a
 * trailing slash, and a cleared locales option.
 */
#include "app/locales/locales.h"

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/testing/fixture.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testsupport::FailsWith;
using testsupport::IsOk;

// A text nested `depth` levels below the root object.
std::string Nested(int depth) {
  // Builds a text whose string sits `depth` levels below the root. Nested(3) gives
  // {"k":{"k":{"k":"x"}}}, which flattens to the single key "k.k.k".
  std::string open, close;
  for (int i = 0; i < depth - 1; ++i) {
    open += "{\"k\":";
    close += "}";
  }
  return "{\"k\":" + open + "\"x\"" + close + "}";
}

TEST(FlattenLocaleTest, KeysInFileOrder) {
  auto flat = flattenLocale(
      R"({"menu":{"open":"Apri","items":["Uno","Due"]},"count":3,"b":"1","a":{"z":null,"y":"2"},"b":"3"})");
  ASSERT_THAT(flat, IsOk());
  // The keys keep file order and repeats, with array elements by index. The null "a.z" and the
  // number "count" are skipped.
  EXPECT_EQ(flat->keys, (std::vector<std::string>{"menu.open", "menu.items.0", "menu.items.1", "b",
                                                  "a.y", "b"}));
  EXPECT_EQ(flat->texts.at("b"), "3");
  // There are five distinct texts, while `keys` holds six entries because "b" occurs twice.
  EXPECT_EQ(flat->texts.size(), 5u);

  // Nested(32) puts the text at stack depth 32, which passes. Nested(33) exceeds the limit of 32
  // and fails with the nesting error.
  EXPECT_TRUE(flattenLocale(Nested(32)));
  auto deep = flattenLocale(Nested(33));
  ASSERT_THAT(deep, FailsWith(kErrLocaleNesting));
  // An empty key, a key with a newline and a key with an escaped NUL are each refused as a locale
  // key fault.
  for (std::string_view bad : {R"({"":"x"})", R"({"a":{"b\nc":"x"}})", R"({"a\u0000":"x"})"}) {
    SCOPED_TRACE(bad);
    auto f = flattenLocale(bad);
    ASSERT_THAT(f, FailsWith(kErrLocaleKey));
  }
}

class LocaleRouteTest : public testing::AppTest {
 protected:
  // en-US is listed in the index but, being the source locale, is skipped as a translation, so
  // en-US.json is read only once as the source.
  void SetUp() override {
    fs::create_directories(tmp_.Join("locales"));
    tmp_.WriteFile(
        "locales/index.json",
        R"({"locales":[{"code":"en-US","label":"English"},{"code":"it","label":"Italiano"}]})");
    tmp_.WriteFile("locales/en-US.json", R"({"menu":{"open":"Open <1>","close":"Close"},"x":"X"})");
    tmp_.WriteFile("locales/it.json", R"({"menu":{"open":"Apri"}})");
    Options o = Base();
    o.SystemLocales = tmp_.Join("locales");
    Make(std::move(o));
  }
};

TEST_F(LocaleRouteTest, Answer) {
  auto w = Do("GET", "/api/system-locales");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(
      w.body,
      R"({"availableLocales":[{"code":"en-US","label":"English"},{"code":"it","label":"Italiano"}],)"
      R"("entries":[{"key":"menu.open","base":"Open \u003c1\u003e","group":"menu"},)"
      R"({"key":"menu.close","base":"Close","group":"menu"},{"key":"x","base":"X","group":"x"}],)"
      R"("localization":{"sourceLocale":"en-US","translations":{"it":{"menu.open":"Apri"}}}})"
      "\n");
}

// Language files are read once, as bounded objects: what such a read refuses fails the answer,
// as does a fault of the locale form.
TEST_F(LocaleRouteTest, LanguageFilesAreRecords) {
  const std::string kFailed =
      ErrorBody("ostrel_operation_failed", "Operazione Ostrel non riuscita");
  struct Case {
    std::string name, content;
    int status;
  } cases[] = {
      {"numbers and nulls skipped", R"({"menu":{"open":"Apri","n":1.5e3,"z":null}})", 200},
      {"array at the root", R"(["Apri"])", 500},
      {"text at the root", R"("Apri")", 500},
      {"number beyond a double", R"({"menu":{"open":"Apri"},"n":1e400})", 500},
      {"trailing content", R"({"menu":{"open":"Apri"}} {})", 500},
      {"not JSON", R"({"menu":)", 500},
      {"empty key", R"({"":"Apri"})", 500},
      {"too deep", Nested(33), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.WriteFile("locales/it.json", c.content);
    auto w = Do("GET", "/api/system-locales");
    EXPECT_EQ(w.status, c.status);
    if (c.status == 500) {
      EXPECT_EQ(w.body, kFailed);
    }
  }
  // Restores a valid it.json, then gives the source file an array root, which fails the answer as
  // well.
  tmp_.WriteFile("locales/it.json", R"({"menu":{"open":"Apri"}})");
  tmp_.WriteFile("locales/en-US.json", R"(["Open"])");
  EXPECT_EQ(Do("GET", "/api/system-locales").status, 500);
}

TEST_F(LocaleRouteTest, Refusals) {
  const std::string kList = ErrorBody("system_locales_invalid", "Catalogo lingue non valido");
  const std::string kCode = ErrorBody("system_locales_invalid", "Codice lingua non valido");
  std::string many = "{\"locales\":[";
  // There are 257 entries, one over the 256 cap. Every entry repeats "it", so only the count is
  // under test.
  for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "{\"code\":\"it\"}";
  many += "]}";
  struct Case {
    std::string name, index;
    int status;
    std::string body;
  } cases[] = {
      {"empty list", R"({"locales":[]})", 409, kList},
      {"no list", R"({})", 409, kList},
      {"257 entries", many, 409, kList},
      {"upper-case code", R"({"locales":[{"code":"it"},{"code":"EN"}]})", 409, kCode},
      {"lower-case region", R"({"locales":[{"code":"en-us"}]})", 409, kCode},
      {"entry not an object", R"({"locales":["it"]})", 409, kCode},
      {"missing language file", R"({"locales":[{"code":"de"}]})", 500,
       ErrorBody("ostrel_operation_failed", "Operazione Ostrel non riuscita")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.WriteFile("locales/index.json", c.index);
    auto w = Do("GET", "/api/system-locales");
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
  }
  const std::string kMethod = ErrorBody("method_not_allowed", "Metodo non consentito");
  for (std::string_view method : {"POST", "HEAD", "DELETE"}) {
    SCOPED_TRACE(method);
    auto w = Do(method, "/api/system-locales");
    EXPECT_EQ(w.status, 405);
    // HEAD is refused with 405 like the others, but its body is not compared.
    if (method != "HEAD") {
      EXPECT_EQ(w.body, kMethod);
    }
  }
  // The route matches the path exactly, so the trailing slash falls through to the app's 501.
  EXPECT_EQ(Do("GET", "/api/system-locales/").status, 501);
  // Clearing the option after setup takes effect because the route holds the options by reference.
  testing::Access::AppOptions(*app_).SystemLocales.clear();
  auto w = Do("GET", "/api/system-locales");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, ErrorBody("system_locales_unavailable",
                              "Catalogo traduzioni di sistema non configurato"));
}

}  // namespace
}  // namespace app
