#include "core/authoring/composition/variablebindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// motor is bound to ns=2;s=M for reading and ns=2;s=M_W for writing.
json::Value Document(std::string_view more = "") {
  // `more` is spliced after variableMemberNodes and before the braces that close
  // configurationBuilder, privateOptions and the root, so any extra builder members must begin
  // with a comma. Parameter "motor" is listed twice, the second time as Internal, and "unbound"
  // has no field binding; the cases below rely on both.
  return J(std::string(R"({"options": {"configuration": {"parameters": [
      {"id": "motor"}, {"id": "motor", "source": "internal"}, {"id": "tmp", "source": "internal"},
      {"id": "numeric"}, {"id": "quoted"}, {"id": "loop"}, {"id": "same"}, {"id": "unbound"}]}},
    "privateOptions": {"configurationBuilder": {
      "fieldBindings": {
        "motor": {"read": {"nodeId": "ns=2;s=M"}, "write": {"nodeId": "ns=2;s=M_W"}},
        "tmp": {"read": {"nodeId": "ns=2;s=T"}},
        "numeric": {"read": {"nodeId": "ns=2;i=77"}},
        "quoted": {"read": {"nodeId": "ns=3;s=\"Drive\""}},
        "loop": {"read": {"nodeId": "variable://motor"}},
        "same": {"read": {"nodeId": "ns=2;s=S"}, "write": {"nodeId": "ns=2;s=S"}}},
      "variableMemberNodes": {
        "motor": {"speed": {"nodeId": "ns=5;s=Alias", "writable": true}},
        "same": {"a": {"nodeId": "ns=5;s=A"},
                 "b": {"nodeId": "ns=5;s=B", "writeNodeId": "  ns=5;s=B_W "},
                 "c": {"nodeId": "ns=5;s=C", "writeNodeId": "   "}}})") +
           std::string(more) + "}}}");
}

// Success yields the address itself, which may be empty. A failure carrying an Issue prints its
// Error text with Code and VariableID, and any other failure is prefixed "plain: ", so each
// expected string also says which kind of failure happened.
std::string Resolved(const json::Value& document, std::string_view text, bool write) {
  base::Result<std::string> r = resolveVariableNode(document, text, write);
  if (r) return *r;
  const Issue* issue = IssueOf(r.error());
  if (issue == nullptr) return "plain: " + r.error().message;
  return issue->Error() + " code=" + issue->Code + " variableId=" + issue->VariableID;
}

// Each text is resolved once for reading and once for writing. An expected empty string is a
// success with an empty address, meaning the reference could not be composed. Texts with no
// variable id, with another scheme spelling or with no scheme pass through unchanged, and only the
// member up to a second '#' is appended.
TEST(ResolveVariableNode, ResolvesReferencesThroughTheBuilder) {
  const json::Value document = Document();
  // Addresses with a numeric identifier (i=77) accept only a bare index such as [4]. A quoted
  // string identifier gets each named member quoted, while indexes stay bare.
  struct Case {
    const char* text;
    const char* read;
    const char* write;
  } cases[] = {
      {"variable://", "variable://", "variable://"},
      {"variable://#speed", "variable://#speed", "variable://#speed"},
      {"Variable://motor", "Variable://motor", "Variable://motor"},
      {"ns=2;s=Plain", "ns=2;s=Plain", "ns=2;s=Plain"},
      // The first variable of an id counts: the Internal "motor" after it is never seen.
      {"variable://motor", "ns=2;s=M", "ns=2;s=M_W"},
      {"variable://motor#", "ns=2;s=M", "ns=2;s=M_W"},
      {"variable://motor#a#b", "ns=2;s=M.a", "ns=2;s=M_W.a"},
      {"variable://tmp", "", ""},
      {"variable://tmp#x", "", ""},
      {"variable://motor#speed", "ns=5;s=Alias", "ns=2;s=M_W.speed"},
      {"variable://numeric#[4]", "ns=2;i=77[4]", "ns=2;i=77[4]"},
      {"variable://numeric#[4].x", "", ""},
      {"variable://numeric#x", "", ""},
      {"variable://motor#[2].drive[1].speed", "ns=2;s=M[2].drive[1].speed",
       "ns=2;s=M_W[2].drive[1].speed"},
      {"variable://quoted#drive[1].speed", "ns=3;s=\"Drive\".\"drive\"[1].\"speed\"",
       "ns=3;s=\"Drive\".\"drive\"[1].\"speed\""},
      {"variable://unbound#x", "", ""},
      {"variable://unbound", "", ""},
      {"variable://loop", "plain: variable loop root must be an OPC UA address",
       "plain: variable loop root must be an OPC UA address"},
      {"variable://ghost#x",
       "authoring []: Unknown variable reference ghost code=missing-variable-reference "
       "variableId=ghost",
       "authoring []: Unknown variable reference ghost code=missing-variable-reference "
       "variableId=ghost"},
      // Members that would change which node an address names cannot be appended.
      {"variable://motor#a;s=Other", "", ""},
      {"variable://motor#a\"b", "", ""},
      {"variable://quoted#x\".\"y", "", ""},
      // An alias of a variable written where it is read; its own write address wins.
      {"variable://same#a", "ns=5;s=A", "ns=5;s=A"},
      {"variable://same#b", "ns=5;s=B", "ns=5;s=B_W"},
      {"variable://same#c", "ns=5;s=C", "ns=5;s=C"},
  };
  // SCOPED_TRACE tags every failure inside the loop with its input text, since all cases share one
  // body.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(Resolved(document, tc.text, false), tc.read);
    EXPECT_EQ(Resolved(document, tc.text, true), tc.write);
  }
}

// Variable v has only a read address. Writing member a falls back to a's own read node, b uses its
// writeNodeId, and c, which has no alias entry, is composed from the read address V.
TEST(ResolveVariableNode, AliasOfAVariableWithoutWriteAddress) {
  // Without a write address of the variable, a write goes through the alias, to its own write
  // address when it has one.
  const json::Value document = J(R"({"options": {"configuration": {"parameters": [{"id": "v"}]}},
    "privateOptions": {"configurationBuilder": {
      "fieldBindings": {"v": {"read": {"nodeId": "ns=2;s=V"}}},
      "variableMemberNodes": {"v": {"a": {"nodeId": "ns=2;s=A"},
                                    "b": {"nodeId": "ns=2;s=B", "writeNodeId": "ns=2;s=B_W"}}}}}})");
  EXPECT_EQ(Resolved(document, "variable://v#a", true), "ns=2;s=A");
  EXPECT_EQ(Resolved(document, "variable://v#b", true), "ns=2;s=B_W");
  EXPECT_EQ(Resolved(document, "variable://v#b", false), "ns=2;s=B");
  EXPECT_EQ(Resolved(document, "variable://v#c", true), "ns=2;s=V.c");
}

// Both parts are trimmed and leading dots dropped. Numeric (i=) or empty bases give an empty
// result, as do empty or all-dot members and members holding ';' or '"'. On variable references
// the member is joined after '#', or after '.' once a member exists. On quoted bases each dotted
// segment is quoted while bracketed indexes stay bare: in "a..[3]" the empty segment vanishes and
// "[3]" becomes a quoted name.
TEST(AppendMember, ComposesOnlyWhatTheAddressSyntaxCarries) {
  struct Case {
    const char* base;
    const char* member;
    const char* want;
  } cases[] = {
      {"ns=2;s=M", "speed", "ns=2;s=M.speed"},
      {"  ns=2;s=M ", " ..speed ", "ns=2;s=M.speed"},
      {"s=M", "a.b", "s=M.a.b"},
      {"ns=2;i=5", "speed", ""},
      {"ns=2;s=M", "", ""},
      {"", "speed", ""},
      {"ns=2;s=M", "...", ""},
      {"variable://motor", "speed", "variable://motor#speed"},
      {"variable://motor#a", "speed", "variable://motor#a.speed"},
      {"variable://motor", "", ""},
      {"ns=2;s=\"M\"", "drive[1][2].speed", "ns=2;s=\"M\".\"drive\"[1][2].\"speed\""},
      {"ns=2;s=\"M\"", "a..[3]", "ns=2;s=\"M\".\"a\".\"[3]\""},
      {"ns=2;s=M", "a;s=B", ""},
      {"ns=2;s=M", "a\"", ""},
      {"ns=2;s=\"M\"", "a\".\"b", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.base) + " + " + tc.member);
    EXPECT_EQ(appendMember(tc.base, tc.member), tc.want);
  }
}

// Indexes arrive as parsed JSON. Integer-valued numbers are accepted whatever their spelling (3.0,
// 1e2, -0) and written as plain digits, 1e21 in full. Fractions, negatives, strings, null, 1e400
// and a missing index give an empty result, as do numeric or blank bases.
TEST(AppendArray, TakesOnlyWholeNonNegativeNumbers) {
  struct Case {
    const char* base;
    const char* index;  // JSON
    const char* want;
  } cases[] = {
      {"ns=2;s=A", "3", "ns=2;s=A[3]"},
      {" ns=2;s=A ", "3.0", "ns=2;s=A[3]"},
      {"ns=2;s=A", "1e2", "ns=2;s=A[100]"},
      {"ns=2;s=A", "0", "ns=2;s=A[0]"},
      {"ns=2;s=A", "-0", "ns=2;s=A[0]"},
      {"ns=2;s=A", "1e21", "ns=2;s=A[1000000000000000000000]"},
      {"ns=2;s=A", "2.5", ""},
      {"ns=2;s=A", "-1", ""},
      {"ns=2;s=A", "\"2\"", ""},
      {"ns=2;s=A", "null", ""},
      {"ns=2;s=A", "1e400", ""},
      {"ns=2;i=7", "1", ""},
      {"  ", "1", ""},
      {"variable://a#b", "3", "variable://a#b[3]"},
      {"variable://motor", "2", "variable://motor#[2]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.base) + " [" + tc.index + "]");
    const json::Value index = J(tc.index);
    EXPECT_EQ(appendArray(tc.base, &index), tc.want);
  }
  EXPECT_EQ(appendArray("ns=2;s=A", nullptr), "");
}

// An empty write object takes its node from the read reference resolved for writing (M_W), and an
// empty read object gains an empty nodeId. Other keys such as scale and dataType are kept, and
// bindings without references come back as they were. An unknown reference fails with the Issue's
// text as Outcome renders it.
TEST(ResolveFieldBinding, WriteSideFallsBackToTheReadReference) {
  const json::Value document = Document();
  struct Case {
    const char* binding;
    const char* want;
  } cases[] = {
      {R"({"read": {"nodeId": "variable://motor", "scale": 2}, "write": {}})",
       R"({"read":{"nodeId":"ns=2;s=M","scale":2},"write":{"nodeId":"ns=2;s=M_W"}})"},
      {R"({"read": {}, "write": {"nodeId": "variable://motor#speed", "dataType": "Float"}})",
       R"({"read":{"nodeId":""},"write":{"dataType":"Float","nodeId":"ns=2;s=M_W.speed"}})"},
      {R"({"write": {"nodeId": "ns=1;s=Direct"}})", R"({"write":{"nodeId":"ns=1;s=Direct"}})"},
      {R"({"other": 1})", R"({"other":1})"},
      {R"({"read": {"nodeId": "variable://ghost"}})",
       "authoring []: Unknown variable reference ghost"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.binding);
    const json::Value binding = J(tc.binding);
    const std::string before = Compact(binding);
    EXPECT_EQ(Outcome(resolveFieldBinding(document, binding)), tc.want);
    // The input binding must be identical afterwards; the resolved binding is a separate value.
    EXPECT_EQ(Compact(binding), before);
  }
}

// Every binding family is resolved. Recipe entry a gains memberAliases from motor's
// variableMemberAliases and its writeNodeId resolves for writing, b uses motor's alias node for
// speed, and a logger member x is appended to motor's read address.
TEST(ResolvedBuilder, ResolvesEveryReferenceAndNormalises) {
  const json::Value document = Document();
  const json::Value builder = J(R"({
    "fieldBindings": {"f": {"read": {"nodeId": "variable://motor"}, "write": {}}},
    "loggerBindings": {"l": {"nodeId": "variable://motor#x"}},
    "recipeBindings": {"r": {
        "a": {"nodeId": "variable://motor", "writeNodeId": "variable://motor"},
        "b": {"nodeId": "variable://motor#speed"},
        "c": {"nodeId": "variable://same"}}},
    "variableMemberAliases": {"motor": {"speed": "Speed"}},
    "axisBindings": {"x": {"roles": {"r": {"write": {"deep": ["variable://motor"]}}}}}})");
  const std::string before = Compact(builder);
  base::Result<json::Value> out = resolvedBuilder(document, builder);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(Compact(builder), before);
  const json::Value* recipe = json::MemberOf(json::MemberOf(&*out, "recipeBindings"), "r");
  EXPECT_EQ(
      Compact(*recipe),
      R"({"a":{"memberAliases":{"speed":"Speed"},"nodeId":"ns=2;s=M","writeNodeId":"ns=2;s=M_W"},)"
      R"("b":{"nodeId":"ns=5;s=Alias"},"c":{"nodeId":"ns=2;s=S"}})");
  EXPECT_EQ(Compact(*json::MemberOf(&*out, "fieldBindings")),
            R"({"f":{"read":{"nodeId":"ns=2;s=M"},"write":{"nodeId":"ns=2;s=M_W"}}})");
  EXPECT_EQ(Compact(*json::MemberOf(&*out, "loggerBindings")), R"({"l":{"nodeId":"ns=2;s=M.x"}})");
  // Everything below a "write" key is resolved for writing.
  EXPECT_EQ(Compact(*json::MemberOf(&*out, "axisBindings")),
            R"({"x":{"roles":{"r":{"write":{"deep":["ns=2;s=M_W"]}}}}})");
}

// The loop failure in fieldBindings is reported ahead of both loggerBindings failures. Among the
// loggers, "a" (early) wins over "z" (late) although it is written after it, so keys are visited
// in sorted order.
TEST(ResolvedBuilder, ReportsTheFirstFailureInKeyOrder) {
  const json::Value document = Document();
  const json::Value builder = J(R"({
    "loggerBindings": {"z": {"nodeId": "variable://late"}, "a": {"nodeId": "variable://early"}},
    "fieldBindings": {"b": {"read": {"nodeId": "variable://loop"}}}})");
  const std::string before = Compact(builder);
  EXPECT_EQ(Outcome(resolvedBuilder(document, builder)),
            "plain: variable loop root must be an OPC UA address");
  json::Value loggersOnly = J(R"({
    "loggerBindings": {"z": {"nodeId": "variable://late"}, "a": {"nodeId": "variable://early"}}})");
  EXPECT_EQ(Outcome(resolvedBuilder(document, loggersOnly)),
            "authoring []: Unknown variable reference early");
  EXPECT_EQ(Compact(builder), before);
  // The contract's refusal comes back unchanged.
  EXPECT_FALSE(resolvedBuilder(document, J(R"({"managedSignalIds": 5})")));
}

// Covers an array, a read-only array, a structured variable and a structured array of type T, and
// an Internal array. Layout widgets name the elements arr.3, ro.0, line.1.speed and line.1.state,
// and pump's limits[2] member has its own non-writable node.
json::Value CatalogDocument() {
  return J(R"({"options": {"configuration": {
      "parameters": [
        {"id": "arr", "isArray": true, "dataType": "Int16", "access": "read-write"},
        {"id": "ro", "isArray": true, "dataType": "Int16", "access": "read"},
        {"id": "pump", "structured": true, "typeId": "T", "access": "read-write"},
        {"id": "line", "structured": true, "isArray": true, "typeId": "T",
         "access": "read-write"},
        {"id": "tmp", "source": "internal", "isArray": true, "dataType": "Int16"}],
      "variableTypes": [{"id": "T", "members": [
        {"path": "speed", "dataType": "Float"},
        {"path": "state", "dataType": "Boolean", "writable": false},
        {"path": "limits[2]", "dataType": "Int32"},
        {"path": "raw", "dataType": "Int16", "isArray": true},
        {"path": "untyped"}]}],
      "layoutPages": [{"tabs": [{"sections": [{"widgets": [
        {"kind": "variable", "parameterId": "arr.3"},
        {"kind": "variable", "parameterId": "ro.0"},
        {"kind": "variable", "parameterId": "line.1.speed"},
        {"kind": "variable", "parameterId": "line.1.state"}]}]}]}]}},
    "privateOptions": {"configurationBuilder": {
      "fieldBindings": {
        "arr": {"read": {"nodeId": "ns=2;s=Arr"}},
        "ro": {"read": {"nodeId": "ns=2;s=Ro"}},
        "pump": {"read": {"nodeId": "ns=2;s=P"}, "write": {"nodeId": "ns=2;s=P_W"}},
        "line": {"read": {"nodeId": "ns=2;s=L"}}},
      "variableMemberNodes": {"pump": {"limits[2]": {"nodeId": "ns=2;s=Lim", "writable": false}}}}}})");
}

// The stale arr.3 entry is replaced and the unrelated keep entry survives. Read sides carry offset
// 0 and scale 1, and write sides appear only for writable members of read-write variables, so
// ro.0, each state member and pump.limits.2 are read-only. Member keys write indexes as dots, and
// raw, untyped, the Internal tmp and the requested "arr.07" get no binding.
TEST(ExpandVariableBindings, BindsElementsAndMembers) {
  const json::Value document = CatalogDocument();
  json::Value builder = J(R"({"fieldBindings": {"arr.3": {"old": true}, "keep": {}}})");
  ASSERT_TRUE(expandVariableBindings(document, builder, {"arr.07"}));
  EXPECT_EQ(
      Compact(*builder.Find("fieldBindings")),
      R"({"arr.3":{"read":{"dataType":"Int16","nodeId":"ns=2;s=Arr[3]","offset":0,"scale":1},)"
      R"("write":{"dataType":"Int16","nodeId":"ns=2;s=Arr[3]"}},"keep":{},)"
      R"("line.1.speed":{"read":{"dataType":"Float","nodeId":"ns=2;s=L[1].speed","offset":0,"scale":1},)"
      R"("write":{"dataType":"Float","nodeId":"ns=2;s=L[1].speed"}},)"
      R"("line.1.state":{"read":{"dataType":"Boolean","nodeId":"ns=2;s=L[1].state","offset":0,"scale":1}},)"
      R"("pump.limits.2":{"read":{"dataType":"Int32","nodeId":"ns=2;s=Lim","offset":0,"scale":1}},)"
      R"("pump.speed":{"read":{"dataType":"Float","nodeId":"ns=2;s=P.speed","offset":0,"scale":1},)"
      R"("write":{"dataType":"Float","nodeId":"ns=2;s=P_W.speed"}},)"
      R"("pump.state":{"read":{"dataType":"Boolean","nodeId":"ns=2;s=P.state","offset":0,"scale":1}},)"
      R"("ro.0":{"read":{"dataType":"Int16","nodeId":"ns=2;s=Ro[0]","offset":0,"scale":1}}})");
}

// Pump's read address is made a variable reference, which expansion refuses. arr.3, from a
// variable declared before pump, stays in the builder, while line.1.speed, from one declared after
// it, is absent; bindings are written as they are built and not rolled back.
TEST(ExpandVariableBindings, StopsAtTheFirstFailureKeepingEarlierBindings) {
  json::Value document = CatalogDocument();
  // editMember gives mutable access down to the document's fieldBindings so that one binding can
  // be replaced in place.
  json::Value* bindings = editMember(
      editMember(editMember(&document, "privateOptions"), "configurationBuilder"), "fieldBindings");
  bindings->Obj().Set("pump", J(R"({"read": {"nodeId": "variable://arr"}})"));
  json::Value builder = J("{}");
  EXPECT_EQ(Outcome(expandVariableBindings(document, builder, {})),
            "plain: variable pump root must be an OPC UA address");
  const json::Value* stored = builder.Find("fieldBindings");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored->Find("arr.3"), nullptr);
  EXPECT_EQ(stored->Find("line.1.speed"), nullptr);
}

}  // namespace
}  // namespace authoring
