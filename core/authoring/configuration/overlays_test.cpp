// Legacy synoptic overlays and the toolbar, through the configuration check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/testing/configuration_fixture.h"

namespace authoring {
namespace {

using testing::CheckOutcome;

// Each parameter drives one branch: n is numeric 0..10, same has equal bounds 3..3, on is Boolean,
// kindless has no kind, t is text, and levels is a numeric array used for element references.
constexpr char kParameters[] = R"("parameters":[
    {"id":"n","kind":"number","minimum":{"mode":"constant","value":0},
     "maximum":{"mode":"constant","value":10}},
    {"id":"same","kind":"number","minimum":{"mode":"constant","value":3},
     "maximum":{"mode":"constant","value":3}},
    {"id":"on","kind":"boolean"},{"id":"kindless"},{"id":"t","kind":"text"},
    {"id":"levels","kind":"number","isArray":true}])";

// want is either "ok" or the full message that CheckOutcome returns for the first failure.
struct Case {
  std::string name, item, want;
};

// The item under test is always item 0 of synoptic 0; `at` is the member path below it, such as
// "reference parameterId" or "minimum expression".
std::string Overlay(const std::string& at, const std::string& message) {
  return "authoring [synoptics 0 items 0 " + at + "]: " + message;
}

TEST(LegacyOverlay, NumericOverlays) {
  const std::string numeric = Overlay("refId", "Numeric widget requires a numeric parameter");
  const std::string range = Overlay("maximum", "Minimum must be lower than maximum");
  const std::string step = Overlay("increment", "Stepper increment must be greater than zero");
  // The first four cases pass despite a text variable, because only parameter items with the three
  // numeric widgets are checked. A missing variable ("ghost") passes alone, but its own bounds
  // 4..4 still fail. A variable's equal bounds fail until an item bound overrides one of them.
  const Case cases[] = {
      {"indicator of a text", R"({"type":"parameter","refId":"t","widget":"indicator"})", "ok"},
      {"button of a text", R"({"type":"parameter","refId":"t","widget":"button"})", "ok"},
      {"sensor", R"({"type":"sensor","refId":"t","widget":"gauge"})", "ok"},
      {"utility", R"({"type":"utility","refId":"t","widget":"stepper"})", "ok"},
      {"gauge of a number", R"({"type":"parameter","refId":"n","widget":"gauge"})", "ok"},
      {"gauge of no variable", R"({"type":"parameter","refId":"ghost","widget":"gauge"})", "ok"},
      {"bounds of no variable", R"({"type":"parameter","refId":"ghost","widget":"gauge",
         "minimum":{"mode":"constant","value":4},"maximum":{"mode":"constant","value":4}})",
       range},
      {"gauge of a Boolean", R"({"type":"parameter","refId":"on","widget":"gauge"})", numeric},
      {"progress of a variable without kind",
       R"({"type":"parameter","refId":"kindless","widget":"progress"})", numeric},
      {"the variable's equal bounds", R"({"type":"parameter","refId":"same","widget":"gauge"})",
       range},
      {"own bounds over the variable's", R"({"type":"parameter","refId":"same","widget":"gauge",
         "maximum":{"mode":"constant","value":4}})",
       "ok"},
      {"stepper of constant zero", R"({"type":"parameter","refId":"n","widget":"stepper",
         "increment":{"mode":"constant","value":0}})",
       step},
      {"stepper of a negative expression", R"({"type":"parameter","refId":"n",
         "widget":"stepper","increment":{"mode":"expression","expression":"2 - 3"}})",
       step},
      {"stepper of a parameter", R"({"type":"parameter","refId":"n","widget":"stepper",
         "increment":{"mode":"parameter","parameterId":"n"}})",
       "ok"},
      {"gauge reference of a text", R"({"type":"parameter","refId":"n","widget":"gauge",
         "reference":{"mode":"parameter","parameterId":"t"}})",
       Overlay("reference parameterId", "Numeric source requires a scalar numeric parameter")},
      {"gauge reference of an element", R"({"type":"parameter","refId":"n","widget":"gauge",
         "reference":{"mode":"parameter","parameterId":"levels.1"}})",
       Overlay("reference parameterId", "Unknown variable reference levels.1")},
      {"stepper minimum expression", R"({"type":"parameter","refId":"n","widget":"stepper",
         "minimum":{"mode":"expression","expression":"$t"}})",
       Overlay("minimum expression", "Expression parameter must be numeric or boolean: t")},
  };
  // Each item is wrapped as the only item of the only synoptic, and the fixture parameters are
  // appended, so every case is checked against the same parameter list.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CheckOutcome(R"({"synoptics":[{"items":[)" + tc.item + "]}]," + kParameters + "}"),
              tc.want);
  }
}

TEST(Toolbar, TargetsExistOnce) {
  // Each collection holds one target, and layout page lp holds one tab, so every kind of toolbar
  // entry has exactly one valid reference.
  const std::string targets = R"("layoutPages":[{"id":"lp","tabs":[{"id":"tab"}]}],
    "pages":[{"id":"dp"}],"functionPages":[{"id":"fp"}],"manualPages":[{"id":"mp"}],
    "synopticAssets":[{"id":"sa"}])";
  auto toolbar = [&](const std::string& items) {
    return "{" + targets + R"(,"toolbar":[)" + items + "]}";
  };
  // Every failing case puts a valid entry first, so every error is expected at index 1, the second
  // entry.
  const std::string duplicate = "authoring [toolbar 1]: Duplicate toolbar target";
  const std::string unknown = "authoring [toolbar 1]: Unknown toolbar target";
  // Each kind looks only in its own collection: the define page dp used as a function page and the
  // layout page lp used as a synoptic are both unknown. Standard targets are never looked up, so
  // "nowhere" passes.
  const Case cases[] = {
      {"every kind", R"({"id":"a","kind":"standard","target":"overview"},
         {"id":"b","kind":"page","pageId":"lp"},{"id":"c","kind":"define-page","pageId":"dp"},
         {"id":"d","kind":"function-page","pageId":"fp"},
         {"id":"e","kind":"manual-page","pageId":"mp"},
         {"id":"f","kind":"synoptic","synopticId":"sa"})",
       "ok"},
      {"repeated item id", R"({"id":"a","kind":"standard","target":"overview"},
         {"id":"a","kind":"standard","target":"alarms"})",
       "authoring [toolbar 1 id]: Duplicate id: a"},
      {"one standard target twice", R"({"id":"a","kind":"standard","target":"alarms"},
         {"id":"b","kind":"standard","target":"alarms"})",
       duplicate},
      {"standard targets are not looked up", R"({"id":"a","kind":"standard","target":"alarms"},
         {"id":"b","kind":"standard","target":"nowhere"})",
       "ok"},
      {"a page once without and once with a tab", R"({"id":"a","kind":"page","pageId":"lp"},
         {"id":"b","kind":"page","pageId":"lp","tabId":"tab"})",
       "ok"},
      {"a page twice without a tab", R"({"id":"a","kind":"page","pageId":"lp"},
         {"id":"b","kind":"page","pageId":"lp"})",
       duplicate},
      {"an unknown tab", R"({"id":"a","kind":"page","pageId":"lp"},
         {"id":"b","kind":"page","pageId":"lp","tabId":"other"})",
       "authoring [toolbar 1]: Unknown reference other"},
      {"a define page as a function page", R"({"id":"a","kind":"page","pageId":"lp"},
         {"id":"b","kind":"function-page","pageId":"dp"})",
       unknown},
      {"a layout page as a synoptic", R"({"id":"a","kind":"page","pageId":"lp"},
         {"id":"b","kind":"synoptic","synopticId":"lp"})",
       unknown},
      {"an unknown kind", R"({"id":"a","kind":"page","pageId":"lp"},
         {"id":"b","kind":"other","pageId":"lp"})",
       unknown},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The trace names the failing case, because the expected strings repeat across cases.
    EXPECT_EQ(CheckOutcome(toolbar(tc.item)), tc.want);
  }
}

}  // namespace
}  // namespace authoring
