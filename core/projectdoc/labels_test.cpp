/*
 * Checks path labels against a document with one machine holding variables, bindings and widgets,
 * asked with that document as primary and, where the label does not depend on it, as secondary
 * against an empty one. Further checks cover value labels, the key and id helpers, entity search
 * and configuration lookup, and a longer document where one ChangeLabels must answer as fresh
 * calls do.
 */
#include "core/projectdoc/internal/labels.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/projectdoc/testing/documents.h"

namespace projectdoc {
namespace {

using testing::J;

// Widget 1 has only a kind, widget 2 a name equal to its UUID id, widget 3 a "function" kind,
// widget 4 a component, widget 5 a constant title, widget 6 a layout; m2 and m3 have no
// configuration.
const char* kDoc = R"({
  "builderComponents":[{"id":"cmp1","label":" Motore "}],
  "machines":[
    {"id":"m1","name":"Pressa","config":{"options":{"configuration":{
      "parameters":[{"id":"p1","label":"Temperatura"},{"id":"motor","label":"Motore"},
                    {"id":"motor.speed","label":"Velocita"},{"id":"x"}],
      "fieldBindings":{"motor.speed":{"a":1},"motor.torque":{},"zz":{}},
      "widgets":[
        {"id":"11111111-2222-3333-4444-555555555555","kind":"text"},
        {"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","name":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",
         "kind":"button","block":{"label":""}},
        {"id":"w3","kind":"function","block":{"label":""}},
        {"id":"w4","component":{"id":"cmp1"}},
        {"id":"w5","titleSource":{"mode":"constant","value":"  Avvio "}},
        {"id":"w6","builderLayout":{"type":"grid"}}
      ]}}}},
    {"id":"m2","config":{}},
    {"id":"m3"}
  ]})";

// The path below the configuration of the machine m1.
Path in(Path tail) {
  // The prefix ConfigurationOf builds for machine m1, so these paths reach its variables and
  // widgets.
  Path p = {"machines", "@m1", "config", "options", "configuration"};
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

TEST(Labels, Paths) {
  json::Value doc = J(kDoc);
  json::Value empty = J("{}");
  // from_secondary false marks cases whose label depends on what the primary document holds.
  struct Case {
    Path path;
    const char* want;
    bool from_secondary = true;
  } cases[] = {
      {in({"parameters", "@p1", "label"}), "Macchine / Pressa / Variabili / Temperatura / Titolo"},
      {{"machines", "@m3"}, "Macchine / Macchina 3"},
      {{"machines", "@gone"}, "Macchine / Macchina 1"},
      {in({"widgets", "@aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", "kind"}),
       "Macchine / Pressa / Pulsante 2 / Tipo elemento"},
      {in({"widgets", "@w3", "block", "label"}), "Macchine / Pressa / Controllo 3 / Titolo"},
      {in({"widgets", "@aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", "block", "label"}),
       "Macchine / Pressa / Pulsante 2 / Block / Titolo"},
      {in({"widgets", "@w4"}), "Macchine / Pressa / Componente Motore 4"},
      {in({"widgets", "@w5"}), "Macchine / Pressa / Avvio"},
      {in({"fieldBindings", "motor.speed", "a"}),
       "Macchine / Pressa / Associazioni variabili / Velocita / A"},
      {in({"fieldBindings", "motor.torque"}),
       "Macchine / Pressa / Associazioni variabili / Motore.torque"},
      // Positioned among the primary document's members only.
      {in({"fieldBindings", "zz"}), "Macchine / Pressa / Associazioni variabili / Variabile 3",
       false},
      {in({"widgets", "@w6", "builderLayout", "type"}),
       "Macchine / Pressa / Elemento 6 / Disposizione / Modalita layout"},
      {in({"widgets", "@w6", "type"}), "Macchine / Pressa / Elemento 6 / Tipo"},
      {{"maxRetryCount"}, "Max Retry Count"},
      {{"machines", "@m1", "@order"}, "Macchine / Pressa / Ordine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Key(c.path));
    EXPECT_EQ(humanChangePath(c.path, doc, empty), c.want);
    if (c.from_secondary) {
      EXPECT_EQ(humanChangePath(c.path, empty, doc), c.want);
    }
  }
}

TEST(Labels, ValuesAndHelpers) {
  json::Value doc = J(kDoc);
  Path ref = in({"widgets", "@w6", "parameterId"});
  // "p1" has a label, "nope" matches nothing and stays, and "x", without label, is numbered by its
  // position 4.
  EXPECT_EQ(humanChangeValue(doc, ref, json::Value::String("p1")).Str(), "Temperatura");
  EXPECT_EQ(humanChangeValue(doc, ref, json::Value::String("nope")).Str(), "nope");
  EXPECT_EQ(humanChangeValue(doc, ref, json::Value::String("x")).Str(), "Variabile 4");
  Path layout = in({"widgets", "@w6", "builderLayout", "type"});
  EXPECT_EQ(humanChangeValue(doc, layout, json::Value::String("grid")).Str(), "Griglia");
  EXPECT_EQ(humanChangeValue(doc, Path{"type"}, json::Value::String("grid")).Str(), "grid");
  // Non-string values pass unchanged.
  EXPECT_EQ(humanChangeValue(doc, layout, json::Value::Int(3)).AsInt(), 3);

  EXPECT_EQ(humanChangeKey("backgroundColor"), "Background Color");
  EXPECT_EQ(humanChangeKey("nodeId"), "Node Id");
  EXPECT_EQ(humanChangeKey("URLPath"), "URLPath");
  // The UUID may sit inside longer text; 35 characters are too few.
  EXPECT_TRUE(IdentifierLike("w-11111111-2222-3333-4444-555555555555x"));
  EXPECT_FALSE(IdentifierLike("11111111-2222-3333-4444-55555555555"));
  EXPECT_EQ(findChangeEntity(doc, "w5"),
            (Path{"machines", "@m1", "config", "options", "configuration", "widgets", "@w5"}));
  EXPECT_FALSE(findChangeEntity(J(R"({"id":"root"})"), "root"));
  // The element without id is named by its index "0".
  EXPECT_EQ(findChangeEntity(J(R"({"l":[{"x":[{"id":"in"}]}]})"), "in"),
            (Path{"l", "0", "x", "@in"}));
  Maybe cfg = changeConfiguration(J(R"({"options":{"configuration":{"a":1}}})"), Path{"a"});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*json::Write(*cfg), R"({"a":1})");
}

// Many labels asked of one ChangeLabels answer as each asked alone, whatever the order: in long
// arrays (found through a table) the first element of a repeated id counts.
TEST(Labels, KeptLookupsAnswerAsFreshOnes) {
  // Forty elements exceed the linear search limit of 16, so the id tables are used.
  std::string params, widgets;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    params += R"({"id":"p)" + n + R"(","label":"Var )" + n + R"("},)";
    widgets += R"({"id":"w)" + n + R"(","kind":"button"},)";
  }
  // A second "p7" and "w3" at the end check that the first of a repeated id counts; "motor" and
  // "motor.speed" sit at positions 42 and 43 for prefix matching.
  params += R"({"id":"p7","label":"Doppia"},{"id":"motor","label":"Motore"},)"
            R"({"id":"motor.speed"})";
  // An element with id "order" makes "@order" segments meet a real element.
  widgets += R"({"id":"w3","name":"Doppio"},{"id":"order","name":"Ordinato"})";
  std::string config = R"({"parameters":[)" + params + R"(],"widgets":[)" + widgets +
                       R"(],"fieldBindings":{"motor.speed.max":1,"w5":1,"zz":1}})";
  json::Value after = J(R"({"machines":[{"id":"m1","name":"Pressa","config":{"options":)"
                        R"({"configuration":)" +
                        config + "}}}]}");
  // The before document is empty, so every label comes from the after document.
  json::Value before = J("{}");
  struct Case {
    Path path;
    const char* want;
  } cases[] = {
      {in({"widgets", "@order", "kind"}), "Macchine / Pressa / Ordine / Tipo elemento"},
      {in({"widgets", "@order"}), "Macchine / Pressa / Ordine"},
      {in({"widgets", "@w3", "kind"}), "Macchine / Pressa / Pulsante 4 / Tipo elemento"},
      {in({"widgets", "@w39"}), "Macchine / Pressa / Pulsante 40"},
      {in({"parameters", "@p7", "label"}), "Macchine / Pressa / Variabili / Var 7 / Titolo"},
      {in({"parameters", "@p41"}), "Macchine / Pressa / Variabili / Variabile 1"},
      {in({"fieldBindings", "motor.speed.max"}),
       "Macchine / Pressa / Associazioni variabili / Variabile 43.max"},
      {in({"fieldBindings", "w5"}), "Macchine / Pressa / Associazioni variabili / Pulsante 6"},
      {in({"fieldBindings", "zz"}), "Macchine / Pressa / Associazioni variabili / Variabile 3"},
  };
  // "@p41" names no element, so its position stays 1; "w5" in a binding is found by id as the
  // sixth widget.
  ChangeLabels kept(before, after);
  // The second round asks the same paths with the kept lookups filled, each checked against a
  // fresh humanChangePath.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Key(c.path));
      EXPECT_EQ(kept.Path(c.path, true), c.want);
      EXPECT_EQ(humanChangePath(c.path, after, before), c.want);
    }
  }
  Path ref = in({"widgets", "@w3", "parameterId"});
  EXPECT_EQ(kept.Value(true, ref, json::Value::String("p7")).Str(), "Var 7");
  // "motor.x" matches "motor" and keeps ".x".
  EXPECT_EQ(kept.Value(true, ref, json::Value::String("motor.x")).Str(), "Motore.x");
  // The before document has no variables, so the reference stays as given.
  EXPECT_EQ(kept.Value(false, ref, json::Value::String("p7")).Str(), "p7");
  EXPECT_EQ(findChangeEntity(after, "w3"), in({"widgets", "@w3"}));
}

}  // namespace
}  // namespace projectdoc
