/*
 * Table-driven tests of `validateLineSource`. Each `Case` pairs a JSON text with the expected
 * `Show` output: "ok", or `Content` of a path and message. `View`, `Markers` and `Marker` build
 * configurations from valid defaults plus the members under test. Every case is checked under the
 * caller path "lines", 2, "config", so the expected paths show that this prefix is kept. Order
 * cases such as "width before height" fix which of two faults is reported. The second test builds
 * lists exactly at and one past the view and marker caps.
 */
#include "core/projectsource/internal/linesource.h"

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

// One table row: `name` labels failures through `SCOPED_TRACE`, `config` is JSON text parsed by
// `J`, and `want` is the expected `Show` text.
struct Case {
  const char* name;
  std::string config;
  std::string want;
};

// A configuration with one synoptic view: its valid members, then `members`.
std::string View(std::string_view members) {
  // The extra members come after the defaults. The cases rely on a repeated member name taking the
  // later value: `View(",\"id\":\"Main\"")` is expected to fail on "Main", not pass on "main".
  return R"({"synoptics":[{"id":"main","label":"Main","width":800,"height":600)" +
         std::string(members) + "}]}";
}

// A canonical hyphenated UUID, valid as a `machineId`.
constexpr char kMachine[] = "123e4567-e89b-12d3-a456-426614174000";

// A configuration with one view holding the markers `markers` (JSON texts).
std::string Markers(std::string_view markers) {
  // `markers` is spliced in as raw text, so `Markers("")` yields an empty list and `Markers("5")`
  // a list holding a number.
  return View(R"(,"markers":[)" + std::string(markers) + "]");
}
// `x` and `y` go in as raw JSON, so callers can pass numbers, quoted text such as "\"5\"", or
// literals beyond double range such as "1e400".
std::string Marker(std::string_view id, std::string_view x, std::string_view y) {
  return R"({"machineId":")" + std::string(id) + R"(","x":)" + std::string(x) + R"(,"y":)" +
         std::string(y) + "}";
}

TEST(LineSource, VersionLocalizationViewsAndMarkers) {
  // The expected path array without its closing bracket. `path` appends the rest and "]", so
  // `path(v0)` gives ["lines",2,"config","synoptics",0].
  const std::string at = R"(["lines",2,"config")";
  auto path = [&](std::string_view rest) { return at + std::string(rest) + "]"; };
  // Path suffixes for the first view and for that view's first marker.
  const std::string v0 = R"(,"synoptics",0)";
  const std::string m0 = v0 + R"(,"markers",0)";
  const std::string size = "Dimensione sinottico non valida";
  const std::string colour = "Colore non valido";
  const std::string coordinate = "Coordinata non valida";
  // A marker with in-range coordinates, used where only its machine id matters, e.g. to place the
  // same machine twice.
  const std::string anywhere = Marker(kMachine, "50", "50");
  // Groups of cases follow the validator's order of checks; the ones named "X before Y" hold two
  // faults and expect only the earlier check's fault.
  const Case cases[] = {
      {"empty", "{}", "ok"},
      {"other members pass", R"({"recipes":5,"whatever":[]})", "ok"},
      {"null", "null", Content(path(""), "Configurazione linea richiesta")},
      {"a list", "[]", Content(path(""), "Configurazione linea richiesta")},
      // schemaVersion: the whole number 1 in any written form.
      {"version 1", R"({"schemaVersion":1})", "ok"},
      {"version 1.0", R"({"schemaVersion":1.0})", "ok"},
      {"version 1e0", R"({"schemaVersion":1e0})", "ok"},
      {"version 2", R"({"schemaVersion":2})",
       Content(path(R"(,"schemaVersion")"), "Versione configurazione linea non valida")},
      {"version 0", R"({"schemaVersion":0})",
       Content(path(R"(,"schemaVersion")"), "Versione configurazione linea non valida")},
      {"version 1.5", R"({"schemaVersion":1.5})",
       Content(path(R"(,"schemaVersion")"), "Versione configurazione linea non valida")},
      {"version text", R"({"schemaVersion":"1"})",
       Content(path(R"(,"schemaVersion")"), "Versione configurazione linea non valida")},
      {"version null", R"({"schemaVersion":null})",
       Content(path(R"(,"schemaVersion")"), "Versione configurazione linea non valida")},
      // localization: the common record, under this path.
      {"localization", R"({"localization":{"sourceLocale":"de","translations":{"de":{}}}})", "ok"},
      {"localization null", R"({"localization":null})",
       Content(path(R"(,"localization")"), "Oggetto richiesto")},
      {"localization locale", R"({"localization":{"translations":{"DE":{}}}})",
       Content(path(R"(,"localization","translations","DE")"), "Codice lingua non valido")},
      {"version before localization", R"({"schemaVersion":2,"localization":null})",
       Content(path(R"(,"schemaVersion")"), "Versione configurazione linea non valida")},
      {"localization before views", R"({"localization":null,"synoptics":null})",
       Content(path(R"(,"localization")"), "Oggetto richiesto")},
      // synoptics: a list of at most 50.
      {"no views", R"({"synoptics":[]})", "ok"},
      {"views null", R"({"synoptics":null})",
       Content(path(R"(,"synoptics")"), "Elenco sinottici non valido")},
      {"51 views", R"({"synoptics":[)" + Repeat("null", 51, ",") + "]}",
       Content(path(R"(,"synoptics")"), "Elenco sinottici non valido")},
      {"view not an object", R"({"synoptics":[1]})", Content(path(v0), "Oggetto richiesto")},
      // A view: field rules, then id, sizes, colour, markers.
      {"valid view", View(R"(,"src":" /media/a.png ","thumbnailSrc":"t","backgroundColor":"#aB09fF",
                          "notes":1)"),
       "ok"},
      {"id without label", R"({"synoptics":[{"id":"Main","width":0}]})",
       Content(path(v0 + R"(,"label")"), "Campo richiesto")},
      {"id absent", R"({"synoptics":[{"label":"L","width":1,"height":1}]})",
       Content(path(v0 + R"(,"id")"), "Campo richiesto")},
      {"id number", View(R"(,"id":1)"), Content(path(v0 + R"(,"id")"), "Valore non valido")},
      {"id of every allowed character", View(R"(,"id":"main-1.a_B")"), "ok"},
      {"id capital", View(R"(,"id":"Main")"),
       Content(path(v0 + R"(,"id")"), "Identificatore sinottico non valido o duplicato")},
      {"id digit", View(R"(,"id":"1a")"),
       Content(path(v0 + R"(,"id")"), "Identificatore sinottico non valido o duplicato")},
      {"id twice in a line",
       R"({"synoptics":[{"id":"a","label":"A","width":1,"height":1},
                        {"id":"a","label":"B","width":1,"height":1}]})",
       Content(path(R"(,"synoptics",1,"id")"), "Identificatore sinottico non valido o duplicato")},
      {"label of blanks", View(R"(,"label":" \t")"),
       Content(path(v0 + R"(,"label")"), "Valore non valido")},
      {"label 160 units in blanks", View(R"(,"label":" )" + std::string(160, 'l') + R"( ")"), "ok"},
      {"label 161 units", View(R"(,"label":")" + std::string(161, 'l') + R"(")"),
       Content(path(v0 + R"(,"label")"), "Valore non valido")},
      {"src 2048 units in blanks", View(R"(,"src":"  )" + std::string(2048, 's') + R"(  ")"), "ok"},
      {"src 2049 units", View(R"(,"src":")" + std::string(2049, 's') + R"(")"),
       Content(path(v0 + R"(,"src")"), "Valore non valido")},
      {"thumbnail empty", View(R"(,"thumbnailSrc":"")"),
       Content(path(v0 + R"(,"thumbnailSrc")"), "Valore non valido")},
      // Sizes: whole numbers from 1 to 20000, width first.
      {"width 20000", View(R"(,"width":20000)"), "ok"},
      {"width 1e3", View(R"(,"width":1e3)"), "ok"},
      {"width 20001", View(R"(,"width":20001)"), Content(path(v0 + R"(,"width")"), size)},
      {"width 0", View(R"(,"width":0)"), Content(path(v0 + R"(,"width")"), size)},
      {"width 1.5", View(R"(,"width":1.5)"), Content(path(v0 + R"(,"width")"), size)},
      {"width text", View(R"(,"width":"800")"), Content(path(v0 + R"(,"width")"), size)},
      {"height absent", R"({"synoptics":[{"id":"a","label":"A","width":1}]})",
       Content(path(v0 + R"(,"height")"), size)},
      {"width before height", View(R"(,"width":0,"height":0)"),
       Content(path(v0 + R"(,"width")"), size)},
      {"id before sizes", View(R"(,"id":"A","width":0)"),
       Content(path(v0 + R"(,"id")"), "Identificatore sinottico non valido o duplicato")},
      // Colour: "transparent" or six hexadecimal digits.
      {"transparent", View(R"(,"backgroundColor":"transparent")"), "ok"},
      {"capital transparent", View(R"(,"backgroundColor":"Transparent")"),
       Content(path(v0 + R"(,"backgroundColor")"), colour)},
      {"three digits", View(R"(,"backgroundColor":"#abc")"),
       Content(path(v0 + R"(,"backgroundColor")"), colour)},
      {"without hash", View(R"(,"backgroundColor":"aabbcc")"),
       Content(path(v0 + R"(,"backgroundColor")"), colour)},
      {"colour null", View(R"(,"backgroundColor":null)"),
       Content(path(v0 + R"(,"backgroundColor")"), "Valore non valido")},
      {"sizes before colour", View(R"(,"height":0,"backgroundColor":"red")"),
       Content(path(v0 + R"(,"height")"), size)},
      // Markers: a list of at most 200.
      {"markers empty", Markers(""), "ok"},
      {"markers null", View(R"(,"markers":null)"),
       Content(path(v0 + R"(,"markers")"), "Elenco marcatori non valido")},
      {"201 markers", Markers(Repeat("null", 201, ",")),
       Content(path(v0 + R"(,"markers")"), "Elenco marcatori non valido")},
      {"colour before markers", View(R"(,"backgroundColor":"red","markers":null)"),
       Content(path(v0 + R"(,"backgroundColor")"), colour)},
      {"marker not an object", Markers("5"), Content(path(m0), "Oggetto richiesto")},
      {"marker machine absent", Markers(R"({"x":1,"y":1})"),
       Content(path(m0 + R"(,"machineId")"), "Campo richiesto")},
      {"marker machine of 32 digits", Markers(Marker("123e4567e89b12d3a456426614174000", "1", "1")),
       Content(path(m0 + R"(,"machineId")"), "Valore non valido")},
      {"marker machine in capitals",
       Markers(Marker("123E4567-E89B-12D3-A456-426614174000", "1", "1")), "ok"},
      {"marker machine twice in a view", Markers(anywhere + "," + anywhere),
       Content(path(v0 + R"(,"markers",1,"machineId")"), "Marcatore macchina duplicato")},
      {"marker machine in two views",
       R"({"synoptics":[{"id":"a","label":"A","width":1,"height":1,"markers":[)" + anywhere +
           R"(]},{"id":"b","label":"B","width":1,"height":1,"markers":[)" + anywhere + "]}]}",
       "ok"},
      {"marker extra member",
       Markers(R"({"machineId":")" + std::string(kMachine) + R"(","x":0,"y":100,"label":"x"})"),
       "ok"},
      // Coordinates: finite numbers from 0 to 100, x first.
      {"coordinates at the edges", Markers(Marker(kMachine, "0", "100.0")), "ok"},
      {"x past 100", Markers(Marker(kMachine, "100.0001", "0")),
       Content(path(m0 + R"(,"x")"), coordinate)},
      {"x -1", Markers(Marker(kMachine, "-1", "0")), Content(path(m0 + R"(,"x")"), coordinate)},
      {"x text", Markers(Marker(kMachine, R"("5")", "0")),
       Content(path(m0 + R"(,"x")"), coordinate)},
      {"x overflowing", Markers(Marker(kMachine, "1e400", "0")),
       Content(path(m0 + R"(,"x")"), coordinate)},
      {"y absent", Markers(R"({"machineId":")" + std::string(kMachine) + R"(","x":1})"),
       Content(path(m0 + R"(,"y")"), coordinate)},
      {"x before y", Markers(Marker(kMachine, "-1", "-1")),
       Content(path(m0 + R"(,"x")"), coordinate)},
      {"duplicate before coordinates", Markers(anywhere + "," + Marker(kMachine, "-1", "0")),
       Content(path(v0 + R"(,"markers",1,"machineId")"), "Marcatore macchina duplicato")},
  };
  // Every case is validated under the same caller path, so each expected path carries the "lines",
  // 2, "config" prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `Show` renders an empty status as "ok" and a fault as `Content` of its path and message, so
    // a single string comparison covers both outcomes.
    EXPECT_EQ(Show(validateLineSource(J(c.config), SourcePath{"lines", 2, "config"})), c.want);
  }
}

// Builds its configurations as text in loops, because the tables above cannot list hundreds of
// members.
TEST(LineSource, ListLimits) {
  // `n` views with distinct ids, the first with `markers` markers of distinct machines.
  auto config = [](size_t views, size_t markers) {
    std::string list;
    for (size_t k = 0; k < markers; ++k) {
      char id[48];
      // Ids differ only in the last twelve hex digits, so they never repeat; for k = 26 the id
      // ends in 00000000001a.
      std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012zx", k);
      // Every marker sits at (1, 2), inside the coordinate range, so only the count or the list
      // itself can fail.
      list += (k ? "," : "") + Marker(id, "1", "2");
    }
    std::string s = R"({"synoptics":[)";
    for (size_t i = 0; i < views; ++i) {
      // View ids v0, v1, … are distinct lowercase ids, so the only fault possible is the view
      // count.
      s += (i ? "," : "") + std::string(R"({"id":"v)") + std::to_string(i) +
           R"(","label":"V","width":1,"height":1)";
      // Only the first view gets markers, which is why the marker-limit fault is expected under
      // "synoptics", 0.
      if (i == 0) s += R"(,"markers":[)" + list + "]";
      s += "}";
    }
    return J(s + "]}");
  };
  const SourcePath path{"lines", 0, "config"};
  // Exactly 50 views and 200 markers pass; one more of either fails at the list's path, not at the
  // extra element.
  EXPECT_EQ(Show(validateLineSource(config(50, 200), path)), "ok");
  EXPECT_EQ(Show(validateLineSource(config(51, 0), path)),
            Content(R"(["lines",0,"config","synoptics"])", "Elenco sinottici non valido"));
  EXPECT_EQ(
      Show(validateLineSource(config(1, 201), path)),
      Content(R"(["lines",0,"config","synoptics",0,"markers"])", "Elenco marcatori non valido"));
}

}  // namespace
}  // namespace projectsource
