/*
 * Tests for the two composition steps. Each test builds a small document from JSON text and runs
 * ComposeBlockFields or GenerateChannels on it. It then compares ids, binding keys and compact
 * JSON, in which members show in sorted key order. ComposeBlockFields edits the document and the
 * working builder in place, so the helpers read the configuration and its first block back after
 * the call. The GenerateChannels tests show the order of generated records across every source,
 * which records a missing address suppresses, and how reference parameters take their signal and
 * command from the runtime reference table.
 */
#include "core/authoring/composition/channelgeneration.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Builtin;
using testing::Compact;
using testing::J;
using testing::Outcome;

// Reaches options.configuration through editMember and returns it by value, so tests see what the
// call left in the document.
json::Value Configuration(json::Value& document) {
  return *editMember(editMember(&document, "options"), "configuration");
}

// The first block of the first section of the first page, which is the only block BlockFields puts
// in a document.
json::Value FirstBlock(json::Value& document) {
  const json::Value configuration = Configuration(document);
  const json::Value& page = listMember(&configuration, "pages")[0];
  return listMember(&listMember(&page, "sections")[0], "blocks")[0];
}

// Joins ids with a trailing space after each one, which is why every expected id list ends in a
// space.
std::string Ids(const json::Value& list) {
  std::string out;
  for (const json::Value& r : list.Arr()) out += std::string(json::TextMember(&r, "id")) + " ";
  return out;
}

// Wraps one block in page "pg" and section "sc". A non-empty `more` adds configuration members
// beside "pages" after a comma; an empty one adds nothing, so the configuration then holds only
// "pages".
std::string BlockFields(const std::string& block, const std::string& more = "") {
  return R"({"options":{"configuration":{"pages":[{"id":"pg","sections":[{"id":"sc","blocks":[)" +
         block + "]}]}]" + (more.empty() ? "" : "," + more) + "}}}";
}

// The block's old fields give way to the linearization table's fields, each under the block id
// "lb". The old field whose role is x1 keeps its id "old.x1" and its readSignalId in the x1
// position. "old.gone" matches no role and is dropped.
TEST(ComposeBlockFields, Linearization) {
  json::Value document = J(BlockFields(
      R"({"id":"lb","template":"linearization","linearizationId":"L",)"
      R"("fields":[{"id":"old.x1","role":"x1","readSignalId":"keep.x1"},{"id":"old.gone"}]})",
      R"("linearizations":[{"id":"L","xUnit":"mm","xDecimals":1}])"));
  // The define address "ns=5;s=L" is the base from which the x1 address "ns=5;s=L.x1" below is
  // derived.
  const json::Value parsed = J(R"({"linearizationBindings":{"L":{"define":"ns=5;s=L"}}})");
  // "old.x1" holds a stale read that must be replaced, "old.gone" must be removed with its field,
  // and "other" belongs to no field of this block, so it must survive.
  json::Value working =
      J(R"({"fieldBindings":{"old.x1":{"read":{"nodeId":"stale"}},"old.gone":{},"other":{}}})");
  numericMetadataLookup lookup = newNumericMetadataLookup(document);
  ASSERT_EQ(Outcome(ComposeBlockFields(Builtin(), document, parsed, working, lookup)), "ok");
  const json::Value block = FirstBlock(document);
  const json::Value& fields = *block.Find("fields");
  EXPECT_EQ(Ids(fields), "lb.calcType old.x1 lb.x2 lb.y1 lb.y2 lb.m lb.q lb.x lb.y ");
  const json::Value& x1 = fields.Arr()[1];
  EXPECT_EQ(json::TextMember(&x1, "readSignalId"), "keep.x1");
  // The unit and the xDecimals of 1 come from the linearization "L" and reach both the field and
  // its numeric presentation.
  EXPECT_EQ(json::TextMember(&x1, "unit"), "mm");
  EXPECT_EQ(Compact(*x1.Find("numericPresentation")),
            R"({"numericFormat":{"decimals":1,"integer":false,"width":0,"zeroPad":false},)"
            R"("unit":"mm"})");
  std::string keys;
  for (const json::Member& m : working.Find("fieldBindings")->Obj())
    keys += std::string(m.Key()) + " ";
  // The keys come out sorted: the new lb.* bindings and old.x1 are present, old.gone is gone and
  // the unrelated "other" stays.
  EXPECT_EQ(keys, "lb.calcType lb.m lb.q lb.x lb.x2 lb.y lb.y1 lb.y2 old.x1 other ");
  // The derived address replaces the stale one. The read side gets scale 1 and offset 0, and the
  // write side repeats the read address with the row's Float type.
  EXPECT_EQ(Compact(*working.Find("fieldBindings")->Find("old.x1")),
            R"({"read":{"dataType":"Float","nodeId":"ns=5;s=L.x1","offset":0,"scale":1},)"
            R"("write":{"dataType":"Float","nodeId":"ns=5;s=L.x1"}})");
}

// A Define block loses its old field and that field's binding. The new fields come from the axis's
// Define table and add nothing to fieldBindings, so the bindings end empty.
TEST(ComposeBlockFields, DefineBlocksAndRefusals) {
  json::Value document =
      J(BlockFields(R"({"id":"db","template":"axis","axisId":"x","fields":[{"id":"gone"}]})",
                    R"("axes":[{"id":"x","capabilities":{"speed":true},"speedUnit":"mm/s",)"
                    R"("speedDecimalPlaces":2}])"));
  const json::Value parsed =
      J(R"({"axisBindings":{"x":{"structures":{"define":{"nodeId":"ns=2;s=D"}}}}})");
  json::Value working = J(R"({"fieldBindings":{"gone":{}}})");
  numericMetadataLookup lookup = newNumericMetadataLookup(document);
  ASSERT_EQ(Outcome(ComposeBlockFields(Builtin(), document, parsed, working, lookup)), "ok");
  EXPECT_EQ(Compact(working), R"({"fieldBindings":{}})");
  const json::Value block = FirstBlock(document);
  const json::Value* enabled = firstWithID(block.Find("fields"), "axis.x.define.enabled");
  ASSERT_NE(enabled, nullptr);
  // A Boolean Define field stays whole.
  EXPECT_EQ(Compact(*enabled),
            R"({"dataType":"Boolean","id":"axis.x.define.enabled","kind":"boolean",)"
            R"("label":"Enabled","readSignalId":"axis.x.enabled","role":"enabled",)"
            R"("visible":true,"writeCommandId":"axis.x.enabled.write"})");
  // speedMaximum applies because the axis has the speed capability, and it takes the axis's
  // speedUnit and speedDecimalPlaces.
  const json::Value* maximum = firstWithID(block.Find("fields"), "axis.x.define.speedmaximum");
  ASSERT_NE(maximum, nullptr);
  EXPECT_EQ(json::TextMember(maximum, "unit"), "mm/s");
  EXPECT_EQ(Compact(*maximum->Find("decimals")), "2");

  struct Case {
    const char* name;
    std::string document;
    const char* want;
  };
  // Each refusal carries the header's message with the missing id filled in. An absent axisId
  // leaves the id empty, hence the trailing space. A linearization block without linearizationId
  // is not an error.
  const Case cases[] = {
      {"an unknown linearization",
       BlockFields(R"({"id":"lb","template":"linearization","linearizationId":"L9"})"),
       "plain: unknown linearization L9"},
      {"a Define block without axis",
       BlockFields(R"({"id":"db","template":"axis"})", R"("axes":[{"id":"x"}])"),
       "plain: unknown Define axis "},
      {"a linearization block without linearization keeps its fields",
       BlockFields(R"({"id":"lb","template":"linearization","fields":[{"id":"f"}]})"), "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value d = J(tc.document);
    json::Value w = J(R"({"fieldBindings":{"f":{}}})");
    numericMetadataLookup l = newNumericMetadataLookup(d);
    EXPECT_EQ(Outcome(ComposeBlockFields(Builtin(), d, J("{}"), w, l)), tc.want);
  }
  // Runs the third case again to check that the block and the bindings are left exactly as given,
  // including the binding of its field "f".
  json::Value untouched = J(cases[2].document);
  json::Value w = J(R"({"fieldBindings":{"f":{}}})");
  numericMetadataLookup l = newNumericMetadataLookup(untouched);
  ASSERT_TRUE(ComposeBlockFields(Builtin(), untouched, J("{}"), w, l));
  EXPECT_EQ(Compact(FirstBlock(untouched)),
            R"({"fields":[{"id":"f"}],"id":"lb","template":"linearization"})");
  EXPECT_EQ(Compact(w), R"({"fieldBindings":{"f":{}}})");
}

// Signals and commands come out in source order: page fields, then function blocks and their
// fields, then shortcuts, then parameters. f2 is tied to parameter p1, so it yields neither its
// own signal nor its command "x", and p1 appears only once, at the end. The local-mode button b2
// gets its enable signal but no command or feedback.
TEST(GenerateChannels, EverySourceInOrder) {
  json::Value document = J(R"({"options":{"configuration":{
    "pages":[{"id":"pg","sections":[{"id":"sc","blocks":[{"id":"blk","fields":[
      {"id":"f1","label":"F1","kind":"number","readSignalId":"define.f1","writeCommandId":"define.f1.write"},
      {"id":"f2","parameterId":"p1","readSignalId":"parameter.p1","writeCommandId":"x","kind":"number"}]}]}]}],
    "functionPages":[{"id":"fp","sections":[{"id":"fs","blocks":[
      {"id":"b1","label":"Pump","template":"button","mode":"toggle"},
      {"id":"b2","label":"Local","template":"button","commandSource":{"mode":"local"}},
      {"id":"b3","label":"Fan","template":"button","mode":"toggle"},
      {"id":"ts","template":"time-setting","fields":[
        {"id":"t1","label":"T1","kind":"number","readSignalId":"time.t1","writeCommandId":"time.t1.write"},
        {"id":"t2","label":"T2","kind":"number","readSignalId":"time.t2","writeCommandId":"time.t2.write"}]}]}]}],
    "shortcuts":[{"id":"s1","label":"Go","type":"boolean-command","mode":"pulse","pulseMs":500}],
    "parameters":[{"id":"p1","label":"P","kind":"number","dataType":"Double","access":"read-write"}]}}})");
  // The parsed builder pads b3's address with spaces; the feedback record below carries the
  // unpadded "ns=1;s=B3".
  const json::Value parsed =
      J(R"({"fieldBindings":{"b3":{"write":{"nodeId":" ns=1;s=B3 ","dataType":"Boolean"}}}})");
  const json::Value working = J(R"({"fieldBindings":{
    "f1":{"read":{"nodeId":"ns=1;s=F1"},"write":{"nodeId":"ns=1;s=F1W","dataType":"Float"}},
    "f2":{"read":{"nodeId":"ns=1;s=F2"}},
    "function.b1.visibility":{"read":{"nodeId":"ns=1;s=V"}},
    "function.b2.enable":{"read":{"nodeId":"ns=1;s=E"}},
    "b1":{"read":{"nodeId":"ns=1;s=B1"},"write":{"nodeId":"ns=1;s=B1W","dataType":"Boolean"}},
    "b2":{"read":{"nodeId":"ns=1;s=B2"},"write":{"nodeId":"ns=1;s=B2W","dataType":"Boolean"}},
    "b3":{"write":{"nodeId":"ns=1;s=B3","dataType":"Boolean"}},
    "t1":{"read":{"nodeId":"ns=1;s=T1"},"write":{"nodeId":"ns=1;s=T1W"}},
    "t2":{"write":{"nodeId":"ns=1;s=T2W","dataType":"UInt32"}},
    "shortcut.s1":{"read":{"nodeId":"ns=1;s=S"},"write":{"nodeId":"ns=1;s=SW","dataType":"Boolean"}},
    "p1":{"read":{"nodeId":"ns=1;s=P"},"write":{"nodeId":"ns=1;s=PW","dataType":"Double"}}}})");
  // No nested lookups are passed, so only the document's own sources produce records.
  base::Result<generatedChannels> got = GenerateChannels(document, parsed, working, {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(Ids(got->signals),
            "define.f1 function.b1.visibility function.b1.feedback function.b2.enable "
            "function.b3.feedback time.t1 shortcut.s1.feedback parameter.p1 ");
  EXPECT_EQ(Ids(got->commands),
            "define.f1.write function.b1 function.b3 time.t1.write time.t2.write shortcut.s1 "
            "parameter.p1.write ");
  // The toggle's write address shows its state; the time field without a read signal has no
  // feedback.
  EXPECT_EQ(Compact(*firstWithID(&got->signals, "function.b3.feedback")),
            R"({"binding":{"dataType":"Boolean","nodeId":"ns=1;s=B3","offset":0,"scale":1},)"
            R"("history":{"enabled":false,"mode":"change","retentionDays":30},)"
            R"("id":"function.b3.feedback","kind":"boolean","label":"Fan stato"})");
  EXPECT_EQ(json::TextMember(firstWithID(&got->commands, "function.b3"), "feedbackSignalId"),
            "function.b3.feedback");
  EXPECT_EQ(json::MemberOf(firstWithID(&got->commands, "time.t2.write"), "feedbackSignalId"),
            nullptr);
  // t1 has a bound read, so its command names its signal as feedback; t2 does not, so its command
  // above has none.
  EXPECT_EQ(json::TextMember(firstWithID(&got->commands, "time.t1.write"), "feedbackSignalId"),
            "time.t1");
  // Default decimals go on a copy in the parameter list only.
  EXPECT_EQ(Compact(got->parameters),
            R"([{"access":"read-write","dataType":"Double","decimals":3,"id":"p1","kind":"number",)"
            R"("label":"P"}])");
  const json::Value configuration = Configuration(document);
  EXPECT_EQ(json::MemberOf(&listMember(&configuration, "parameters")[0], "decimals"), nullptr);
  // The generated signal carries the 3 that the parameter list copy gained, while the
  // configuration's own parameter stays without decimals.
  EXPECT_EQ(Compact(*firstWithID(&got->signals, "parameter.p1")->Find("decimals")), "3");
}

// Parameters that stand for references get the reference's signal and command, not those of
// their own bindings; a read-only reference gives no command.
TEST(GenerateChannels, ReferenceParameters) {
  json::Value document = J(R"({"options":{"configuration":{"parameters":[
      {"id":"indexed.ref000001","label":"Array","kind":"number","dataType":"Int16",
       "access":"read-write","structured":false,"isArray":false},
      {"id":"indexed.ref000002","label":"Flags","kind":"boolean","dataType":"Boolean",
       "access":"read","structured":false,"isArray":false}]},
    "runtime":{"indexedReferences":{"version":1,"references":[
      {"id":"indexed.ref000001","kind":"number","signalId":"parameter.indexed.ref000001",
       "commandId":"parameter.indexed.ref000001.write","cases":[]},
      {"id":"indexed.ref000002","kind":"boolean","signalId":"parameter.indexed.ref000002",
       "cases":[]}]}}}})");
  const json::Value working = J(R"({"fieldBindings":{
    "indexed.ref000001":{"read":{"nodeId":"ns=1;s=A"},"write":{"nodeId":"ns=1;s=A"}}}})");
  base::Result<generatedChannels> got = GenerateChannels(document, J("{}"), working, {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(Ids(got->signals), "parameter.indexed.ref000001 parameter.indexed.ref000002 ");
  EXPECT_EQ(Ids(got->commands), "parameter.indexed.ref000001.write ");
  // The reference's binding has an empty nodeId and names the reference, even though the working
  // builder gives "ns=1;s=A". Its dataType comes from the parameter.
  EXPECT_EQ(Compact(*firstWithID(&got->signals, "parameter.indexed.ref000001")->Find("binding")),
            R"({"dataType":"Int16","indexedReferenceId":"indexed.ref000001","nodeId":"",)"
            R"("offset":0,"scale":1})");
  const json::Value* command = firstWithID(&got->commands, "parameter.indexed.ref000001.write");
  EXPECT_EQ(json::TextMember(command, "feedbackSignalId"), "parameter.indexed.ref000001");
  // Like the signal, the command targets the reference rather than the bound write address, so its
  // nodeId is empty.
  EXPECT_EQ(json::TextMember(command, "nodeId"), "");
}

}  // namespace
}  // namespace authoring
