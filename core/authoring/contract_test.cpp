/*
 * Tests of contract decoding. A Fixture builds contract JSON text from node definitions and roots,
 * and Small builds one valid three-node contract in which a single substring can be swapped to
 * produce each failure. The tests pin the decode error messages and the decoded roots, tables and
 * nodes. They also check that roots sharing a node answer alike and that withDraft shares the
 * decoded data. Further tests check that onceContract decodes once across threads and keeps a
 * failure, and that the built-in contract loads.
 */
#include "core/authoring/contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/authoring/builtin.h"
#include "core/authoring/context.h"
#include "core/authoring/contract_fixture.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::J;
using testing::Outcome;

// Reduces a decode to one string, "loaded" on success and the error message otherwise, so
// successes and failures fit in one table.
std::string LoadError(const std::string& text) {
  auto c = decodeContract(text);
  return c ? "loaded" : c.error().message;
}

// A small contract that loads, as text, with `replace` applied to one place of it.
std::string Small(std::string_view from = "", std::string_view to = "") {
  // s0 is an object whose one field "a" has node s1, a string with regex "^a"; s2 is an integer
  // with maximum 3 that no field uses; root "r" names s0.
  std::string text =
      Fixture()
          .def("s0", "ZodObject", R"("fields":{"a":"s1"},"order":["a"])", R"("type":"object")")
          .def("s1", "ZodString", R"("checks":[{"kind":"regex","pattern":"^a"}])",
               R"("type":"string")")
          .def("s2", "ZodNumber", "", R"("type":"integer","maximum":3)")
          .root("r", "s0")
          .text();
  // Only the first occurrence of `from` is replaced; a `from` absent from the text is recorded as
  // a test failure that names it.
  if (!from.empty()) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  return text;
}

// Dropping the format member or using an empty Fixture gives the same message as format 2, while
// 1.5 is reported as an invalid contract instead.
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
  // SCOPED_TRACE prints the whole contract text with any failure, since the cases differ only by
  // one substring.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    std::string got = LoadError(tc.text);
    // A want ending in "*" has that star stripped and is compared as a prefix of the message.
    if (tc.want.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(tc.want.substr(0, tc.want.size() - 1))) << got;
    } else {
      EXPECT_EQ(got, tc.want);
    }
  }
}

TEST(DecodeContract, ReadsRootsTablesAndNodes) {
  // Replaces the empty effect list with an effect, a source block and two of the tables, leaving
  // the third table absent.
  std::string text = Small(
      R"("effects":[])", R"("effects":["define-field"],"source":{"package":"x"},)"
                         R"("tables":{"axisDefineFieldDefinitions":[{"role":"enabled","step":1}],)"
                         R"("linearizationFieldDefinitions":[{"role":"x1"},{"role":"x2"}]})");
  auto c = decodeContract(text);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ((*c)->Format, 1);
  EXPECT_EQ((*c)->Roots.at("r"), "s0");
  EXPECT_EQ((*c)->Effects, std::vector<std::string>{"define-field"});
  ASSERT_EQ((*c)->AxisDefine.size(), 1u);
  // The table number "step":1 is expected in its double form.
  EXPECT_EQ((*c)->AxisDefine[0].Find("step")->Form(), json::NumberForm::kDouble);
  EXPECT_EQ((*c)->Linearization.size(), 2u);
  // A table the text does not give decodes as an empty list.
  EXPECT_TRUE((*c)->AxisOperational.empty());
  const node& object = (*c)->Nodes[(*c)->find("s0")];
  EXPECT_EQ(object.FieldOrder, std::vector<std::string>{"a"});
  EXPECT_EQ(object.Plan.Fields.at("a"), "s1");
  EXPECT_TRUE((*c)->Nodes[(*c)->find("s2")].Leaf.has_value());
  EXPECT_FALSE(object.Leaf.has_value());
  // A freshly decoded contract carries no draft context.
  EXPECT_EQ(c->Draft, nullptr);

  // The source block and the effect list change no result.
  auto plain = decodeContract(Small());
  ASSERT_TRUE(plain);
  // The inputs cover a value matching the regex, one failing it, and an object lacking "a" with an
  // unknown key.
  for (const char* input : {R"({"a":"ab"})", R"({"a":"b"})", R"({"b":1})"}) {
    EXPECT_EQ(Outcome(c->parseRoot("r", J(input))), Outcome(plain->parseRoot("r", J(input))));
  }
}

TEST(DecodeContract, RootsThatShareANodeAgree) {
  contract c = Fixture()
                   .def("storage", "ZodEnum", "", R"("enum":["memory","disk"])")
                   .root("machineAlarmStorageSchema", "storage")
                   .root("machineHistoryStorageSchema", "storage")
                   .root("machineLoggerStorageSchema", "storage")
                   .load();
  // The inputs cover an enum member, a text outside the enum and a number.
  for (const char* input : {R"("disk")", R"("tape")", "1"}) {
    std::string want = Outcome(c.parseRoot("machineAlarmStorageSchema", J(input)));
    EXPECT_EQ(Outcome(c.parseRoot("machineHistoryStorageSchema", J(input))), want);
    EXPECT_EQ(Outcome(c.parseRoot("machineLoggerStorageSchema", J(input))), want);
  }
}

TEST(DecodeContract, DraftCopySharesTheDocument) {
  contract c = Fixture().def("s0", "ZodUnknown").root("r", "s0").load();
  validationContext draft;
  // withDraft gives a copy that points at the draft context and shares the decoded data; the
  // original keeps a null Draft.
  contract copy = c.withDraft(&draft);
  EXPECT_EQ(copy.Draft, &draft);
  EXPECT_EQ(copy.Data.get(), c.Data.get());
  EXPECT_EQ(c.Draft, nullptr);
}

TEST(OnceContract, ManyThreadsDecodeOnce) {
  std::atomic<int> decodings = 0;
  std::string text = Small();
  onceContract once([&] {
    ++decodings;
    // The sleep keeps the first decode running while the other threads call get, so they must wait
    // on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return decodeContract(text);
  });
  // Each thread records the address of the decoded data; all equal and non-null shows one shared
  // result.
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

TEST(OnceContract, AFailureIsKeptAndNeverRetried) {
  int decodings = 0;
  onceContract once([&] {
    ++decodings;
    return decodeContract(Small(R"("x-vorn-format":1)", R"("x-vorn-format":2)"));
  });
  // Three calls all return the stored failure while the decoder runs only once.
  for (int i = 0; i < 3; ++i) {
    const auto& c = once.get();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, kUnsupportedContract);
  }
  EXPECT_EQ(decodings, 1);
}

TEST(BuiltinContract, LoadsAndAnswersEveryRootAsUnknownUntilItHasRoots) {
  auto c = loadContract();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(&sharedContract(), &sharedContract());
  std::string want = R"(plain: unknown authoring schema "machineModuleConfigSchema")";
  // GTEST_SKIP ends the test here once the built-in contract has this root, so the unknown-root
  // expectation only holds for a contract without it.
  if ((*c)->Roots.contains("machineModuleConfigSchema")) GTEST_SKIP();
  EXPECT_EQ(Outcome(Parse("machineModuleConfigSchema", J("{}"))), want);
  EXPECT_FALSE(builtinContractText().empty());
}

}  // namespace
}  // namespace authoring
