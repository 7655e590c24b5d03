/*
 * Tests for the numeric metadata lookup and its helpers, run against one shared fixture document.
 * They cover the first-key index, the order in which lookup keys are registered, the effective
 * presentation and its cache, Define field presentation, the hold-to-latch check, axis metadata
 * and the widget check. Each test builds its own lookup, because a lookup caches answers and
 * counts signal searches. Only the test that changes the document works on a clone, so the static
 * fixture stays intact for the others.
 */
#include "core/authoring/composition/numericmetadata.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/composition/internal/firstkeyindex.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;
using testing::Outcome;

// Variables a (Float, with member nodes), b (whose id is also a node address of a) and t
// (UInt32 with a transform), with their bindings, and two signals.
const json::Value& Document() {
  static const json::Value document = J(R"({
    "signals": [
      {"id": "k", "unit": "A", "binding": {"nodeId": "shared", "decimals": 4}},
      {"id": "shared", "unit": "B"},
      {"id": "axis.x.speed", "unit": "rpm", "binding": {"nodeId": "axisNode"}},
      {"id": "ext", "binding": {"nodeId": "n.ext", "scalingFormula": "X/1000"}}],
    "options": {"configuration": {
      "variableTypes": [{"id": "T", "members": [{"path": "speed", "dataType": "Int16"}]},
                        {"id": "T", "members": [{"path": "speed", "dataType": "Double"}]}],
      "parameters": [
        {"id": "a", "dataType": "Float", "typeId": "T", "isArray": true, "unit": "mm",
         "decimals": 2, "memberMetadata": {"[0].speed": {"unit": "m/s"}}},
        {"id": "b", "dataType": "Int64", "format": "%d"},
        {"id": "t", "dataType": "UInt32", "numericTransform": {"scale": 1}},
        {"id": "u", "dataType": "UInt32", "numericTransform": {"offset": 0}},
        {"id": "", "dataType": "Float"}]}},
    "privateOptions": {"configurationBuilder": {
      "fieldBindings": {
        "a": {"read": {"nodeId": "n.a"}, "write": {"nodeId": "w.a"}},
        "b": {"read": {"nodeId": "n.a"}, "write": {"nodeId": "w.b"}},
        "t": {"read": {"nodeId": "n.t"}},
        "u": {"read": {"nodeId": "n.u"}}},
      "variableMemberNodes": {"a": {
        "[1]": {"nodeId": "b", "dataType": "Int64"},
        "[0].speed": {"nodeId": "n.a0", "writeNodeId": "w.a0"},
        "[0].other": {"nodeId": "n.a0o"}}}}}})");
  return document;
}

// The index keeps the first value of a key through every growth of its table and buffer.
TEST(FirstKeyIndex, FirstInsertionWinsThroughGrowth) {
  // Each key "key.N" with N below 1500 is inserted four times: in round 0 with values N and
  // N+1500, and in round 1 with 10000+N and 11500+N. The expected value is N, the first one, after
  // 6000 insertions have made the table grow.
  firstKeyIndex index;
  for (uint32_t round = 0; round < 2; ++round) {
    for (uint32_t i = 0; i < 3000; ++i) {
      index.insert({"key.", std::to_string(i % 1500)}, round * 10000 + i);
    }
  }
  // A key whose two parts are both empty is inserted, yet find("") below is still expected to
  // report nothing.
  index.insert({"", ""}, 7);
  for (uint32_t i = 0; i < 1500; ++i) {
    ASSERT_EQ(index.find("key." + std::to_string(i)), std::optional<uint32_t>(i)) << i;
  }
  // 1500 was never inserted, and "key." is only the prefix part of the inserted keys, so neither
  // is found.
  EXPECT_EQ(index.find("key.1500"), std::nullopt);
  EXPECT_EQ(index.find("key."), std::nullopt);
  EXPECT_EQ(index.find(""), std::nullopt);
  // A default-constructed index answers every find with nothing.
  EXPECT_EQ(firstKeyIndex().find("x"), std::nullopt);
}

TEST(NumericMetadataLookup, KeysInRegistrationOrderFirstWins) {
  numericMetadataLookup lookup = newNumericMetadataLookup(Document());
  struct Case {
    const char* key;
    const char* variable;  // "-" for no entry
    const char* path;
    const char* dataType;
  };
  const Case cases[] = {
      {"a", "a", "", "Float"},
      {"variable://a", "a", "", "Float"},
      {"n.a", "a", "", "Float"},  // b's read address is a's already
      {"w.a", "a", "", "Float"},
      {"w.b", "b", "", "Int64"},
      {"variable://a#[0].speed", "a", "[0].speed", "Int16"},  // the first type T
      {"a.0.speed", "a", "[0].speed", "Int16"},
      {"n.a0", "a", "[0].speed", "Int16"},
      {"w.a0", "a", "[0].speed", "Int16"},
      {"a.0.other", "a", "[0].other", "Float"},  // no type member: the variable's
      {"a.1", "a", "[1]", "Int64"},              // the node's own data type
      {"b", "a", "[1]", "Int64"},                // a's member node came before variable b
      {"variable://b", "b", "", "Int64"},
      {"variable://", "", "", "Float"},
      {"", "-", "", ""},
      {"unknown", "-", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    const numericMetadataEntry* e = lookup.entry(tc.key);
    // A "-" marks a key the lookup must not know, the empty key included.
    if (std::string(tc.variable) == "-") {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(json::TextMember(&e->variable, "id"), tc.variable);
    EXPECT_EQ(e->path, tc.path);
    EXPECT_EQ(e->dataType, tc.dataType);
  }
  // Entries share the document's variables.
  EXPECT_EQ(lookup.entry("a")->variable.Identity(),
            listMember(objectMember(objectMember(&Document(), "options"), "configuration"),
                       "parameters")[0]
                .Identity());
}

TEST(NumericMetadataLookup, Metadata) {
  numericMetadataLookup lookup = newNumericMetadataLookup(Document());
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"a", R"({"decimals":2,"unit":"mm"})"},
      {"n.a0", R"({"decimals":2,"unit":"m/s"})"},  // inherited over the Int16 default
      {"b", R"({"decimals":0})"},
      {"variable://b", R"({"decimals":0,"format":"%d"})"},
      // Among the signals, the first that matches by id or by address, in list order.
      {"shared", R"({"decimals":4,"unit":"A"})"},
      {"k", R"({"decimals":4,"unit":"A"})"},
      // Axis signals are found by their id only.
      {"axisNode", "{}"},
      {"axis.x.speed", R"({"unit":"rpm"})"},
      {"n.ext", R"({"scalingFormula":"X/1000"})"},
      {"", "{}"},
      {"unknown", "{}"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    EXPECT_EQ(Compact(lookup.metadata(tc.key)), tc.want);
    // The second call is answered from the cache and must give the same text.
    EXPECT_EQ(Compact(lookup.metadata(tc.key)), tc.want) << "cached";
  }
}

TEST(NumericMetadataLookup, CachesAnswersAndHandsOutCopies) {
  // A clone, because the next line changes the document and the fixture is shared by every test.
  json::Value document = Document().Clone();
  numericMetadataLookup lookup = newNumericMetadataLookup(document);
  // Signals added after the lookup was made are not seen.
  document.Obj().Find("signals")->Arr().push_back(J(R"({"id":"late","unit":"V"})"));
  // The lookup works from its snapshot, so "late" is not found, and the miss counts one signal
  // search.
  EXPECT_EQ(Compact(lookup.metadata("late")), "{}");
  EXPECT_EQ(lookup.signalSearches(), 1u);
  // A repeated miss is answered by the cached negative and does not search again.
  EXPECT_EQ(Compact(lookup.metadata("late")), "{}");
  EXPECT_EQ(lookup.signalSearches(), 1u);
  json::Value first = lookup.metadata("k");
  EXPECT_EQ(lookup.signalSearches(), 2u);
  // Changing the returned object must leave the cached answer for k untouched, as the next call
  // shows with decimals 4 and unit A.
  first.Obj().Set("unit", json::Value::String("changed"));
  first.Obj().Erase("decimals");
  EXPECT_EQ(Compact(lookup.metadata("k")), R"({"decimals":4,"unit":"A"})");
  EXPECT_EQ(lookup.signalSearches(), 2u);
  // Variable keys never search the signals.
  lookup.metadata("a");
  lookup.metadata("variable://a#[0].speed");
  EXPECT_EQ(lookup.signalSearches(), 2u);
}

TEST(NumericMetadataLookup, Field) {
  struct Case {
    const char* name;
    const char* field;
    const char* binding;
    const char* overrides;
    const char* want;
  };
  // In the number case, the field's own unit and decimals 5 give way: decimals 2 comes from
  // variable a through n.a, and unit cm from the overrides. numericPresentation holds the
  // overrides alone, and keys outside the presentation, such as min, stay. The refusals show how
  // the data type is chosen: the node's own entry before the read side, and the read side before
  // the write side.
  const Case cases[] = {
      {"a boolean field keeps every key",
       R"({"id":"f","kind":"boolean","dataType":"Boolean","unit":"x","extra":1})",
       R"({"read":{"nodeId":"n.a"}})", R"({"unit":"y"})",
       R"({"dataType":"Boolean","extra":1,"id":"f","kind":"boolean","unit":"x"})"},
      {"a number field takes the variable's metadata under the overrides",
       R"({"id":"f","kind":"number","dataType":"Float","unit":"old","decimals":5,"min":0})",
       R"({"read":{"nodeId":"n.a","dataType":"Float"}})", R"({"unit":"cm"})",
       R"({"dataType":"Float","decimals":2,"id":"f","kind":"number","min":0,)"
       R"("numericPresentation":{"unit":"cm"},"unit":"cm"})"},
      {"the write address is the key when the read one is empty", R"({"kind":"number"})",
       R"({"read":{"nodeId":""},"write":{"nodeId":"w.a"}})", "{}",
       R"({"decimals":2,"kind":"number","unit":"mm"})"},
      {"a number field on UInt64 data fails without any scaling", R"({"kind":"number"})",
       R"({"read":{"nodeId":"n.x","dataType":"UInt64"}})", "{}",
       "plain: Int64/UInt64: la coordinata richiede un binding numerico rappresentabile senza "
       "perdita di precisione"},
      {"a member node's data type wins over the read side's", R"({"kind":"number"})",
       R"({"read":{"nodeId":"b","dataType":"Float"}})", "{}",
       "plain: Int64/UInt64: la coordinata richiede un binding numerico rappresentabile senza "
       "perdita di precisione"},
      {"the write side's data type when nothing else says", R"({"kind":"number"})",
       R"({"read":{"nodeId":"n.x"},"write":{"dataType":"Int64"}})", "{}",
       "plain: Int64/UInt64: la coordinata richiede un binding numerico rappresentabile senza "
       "perdita di precisione"},
      {"a text field on Int64 data receives the unit and format",
       R"({"kind":"text","dataType":"Int64"})",
       R"({"read":{"nodeId":"n.x","dataType":"Int64","unit":"pz"}})", R"({"format":"%d"})",
       R"({"dataType":"Int64","format":"%d","kind":"text","numericPresentation":{"format":"%d"},)"
       R"("unit":"pz"})"},
      {"scaling of Int64 data fails", R"({"kind":"text","dataType":"Int64"})",
       R"({"read":{"nodeId":"n.x","dataType":"Int64"}})", R"({"scalingFormula":"X/10"})",
       "plain: Int64/UInt64: scalatura e arrotondamento non disponibili senza perdita di "
       "precisione"},
      {"rounding of Int64 data fails", R"({"kind":"number","roundingMode":"floor"})",
       R"({"read":{"nodeId":"n.x","dataType":"Int64"}})", "{}",
       "plain: Int64/UInt64: scalatura e arrotondamento non disponibili senza perdita di "
       "precisione"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new lookup per case, so no answer cached by one case shapes the next.
    numericMetadataLookup lookup = newNumericMetadataLookup(Document());
    const json::Value field = J(tc.field);
    // Results are compared as compact JSON text, and a refusal as "plain: " followed by its
    // message.
    EXPECT_EQ(Outcome(lookup.field(field, J(tc.binding), J(tc.overrides))), tc.want);
  }
}

TEST(NumericMetadataLookup, HoldToLatchKeepsRawMilliseconds) {
  const json::Value axis = J(R"({"id":"x","label":"Asse X"})");
  // The location path (axisBindings, axis id, roles, role, read) comes first, then
  // kHoldToLatchScaling filled with label, id, role, id and role.
  const std::string refusal =
      "authoring [privateOptions configurationBuilder axisBindings x roles "
      "forwardTimeHoldToLatch read]: Asse Asse X [x], ruolo forwardTimeHoldToLatch "
      "(axisBindings.x.roles.forwardTimeHoldToLatch.read): TimeHoldToLatch usa millisecondi PLC "
      "(UInt32); la scalatura effettiva deve essere Y=X. L'HMI converte gia i millisecondi in "
      "secondi.";
  struct Case {
    const char* name;
    const char* role;
    const char* binding;
    std::string want;
  };
  // The order of scaling sources is as follows. A scalingFormula on the binding wins over its
  // scale, so "Y = X" with scale 5 passes. A variable's numericTransform wins over the binding's
  // scale, so n.t passes with scale 3. A formula found among the signals counts, so n.ext fails. A
  // formula the parser refuses returns the parser's error instead of the refusal.
  const Case cases[] = {
      {"other roles pass", "speed", R"({"read":{"nodeId":"r","scale":2}})", "ok"},
      {"a plain unit scale passes", "forwardTimeHoldToLatch",
       R"({"read":{"nodeId":"r","scale":1,"offset":0}})", "ok"},
      {"a plain scale fails", "forwardTimeHoldToLatch", R"({"read":{"nodeId":"r","scale":2}})",
       refusal},
      {"a plain offset fails", "forwardTimeHoldToLatch", R"({"read":{"nodeId":"r","offset":1}})",
       refusal},
      {"an identity formula passes", "forwardTimeHoldToLatch",
       R"({"read":{"nodeId":"r","scale":5,"scalingFormula":"Y = X"}})", "ok"},
      {"a formula from the signals fails", "forwardTimeHoldToLatch",
       R"({"read":{"nodeId":"n.ext"}})", refusal},
      {"an unreadable formula fails with its own error", "forwardTimeHoldToLatch",
       R"({"read":{"nodeId":"r","scalingFormula":"X*X"}})", "plain: nonlinear scaling"},
      {"a transform with scale 1 and no offset passes", "forwardTimeHoldToLatch",
       R"({"read":{"nodeId":"n.t","scale":3}})", "ok"},
      {"a transform with offset 0 and no scale fails", "forwardTimeHoldToLatch",
       R"({"read":{"nodeId":"n.u"}})", refusal},
      {"the write address is the key without a read one", "forwardTimeHoldToLatch",
       R"({"write":{"nodeId":"n.u"}})", refusal},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    numericMetadataLookup lookup = newNumericMetadataLookup(Document());
    EXPECT_EQ(Outcome(lookup.retentionRawMilliseconds(axis, tc.role, J(tc.binding))), tc.want);
  }
  // An axis without a label leaves the label slot empty, hence the two spaces after Asse.
  numericMetadataLookup lookup = newNumericMetadataLookup(Document());
  const base::Status reverse = lookup.retentionRawMilliseconds(
      J(R"({"id":"y"})"), "reverseTimeHoldToLatch", J(R"({"read":{"nodeId":"r","scale":2}})"));
  EXPECT_EQ(Outcome(reverse),
            "authoring [privateOptions configurationBuilder axisBindings y roles "
            "reverseTimeHoldToLatch read]: Asse  [y], ruolo reverseTimeHoldToLatch "
            "(axisBindings.y.roles.reverseTimeHoldToLatch.read): TimeHoldToLatch usa "
            "millisecondi PLC (UInt32); la scalatura effettiva deve essere Y=X. L'HMI converte "
            "gia i millisecondi in secondi.");
}

TEST(AxisMetadata, BoundRoleThenForeignSignalThenOverrides) {
  numericMetadataLookup lookup = newNumericMetadataLookup(Document());
  struct Case {
    const char* name;
    const char* axis;
    const char* builder;
    const char* coordinate;
    const char* want;
  };
  // The speed coordinate takes the speedSetpoint role before the speed role, so k's decimals 4 and
  // unit A replace a's, and the axis's speedPresentation format is laid over them. Without a
  // binding, a foreign signal of the axis supplies the metadata, while the axis's own generated
  // signal is skipped. A refused binding leaves only the axis's unit and decimal places.
  const Case cases[] = {
      {"a bound speed role", R"({"id":"x","speedUnit":"m/min"})",
       R"({"axisBindings":{"x":{"roles":{"speed":{"read":{"nodeId":"n.a"}}}}}})", "speed",
       R"({"decimals":2,"unit":"m/min"})"},
      {"the setpoint comes first", R"({"id":"x","speedPresentation":{"format":"%.1f"}})",
       R"({"axisBindings":{"x":{"roles":{"speed":{"read":{"nodeId":"n.a"}},)"
       R"("speedSetpoint":{"read":{"nodeId":"k"}}}}}})",
       "speed", R"({"decimals":4,"format":"%.1f","unit":"A"})"},
      {"a foreign signal of the axis", R"({"id":"x","signals":{"position":"k"}})", "{}", "position",
       R"({"decimals":4,"unit":"A"})"},
      {"the axis's own generated signals are no source",
       R"({"id":"x","signals":{"positionSetpoint":"axis.x.speed","position":"k"}})", "{}",
       "position", R"({"decimals":4,"unit":"A"})"},
      {"an axis binding the contract refuses gives the overrides",
       R"({"id":"x","positionUnit":"mm","positionDecimalPlaces":1})", R"({"axisBindings":{"x":7}})",
       "position", R"({"decimals":1,"unit":"mm"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Compact(Builtin().axisMetadata(J(tc.axis), J(tc.builder), tc.coordinate, lookup)),
              tc.want);
  }
}

TEST(ValidateNumericWidgetPresentations, VariablesFieldsAndReferenceCases) {
  // Builds a one-page document around `widget`. Parameter c is Int64 and f is Float. Reference r
  // has one Float and one Int64 case signal, while q has only a Float one.
  auto document = [](const std::string& widget) {
    return J(R"({"options":{"configuration":{
      "parameters":[{"id":"c","dataType":"Int64"},{"id":"f","dataType":"Float"}],
      "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":[)" +
             widget + R"(]}]}]}]},
      "runtime":{"indexedReferences":{"references":[
        {"id":"r","cases":[{"signal":{"binding":{"dataType":"Float"}}},
                           {"signal":{"binding":{"dataType":"Int64"}}}]},
        {"id":"q","cases":[{"signal":{"binding":{"dataType":"Float"}}}]}]}}}})");
  };
  // The %d here is literal text of the message, not a placeholder.
  const std::string format =
      "plain: Int64/UInt64: il formato del widget deve essere intero %d; nessuna conversione con "
      "perdita di precisione";
  struct Case {
    const char* name;
    std::string widget;
    std::string want;
  };
  // A fractional format is refused wherever an Int64 value reaches a variable widget: through its
  // parameter, through its own field's data type (read before the parameter's), or through any
  // case signal of the reference it names.
  const Case cases[] = {
      {"a fractional format on an Int64 variable",
       R"({"id":"w","kind":"variable","parameterId":"c","numericPresentation":{"format":"%.1f"}})",
       format},
      {"the same on a Float variable",
       R"({"id":"w","kind":"variable","parameterId":"f","numericPresentation":{"format":"%.1f"}})",
       "ok"},
      {"the widget's field decides before the parameter",
       R"({"id":"w","kind":"variable","parameterId":"f","field":{"dataType":"Int64"},)"
       R"("numericPresentation":{"format":"%.1f"}})",
       format},
      {"one Int64 case signal of a reference fails",
       R"({"id":"w","kind":"variable","parameterId":"r","numericPresentation":{"format":"%.1f"}})",
       format},
      {"Float cases pass",
       R"({"id":"w","kind":"variable","parameterId":"q","numericPresentation":{"format":"%.1f"}})",
       "ok"},
      {"other kinds are not checked",
       R"({"id":"w","kind":"text","parameterId":"c","numericPresentation":{"format":"%.1f"}})",
       "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Outcome(validateNumericWidgetPresentations(document(tc.widget))), tc.want);
  }
}

}  // namespace
}  // namespace authoring
