/*
 * Tests for decoding the authoring contract: which malformed texts the decoder refuses and with
 * what message, which node loops it refuses and which recursion it still accepts, and what the
 * invariant checker reports on the built-in contract and on broken fixtures. Further cases check
 * the decoded roots, tables and nodes, that a draft copy shares the decoded document, and that
 * onceContract decodes once across threads and keeps a failure. Most cases build contract text
 * with the Fixture builder and then compare either an error message or the Outcome text of a
 * parse.
 */
#include "core/authoring/engine/contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/authoring/engine/builtin.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/internal/contract_invariants.h"
#include "core/authoring/testing/contract_fixture.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::InvariantViolations;
using testing::J;
using testing::Outcome;
using testsupport::FailsWith;
using testsupport::IsOk;

// Reduces a decode to one string: "loaded" on success, otherwise the error message. This lets
// tables of cases compare plain texts.
std::string LoadError(const std::string& text) {
  auto c = decodeContract(text);
  return c ? "loaded" : c.error().message;
}

// A small contract that loads, as text, with `replace` applied to one place of it.
std::string Small(std::string_view from = "", std::string_view to = "") {
  // s2 is named by no field and no root, yet its schema part is still checked at load, as the
  // multipleOf and $ref cases below show. The regex on s1 gives the cases a string check to
  // corrupt.
  std::string text =
      Fixture()
          .def("s0", "ZodObject", R"("fields":{"a":"s1"},"order":["a"])", R"("type":"object")")
          .def("s1", "ZodString", R"("checks":[{"kind":"regex","pattern":"^a"}])",
               R"("type":"string")")
          .def("s2", "ZodNumber", "", R"("type":"integer","maximum":3)")
          .root("r", "s0")
          .text();
  // Only the first occurrence of `from` is replaced, so each pattern must pick out the one place
  // meant. For example, the format member occurs once, near the top of the fixture text.
  if (!from.empty()) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  return text;
}

// Removing the format member together with its comma fails as an unsupported contract, and so does
// a fixture with no nodes. A format of 1.5 fails as an invalid contract instead, since it is not
// an integer.
TEST(DecodeContract, Failures) {
  struct Case {
    std::string text;
    std::string want;  // the message, or its beginning when it ends in "*"
  } cases[] = {
      {Small(), "loaded"},
      {Small(R"("x-vorn-format":1)", R"("x-vorn-format":2)"), kUnsupportedContract},
      {Small(R"("x-vorn-format":1)", R"("x-vorn-format":1.5)"), "invalid authoring contract*"},
      {Small(R"("x-vorn-format":1,)", ""), kUnsupportedContract},
      {Fixture().text(), kUnsupportedContract},
      {Small(R"("order":["a"])", R"("order":[])"), kFieldOrderIncomplete},
      {Small(R"("pattern":"^a")", R"("pattern":"(")"), "authoring regex s1: *"},
      {Small(R"("type":"integer")", R"("type":"integer","multipleOf":2)"),
       "JSON Schema at \"urn:vorn:authoring:machine:1#/$defs/s2\": keyword*"},
      {Small(R"("type":"integer")", R"("$ref":"#/$defs/s9")"), "JSON Schema reference*"},
      {Small(R"("kind":"ZodString")", R"("kind":5)"),
       "invalid authoring contract: $defs.s1.x-vorn.kind must be a text"},
      {Small() + "x", "invalid JSON*"},
      {Small(R"({"kind":"regex")", R"({"kind":"max","value":"2")"),
       "invalid authoring contract: $defs.s1.x-vorn.checks[0].value must be an integer"},
      {Small(R"("$schema":"https://json-schema.org/draft/2020-12/schema")",
             R"("$schema":"http://json-schema.org/draft-07/schema#")"),
       "unsupported JSON Schema dialect*"},
      {"[]", "invalid authoring contract: the document must be an object"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    std::string got = LoadError(tc.text);
    // A trailing "*" marks a prefix match. For example, "authoring regex s1: *" accepts whatever
    // RE2 error text follows the node id.
    if (tc.want.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(tc.want.substr(0, tc.want.size() - 1))) << got;
    } else {
      EXPECT_EQ(got, tc.want);
    }
  }
}

// A contract whose nodes hand one value round a loop would make every parse, walk and shape
// match that enters the loop run until the stack ends: the load refuses it.
TEST(DecodeContract, RefusesLoopsThatConsumeNoInput) {
  // In the first case the object reaches s1 through a member. The loops themselves run through
  // lazy, optional, effects, nullable and union links, and each of these hands on the same value
  // unchanged.
  const std::string object = R"("fields":{"a":"s1"},"order":["a"])";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {Fixture().def("s0", "ZodObject", object).def("s1", "ZodLazy", R"("inner":"s1")").text(),
       "authoring schema loop: s1 -> s1"},
      {Fixture()
           .def("s0", "ZodObject", object)
           .def("s1", "ZodUnion", R"("options":["s2","s3"])")
           .def("s2", "ZodString")
           .def("s3", "ZodOptional", R"("inner":"s1")")
           .text(),
       "authoring schema loop: s1 -> s3 -> s1"},
      {Fixture()
           .def("s1", "ZodDiscriminatedUnion",
                R"("discriminator":"k","options":["s2"],"variants":{"x":"s2"})")
           .def("s2", "ZodEffects", R"("inner":"s1","effect":"e","phase":"refinement")")
           .text(),
       "authoring schema loop: s1 -> s2 -> s1"},
      {Fixture()
           .def("s1", "ZodDefault", R"("inner":"s2","default":1)")
           .def("s2", "ZodNullable", R"("inner":"s3")")
           .def("s3", "ZodLazy", R"("inner":"s2")")
           .text(),
       "authoring schema loop: s2 -> s3 -> s2"},
  };
  // The message traces only the loop itself, from its first node back to it. A node that merely
  // leads into the loop, like the default s1 of the last case, is left out: that case reports s2
  // -> s3 -> s2.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(LoadError(tc.text), tc.want);
  }
}

// Each turn round these loops enters a member or an element, so every turn consumes one level of
// input and the load accepts them. The two loops are s0 -> child -> s1 -> s2 -> s0 and s3 -> s5 ->
// s3.
TEST(DecodeContract, RecursionThroughMembersAndElementsLoads) {
  contract c = Fixture()
                   .def("s0", "ZodObject",
                        R"("fields":{"child":"s1","tag":"s4"},)"
                        R"("order":["child","tag"])")
                   .def("s1", "ZodOptional", R"("inner":"s2")")
                   .def("s2", "ZodLazy", R"("inner":"s0")")
                   .def("s3", "ZodUnion", R"("options":["s5","s0"])")
                   .def("s4", "ZodOptional", R"("inner":"s3")")
                   .def("s5", "ZodArray", R"("inner":"s3")")
                   .root("r", "s0")
                   .load();
  ASSERT_NE(c.Data, nullptr);
  // Nested members survive through both recursive paths. The top-level x, declared by no field, is
  // dropped rather than refused.
  EXPECT_EQ(Outcome(c.parseRoot("r", J(R"({"child":{"child":{},"tag":[[{}]]},"x":1})"))),
            R"({"child":{"child":{},"tag":[[{}]]}})");
  std::vector<std::string> seen;
  // The visitor answers false each time, so the walk descends into every member. It shows child,
  // then tag inside it, then child inside the array element that tag holds.
  c.walkReferences("s0", J(R"({"child":{"tag":[{"child":{}}]}})"),
                   [&](std::string_view name, const json::Value&) {
                     seen.emplace_back(name);
                     return false;
                   });
  EXPECT_EQ(seen, (std::vector<std::string>{"child", "tag", "child"}));
  EXPECT_TRUE(InvariantViolations(c).empty());
}

// The built-in contract must load, and the invariant checker must report nothing about it.
TEST(ContractInvariants, HoldForTheBuiltinContract) {
  auto c = loadContract();
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(InvariantViolations(*c), std::vector<std::string>{});
}

// A discriminated union of two objects, recursion through a member, a union with a list, and a
// record: every invariant holds.
Fixture WellFormed() {
  // s6 and s7 form a loop through array elements, which consumes input and is allowed. The record
  // s8 is reached by no root but is still part of what the checker inspects.
  return Fixture()
      .def("s0", "ZodDiscriminatedUnion",
           R"("discriminator":"k","options":["s1","s2"],"variants":{"a":"s1","b":"s2"})")
      .def("s1", "ZodObject", R"("fields":{"k":"s3","v":"s5"},"order":["k","v"])")
      .def("s2", "ZodObject", R"("fields":{"k":"s4"},"order":["k"])")
      .def("s3", "ZodLiteral", "", R"("const":"a")")
      .def("s4", "ZodLiteral", "", R"("const":"b")")
      .def("s5", "ZodOptional", R"("inner":"s6")")
      .def("s6", "ZodUnion", R"("options":["s7","s0"])")
      .def("s7", "ZodArray", R"("inner":"s6")")
      .def("s8", "ZodRecord", R"("key":"s9","inner":"s6")")
      .def("s9", "ZodString")
      .root("r", "s0");
}

// Each case redefines one node or adds one root, and expects exactly one violation message. The
// last three cases break the discriminated-union rule in three ways: k is not a literal, k is the
// wrong literal, or the variant is not an object at all.
TEST(ContractInvariants, FindEachBreak) {
  EXPECT_EQ(InvariantViolations(WellFormed().load()), std::vector<std::string>{});
  struct Case {
    Fixture fixture;
    std::vector<std::string> want;
  } cases[] = {
      {WellFormed().def("s2", "ZodObject", R"("fields":{"k":"s4"},"order":["j"])"),
       {"s2 order does not name its fields"}},
      {WellFormed().def("s5", "ZodOptional", R"("inner":"s99")"),
       {R"(s5 inner names no node "s99")"}},
      {WellFormed().root("q", "s42"), {"root q names no node s42"}},
      {WellFormed().def("s0", "ZodDiscriminatedUnion",
                        R"("discriminator":"k","options":["s1","s2"],"variants":{"a":"s1"})"),
       {"s0 variants are not its options"}},
      {WellFormed().def("s4", "ZodString"), {"s0 variant b is no object with the literal b at k"}},
      {WellFormed().def("s4", "ZodLiteral", "", R"("const":"a")"),
       {"s0 variant b is no object with the literal b at k"}},
      {WellFormed().def("s2", "ZodOptional", R"("inner":"s1")"),
       {"s0 variant b is no object with the literal b at k"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.fixture.text());
    EXPECT_EQ(InvariantViolations(tc.fixture.load()), tc.want);
  }
  // A loop cannot be loaded; made by hand in a copy of a loaded record, the check finds it too.
  contract c = WellFormed().load();
  // Data points to a const document, so the test edits a copy of it instead. Giving s6 the single
  // option s5 makes s5 -> s6 -> s5 hand one value round without consuming input.
  auto data = std::make_shared<contractData>(*c.Data);
  data->Nodes[static_cast<size_t>(data->find("s6"))].Plan.Options = {"s5"};
  c.Data = data;
  EXPECT_EQ(InvariantViolations(c), std::vector<std::string>{"loop without input: s5 -> s6 -> s5"});
}

// The fixture's empty effect list is replaced by one effect, a source block and two tables. The
// operational table is left out and decodes as empty, and the integer step of 1 decodes as a
// double.
TEST(DecodeContract, ReadsRootsTablesAndNodes) {
  std::string text = Small(
      R"("effects":[])", R"("effects":["define-field"],"source":{"package":"x"},)"
                         R"("tables":{"axisDefineFieldDefinitions":[{"role":"enabled","step":1}],)"
                         R"("linearizationFieldDefinitions":[{"role":"x1"},{"role":"x2"}]})");
  auto c = decodeContract(text);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ((*c)->Format, 1);
  EXPECT_EQ((*c)->Roots.at("r"), "s0");
  EXPECT_EQ((*c)->Effects, std::vector<std::string>{"define-field"});
  ASSERT_EQ((*c)->AxisDefine.size(), 1u);
  EXPECT_EQ((*c)->AxisDefine[0].Find("step")->Form(), json::NumberForm::kDouble);
  EXPECT_EQ((*c)->Linearization.size(), 2u);
  EXPECT_TRUE((*c)->AxisOperational.empty());
  const node& object = (*c)->Nodes[(*c)->find("s0")];
  EXPECT_EQ(object.FieldOrder, std::vector<std::string>{"a"});
  EXPECT_EQ(object.Plan.Fields.at("a"), "s1");
  EXPECT_TRUE((*c)->Nodes[(*c)->find("s2")].Leaf.has_value());
  EXPECT_FALSE(object.Leaf.has_value());
  EXPECT_EQ(c->Draft, nullptr);

  // The source block and the effect list change no result.
  auto plain = decodeContract(Small());
  ASSERT_THAT(plain, IsOk());
  // The three inputs cover a match, a regex failure, and an unknown member with a missing one.
  for (const char* input : {R"({"a":"ab"})", R"({"a":"b"})", R"({"b":1})"}) {
    EXPECT_EQ(Outcome(c->parseRoot("r", J(input))), Outcome(plain->parseRoot("r", J(input))));
  }
}

// Three roots name one enum node. A member, a non-member and a number must each give the same
// outcome through every root.
TEST(DecodeContract, RootsThatShareANodeAgree) {
  contract c = Fixture()
                   .def("storage", "ZodEnum", "", R"("enum":["memory","disk"])")
                   .root("machineAlarmStorageSchema", "storage")
                   .root("machineHistoryStorageSchema", "storage")
                   .root("machineLoggerStorageSchema", "storage")
                   .load();
  for (const char* input : {R"("disk")", R"("tape")", "1"}) {
    std::string want = Outcome(c.parseRoot("machineAlarmStorageSchema", J(input)));
    EXPECT_EQ(Outcome(c.parseRoot("machineHistoryStorageSchema", J(input))), want);
    EXPECT_EQ(Outcome(c.parseRoot("machineLoggerStorageSchema", J(input))), want);
  }
}

// withDraft copies only the record. The copy carries the draft context and the same data pointer,
// and the original stays in strict mode.
TEST(DecodeContract, DraftCopySharesTheDocument) {
  contract c = Fixture().def("s0", "ZodUnknown").root("r", "s0").load();
  validationContext draft;
  contract copy = c.withDraft(&draft);
  EXPECT_EQ(copy.Draft, &draft);
  EXPECT_EQ(copy.Data.get(), c.Data.get());
  EXPECT_EQ(c.Draft, nullptr);
}

// The 20 ms sleep keeps the first decoding running while the other threads call get, so they must
// wait for it. Afterwards the counter must be 1 and every thread must hold the same non-null data
// pointer.
TEST(OnceContract, ManyThreadsDecodeOnce) {
  std::atomic<int> decodings = 0;
  std::string text = Small();
  onceContract once([&] {
    ++decodings;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return decodeContract(text);
  });
  std::vector<const contractData*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto& c = once.get();
      seen[i] = c ? c->Data.get() : nullptr;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(decodings, 1);
  for (const contractData* d : seen) {
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(d, seen[0]);
  }
}

// A failed decode is stored like a success. All three calls return the same error, and the loader
// runs only once.
TEST(OnceContract, AFailureIsKeptAndNeverRetried) {
  int decodings = 0;
  onceContract once([&] {
    ++decodings;
    return decodeContract(Small(R"("x-vorn-format":1)", R"("x-vorn-format":2)"));
  });
  for (int i = 0; i < 3; ++i) {
    const auto& c = once.get();
    ASSERT_THAT(c, FailsWith(kUnsupportedContract));
  }
  EXPECT_EQ(decodings, 1);
}

// sharedContract returns the same reference on each call. An unknown root yields a plain error
// about the contract, not an issue about the value.
TEST(BuiltinContract, LoadsOnceAndRefusesAnUnknownRoot) {
  auto c = loadContract();
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(&sharedContract(), &sharedContract());
  EXPECT_EQ(Outcome(Parse("noSuchSchema", J("{}"))),
            R"(plain: unknown authoring schema "noSuchSchema")");
}

}  // namespace
}  // namespace authoring
