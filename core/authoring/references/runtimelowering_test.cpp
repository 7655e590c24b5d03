#include "core/authoring/references/runtimelowering.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// A document that uses list-driven and indexed sources and a runtime reference table.
constexpr char kDocument[] = R"({"options":{
  "configuration":{"parameters":[{"id":"n","kind":"number","dataType":"Float"}],
    "valueLists":[{"id":"l","rows":[{"id":"r","value":1}]}],
    "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[
      {"id":"w","kind":"value","source":{"mode":"list","listId":"l"}},
      {"id":"i","kind":"value","source":{"mode":"indexed-parameter","parameterId":"n",
        "index":{"mode":"parameter","parameterId":"n"}}}]}]}]}]},
  "runtime":{"indexedReferences":{"references":[{"id":"n","signalId":"parameter.n"}]}}}})";

std::string Text(const json::Value& v) {
  auto text = json::Write(v);
  return text ? *text : "unwritable";
}

// Every entry answers as for a document that uses neither feature, changes nothing and never
// fails, except the calls that only a document using the feature reaches.
TEST(RuntimeLowering, StandInAnswers) {
  const json::Value original = J(kDocument);
  json::Value document = original.Clone();
  const contract& c = *loadContract();
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string want;
  };
  const Case cases[] = {
      {"lowerListVariableAuthoring",
       [&] { return std::to_string(*lowerListVariableAuthoring(document)); }, "0"},
      {"lowerIndexedAuthoring", [&] { return std::to_string(*lowerIndexedAuthoring(document)); },
       "0"},
      {"prepareResourceSelections",
       [&] { return std::to_string(prepareResourceSelections(c, document)->size()); }, "0"},
      {"finalizeResourceSelections",
       [&] {
         json::Value projected = J("{}"), parsed = J("{}"), working = J("{}");
         json::Value signals = J("[]"), commands = J("[]");
         auto s = finalizeResourceSelections(c, document, projected, parsed, working, {}, signals,
                                             commands);
         return Outcome(s) + " " + Text(signals) + Text(commands) + Text(projected);
       },
       "ok [][]{}"},
      {"nestedLookupParameters",
       [&] { return std::to_string(nestedLookupParameters(document)->size()); }, "0"},
      {"indexedDefinitions",
       [&] {
         indexedDefinition d = indexedDefinitions(document, J(R"({"id":"n"})"));
         return std::to_string(d.applies) + Text(d.signal) + Text(d.command);
       },
       "0nullnull"},
      {"resourceSelection", [&] { return Outcome(resourceSelection(document, J("{}"), J("{}"))); },
       std::string("plain: ") + kResourceSelectionUnsupported},
      {"listSelectorExpression without properties",
       [&] {
         auto text = listSelectorExpression(
             document, J(R"({"mode":"expression","expression":"$n + 1","properties":{}})"));
         return text ? *text : "plain: " + text.error().message;
       },
       "$n + 1"},
      {"listSelectorExpression over a property",
       [&] {
         auto text = listSelectorExpression(
             document, J(R"({"mode":"expression","expression":"$max","properties":
                {"max":{"kind":"axis","id":"x","property":"maximum"}}})"));
         return text ? *text : "plain: " + text.error().message;
       },
       "plain: invalid numeric resource property"},
      {"runtimeReferences", [&] { return Text(*runtimeReferences(document)); },
       R"([{"id":"n","signalId":"parameter.n"}])"},
      {"runtimeReferences of a document without a table",
       [] { return std::to_string(runtimeReferences(J(R"({"options":{}})")) == nullptr); }, "1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.call(), tc.want);
    EXPECT_EQ(Text(document), Text(original));
  }
}

}  // namespace
}  // namespace authoring
