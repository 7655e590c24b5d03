/*
 * Tests how validationContext handles removed array members. arrayMemberExpectations checks the
 * configuration's "unresolvedArrayMembers" records against the recreated array and against the
 * builder's member nodes in Private. It keeps the records whose member the type still lacks and
 * moves them into arrayMembers. expectedArrayReference, expectedIndexedMember and
 * missingIndexedMember then answer later lookups from that map. Each test builds its own context,
 * so arrayMembers, diagnostics and the shape budget never carry over from one case to the next. A
 * key of arrayMembers is the root id and the member path joined by a NUL character.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/context.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// A recreated array "axes" of type "axisT" with element nodes [0] and [1], whose type has the
// member limit.max (Int32) and no member limit.min.
json::Value Configuration(std::string_view record) {
  // The record text is spliced into the array, so "" gives an empty list and "a,b" gives two
  // records.
  json::Value c = J(R"({
    "parameters":[{"id":"axes","label":"Axes","dataType":"Struct","typeId":"axisT",
                   "structured":true,"isArray":true}],
    "variableTypes":[{"id":"axisT","members":[{"path":"limit.max","dataType":"Int32"},
                                              {"path":"list","dataType":"Int32","isArray":true}]}],
    "unresolvedArrayMembers":[)" +
                    std::string(record) + "]}");
  return c;
}

// The node keys "[0].limit.max" and "[1]" make 0 and 1 the imported indices of "axes", and
// kRecord's arrayIndices [0,1] must equal them.
json::Value Builder() {
  return J(R"({"variableMemberNodes":{"axes":{"[0].limit.max":"n0","[1]":"n1"}}})");
}

// axisT has no limit.min, so this record stays unresolved, and its root fields agree with the
// "axes" parameter in Configuration.
const char kRecord[] = R"({"rootId":"axes","rootLabel":"Axes","rootDataType":"Struct",
  "typeId":"axisT","memberPath":"limit.min","dataType":"Int32","arrayIndices":[0,1]})";

// kRecord for `member`, with the members of the object text `{extra}` set over it.
std::string Record(std::string_view member, std::string_view extra = "") {
  json::Value r = J(kRecord);
  r.Obj().Set("memberPath", json::Value::String(member));
  const json::Value over = J("{" + std::string(extra) + "}");
  // Each extra member replaces the matching one of kRecord, so R"("rootLabel":"Other")" changes
  // only the label and leaves every other field as kRecord has it.
  for (const json::Member& m : over.Obj()) r.Obj().Set(m.Key(), m.value);
  return *json::Write(r);
}

// Starts the shape budget at 0 and roots failure paths at "cfg", which is why every message reads
// "authoring [cfg unresolvedArrayMembers i]".
std::string Taken(validationContext& draft, json::Value& configuration) {
  return Outcome(draft.arrayMemberExpectations(configuration, Segments{"cfg"}, 0));
}

// The index in each message names the record blamed: 1 for the second copy of a repeated member, 0
// in every single-record case. "data type absent only on one side" fails because the parameter has
// dataType Struct while the record has null.
TEST(RemovedArrayMembers, FaultsOfTheRecordsAndOfTheRecreatedArray) {
  // "an index short" fails because [0] differs from the known set {0,1}, so imported indices must
  // match exactly and a subset is not enough. "member back as another type" uses limit.max, which
  // axisT now holds as Int32, so a Float record conflicts with it. "list" is back as an array
  // while the record says scalar Int32.
  struct Case {
    const char* name;
    std::string records;
    std::string want;
  } cases[] = {
      {"repeated member", Record("limit.min") + "," + Record("limit.min"),
       "authoring [cfg unresolvedArrayMembers 1]: Unresolved array members require unique "
       "canonical paths"},
      {"empty member", Record(""),
       "authoring [cfg unresolvedArrayMembers 0]: Unresolved array members require unique "
       "canonical paths"},
      {"non-canonical member", Record("limit[01]"),
       "authoring [cfg unresolvedArrayMembers 0]: Unresolved array members require unique "
       "canonical paths"},
      {"repeated index", R"({"rootId":"axes","memberPath":"a","arrayIndices":[0,0]})",
       "authoring [cfg unresolvedArrayMembers 0]: Unresolved array members require unique "
       "indices"},
      {"text index", R"({"rootId":"axes","memberPath":"a","arrayIndices":["0"]})",
       "authoring [cfg unresolvedArrayMembers 0]: Unresolved array members require unique "
       "indices"},
      {"label changed", Record("limit.min", R"("rootLabel":"Other")"),
       "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous name or "
       "type"},
      {"type missing", Record("limit.min", R"("typeId":"gone")"),
       "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous name or "
       "type"},
      {"data type absent only on one side", Record("limit.min", R"("rootDataType":null)"),
       "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous name or "
       "type"},
      {"root missing", R"({"rootId":"gone","memberPath":"a","arrayIndices":[0]})",
       "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous name or "
       "type"},
      {"index not known", Record("limit.min", R"("arrayIndices":[0,2])"),
       "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous imported "
       "indices"},
      {"an index short", Record("limit.min", R"("arrayIndices":[0])"),
       "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous imported "
       "indices"},
      {"member back as another type", Record("limit.max", R"("dataType":"Float")"),
       "authoring [cfg unresolvedArrayMembers 0]: Array member does not match its previous "
       "scalar type"},
      {"member back as an array", Record("list"),
       "authoring [cfg unresolvedArrayMembers 0]: Array member does not match its previous "
       "scalar type"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    validationContext draft;
    draft.Private = Builder();
    json::Value configuration = Configuration(tc.records);
    // Written before the call, so the comparison afterwards catches any change to the records,
    // including the removal of records that were served.
    const std::string before = *json::Write(configuration);
    EXPECT_EQ(Taken(draft, configuration), tc.want);
    // A failure leaves the records as the draft sent them.
    EXPECT_EQ(*json::Write(configuration), before);
    // Even in "repeated member", where record 0 would pass on its own, no entry is added.
    EXPECT_TRUE(draft.arrayMembers.empty());
  }
}

TEST(RemovedArrayMembers, AThirdElementNodeChangesTheImportedIndices) {
  validationContext draft;
  // The key "[2].limit.max" makes the known indices {0,1,2}, so kRecord's [0,1] no longer matches.
  draft.Private = J(R"({"variableMemberNodes":{"axes":{"[0]":1,"[1]":1,"[2].limit.max":1}}})");
  json::Value configuration = Configuration(Record("limit.min"));
  EXPECT_EQ(Taken(draft, configuration),
            "authoring [cfg unresolvedArrayMembers 0]: Array does not match its previous "
            "imported indices");
  // Keys that are no canonical index, and Internal initial values, decide the known indices too.
  draft.Private = J(R"({"variableMemberNodes":{"axes":{"[00]":1,"[+1]":1,"x":1}}})");
  configuration = Configuration(Record("limit.min"));
  // With source "internal", the two-element initialValue gives indices 0 and 1, and "[00]", "[+1]"
  // and "x" add none, so [0,1] matches again.
  configuration.Obj()
      .Find("parameters")
      ->Arr()[0]
      .Obj()
      .Set("source", json::Value::String("internal"));
  configuration.Obj()
      .Find("parameters")
      ->Arr()[0]
      .Obj()
      .Set("internal", J(R"({"initialValue":[{},{}]})"));
  EXPECT_EQ(Taken(draft, configuration), "ok");
}

TEST(RemovedArrayMembers, MissingMembersAreKeptAndReturnedOnesDropped) {
  validationContext draft;
  draft.Private = Builder();
  // limit.min is still missing from axisT, so its record stays; limit.max is a member again, so
  // its record is served and dropped from the list.
  json::Value configuration = Configuration(Record("limit.min") + "," + Record("limit.max"));
  ASSERT_EQ(Taken(draft, configuration), "ok");
  const json::Array& kept = listMember(&configuration, "unresolvedArrayMembers");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(json::TextMember(&kept[0], "memberPath"), "limit.min");
  EXPECT_EQ(draft.arrayMembers.size(), 1u);
  // The length 14 is needed because the key holds a NUL: 4 characters for "axes", 1 for the
  // separator and 9 for "limit.min". Without it the string would end at "axes".
  EXPECT_TRUE(draft.arrayMembers.contains(std::string("axes\0limit.min", 14)));

  // The last record served: the member disappears.
  validationContext again;
  again.Private = Builder();
  configuration = Configuration(Record("limit.max"));
  ASSERT_EQ(Taken(again, configuration), "ok");
  // Once no record remains, the member is removed outright rather than left as an empty list.
  EXPECT_EQ(configuration.Find("unresolvedArrayMembers"), nullptr);
  EXPECT_TRUE(again.arrayMembers.empty());
}

TEST(RemovedArrayMembers, ShapeBudgetContinuesTheUnresolvedRecords) {
  validationContext draft;
  draft.Private = Builder();
  json::Value configuration = Configuration(Record("limit.min"));
  // Two indices and the record itself.
  EXPECT_EQ(
      Outcome(draft.arrayMemberExpectations(configuration, Segments{"cfg"}, kMaxShapeEntries - 3)),
      "ok");
  // Starting at kMaxShapeEntries - 3, the record's three entries reach the limit exactly and pass.
  // Starting at kMaxShapeEntries - 2, they go one over, and record 0 is blamed.
  validationContext over;
  over.Private = Builder();
  configuration = Configuration(Record("limit.min"));
  EXPECT_EQ(
      Outcome(over.arrayMemberExpectations(configuration, Segments{"cfg"}, kMaxShapeEntries - 2)),
      "authoring [cfg unresolvedArrayMembers 0]: Unresolved variable shape budget exceeded");
}

TEST(RemovedArrayMembers, ReferenceIdsCoveredByARecord) {
  validationContext draft;
  // A covered id is the root, the index and the member path joined by dots: "axes", 2 and
  // "limit.max" give "axes.2.limit.max".
  draft.arrayMembers.emplace(std::string("axes\0limit.max", 14),
                             J(R"({"rootId":"axes","memberPath":"limit.max","arrayIndices":[2]})"));
  // Root "a.b" with index -1 and member "[1].x" is covered by "a.b.-1.1.x", so a bracketed index
  // in the member path reads as a dot segment, and a dotted root is matched whole.
  draft.arrayMembers.emplace(std::string("a.b\0[1].x", 9),
                             J(R"({"rootId":"a.b","memberPath":"[1].x","arrayIndices":[-1]})"));
  struct Case {
    const char* id;
    bool covered;
  } cases[] = {
      {"axes.2.limit.max", true}, {"axes.1.limit.max", false}, {"axes.02.limit.max", false},
      {"axes.2.limit", false},    {"axes.2", false},           {"axes", false},
      {"a.b.-1.1.x", true},       {"a.b.-1.x", false},
  };
  // "axes.1.limit.max" fails because the record holds only index 2, and "axes.02.limit.max" fails
  // because 02 is not the canonical 2. Prefixes such as "axes.2.limit" name no whole member.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id);
    EXPECT_EQ(validationContext::expectedArrayReference(&draft, tc.id) != nullptr, tc.covered);
    EXPECT_EQ(validationContext::expectedArrayReference(nullptr, tc.id), nullptr);
  }
}

TEST(RemovedArrayMembers, ExpectedIndexedMember) {
  // An empty record list: these lookups read arrayMembers, expected and Private, not the records.
  json::Value configuration = Configuration("");
  validationContext draft;
  draft.Private = Builder();
  draft.arrayMembers.emplace(std::string("axes\0limit.min", 14), J(Record("limit.min")));
  draft.arrayMembers.emplace(std::string("axes\0limit.max", 14), J(Record("limit.max")));
  draft.arrayMembers.emplace(std::string("axes\0list", 9), J(Record("list")));
  // This expected array root has no record, so the built record takes arrayIndices [0] and the
  // member's dataType from this entry.
  draft.expected.emplace("motors", J(R"({"id":"motors","label":"M","typeId":"mT",
      "structured":true,"isArray":true,"arrayIndices":[0],
      "members":[{"path":"speed","dataType":"Float"},{"path":"arr","dataType":"Int32",
      "isArray":true},{"path":"bare"}]})"));
  draft.expected.emplace("single", J(R"({"id":"single","structured":true,
      "members":[{"path":"speed","dataType":"Float"}]})"));
  // Gives the failure text, the written record when one is expected, or "none" when the lookup
  // succeeds without a record.
  auto find = [&](const validationContext* c, std::string_view root, std::string_view member) {
    auto found =
        validationContext::expectedIndexedMember(c, configuration, root, member, Segments{"w"});
    if (!found) return Outcome(found);
    return *found ? *json::Write(**found) : std::string("none");
  };
  EXPECT_EQ(find(&draft, "axes", "limit.min"), *json::Write(J(Record("limit.min"))));
  EXPECT_EQ(find(&draft, "axes", "limit.max"), "none");  // back with its type
  EXPECT_EQ(find(&draft, "axes", "list"),
            "authoring [w]: Array member does not match its previous scalar type");
  // The record built for "motors" has rootDataType null because the expected entry has no
  // dataType, and its keys appear in name order in the written text.
  EXPECT_EQ(find(&draft, "motors", "speed"),
            R"({"arrayIndices":[0],"dataType":"Float","memberPath":"speed","rootDataType":null,)"
            R"("rootId":"motors","rootLabel":"M","typeId":"mT"})");
  // An array member ("arr") yields no record, and neither does a member without a dataType
  // ("bare").
  EXPECT_EQ(find(&draft, "motors", "arr"), "none");
  EXPECT_EQ(find(&draft, "motors", "bare"), "none");
  EXPECT_EQ(find(&draft, "single", "speed"), "none");  // not an array
  EXPECT_EQ(find(&draft, "other", "speed"), "none");
  EXPECT_EQ(find(nullptr, "axes", "limit.min"), "none");
}

TEST(RemovedArrayMembers, MissingIndexedMember) {
  // Two widget paths that differ only in their last index.
  const Segments w1 = {"w", int64_t{1}}, w2 = {"w", int64_t{2}};
  // Without a context, or without a record for the member, the reference is an error, not a
  // diagnostic.
  EXPECT_EQ(Outcome(validationContext::missingIndexedMember(nullptr, "axes", "limit.min", w1)),
            "authoring [w 1]: Unknown array member axes.limit.min");
  validationContext draft;
  EXPECT_EQ(Outcome(validationContext::missingIndexedMember(&draft, "axes", "limit.min", w1)),
            "authoring [w 1]: Unknown array member axes.limit.min");
  draft.arrayMembers.emplace(std::string("axes\0limit.min", 14), J(Record("limit.min")));
  // Calls at w1 twice and w2 once give two diagnostics, because a second report at the same path
  // is not added again.
  for (const Segments* at : {&w1, &w1, &w2}) {
    ASSERT_TRUE(validationContext::missingIndexedMember(&draft, "axes", "limit.min", *at));
  }
  ASSERT_EQ(draft.diagnostics.size(), 2u);
  EXPECT_EQ(draft.diagnostics[0].Error(),
            "authoring [w 1]: Unknown variable reference axes.limit.min");
  EXPECT_EQ(draft.diagnostics[0].Code, "missing-variable-reference");
  EXPECT_EQ(draft.diagnostics[0].VariableID, "axes.limit.min");

  // Projected: one diagnostic for the member however many widgets name it, at the origin.
  validationContext projected;
  // A projected context reports at its origin instead of the widget path, so the two widgets share
  // one diagnostic.
  projected.arrayMembers = draft.arrayMembers;
  projected.projected = true;
  projected.origin = {"inst", "component", "inputs"};
  for (const Segments* at : {&w1, &w2}) {
    ASSERT_TRUE(validationContext::missingIndexedMember(&projected, "axes", "limit.min", *at));
  }
  ASSERT_EQ(projected.diagnostics.size(), 1u);
  EXPECT_EQ(projected.diagnostics[0].Error(),
            "authoring [inst component inputs]: Unknown variable reference axes.limit.min");
}

TEST(RemovedArrayMembers, TheDiagnosticAfterTheLimitFails) {
  validationContext draft;
  // An empty record is enough to get past the unknown-member check.
  draft.arrayMembers.emplace(std::string("axes\0m", 6), J("{}"));
  // Fills the diagnostics up to kMaxDiagnostics with ordinary missing references, so the array
  // member's report is the one over the limit.
  for (size_t i = 0; i < kMaxDiagnostics; ++i) {
    ASSERT_TRUE(validationContext::missing(&draft, "v" + std::to_string(i), Segments{"p"}));
  }
  EXPECT_EQ(Outcome(validationContext::missingIndexedMember(&draft, "axes", "m", Segments{"q"})),
            "authoring [q]: Too many unresolved variable references");
}

}  // namespace
}  // namespace authoring
