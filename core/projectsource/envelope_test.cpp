/*
 * Table-driven tests start from a valid project, patch in members and drop others, then compare
 * the shown result of validateProjectEnvelope with the expected text. EachStep breaks one step at
 * a time, while every other step stays valid. TheEarliestBrokenStepWins breaks two steps at once
 * to pin which error is reported first. Two more tests cover how invalid bytes count toward the
 * name limit and what happens when the input is not an object.
 */
#include "core/projectsource/internal/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::Content;
using testing::Envelope;
using testing::J;
using testing::Patched;
using testing::Project;
using testing::Repeat;
using testing::Show;

// The shown text of the format error, computed once and shared by every case that expects it.
const std::string kFormat = testing::Format();

// Builds levels nested objects around the number 1; for example, Nested(2) gives {"a":{"a":1}}.
// Placed under globalPages in the root object, Nested(79) makes 80 object levels in all.
std::string Nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += R"({"a":)";
  s += "1";
  for (int i = 0; i < levels; ++i) s += "}";
  return s;
}

// patch is an object of members applied to the base project, drop names top-level members to
// remove, and want is the expected shown result ("ok" on success).
struct Case {
  const char* name;
  std::string patch;
  std::initializer_list<std::string_view> drop;
  std::string want;
};

// The base project is built once and each case patches it. SCOPED_TRACE puts the case name on any
// failure message.
void RunCases(std::span<const Case> cases) {
  const json::Value base = Project();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Show turns the result into one comparable text, so success and each error form compare as
    // strings.
    EXPECT_EQ(Show(validateProjectEnvelope(Patched(base, c.patch, c.drop))), c.want);
  }
}

// Each group follows one step of validateProjectEnvelope in order, and every case breaks at most
// that step, so the expected text identifies the step.
TEST(ProjectEnvelope, EachStep) {
  const Case cases[] = {
      {"valid", "{}", {}, "ok"},
      // 1: top-level members.
      {"unknown member",
       R"({"location":"C:/p"})",
       {},
       Envelope("Campo progetto non supportato: location")},
      {"every allowed member",
       R"({"globalPages":{},"runtimeProjectId":"r","description":"","appearance":{},"build":{},
           "builderComponents":[],"iconLibrary":[],"recipeStorage":{},"systemLocalization":{},
           "contentLocalization":{},"permissions":[],"commissioning":{},"toolchain":{},
           "createdAt":"","updatedAt":""})",
       {},
       "ok"},
      // 2: format version, exact flag not consulted.
      {"format 1.0", R"({"formatVersion":1.0})", {}, "ok"},
      {"format 1.5", R"({"formatVersion":1.5})", {}, "ok"},
      {"format text", R"({"formatVersion":"1"})", {}, kFormat},
      {"format absent", "{}", {"formatVersion"}, kFormat},
      {"format 0", R"({"formatVersion":0})", {}, kFormat},
      {"format 2", R"({"formatVersion":2})", {}, kFormat},
      {"format huge", R"({"formatVersion":1e300})", {}, kFormat},
      // 3: identity and name.
      {"id pattern", R"({"id":"-p"})", {}, Envelope("Identita o nome progetto non validi")},
      {"id number", R"({"id":7})", {}, Envelope("Identita o nome progetto non validi")},
      {"id absent", "{}", {"id"}, Envelope("Identita o nome progetto non validi")},
      {"name of blanks",
       R"({"name":" \u3000\ufeff"})",
       {},
       Envelope("Identita o nome progetto non validi")},
      {"name 200 units in blanks", R"({"name":"  )" + Repeat("\u00e8", 200) + R"(\t "})", {}, "ok"},
      {"name 201 units in blanks",
       R"({"name":"  )" + Repeat("\u00e8", 201) + R"(\t "})",
       {},
       Envelope("Identita o nome progetto non validi")},
      {"name 200 units: astral", R"({"name":")" + Repeat("\U0001F600", 100) + R"("})", {}, "ok"},
      {"name 201 units: astral",
       R"({"name":"a)" + Repeat("\U0001F600", 100) + R"("})",
       {},
       Envelope("Identita o nome progetto non validi")},
      {"name number", R"({"name":1})", {}, Envelope("Identita o nome progetto non validi")},
      // 4: revision.
      {"revision 0", R"({"revision":0})", {}, "ok"},
      {"revision 2.0", R"({"revision":2.0})", {}, "ok"},
      {"revision -1", R"({"revision":-1})", {}, Envelope("Revisione progetto non valida")},
      {"revision 2.5", R"({"revision":2.5})", {}, Envelope("Revisione progetto non valida")},
      {"revision text", R"({"revision":"3"})", {}, Envelope("Revisione progetto non valida")},
      {"revision absent", "{}", {"revision"}, Envelope("Revisione progetto non valida")},
      // 5: catalogs.
      {"empty catalogs but profiles", R"({"lines":[],"machines":[],"connections":[]})", {}, "ok"},
      {"profiles empty",
       R"({"profiles":[]})",
       {},
       Envelope("Catalogo progetto non valido: profiles")},
      {"lines absent", "{}", {"lines"}, Envelope("Catalogo progetto non valido: lines")},
      {"connections object",
       R"({"connections":{}})",
       {},
       Envelope("Catalogo progetto non valido: connections")},
      {"machine ids repeat",
       R"({"machines":[{"id":"m1","name":"A","lineId":"l1","position":0},{"id":"m1","name":"B","lineId":"l1","position":0}]})",
       {},
       Envelope("Identificatore duplicato o elemento non valido in machines")},
      {"id shared across catalogs",
       R"({"machines":[{"id":"l1","name":"A","lineId":"l1","position":0}]})",
       {},
       "ok"},
      {"entry not an object",
       R"({"connections":["c1"]})",
       {},
       Envelope("Identificatore duplicato o elemento non valido in connections")},
      {"entry name blank",
       R"({"lines":[{"id":"l1","name":"\t"}]})",
       {},
       Envelope("Identificatore duplicato o elemento non valido in lines")},
      {"entry id pattern",
       R"({"profiles":[{"id":"d 1","name":"P"}]})",
       {},
       Envelope("Identificatore duplicato o elemento non valido in profiles")},
      // 6: machine references; an empty or non-text connection passes them and fails the
      // machine's own rules.
      {"connection empty text",
       R"({"machines":[{"id":"m1","name":"A","lineId":"l1","position":0,"connectionId":""}]})",
       {},
       Content(R"(["machines",0,"connectionId"])", "Valore non valido")},
      {"connection not text",
       R"({"machines":[{"id":"m1","name":"A","lineId":"l1","position":0,"connectionId":7}]})",
       {},
       Content(R"(["machines",0,"connectionId"])", "Valore non valido")},
      {"connection known",
       R"({"connections":[{"id":"c1","name":"C"}],
           "machines":[{"id":"m1","name":"A","lineId":"l1","position":0,"connectionId":"c1"}]})",
       {},
       "ok"},
      {"connection unknown",
       R"({"machines":[{"id":"m1","name":"A","lineId":"l1","position":0,"connectionId":"c9"}]})",
       {},
       Envelope("Riferimento linea o connessione inesistente")},
      {"line absent",
       R"({"machines":[{"id":"m1","name":"A"}]})",
       {},
       Envelope("Riferimento linea o connessione inesistente")},
      {"line of another catalog",
       R"({"machines":[{"id":"m1","name":"A","lineId":"m1"}]})",
       {},
       Envelope("Riferimento linea o connessione inesistente")},
      // 7: profile references.
      {"profile references",
       R"({"profiles":[{"id":"d1","name":"P","lines":["l1"],"machines":["m1"]}]})",
       {},
       "ok"},
      {"profile machine number",
       R"({"profiles":[{"id":"d1","name":"P","machines":[1]}]})",
       {},
       Envelope("Riferimento dispositivo inesistente")},
      {"profile line is a machine",
       R"({"profiles":[{"id":"d1","name":"P","lines":["m1"]}]})",
       {},
       Envelope("Riferimento dispositivo inesistente")},
      {"profile lines not a list",
       R"({"profiles":[{"id":"d1","name":"P","lines":"l9"}]})",
       {},
       Content(R"(["profiles",0,"lines"])", "Valore non valido")},
      // 8: bounded tree.
      {"constructor anywhere",
       R"({"description":"","build":{"x":{"constructor":1}}})",
       {},
       Envelope("Proprieta progetto non valida o annidamento eccessivo")},
      {"80 levels", R"({"globalPages":)" + Nested(79) + "}", {}, "ok"},
      {"81 levels",
       R"({"globalPages":)" + Nested(80) + "}",
       {},
       Envelope("Proprieta progetto non valida o annidamento eccessivo")},
      // 9: settings, passed through unchanged.
      {"settings",
       R"({"description":1})",
       {},
       Content(R"(["description"])", "description: testo richiesto")},
  };
  // Runs every case, even after a failing one.
  RunCases(cases);
}

// Each case breaks an earlier and a later step together and expects the earlier step's error. This
// fixes the order of checks, which changing the sequence in validateProjectEnvelope would break.
TEST(ProjectEnvelope, TheEarliestBrokenStepWins) {
  const Case cases[] = {
      {"members before format",
       R"({"location":"x","formatVersion":2})",
       {},
       Envelope("Campo progetto non supportato: location")},
      {"first unknown member in key order",
       R"({"zeta":1,"alpha":1,"editor":{}})",
       {},
       Envelope("Campo progetto non supportato: alpha")},
      {"format before identity", R"({"formatVersion":2,"id":"-"})", {}, kFormat},
      {"identity before revision",
       R"({"id":"-","revision":-1})",
       {},
       Envelope("Identita o nome progetto non validi")},
      {"revision before catalogs",
       R"({"revision":-1,"profiles":[]})",
       {},
       Envelope("Revisione progetto non valida")},
      {"lines before machines",
       R"({"lines":{},"machines":{}})",
       {},
       Envelope("Catalogo progetto non valido: lines")},
      {"a whole catalog before the next",
       R"({"machines":[{"id":"m1"}],"connections":{}})",
       {},
       Envelope("Identificatore duplicato o elemento non valido in machines")},
      {"catalogs before references",
       R"({"machines":[{"id":"m1","name":"A","lineId":"l9"}],"profiles":[]})",
       {},
       Envelope("Catalogo progetto non valido: profiles")},
      {"machine before profile references",
       R"({"machines":[{"id":"m1","name":"A","lineId":"l9"}],
           "profiles":[{"id":"d1","name":"P","lines":["l9"]}]})",
       {},
       Envelope("Riferimento linea o connessione inesistente")},
      {"references before the tree",
       R"({"profiles":[{"id":"d1","name":"P","lines":["l9"]}],"build":{"prototype":1}})",
       {},
       Envelope("Riferimento dispositivo inesistente")},
      {"tree before settings",
       R"({"description":1,"build":{"prototype":1}})",
       {},
       Envelope("Proprieta progetto non valida o annidamento eccessivo")},
  };
  RunCases(cases);
}

// Bytes 0xFF are not valid UTF-8; the expected results show each one counts as one UTF-16 unit, so
// 200 such bytes pass and 201 fail.
TEST(ProjectEnvelope, NameCountsEachInvalidByteAsOneUnit) {
  for (size_t n : {200, 201}) {
    json::Value doc = Project();
    // The name is set through the object interface rather than a JSON patch, so the raw bytes
    // reach the check as they are.
    doc.Obj().Set("name", json::Value::String(std::string(n, '\xff')));
    EXPECT_EQ(Show(validateProjectEnvelope(doc)),
              n == 200 ? "ok" : Envelope("Identita o nome progetto non validi"));
  }
}

// Covers null, a boolean, a number, a string and two lists. None is an object, so member checks
// are skipped, formatVersion is not found, and every input ends in the format error without
// crashing.
TEST(ProjectEnvelope, AnyValueGetsAnErrorAndNothingBreaks) {
  for (const char* text : {"null", "true", "1", R"("p")", "[]", "[{}]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Show(validateProjectEnvelope(J(text))), kFormat);
  }
}

}  // namespace
}  // namespace projectsource
