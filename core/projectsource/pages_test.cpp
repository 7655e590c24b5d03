/*
 * Table-driven tests of validateSharedPages that pin down which configurations are refused and
 * which check wins when several apply. Each case feeds JSON text through J and validates it with
 * scope "global" and label "Pagine globali". Show's rendering is then compared with "ok" or with
 * the Envelope form of the expected message. Config and Nested build the JSON text: Config around
 * a single page with one tab and one section, Nested as a chain of containers for the depth bound.
 * A second test runs one configuration under two scopes to show that the alarm check follows the
 * scope argument.
 */
#include "core/projectsource/internal/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::Envelope;
using testing::J;
using testing::Show;

// A configuration of version 2 whose one page holds `widgets` (JSON list text) in one section.
std::string Config(std::string_view widgets, std::string_view page_extra = "",
                   std::string_view configuration_extra = "") {
  // page_extra is spliced right after the page's id and configuration_extra right after the
  // version, so each must start with a comma, e.g. R"(,"panel":{})"; the defaults add nothing.
  return std::string(R"({"options":{"configuration":{"version":2)") +
         std::string(configuration_extra) + R"(,"layoutPages":[{"id":"p")" +
         std::string(page_extra) + R"(,"tabs":[{"sections":[{"widgets":)" + std::string(widgets) +
         "}]}]}]}}}";
}

// Wraps a text widget in `levels` containers. Nested(1) gives
// {"kind":"container","children":[{"kind":"text"}]}, and in general the text widget sits 2 ×
// levels below the outermost container.
std::string Nested(int levels) {
  std::string s = R"({"kind":"text"})";
  for (int i = 0; i < levels; ++i) s = R"({"kind":"container","children":[)" + s + "]}";
  return s;
}

// Besides refusals, the table pins down inputs that pass: resources that are empty or not lists, a
// null panel, pages that are not objects, events that are not lists of actions, and a fractional
// version.
TEST(SharedPages, RefusesWhatBelongsToMachines) {
  // name labels a failing case through SCOPED_TRACE; want holds the whole expected rendering,
  // label prefix included.
  struct Case {
    const char* name;
    std::string config;
    std::string want;
  };
  // The two bound cases put the innermost widget at depth 10 + 70 = 80 and 10 + 72 = 82 below the
  // root; only the second fails, with the unprefixed depth message. The order cases each hold two
  // faults and expect the one reached first: resources before pages, a panel before its widgets, a
  // nested child before the next sibling, and a page's widgets before the next page's panel.
  const Case cases[] = {
      {"empty pages", R"({"options":{"configuration":{"version":2}}})", "ok"},
      {"every supported kind",
       Config(R"([{"kind":"text"},{"kind":"image"},{"kind":"icon"},{"kind":"rectangle"},
                  {"kind":"ellipse"},{"kind":"line"},{"kind":"container"},{"kind":"tabs"},
                  {"kind":"alarms","scope":"global"},{"kind":"alarm-history","scope":"global"}])"),
       "ok"},
      // 1
      {"no options", "{}", Envelope("Pagine globali: configurazione mancante")},
      {"configuration null", R"({"options":{"configuration":null}})",
       Envelope("Pagine globali: configurazione mancante")},
      {"config a list", "[]", Envelope("Pagine globali: configurazione mancante")},
      // 2: the whole value of the version, its exactness not consulted.
      {"version 2.5", R"({"options":{"configuration":{"version":2.5}}})", "ok"},
      {"version text", R"({"options":{"configuration":{"version":"2"}}})",
       Envelope("Pagine globali: versione non supportata")},
      {"version absent", R"({"options":{"configuration":{}}})",
       Envelope("Pagine globali: versione non supportata")},
      {"version 1", R"({"options":{"configuration":{"version":1}}})",
       Envelope("Pagine globali: versione non supportata")},
      // 3: machine resources, in the root and in the configuration.
      {"empty resources",
       R"({"signals":[],"commands":[],"components":[],"alarms":[],"options":{"configuration":{
           "version":2,"axes":[],"parameters":[],"recipes":[],"loggers":[],
           "linearizations":[]}}})",
       "ok"},
      {"resources not lists", R"({"signals":{"a":1},"options":{"configuration":{"version":2,
           "axes":"x"}}})",
       "ok"},
      {"signals", R"({"signals":[{}],"options":{"configuration":{"version":2}}})",
       Envelope("Pagine globali: risorse macchina non consentite")},
      {"linearizations", R"({"options":{"configuration":{"version":2,"linearizations":[1]}}})",
       Envelope("Pagine globali: risorse macchina non consentite")},
      // 4: pages
      {"panel", Config("[]", R"(,"panel":{})"),
       Envelope("Pagine globali: i pannelli runtime appartengono alle macchine")},
      {"panel null", Config("[]", R"(,"panel":null)"), "ok"},
      {"page not an object",
       R"({"options":{"configuration":{"version":2,"layoutPages":[1,"p",null]}}})", "ok"},
      // 5: widgets
      {"unsupported kind", Config(R"([{"kind":"button"}])"),
       Envelope("Pagine globali: widget non supportato: button")},
      {"kind not text", Config(R"([{"kind":1}])"),
       Envelope("Pagine globali: widget non supportato: ")},
      {"widget not an object", Config(R"(["text"])"),
       Envelope("Pagine globali: widget non supportato: ")},
      {"alarm scope line", Config(R"([{"kind":"alarms","scope":"line"}])"),
       Envelope("Pagine globali: ambito allarmi non compatibile")},
      {"alarm scope absent", Config(R"([{"kind":"alarm-history"}])"),
       Envelope("Pagine globali: ambito allarmi non compatibile")},
      {"set-variable", Config(R"([{"kind":"rectangle","events":{"click":[{"type":"navigate"}],
                                                  "press":[{"type":"set-variable"}]}}])"),
       Envelope("Pagine globali: scrittura variabili macchina non consentita")},
      {"events not lists",
       Config(R"([{"kind":"text","events":{"click":{"type":"set-variable"}}}])"), "ok"},
      {"child", Config(R"([{"kind":"container","children":[{"kind":"text"},{"kind":"chart"}]}])"),
       Envelope("Pagine globali: widget non supportato: chart")},
      {"children at the bound", Config("[" + Nested(35) + "]"), "ok"},
      {"children beyond the bound", Config("[" + Nested(36) + "]"),
       Envelope("Proprieta progetto non valida o annidamento eccessivo")},
      // Order: a page's panel, then its widgets depth first, then the next page.
      {"panel before widgets", Config(R"([{"kind":"chart"}])", R"(,"panel":{})"),
       Envelope("Pagine globali: i pannelli runtime appartengono alle macchine")},
      {"depth first", Config(R"([{"kind":"container","children":[{"kind":"alarms","scope":"x"}]},
                  {"kind":"chart"}])"),
       Envelope("Pagine globali: ambito allarmi non compatibile")},
      {"widgets before the next page",
       R"({"options":{"configuration":{"version":2,"layoutPages":[
           {"tabs":[{"sections":[{"widgets":[{"kind":"chart"}]}]}]},{"panel":1}]}}})",
       Envelope("Pagine globali: widget non supportato: chart")},
      {"resources before pages",
       R"({"alarms":[1],"options":{"configuration":{"version":2,"layoutPages":[{"panel":1}]}}})",
       Envelope("Pagine globali: risorse macchina non consentite")},
  };
  // Every case runs with the same scope and label, so the alarm widgets in the table pass only
  // when their scope is "global".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(validateSharedPages(J(c.config), "global", "Pagine globali")), c.want);
  }
}

// The same alarm widget with scope "line" passes when the check is given "line" and fails under
// "global"; the label in the message is the one passed in.
TEST(SharedPages, AlarmWidgetsNameTheScopeTheyAreGiven) {
  const json::Value config = J(Config(R"([{"kind":"alarms","scope":"line"}])"));
  EXPECT_EQ(Show(validateSharedPages(config, "line", "Pagine di linea")), "ok");
  EXPECT_EQ(Show(validateSharedPages(config, "global", "Pagine globali")),
            Envelope("Pagine globali: ambito allarmi non compatibile"));
}

}  // namespace
}  // namespace projectsource
