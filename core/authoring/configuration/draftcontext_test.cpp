// The draft validation context seen from a whole configuration check: each case runs once in
// strict mode (no context) and once in draft mode (a fresh context), and shows what each mode
// answers, which diagnostics the draft keeps and which unresolved records stay in force.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/testing/configuration_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;
using testing::WidgetPath;

// A layout widget that shows the variable `id`.
std::string Shows(const std::string& widget, const std::string& id) {
  return R"({"id":")" + widget + R"(","kind":"variable","parameterId":")" + id + R"("})";
}

// A configuration with the layout `widgets`, the parameters, the type T {speed Float, on Boolean},
// and the unresolved records.
std::string Configuration(const std::string& widgets, const std::string& parameters,
                          const std::string& records, const std::string& more = "") {
  return testing::WithWidgets(
      "[" + widgets + "]",
      R"("parameters":[)" + parameters +
          R"(],"variableTypes":[{"id":"T","members":[{"path":"speed","dataType":"Float"},)"
          R"({"path":"on","dataType":"Boolean"}]}],"unresolvedVariables":[)" +
          records + "]" + (more.empty() ? "" : "," + more));
}

std::string Fails(int widget, const std::string& message) {
  return "authoring [" + WidgetPath(widget) + " parameterId]: " + message;
}

const std::string kSpeed = R"({"id":"speed","label":"Speed","kind":"number","dataType":"Float"})";
const std::string kMotor =
    R"({"id":"motor","label":"Motor","kind":"number","dataType":"Float","structured":true,)"
    R"("typeId":"T"})";
const std::string kMotorRecord =
    R"({"id":"motor","label":"Motor","kind":"number","dataType":"Float","structured":true,)"
    R"("typeId":"T","members":[{"path":"on","dataType":"Boolean"},)"
    R"({"path":"speed","dataType":"Float"}]})";
const std::string kLeftover = "authoring [unresolvedVariables 0]: Unknown variable reference ";

TEST(DraftContext, StrictAndDraftModesOfOneConfiguration) {
  struct Case {
    std::string name, configuration;
    std::string strict, draft;       // outcomes
    std::vector<std::string> found;  // the draft's diagnostics: path and variable id
    std::string left;                // ids of the unresolved records left, in order
    std::string builder = "{}";      // the draft's configuration builder
  };
  const std::string w0 = WidgetPath(0) + " parameterId";
  const std::string w1 = WidgetPath(1) + " parameterId";
  const Case cases[] = {
      {"a missing reference",
       Configuration(Shows("a", "ghost"), kSpeed, ""),
       Fails(0, "Unknown variable reference ghost"),
       "ok",
       {w0 + " ghost"},
       ""},
      {"an id of blanks",
       Configuration(Shows("a", " \\t"), kSpeed, ""),
       Fails(0, "A variable reference requires a nonempty symbol"),
       Fails(0, "A variable reference requires a nonempty symbol"),
       {},
       ""},
      {"one reference at two paths",
       Configuration(Shows("a", "ghost") + "," + Shows("b", "ghost"), kSpeed, ""),
       Fails(0, "Unknown variable reference ghost"),
       "ok",
       {w0 + " ghost", w1 + " ghost"},
       ""},
      {"a missing member of an existing structure",
       Configuration(Shows("a", "motor.nope"), kMotor, ""),
       Fails(0, "Unknown variable reference motor.nope"),
       Fails(0, "Variable member path or array shape is incompatible: motor.nope"),
       {},
       ""},
      {"a member of an existing structure",
       Configuration(Shows("a", "motor.speed"), kMotor, ""),
       "ok",
       "ok",
       {},
       ""},
      {"a removed variable in a Variable column read by a bound",
       Configuration(
           R"({"id":"a","kind":"variable","parameterId":"speed","minimum":{"mode":"expression",
             "expression":"$x","listReferences":{"x":{"mode":"list","listId":"vl","field":"v"}}}})",
           kSpeed, R"({"id":"gone","label":"Gone","kind":"number","dataType":"Float"})",
           R"("valueLists":[{"id":"vl","label":"VL","columns":[{"id":"v","label":"V",)"
           R"("type":"variable"}],"rows":[{"id":"r","cells":{"v":{"kind":"variable",)"
           R"("id":"gone"}}}]}])"),
       kLeftover + "gone",
       "ok",
       {WidgetPath(0) + " minimum listReferences x gone"},
       "gone"},
      {"a deleted variable, recreated alike",
       Configuration(Shows("a", "speed"), kSpeed, kSpeed),
       kLeftover + "speed",
       "ok",
       {},
       ""},
      {"a deleted structure, recreated alike",
       Configuration(Shows("a", "motor.on"), kMotor, kMotorRecord),
       kLeftover + "motor",
       "ok",
       {},
       ""},
      {"a deleted variable, recreated with another label",
       Configuration(Shows("a", "speed"),
                     R"({"id":"speed","label":"Velocity","kind":"number","dataType":"Float"})",
                     kSpeed),
       kLeftover + "speed",
       "authoring [unresolvedVariables 0]: Recreated variable speed does not match its previous "
       "name, type or member shape",
       {},
       ""},
      {"a deleted variable, not recreated",
       Configuration(Shows("a", "speed"), "", kSpeed),
       kLeftover + "speed",
       "ok",
       {w0 + " speed"},
       "speed"},
      // The record of a deleted structure keeps its members in force: a reference to one of them
      // is a diagnostic, not a shape fault.
      {"a member of a deleted structure",
       Configuration(Shows("a", "motor.speed"), "", kMotorRecord),
       kLeftover + "motor",
       "ok",
       {w0 + " motor.speed"},
       "motor"},
      // A record of an id below a declared structure is matched against the member parameter
      // that the expansion makes for it.
      {"a record of a member that the structure still has",
       Configuration(Shows("a", "motor.speed"), kMotor,
                     R"({"id":"motor.speed","label":"Old","kind":"number","dataType":"Float"})"),
       kLeftover + "motor.speed",
       "authoring [unresolvedVariables 0]: Recreated variable motor.speed does not match its "
       "previous name, type or member shape",
       {},
       ""},
      {"an empty record list", Configuration(Shows("a", "speed"), kSpeed, ""), "ok", "ok", {}, ""},
      {"a removed array member still removed",
       Configuration(Shows("a", "axes.1.limit"),
                     R"({"id":"axes","label":"Axes","kind":"number","dataType":"Float",)"
                     R"("structured":true,"isArray":true,"typeId":"T"})",
                     "",
                     R"("unresolvedArrayMembers":[{"rootId":"axes","rootLabel":"Axes",)"
                     R"("rootDataType":"Float","typeId":"T","memberPath":"limit",)"
                     R"("dataType":"String","arrayIndices":[1]}])"),
       "authoring [unresolvedArrayMembers 0]: Unknown variable reference axes.limit",
       "ok",
       {w0 + " axes.1.limit"},
       "",
       R"({"variableMemberNodes":{"axes":{"[1].speed":{}}}})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value strict = J(tc.configuration);
    EXPECT_EQ(Outcome(refineConfigurationWithContext(&strict, {}, nullptr)), tc.strict);

    json::Value cfg = J(tc.configuration);
    validationContext draft;
    draft.Private = J(tc.builder);
    EXPECT_EQ(Outcome(refineConfigurationWithContext(&cfg, {}, &draft)), tc.draft);
    if (tc.draft != "ok") continue;
    std::vector<std::string> found;
    for (const Issue& d : draft.diagnostics) {
      EXPECT_EQ(d.Code, kMissingVariableCode);
      EXPECT_EQ(d.Message, kUnknownVariable + d.VariableID);
      std::string at;
      for (const Segment& s : d.Path) {
        if (!at.empty()) at += ' ';
        at += std::holds_alternative<std::string>(s) ? std::get<std::string>(s)
                                                     : std::to_string(std::get<int64_t>(s));
      }
      found.push_back(at + " " + d.VariableID);
    }
    EXPECT_EQ(found, tc.found);
    std::string left;
    for (const json::Value& r : listMember(&cfg, "unresolvedVariables")) {
      left += json::TextMember(&r, "id");
    }
    EXPECT_EQ(left, tc.left);
    // An emptied record list leaves the configuration.
    EXPECT_EQ(cfg.Find("unresolvedVariables") != nullptr, !tc.left.empty());
  }
}

// Lists made and dropped one after the other inside one validation: each lookup answers from its
// own list, whether indexed (the first 32) or scanned, since an index holds its list.
TEST(DraftContext, ListsMadeAndDroppedInOneValidation) {
  validationContext draft;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    json::Value list = J(R"([{"id":"v","n":)" + std::to_string(i) + "}]");
    const json::Value* found = validationContext::lookup(&draft, &list, "v");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(numberMember(found, "n").value_or(-1), i);
  }
  EXPECT_EQ(draft.catalogs.size(), kMaxCatalogs);
  for (const auto& [identity, catalog] : draft.catalogs) {
    EXPECT_EQ(catalog.values.Identity(), identity);
  }
}

// A declared variable whose id is also the id of a member parameter ("motor.speed" beside the
// structure "motor"): every caller that finds parameters by id takes the first entry.
TEST(DraftContext, TheFirstOfTwoEqualIdsAnswersEveryCaller) {
  const std::string configuration = Configuration(
      Shows("a", "motor.speed"),
      R"({"id":"motor.speed","label":"Declared","kind":"text","dataType":"String"},)" + kMotor,
      R"({"id":"motor.speed","label":"Declared","kind":"text","dataType":"String"})");
  json::Value cfg = J(configuration);
  const json::Value expanded = expandedParametersWithMetadataIdentity(cfg, false, {});
  validationContext indexed;
  for (validationContext* context : {static_cast<validationContext*>(nullptr), &indexed}) {
    SCOPED_TRACE(context ? "draft" : "strict");
    EXPECT_EQ(
        json::TextMember(validationContext::lookup(context, &expanded, "motor.speed"), "label"),
        "Declared");
  }
  // The recreated variable is the declared one, which matches its record.
  validationContext draft;
  EXPECT_EQ(Outcome(refineConfigurationWithContext(&cfg, {}, &draft)), "ok");
  EXPECT_EQ(cfg.Find("unresolvedVariables"), nullptr);
  EXPECT_TRUE(draft.diagnostics.empty());
}

}  // namespace
}  // namespace authoring
