/*
 * Drives the button operations through small JSON documents and compares their compact text with
 * expected strings whose keys appear in sorted order. Local buttons are lowered inside a one-page
 * layout, and each success runs a second time to show that the lowering settles. Clearing is
 * checked on mixed reference tables. Button definitions are checked against a fixed parameter set
 * in which g is served by kReference unless the table leaves it out. Refusals are compared as the
 * text Outcome gives, here "plain: " followed by the message.
 */
#include "core/authoring/composition/buttontargets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// Returns the list under options.runtime.indexedReferences, which is where button references are
// appended and cleared.
const json::Value* References(const json::Value& document) {
  return json::MemberOf(objectMember(objectMember(objectMember(&document, "options"), "runtime"),
                                     "indexedReferences"),
                        "references");
}

// Wraps one widget, given as JSON text, in page p, tab t and section s of
// options.configuration.layoutPages.
json::Value WithWidget(const std::string& widget) {
  return J(R"({"options":{"configuration":{"layoutPages":[{"id":"p","tabs":[{"id":"t",)"
           R"("sections":[{"id":"s","widgets":[)" +
           widget + "]}]}]}]}}}");
}

// Reads back the first widget along that same path as compact text, so each case compares the
// whole lowered widget at once.
std::string Widget(const json::Value& document) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  const json::Value& page = listMember(configuration, "layoutPages")[0];
  const json::Value& tab = listMember(&page, "tabs")[0];
  return Compact(listMember(&listMember(&tab, "sections")[0], "widgets")[0]);
}

TEST(LowerLocalButtonCommands, EventsAndStateBinding) {
  // slot is the Local command source as written; target is the same object with its keys sorted,
  // which is how it appears in the output after lowering.
  const std::string slot =
      R"({"mode":"local","slotId":"on","type":"boolean","initialValue":false})";
  const std::string target =
      R"({"initialValue":false,"mode":"local","slotId":"on","type":"boolean"})";
  // set builds a set-variable action that writes value to the slot; lowering emits this shape for
  // press, release and click.
  auto set = [&](const std::string& value) {
    return R"({"target":)" + target + R"(,"type":"set-variable","value":)" + value + "}";
  };
  // button makes a function widget with template button, the given mode and the slot, and splices
  // the extra members in `more` after the block.
  auto button = [&](const std::string& mode, const std::string& more) {
    return R"({"id":"w","kind":"function","block":{"id":"b","template":"button","mode":")" + mode +
           R"(","commandSource":)" + slot + "}" + more + "}";
  };
  // The block as it reads after lowering with mode hold, with its keys sorted.
  const std::string block =
      R"("block":{"commandSource":)" + target + R"(,"id":"b","mode":"hold","template":"button"})";
  const std::string navigate = R"({"pageId":"p2","type":"navigate"})";
  struct Case {
    const char* name;
    std::string widget;
    std::string want;
  };
  // The toggle case replaces the non-object "events":7 with a single click action. In the third
  // case the press list already holds set(true) and navigate: the output keeps one set(true)
  // first, then navigate, adds release, and a widget with its own top-level stateExpression gets
  // no inputBindings.
  const Case cases[] = {
      {"hold: press and release, and the slot as state", button("hold", ""),
       R"({)" + block + R"(,"events":{"press":[)" + set("true") + R"(],"release":[)" +
           set("false") + R"(]},"id":"w","inputBindings":{"stateExpression":)" + target +
           R"(},"kind":"function"})"},
      {"toggle: one click that negates the slot", button("toggle", R"(,"events":7)"),
       R"({"block":{"commandSource":)" + target +
           R"(,"id":"b","mode":"toggle","template":"button"},"events":{"click":[)" +
           set(R"({"expression":"!$buttonLocal","localReferences":{"buttonLocal":)" + target +
               R"(},"mode":"expression"})") +
           R"(]},"id":"w","inputBindings":{"stateExpression":)" + target +
           R"(},"kind":"function"})"},
      {"an identical action is dropped, others stay after the new one",
       button("hold", R"(,"events":{"press":[)" + set("true") + "," + navigate +
                          R"(]},"stateExpression":"$x")"),
       R"({)" + block + R"(,"events":{"press":[)" + set("true") + "," + navigate +
           R"(],"release":[)" + set("false") +
           R"(]},"id":"w","kind":"function","stateExpression":"$x"})"},
      {"a bound state stays", button("hold", R"(,"inputBindings":{"stateExpression":"$y"})"),
       R"({)" + block + R"(,"events":{"press":[)" + set("true") + R"(],"release":[)" +
           set("false") + R"(]},"id":"w","inputBindings":{"stateExpression":"$y"},)" +
           R"("kind":"function"})"},
      {"a number slot is refused",
       R"({"id":"w","kind":"function","block":{"template":"button","commandSource":)"
       R"({"mode":"local","type":"number","initialValue":0}}})",
       "plain: Local buttons require a mutable Boolean target"},
      {"a text initial value is refused",
       R"({"id":"w","kind":"function","block":{"template":"button","commandSource":)"
       R"({"mode":"local","type":"boolean","initialValue":"false"}}})",
       "plain: Local buttons require a mutable Boolean target"},
      {"other widgets are left alone",
       R"({"id":"w","kind":"function","block":{"template":"toggle","commandSource":{"mode":"local"}}})",
       R"({"block":{"commandSource":{"mode":"local"},"template":"toggle"},"id":"w",)"
       R"("kind":"function"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = WithWidget(tc.widget);
    const base::Status first = lowerLocalButtonCommands(document);
    // A refused lowering is compared by its message and skips the rerun check.
    if (!first) {
      EXPECT_EQ(Outcome(first), tc.want);
      continue;
    }
    EXPECT_EQ(Widget(document), tc.want);
    // Running again on the lowered document must succeed and leave the widget text unchanged.
    ASSERT_TRUE(lowerLocalButtonCommands(document));
    EXPECT_EQ(Widget(document), tc.want) << "a second run changes nothing";
  }
}

TEST(ClearCompiledButtonTargets, KeepsEveryOtherReference) {
  // Only objects whose id starts with exactly "button.command." are removed. The number 7, the
  // object with a numeric id and "Button.command.x" (different case) all stay, and the table gains
  // version 1.
  json::Value document = J(R"({"options":{"runtime":{"indexedReferences":{"references":[
    {"id":"button.command.000001"},{"id":"r"},{"id":"Button.command.x"},7,{"id":3},
    {"id":"button.command.000002","cases":[]}]}}}})");
  clearCompiledButtonTargets(document);
  EXPECT_EQ(Compact(document),
            R"({"options":{"runtime":{"indexedReferences":{"references":[{"id":"r"},)"
            R"({"id":"Button.command.x"},7,{"id":3}],"version":1}}}})");
  // An indexedReferences object without a references member still gets an empty list and version
  // 1.
  json::Value empty = J(R"({"options":{"runtime":{"indexedReferences":{}}}})");
  clearCompiledButtonTargets(empty);
  EXPECT_EQ(Compact(empty),
            R"({"options":{"runtime":{"indexedReferences":{"references":[],"version":1}}}})");
  // When indexedReferences is not an object, the document is left unchanged.
  json::Value none = J(R"({"options":{"runtime":{"indexedReferences":[]}}})");
  clearCompiledButtonTargets(none);
  EXPECT_EQ(Compact(none), R"({"options":{"runtime":{"indexedReferences":[]}}})");
}

// Parameters b (plain), i (Internal), g (a generated reference) and refused ones; the reference
// table holds `references` (JSON list members, without brackets).
json::Value ButtonDocument(const std::string& references) {
  // g counts as a reference target only when the table holds an entry with id g, as kReference
  // provides; with an empty table g is a plain parameter.
  return J(R"({"options":{"configuration":{"parameters":[
      {"id":"b","kind":"boolean","access":"read-write","dataType":"Boolean"},
      {"id":"i","kind":"boolean","access":"read-write","dataType":"Boolean","source":"internal",
       "internal":{"id":"slot.i"}},
      {"id":"j","kind":"boolean","access":"read-write","dataType":"Boolean","source":"internal",
       "internal":{}},
      {"id":"g","kind":"boolean","access":"read-write","dataType":"Boolean"},
      {"id":"n","kind":"number","access":"read-write","dataType":"Float"},
      {"id":"r","kind":"boolean","access":"read","dataType":"Boolean"},
      {"id":"a","kind":"boolean","access":"read-write","isArray":true}]},
    "runtime":{"indexedReferences":{"references":[)" +
           references + "]}}}}");
}

// kReference serves g with one case whose command writes node n0; each button reference is a copy
// of it.
const char kReference[] =
    R"({"id":"g","kind":"boolean","cases":[{"index":0,"signal":{"id":"s0","kind":"boolean"},)"
    R"("command":{"id":"c0","mode":"write","nodeId":"n0"}}]})";

// Renders a result as "signal | command", with "none" for an absent half, or as the refusal text.
std::string Definition(const base::Result<buttonDefinition>& r) {
  if (!r) return Outcome(r);
  return (r->signal ? Compact(*r->signal) : "none") + " | " +
         (r->command ? Compact(*r->command) : "none");
}

TEST(ButtonCommandDefinitions, Targets) {
  // b's read address is typed Int16 with scale 4, yet the feedback binding below reads Boolean,
  // offset 0, scale 1, so only the node id is taken from it.
  const json::Value builder = J(R"({"fieldBindings":{
    "b":{"read":{"nodeId":"ns=1;s=B","dataType":"Int16","scale":4}},
    "n":{"read":{"nodeId":"ns=1;s=N"}}}})");
  // Shared pieces of the expected output: the feedback signal's history and the command's fixed
  // defaults (no confirm, 1500 ms hold lease, 300 ms pulse, true and false values).
  const std::string history = R"("history":{"enabled":false,"mode":"change","retentionDays":30})";
  const std::string command =
      R"("confirm":false,"dataType":"Boolean","feedbackSignalId":"function.k.feedback",)"
      R"("holdLeaseMs":1500,"id":"function.k","label":"Pump",)";
  const std::string tail =
      R"("offValue":false,"payload":{"type":"none"},"permission":"machine.command",)"
      R"("pulseMs":300,"value":true})";
  struct Case {
    const char* name;
    std::string block;
    std::string want;
  };
  // A block without a mode yields mode hold. The Internal target i gets no signal,
  // feedbackSignalId parameter.i, internalId slot.i and an empty nodeId. The reference target g
  // with an empty label gives the signal label " stato" while the command label falls back to the
  // id k. Both halves carry 000001 because the table holds no earlier button reference.
  const Case cases[] = {
      {"no command source", R"({"id":"k"})", "none | none"},
      {"an unlowered source", R"({"id":"k","commandSource":{"mode":"list"}})",
       "plain: Button command sources must be lowered before compilation"},
      {"a missing target", R"({"id":"k","commandSource":{"mode":"parameter","parameterId":"x"}})",
       "plain: Button commands require a writable scalar Boolean variable"},
      {"a read-only target", R"({"id":"k","commandSource":{"mode":"parameter","parameterId":"r"}})",
       "plain: Button commands require a writable scalar Boolean variable"},
      {"a number target", R"({"id":"k","commandSource":{"mode":"parameter","parameterId":"n"}})",
       "plain: Button commands require a writable scalar Boolean variable"},
      {"an array target", R"({"id":"k","commandSource":{"mode":"parameter","parameterId":"a"}})",
       "plain: Button commands require a writable scalar Boolean variable"},
      {"a plain target writes its read address",
       R"({"id":"k","label":"Pump","mode":"toggle",)"
       R"("commandSource":{"mode":"parameter","parameterId":"b"}})",
       R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=B","offset":0,"scale":1},)" + history +
           R"(,"id":"function.k.feedback","kind":"boolean","label":"Pump stato"} | {)" + command +
           R"("mode":"toggle","nodeId":"ns=1;s=B",)" + tail},
      {"an Internal target has no feedback signal of its own",
       R"({"id":"k","label":"Pump","commandSource":{"mode":"parameter","parameterId":"i"}})",
       R"(none | {"confirm":false,"dataType":"Boolean","feedbackSignalId":"parameter.i",)"
       R"("holdLeaseMs":1500,"id":"function.k","internalId":"slot.i","label":"Pump",)"
       R"("mode":"hold","nodeId":"",)" +
           tail},
      {"an Internal target without storage id",
       R"({"id":"k","commandSource":{"mode":"parameter","parameterId":"j"}})",
       "plain: Internal buttons require explicit scalar Boolean storage"},
      {"a reference target",
       R"({"id":"k","label":"","commandSource":{"mode":"parameter","parameterId":"g"}})",
       R"({"binding":{"dataType":"Boolean","indexedReferenceId":"button.command.000001",)"
       R"("nodeId":"","offset":0,"scale":1},)" +
           history + R"(,"id":"function.k.feedback","kind":"boolean","label":" stato"} | )" +
           R"({"confirm":false,"dataType":"Boolean","feedbackSignalId":"function.k.feedback",)"
           R"("holdLeaseMs":1500,"id":"function.k","indexedReferenceId":"button.command.000001",)"
           R"("label":"k","mode":"hold","nodeId":"",)" +
           tail},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from a fresh document, so the reference appended by the g case does not
    // carry into later cases.
    json::Value document = ButtonDocument(kReference);
    EXPECT_EQ(Definition(buttonCommandDefinitions(J(tc.block), document, builder)), tc.want);
  }
  // A plain target without a read address.
  json::Value document = ButtonDocument("");
  // With an empty table g is plain, and a binding with only a write address is refused.
  EXPECT_EQ(Definition(buttonCommandDefinitions(
                J(R"({"id":"k","commandSource":{"mode":"parameter","parameterId":"g"}})"), document,
                J(R"({"fieldBindings":{"g":{"write":{"nodeId":"W"}}}})"))),
            "plain: Button target has no imported read/write binding");
}

TEST(ButtonCommandDefinitions, ButtonReferences) {
  // The block is in toggle mode, so the copied case command's mode changes from write to toggle.
  const json::Value block =
      J(R"({"id":"k","mode":"toggle","commandSource":{"mode":"parameter","parameterId":"g"}})");
  const json::Value builder = J("{}");
  // The button reference copies the served one with the button's command settings.
  json::Value document = ButtonDocument(std::string(kReference) +
                                        R"(,{"id":"button.command.000001","kind":"boolean"})");
  // The table already holds button.command.000001, so the new reference takes the next number,
  // 000002, and lands after it as the third entry.
  ASSERT_TRUE(buttonCommandDefinitions(block, document, builder));
  const json::Value* references = References(document);
  ASSERT_EQ(listOf(references).size(), 3u);
  EXPECT_EQ(Compact(listOf(references)[0]), Compact(J(kReference))) << "the served one stays";
  // The copy keeps the case's index, signal, command id and node. It replaces mode, adds the
  // button's command settings, and gains commandId, commandPolicy button and a signalId pointing
  // at the button's feedback.
  EXPECT_EQ(Compact(listOf(references)[2]),
            R"({"cases":[{"command":{"id":"c0","mode":"toggle","nodeId":"n0","offValue":false,)"
            R"("payload":{"type":"none"},"permission":"machine.command","value":true},"index":0,)"
            R"("signal":{"id":"s0","kind":"boolean"}}],"commandId":"function.k",)"
            R"("commandPolicy":"button","id":"button.command.000002","kind":"boolean",)"
            R"("signalId":"function.k.feedback"})");

  struct Case {
    const char* name;
    std::string references;
    std::string want;
  };
  std::string full;  // 255 references besides g, so 256 in all
  // Each entry starts with a comma so that full can follow kReference directly.
  for (int i = 0; i < 255; ++i) full += R"(,{"id":"x)" + std::to_string(i) + R"("})";
  // many builds one reference whose cases list holds n empty objects; the case budget counts these
  // even though they are empty.
  auto many = [](int n) {
    std::string out = R"({"id":"many","cases":[)";
    for (int i = 0; i < n; ++i) out += i ? ",{}" : "{}";
    return out + "]}";
  };
  // full.find(",{", 1) skips x0, leaving 254 extra references plus g, which is 255; one more makes
  // 256, the maximum. With all 255 extras the table is already at 256 and is refused. For cases,
  // g's one plus 16383 is 16384, and the copy's one would make 16385, over kMaxReferenceCases;
  // with 16382 the total ends exactly at 16384.
  const Case refusals[] = {
      {"a reference that is not Boolean", R"({"id":"g","kind":"number"})",
       "plain: Every selected button target must be writable Boolean"},
      {"a case without a command",
       R"({"id":"g","kind":"boolean","cases":[{"signal":{"kind":"boolean"}}]})",
       "plain: Every selected button target must be writable Boolean"},
      {"a case with a number signal",
       R"({"id":"g","kind":"boolean","cases":[{"signal":{"kind":"number"},"command":{}}]})",
       "plain: Every selected button target must be writable Boolean"},
      {"255 references take one more", std::string(kReference) + full.substr(full.find(",{", 1)),
       "ok"},
      {"256 references take none", std::string(kReference) + full,
       "plain: Button target reference budget exceeded"},
      {"16384 cases and the copy's one", std::string(kReference) + "," + many(16383),
       "plain: Button target reference budget exceeded"},
      {"16383 cases and the copy's one", std::string(kReference) + "," + many(16382), "ok"},
  };
  for (const Case& tc : refusals) {
    SCOPED_TRACE(tc.name);
    json::Value d = ButtonDocument(tc.references);
    base::Result<buttonDefinition> r = buttonCommandDefinitions(block, d, builder);
    EXPECT_EQ(r ? "ok" : Outcome(r), tc.want);
  }
}

// The stale ids 000001 and 000007 are cleared first, so the two new references number from 000001
// again rather than after 000007.
TEST(ButtonCommandDefinitions, RecompilationNumbersFromOne) {
  json::Value document =
      ButtonDocument(std::string(kReference) +
                     R"(,{"id":"button.command.000001"},{"id":"button.command.000007"})");
  clearCompiledButtonTargets(document);
  for (const char* id : {"k1", "k2"}) {
    ASSERT_TRUE(
        buttonCommandDefinitions(J(R"({"id":")" + std::string(id) +
                                   R"(","commandSource":{"mode":"parameter","parameterId":"g"}})"),
                                 document, J("{}")));
  }
  std::string ids;
  // g has no commandId, so its entry reads "g:" with an empty command part.
  for (const json::Value& r : listOf(References(document))) {
    ids += std::string(json::TextMember(&r, "id")) + ":" +
           std::string(json::TextMember(&r, "commandId")) + " ";
  }
  EXPECT_EQ(ids, "g: button.command.000001:function.k1 button.command.000002:function.k2 ");
}

}  // namespace
}  // namespace authoring
