/*
 * Table tests of ChangeMessages and simpleValue. Lines runs ChangeMessages on two JSON texts read
 * by J and joins the results, each line ending in a newline, or returns the error text, so every
 * case compares a single string. The cases cover plain value changes, the compiler line in each of
 * its forms, toolbar changes that do or do not follow page changes, and the short forms of numbers
 * and strings.
 */
#include "core/projectdoc/messages.h"

#include <gtest/gtest.h>

#include "core/projectdoc/testing/documents.h"

namespace projectdoc {
namespace {

using testing::J;

std::string Lines(std::string_view before, std::string_view after) {
  base::Result<std::vector<std::string>> lines = ChangeMessages(J(before), J(after));
  // An error becomes "error: " plus its message, so a failing case compares like any other
  // expected output.
  if (!lines) return "error: " + lines.error().message;
  std::string out;
  for (const std::string& l : *lines) out += l + "\n";
  return out;
}

TEST(ChangeMessages, Cases) {
  // One machine with two parameters and a widget that refers to p1; withMachine wraps it in a
  // machines array, followed by any extra root members.
  const std::string machine =
      R"({"id":"m1","name":"Pressa","config":{"options":{"configuration":{"parameters":[)"
      R"({"id":"p1","label":"Temperatura"},{"id":"p2","label":"Pressione"}],"widgets":[)"
      R"({"id":"w1","kind":"variable","parameterId":"p1"}]}}}})";
  auto withMachine = [&](std::string rest) {
    return R"({"machines":[)" + machine + "]" + rest + "}";
  };
  std::string changedRef = withMachine("");
  // Points the widget at p2. The replaced text is 18 characters long, the length of the
  // "parameterId":"p1" pair.
  changedRef.replace(changedRef.find(R"("parameterId":"p1")"), 18, R"("parameterId":"p2")");
  // Each case gives a before document, an after document and the exact expected output; an empty
  // want means no lines at all.
  struct Case {
    const char* name;
    std::string before, after, want;
  } cases[] = {
      {"identical", withMachine(""), withMachine(""), ""},
      {"new machine", R"({"machines":[]})", withMachine(""), "Macchine / Pressa: aggiunto\n"},
      {"member removed", R"({"description":"x"})", "{}", "Descrizione: eliminato\n"},
      {"boolean", R"({"enabled":true})", R"({"enabled":false})", "Abilitazione: da Si a No\n"},
      {"string from empty", R"({"name":""})", R"({"name":"Linea"})",
       "Nome: da (vuoto) a \"Linea\"\n"},
      {"long string", R"({"name":"a"})", R"({"name":")" + std::string(161, 'b') + R"("})",
       "Nome: modificato\n"},
      {"exact decimal text", R"({"width":1})", R"({"width":2})", "Larghezza: modificato\n"},
      {"object", R"({"style":{"a":[1]}})", R"({"style":{"a":[2]}})", "Aspetto / A: modificato\n"},
      {"variable reference", withMachine(""), changedRef,
       "Macchine / Pressa / Variabile 1 / Variabile: da \"Temperatura\" a \"Pressione\"\n"},
      {"root kinds differ", R"({"a":1})", "[1]", ""},
      {"compiler after the other lines",
       R"({"toolchain":{"id":"gcc","version":"1"},"toolchainLock":{"digest":"aaaaaaaaaaaaaaaa"},"name":"a"})",
       R"({"toolchain":{"id":"gcc","version":"1"},"toolchainLock":{"digest":"bbbbbbbbbbbbbbbbbbbb"},"name":"b"})",
       "Nome: da \"a\" a \"b\"\n"
       "Compilatore cambiato da gcc 1 (revisione aaaaaaaaaaaa) a gcc 1 (revisione "
       "bbbbbbbbbbbb)\n"},
      {"compiler name", R"({"toolchainLock":{"id":"gcc","version":"1"}})",
       R"({"toolchain":{"id":"clang","version":"2"}})",
       "Compilatore cambiato da gcc 1 a clang 2\n"},
      {"compiler target", R"({"toolchain":{"id":"t","target":"arm"}})",
       R"({"toolchain":{"id":"t","target":"x86"}})",
       "Destinazione del compilatore cambiata da arm a x86\n"},
      {"compiler target from nothing", R"({"toolchain":{"id":"t"}})",
       R"({"toolchain":{"id":"t","target":2.5}})",
       "Destinazione del compilatore cambiata da <nil> a 2.5\n"},
      {"compiler updated", R"({"toolchain":{"id":"t","x":1}})", R"({"toolchain":{"id":"t","x":2}})",
       "Compilatore aggiornato: t\n"},
      {"compiler not set", R"({"toolchain":{"x":1}})", R"({"toolchain":{"x":2}})",
       "Compilatore aggiornato: Non impostato\n"},
      {"invalid document", R"({"a":1e400})", "{}", "error: invalid project document"},
  };
  // SCOPED_TRACE names the failing case in the test output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.before, c.after), c.want);
  }
}

// Toolbar changes that only mirror page changes must leave just the page line, while toolbar
// changes of their own keep their lines.
TEST(ChangeMessages, ToolbarFollowsPages) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    const char* want;
  } cases[] = {
      {"page added with its entry",
       R"({"layoutPages":[{"id":"a","label":"A"}],"toolbar":[{"id":"page-a","kind":"page","pageId":"a"}]})",
       R"({"layoutPages":[{"id":"a","label":"A"},{"id":"b","label":"B"}],)"
       R"("toolbar":[{"id":"page-a","kind":"page","pageId":"a"},{"id":"page-b","kind":"page","pageId":"b"}]})",
       "Pagine / B: aggiunto\n"},
      {"whole toolbar added with its pages", R"({"layoutPages":[]})",
       R"({"layoutPages":[{"id":"b","label":"B"}],"toolbar":[{"id":"t1","kind":"page","pageId":"b"},)"
       R"({"id":"t2","kind":"standard","target":"alarms"}]})",
       "Pagine / B: aggiunto\n"},
      {"label repeated by the entry",
       R"({"layoutPages":[{"id":"a","label":"A"}],"toolbar":[{"id":"page-a","kind":"page","pageId":"a","label":"A"}]})",
       R"({"layoutPages":[{"id":"a","label":"Z"}],"toolbar":[{"id":"page-a","kind":"page","pageId":"a","label":"Z"}]})",
       "Pagine / Z / Titolo: da \"A\" a \"Z\"\n"},
      {"entry label of its own",
       R"({"layoutPages":[{"id":"a","label":"A"}],"toolbar":[{"id":"page-a","kind":"page","pageId":"a","label":"A"}]})",
       R"({"layoutPages":[{"id":"a","label":"Z"}],"toolbar":[{"id":"page-a","kind":"page","pageId":"a","label":"Y"}]})",
       "Pagine / Z / Titolo: da \"A\" a \"Z\"\nMenu / Y / Titolo: da \"A\" a \"Y\"\n"},
      {"toolbar reorder following the pages",
       R"({"layoutPages":[{"id":"a"},{"id":"b"}],"toolbar":[{"id":"t0","kind":"standard"},)"
       R"({"id":"ta","kind":"page","pageId":"a"},{"id":"tb","kind":"page","pageId":"b"}]})",
       R"({"layoutPages":[{"id":"b"},{"id":"a"}],"toolbar":[{"id":"t0","kind":"standard"},)"
       R"({"id":"tb","kind":"page","pageId":"b"},{"id":"ta","kind":"page","pageId":"a"}]})",
       "Pagine / Ordine: modificato\n"},
      {"toolbar reorder of its own",
       R"({"layoutPages":[{"id":"a"},{"id":"b"}],"toolbar":[{"id":"t0","kind":"standard"},)"
       R"({"id":"ta","kind":"page","pageId":"a"}]})",
       R"({"layoutPages":[{"id":"a"},{"id":"b"}],"toolbar":[{"id":"ta","kind":"page","pageId":"a"},)"
       R"({"id":"t0","kind":"standard"}]})",
       "Menu / Ordine: modificato\n"},
  };
  // Each case is traced by its name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.before, c.after), c.want);
  }
}

// Doubles print in shortest form, with an exponent for 1e6 and 1.5e-5 but not for 123456 or
// 0.0001. Ints print as they are. Number text, null and multi-line strings have no short form, and
// a 160-character string still has one.
TEST(ChangeMessages, SimpleValues) {
  EXPECT_EQ(simpleValue(json::Value::Double(1e6)), "1e+06");
  EXPECT_EQ(simpleValue(json::Value::Double(123456)), "123456");
  EXPECT_EQ(simpleValue(json::Value::Double(1.5e-5)), "1.5e-05");
  EXPECT_EQ(simpleValue(json::Value::Double(0.0001)), "0.0001");
  EXPECT_EQ(simpleValue(json::Value::Double(-2.5)), "-2.5");
  EXPECT_EQ(simpleValue(json::Value::Double(1.2345678e300)), "1.2345678e+300");
  EXPECT_EQ(simpleValue(json::Value::Int(-42)), "-42");
  // A number kept as text has no short form even when its text reads as an integer.
  EXPECT_EQ(simpleValue(json::Value::NumberText("1")), std::nullopt);
  EXPECT_EQ(simpleValue(json::Value()), std::nullopt);
  EXPECT_EQ(simpleValue(json::Value::String("a\nb")), std::nullopt);
  EXPECT_EQ(simpleValue(json::Value::String(std::string(160, 'x'))),
            "\"" + std::string(160, 'x') + "\"");
}

}  // namespace
}  // namespace projectdoc
