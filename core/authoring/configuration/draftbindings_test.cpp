/*
 * Table tests for the draft binding resolvers: Local slot declarations, variables bound through
 * chains of component inputs, Local slot references, the constancy of indexed sources, and the
 * target rules of widget input bindings. Each case turns its result into text with Outcome or
 * json::Write, so successes and failure messages compare as strings. Input scopes are built from
 * JSON definitions, and the resolvers follow each entry's "default" unless BoundID or Local is set
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/authoring/configuration/draftreferences.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// The owner defaults to "w1" and the path is ["cv"], which is why failures read "authoring [cv]:
// …".
std::string Declared(std::string_view variable, std::string_view owner = "w1") {
  return Outcome(draftLocalDeclaration(J(variable), owner, Segments{"cv"}));
}

TEST(DraftLocalDeclaration, SlotRecordsAndTheirFaults) {
  // Exactly kMaxLocalText units of plain text, one UTF-16 unit per character.
  const std::string bmp(10000, 'a');
  std::string astral;
  // Each repeated four-byte UTF-8 sequence counts as a surrogate pair, so 5000 of them make
  // exactly 10000 UTF-16 units, and one more goes over the limit.
  for (int i = 0; i < 5000; ++i) astral += "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string variable;
    std::string want;
  } cases[] = {
      {"number without default", R"({"id":"speed","type":"number"})",
       R"({"initialValue":0,"slotId":"[\"w1\",\"speed\"]","type":"number"})"},
      {"constant default", R"({"id":"s","type":"number","default":{"mode":"constant","value":5}})",
       R"({"initialValue":5,"slotId":"[\"w1\",\"s\"]","type":"number"})"},
      {"string zero", R"({"id":"s","type":"string","default":null})",
       R"({"initialValue":"","slotId":"[\"w1\",\"s\"]","type":"string"})"},
      {"boolean zero", R"({"id":"s","type":"boolean"})",
       R"({"initialValue":false,"slotId":"[\"w1\",\"s\"]","type":"boolean"})"},
      {"text default for a number", R"({"id":"s","type":"number","default":"5"})",
       "authoring [cv]: Local initial value has an incompatible scalar type"},
      {"parameter default", R"({"id":"s","type":"number","default":{"mode":"parameter"}})",
       "authoring [cv]: Local initial values must be constant"},
      {"typed", R"({"id":"s","type":"number","typeId":"t"})",
       "authoring [cv]: Local requires a stable declaration id and a scalar type"},
      {"array", R"({"id":"s","type":"number","isArray":true})",
       "authoring [cv]: Local requires a stable declaration id and a scalar type"},
      {"colour", R"({"id":"s","type":"color"})",
       "authoring [cv]: Local requires a stable declaration id and a scalar type"},
      {"no id", R"({"type":"number"})",
       "authoring [cv]: Local requires a stable declaration id and a scalar type"},
      {"10000 units", R"({"id":"s","type":"string","default":")" + bmp + "\"}", "ok"},
      {"10001 units", R"({"id":"s","type":"string","default":")" + bmp + "a\"}",
       "authoring [cv]: Local initial value has an incompatible scalar type"},
      {"5000 pairs", R"({"id":"s","type":"string","default":")" + astral + "\"}", "ok"},
      {"5001 pairs", R"({"id":"s","type":"string","default":")" + astral + "\xF0\x9F\x98\x80\"}",
       "authoring [cv]: Local initial value has an incompatible scalar type"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string got = Declared(tc.variable);
    // Successful long-text cases are checked only by the prefix of the record.
    if (tc.want == "ok") {
      EXPECT_EQ(got.substr(0, 16), R"({"initialValue":)");
    } else {
      EXPECT_EQ(got, tc.want);
    }
  }
  // The slot id is written with HTML escaping.
  EXPECT_EQ(Declared(R"({"id":"a<b","type":"boolean"})", "w&1"),
            R"({"initialValue":false,"slotId":"[\"w\\u00261\",\"a\\u003cb\"]","type":"boolean"})");
}

// Entries get only a definition; BoundID and Local stay empty, so resolution always goes through
// the definition's default.
inputScope Scope(std::initializer_list<std::pair<const char*, const char*>> entries) {
  inputScope scope;
  for (const auto& [name, definition] : entries) scope[name] = scopeEntry{J(definition), {}, {}};
  return scope;
}

// The empty `visiting` set after each call shows that every emplace was matched by an erase,
// including on recursive and unknown failures.
std::string Bound(std::string_view value, const inputScope* scope) {
  visitingSet visiting;
  json::Value v = J(value);
  auto got = draftBoundVariable(&v, scope, visiting);
  EXPECT_TRUE(visiting.empty());
  return got ? *got : Outcome(got);
}

TEST(DraftBoundVariable, FollowsInputsThroughTheScope) {
  inputScope scope = Scope({
      {"a", R"({"name":"a","default":{"mode":"input","name":"b"}})"},
      {"b", R"({"name":"b","default":{"mode":"input","name":"a"}})"},
      {"m", R"({"name":"m","default":{"kind":"variable","id":"motor"}})"},
      {"p", R"({"name":"p","default":{"mode":"parameter","parameterId":"level"}})"},
  });
  // operator[] creates an entry with an empty definition whose BoundID answers directly;
  // "[2].speed" then becomes "motor.2.speed".
  scope["bound"].BoundID = "motor";
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {
      {R"({"kind":"variable","id":"v"})", "v"},
      {R"({"kind":"page","id":"v"})", ""},
      {R"({"kind":"variable","id":5})", ""},
      {R"({"mode":"parameter","parameterId":"x"})", "x"},
      {R"({"mode":"input","name":"bound","member":"[2].speed"})", "motor.2.speed"},
      {R"({"mode":"input","name":"m","member":"limit"})", "motor.limit"},
      {R"({"mode":"input","name":"p"})", "level"},
      {R"({"mode":"input","name":"a"})", "authoring []: Recursive component input a"},
      {R"({"mode":"input","name":"zz"})", "authoring []: Unknown component input zz"},
      {R"({"mode":"constant","value":1})", ""},
      {"3", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    EXPECT_EQ(Bound(tc.value, &scope), tc.want);
  }
  // With no scope at all, every input name is unknown.
  EXPECT_EQ(Bound(R"({"mode":"input","name":"m"})", nullptr),
            "authoring []: Unknown component input m");
}

TEST(DraftLocalReference, FollowsInputsToTheirSlot) {
  inputScope scope = Scope({
      {"a", R"({"name":"a","default":{"mode":"input","name":"b"}})"},
      {"b", R"({"name":"b","default":{"mode":"local","slotId":"x","type":"number"}})"},
      {"c", R"({"name":"c","default":{"mode":"input","name":"c"}})"},
  });
  // An entry whose Local is set returns that object as is, without being followed.
  scope["d"].Local = J(R"({"slotId":"d"})");
  auto local = [&](std::string_view value) {
    visitingSet visiting;
    json::Value v = J(value);
    auto got = draftLocalReference(&v, &scope, visiting);
    if (!got) return Outcome(got);
    // "none" marks a value that is not a slot reference, as opposed to an error.
    return *got ? *json::Write(**got) : std::string("none");
  };
  EXPECT_EQ(local(R"({"mode":"input","name":"a"})"),
            R"({"mode":"local","slotId":"x","type":"number"})");
  EXPECT_EQ(local(R"({"mode":"input","name":"d"})"), R"({"slotId":"d"})");
  EXPECT_EQ(local(R"({"mode":"input","name":"c"})"), "authoring []: Recursive component input c");
  EXPECT_EQ(local(R"({"mode":"parameter","parameterId":"x"})"), "none");
  EXPECT_EQ(local(R"("text")"), "none");
}

TEST(DraftIndexedSourceConstant, IndexesOfBothModes) {
  struct Case {
    const char* source;
    std::string want;
  } cases[] = {
      {R"({"mode":"indexed-parameter","index":2})", "true"},
      {R"({"mode":"indexed-parameter","index":{"mode":"constant","value":1}})", "true"},
      {R"({"mode":"indexed-parameter","index":{"mode":"expression","expression":"1+2"}})", "true"},
      {R"({"mode":"indexed-parameter","index":{"mode":"expression","expression":"$v+1"}})",
       "false"},
      {R"({"mode":"indexed-parameter","index":{"mode":"parameter","parameterId":"v"}})", "false"},
      {R"({"mode":"indexed-parameter","index":{"mode":"expression","expression":"1/0"}})",
       "authoring []: Indexed reference has an invalid constant index"},
      {R"({"mode":"indexed-path","path":[{"kind":"member","name":"a"},{"kind":"index","index":1}]})",
       "true"},
      {R"({"mode":"indexed-path","path":[{"kind":"index","index":1},{"kind":"index","index":"x"}]})",
       "false"},
      {R"({"mode":"indexed-path"})", "true"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.source);
    auto got = draftIndexedSourceConstant(J(tc.source));
    EXPECT_EQ(got ? (*got ? "true" : "false") : Outcome(got), tc.want);
  }
}

// A document whose configuration declares: speed (number, read-write), level (number, read),
// flag (boolean, read-write), flagRO (boolean, read) and motor (structured).
json::Value Document() {
  return J(R"({"options":{"configuration":{"parameters":[
    {"id":"speed","kind":"number","access":"read-write","dataType":"Float"},
    {"id":"level","kind":"number","access":"read","dataType":"Float"},
    {"id":"flag","kind":"boolean","access":"read-write","dataType":"Boolean"},
    {"id":"flagRO","kind":"boolean","access":"read","dataType":"Boolean"},
    {"id":"name","kind":"text","access":"read-write","dataType":"String"}]}}})");
}

TEST(DraftReferenceCheckBinding, TargetsOfInputBindings) {
  json::Value document = Document();
  validationContext context;
  // The check sees the expanded parameters of the document's configuration and records missing
  // variables in `context`.
  draftReferenceCheck check(
      document,
      expandedParametersWithMetadataIdentity(
          *objectMember(objectMember(&document, "options"), "configuration"), false, {}),
      &context);
  // "gauge" is one of the five function templates whose targets must be numeric scalars; a "text"
  // widget is exempt from that rule.
  const char* gauge = R"({"kind":"function","block":{"template":"gauge"}})";
  const char* label = R"({"kind":"text"})";
  struct Case {
    const char* widget;
    const char* property;
    const char* binding;
    std::string want;
  } cases[] = {
      {gauge, "block.parameterId", R"({"kind":"variable","id":"speed"})", "ok"},
      {gauge, "block.parameterId", R"({"kind":"variable","id":"flag"})",
       "authoring [b]: Component target requires a numeric catalog leaf"},
      {label, "block.parameterId", R"({"kind":"variable","id":"flag"})", "ok"},
      {gauge, "block.variables.setpoint", R"({"kind":"variable","id":"level"})",
       "authoring [b]: Component setpoint requires a writable catalog leaf"},
      {label, "block.commandSource", R"({"kind":"variable","id":"flagRO"})",
       "authoring [b]: Component button target requires a writable Boolean leaf"},
      {label, "block.commandSource", R"({"kind":"variable","id":"flag"})", "ok"},
      {label, "block.commandSource", R"({"kind":"variable","id":"ghost"})", "ok"},
      {label, "text", R"({"mode":"input","name":"nope"})",
       "authoring [b]: Unknown component input nope"},
      {label, "text", R"({"mode":"constant","value":"x"})", "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.property) + " " + tc.binding);
    pathStack path;
    path.push("b");
    json::Value binding = J(tc.binding);
    // A null scope makes any input binding fail as unknown at the pushed path "b".
    EXPECT_EQ(Outcome(check.binding(J(tc.widget), tc.property, &binding, path, nullptr)), tc.want);
  }
  // Only the "ghost" case adds a diagnostic; every other failure is returned rather than recorded.
  ASSERT_EQ(context.diagnostics.size(), 1u);
  EXPECT_EQ(context.diagnostics[0].Error(), "authoring [b]: Unknown variable reference ghost");
}

}  // namespace
}  // namespace authoring
