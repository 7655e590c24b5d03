/*
 * Tests for Local slot ids and validateBuilderLocalState. Local writes one Local source object as
 * JSON text. Document places a widget list in the only section of the only tab of page p, with
 * optional extra configuration members ahead of layoutPages. Checked parses the text and returns
 * the Outcome of the check as a string, so each row compares one text.
 */
#include "core/authoring/builder/localstate.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// A Local slot source owned by `owner` with declaration `id`.
std::string Local(std::string_view owner = "w1", std::string_view id = "d",
                  std::string_view type = "number", std::string_view initial = "0") {
  // The slot id comes from localSlotID, so the default owner w1 must also be a widget id for the
  // slot to pass.
  json::Value slot = json::Value::NewObject();
  slot.Obj().Set("slotId", json::Value::String(localSlotID(owner, id)));
  slot.Obj().Set("mode", json::Value::String("local"));
  slot.Obj().Set("type", json::Value::String(type));
  slot.Obj().Set("initialValue", J(initial));
  return *json::Write(slot);
}

// A document whose one page holds `widgets` (a JSON list) and whose configuration also holds
// `extra` members.
std::string Document(std::string_view widgets, std::string_view extra = "") {
  // extra, when given, must end with a comma, since it is spliced in ahead of layoutPages.
  return R"({"options":{"configuration":{)" + std::string(extra) +
         R"("layoutPages":[{"id":"p","tabs":[{"sections":[{"widgets":)" + std::string(widgets) +
         "}]}]}]}}}";
}

std::string Checked(const std::string& document) {
  return Outcome(validateBuilderLocalState(J(document)));
}

TEST(LocalSlotID, TheCompactTextOfOwnerAndDeclaration) {
  EXPECT_EQ(localSlotID("w1", "count"), R"(["w1","count"])");
  EXPECT_EQ(localSlotID("a<b", "\"x\""), R"(["a\u003cb","\"x\""])");
}

// Each row puts one Local somewhere in a document whose widget is w1. Allowed places are style,
// events, source, a child's box, stateExpression, a boolean button commandSource and a
// speed-control minimum. An index or selector below them, plain members, other bindings, gauge
// blocks, value lists and page members give the position message. component, customVariables,
// initialValue and pageBuilder are never walked, so they pass whatever they hold.
TEST(ValidateBuilderLocalState, AllowedPositions) {
  const std::string local = Local();
  // A boolean Local, the only kind a button commandSource accepts.
  const std::string flag = Local("w1", "f", "boolean", "false");
  struct Case {
    const char* name;
    std::string document, want;
  } cases[] = {
      {"no configuration", R"({"options":{}})", "ok"},
      {"in the style", Document(R"([{"id":"w1","style":{"textColor":)" + local + "}}]"), "ok"},
      {"in events",
       Document(R"([{"id":"w1","events":{"press":[{"type":"set-variable","target":)" + local +
                "}]}}]"),
       "ok"},
      {"in an index inside events",
       Document(R"([{"id":"w1","events":{"press":[{"target":{"mode":"indexed-parameter","index":)" +
                local + "}}]}}]"),
       "plain: Local is only valid as a typed presentation slot"},
      {"in a selector inside the source",
       Document(R"([{"id":"w1","source":{"mode":"list","selector":)" + local + "}}]"),
       "plain: Local is only valid as a typed presentation slot"},
      {"in a plain member", Document(R"([{"id":"w1","label":)" + local + "}]"),
       "plain: Local is only valid as a typed presentation slot"},
      {"state expression binding",
       Document(R"([{"id":"w1","inputBindings":{"stateExpression":)" + local + "}}]"), "ok"},
      {"visibility binding",
       Document(R"([{"id":"w1","inputBindings":{"visibilityExpression":)" + local + "}}]"),
       "plain: Local is only valid as a typed presentation slot"},
      {"button command source",
       Document(R"([{"id":"w1","kind":"function","block":{"template":"button","commandSource":)" +
                flag + "}}]"),
       "ok"},
      {"a number as button command source",
       Document(R"([{"id":"w1","kind":"function","block":{"template":"button","commandSource":)" +
                local + "}}]"),
       "plain: Local is only valid as a typed presentation slot"},
      {"speed control minimum",
       Document(R"([{"id":"w1","kind":"function","block":{"template":"speed-control","minimum":)" +
                local + "}}]"),
       "ok"},
      {"gauge minimum",
       Document(R"([{"id":"w1","kind":"function","block":{"template":"gauge","minimum":)" + local +
                "}}]"),
       "plain: Local is only valid as a typed presentation slot"},
      {"a child widget's box",
       Document(R"([{"id":"c","kind":"container","children":[{"id":"w1","box":{"width":)" + local +
                "}}]}]"),
       "ok"},
      {"component and custom variables are not examined",
       Document(R"([{"id":"w1","component":{"x":)" + local + R"(},"customVariables":[)" + local +
                "]}]"),
       "ok"},
      {"initial values are not examined",
       Document(R"([{"id":"w1","label":{"initialValue":)" + local + "}}]"), "ok"},
      {"in a value list",
       Document(R"([{"id":"w1"}])", R"("valueLists":[{"rows":[)" + local + "]}],"),
       "plain: Local is only valid as a typed presentation slot"},
      {"in a page member",
       Document(R"([{"id":"w1"}])")
           .replace(Document(R"([{"id":"w1"}])").find(R"("id":"p")"), 8,
                    R"("id":"p","title":)" + local),
       "plain: Local is only valid as a typed presentation slot"},
      {"in the page builder definitions",
       Document(R"([{"id":"w1"}])",
                R"("pageBuilder":{"components":[{"root":{"label":)" + local + "}}]},"),
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Checked(c.document), c.want);
  }
}

// Slots sit as an array under style.a of widget w1. A bad owner, an empty or malformed slot id, a
// wrong value type and an over-long string all share the position message. Repeats pass only with
// the same type and an equal start value.
TEST(ValidateBuilderLocalState, SlotIdsValuesAndConflicts) {
  const std::string style = R"([{"id":"w1","style":{"a":)";
  std::string fits, over;
  // Each é is two UTF-8 bytes: 5000 make 10000 bytes, the limit, and one more makes 10002.
  for (int i = 0; i < 5000; ++i) fits += "\xC3\xA9";
  over = fits + "\xC3\xA9";
  struct Case {
    const char* name;
    std::string slot, want;
  } cases[] = {
      {"owner is no page widget", Local("ghost"),
       "plain: Local is only valid as a typed presentation slot"},
      {"empty declaration", Local("w1", ""),
       "plain: Local is only valid as a typed presentation slot"},
      {"one element", R"({"mode":"local","slotId":"[\"w1\"]","type":"number","initialValue":0})",
       "plain: Local is only valid as a typed presentation slot"},
      {"three elements",
       R"({"mode":"local","slotId":"[\"w1\",\"a\",\"b\"]","type":"number","initialValue":0})",
       "plain: Local is only valid as a typed presentation slot"},
      {"not strings", R"({"mode":"local","slotId":"[\"w1\",1]","type":"number","initialValue":0})",
       "plain: Local is only valid as a typed presentation slot"},
      {"not JSON", R"({"mode":"local","slotId":"w1","type":"number","initialValue":0})",
       "plain: Local is only valid as a typed presentation slot"},
      {"number as text", Local("w1", "d", "number", R"("1")"),
       "plain: Local is only valid as a typed presentation slot"},
      {"colour", Local("w1", "d", "color", R"("#fff")"),
       "plain: Local is only valid as a typed presentation slot"},
      {"10000 bytes", Local("w1", "d", "string", "\"" + fits + "\""), "ok"},
      {"10002 bytes", Local("w1", "d", "string", "\"" + over + "\""),
       "plain: Local is only valid as a typed presentation slot"},
      {"same slot twice", Local() + "," + Local(), "ok"},
      {"other start", Local() + "," + Local("w1", "d", "number", "1"),
       "plain: Conflicting Local slot"},
      {"other type", Local() + "," + Local("w1", "d", "boolean", "false"),
       "plain: Conflicting Local slot"},
      {"equal by value", Local() + "," + Local("w1", "d", "number", "0.0"), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the row's slots in one list, so repeated slots sit side by side.
    EXPECT_EQ(Checked(Document(style + "[" + c.slot + "]}}]")), c.want);
  }
}

// Distinct declaration ids d0, d1, ... on one owner make each Local a new slot, so 4096 fit and
// the 4097th exceeds the budget.
TEST(ValidateBuilderLocalState, AtMost4096Slots) {
  auto slots = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) list += (i ? "," : "") + Local("w1", "d" + std::to_string(i));
    return Document(R"([{"id":"w1","style":{"a":)" + list + "]}}]");
  };
  EXPECT_EQ(Checked(slots(4096)), "ok");
  EXPECT_EQ(Checked(slots(4097)), "plain: Local slot budget exceeded");
}

}  // namespace
}  // namespace authoring
