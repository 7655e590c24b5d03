/*
 * Builds the benchmark project as one JSON string by concatenating text, with no JSON library:
 * each helper returns a complete JSON value as text and its caller splices it in, so every helper
 * must close exactly the brackets it opens. GeneratedProject drives the rest, writing lines first,
 * then machines with their connections and recipe storage, then the localizations and global
 * pages. One fixed-seed std::mt19937 and one widget counter `n` are passed by reference through
 * Line, Pages and Widget. That keeps widget ids unique across the whole document and makes the
 * same arguments give the same text. Reordering the calls changes positions, labels and ids.
 */
#include "bench/support/generated_project.h"

#include <cstdio>
#include <random>

namespace benchsupport {

namespace {

// A draft as the editor saves it: the module's own lists, empty, around `configuration`, and
// `privateOptions` when given.
std::string Draft(const std::string& title, const std::string& configuration,
                  const std::string& privateOptions = "") {
  // privateOptions goes after "options", as its sibling inside the draft; when it is empty the key
  // is left out entirely.
  return R"({"schemaVersion":1,"title":")" + title +
         R"(","signals":[],"commands":[],"components":[],"options":{"configuration":)" +
         configuration + "}" +
         (privateOptions.empty() ? "" : R"(,"privateOptions":)" + privateOptions) + "}";
}

std::string Widget(std::mt19937& rng, int n, bool shared) {
  std::string id = "w-" + std::to_string(n);
  // For example, shared n = 8 gives "container" and n = 9 gives "text"; unshared n = 6 gives
  // "function" and n = 7 gives "variable". Every unshared kind other than "variable" gets the
  // button block below.
  std::string kind = shared ? (n % 4 ? "text" : "container") : (n % 3 ? "variable" : "function");
  // The object is left open with a trailing comma, so each branch below must append the remaining
  // keys and the closing brace.
  std::string w = R"({"id":")" + id + R"(","kind":")" + kind + R"(","label":"Temperatura zona )" +
                  std::to_string(rng() % 100) + R"(","x":)" + std::to_string(rng() % 1280) +
                  R"(,"y":)" + std::to_string(rng() % 800) +
                  R"(,"width":120,"style":{"backgroundColor":"#1a2b3c","fontSize":14.5},)";
  if (shared) {
    w += R"("events":{"click":[{"type":"navigate","page":"page-0"}]},"children":[)"
         R"({"id":")" +
         id + R"(-c","kind":"text","label":"Stato"}]})";
  } else {
    // Buttons drive the machine's writable Boolean "start"; variables show one of its numbers.
    std::string parameter = "p" + std::to_string(rng() % 60);
    // The ids p0 to p59 and "start" match the parameters GeneratedProject gives every machine.
    w += kind == "variable" ? R"("parameterId":")" + parameter + R"("})"
                            : R"("block":{"id":")" + id +
                                  R"(-b","template":"button",)"
                                  R"("commandSource":{"mode":"parameter","parameterId":"start"}}})";
  }
  return w;
}

// `pages` pages of one tab of one section of `widgets` widgets each.
std::string Pages(std::mt19937& rng, int pages, int widgets, bool shared, int& n) {
  std::string s = "[";
  for (int g = 0; g < pages; ++g) {
    if (g) s += ",";
    s += R"({"id":"page-)" + std::to_string(g) + R"(","label":"Pagina )" + std::to_string(g) +
         R"(","tabs":[{"id":"t-)" + std::to_string(g) + R"(","sections":[{"id":"s-)" +
         std::to_string(g) + R"(","widgets":[)";
    for (int w = 0; w < widgets; ++w) {
      if (w) s += ',';
      // `n` is advanced once per widget and never reset, so ids keep counting from where the
      // previous call stopped.
      s += Widget(rng, n++, shared);
    }
    // Closes, in order, the widgets array, the section, the sections array, the tab, the tabs
    // array and the page.
    s += "]}]}]}";
  }
  return s + "]";
}

std::string Uuid(int n) {
  char id[40];
  // Pads n to twelve digits, so Uuid(7) ends in "-000000000007"; the 40-byte buffer holds the 36
  // characters plus the terminator.
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// A localization record with `locales` catalogs of `keys` keys, blanks around codes and keys.
std::string Localization(int locales, int keys) {
  static constexpr const char* kLocales[] = {"en", "de", "fr", "es", "pt-BR"};
  std::string s = R"({"sourceLocale":" it-IT ","translations":{)";
  for (int l = 0; l < locales; ++l) {
    // l % 5 cycles through the five codes, so more than five catalogs repeat them; each code is
    // written with a leading blank, for example " de".
    s += std::string(l ? "," : "") + R"(" )" + kLocales[l % 5] + R"(":{)";
    for (int k = 0; k < keys; ++k) {
      s += std::string(k ? "," : "") + R"(" line.label.)" + std::to_string(k) +
           R"( ":"Etichetta tradotta numero )" + std::to_string(k) + R"(\u00a0")";
    }
    s += "}";
  }
  return s + "}}";
}

// Line `i` of `lines`, whose machines are those with index m where m % lines == i.
std::string Line(std::mt19937& rng, int i, int lines, int machines, int& n) {
  std::string own = "ghost-" + std::to_string(i);
  for (int m = i; m < machines; m += lines) own = "machine-" + std::to_string(m);
  std::string s = R"({"id":"l)" + std::to_string(i) + R"(","name":" Linea )" + std::to_string(i) +
                  R"( ","code":"L)" + std::to_string(i) +
                  R"(","config":{"schemaVersion":1,"localization":)" + Localization(2, 40) +
                  R"(,"synoptics":[)";
  for (int v = 0; v < 12; ++v) {
    s += std::string(v ? "," : "") + R"({"id":"view-)" + std::to_string(v) +
         R"(","label":" Vista )" + std::to_string(v) +
         R"( ","src":"/media/line.png",)"
         R"("width":1920,"height":1080,"backgroundColor":"#102030","markers":[)";
    // In every view the markers name Uuid(0) to Uuid(9), not machine ids, and their x and y always
    // end in ".25".
    for (int k = 0; k < 10; ++k) {
      s += std::string(k ? "," : "") + R"({"machineId":")" + Uuid(k) + R"(","x":)" +
           std::to_string(rng() % 100) + R"(.25,"y":)" + std::to_string(rng() % 100) + "}";
    }
    s += "]}";
  }
  s += R"(],"recipes":[)";
  for (int r = 0; r < 12; ++r) {
    s += std::string(r ? "," : "") + R"({"id":"recipe-)" + std::to_string(r) +
         R"(","label":"Formato )" + std::to_string(r) + R"(","targets":[)";
    for (int t = 0; t < 6; ++t) {
      // All six targets of every recipe name the same machine, `own`.
      s += std::string(t ? "," : "") + R"({"machineId":")" + own + R"(","recipeId":"fmt-)" +
           std::to_string(t) + R"("})";
    }
    s += "]}";
  }
  // The presentation's 20 widgets use the shared kinds and advance `n` like any other page.
  s += R"(],"presentation":)" +
       Draft("Linea", R"({"version":2,"layoutPages":)" + Pages(rng, 1, 20, true, n) + "}") +
       R"(,"lineWidgets":{)";
  static constexpr const char* kKinds[] = {"running",       "machines",       "connected",
                                           "active-alarms", "machine-status", "production-flow"};
  for (int w = 0; w < 60; ++w) {
    s += std::string(w ? "," : "") + R"("binding-)" + std::to_string(w) + R"(":)";
    // In each group of eight bindings the last two are special. For example, w = 14 gives a
    // machine widget, w = 15 gives a recipe combination naming recipe-1 (one of the twelve recipes
    // above), and w = 9 gives the plain kind kKinds[3], "active-alarms".
    if (w % 8 == 6) {
      s += R"({"kind":"machine-widget","machineId":")" + own + R"(","widget":{"kind":"gauge"}})";
    } else if (w % 8 == 7) {
      s += R"({"kind":"recipe-combinations","recipeId":"recipe-1"})";
    } else {
      s += R"({"kind":")" + std::string(kKinds[w % 6]) + R"("})";
    }
  }
  // Closes lineWidgets, config and the line object.
  return s + "}}}";
}

// Translation groups of each line's scope.
std::string ContentLocalization(int lines, int groups) {
  std::string s = Localization(1, 100);
  // Drops the record's last brace so that "groups" lands beside "translations" inside the same
  // record; the final "}}" closes groups and then the record.
  s.pop_back();
  s += R"(,"groups":{)";
  for (int i = 0; i < lines; ++i) {
    s += std::string(i ? "," : "") + R"("line:l)" + std::to_string(i) + R"(":[)";
    for (int g = 0; g < groups; ++g) {
      s += std::string(g ? "," : "") + R"({"id":")" + Uuid(g) +
           R"(","sourceLocale":"it","source":"Testo sorgente )" + std::to_string(g) +
           R"(","keys":["group.)" + std::to_string(g) + R"(.a","group.)" + std::to_string(g) +
           R"(.b"],"translations":{"en":"Source text","de":"Quelltext"}})";
    }
    s += "]";
  }
  return s + "}}";
}

}  // namespace

std::string GeneratedProject(int machines, int pages, int widgets, int lines) {
  // The seed is fixed and mt19937's sequence is defined by the standard, so the same arguments
  // give the same document on every run.
  std::mt19937 rng(11);
  int n = 0;
  std::string doc =
      R"({"formatVersion":1,"id":"plant-7","name":"Linea imbottigliamento",)"
      R"("revision":42,"description":"","createdAt":"2024-01-02T03:04:05Z",)"
      R"("updatedAt":"2024-05-06T07:08:09.5Z","runtimeProjectId":"plant-7",)"
      R"("build":{"target":"web","nativeDisplay":"X11"},)"
      R"("toolchain":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64"},)";
  doc += R"("lines":[)";
  for (int i = 0; i < lines; ++i) doc += (i ? "," : "") + Line(rng, i, lines, machines, n);
  doc += "],";
  std::string ms = R"("machines":[)", cs = R"("connections":[)", storage = R"("recipeStorage":{)";
  for (int m = 0; m < machines; ++m) {
    std::string id = "machine-" + std::to_string(m);
    // Every machine gets the writable Boolean "start" plus 60 numeric parameters, p0 to p59, that
    // the unshared widgets refer to.
    std::string params = R"({"id":"start","label":"Avvio","kind":"boolean","dataType":"Boolean",)"
                         R"("access":"read-write"})";
    for (int p = 0; p < 60; ++p) {
      params += ',';
      params += R"({"id":"p)" + std::to_string(p) + R"(","label":"Velocita nastro )" +
                std::to_string(p) + R"(","nodeId":"ns=2;s=Line.M)" + std::to_string(m) +
                R"(.Speed","kind":"number","dataType":"Float",)"
                R"("maximum":{"mode":"constant","value":5000.5}})";
    }
    // A comma goes before every entry but the first, which keeps the three lists in step.
    if (m) {
      ms += ',';
      cs += ',';
      storage += ',';
    }
    // m % lines ties each machine to a line, so `lines` must be at least 1 whenever there are
    // machines.
    ms += R"({"id":")" + id + R"(","name":"Riempitrice )" + std::to_string(m) + R"(","lineId":"l)" +
          std::to_string(m % lines) + R"(","connectionId":"c)" + std::to_string(m) +
          R"(","position":)" + std::to_string(m) + R"(,"config":)" +
          Draft("Riempitrice",
                R"({"version":2,"parameters":[)" + params +
                    R"(],"permissions":[{"code":"custom.ack","name":"Conferma"}],)"
                    R"("layoutPages":)" +
                    Pages(rng, pages, widgets, false, n) + "}",
                R"({"configurationBuilder":{"fieldBindings":{"start":{"read":{"nodeId":)"
                R"("ns=2;s=Line.M)" +
                    std::to_string(m) + R"(.Start"}}}}})") +
          "}";
    // The connection id "c" + m matches the connectionId given to the machine just above.
    cs += R"({"id":"c)" + std::to_string(m) + R"(","name":"PLC )" + std::to_string(m) +
          R"(","endpointUrl":"opc.tcp://10.0.0.)" + std::to_string(m) +
          R"(:4840","securityMode":"None","communication":{"pollIntervalMs":250}})";
    storage += '"' + id + R"(":{"mode":"local"})";
  }
  // Closes the three lists; the trailing comma expects more keys after them.
  doc += ms + "]," + cs + "]," + storage + "},";
  doc += R"("profiles":[{"id":"d1","name":"Pannello","transport":"ssh","host":"10.0.1.5",)"
         R"("sshPort":22,"lines":["l1","l2"],"machines":["machine-0"]}],)";
  doc += R"("permissions":[{"code":"custom.ack","name":"Conferma"}],)";
  doc += R"("commissioning":{"alarmDefinitions":{"machine-0":[{"id":"overheat","index":0,)"
         R"("values":{"type":1,"autoReset":false,"lamp":true,"horn":true}}]}},)";
  doc += R"("systemLocalization":)" + Localization(4, 300) + ",";
  // Thirty groups per line, each with two keys and two translations; with 80 lines that makes
  // 2,400 groups.
  doc += R"("contentLocalization":)" + ContentLocalization(lines, 30) + ",";
  doc += R"("builderComponents":[{"id":"comp-1","label":"Componente","widgets":[],)"
         R"("root":{"id":"r","kind":"container"}}],"iconLibrary":[)"
         R"({"id":"lucide:icon-1","label":"Icona","viewBox":"0 0 24 24",)"
         R"("nodes":[{"tag":"circle","attrs":{"cx":12,"cy":12,"r":10}}]}],)";
  // Two global pages of 200 shared widgets each; the final brace closes the document opened at the
  // start.
  doc += R"("globalPages":)" +
         Draft("Pagine globali",
               R"({"version":2,"layoutPages":)" + Pages(rng, 2, 200, true, n) + "}") +
         "}";
  return doc;
}

const std::string& FiveMegabyteProject() {
  // With these arguments, widgets number 20 × 2 × 280 + 80 × 20 + 2 × 200 = 13,200, so ids run
  // from w-0 to w-13199. The text is built on the first call; C++ runs a local static's
  // initialization once even across threads, and later calls return the same string.
  static const std::string text = GeneratedProject(20, 2, 280, 80);
  return text;
}

}  // namespace benchsupport
