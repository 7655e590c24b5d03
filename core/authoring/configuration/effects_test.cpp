/*
 * Tests the engine's effects by name through preprocess and refineWithContext. Most tests are
 * tables of an effect name, input JSON, and the value given back or the failure text. The cases
 * cover unknown names, count limits, numeric ranges, duplicate ids, text formats, and forwarded
 * checks that give back the very same value. The last test builds a small module contract so that
 * the effects run nested inside a parse, in both strict and draft form.
 */
#include "core/authoring/engine/effects.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;
using testsupport::IsOk;

// An object with `n` members.
std::string Members(int n) {
  // The keys run from "k100000" up, so every key has six digits for any n below 900000. Their text
  // order then equals their insertion order, which lets Members(64) compare equal to its own
  // output. For example, Members(2) gives {"k100000":null,"k100001":null}.
  std::string out = "{";
  for (int i = 0; i < n; ++i) {
    std::string key = std::to_string(100000 + i);
    // A comma goes before every member but the first.
    out += (i ? ",\"k" : "\"k") + key + "\":null";
  }
  return out + "}";
}

// One refinement case: the effect name, the input text, and the expected outcome.
struct Case {
  std::string effect;
  std::string value;  // JSON text; empty for an absent value
  std::string want;   // the value given back, or the failure
};

// Each case runs at the path "p" with no validation context, so failures read "authoring [p ...]".
void ExpectRefinements(const std::vector<Case>& cases) {
  const Segments at = {"p"};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.effect + " " + tc.value);
    // An empty value text stands for an absent value and is passed as nullptr. The
    // "manual-command-mode" case with "" expects "hold" from it.
    json::Value v = tc.value.empty() ? json::Value() : J(tc.value);
    EXPECT_EQ(Outcome(refineWithContext(tc.effect, tc.value.empty() ? nullptr : &v, at, nullptr)),
              tc.want);
  }
}

// linearization-decimals fans "decimals" out to each axis that lacks a value or holds null:
// {"decimals":2,"xDecimals":null} becomes x 2 and y 2. A non-number "decimals" is dropped and
// other members are kept, and a non-object comes back unchanged. An unknown name fails with the
// name quoted and its control characters escaped.
TEST(Preprocess, Effects) {
  struct PreCase {
    const char* effect;
    const char* value;
    const char* want;
  } cases[] = {
      {"linearization-decimals", R"({"decimals":2,"yDecimals":4})",
       R"({"xDecimals":2,"yDecimals":4})"},
      {"linearization-decimals", R"({"decimals":2,"xDecimals":null})",
       R"({"xDecimals":2,"yDecimals":2})"},
      {"linearization-decimals", R"({"decimals":"x","k":1})", R"({"k":1})"},
      {"linearization-decimals", "[1]", "[1]"},
      {"bounded-widget-tree", R"({"id":"a","kind":"tabs","children":[{"id":"b"}]})",
       R"({"children":[{"id":"b"}],"id":"a","kind":"tabs"})"},
      {"bounded-widget-tree", R"({"id":"a","kind":"tabs","children":[{"id":"a"}]})",
       "authoring [children 0 id]: Duplicate page element a"},
      {"nope", "1", R"(plain: unported authoring preprocess "nope")"},
      {"no\tpe\x7f", "1", R"(plain: unported authoring preprocess "no\tpe\x7f")"},
  };
  for (const PreCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.effect) + " " + tc.value);
    json::Value v = J(tc.value);
    EXPECT_EQ(Outcome(preprocess(tc.effect, &v)), tc.want);
  }
  // The result is a new top-level object, yet the untouched member "o" keeps its identity, so only
  // the top level is rebuilt.
  json::Value shared = J(R"({"decimals":2,"o":{"a":1}})");
  auto out = preprocess("linearization-decimals", &shared);
  ASSERT_THAT(out, IsOk());
  EXPECT_NE(out->Identity(), shared.Identity());
  EXPECT_EQ(out->Find("o")->Identity(), shared.Find("o")->Identity());
  // bounded-widget-tree accepts an absent value.
  EXPECT_TRUE(preprocess("bounded-widget-tree", nullptr));
}

// manual-command-mode keeps "toggle" and "hold" and maps anything else, including a number or an
// absent value, to "hold". The names of preprocess effects are not refinements, so
// refineWithContext fails on them as unported.
TEST(RefineWithContext, TransformAndUnknownNames) {
  ExpectRefinements({
      {"manual-command-mode", R"("toggle")", R"("toggle")"},
      {"manual-command-mode", R"("hold")", R"("hold")"},
      {"manual-command-mode", R"("pulse")", R"("hold")"},
      {"manual-command-mode", "3", R"("hold")"},
      {"manual-command-mode", "", R"("hold")"},
      {"nope", "1", R"(plain: unported authoring refinement "nope")"},
      {"n\x01pe", "1", R"(plain: unported authoring refinement "n\x01pe")"},
      {"bounded-widget-tree", "{}",
       R"(plain: unported authoring refinement "bounded-widget-tree")"},
      {"linearization-decimals", "{}",
       R"(plain: unported authoring refinement "linearization-decimals")"},
  });
}

// 64 references pass and 65 fail. In hmi-parameter a constant "minimum" replaces "min" in the
// comparison: min 9 with a constant minimum of 1 passes against max 5. A parameter-mode minimum
// falls back to min 9 and fails. A string max, an "exact" value-list row and a parameter step are
// not compared. The duration limit is 3650 days: 87600 hours passes, and 5256001 minutes is one
// more than 3650 × 1440 and fails.
TEST(RefineWithContext, CountsAndRanges) {
  ExpectRefinements({
      {"builder-property-count", Members(64), Members(64)},
      {"builder-property-count", Members(65), "authoring [p]: Too many property references"},
      {"indexed-operand-count", Members(64), Members(64)},
      {"indexed-operand-count", Members(65), "authoring [p]: Too many indexed expression operands"},
      {"builder-query-range", R"({"minWidth":5,"maxWidth":5})", R"({"maxWidth":5,"minWidth":5})"},
      {"builder-query-range", R"({"minWidth":6,"maxWidth":5})",
       "authoring [p minWidth]: Range minimum must not exceed maximum"},
      {"builder-query-range", R"({"minWidth":1})",
       "authoring [p minWidth]: Range minimum must not exceed maximum"},
      {"define-field", R"({"min":5,"max":5})", R"({"max":5,"min":5})"},
      {"define-field", R"({"min":6,"max":5})",
       "authoring [p max]: Minimum must be lower than maximum"},
      {"define-field", R"({"min":6,"max":"5"})", R"({"max":"5","min":6})"},
      {"hmi-parameter", R"({"min":0,"max":5,"minimum":{"mode":"constant","value":6}})",
       "authoring [p max]: Minimum must be lower than maximum"},
      {"hmi-parameter", R"({"min":9,"max":5,"minimum":{"mode":"parameter","value":1}})",
       "authoring [p max]: Minimum must be lower than maximum"},
      {"hmi-parameter", R"({"min":9,"max":5,"minimum":{"mode":"constant","value":1}})",
       R"({"max":5,"min":9,"minimum":{"mode":"constant","value":1}})"},
      {"value-list-row", R"({"match":{"type":"range","minimum":3,"maximum":2}})",
       "authoring [p match maximum]: Minimum must be lower than maximum"},
      {"value-list-row", R"({"match":{"type":"exact","minimum":3,"maximum":2}})",
       R"({"match":{"maximum":2,"minimum":3,"type":"exact"}})"},
      {"history-duration", R"({"mode":"duration","value":3650,"unit":"days"})",
       R"({"mode":"duration","unit":"days","value":3650})"},
      {"history-duration", R"({"mode":"duration","value":3651,"unit":"days"})",
       "authoring [p value]: Duration exceeds the 10 year limit"},
      {"history-duration", R"({"value":87600,"unit":"hours"})",
       R"({"unit":"hours","value":87600})"},
      {"history-duration", R"({"value":5256001,"unit":"minutes"})",
       "authoring [p value]: Duration exceeds the 10 year limit"},
      {"canonical-command-limit", R"({"commandId":"c"})",
       "authoring [p]: A canonical command limit requires at least one bound"},
      {"canonical-command-limit",
       R"({"minimum":{"mode":"constant","value":4},"maximum":{"mode":"expression","expression":"1+2"}})",
       "authoring [p maximum]: Minimum must be lower than maximum"},
      {"canonical-command-limit", R"({"step":{"mode":"constant","value":0}})",
       "authoring [p step]: Command step must be positive"},
      {"canonical-command-limit", R"({"step":{"mode":"parameter","parameterId":"s"}})",
       R"({"step":{"mode":"parameter","parameterId":"s"}})"},
      {"variable-member-metadata", R"({"step":1,"stepSource":{"mode":"constant","value":1}})",
       "authoring [p stepSource]: Choose one literal or dynamic step"},
      {"variable-member-metadata",
       R"({"minimum":{"mode":"constant","value":2},"maximum":{"mode":"constant","value":1}})",
       "authoring [p maximum]: Minimum must be lower than maximum"},
  });
  // The member metadata record allows at most 10000 overrides. It is checked at the empty root
  // path, hence "[]".
  json::Value big = J(Members(10001));
  EXPECT_EQ(Outcome(refineWithContext("variable-member-metadata-record", &big, {}, nullptr)),
            "authoring []: Too many member metadata overrides");
  json::Value limit = J(Members(10000));
  EXPECT_TRUE(refineWithContext("variable-member-metadata-record", &limit, {}, nullptr));
}

// A duplicate is reported at its second occurrence, for example index 1 or 2. "custom." alone
// meets the prefix rule. Manual axis ids are checked only when technical groups exist. The
// typed-catalog-appearance error names alpha, not zeta, although zeta is written first.
TEST(RefineWithContext, UniqueIdsAndReferences) {
  ExpectRefinements({
      {"custom-permissions", R"([{"code":"custom.a"},{"code":"custom.a"}])",
       "authoring [p 1 code]: Duplicate code: custom.a"},
      {"custom-permissions", R"([{"code":"operator"}])",
       "authoring [p 0 code]: Custom permission must start with custom."},
      {"custom-permissions", R"([{"code":"custom."}])", R"([{"code":"custom."}])"},
      {"guarded-command-catalog", R"({"commands":[{"commandId":"a"},{"commandId":"a"}]})",
       "authoring [p commands 1 commandId]: Duplicate commandId: a"},
      {"project-icon-library", R"([{"id":"a"},{"id":"b"},{"id":"a"}])",
       "authoring [p 2 id]: Duplicate project icon"},
      {"technical-profile",
       R"({"groups":[{"id":"g","axes":[{"id":"x"}]},{"id":"h","axes":[{"id":"y"},{"id":"x"}]}]})",
       "authoring [p groups 1 axes 1 id]: Technical axis ids must be unique"},
      {"technical-profile", R"({"groups":[{"id":"g"},{"id":"g"}]})",
       "authoring [p groups 1 id]: Duplicate id: g"},
      {"machine-options",
       R"({"technical":{"groups":[{"axes":[{"id":"x"},{"id":"y"}]}]},"hmi":{"manuals":[{"axisId":"y"},{"axisId":"z"}]}})",
       "authoring [p hmi manuals 1 axisId]: Unknown technical axis"},
      {"machine-options", R"({"hmi":{"manuals":[{"axisId":"z"}]}})",
       R"({"hmi":{"manuals":[{"axisId":"z"}]}})"},
      {"typed-catalog-appearance",
       R"({"zeta":{"mode":"source"},"alpha":{"mode":"source"},"icon":{"mode":"source"}})",
       "authoring [p alpha]: Typed catalog sources are supported only for icon and image "
       "appearances"},
      {"typed-catalog-appearance", R"({"icon":{"mode":"source"},"image":{"mode":"source"}})",
       R"({"icon":{"mode":"source"},"image":{"mode":"source"}})"},
      {"chart-live-source", R"({"mode":"constant"})",
       "authoring [p]: Live chart series require a variable source"},
      {"machine-page-height", R"({"unit":"fr","value":1})",
       "authoring [p]: Page height cannot use a grid fraction"},
      {"machine-page-height", R"("available")", R"("available")"},
  });
}

// Icon coordinates must lie within -1024 and 1024 inclusive. A leading "+" and ".5" are accepted,
// while empty text, "nan", "inf", "+-1" and a leading space are rejected. Member paths accept an
// empty path and a "[-1]" index but reject the padded "[01]". A nested member must be one name
// without dots or indices. An internal initial value of null is rejected.
TEST(RefineWithContext, TextsAndWidgets) {
  ExpectRefinements({
      {"boolean-expression", R"("$a > 1")", R"("$a > 1")"},
      {"boolean-expression", R"("1 + 2")", "authoring [p]: expression must return boolean"},
      {"numeric-expression", R"("(")", "authoring [p]: incomplete expression"},
      {"numeric-format", R"("%8.3f")", R"("%8.3f")"},
      {"numeric-format", R"("%x")", "authoring [p]: invalid numeric format"},
      {"numeric-scaling", R"("X/10")", R"("X/10")"},
      {"numeric-scaling", R"("X*X")", "authoring [p]: nonlinear scaling"},
      {"project-icon-coordinate", R"("1024")", R"("1024")"},
      {"project-icon-coordinate", R"("-1024")", R"("-1024")"},
      {"project-icon-coordinate", R"("1024.5")",
       "authoring [p]: Icon coordinate is outside bounds"},
      {"project-icon-coordinate", R"("-1024.01")",
       "authoring [p]: Icon coordinate is outside bounds"},
      {"project-icon-coordinate", R"("")", "authoring [p]: Icon coordinate is outside bounds"},
      {"project-icon-coordinate", R"("nan")", "authoring [p]: Icon coordinate is outside bounds"},
      // Too small for a double reads as zero; too large does not read.
      {"project-icon-coordinate", R"("1e-400")", R"("1e-400")"},
      {"project-icon-coordinate", R"("-1e-400")", R"("-1e-400")"},
      {"project-icon-coordinate", R"("1e400")", "authoring [p]: Icon coordinate is outside bounds"},
      {"project-icon-coordinate", R"("+1024")", R"("+1024")"},
      {"project-icon-coordinate", R"(".5")", R"(".5")"},
      {"project-icon-coordinate", R"("+-1")", "authoring [p]: Icon coordinate is outside bounds"},
      {"project-icon-coordinate", R"("inf")", "authoring [p]: Icon coordinate is outside bounds"},
      {"project-icon-coordinate", R"(" 1")", "authoring [p]: Icon coordinate is outside bounds"},
      {"indexed-member-path", R"("")", R"("")"},
      {"indexed-member-path", R"("a.b[2][-1]")", R"("a.b[2][-1]")"},
      {"indexed-member-path", R"("a[01]")",
       "authoring [p]: Indexed reference requires a canonical scalar member path"},
      {"indexed-path-member", R"("speed")", R"("speed")"},
      {"indexed-path-member", R"("a.b")",
       "authoring [p]: Nested reference member must be one canonical name"},
      {"indexed-path-member", R"("a[0]")",
       "authoring [p]: Nested reference member must be one canonical name"},
      {"indexed-path-member", R"("")",
       "authoring [p]: Nested reference member must be one canonical name"},
      {"variable-member-metadata-path", R"("[3].limits.max")", R"("[3].limits.max")"},
      {"variable-member-metadata-path", R"("__proto__")",
       "authoring [p]: Member metadata requires a canonical non-prototypal member path"},
      {"builder-visual-content",
       R"({"kind":"function","block":{"template":"gauge"},"children":[]})",
       "authoring [p children]: Only buttons can contain visual content"},
      {"builder-visual-content",
       R"({"kind":"function","block":{"template":"button"},"children":[{"kind":"text"},{"kind":"chart"}]})",
       "authoring [p children 1]: Button content only supports text, icons, images and visual "
       "containers"},
      {"builder-visual-content", R"({"kind":"function","block":{"template":"gauge"}})",
       R"({"block":{"template":"gauge"},"kind":"function"})"},
      {"internal-initial-value", R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {"internal-initial-value", "null",
       "authoring [p]: Internal initial values require bounded finite JSON without unsafe member "
       "keys"},
      {"internal-initial-value", R"({"__proto__":1})",
       "authoring [p]: Internal initial values require bounded finite JSON without unsafe member "
       "keys"},
  });
}

// Each of these names, with and without a draft context, gives back the same value by identity for
// an object with one unrelated member. The draft context collects no diagnostics from any of them.
TEST(RefineWithContext, ForwardedChecksGiveBackTheValueTheyPass) {
  validationContext draft;
  json::Value doc = J(R"({"any":"thing"})");
  for (const char* effect :
       {"alarm-configuration", "builder-box", "builder-style", "graphical-parameter",
        "machine-configuration", "machine-configuration-draft", "machine-hmi", "machine-module",
        "machine-module-draft", "value-list-columns"}) {
    SCOPED_TRACE(effect);
    for (validationContext* c : {static_cast<validationContext*>(nullptr), &draft}) {
      auto r = refineWithContext(effect, &doc, {"p"}, c);
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r->Identity(), doc.Identity());
    }
  }
  EXPECT_TRUE(draft.diagnostics.empty());
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

// A module contract whose signals, commands, parameters, alarms and panel carry their effects.
const contract& CheckedModule() {
  // Built once and kept for the whole process. The signal, command and parameter elements, the
  // alarms and the panel each run their own effect. The whole body runs either machine-module or
  // machine-module-draft, and the two roots share that body.
  static const contract c =
      testing::Fixture()
          .def("unknown", "ZodUnknown")
          .def("signal", "ZodEffects",
               R"("inner":"unknown","effect":"indexed-signal-binding","phase":"refinement")")
          .def("command", "ZodEffects",
               R"("inner":"unknown","effect":"indexed-command-binding","phase":"refinement")")
          .def("parameter", "ZodEffects",
               R"("inner":"unknown","effect":"graphical-parameter","phase":"refinement")")
          .def("signals", "ZodArray", R"("inner":"signal")")
          .def("commands", "ZodArray", R"("inner":"command")")
          .def("parameters", "ZodArray", R"("inner":"parameter")")
          .def("alarms", "ZodEffects",
               R"("inner":"unknown","effect":"alarm-configuration","phase":"refinement")")
          .def("hmi", "ZodEffects",
               R"("inner":"unknown","effect":"machine-hmi","phase":"refinement")")
          .def("configuration", "ZodObject",
               R"("unknown":"passthrough","fields":{"parameters":"parameters","alarms":"alarms"},)"
               R"("order":["parameters","alarms"])")
          .def("options", "ZodObject",
               R"("unknown":"passthrough","fields":{"configuration":"configuration","hmi":"hmi"},)"
               R"("order":["configuration","hmi"])")
          .def("body", "ZodObject",
               R"("unknown":"passthrough","fields":{"signals":"signals","commands":"commands",)"
               R"("options":"options"},"order":["signals","commands","options"])")
          .def("module", "ZodEffects",
               R"("inner":"body","effect":"machine-module","phase":"refinement")")
          .def("draftModule", "ZodEffects",
               R"("inner":"body","effect":"machine-module-draft","phase":"refinement")")
          .root("machineModuleConfigSchema", "module")
          .root("machineModuleDraftConfigSchema", "draftModule")
          .load();
  return c;
}

// Each case breaks one part of a passing module by text replacement. The strict root and the draft
// root must give the same outcome, and the draft context must stay empty. These failures are
// therefore errors in draft form too, not diagnostics.
TEST(RefineWithContext, ChecksReachedThroughAParse) {
  const std::string ok = R"({"signals":[{"id":"s","binding":{"nodeId":"ns=2;s=S"}}],
    "commands":[{"id":"c","nodeId":"ns=2;s=C","feedbackSignalId":"s"}],
    "options":{"configuration":{"parameters":[{"id":"p","kind":"number"}],"alarms":{"maxAlarms":1,"entries":[]}},
      "hmi":{"sensors":[{"id":"x","signalId":"s"}]}}})";
  struct Case {
    std::string name, from, to, want;
  } cases[] = {
      {"a module that passes", "", "", "ok"},
      {"a signal binding", R"("binding":{"nodeId":"ns=2;s=S"})", R"("binding":{})",
       "authoring [signals 0 binding nodeId]: A binding requires either a scalar node or a "
       "compiled indexed reference"},
      {"a command binding", R"("nodeId":"ns=2;s=C")", R"("internalId":"i","mode":"pulse")",
       "authoring [commands 0 internalId]: Internal commands require scalar writes or explicit "
       "Boolean hold/toggle semantics without OPC UA bindings"},
      {"a parameter", R"("kind":"number"})", R"("kind":"number","internal":{}})",
       "authoring [options configuration parameters 0 internal]: Internal storage requires the "
       "explicit internal source"},
      {"the alarms", R"("maxAlarms":1,"entries":[])", R"("maxAlarms":0,"entries":[{}])",
       "authoring [options configuration alarms entries]: Alarm entries must not exceed maxAlarms"},
      {"the panel", R"("sensors":[{"id":"x","signalId":"s"}])",
       R"("sensors":[{"id":"x"},{"id":"x"}])",
       "authoring [options hmi sensors 1 id]: Duplicate id: x"},
      {"the module", R"("feedbackSignalId":"s")", R"("feedbackSignalId":"f")",
       "authoring [commands 0 feedbackSignalId]: Unknown signals reference: f"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string text = ok;
    // Replaces only the first occurrence of the text; an empty "from" keeps the passing module.
    if (!tc.from.empty()) text.replace(text.find(tc.from), tc.from.size(), tc.to);
    json::Value module = J(text);
    auto strict = CheckedModule().parseRoot("machineModuleConfigSchema", module);
    EXPECT_EQ(strict ? "ok" : Outcome(strict), tc.want);
    validationContext draft;
    auto drafted =
        CheckedModule().withDraft(&draft).parseRoot("machineModuleDraftConfigSchema", module);
    EXPECT_EQ(drafted ? "ok" : Outcome(drafted), tc.want);
    EXPECT_TRUE(draft.diagnostics.empty());
  }
}

}  // namespace
}  // namespace authoring
