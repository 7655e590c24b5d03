/*
 * Tests the line checks on a project of two lines and three machines, with the compiler replaced
 * by the copying doubles so a compiled presentation equals its draft. The table-driven test passes
 * both line configurations as one JSON list. It compares Show's one-line result with the error
 * line built by Content or Envelope. A second test swaps in a recording draft entry to see its
 * inputs and how its errors are placed. A third calls validateLineRecipes and validateLineBindings
 * directly with a hand-made machine table to reach the limits and an unplaced machine.
 */
#include "core/projectsource/internal/lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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
using testing::W;

// One table row: the name SCOPED_TRACE prints on a failure, both configurations, and the expected
// Show text.
struct Case {
  const char* name;
  std::string configs;  // the configurations of lines l1 and l2, as a JSON list
  std::string want;
};

// A presentation the pages check accepts. Under the copying draft entry it is its own compiled
// form, and it carries the configuration whose absence the "presentation without configuration"
// row tests.
const std::string kPages = R"({"options":{"configuration":{"version":2}}})";

// A project of two lines with these configurations, m1 on l1, m2 on l2 and m3 on l1.
json::Value TwoLines(std::string_view configs) {
  // `configs` must be a list of at least two values; the first becomes l1's config and the second
  // l2's.
  const json::Value list = J(configs);
  // The patch replaces the project's lines and machines. The machines carry only id and lineId,
  // the members MachineLineTable reads. m2 on l2 is the machine of another line; m3 is a second
  // machine on l1.
  json::Value doc = Patched(Project(), R"({"lines":[{"id":"l1","name":"A"},{"id":"l2","name":"B"}],
      "machines":[{"id":"m1","lineId":"l1"},{"id":"m2","lineId":"l2"},{"id":"m3","lineId":"l1"}]})");
  for (size_t i = 0; i < 2; ++i) {
    doc.Find("lines")->Arr()[i].Obj().Set("config", list.Arr()[i]);
  }
  return doc;
}

// The line rules with the copying doubles of the compiler.
std::string Authoring(std::string_view configs,
                      const AuthoringEntries& entries = testing::CopyingAuthoring()) {
  // Library and icons are both empty lists in the table-driven cases.
  const json::Value none = json::Value::NewArray();
  return Show(validateLineAuthoring(TwoLines(configs), none, none, entries));
}

// Line l1 with one recipe whose targets are `targets`.
std::string Targets(std::string_view targets) {
  // l1 gets recipe "r" labelled "R" around `targets`, and l2 stays empty. For example, Targets("")
  // gives an empty targets list, which the recipe head refuses.
  return R"([{"recipes":[{"id":"r","label":"R","targets":[)" + std::string(targets) + "]}]},{}]";
}
std::string Target(std::string_view machine, std::string_view recipe) {
  return R"({"machineId":")" + std::string(machine) + R"(","recipeId":")" + std::string(recipe) +
         R"("})";
}
// `n` targets of m1, each with its own recipe.
std::string ManyTargets(size_t n) {
  // ManyTargets(3) gives m1/r0, m1/r1 and m1/r2. Every pair is distinct, so only the 200-target
  // limit can fail.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + Target("m1", "r" + std::to_string(i));
  return s;
}
// Line l1 with a presentation and the bindings `bindings`.
std::string Bindings(std::string_view bindings) {
  // For example, Bindings(R"("w":{"kind":"running"})") gives l1 the kPages presentation and one
  // binding w, while l2 stays empty.
  return R"([{"presentation":)" + kPages + R"(,"lineWidgets":{)" + std::string(bindings) + "}},{}]";
}

// Rows are grouped by rule, and each row runs the whole line check. The last group fixes the
// order: recipes before the presentation, the presentation before bindings, and all of l1 before
// l2.
TEST(LineAuthoring, RecipesPresentationAndBindings) {
  // path(rest) appends `rest` inside l1's path list. For example, path of ,"recipes" gives
  // ["lines",0,"config","recipes"].
  const std::string l1 = R"(["lines",0,"config")";
  auto path = [&](std::string_view rest) { return l1 + std::string(rest) + "]"; };
  // The expected messages are written out as text rather than taken from the constants in
  // lines.cpp, so any change to a message makes rows fail.
  const std::string recipe = "Ricetta di linea non valida o duplicata";
  const std::string target = "Destinazione ricetta non valida o duplicata";
  const std::string binding = "Associazione widget non valida";
  // A valid recipe with one target on m1. Twice in one line it is a duplicate and fails at index
  // 1. Once in each line it passes, because ids need only be unique per line; the l2 copy targets
  // m2 so that it suits its line.
  const std::string r0 = R"({"id":"r","label":"R","targets":[{"machineId":"m1","recipeId":"a"}]})";
  // Rows worth knowing: a null or string presentation fails in the copying draft entry with
  // "Expected machine configuration". Bindings alone compile a null presentation and fail the same
  // way. A machine widget's widget may carry extra members. A target or widget naming "nowhere"
  // passes because an unknown machine is on no other line. The 100/101, 120/121, 160 and 200/201
  // rows sit on both sides of each limit.
  const Case cases[] = {
      {"nothing to check", "[{},{}]", "ok"},
      {"bindings null without presentation", R"([{"lineWidgets":null},{}])", "ok"},
      // Recipes: a list of at most 100.
      {"recipes null", R"([{"recipes":null},{}])",
       Content(path(R"(,"recipes")"), "Elenco ricette di linea non valido")},
      {"recipes an object", R"([{"recipes":{}},{}])",
       Content(path(R"(,"recipes")"), "Elenco ricette di linea non valido")},
      {"recipe not an object", R"([{"recipes":[1]},{}])",
       Content(path(R"(,"recipes",0)"), "Oggetto richiesto")},
      {"recipe id absent", R"([{"recipes":[{"label":"R"}]},{}])",
       Content(path(R"(,"recipes",0,"id")"), "Campo richiesto")},
      {"recipe id 121 units",
       R"([{"recipes":[{"id":")" + std::string(121, 'r') + R"(","label":"R"}]},{}])",
       Content(path(R"(,"recipes",0,"id")"), "Valore non valido")},
      {"recipe label of blanks", R"([{"recipes":[{"id":"r","label":"\u2003"}]},{}])",
       Content(path(R"(,"recipes",0,"label")"), "Valore non valido")},
      {"recipe label 160 units",
       R"([{"recipes":[{"id":"r","label":")" + std::string(160, 'l') +
           R"(","targets":[{"machineId":"m1","recipeId":"a"}]}]},{}])",
       "ok"},
      {"recipe id capital", R"([{"recipes":[{"id":"R","label":"R","targets":[{}]}]},{}])",
       Content(path(R"(,"recipes",0)"), recipe)},
      {"recipe id twice", "[{\"recipes\":[" + r0 + "," + r0 + "]},{}]",
       Content(path(R"(,"recipes",1)"), recipe)},
      {"recipe id in two lines",
       "[{\"recipes\":[" + r0 + "]},{\"recipes\":[" +
           R"({"id":"r","label":"R","targets":[{"machineId":"m2","recipeId":"a"}]})" + "]}]",
       "ok"},
      {"targets absent", R"([{"recipes":[{"id":"r","label":"R"}]},{}])",
       Content(path(R"(,"recipes",0)"), recipe)},
      {"targets empty", Targets(""), Content(path(R"(,"recipes",0)"), recipe)},
      {"200 targets", Targets(ManyTargets(200)), "ok"},
      {"201 targets", Targets(ManyTargets(201)), Content(path(R"(,"recipes",0)"), recipe)},
      {"fields before the recipe's own rules", R"([{"recipes":[{"id":"R"}]},{}])",
       Content(path(R"(,"recipes",0,"label")"), "Campo richiesto")},
      // Targets.
      {"target of this line and of no machine",
       Targets(Target("m1", "a") + "," + Target("m3", "a") + "," + Target("nowhere", "a")), "ok"},
      {"target of another line", Targets(Target("m1", "a") + "," + Target("m2", "a")),
       Content(path(R"(,"recipes",0,"targets",1)"), target)},
      {"target not an object", Targets("7"), Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"target machine empty", Targets(Target("", "a")),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"target recipe absent", Targets(R"({"machineId":"m1"})"),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"target recipe capital", Targets(Target("m1", "Fill")),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"target recipe digit", Targets(Target("m1", "1a")),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      // Bytes, not UTF-16 code units: 60 characters of two bytes are 120 bytes, one more is 122.
      {"target machine 120 bytes", Targets(Target(std::string(120, 'm'), "a")), "ok"},
      {"target machine 121 bytes", Targets(Target(std::string(121, 'm'), "a")),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"target machine 120 bytes of two", Targets(Target(Repeat("\u00e8", 60), "a")), "ok"},
      {"target machine 61 characters of two bytes", Targets(Target(Repeat("\u00e8", 61), "a")),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"target recipe 120 bytes", Targets(Target("m1", std::string(120, 'r'))), "ok"},
      {"target recipe 121 bytes", Targets(Target("m1", std::string(121, 'r'))),
       Content(path(R"(,"recipes",0,"targets",0)"), target)},
      {"pair twice in a recipe", Targets(Target("m1", "a") + "," + Target("m1", "a")),
       Content(path(R"(,"recipes",0,"targets",1)"), target)},
      {"pair in two recipes",
       R"([{"recipes":[{"id":"r","label":"R","targets":[)" + Target("m1", "a") +
           R"(]},{"id":"s","label":"S","targets":[)" + Target("m1", "a") + "]}]},{}]",
       "ok"},
      // Presentation: compiled when present or when the bindings are not null.
      {"bindings without presentation", R"([{"lineWidgets":{}},{}])",
       Content(path(R"(,"presentation")"), "Expected machine configuration")},
      {"presentation with bindings null",
       R"([{"presentation":)" + kPages + R"(,"lineWidgets":null},{}])",
       Content(path(R"(,"lineWidgets")"), "Associazioni widget non valide")},
      {"presentation alone", R"([{"presentation":)" + kPages + "},{}]", "ok"},
      {"presentation null", R"([{"presentation":null},{}])",
       Content(path(R"(,"presentation")"), "Expected machine configuration")},
      {"presentation not an object", R"([{"presentation":"pages"},{}])",
       Content(path(R"(,"presentation")"), "Expected machine configuration")},
      {"presentation without configuration", R"([{"presentation":{}},{}])",
       Envelope("Pagine di linea: configurazione mancante")},
      {"presentation with machine resources",
       R"([{"presentation":{"signals":[{}],"options":{"configuration":{"version":2}}}},{}])",
       Envelope("Pagine di linea: risorse macchina non consentite")},
      {"alarms of the global scope",
       R"([{"presentation":{"options":{"configuration":{"version":2,"layoutPages":[{"tabs":[
           {"sections":[{"widgets":[{"kind":"alarms","scope":"global"}]}]}]}]}}}},{}])",
       Envelope("Pagine di linea: ambito allarmi non compatibile")},
      {"alarms of the line scope",
       R"([{"presentation":{"options":{"configuration":{"version":2,"layoutPages":[{"tabs":[
           {"sections":[{"widgets":[{"kind":"alarm-history","scope":"line"}]}]}]}]}}}},{}])",
       "ok"},
      // Bindings: an object of at most 20000 members, each of its kind's shape.
      {"bindings a list", R"([{"presentation":)" + kPages + R"(,"lineWidgets":[]},{}])",
       Content(path(R"(,"lineWidgets")"), "Associazioni widget non valide")},
      {"every kind", Bindings(R"("a":{"kind":"running"},"b":{"kind":"machines"},
           "c":{"kind":"connected"},"d":{"kind":"active-alarms"},"e":{"kind":"machine-status"},
           "f":{"kind":"production-flow"},"g":{"kind":"machine-widget","machineId":"m3",
           "widget":{"kind":"gauge","size":2}},"h":{"kind":"recipe-combinations","recipeId":"r"},
           "i":{"kind":"machine-widget","machineId":"nowhere","widget":{"kind":"x"}})"),
       "ok"},
      {"binding not an object", Bindings(R"("w 1":"running")"),
       Content(path(R"(,"lineWidgets","w 1")"), binding)},
      {"binding with one member too many", Bindings(R"("w":{"kind":"running","machineId":"m1"})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"binding without kind", Bindings(R"("w":{})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"binding kind a number", Bindings(R"("w":{"kind":1})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"binding kind unknown", Bindings(R"("w":{"kind":"Running"})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"machine widget with a fourth member",
       Bindings(R"("w":{"kind":"machine-widget","machineId":"m1","widget":{"kind":"x"},"x":1})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"machine widget without widget", Bindings(R"("w":{"kind":"machine-widget","machineId":"m1",
           "recipeId":"r"})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"machine widget machine empty",
       Bindings(R"("w":{"kind":"machine-widget","machineId":"","widget":{"kind":"x"}})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"machine widget of another line",
       Bindings(R"("w":{"kind":"machine-widget","machineId":"m2","widget":{"kind":"x"}})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"machine widget kind empty",
       Bindings(R"("w":{"kind":"machine-widget","machineId":"m1","widget":{"kind":""}})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"machine widget a list",
       Bindings(R"("w":{"kind":"machine-widget","machineId":"m1","widget":[]})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"recipe combinations without recipe", Bindings(R"("w":{"kind":"recipe-combinations"})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"recipe combinations recipe capital",
       Bindings(R"("w":{"kind":"recipe-combinations","recipeId":"R"})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"recipe combinations recipe a number",
       Bindings(R"("w":{"kind":"recipe-combinations","recipeId":1})"),
       Content(path(R"(,"lineWidgets","w")"), binding)},
      {"bindings in key order", Bindings(R"("b":{},"a":{"kind":"x"})"),
       Content(path(R"(,"lineWidgets","a")"), binding)},
      // Order: recipes, presentation, bindings; one line whole before the next.
      {"recipes before presentation", R"([{"recipes":null,"presentation":1},{}])",
       Content(path(R"(,"recipes")"), "Elenco ricette di linea non valido")},
      {"presentation before bindings", R"([{"presentation":{},"lineWidgets":{"w":1}},{}])",
       Envelope("Pagine di linea: configurazione mancante")},
      {"first line first", R"([{"lineWidgets":{"w":1}},{"recipes":null}])",
       Content(path(R"(,"presentation")"), "Expected machine configuration")},
      {"second line",
       R"([{},{"recipes":[{"id":"r","label":"R","targets":[)" + Target("m1", "a") + "]}]}]",
       Content(R"(["lines",1,"config","recipes",0,"targets",0])", target)},
  };
  // Every row shares this one EXPECT, so SCOPED_TRACE is what names the failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Authoring(c.configs), c.want);
  }
}

// Only the draft entry is replaced. It records its three inputs as compact text and fails for any
// draft that has a "fail" member.
TEST(LineAuthoring, ThePresentationGoesThroughTheDraftEntry) {
  std::vector<std::string> seen;
  AuthoringEntries entries = testing::CopyingAuthoring();
  // On success it returns kPages with one diagnostic. The check still passes, which shows that
  // diagnostics of a successful compile are not reported.
  entries.ParseDraftWithResources = [&](const json::Value& draft, const json::Value& library,
                                        const json::Value& icons) -> base::Result<DraftResult> {
    seen.push_back(W(draft) + " " + W(library) + " " + W(icons));
    if (draft.Find("fail")) {
      return std::unexpected(
          authoring::AsError({{"options", int64_t{3}}, "Unknown component", "code-x", "v"}));
    }
    // The compiled form, not the draft, is what the pages check sees; diagnostics are ignored.
    return DraftResult{J(kPages), {authoring::Issue{{}, "ignored", "", ""}}};
  };
  // Library and icons are non-empty so the recorded text can show that both reach the draft entry
  // unchanged.
  const json::Value library = J(R"([{"id":"c"}])");
  const json::Value icons = J(R"([{"id":"i"}])");
  // l1 compiles, and its empty bindings pass. l2 has a presentation but no bindings, so it is
  // still compiled, and its "fail" member makes the check fail.
  const json::Value doc = TwoLines(R"([{"presentation":{"draft":1},"lineWidgets":{}},
                                       {"presentation":{"fail":1}}])");
  EXPECT_EQ(Show(validateLineAuthoring(doc, library, icons, entries)),
            R"(400 invalid_project Configurazione progetto non valida {"diagnostics":[)"
            R"({"code":"code-x","message":"Unknown component",)"
            R"("path":["lines",1,"config","presentation","options",3],"severity":"error",)"
            R"("variableId":"v"}]})");
  // Both drafts were compiled in line order, each with the same library and icons. This also shows
  // that l1 finished before l2 started.
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"draft":1} [{"id":"c"}] [{"id":"i"}])",
                                            R"({"fail":1} [{"id":"c"}] [{"id":"i"}])"}));

  // Only bindings that are present and not null ask for a presentation; absent, it is null.
  seen.clear();
  // l1 has bindings but no presentation, so a null draft is compiled and the returned kPages
  // passes. l2's null bindings ask for nothing.
  EXPECT_EQ(Show(validateLineAuthoring(TwoLines(R"([{"lineWidgets":{}},{"lineWidgets":null}])"),
                                       library, icons, entries)),
            "ok");
  // Exactly one call, with null as the draft, so l2 never reached the draft entry.
  EXPECT_EQ(seen, std::vector<std::string>{R"(null [{"id":"c"}] [{"id":"i"}])"});
}

// Calls the recipe and binding checks directly, so the machine table can hold entries that
// MachineLineTable would only build from a full document.
TEST(LineAuthoring, TheMachineLineTableAndTheLimits) {
  // m2 is on a line other than l1, and "unplaced" has empty text as its line.
  const MachineLines machines = {{"m1", "l1"}, {"m2", "l2"}, {"unplaced", ""}};
  const SourcePath path{"lines", 0, "config"};
  auto recipes = [&](std::string_view config) {
    return Show(validateLineRecipes(J(config), path, "l1", machines));
  };
  // A machine whose line is empty text belongs to no other line.
  EXPECT_EQ(recipes(R"({"recipes":[{"id":"r","label":"R","targets":[)" + Target("unplaced", "a") +
                    "]}]}"),
            "ok");
  // many(n) gives recipes r0 to r(n-1), each with a valid target, so only the 100-recipe limit can
  // decide the result.
  auto many = [](size_t n) {
    std::string s = R"({"recipes":[)";
    for (size_t i = 0; i < n; ++i) {
      s += (i ? "," : "") + std::string(R"({"id":"r)") + std::to_string(i) +
           R"(","label":"R","targets":[{"machineId":"m1","recipeId":"a"}]})";
    }
    return s + "]}";
  };
  EXPECT_EQ(recipes(many(100)), "ok");
  // The 101st recipe fails at the list's path with the list message, not at the extra recipe.
  EXPECT_EQ(recipes(many(101)),
            Content(R"(["lines",0,"config","recipes"])", "Elenco ricette di linea non valido"));

  // The object is built in code rather than parsed from text to reach 20000 members. Every member
  // is the same valid "running" binding.
  auto bindings = [&](size_t n) {
    json::Value widgets = json::Value::NewObject(n);
    const json::Value running = J(R"({"kind":"running"})");
    for (size_t i = 0; i < n; ++i) {
      char key[24];
      std::snprintf(key, sizeof key, "w%05zu", i);  // in key order, so each is appended
      widgets.Obj().Set(key, running);
    }
    json::Value config = json::Value::NewObject();
    config.Obj().Set("lineWidgets", std::move(widgets));
    return Show(validateLineBindings(config, path, "l1", machines));
  };
  // Exactly at the 20000-member limit and one past it. As with recipes, the failure is at
  // lineWidgets itself.
  EXPECT_EQ(bindings(20000), "ok");
  EXPECT_EQ(bindings(20001),
            Content(R"(["lines",0,"config","lineWidgets"])", "Associazioni widget non valide"));
  // A machine widget naming the unplaced machine passes too, like the recipe target above, because
  // an empty line is no other line.
  json::Value unplaced = J(R"({"lineWidgets":{"w":{"kind":"machine-widget","machineId":"unplaced",
                              "widget":{"kind":"x"}}}})");
  EXPECT_EQ(Show(validateLineBindings(unplaced, path, "l1", machines)), "ok");
}

}  // namespace
}  // namespace projectsource
