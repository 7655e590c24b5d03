/*
 * Tests the shared authoring services that the composition, indexed-reference and value-list
 * passes call, each as a named case whose call returns one string compared with the expected text.
 * A static fixture module declares a scalar, a structure of type T, a scalar array and a structure
 * array, and its builder entry marks one member read-only. The helpers IDs and Text reduce results
 * to comparable strings. Separate tests check that the contract record is loaded once and shared
 * per process while draft copies stay apart, and that projectdoc::Clone builds new containers that
 * share their texts.
 */
#include "core/authoring/internal/services.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/authoring/testing/configuration_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;
using testsupport::IsOk;

// The ids of a list's objects, comma-separated.
std::string IDs(const json::Value& list) {
  // A comma is prefixed to every id but the first, so ids a and b give "a,b", and an empty list
  // gives an empty string.
  std::string out;
  for (const json::Value& e : listOf(&list)) {
    out += (out.empty() ? "" : ",") + std::string(json::TextMember(&e, "id"));
  }
  return out;
}

std::string Text(const json::Value& v) {
  // A value json::Write cannot render becomes "unwritable", so the case fails on the comparison
  // instead of dereferencing an empty result.
  auto text = json::Write(v);
  return text ? *text : "unwritable";
}

// A module whose configuration holds a scalar, a structure of type T, a scalar array and an array
// of structures, and whose builder marks one member read-only.
const json::Value& Module() {
  // The function-local static is parsed on the first call and lives for the whole process, so the
  // references Configuration returns and the pointers Parameter returns stay valid across every
  // case.
  static const json::Value module = J(R"({"options":{"configuration":{
    "parameters":[
      {"id":"speed","label":"Speed","kind":"number","dataType":"Float","access":"read-write"},
      {"id":"motor","label":"Motor","kind":"number","dataType":"Float","structured":true,
       "typeId":"T","access":"read-write"},
      {"id":"levels","label":"Levels","kind":"number","dataType":"Int16","isArray":true},
      {"id":"axes","label":"Axes","kind":"number","dataType":"Float","structured":true,
       "isArray":true,"typeId":"T"}],
    "variableTypes":[{"id":"T","members":[{"path":"speed","dataType":"Float"},
      {"path":"on","dataType":"Boolean"},{"path":"list","dataType":"Float","isArray":true}]}],
    "axes":[{"id":"x"}]}},
    "privateOptions":{"configurationBuilder":{"variableMemberNodes":{"motor":{"on":{"writable":false}}}}}})");
  return module;
}

// A draft whose one widget reads a variable that the configuration does not declare.
constexpr char kGhostDraft[] = R"({"options":{"configuration":{"parameters":[],
    "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[
    {"id":"w","kind":"function","block":{"id":"b","template":"gauge","parameterId":"ghost"}}]}]}]}]}}})";

const json::Value& Configuration() {
  return *objectMember(objectMember(&Module(), "options"), "configuration");
}

const json::Value* Parameter(std::string_view id) {
  // A null context makes this a plain lookup. The callers dereference the result, so they pass
  // only declared ids.
  return validationContext::lookup(nullptr, Configuration().Find("parameters"), id);
}

// The legacy check of one axis-control block of `templateName` on axis "x" with constant bounds.
std::string FunctionCheck(const json::Value& configuration, const std::string& templateName,
                          int minimum, int maximum) {
  // Concatenation builds the block text, so "speed-control" with 5 and 5 gives an axis "x" block
  // whose minimum and maximum are both constant 5. The path starts empty, which keeps the error
  // prefix to the failing member alone.
  configurationCheck check(nullptr, configuration);
  json::Value block =
      J(R"({"id":"b","template":")" + templateName +
        R"(","axisId":"x","minimum":{"mode":"constant","value":)" + std::to_string(minimum) +
        R"(},"maximum":{"mode":"constant","value":)" + std::to_string(maximum) + "}}");
  pathStack path;
  return Outcome(check.function(&block, path, true));
}

// Each call as the composition code makes it, on the small module above.
TEST(NeighbourServices, AnswerUnderTheNamesCompositionCalls) {
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string want;
  };
  const json::Value& module = Module();
  const json::Value& cfg = Configuration();
  // std::to_string of the bool result makes each writability case read "1" or "0".
  auto writable = [&](std::string_view variable, std::string_view member, bool write) {
    return std::to_string(variableMemberWritable(module, *Parameter(variable), member, write));
  };
  const Case cases[] = {
      // The expanded list: member parameters of a structure, referenced elements of arrays.
      {"expandedParametersWithMetadataIdentity",
       [&] { return IDs(expandedParametersWithMetadataIdentity(cfg, false, {"levels.1"})); },
       "speed,motor,motor.speed,motor.on,levels,levels.1,axes"},
      {"expandedConfigParameters with an element of a structure array",
       [&] { return IDs(expandedConfigParameters(module, {"axes.0.speed"})); },
       "speed,motor,motor.speed,motor.on,levels,axes,axes.0.speed"},
      {"a Float scalar without decimals gets 3",
       [&] {
         // Speed is Float and declares no decimals, so the expanded entry gains a default of 3.
         json::Value list = expandedConfigParameters(module, {});
         return Text(*validationContext::lookup(nullptr, &list, "speed")->Find("decimals"));
       },
       "3"},
      {"a member the builder marks read-only",
       [&] {
         // The access comes from the builder's variableMemberNodes entry motor.on, not from the
         // type T, which says nothing about access.
         json::Value list = expandedConfigParameters(module, {});
         return std::string(
             json::TextMember(validationContext::lookup(nullptr, &list, "motor.on"), "access"));
       },
       "read"},
      {"variableMemberWritable: a writable member",
       [&] { return writable("motor", "speed", true); }, "1"},
      {"variableMemberWritable: a member node that says not writable",
       [&] { return writable("motor", "on", true); }, "0"},
      {"variableMemberWritable: no write requested",
       [&] { return writable("motor", "speed", false); }, "0"},
      {"variableMemberWritable: a variable that is not read-write",
       [&] { return writable("levels", "", true); }, "0"},
      {"variableGroupIDs: the list, each once",
       [] { return Text(variableGroupIDs(J(R"({"groupIds":["a","b","a"],"groupId":"c"})"))); },
       R"(["a","b"])"},
      {"variableGroupIDs: the single group",
       [] { return Text(variableGroupIDs(J(R"({"groupId":"c"})"))); }, R"(["c"])"},
      {"refineConfigurationWithContext, strict",
       [&] { return Outcome(refineConfigurationWithContext(&cfg, Segments{"cfg"}, nullptr)); },
       "ok"},
      // The axis-control bounds are compared as a range that admits equal ends: the bound check
      // of the function block itself is not strict.
      {"configurationCheck::function: equal axis-control bounds",
       [&] { return FunctionCheck(cfg, "speed-control", 5, 5); }, "ok"},
      {"configurationCheck::function: bounds out of order",
       [&] { return FunctionCheck(cfg, "percentage-control", 6, 5); },
       "authoring [maximum]: Minimum must be lower than maximum"},
      {"validateDraftReferences records a missing variable",
       [] {
         // The ghost widget is recorded rather than refused: the call returns ok, the diagnostic
         // carries "ghost", and projected stays unset.
         json::Value draft = J(kGhostDraft);
         validationContext context;
         std::string out = Outcome(validateDraftReferences(draft, context));
         for (const Issue& d : context.diagnostics) out += " " + d.VariableID;
         return out + (context.projected ? " projected" : "");
       },
       "ok ghost"},
      {"findIndexedMember ignores one leading dot",
       [&] {
         // Member paths are stored without a dot, so ".on" finds "on" only because one leading dot
         // is skipped.
         const json::Value* type = &listMember(&cfg, "variableTypes")[0];
         return Text(*findIndexedMember(type, ".on"));
       },
       R"({"dataType":"Boolean","path":"on"})"},
      {"indexedArrayIndex refuses -0",
       [] {
         // std::to_string on the bools prints 0 or 1, so "01-12" means "-0" is not canonical while
         // "-12" is, with N equal to -12.
         arrayIndex i = indexedArrayIndex("-0");
         arrayIndex j = indexedArrayIndex("-12");
         return std::to_string(i.Canonical) + std::to_string(j.Canonical) + std::to_string(j.N);
       },
       "01-12"},
      {"trimText keeps U+0085",
       [] { return std::string(trimText("\xC2\xA0 a\xC2\x85\xE2\x80\xA8")); }, "a\xC2\x85"},
      {"numeric refuses text and booleans",
       [] {
         // Both the quoted "1" and true give no value. std::to_string prints 2.5 with six
         // decimals.
         return std::to_string(numeric(J("\"1\"")).has_value()) +
                std::to_string(numeric(J("true")).has_value()) + std::to_string(*numeric(J("2.5")));
       },
       "002.500000"},
      {"constantValue folds an expression",
       [] {
         json::Value source = J(R"({"mode":"expression","expression":"2*3"})");
         // The expression "2*3" is folded to 6 without any variables.
         return std::to_string(*constantValue(&source));
       },
       "6.000000"},
      {"unique reports the second occurrence",
       [] {
         json::Value list = J(R"([{"id":"a"},{"id":"b"},{"id":"a"}])");
         // The error path points at index 2, the repeat, and names the duplicated id.
         return Outcome(unique(&list, "id", Segments{"list"}));
       },
       "authoring [list 2 id]: Duplicate id: a"},
      {"cloneJSON makes every number a float",
       [] {
         // The integer 1 in the array comes back in double form, yet it is still written as 1.
         auto copy = cloneJSON(J(R"({"b":[1,"x",null],"a":2.50})"));
         return Outcome(copy) + " " +
                std::to_string(copy->Find("b")->Arr()[0].Form() == json::NumberForm::kDouble);
       },
       R"({"a":2.5,"b":[1,"x",null]} 1)"},
      {"builderVisual of an empty container",
       [] { return std::to_string(builderVisual(J(R"({"kind":"container"})"))); }, "1"},
      {"widgetChildren of a synoptic",
       [] {
         // A widget member that is not an object, here "x", still yields a child, written as an
         // empty object.
         std::string ids;
         for (const json::Value& w : widgetChildren(J(R"({"kind":"synoptic","views":[{"items":
             [{"widget":{"id":"a"}},{"widget":"x"}]}]})"))) {
           ids += "[" + Text(w) + "]";
         }
         return ids;
       },
       R"([{"id":"a"}][{}])"},
      {"Parse of an unknown root", [] { return Outcome(Parse("nope", J("{}"))); },
       R"(plain: unknown authoring schema "nope")"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.call(), tc.want);
  }
}

// What the indexed-reference and value-list passes rely on, each answer as they read it.
TEST(NeighbourServices, AnswersTheIndexedPassesRelyOn) {
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string want;
  };
  // The parse is rendered as each alias=id pair, in the order of Variables, followed by the
  // operator text of the root. A lone variable therefore ends with an empty operator.
  auto parsed = [](std::string_view text) -> std::string {
    base::Result<machineexpr::Expression> e = machineexpr::Parse(text);
    if (!e) return e.error().message;
    std::string out;
    for (const auto& [alias, id] : e->Variables) out += alias + "=" + id + " ";
    const machineexpr::Node& root = e->node(e->Root);
    return out + std::string(machineexpr::OperatorText(root.op));
  };
  // Both branches append the collected IDs, so a failed analysis still shows which variables it
  // saw.
  auto analyzed = [](std::string_view text, std::string_view expected,
                     const machineexpr::Lookup& lookup) {
    machineexpr::Analysis a = machineexpr::Analyze(text, expected, lookup);
    std::string out = a.ok() ? a.Type : a.Error->message;
    for (const std::string& id : a.IDs) out += " " + id;
    return out;
  };
  // This lookup knows only "n", as a number, and reports every other id as unknown.
  auto numbersOnly = [](std::string_view id) -> std::optional<std::string> {
    if (id == "n") return std::string(machineexpr::kNumber);
    return std::nullopt;
  };
  // "n" is declared twice, as number and then as boolean, so the lookup case can show which entry
  // wins.
  const json::Value symbols = J(R"([{"id":"n","kind":"number"},{"id":"t","kind":"text"},
      {"id":"n","kind":"boolean"}])");
  auto references = [&](std::string_view expression, validationContext* context) {
    const json::Value text = json::Value::String(expression);
    return Outcome(expressionReferences(&text, "number", &symbols, Segments{"e"}, context));
  };
  const Case cases[] = {
      {"Parse trims and refuses an empty text", [&] { return parsed(" \t "); },
       machineexpr::kEmptyOrOversized},
      {"Parse counts UTF-16 units: 512 pass", [&] { return parsed("$" + std::string(511, 'a')); },
       "v0=" + std::string(511, 'a') + " "},
      {"Parse counts UTF-16 units: 513 fail", [&] { return parsed("$" + std::string(512, 'a')); },
       machineexpr::kEmptyOrOversized},
      {"Parse rewrites keyword operators and numbers variables in order of first use",
       [&] { return parsed("$b and $a or $b"); }, "v0=b v1=a ||"},
      {"Parse refuses more than 256 tokens",
       [&] {
         // One "1" plus 128 pairs of "+1" makes 257 tokens, one more than the limit.
         std::string text = "1";
         for (int k = 0; k < 128; ++k) text += "+1";
         return parsed(text);
       },
       machineexpr::kTooComplex},
      {"Parse refuses nesting deeper than 64",
       [&] { return parsed(std::string(65, '(') + "1" + std::string(65, ')')); },
       machineexpr::kTooDeep},
      {"Analyze refuses another result type", [&] { return analyzed("$n > 1", "number", {}); },
       "expression must return number n"},
      {"Analyze names the first unknown variable in order of first use",
       [&] { return analyzed("$n + $b + $c", "number", numbersOnly); },
       "unknown parameter b n b c"},
      {"Analyze without a lookup knows every variable",
       [&] { return analyzed("$b + 1", "number", {}); }, "number b"},
      {"ConstantNumber folds", [] { return std::to_string(*machineexpr::ConstantNumber("7/2")); },
       "3.500000"},
      {"ConstantNumber refuses a division by zero",
       [] { return std::to_string(machineexpr::ConstantNumber("1/0").has_value()); }, "0"},
      {"expressionReferences passes runtime symbols",
       [&] { return references("$vorn.runtime.activeAlarms + $n", nullptr); }, "ok"},
      {"expressionReferences refuses a text symbol", [&] { return references("$t + 1", nullptr); },
       "authoring [e]: Expression parameter must be numeric or boolean: t"},
      {"expressionReferences reports an unlisted symbol",
       [&] { return references("$ghost + 1", nullptr); },
       "authoring [e]: Unknown variable reference ghost"},
      {"expressionReferences records an unlisted symbol in a draft",
       [&] {
         validationContext draft;
         std::string out = references("$ghost + 1", &draft);
         for (const Issue& d : draft.diagnostics) out += " " + d.Code;
         return out;
       },
       "ok missing-variable-reference"},
      {"numericSource counts indexed operands as numbers",
       [&] {
         // The "op" operand comes from indexedReferences rather than from symbols, yet it counts
         // as a number, so "$op * $n" passes.
         const json::Value source = J(R"({"mode":"expression","expression":"$op * $n",
             "indexedReferences":{"op":{"mode":"indexed-parameter"}}})");
         return Outcome(numericSource(&source, &symbols, Segments{"s"}, true, nullptr));
       },
       "ok"},
      {"numericSource refuses a text parameter",
       [&] {
         const json::Value source = J(R"({"mode":"parameter","parameterId":"t"})");
         return Outcome(numericSource(&source, &symbols, Segments{"s"}, true, nullptr));
       },
       "authoring [s parameterId]: Numeric source requires a scalar numeric parameter"},
      {"lookup keeps the first of repeated ids, with and without a context",
       [&] {
         // Both the null and the draft context return the first "n", so the kind reads "number"
         // twice and never "boolean".
         validationContext draft;
         return std::string(
                    json::TextMember(validationContext::lookup(nullptr, &symbols, "n"), "kind")) +
                " " +
                std::string(
                    json::TextMember(validationContext::lookup(&draft, &symbols, "n"), "kind"));
       },
       "number number"},
      {"missing refuses a blank id",
       [] { return Outcome(validationContext::missing(nullptr, " \u00a0", Segments{"p"})); },
       "authoring [p]: A variable reference requires a nonempty symbol"},
      {"internalParameterLeaves: leaves in the order of the shape",
       [] {
         // Leaf types come from the members of T, not from the parameter's own "String" dataType.
         // The leaves follow the initial value element by element: level first, then each entry of
         // values.
         const json::Value types = J(R"([{"id":"T","members":[{"path":"level","dataType":"Double"},
             {"path":"values","dataType":"Int32","isArray":true}]}])");
         const json::Value tank = J(R"({"id":"tank","dataType":"String","structured":true,
             "isArray":true,"typeId":"T","source":"internal",
             "internal":{"id":"tank.root","initialValue":[{"level":1,"values":[2]},
                                                          {"level":3,"values":[4,5]}]}})");
         // A failure returns the error message instead, so the comparison shows why no leaves were
         // built.
         auto leaves = internalParameterLeaves(tank, &types);
         if (!leaves) return leaves.error().message;
         std::string out;
         for (const internalstate::Leaf& leaf : *leaves)
           out += leaf.Path + ":" + leaf.DataType + " ";
         return out;
       },
       "[0].level:Double [0].values[0]:Int32 [1].level:Double [1].values[0]:Int32 "
       "[1].values[1]:Int32 "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.call(), tc.want);
  }
}

TEST(NeighbourServices, TheContractIsLoadedOncePerProcess) {
  // loadContract returns a reference to one stored result, so comparing addresses proves the load
  // happens once.
  const base::Result<contract>& first = loadContract();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(&first, &loadContract());
  EXPECT_EQ(&first, &sharedContract());
  // A draft context rides on a copy of the record, never on the shared one.
  validationContext draft;
  // withDraft returns a copy with Draft set, and the shared record keeps a null Draft, so one
  // draft never leaks into other callers.
  contract copy = first->withDraft(&draft);
  EXPECT_EQ(copy.Draft, &draft);
  EXPECT_EQ(loadContract()->Draft, nullptr);
  // The copy's Data compares equal to the shared record's, so it reuses the loaded data rather
  // than loading it again.
  EXPECT_EQ(copy.Data, first->Data);
}

TEST(NeighbourServices, ProjectDocumentCopySharesOnlyScalars) {
  // The texts are long so that the pointer check below compares storage outside the value itself.
  const json::Value original =
      J(R"({"source":{"mode":"constant","value":"a text longer than any inline one"},
            "list":[[1],{"k":"another long enough text value"}]})");
  // Same holds right after cloning. The identity checks then show that no container object is
  // reused.
  json::Value copy = projectdoc::Clone(original);
  EXPECT_TRUE(projectdoc::Same(copy, original));
  // Every container is new.
  for (const char* key : {"source", "list"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(copy.Find(key)->Identity(), original.Find(key)->Identity());
  }
  EXPECT_NE(copy.Identity(), original.Identity());
  EXPECT_NE(copy.Find("list")->Arr()[0].Identity(), original.Find("list")->Arr()[0].Identity());
  // Texts are shared, not copied.
  EXPECT_EQ(copy.Find("source")->Find("value")->Str().data(),
            original.Find("source")->Find("value")->Str().data());
  // A change to the copy does not reach the original.
  copy.Find("list")->Arr()[0].Arr().push_back(json::Value::Int(2));
  // Both the pushed element and the changed mode land only in the copy, so the original still
  // writes as before.
  copy.Find("source")->Obj().Set("mode", json::Value::String("parameter"));
  EXPECT_EQ(Text(*original.Find("list")), R"([[1],{"k":"another long enough text value"}])");
  EXPECT_EQ(json::TextMember(original.Find("source"), "mode"), "constant");
}

}  // namespace
}  // namespace authoring
