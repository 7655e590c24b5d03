/*
 * Table-driven tests for the structure checks. Each case is an input together with the rendering
 * Show gives of the expected status: "ok", or a path and message built with Content. Many cases
 * combine two faults so that only the earlier check can report, which pins down the order of the
 * steps as well as each rule.
 */
#include "core/projectsource/internal/structure.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::Content;
using testing::J;
using testing::Patched;
using testing::Project;
using testing::Repeat;
using testing::Show;

// input is a JSON text (a patch for the project, or the value under test); want is compared to
// Show's output.
struct Case {
  const char* name;
  std::string input;
  std::string want;
};

// Every case patches the same base project, so a case only needs the members it changes.
TEST(ProjectStructure, EachStepAndItsOrder) {
  // The smallest machine that passes the machine table, reused as the first of two machines.
  const std::string machine = R"({"id":"m1","name":"M","lineId":"l1","position":0})";
  // Notable traces: createdAt is reported before updatedAt, and both before the toolchain. A
  // toolchain with only an unknown member passes. A name of a space and U+3000 fails as blank. The
  // first line's bad schemaVersion is reported before the second line's empty name.
  const Case cases[] = {
      {"valid", "{}", "ok"},
      // Timestamps: createdAt first.
      {"updatedAt absent", R"({"updatedAt":null})", Content(R"(["updatedAt"])", "Testo richiesto")},
      {"createdAt not text", R"({"createdAt":5,"updatedAt":null})",
       Content(R"(["createdAt"])", "Testo richiesto")},
      {"empty timestamps pass", R"({"createdAt":"","updatedAt":""})", "ok"},
      // Toolchain: an object whose target is the one platform; other members pass.
      {"toolchain null", R"({"toolchain":null})", Content(R"(["toolchain"])", "Oggetto richiesto")},
      {"toolchain other target", R"({"toolchain":{"target":"web-linux-arm64"}})",
       Content(R"(["toolchain","target"])", "Valore non valido")},
      {"toolchain empty with an extra member", R"({"toolchain":{"channel":"beta"}})", "ok"},
      {"toolchain version number", R"({"toolchain":{"version":1}})",
       Content(R"(["toolchain","version"])", "Valore non valido")},
      {"timestamps before toolchain", R"({"updatedAt":null,"toolchain":null})",
       Content(R"(["updatedAt"])", "Testo richiesto")},
      // Lines: the table, then the line source, one line whole before the next.
      {"line extra member", R"({"lines":[{"id":"l1","name":"L","config":{},"color":"red"}]})",
       "ok"},
      {"line without config", R"({"lines":[{"id":"l1","name":"L"}]})",
       Content(R"(["lines",0,"config"])", "Configurazione linea richiesta")},
      {"line name of blanks before its config", R"({"lines":[{"id":"l1","name":" \u3000"}]})",
       Content(R"(["lines",0,"name"])", "Valore non valido")},
      {"line code number", R"({"lines":[{"id":"l1","name":"L","code":1,"config":{}}]})",
       Content(R"(["lines",0,"code"])", "Valore non valido")},
      {"first line's source before the second line's table",
       R"({"lines":[{"id":"l1","name":"L","config":{"schemaVersion":2}},{"id":"l2","name":""}]})",
       Content(R"(["lines",0,"config","schemaVersion"])",
               "Versione configurazione linea non valida")},
      {"lines before machines",
       R"({"lines":[{"id":"l1","name":"L"}],"machines":[{"id":"m1","name":"M"}]})",
       Content(R"(["lines",0,"config"])", "Configurazione linea richiesta")},
      // Machines.
      {"machine position 0 and 2.0",
       R"({"machines":[)" + machine + R"(,{"id":"m2","name":"M","lineId":"l1","position":2.0}]})",
       "ok"},
      {"machine position -1",
       R"({"machines":[{"id":"m1","name":"M","lineId":"l1","position":-1}]})",
       Content(R"(["machines",0,"position"])", "Valore non valido")},
      {"machine position 1.5",
       R"({"machines":[{"id":"m1","name":"M","lineId":"l1","position":1.5}]})",
       Content(R"(["machines",0,"position"])", "Valore non valido")},
      {"machine without lineId", R"({"machines":[{"id":"m1","name":"M","position":0}]})",
       Content(R"(["machines",0,"lineId"])", "Campo richiesto")},
      {"machine connection null, extra member",
       R"({"machines":[{"id":"m1","name":"M","lineId":"l1","position":0,"connectionId":null,
           "notes":"x"}]})",
       "ok"},
      {"machine enabled text",
       R"({"machines":[{"id":"m1","name":"M","lineId":"l1","position":0,"enabled":"yes"}]})",
       Content(R"(["machines",0,"enabled"])", "Valore non valido")},
      // Localizations, permissions and commissioning, each only when present, in this order.
      {"system localization null", R"({"systemLocalization":null})",
       Content(R"(["systemLocalization"])", "Oggetto richiesto")},
      {"content localization groups", R"({"contentLocalization":{"groups":{"project":{}}}})",
       Content(R"(["contentLocalization","groups","project"])", "Gruppi traduzione non validi")},
      {"system before content",
       R"({"systemLocalization":{"sourceLocale":"x"},"contentLocalization":null})",
       Content(R"(["systemLocalization","sourceLocale"])", "Codice lingua non valido")},
      {"content before permissions", R"({"contentLocalization":[],"permissions":null})",
       Content(R"(["contentLocalization"])", "Oggetto richiesto")},
      {"permissions before commissioning", R"({"permissions":null,"commissioning":null})",
       Content(R"(["permissions"])", "Elenco permessi non valido")},
      {"commissioning null", R"({"commissioning":null})",
       Content(R"(["commissioning"])", "Oggetto richiesto")},
      {"machines before localizations", R"({"machines":[{"id":"m1"}],"systemLocalization":null})",
       Content(R"(["machines",0,"lineId"])", "Campo richiesto")},
  };
  // The base is built once and left unchanged; each case patches its own copy.
  const json::Value base = Project();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // doc is a fresh copy for each case, so erasing members below does not leak into later cases.
    json::Value doc = Patched(base, c.input);
    // A null patch stands for an absent member.
    for (const char* key : {"createdAt", "updatedAt"}) {
      // Only the timestamps are handled this way; a null toolchain, localization, permissions or
      // commissioning stays null and tests the present-but-null failure. Find must succeed here,
      // so the patched document always holds both timestamps.
      if (doc.Find(key)->IsNull()) doc.Obj().Erase(key);
    }
    // Show makes a passing status and each failure comparable as plain text.
    EXPECT_EQ(Show(validateProjectStructure(doc)), c.want);
  }
  // The third argument drops the toolchain, so an absent toolchain is shown to fail exactly as a
  // null one does.
  json::Value without = Patched(base, "{}", {"toolchain"});
  EXPECT_EQ(Show(validateProjectStructure(without)),
            Content(R"(["toolchain"])", "Oggetto richiesto"));
}

// Calls validateSourcePermissions directly on a bare list, with "permissions" as its path.
TEST(SourcePermissions, ListEntriesAndCodes) {
  // Builds one entry with a fixed valid name, so only the code varies.
  auto entry = [](std::string_view code) {
    return R"({"code":")" + std::string(code) + R"(","name":"N"})";
  };
  // Builds a list of n distinct valid codes (custom.p0, custom.p1, ...), so only the count can
  // make it fail.
  auto codes = [&](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + entry("custom.p" + std::to_string(i));
    return s + "]";
  };
  // Every pattern or prefix failure of a code reports this same message.
  const std::string prefix = "I permessi personalizzati devono iniziare con custom.";
  // Worked limits: 57 letters after "custom." make 64 units, which pass inside blanks. "x" plus 64
  // letters is 65 units and fails on length before the prefix is looked at. 32 copies of U+1F512
  // are 64 UTF-16 units and pass, while one more "a" makes 65 and fails. U+0085 is kept by the
  // trim, whereas BOM, tab and U+3000 are removed.
  const Case cases[] = {
      {"empty list", "[]", "ok"},
      {"256 entries", codes(256), "ok"},
      {"257 entries", codes(257), Content(R"(["permissions"])", "Elenco permessi non valido")},
      {"an object", "{}", Content(R"(["permissions"])", "Elenco permessi non valido")},
      {"entry not an object", R"([[]])", Content(R"(["permissions",0])", "Oggetto richiesto")},
      {"codes that pass",
       "[" + entry("custom.alarm.ack") + "," + entry("custom.") + "," + entry("custom.a-b_9") + "]",
       "ok"},
      {"capitals", "[" + entry("custom.Ack") + "]", Content(R"(["permissions",0,"code"])", prefix)},
      {"no prefix", "[" + entry("alarm.ack") + "]", Content(R"(["permissions",0,"code"])", prefix)},
      {"shorter than the prefix", "[" + entry("custom") + "]",
       Content(R"(["permissions",0,"code"])", prefix)},
      {"space inside", "[" + entry("custom.a b") + "]",
       Content(R"(["permissions",0,"code"])", prefix)},
      {"empty code", "[" + entry("") + "]", Content(R"(["permissions",0,"code"])", prefix)},
      // U+0085 is not in the trim set, so it stays and breaks the pattern.
      {"next line is no blank", "[" + entry("\u0085custom.x") + "]",
       Content(R"(["permissions",0,"code"])", prefix)},
      {"blanks around", "[" + entry(" \ufeffcustom.x\\t") + "]", "ok"},
      {"duplicate after the trim", "[" + entry("custom.x") + "," + entry("custom.x\u3000") + "]",
       Content(R"(["permissions",1,"code"])", "Codice permesso duplicato")},
      {"duplicate as written",
       "[" + entry("custom.x") + "," + entry("custom.y") + "," + entry("custom.x") + "]",
       Content(R"(["permissions",2,"code"])", "Codice permesso duplicato")},
      // Code and name: at most 64 UTF-16 code units after the trim.
      {"code 64 units in blanks", "[" + entry("  custom." + std::string(57, 'a') + "  ") + "]",
       "ok"},
      {"code 65 units before the prefix check", "[" + entry("x" + std::string(64, 'a')) + "]",
       Content(R"(["permissions",0,"code"])", "Valore non valido")},
      {"name 64 units with astral characters",
       R"([{"code":"custom.a","name":")" + Repeat("\U0001F512", 32) + R"("}])", "ok"},
      {"name 65 units", R"([{"code":"custom.a","name":"a)" + Repeat("\U0001F512", 32) + R"("}])",
       Content(R"(["permissions",0,"name"])", "Valore non valido")},
      {"name of blanks", R"([{"code":"custom.a","name":" \t "}])",
       Content(R"(["permissions",0,"name"])", "Valore non valido")},
      {"name absent", R"([{"code":"custom.a"}])",
       Content(R"(["permissions",0,"name"])", "Campo richiesto")},
      {"code absent", R"([{"name":"N"}])",
       Content(R"(["permissions",0,"code"])", "Campo richiesto")},
      {"extra member passes", R"([{"code":"custom.a","name":"N","scope":"line"}])", "ok"},
  };
  // Each case gets its own trace, so a failing case is named in the output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(validateSourcePermissions(J(c.input), SourcePath{"permissions"})), c.want);
  }
}

// Calls validateCommissioningSource on the commissioning value alone, so paths start at
// "commissioning".
TEST(CommissioningSource, AlarmDefinitions) {
  // The path of the first alarm of m1, left open so each case adds its own tail, such as ,"id"].
  const std::string p = R"(["commissioning","alarmDefinitions","m1",0)";
  // A values state that passes: type 0 and all three flags as booleans.
  const std::string state = R"({"type":0,"autoReset":true,"lamp":false,"horn":false})";
  // The definitions of m1: one alarm with `members` after its id.
  auto alarm = [&](std::string_view members) {
    return R"({"alarmDefinitions":{"m1":[{"id":"a1")" + std::string(members) + "}]}}";
  };
  // The smallest tail that makes an alarm valid: index 0 and a valid values state.
  const std::string valid = R"(,"index":0,"values":)" + state;
  // Worked bounds: index 2147483647 and 2.0 pass, while 2147483648, -1, 1.5, "1" and an absent
  // index fail. type 3 passes and type 4 fails. A bad id is reported before a bad index. The
  // second alarm is reached only after the first passes. List "a" is reported before the non-list
  // "b".
  const Case cases[] = {
      {"empty", "{}", "ok"},
      {"no definitions", R"({"alarmDefinitions":{}})", "ok"},
      {"not an object", "[]", Content(R"(["commissioning"])", "Oggetto richiesto")},
      {"definitions a list", R"({"alarmDefinitions":[]})",
       Content(R"(["commissioning","alarmDefinitions"])", "Catalogo richiesto")},
      {"definitions of a machine an object", R"({"alarmDefinitions":{"m1":{}}})",
       Content(R"(["commissioning","alarmDefinitions","m1"])", "Elenco richiesto")},
      {"alarm not an object", R"({"alarmDefinitions":{"m1":[7]}})",
       Content(p + "]", "Oggetto richiesto")},
      {"valid alarm with extra members",
       alarm(valid + R"(,"groupId":"g.1","label":"x","expected":)" + state), "ok"},
      {"id absent", R"({"alarmDefinitions":{"m1":[{"index":0}]}})",
       Content(p + R"(,"id"])", "Campo richiesto")},
      {"id a resource key",
       R"({"alarmDefinitions":{"m1":[{"id":"aB9._-z","index":0,"values":)" + state + "}]}}", "ok"},
      {"id capital", R"({"alarmDefinitions":{"m1":[{"id":"Alarm"}]}})",
       Content(p + R"(,"id"])", "Identificatore non valido")},
      {"id digit", R"({"alarmDefinitions":{"m1":[{"id":"1a"}]}})",
       Content(p + R"(,"id"])", "Identificatore non valido")},
      {"group id capital", alarm(R"(,"groupId":"G")"),
       Content(p + R"(,"groupId"])", "Identificatore non valido")},
      {"group id number", alarm(R"(,"groupId":3)"),
       Content(p + R"(,"groupId"])", "Valore non valido")},
      // index: a whole number from 0 to 2147483647.
      {"index top", alarm(R"(,"index":2147483647,"values":)" + state), "ok"},
      {"index 2.0", alarm(R"(,"index":2.0,"values":)" + state), "ok"},
      {"index past top", alarm(R"(,"index":2147483648,"values":)" + state),
       Content(p + R"(,"index"])", "Indice allarme non valido")},
      {"index -1", alarm(R"(,"index":-1)"),
       Content(p + R"(,"index"])", "Indice allarme non valido")},
      {"index 1.5", alarm(R"(,"index":1.5)"),
       Content(p + R"(,"index"])", "Indice allarme non valido")},
      {"index text", alarm(R"(,"index":"1")"),
       Content(p + R"(,"index"])", "Indice allarme non valido")},
      {"index absent", alarm(R"(,"values":)" + state),
       Content(p + R"(,"index"])", "Indice allarme non valido")},
      // values always, expected where present; flags first, then type from 0 to 3.
      {"values absent", alarm(R"(,"index":0)"), Content(p + R"(,"values"])", "Oggetto richiesto")},
      {"values without horn", alarm(R"(,"index":0,"values":{"type":0,"autoReset":true,"lamp":1})"),
       Content(p + R"(,"values","horn"])", "Campo richiesto")},
      {"lamp not a boolean",
       alarm(R"(,"index":0,"values":{"type":0,"autoReset":true,"lamp":1,"horn":false})"),
       Content(p + R"(,"values","lamp"])", "Valore non valido")},
      {"type 3",
       alarm(R"(,"index":0,"values":{"type":3,"autoReset":true,"lamp":true,"horn":true})"), "ok"},
      {"type 4",
       alarm(R"(,"index":0,"values":{"type":4,"autoReset":true,"lamp":true,"horn":true})"),
       Content(p + R"(,"values","type"])", "Tipo allarme non valido")},
      {"type absent", alarm(R"(,"index":0,"values":{"autoReset":true,"lamp":true,"horn":true})"),
       Content(p + R"(,"values","type"])", "Tipo allarme non valido")},
      {"expected null", alarm(valid + R"(,"expected":null)"),
       Content(p + R"(,"expected"])", "Oggetto richiesto")},
      {"expected type", alarm(valid + R"(,"expected":{"type":-1,"autoReset":true,"lamp":true,
                                "horn":true})"),
       Content(p + R"(,"expected","type"])", "Tipo allarme non valido")},
      {"identifiers before index", R"({"alarmDefinitions":{"m1":[{"id":"A","index":-1}]}})",
       Content(p + R"(,"id"])", "Identificatore non valido")},
      {"each alarm in order",
       R"({"alarmDefinitions":{"m1":[{"id":"a1")" + valid + R"(},{"id":"a2"}]}})",
       Content(R"(["commissioning","alarmDefinitions","m1",1,"index"])",
               "Indice allarme non valido")},
      {"lists in key order", R"({"alarmDefinitions":{"b":{},"a":[{"id":"X"}]}})",
       Content(R"(["commissioning","alarmDefinitions","a",0,"id"])", "Identificatore non valido")},
  };
  // Each case runs with its name in scope, so a failure shows which case broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(validateCommissioningSource(J(c.input))), c.want);
  }
}

}  // namespace
}  // namespace projectsource
