/*
 * Table-driven tests of the two localization validators. The first table drives
 * `validateLocalizationSource` under the path "lines", 1, "config", "localization", covering
 * locale codes, trimming, catalog keys and texts. The second drives `validateContentLocalization`
 * under "contentLocalization", covering scopes and groups built by the `Group` and `Groups`
 * helpers. Each row expects `Show` to give "ok" or `Content` of a path and message. Rows named "X
 * before Y" pin the order of checks, and the limit tests build JSON trees directly to reach 20000
 * and 20001 elements.
 */
#include "core/projectsource/internal/localization.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::Content;
using testing::J;
using testing::Repeat;
using testing::Show;

// One table row: `name` labels failures, `record` is JSON text parsed by `J`, and `want` is the
// expected `Show` text.
struct Case {
  const char* name;
  std::string record;
  std::string want;
};

// The record whose catalog "it" holds the one translation `key`: `text` (JSON texts).
std::string OneTranslation(std::string_view key, std::string_view text) {
  // `key` and `text` are spliced in raw, so `key` may hold JSON escapes such as \t and `text` may
  // be any JSON value.
  return R"({"translations":{"it":{")" + std::string(key) + R"(":)" + std::string(text) + "}}}";
}

TEST(LocalizationSource, LocalesKeysAndTexts) {
  // A line's record, so that every path shows the caller's prefix.
  const std::string at = R"(["lines",1,"config","localization")";
  auto path = [&](std::string_view rest) { return at + std::string(rest) + "]"; };
  const std::string invalid_locale = "Codice lingua non valido";
  const std::string invalid = "Traduzione non valida";
  // Rows are grouped by the member they test, each group headed by a comment that states the rule
  // its rows pin.
  const Case cases[] = {
      {"empty", "{}", "ok"},
      {"empty catalogs", R"({"translations":{}})", "ok"},
      {"empty catalog", R"({"translations":{"it":{}}})", "ok"},
      {"other members pass", R"({"notes":1,"sourceLocale":"it"})", "ok"},
      {"not an object", "[]", Content(path(""), "Oggetto richiesto")},
      {"null", "null", Content(path(""), "Oggetto richiesto")},
      // sourceLocale: text whose trimmed form is a locale code.
      {"source locale in blanks", R"({"sourceLocale":" it-IT\u00a0"})", "ok"},
      {"source locale of three letters", R"({"sourceLocale":"fur"})", "ok"},
      {"source locale null", R"({"sourceLocale":null})",
       Content(path(R"(,"sourceLocale")"), invalid_locale)},
      {"source locale number", R"({"sourceLocale":1})",
       Content(path(R"(,"sourceLocale")"), invalid_locale)},
      {"source locale lower region", R"({"sourceLocale":"it-it"})",
       Content(path(R"(,"sourceLocale")"), invalid_locale)},
      {"source locale behind next line", R"({"sourceLocale":"\u0085it"})",
       Content(path(R"(,"sourceLocale")"), invalid_locale)},
      // translations: trimmed locale codes, unique after the trim.
      {"translations a list", R"({"translations":[]})",
       Content(path(R"(,"translations")"), "Catalogo richiesto")},
      {"locale in blanks alone", R"({"translations":{" it-IT ":{}}})", "ok"},
      {"locale twice after the trim", R"({"translations":{" it-IT ":{},"it-IT":{}}})",
       Content(path(R"(,"translations","it-IT")"),
               "Codice lingua duplicato dopo la rimozione degli spazi")},
      {"locale in capitals", R"({"translations":{"IT":{}}})",
       Content(path(R"(,"translations","IT")"), invalid_locale)},
      {"locale region lower", R"({"translations":{"it-it":{}}})",
       Content(path(R"(,"translations","it-it")"), invalid_locale)},
      {"catalog not an object", R"({"translations":{" en":"x"}})",
       Content(path(R"(,"translations"," en")"), "Catalogo richiesto")},
      // Keys: 1 to 512 UTF-16 code units after the trim, not reserved, unique after the trim.
      {"key twice after the trim", R"({"translations":{"it":{"a":"x"," a":"y"}}})",
       Content(path(R"(,"translations","it","a")"),
               "Chiave traduzione duplicata dopo la rimozione degli spazi")},
      {"same key in two catalogs", R"({"translations":{"it":{"a":"x"},"en":{"a":"y"}}})", "ok"},
      {"key 512 units", OneTranslation(std::string(512, 'k'), R"("")"), "ok"},
      {"key 513 units", OneTranslation(std::string(513, 'k'), R"("")"),
       Content(path(R"(,"translations","it",")" + std::string(513, 'k') + R"(")"), invalid)},
      {"key 512 units in blanks", OneTranslation("  " + std::string(512, 'k') + "\\t", R"("")"),
       "ok"},
      {"key 512 units astral", OneTranslation(Repeat("\U0001F4A1", 256), R"("")"), "ok"},
      {"key 513 units astral", OneTranslation("k" + Repeat("\U0001F4A1", 256), R"("")"),
       Content(path(R"(,"translations","it","k)" + Repeat("\U0001F4A1", 256) + R"(")"), invalid)},
      {"key 512 units of two bytes", OneTranslation(Repeat("\u00e8", 512), R"("")"), "ok"},
      {"key of blanks", OneTranslation("  ", R"("x")"),
       Content(path(R"(,"translations","it","  ")"), invalid)},
      {"reserved key in blanks", OneTranslation(" __proto__ ", R"("x")"),
       Content(path(R"(,"translations","it"," __proto__ ")"), invalid)},
      {"reserved key constructor", OneTranslation("constructor\\n", R"("x")"),
       Content(path(R"(,"translations","it","constructor\n")"), invalid)},
      // Texts: at most 4000 code units as written; empty passes.
      {"text empty", OneTranslation("k", R"("")"), "ok"},
      {"text 4000 units", OneTranslation("k", R"(")" + std::string(4000, 't') + R"(")"), "ok"},
      {"text 4001 units", OneTranslation("k", R"(")" + std::string(4001, 't') + R"(")"),
       Content(path(R"(,"translations","it","k")"), invalid)},
      {"text blanks count", OneTranslation("k", R"(" )" + std::string(3999, 't') + R"( ")"),
       Content(path(R"(,"translations","it","k")"), invalid)},
      {"text 4000 units astral", OneTranslation("k", R"(")" + Repeat("\U0001F4A1", 2000) + R"(")"),
       "ok"},
      {"text 4001 units astral", OneTranslation("k", R"("t)" + Repeat("\U0001F4A1", 2000) + R"(")"),
       Content(path(R"(,"translations","it","k")"), invalid)},
      {"text 4000 characters of three bytes",
       OneTranslation("k", R"(")" + Repeat("\u20ac", 4000) + R"(")"), "ok"},
      {"text a number", OneTranslation("k", "1"),
       Content(path(R"(,"translations","it","k")"), invalid)},
      {"text null", OneTranslation("k", "null"),
       Content(path(R"(,"translations","it","k")"), invalid)},
      // Order: sourceLocale, translations.
      {"source locale first", R"({"sourceLocale":"x","translations":[]})",
       Content(path(R"(,"sourceLocale")"), invalid_locale)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses the same caller path, so each expected path carries its prefix.
    EXPECT_EQ(Show(validateLocalizationSource(J(c.record),
                                              SourcePath{"lines", 1, "config", "localization"})),
              c.want);
  }
}

// A group of scope `scope` with `members` in place of (or besides) the valid ones.
std::string Group(std::string_view members) {
  // The valid head, key and translation come first, and extra members after them. The rows rely on
  // a repeated member taking the later value, e.g. `Group(",\"source\":\"\"")` is expected to fail
  // on the empty source.
  return R"({"id":"123e4567-e89b-12d3-a456-426614174000","sourceLocale":"it","source":"Avvio",)"
         R"("keys":["start"],"translations":{"en":"Start"})" +
         std::string(members) + "}";
}
// Builds a record whose `groups` has one scope holding `list` as raw JSON text, so `list` may also
// be a non-list such as "{}".
std::string Groups(std::string_view scope, std::string_view list) {
  return R"({"groups":{")" + std::string(scope) + R"(":)" + std::string(list) + "}}";
}

TEST(ContentLocalization, ScopesAndGroups) {
  const std::string invalid_group = "Gruppo traduzione non valido o duplicato";
  const std::string invalid_member = "Membro traduzione non valido o duplicato";
  // Expected path prefixes of the first and second groups in the "project" scope.
  const std::string g0 = R"(["contentLocalization","groups","project",0)";
  const std::string g1 = R"(["contentLocalization","groups","project",1)";
  auto one = [](std::string_view members) { return Groups("project", "[" + Group(members) + "]"); };
  auto two = [](std::string_view a, std::string_view b) {
    return Groups("project", "[" + Group(a) + "," + Group(b) + "]");
  };
  // A second id, so the second group passes its head and fails only on reusing the key "start".
  const std::string other_id = R"(,"id":"00000000-0000-0000-0000-000000000001")";
  // Rows follow the validator's order: common record, scopes, head, keys, translations.
  const Case cases[] = {
      {"no groups", "{}", "ok"},
      {"the common record first", R"({"sourceLocale":1,"groups":5})",
       Content(R"(["contentLocalization","sourceLocale"])", "Codice lingua non valido")},
      {"groups a list", R"({"groups":[]})",
       Content(R"(["contentLocalization","groups"])", "Gruppi traduzione non validi")},
      // Scopes.
      {"scopes that pass",
       R"({"groups":{"project":[],"runtime":[],"line:L1":[],"machine:a:b":[],"line: ":[]}})", "ok"},
      {"scope line alone", Groups("line", "[]"),
       Content(R"(["contentLocalization","groups","line"])", "Ambito traduzione non valido")},
      {"scope line and colon", Groups("line:", "[]"),
       Content(R"(["contentLocalization","groups","line:"])", "Ambito traduzione non valido")},
      {"scope project with an id", Groups("project:x", "[]"),
       Content(R"(["contentLocalization","groups","project:x"])", "Ambito traduzione non valido")},
      {"scope in capitals", Groups("Line:L1", "[]"),
       Content(R"(["contentLocalization","groups","Line:L1"])", "Ambito traduzione non valido")},
      {"scope machines", Groups("machines:x", "[]"),
       Content(R"(["contentLocalization","groups","machines:x"])", "Ambito traduzione non valido")},
      {"scope empty", Groups("", "[]"),
       Content(R"(["contentLocalization","groups",""])", "Ambito traduzione non valido")},
      {"list not a list", Groups("runtime", "{}"),
       Content(R"(["contentLocalization","groups","runtime"])", "Gruppi traduzione non validi")},
      // A group: its head, then its keys, then its translations.
      {"valid group with an extra member", one(R"(,"notes":"x")"), "ok"},
      {"group not an object", Groups("project", "[[]]"),
       Content(g0 + "]", "Gruppo traduzione non valido")},
      {"id of 32 digits", one(R"(,"id":"123e4567e89b12d3a456426614174000")"), "ok"},
      {"id in braces", one(R"(,"id":"{123E4567-E89B-12D3-A456-426614174000}")"), "ok"},
      {"id behind a prefix", one(R"(,"id":"urn:uuid:123e4567-e89b-12d3-a456-426614174000")"), "ok"},
      {"id of 35 characters", one(R"(,"id":"123e4567-e89b-12d3-a456-42661417400")"),
       Content(g0 + "]", invalid_group)},
      {"id not hexadecimal", one(R"(,"id":"123e4567-e89b-12d3-a456-42661417400g")"),
       Content(g0 + "]", invalid_group)},
      {"id a number", one(R"(,"id":7)"), Content(g0 + "]", invalid_group)},
      {"id twice in a scope", two("", R"(,"keys":["other"])"), Content(g1 + "]", invalid_group)},
      {"one id in two forms",
       two("", R"(,"keys":["other"],"id":"123e4567e89b12d3a456426614174000")"), "ok"},
      {"id once in each scope",
       R"({"groups":{"project":[)" + Group("") + R"(],"runtime":[)" + Group("") + "]}}", "ok"},
      {"source locale not trimmed", one(R"(,"sourceLocale":" it")"),
       Content(g0 + "]", invalid_group)},
      {"source locale absent", Groups("project", R"([{"id":"123e4567e89b12d3a456426614174000",
           "source":"a","keys":["k"],"translations":{}}])"),
       Content(g0 + "]", invalid_group)},
      {"source of one blank", one(R"(,"source":" ")"), "ok"},
      {"source empty", one(R"(,"source":"")"), Content(g0 + "]", invalid_group)},
      {"source 10000 units", one(R"(,"source":")" + std::string(10000, 's') + R"(")"), "ok"},
      {"source 10001 units", one(R"(,"source":")" + std::string(10001, 's') + R"(")"),
       Content(g0 + "]", invalid_group)},
      {"source 10001 units astral", one(R"(,"source":"s)" + Repeat("\U0001F4A1", 5000) + R"(")"),
       Content(g0 + "]", invalid_group)},
      {"head before keys", one(R"(,"source":"","keys":[])"), Content(g0 + "]", invalid_group)},
      // Keys: 1 to 20000, each trimmed already, 1 to 512 units, not reserved, new in the scope.
      {"keys empty", one(R"(,"keys":[])"),
       Content(g0 + R"(,"keys"])", "Membri traduzione non validi")},
      {"keys absent", Groups("project", R"([{"id":"123e4567e89b12d3a456426614174000",
           "sourceLocale":"it","source":"a"}])"),
       Content(g0 + R"(,"keys"])", "Membri traduzione non validi")},
      {"key with a trailing blank", one(R"(,"keys":["a","start "])"),
       Content(g0 + R"(,"keys"])", invalid_member)},
      {"key empty", one(R"(,"keys":[""])"), Content(g0 + R"(,"keys"])", invalid_member)},
      {"key 512 units", one(R"(,"keys":[")" + std::string(512, 'k') + R"("])"), "ok"},
      {"key 513 units", one(R"(,"keys":[")" + std::string(513, 'k') + R"("])"),
       Content(g0 + R"(,"keys"])", invalid_member)},
      {"key reserved", one(R"(,"keys":["prototype"])"),
       Content(g0 + R"(,"keys"])", invalid_member)},
      {"key a number", one(R"(,"keys":[1])"), Content(g0 + R"(,"keys"])", invalid_member)},
      {"key twice in a group", one(R"(,"keys":["a","a"])"),
       Content(g0 + R"(,"keys"])", invalid_member)},
      {"key in two groups of a scope", two("", other_id),
       Content(g1 + R"(,"keys"])", invalid_member)},
      {"key in two scopes",
       R"({"groups":{"line:l1":[)" + Group("") + R"(],"line:l2":[)" + Group("") + "]}}", "ok"},
      // Translations: locale codes as written, texts of at most 4000 units.
      {"translations empty", one(R"(,"translations":{})"), "ok"},
      {"translations absent", Groups("project", R"([{"id":"123e4567e89b12d3a456426614174000",
           "sourceLocale":"it","source":"a","keys":["k"]}])"),
       Content(g0 + R"(,"translations"])", "Catalogo richiesto")},
      {"translations a list", one(R"(,"translations":[])"),
       Content(g0 + R"(,"translations"])", "Catalogo richiesto")},
      {"translation locale in blanks", one(R"(,"translations":{" en":"x"})"),
       Content(g0 + R"(,"translations"])", "Traduzione non valida")},
      {"translation not text", one(R"(,"translations":{"en":null})"),
       Content(g0 + R"(,"translations"])", "Traduzione non valida")},
      {"translation 4000 units",
       one(R"(,"translations":{"en":")" + std::string(4000, 't') + R"("})"), "ok"},
      {"translation 4001 units",
       one(R"(,"translations":{"en":")" + std::string(4001, 't') + R"("})"),
       Content(g0 + R"(,"translations"])", "Traduzione non valida")},
      {"keys before translations", one(R"(,"keys":[],"translations":[])"),
       Content(g0 + R"(,"keys"])", "Membri traduzione non validi")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows are checked under the one-element path "contentLocalization", which every expected
    // path begins with.
    EXPECT_EQ(Show(validateContentLocalization(J(c.record), SourcePath{"contentLocalization"})),
              c.want);
  }
}

// Builds the records as JSON trees by cloning a valid group, because tables of text could not hold
// 20000 elements.
TEST(ContentLocalization, ListLimits) {
  // `n` groups of one scope, each with its own id and key; or one group of `n` keys.
  const json::Value group = J(Group(""));
  auto groups = [&](size_t n) {
    json::Value list = json::Value::NewArray(n);
    for (size_t i = 0; i < n; ++i) {
      char id[33];
      // Thirty-two hex digits with no hyphens, e.g. i = 10 gives 31 zeros then "a"; `id` has room
      // for them plus the terminator, and the tests expect `base::IsUUID` to accept this form.
      std::snprintf(id, sizeof id, "%032zx", i);
      json::Value g = group.Clone();
      g.Obj().Set("id", json::Value::String(id));
      // Each group gets its own key, because a key may occur only once in a scope and a repeat
      // would fail before the count mattered.
      g.Find("keys")->Arr()[0] = json::Value::String("k" + std::to_string(i));
      list.Arr().push_back(std::move(g));
    }
    json::Value record = J(R"({"groups":{}})");
    record.Find("groups")->Obj().Set("project", std::move(list));
    return record;
  };
  auto keys = [](size_t n) {
    json::Value list = json::Value::NewArray(n);
    for (size_t i = 0; i < n; ++i)
      list.Arr().push_back(json::Value::String("k" + std::to_string(i)));
    json::Value record = J(Groups("project", "[" + Group("") + "]"));
    // Replaces the single group's key list, so only the key count changes.
    record.Find("groups")->Find("project")->Arr()[0].Obj().Set("keys", std::move(list));
    return record;
  };
  const SourcePath path{"contentLocalization"};
  // Exactly 20000 groups or keys pass; one more fails at the list's path, the scope for groups and
  // "keys" for keys.
  EXPECT_EQ(Show(validateContentLocalization(groups(20000), path)), "ok");
  EXPECT_EQ(
      Show(validateContentLocalization(groups(20001), path)),
      Content(R"(["contentLocalization","groups","project"])", "Gruppi traduzione non validi"));
  EXPECT_EQ(Show(validateContentLocalization(keys(20000), path)), "ok");
  EXPECT_EQ(Show(validateContentLocalization(keys(20001), path)),
            Content(R"(["contentLocalization","groups","project",0,"keys"])",
                    "Membri traduzione non validi"));
}

}  // namespace
}  // namespace projectsource
