// The machine configuration check (strict and draft) and the expanded parameter list alone, on
// generated configurations of n widgets and n/2 variables (structures, scalar arrays and arrays of
// structures among them), n/200 value lists of 4,096 rows, legacy define, function and manual
// pages, loggers, shortcuts, synoptic overlays and a toolbar; n = 10,000 is about 8 MB. Floor:
// json::Parse of the same bytes in the same run. Goal: the check within 2x the floor, and a sweep
// of 1k, 10k and 100k that grows linearly (flat bytes_per_second). Compare the bytes_per_second
// columns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/stages.h"
#include "core/json/parse.h"

// The stages register their effects before the first parse.
const bool kEffectsRegistered = (authoring::RegisterEffects(), true);

namespace {

// Appends every piece to `out` in argument order through a fold over `append`, so a long record
// builds in one buffer without the temporaries that chained `+` would make; each piece must be
// something `std::string::append` takes, such as a literal, a `std::string` or a
// `std::string_view`.
template <class... Pieces>
void Cat(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

std::string Num(int i) { return std::to_string(i); }
// `prefix` followed by `i` (built by appending: GCC 12 warns falsely about a literal + string).
std::string Id(std::string_view prefix, int i) {
  std::string out(prefix);
  out += Num(i);
  return out;
}

// The shape of a generated configuration of `n` widgets.
struct Sizes {
  // Counts derived from `n`; the generators below read them to size each section and to keep every
  // cross-reference inside the generated ids.
  int widgets, variables, lists, axes, legacyBlocks, synoptics;
  // The `max` floors keep at least one value list, ten axes and one synoptic on small sweeps: n =
  // 1000 gives 500 variables, 5 lists, 10 axes, 100 legacy blocks and 1 synoptic, while n = 100000
  // gives 50000, 500, 1000, 10000 and 100.
  explicit Sizes(int n)
      : widgets(n),
        variables(n / 2),
        lists(std::max(1, n / 200)),
        axes(std::max(10, n / 100)),
        legacyBlocks(n / 10),
        synoptics(std::max(1, n / 1000)) {}
  // Every reference helper below takes `k % groups()`, so `groups()` must not be zero, which needs
  // n of at least 20; n = 1000 gives 50 groups.
  int groups() const { return variables / 10; }  // variables come in groups of ten kinds
};

// Variable v<i>: by i % 10 a structure, a scalar array, an array of structures, five numbers, a
// Boolean and a text.
std::string NumberVar(const Sizes& s, int k) { return Id("v", 10 * (k % s.groups()) + 3 + k % 5); }
// Index 10g + 8 is always the Boolean of group g, so a visibility or enable expression built from
// it stays Boolean.
std::string BooleanVar(const Sizes& s, int k) { return Id("v", 10 * (k % s.groups()) + 8); }
// Names an even member (m0, m2, m4, m6) of the structure v<10g>; even members are Double. With 50
// groups, k = 5 gives `v50.m2`.
std::string MemberVar(const Sizes& s, int k) {
  return Id("v", 10 * (k % s.groups())) + ".m" + Num(2 * (k % 4));
}
// Names one of the first 64 elements of the scalar array v<10g+1>; k = 70 with 50 groups gives
// `v201.6`.
std::string ElementVar(const Sizes& s, int k) {
  return Id("v", 10 * (k % s.groups()) + 1) + "." + Num(k % 64);
}
// Names an even member of one of the first 16 elements of the array of structures v<10g+2>; k = 2
// gives `v2.2.m4`.
std::string ElementMemberVar(const Sizes& s, int k) {
  return Id("v", 10 * (k % s.groups()) + 2) + "." + Num(k % 16) + ".m" + Num(2 * (k % 4));
}

// Writes the variable groups, the twenty structure types and the parameters, leaving the closing
// of the surrounding object to the caller.
void Variables(std::string& out, const Sizes& s) {
  out += R"("variableGroups":[)";
  for (int g = 0; g < 20; ++g) {
    Cat(out, g ? "," : "", R"({"id":"g)", Num(g), R"(","visibilityExpression":"$)",
        BooleanVar(s, g), "\"}");
  }
  out += R"(],"variableTypes":[)";
  // Each type has eight members alternating Double and Boolean, then an array member `list`;
  // structured parameters pick type `t<i % 20>`.
  for (int t = 0; t < 20; ++t) {
    Cat(out, t ? "," : "", R"({"id":"t)", Num(t), R"(","members":[)");
    for (int m = 0; m < 8; ++m) {
      Cat(out, m ? "," : "", R"({"path":"m)", Num(m), R"(","label":"M)", Num(m),
          R"(","dataType":")", m % 2 ? "Boolean" : "Double", "\"}");
    }
    out += R"(,{"path":"list","dataType":"Double","isArray":true}]})";
  }
  out += R"(],"parameters":[)";
  for (int i = 0; i < s.variables; ++i) {
    Cat(out, i ? "," : "", R"({"id":"v)", Num(i), R"(","label":"Variable )", Num(i),
        R"(","access":"read-write","groupIds":["g)", Num(i % 20), "\"]");
    // The case of `i % 10` decides the variable's kind, and the reference helpers above depend on
    // this exact layout of kinds within each group of ten.
    switch (i % 10) {
      case 0:
        Cat(out, R"(,"kind":"number","dataType":"Double","structured":true,"typeId":"t)",
            Num(i % 20), "\"}");
        break;
      case 1:
        out += R"(,"kind":"number","dataType":"Float","isArray":true})";
        break;
      case 2:
        Cat(out, R"(,"kind":"number","dataType":"Double","structured":true,"isArray":true,)",
            R"("typeId":"t)", Num(i % 20), "\"}");
        break;
      case 8:
        out += R"(,"kind":"boolean","dataType":"Boolean"})";
        break;
      case 9:
        out += R"(,"kind":"text","dataType":"String"})";
        break;
      // Kinds 3 to 7 take their limits from other number variables: for i = 3 with 50 groups, the
      // minimum is parameter `v47` and the maximum is the expression `$v53 * 2`.
      default:
        Cat(out, R"(,"kind":"number","dataType":"Float","unit":"mm",)",
            R"("minimum":{"mode":"parameter","parameterId":")", NumberVar(s, i + 1),
            R"("},"maximum":{"mode":"expression","expression":"$)", NumberVar(s, i + 2),
            R"( * 2"}})");
    }
  }
  out += "]";
}

// Writes `lists` value lists of 4,096 rows each, then 50 loggers that take their lists round-robin
// by `g % lists`.
void Lists(std::string& out, const Sizes& s) {
  out += R"(,"valueLists":[)";
  for (int l = 0; l < s.lists; ++l) {
    Cat(out, l ? "," : "", R"({"id":"l)", Num(l), R"(","label":"List","rows":[)");
    for (int r = 0; r < 4096; ++r)
      Cat(out, r ? "," : "", R"({"id":"r)", Num(r), R"(","value":)", Num(r), "}");
    out += "]}";
  }
  out += R"(],"loggers":[)";
  for (int g = 0; g < 50; ++g) {
    Cat(out, g ? "," : "", R"({"id":"lg)", Num(g), R"(","valueList":{"listId":"l)",
        Num(g % s.lists), R"(","columnId":"text"}})");
  }
  out += "]";
}

// Widget k, by k % 10; `gone` names a variable the draft deleted, or none.
std::string Widget(const Sizes& s, int k, const std::string& gone) {
  // Opening shared by every widget kind; each case below appends its own fields and the closing
  // brace.
  const std::string id = R"({"id":"w)" + Num(k) + "\",";
  const std::string visible = R"("visibilityExpression":"$)" + NumberVar(s, k + 1) + R"( > 1",)";
  switch (k % 10) {
    case 0:
      // In a draft, `gone` replaces the live number variable, so the widget names a deleted
      // variable's record.
      return id + visible + R"("kind":"variable","parameterId":")" +
             (gone.empty() ? NumberVar(s, k) : gone) +
             R"(","minimum":{"mode":"constant","value":0},"maximum":{"mode":"constant","value":9}})";
    case 1:
      return id + visible + R"("kind":"variable","parameterId":")" + MemberVar(s, k) + "\"}";
    case 2:
      // Of the widgets with `k % 10 == 2`, those at `k % 20 == 2` name an element member and those
      // at `k % 20 == 12` name a scalar element.
      return id + R"("kind":"variable","parameterId":")" +
             (k % 20 == 2 ? ElementMemberVar(s, k) : ElementVar(s, k)) + "\"}";
    case 3:
      return id + R"("kind":"text","appearance":{"title":{"mode":"list","listId":"l)" +
             Num(k % s.lists) + R"(","expression":"$)" + NumberVar(s, k) + R"( + 1"}}})";
    case 4:
      return id + R"("kind":"function","block":{"id":"b","template":"gauge","parameterId":")" +
             NumberVar(s, k) +
             R"(","minimum":{"mode":"constant","value":0},"maximum":{"mode":"constant","value":100}}})";
    case 5:
      return id + R"("kind":"function","block":{"id":"b","template":"button",)" +
             R"("commandSource":{"mode":"parameter","parameterId":")" + BooleanVar(s, k) + "\"}}}";
    case 6:
      return id + R"("kind":"function","block":{"id":"b","template":"speed-control","axisId":"ax)" +
             Num(k % s.axes) + R"(","variables":{"setpoint":")" + NumberVar(s, k) +
             R"(","actualSpeed":")" + NumberVar(s, k + 1) + "\"}}}";
    case 7:
      return id + R"("kind":"function","block":{"id":"b","template":"chart","loggerIds":["lg)" +
             Num(k % 50) + R"("],"liveSeries":[{"id":"s","source":{"mode":"parameter",)" +
             R"("parameterId":")" + NumberVar(s, k) + "\"}}]}}";
    case 8:
      return id + R"("kind":"text","enableExpression":"$)" + BooleanVar(s, k) + "\"}";
    default:
      return id + R"("kind":"axis-manual","axisId":"ax)" + Num(k % s.axes) + "\"}";
  }
}

// Pages hold 100 widgets in one tab, sections hold ten; at each boundary the previous widgets,
// section, sections, tab and tabs are closed first, and the final append closes the last page and
// the page array.
void Layout(std::string& out, const Sizes& s, int goneRecords) {
  out += R"(,"layoutPages":[)";
  for (int k = 0; k < s.widgets; ++k) {
    if (k % 100 == 0)
      Cat(out, k ? "]}]}]}," : "", R"({"id":"lp)", Num(k / 100), R"(","tabs":[{"id":"lt)",
          Num(k / 100), R"(","sections":[)");
    if (k % 10 == 0)
      Cat(out, k % 100 ? "]}," : "", R"({"id":"ls)", Num(k / 10), R"(","widgets":[)");
    // Only the first widget of each page is a case-0 widget that names a deleted record, cycling
    // through them; with n/100 pages and n/100 records, each record is named once.
    std::string gone = goneRecords > 0 && k % 100 == 0 ? Id("gone", k / 100 % goneRecords) : "";
    Cat(out, k % 10 ? "," : "", Widget(s, k, gone));
  }
  out += "]}]}]}]";
}

// Legacy function blocks, by `k % 5`: a gauge with a parameter reference, a percentage control on
// an axis, a chart on two loggers, a time setting and a button.
std::string LegacyBlock(const Sizes& s, int k) {
  const std::string id = R"({"id":"fb)" + Num(k) + "\",";
  switch (k % 5) {
    case 0:
      return id + R"("template":"gauge","parameterId":")" + NumberVar(s, k) +
             R"(","reference":{"mode":"parameter","parameterId":")" + NumberVar(s, k + 1) + "\"}}";
    case 1:
      return id + R"("template":"percentage-control","axisId":"ax)" + Num(k % s.axes) +
             R"(","minimum":0,"maximum":100,"increment":{"mode":"constant","value":1}})";
    case 2:
      return id + R"("template":"chart","loggerIds":["lg)" + Num(k % 50) + R"(","lg)" +
             Num((k + 1) % 50) + R"("],"axisMinimum":{"mode":"constant","value":0}})";
    case 3:
      return id + R"("template":"time-setting","fields":[{"id":"ff)" + Num(k) + "\"}]}";
    default:
      return id + R"("template":"button","commandSource":{"mode":"parameter","parameterId":")" +
             BooleanVar(s, k) + "\"}}";
  }
}

// Writes the axes, one define page with an axis block per axis, one function page of
// `legacyBlocks` blocks, one manual page, the synoptics, the shortcuts, a recipe and a toolbar
// whose targets are the ids generated earlier (`lp0`, `lt0`, `dp0`, `fp0`, `mp0`, `sa0`).
void Legacy(std::string& out, const Sizes& s) {
  out += R"(,"axes":[)";
  for (int a = 0; a < s.axes; ++a) Cat(out, a ? "," : "", R"({"id":"ax)", Num(a), "\"}");
  out += R"(],"pages":[{"id":"dp0","sections":[)";
  for (int a = 0; a < s.axes; ++a) {
    // Sections of ten blocks, closed the same way as in the layout pages.
    if (a % 10 == 0) Cat(out, a ? "]}," : "", R"({"id":"ds)", Num(a / 10), R"(","blocks":[)");
    Cat(out, a % 10 ? "," : "", R"({"id":"db)", Num(a), R"(","template":"axis","axisId":"ax)",
        Num(a), R"(","fields":[{"id":"df)", Num(a), "\"}]}");
  }
  out += R"(]}]}],"functionPages":[{"id":"fp0","sections":[)";
  for (int k = 0; k < s.legacyBlocks; ++k) {
    if (k % 10 == 0) Cat(out, k ? "]}," : "", R"({"id":"fs)", Num(k / 10), R"(","blocks":[)");
    Cat(out, k % 10 ? "," : "", LegacyBlock(s, k));
  }
  out += R"(]}]}],"manualPages":[{"id":"mp0","sections":[)";
  for (int a = 0; a < s.axes; ++a) {
    if (a % 10 == 0) Cat(out, a ? "]}," : "", R"({"id":"ms)", Num(a / 10), R"(","axisIds":[)");
    Cat(out, a % 10 ? "," : "", R"("ax)", Num(a), "\"");
  }
  out += R"(]}]}],"synopticAssets":[{"id":"sa0"}],"synoptics":[)";
  for (int y = 0; y < s.synoptics; ++y) {
    Cat(out, y ? "," : "", R"({"assetId":"sa0","items":[)");
    for (int k = 0; k < 10; ++k) {
      // Each synoptic's ten items name the number variables of the groups starting at 10y, so
      // synoptics do not all share the same ten variables.
      Cat(out, k ? "," : "", R"({"type":"parameter","widget":"gauge","refId":")",
          NumberVar(s, 10 * y + k), R"(","minimum":{"mode":"constant","value":0},)",
          R"("maximum":{"mode":"constant","value":100}})");
    }
    out += "]}";
  }
  out += R"(],"shortcuts":[)";
  for (int c = 0; c < 24; ++c) {
    Cat(out, c ? "," : "", R"({"id":"sc)", Num(c), R"(","visibilityExpression":"$)",
        BooleanVar(s, c), "\"}");
  }
  out += R"(],"recipes":[{"id":"rc","variables":[{"id":"a"},{"id":"b"}]}],"toolbar":[)"
         R"({"id":"t0","kind":"standard","target":"overview"},{"id":"t1","kind":"page",)"
         R"("pageId":"lp0","tabId":"lt0"},{"id":"t2","kind":"define-page","pageId":"dp0"},)"
         R"({"id":"t3","kind":"function-page","pageId":"fp0"},{"id":"t4","kind":"manual-page",)"
         R"("pageId":"mp0"},{"id":"t5","kind":"synoptic","synopticId":"sa0"}])";
}

// A configuration of `n` widgets; a draft also carries n/100 records of deleted variables that
// some widgets still name.
std::string Configuration(int n, bool draft) {
  // Sections are appended in a fixed order into one JSON object; each writer except `Variables`
  // opens with a comma, so `Variables` must come first.
  const Sizes s(n);
  const int gone = draft ? std::max(1, n / 100) : 0;
  std::string out = "{";
  Variables(out, s);
  Lists(out, s);
  Layout(out, s, gone);
  Legacy(out, s);
  if (gone > 0) {
    out += R"(,"unresolvedVariables":[)";
    for (int r = 0; r < gone; ++r) {
      Cat(out, r ? "," : "", R"({"id":"gone)", Num(r),
          R"(","label":"Gone","kind":"number","dataType":"Float"})");
    }
    out += "]";
  }
  return out + "}";
}

// Caches each (n, draft) text for the whole run; the returned reference stays valid because
// `std::map` never moves its nodes on insert.
const std::string& Text(int n, bool draft) {
  static std::map<std::pair<int, bool>, std::string> texts;
  auto it = texts.find({n, draft});
  if (it == texts.end()) it = texts.emplace(std::pair{n, draft}, Configuration(n, draft)).first;
  return it->second;
}

// Parses each text once, so the check benchmarks time only the check and never the parse.
const json::Value& Document(int n, bool draft) {
  static std::map<std::pair<int, bool>, json::Value> documents;
  auto it = documents.find({n, draft});
  if (it == documents.end()) {
    it = documents.emplace(std::pair{n, draft}, *json::Parse(Text(n, draft))).first;
  }
  return it->second;
}

// Bytes are counted against the text of the same variant, making bytes_per_second comparable with
// the parse floor.
void Bytes(benchmark::State& state, bool draft) {
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations()) *
      static_cast<int64_t>(Text(static_cast<int>(state.range(0)), draft).size()));
}

void BM_ParseFloor(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)), false);
  // Every benchmark runs once untimed first: a first run pays for the fresh memory it touches,
  // which would decide a single-iteration figure.
  benchmark::DoNotOptimize(json::Parse(text));
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  // Reports the input size in megabytes beside the timings.
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  Bytes(state, false);
}

void BM_CheckStrict(benchmark::State& state) {
  const json::Value& configuration = Document(static_cast<int>(state.range(0)), false);
  (void)authoring::refineConfigurationWithContext(&configuration, {}, nullptr);
  for (auto _ : state) {
    // No validation context is passed, so this is the strict check.
    auto s = authoring::refineConfigurationWithContext(&configuration, {}, nullptr);
    if (!s) state.SkipWithError(s.error().message.c_str());
  }
  Bytes(state, false);
}

void BM_CheckDraft(benchmark::State& state) {
  const json::Value& configuration = Document(static_cast<int>(state.range(0)), true);
  size_t diagnostics = 0;
  {
    authoring::validationContext draft;
    (void)authoring::refineConfigurationWithContext(&configuration, {}, &draft);
  }
  for (auto _ : state) {
    // A fresh context for each iteration keeps diagnostics from piling up across iterations; the
    // count from the last iteration is reported.
    authoring::validationContext draft;
    auto s = authoring::refineConfigurationWithContext(&configuration, {}, &draft);
    if (!s) state.SkipWithError(s.error().message.c_str());
    diagnostics = draft.diagnostics.size();
  }
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  Bytes(state, true);
}

void BM_ExpandedParameters(benchmark::State& state) {
  const json::Value& configuration = Document(static_cast<int>(state.range(0)), false);
  size_t entries = 0;
  benchmark::DoNotOptimize(
      authoring::expandedParametersWithMetadataIdentity(configuration, false, {}));
  for (auto _ : state) {
    json::Value list = authoring::expandedParametersWithMetadataIdentity(configuration, false, {});
    // Entry count of the last list, reported so that a run can be checked for the list it built.
    entries = list.Arr().size();
  }
  state.counters["entries"] = static_cast<double>(entries);
  Bytes(state, false);
}

// Gives every benchmark the same sweep of 1k, 10k and 100k widgets, reported in milliseconds.
void Sweep(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseFloor)->Apply(Sweep);
BENCHMARK(BM_CheckStrict)->Apply(Sweep);
BENCHMARK(BM_CheckDraft)->Apply(Sweep);
BENCHMARK(BM_ExpandedParameters)->Apply(Sweep);

}  // namespace

BENCHMARK_MAIN();
