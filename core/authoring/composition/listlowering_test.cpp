/*
 * Drives lowerListVariableAuthoring over small module documents built from one template, then
 * compares three things as compact JSON text: the rewritten widgets, the parameters appended after
 * the template's seven, and options.runtime. Lower runs the pass and folds its result into one
 * outcome string. IDs shortens that to the generated ids, so table-driven cases can cover
 * numbering, sharing, the refusals and the row, case and reference budgets. The last tests seed
 * options.runtime with earlier records. They check which records the pass removes, keeps or
 * replaces, and that lowering twice gives the same table.
 */
#include "core/authoring/composition/listlowering.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/reading.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// Variables of each kind with their imported bindings, a list of Variable targets (one empty row),
// a list of numbers and a list of texts; `widgets` on the one page, `more` members of the
// configuration and `runtime` as options.runtime.
std::string Module(const std::string& widgets, const std::string& more = "",
                   const std::string& runtime = "") {
  // sel is the selector in every case. a carries presentation metadata and a scaled read binding,
  // flag alone has a write binding, loose has no field binding at all and arr is an array, so each
  // refusal case can name one of them. The middle row of the targets list has an empty cell, and
  // its match members give row positions 0, 1 and 2.
  return R"({"options":{"configuration":{
    "parameters":[
      {"id":"sel","label":"Sel","kind":"number","dataType":"Int16","access":"read"},
      {"id":"a","label":"A","kind":"number","dataType":"Float","access":"read-write","group":"G",
       "unit":"mm","decimals":2,"minimum":0,"maximum":10,"format":"0.00"},
      {"id":"b","label":"B","kind":"number","dataType":"Float","access":"read"},
      {"id":"flag","label":"Flag","kind":"boolean","dataType":"Boolean","access":"read-write"},
      {"id":"txt","label":"Txt","kind":"text","dataType":"String","access":"read"},
      {"id":"loose","label":"Loose","kind":"number","dataType":"Float","access":"read"},
      {"id":"arr","label":"Arr","kind":"number","dataType":"Float","isArray":true,"arrayLength":2}],
    "valueLists":[
      {"id":"targets","label":"Targets","columns":[{"id":"v","type":"variable"}],"rows":[
        {"match":{"type":"value","value":0},"cells":{"v":{"kind":"variable","id":"a"}}},
        {"match":{"type":"value","value":1},"cells":{"v":""}},
        {"match":{"type":"value","value":2},"cells":{"v":{"kind":"variable","id":"b"}}}]},
      {"id":"speeds","label":"Speeds","columns":[{"id":"s","type":"number"}],"rows":[
        {"match":{"type":"value","value":0},"cells":{"s":10}},
        {"match":{"type":"range","minimum":1},"cells":{"s":20.5}}]},
      {"id":"names","label":"Names","columns":[{"id":"t","type":"text"}],"rows":[
        {"match":{"type":"value","value":"x"},"cells":{"t":"Ex"}}]}],
    "layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":)" +
         widgets + "}]}]}]" + (more.empty() ? "" : "," + more) + "}" +
         (runtime.empty() ? "" : R"(,"runtime":)" + runtime) + R"(},
    "privateOptions":{"configurationBuilder":{"fieldBindings":{
      "sel":{"read":{"nodeId":"ns=2;s=Sel","dataType":"Int16"}},
      "a":{"read":{"nodeId":"ns=2;s=A","dataType":"Float","scale":2}},
      "b":{"read":{"nodeId":"ns=2;s=B","dataType":"Float"}},
      "flag":{"read":{"nodeId":"ns=2;s=F","dataType":"Boolean"},
              "write":{"nodeId":"ns=2;s=F_W","dataType":"Boolean"}},
      "txt":{"read":{"nodeId":"ns=2;s=T","dataType":"String"}},
      "arr":{"read":{"nodeId":"ns=2;s=Arr","dataType":"Float"}}}}}})";
}

// Picks column v of the targets list by the row whose match agrees with the value of sel.
constexpr char kTarget[] =
    R"({"mode":"list","listId":"targets","field":"v","selector":{"mode":"parameter","parameterId":"sel"}})";

// A variable widget whose shown parameter comes from `source` instead of a parameterId; the pass
// is expected to swap parameterSource for a generated parameterId.
std::string Variable(const std::string& source) {
  return R"({"id":"w","kind":"variable","label":"W","parameterSource":)" + source + "}";
}
// A value widget whose minimum is an expression that reads the list operand through its
// listReferences name speed; after lowering, $speed is expected to read the generated parameter
// and listReferences to be gone.
std::string Bounded(const std::string& operand, const std::string& expression = "$speed * 2") {
  return R"({"id":"m","kind":"value","label":"M","minimum":{"mode":"expression","expression":")" +
         expression + R"(","listReferences":{"speed":)" + operand + "}}}";
}
// `selector` is a JSON fragment spliced in as the last members of the source: a selector object,
// an expression or a lookup, with any extra members a case needs.
std::string Speed(const std::string& selector) {
  return R"({"mode":"list","listId":"speeds","field":"s",)" + selector + "}";
}

// The outcome text of one run, and the document as the pass left it.
struct Lowered {
  std::string outcome;
  json::Value document;
};
Lowered Lower(json::Value document) {
  Lowered out{"", std::move(document)};
  base::Result<bool> changed = lowerListVariableAuthoring(out.document);
  // A failure becomes the text Outcome gives it, such as the "plain: ..." strings the cases below
  // expect; a success reports only whether the pass changed the document.
  out.outcome = changed ? (*changed ? "changed" : "unchanged") : Outcome(changed);
  return out;
}
json::Value* Configuration(json::Value& document) {
  return editMember(editMember(&document, "options"), "configuration");
}
// The parameters after the seven of Module.
std::string Generated(json::Value& document) {
  std::string out;
  const json::Array& all = listMember(Configuration(document), "parameters");
  // Index 7 relies on the generated parameters being appended after Module's own, which stay in
  // place.
  for (size_t i = 7; i < all.size(); ++i) out += Compact(all[i]) + "\n";
  return out;
}
std::string Runtime(const json::Value& document) {
  const json::Value* runtime = json::MemberOf(objectMember(&document, "options"), "runtime");
  // "none" tells an absent runtime apart from an emptied one, which prints as {}.
  return runtime != nullptr ? Compact(*runtime) : "none";
}
std::string Widget(json::Value& document, size_t n) {
  // Module builds exactly one page, one tab and one section, so index 0 at each level reaches the
  // only section.
  const json::Value* section =
      &listMember(&listMember(&listMember(Configuration(document), "layoutPages")[0], "tabs")[0],
                  "sections")[0];
  return Compact(listMember(section, "widgets")[n]);
}

// The widget keeps its id, kind and label but takes the generated parameterId. The generated
// parameter has a's access, data type and group, and the list's label. The reference holds one
// case per non-empty row, keyed by its row index, and each case carries the target's binding,
// metadata and, when writable, a write command.
TEST(LowerListVariableAuthoring, VariableWidgetOverAListOfTargets) {
  Lowered l = Lower(J(Module("[" + Variable(kTarget) + "]")));
  ASSERT_EQ(l.outcome, "changed");
  EXPECT_EQ(Widget(l.document, 0),
            R"({"id":"w","kind":"variable","label":"W","parameterId":"list.ref000001"})");
  EXPECT_EQ(Generated(l.document),
            R"({"access":"read-write","dataType":"Float","group":"G","id":"list.ref000001",)"
            R"("isArray":false,"kind":"number","label":"Targets","structured":false})"
            "\n");
  // The reference's parameterId names the list and column as list:targets/v. Its listSelection
  // keeps every row, the empty one included, so the case indexes 0 and 2 stay those of the list.
  EXPECT_EQ(
      Runtime(l.document),
      R"({"indexedReferences":{"references":[{"cases":[)"
      // Row 0 names the writable a: its scaled binding, its command writes the read node.
      R"({"command":{"confirm":false,"dataType":"Float","feedbackSignalId":"parameter.a",)"
      R"("holdLeaseMs":1500,"id":"parameter.a.write","mode":"write","nodeId":"ns=2;s=A",)"
      R"("offValue":false,"payload":{"type":"number"},)"
      R"("permission":"machine.command","pulseMs":300},"index":0,)"
      R"("metadata":{"decimals":2,"format":"0.00","maximum":10,"minimum":0,"unit":"mm"},)"
      R"("parameterId":"a",)"
      R"("signal":{"binding":{"dataType":"Float","nodeId":"ns=2;s=A","offset":0,"scale":2},)"
      R"("format":"0.00","history":{"enabled":false,"mode":"change","retentionDays":30},)"
      R"("id":"parameter.a","kind":"number"}},)"
      // Row 1 is empty; row 2 names the read-only b.
      R"({"index":2,"metadata":{"decimals":3},"parameterId":"b",)"
      R"("signal":{"binding":{"dataType":"Float","nodeId":"ns=2;s=B","offset":0,"scale":1},)"
      R"("history":{"enabled":false,"mode":"change","retentionDays":30},"id":"parameter.b",)"
      R"("kind":"number"}}],)"
      R"("commandId":"parameter.list.ref000001.write","id":"list.ref000001",)"
      R"("index":{"mode":"list-selection-v1"},"kind":"number","listSelection":{)"
      R"("parameterId":"sel","rows":[{"index":0,"match":{"type":"value","value":0}},)"
      R"({"index":1,"match":{"type":"value","value":1}},)"
      R"({"index":2,"match":{"type":"value","value":2}}],"version":1},)"
      R"("memberPath":"","parameterId":"list:targets/v","signalId":"parameter.list.ref000001"}],)"
      R"("version":1},"requiredFeatures":["typed-list-sources-v1"]})");
}

// A number list lowers to virtual cases. Each is a signal with an empty node id and Double data
// type, whose valueSource is the constant in the row's cell: 10 and 20.5 here. The generated
// parameter is read-only in the group Variabili. The selector expression moves as is into
// listSelection, while $speed in the widget becomes $list.ref000001.
TEST(LowerListVariableAuthoring, ExpressionOperand) {
  Lowered l = Lower(J(Module("[" + Bounded(Speed(R"("expression":"$sel + 1")")) + "]")));
  ASSERT_EQ(l.outcome, "changed");
  EXPECT_EQ(Widget(l.document, 0),
            R"({"id":"m","kind":"value","label":"M",)"
            R"("minimum":{"expression":"$list.ref000001 * 2","mode":"expression"}})");
  EXPECT_EQ(Generated(l.document),
            R"({"access":"read","dataType":"Double","group":"Variabili","id":"list.ref000001",)"
            R"("isArray":false,"kind":"number","label":"Speeds","structured":false})"
            "\n");
  EXPECT_EQ(Runtime(l.document),
            R"({"indexedReferences":{"references":[{"cases":[)"
            R"({"index":0,"signal":{"binding":{"dataType":"Double","nodeId":"","offset":0,)"
            R"("scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},)"
            R"("id":"list.ref000001.case0","kind":"number"},)"
            R"("valueSource":{"mode":"constant","value":10}},)"
            R"({"index":1,"signal":{"binding":{"dataType":"Double","nodeId":"","offset":0,)"
            R"("scale":1},"history":{"enabled":false,"mode":"change","retentionDays":30},)"
            R"("id":"list.ref000001.case1","kind":"number"},)"
            R"("valueSource":{"mode":"constant","value":20.5}}],)"
            R"("id":"list.ref000001","index":{"mode":"list-selection-v1"},"kind":"number",)"
            R"("listSelection":{"expression":"$sel + 1","rows":[)"
            R"({"index":0,"match":{"type":"value","value":0}},)"
            R"({"index":1,"match":{"minimum":1,"type":"range"}}],"version":1},)"
            R"("memberPath":"","parameterId":"list:speeds/s",)"
            R"("signalId":"parameter.list.ref000001"}],"version":1},)"
            R"("requiredFeatures":["typed-list-sources-v1"]})");
}

// A lookup in a set-variable value becomes a selector over the generated lookup.ref000001, whose
// label is Lookup and which has no isArray or structured member. Its reference has a single case
// whose valueSource reads sel with kind number added, and a single row matched by the constant
// expression true. The runtime's earlier feature "other" stays first, followed by
// typed-list-sources-v1 and nested-list-lookups-v1.
TEST(LowerListVariableAuthoring, LookupSource) {
  const std::string setter =
      R"({"id":"k","kind":"button","label":"K","events":{"click":[{"type":"set-variable",)"
      R"("target":{"mode":"parameter","parameterId":"b"},"value":{"mode":"list",)"
      R"("listId":"names","field":"t","lookup":{"mode":"parameter","parameterId":"sel"}}}]}})";
  Lowered l = Lower(J(Module("[" + setter + "]", "", R"({"requiredFeatures":["other"]})")));
  ASSERT_EQ(l.outcome, "changed");
  EXPECT_EQ(Widget(l.document, 0),
            R"({"events":{"click":[{"target":{"mode":"parameter","parameterId":"b"},)"
            R"("type":"set-variable","value":{"field":"t","listId":"names","mode":"list",)"
            R"("selector":{"mode":"parameter","parameterId":"lookup.ref000001"}}}]},)"
            R"("id":"k","kind":"button","label":"K"})");
  EXPECT_EQ(Generated(l.document),
            R"({"access":"read","dataType":"Double","group":"Variabili","id":"lookup.ref000001",)"
            R"("kind":"number","label":"Lookup"})"
            "\n");
  EXPECT_EQ(Runtime(l.document),
            R"({"indexedReferences":{"references":[{"cases":[{"index":0,)"
            R"("signal":{"binding":{"dataType":"Double","nodeId":"","offset":0,"scale":1},)"
            R"("history":{"enabled":false,"mode":"change","retentionDays":30},)"
            R"("id":"lookup.ref000001.case0","kind":"number"},)"
            R"("valueSource":{"lookup":{"kind":"number","mode":"parameter","parameterId":"sel"},)"
            R"("mode":"lookup"}}],"id":"lookup.ref000001","index":{"mode":"list-selection-v1"},)"
            R"("kind":"number","listSelection":{"expression":"true","rows":[{"index":0,)"
            R"("match":{"type":"value","value":true}}],"version":1},"memberPath":"",)"
            R"("parameterId":"lookup:lookup.ref000001","signalId":"parameter.lookup.ref000001"}],)"
            R"("version":1},"requiredFeatures":["other","typed-list-sources-v1",)"
            R"("nested-list-lookups-v1"]})");
}

// The ids of the generated parameters, or the failure.
std::string IDs(json::Value document) {
  Lowered l = Lower(std::move(document));
  // Any outcome but "changed" is returned as is, so "unchanged" and failures both show in place of
  // ids.
  if (l.outcome != "changed") return l.outcome;
  std::string out;
  const json::Array& all = listMember(Configuration(l.document), "parameters");
  // Each id is followed by a space, which is why every wanted id string ends in one.
  for (size_t i = 7; i < all.size(); ++i) out += std::string(json::TextMember(&all[i], "id")) + " ";
  return out;
}

// One counter numbers list and lookup references in the order the sources are met, and equal
// sources are lowered once. A selector must read a known, bound, non-array scalar, and indexed
// operands are refused. A list id that names no list is refused with the row-bounds message.
TEST(LowerListVariableAuthoring, NumberingSharingAndRefusals) {
  // A lookup given as the plain text x rather than a selector object still lowers, to the third
  // id.
  const std::string lookup =
      R"({"id":"k","events":{"click":[{"type":"set-variable","target":{"mode":"parameter",)"
      R"("parameterId":"b"},"value":{"mode":"list","listId":"names","field":"t","lookup":"x"}}]}})";
  // The speeds operand selected by b, differing from an expression-selected one only in its
  // selector.
  const std::string other = Speed(R"("selector":{"mode":"parameter","parameterId":"b"})");
  const std::string twoTargets = Variable(kTarget) + "," + Variable(kTarget);
  struct Case {
    std::string name, widgets, more, want;
  } cases[] = {
      {"two list references and a lookup, in key order",
       "[" + Variable(kTarget) + "," + Bounded(Speed(R"("expression":"1")")) + "," + lookup + "]",
       "", "list.ref000001 list.ref000002 lookup.ref000003 "},
      {"equal targets share one reference", "[" + twoTargets + "]", "", "list.ref000001 "},
      {"sources differing in their selector do not",
       "[" + Bounded(Speed(R"("expression":"1")")) + "," + Bounded(other) + "]", "",
       "list.ref000001 list.ref000002 "},
      {"a constant selector expression has no dependencies",
       "[" + Bounded(Speed(R"("expression":"2 > 1")")) + "]", "", "list.ref000001 "},
      {"a selector over an array",
       "[" + Bounded(Speed(R"("selector":{"mode":"parameter","parameterId":"arr"})")) + "]", "",
       "plain: list selector requires a concrete scalar: arr"},
      {"a selector expression over an unbound variable",
       "[" + Bounded(Speed(R"("expression":"$loose")")) + "]", "",
       "plain: list selector requires a concrete scalar: loose"},
      {"a selector over an unknown variable",
       "[" + Bounded(Speed(R"("selector":{"mode":"parameter","parameterId":"gone"})")) + "]", "",
       "plain: list selector requires a concrete scalar: gone"},
      {"indexed selector operands",
       "[" + Bounded(Speed(R"("expression":"1","indexedReferences":{"i":{}})")) + "]", "",
       "plain: list selector requires concrete dependencies"},
      {"an unparsable selector", "[" + Bounded(Speed(R"("expression":"1 +")")) + "]", "",
       "plain: incomplete expression"},
      {"an unknown list",
       "[" + Bounded(R"({"mode":"list","listId":"gone","field":"text","expression":"1"})") + "]",
       "", "plain: variable list requires 1..4096 rows"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case lowers a fresh document built from its widgets; `want` is the space-terminated ids
    // or the failure text.
    EXPECT_EQ(IDs(J(Module(tc.widgets, tc.more))), tc.want);
  }
  // An id the parameters already hold is skipped, by both families alike.
  json::Value used = J(Module(cases[0].widgets, cases[0].more));
  // A bare parameter is appended holding the id the first list reference would take.
  editMember(Configuration(used), "parameters")->Arr().push_back(J(R"({"id":"list.ref000001"})"));
  // The appended parameter prints first, being at index 7. The generated ids then start at 2, and
  // the lookup becomes 4 rather than 3 because both families draw on one counter.
  EXPECT_EQ(IDs(used), "list.ref000001 list.ref000002 list.ref000003 lookup.ref000004 ");
}

// A Variable list "x" whose rows hold `cells` (JSON texts), read by a variable widget.
json::Value TargetsOf(std::initializer_list<std::string> cells) {
  // The widget selects by the constant expression 1 from list x, which is appended after Module's
  // three lists with rows that have no match member.
  json::Value document = J(
      Module("[" + Variable(R"({"mode":"list","listId":"x","field":"v","expression":"1"})") + "]"));
  std::string rows;
  for (const std::string& cell : cells) {
    // Rows are joined with commas; an empty `cells` gives a list of zero rows.
    rows += std::string(rows.empty() ? "" : ",") + R"({"cells":{"v":)" + cell + "}}";
  }
  editMember(Configuration(document), "valueLists")
      ->Arr()
      .push_back(J(R"({"id":"x","columns":[{"id":"v","type":"variable"}],"rows":[)" + rows + "]}"));
  return document;
}

// `n` operands over a list of `rows` rows each, told apart by their constant selectors.
json::Value Operands(size_t n, size_t rows) {
  // The constant selector i makes each source differ from the others, so n separate references are
  // made instead of one shared.
  std::string widgets;
  for (size_t i = 0; i < n; ++i) {
    widgets += std::string(widgets.empty() ? "" : ",") +
               Bounded(R"({"mode":"list","listId":"big","field":"s","expression":")" +
                       std::to_string(i) + R"("})");
  }
  json::Value document = J(Module("[" + widgets + "]"));
  json::Value list = J(R"({"id":"big","columns":[{"id":"s","type":"number"}]})");
  json::Value& all = list.Obj().Set("rows", json::Value::NewArray(rows));
  // Every row's cell is the number 1 with no match; only the number of rows matters to the
  // budgets.
  for (size_t r = 0; r < rows; ++r) all.Arr().push_back(J(R"({"cells":{"s":1}})"));
  editMember(Configuration(document), "valueLists")->Arr().push_back(std::move(list));
  return document;
}

// The limits are 256 references, 1 to 4096 rows per list and 16384 cases in all. Four operands of
// 4096 rows fill the case budget exactly, and five of them exceed it. Target cells must be objects
// of exactly kind and id that name one bound scalar, all of one kind, and at least one cell must
// name a target.
TEST(LowerListVariableAuthoring, TargetsAndBudgets) {
  const std::string a = R"({"kind":"variable","id":"a"})";
  struct Case {
    std::string name;
    json::Value document;
    std::string want;
  } cases[] = {
      {"targets of two kinds", TargetsOf({a, R"({"kind":"variable","id":"flag"})"}),
       "plain: list targets require one compatible scalar kind"},
      {"a plain text cell", TargetsOf({a, R"("b")"}),
       "plain: variable list cells require explicit references"},
      {"a cell with a third member", TargetsOf({R"({"kind":"variable","id":"a","x":1})"}),
       "plain: variable list cells require explicit references"},
      {"an unknown target", TargetsOf({R"({"kind":"variable","id":"gone"})"}),
       "plain: list target must be a known scalar: gone"},
      {"an array target", TargetsOf({R"({"kind":"variable","id":"arr"})"}),
       "plain: list target must be a known scalar: arr"},
      {"an unbound target", TargetsOf({R"({"kind":"variable","id":"loose"})"}),
       "plain: list target missing imported binding: loose"},
      {"only empty cells", TargetsOf({"null", R"("")"}),
       "plain: variable list requires a finite target"},
      {"no rows", TargetsOf({}), "plain: variable list requires 1..4096 rows"},
      {"4096 rows", Operands(1, 4096), "list.ref000001 "},
      {"4097 rows", Operands(1, 4097), "plain: variable list requires 1..4096 rows"},
      {"four lists of 4096 rows", Operands(4, 4096),
       "list.ref000001 list.ref000002 list.ref000003 list.ref000004 "},
      {"a fifth reference of one row", Operands(5, 4096),
       "plain: variable-list case budget exceeded"},
      {"256 references", Operands(256, 1), ""},
      {"257 references", Operands(257, 1), "plain: too many variable-list targets"},
  };
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string got = IDs(std::move(tc.document));
    // An empty `want` stands for 256 generated ids, too long to spell out. Only the last id is
    // checked, with the first 80 characters of the output shown on failure.
    if (tc.want.empty()) {
      EXPECT_TRUE(got.ends_with("list.ref000256 ")) << got.substr(0, 80);
    } else {
      EXPECT_EQ(got, tc.want);
    }
  }
}

TEST(LowerListVariableAuthoring, WritableTargetsWithAndWithoutAWriteNode) {
  // flag has a write binding, so its case's command writes ns=2;s=F_W, where a's command wrote a's
  // read node. The generated parameter's label is empty and it has no group, since list x has no
  // label and flag has no group.
  Lowered l = Lower(TargetsOf({R"({"kind":"variable","id":"flag"})"}));
  ASSERT_EQ(l.outcome, "changed");
  const json::Value* reference =
      &listMember(objectMember(objectMember(objectMember(&l.document, "options"), "runtime"),
                               "indexedReferences"),
                  "references")[0];
  EXPECT_EQ(json::TextMember(reference, "commandId"), "parameter.list.ref000001.write");
  EXPECT_EQ(Compact(*objectMember(&listMember(reference, "cases")[0], "command")),
            R"({"confirm":false,"dataType":"Boolean","feedbackSignalId":"parameter.flag",)"
            R"("holdLeaseMs":1500,"id":"parameter.flag.write","mode":"write",)"
            R"("nodeId":"ns=2;s=F_W","offValue":false,"payload":{"type":"boolean"},)"
            R"("permission":"machine.command","pulseMs":300})");
  EXPECT_EQ(Generated(l.document),
            R"({"access":"read-write","dataType":"Boolean","id":"list.ref000001",)"
            R"("isArray":false,"kind":"boolean","label":"","structured":false})"
            "\n");
}

// Earlier records of every writer: a list reference, a lookup reference, a resource selection and
// an indexed reference.
constexpr char kEarlierList[] = R"({"cases":[],"id":"list.ref000001","listSelection":{}})";
// A lookup record, which the cases show surviving the clean-up of list records.
constexpr char kEarlierLookup[] = R"({"cases":[],"id":"lookup.ref000009","listSelection":{}})";
// Carries listSelection like the list records, but its cases hold resourceTarget, and the pass
// keeps it.
constexpr char kEarlierResource[] =
    R"({"cases":[{"resourceTarget":{}}],"id":"resource.ref000001","listSelection":{}})";
// Has no listSelection; kept through every case.
constexpr char kEarlierIndexed[] = R"({"cases":[],"id":"indexed.ref000001"})";

// The extra member shows whether the pass keeps members of the table that it does not set itself.
std::string Table(const std::string& references, const std::string& features) {
  return R"({"indexedReferences":{"extra":true,"references":[)" + references +
         R"(],"version":1},"requiredFeatures":)" + features + "}";
}

// Earlier list references are removed even when nothing new is lowered, while lookup, resource and
// indexed records stay. The table and typed-list-sources-v1 go only together with the last list
// selection. When a new reference is written, the wanted table has no extra member, and the new
// record follows the kept ones. A runtime that is not an object fails the pass and is left as it
// was.
TEST(LowerListVariableAuthoring, EarlierReferences) {
  const std::string none = "[]";
  const std::string operand = "[" + Bounded(Speed(R"("expression":"1")")) + "]";
  const std::string features = R"(["typed-list-sources-v1","other"])";
  struct Case {
    std::string name, widgets, runtime, outcome, want;
  } cases[] = {
      {"no configuration: nothing happens", "", R"({"x":1})", "unchanged", R"({"x":1})"},
      {"nothing to lower and nothing earlier", none, "", "unchanged", "none"},
      {"the earlier list reference goes, the lookup keeps the feature", none,
       Table(std::string(kEarlierList) + "," + kEarlierLookup, features), "changed",
       R"({"indexedReferences":{"extra":true,"references":[)" + std::string(kEarlierLookup) +
           R"(],"version":1},"requiredFeatures":["typed-list-sources-v1","other"]})"},
      {"with the last list selection go the table and the feature", none,
       Table(kEarlierList, R"(["typed-list-sources-v1"])"), "changed", "{}"},
      {"other writers' references stay through the clean-up", none,
       Table(std::string(kEarlierList) + "," + kEarlierResource + "," + kEarlierIndexed, features),
       "changed",
       R"({"indexedReferences":{"extra":true,"references":[)" + std::string(kEarlierResource) +
           "," + kEarlierIndexed +
           R"(],"version":1},"requiredFeatures":["typed-list-sources-v1","other"]})"},
      {"nothing dropped: nothing changed", none, Table(kEarlierIndexed, features), "unchanged",
       Table(kEarlierIndexed, features)},
      {"a new reference replaces the earlier one of its id", operand,
       Table(std::string(kEarlierList) + "," + kEarlierLookup + "," + kEarlierResource + "," +
                 kEarlierIndexed,
             R"(["other"])"),
       "changed",
       R"({"indexedReferences":{"references":[)" + std::string(kEarlierLookup) + "," +
           kEarlierResource + "," + kEarlierIndexed +
           R"(,"list.ref000001"],"version":1},"requiredFeatures":["other","typed-list-sources-v1"]})"},
      {"an unusable runtime", operand, "[]", "plain: options.runtime must be an object", "[]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = J(Module(tc.widgets.empty() ? "[]" : tc.widgets, "", tc.runtime));
    // An empty widgets text stands for a document without configuration, where the pass leaves
    // even an odd runtime alone.
    if (tc.widgets.empty()) editMember(&document, "options")->Obj().Erase("configuration");
    Lowered l = Lower(std::move(document));
    EXPECT_EQ(l.outcome, tc.outcome);
    // The new reference itself is shown by its id.
    json::Value* references = editMember(
        editMember(editMember(editMember(&l.document, "options"), "runtime"), "indexedReferences"),
        "references");
    if (references != nullptr && references->IsArray()) {
      for (json::Value& r : references->Arr()) {
        // Only a generated record carries kind here; the earlier list.ref000001 has none, so it
        // would still print in full if it were left behind.
        if (json::TextMember(&r, "id") == "list.ref000001" && r.Find("kind") != nullptr) {
          r = json::Value::String("list.ref000001");
        }
      }
    }
    EXPECT_EQ(Runtime(l.document), tc.want);
  }
}

// Lowering a document again with the table of its first lowering gives the same table.
TEST(LowerListVariableAuthoring, RelowerReplacesTheEarlierRecords) {
  const std::string widgets =
      "[" + Variable(kTarget) + "," +
      Bounded(Speed(R"("lookup":{"mode":"parameter","parameterId":"sel"})")) + "]";
  // One list target and one lookup, so the first table holds both record families and both
  // features.
  Lowered first = Lower(J(Module(widgets)));
  ASSERT_EQ(first.outcome, "changed");
  const std::string table = Runtime(first.document);
  // The first table is passed back as options.runtime, so all its records count as earlier ones
  // for the second run to replace.
  Lowered again = Lower(J(Module(widgets, "", table)));
  ASSERT_EQ(again.outcome, "changed");
  EXPECT_EQ(Runtime(again.document), table);
  // Both features are present after the first run, in this order.
  EXPECT_NE(table.find(R"("requiredFeatures":["typed-list-sources-v1","nested-list-lookups-v1"])"),
            std::string::npos);
}

}  // namespace
}  // namespace authoring
