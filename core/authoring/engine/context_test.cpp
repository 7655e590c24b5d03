/*
 * Tests validationContext and its helpers, running the same input without a context (strict mode)
 * and with one (draft mode) wherever the answers differ. The tests cover lookup through catalogs
 * and scans, blocked ids, missing references with their deduplication, projection and the
 * diagnostics limit, numeric requirements, expectedKind over unresolved records, Local slots, and
 * strictUnresolved. The Configuration helper builds the JSON that the expectations tests share.
 * The final test runs unresolved records through a contract fixture's parse in both modes.
 */
#include "core/authoring/engine/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;
using testsupport::IsOk;

// Renders a lookup result as compact JSON so a test compares whole entries; "none" stands for
// nullptr.
std::string IDOf(const json::Value* p) {
  if (p == nullptr) return "none";
  auto text = json::Write(*p);
  return text ? *text : "unwritable";
}

TEST(ValidationContextLookup, FirstMatchWhetherIndexedOrScanned) {
  // The two "a" entries check that the first wins, "x" that non-objects are skipped, and id 5 that
  // a non-text id reads as the empty id.
  json::Value list =
      J(R"([{"id":"a","n":1},{"id":"a","n":2},"x",{"id":5,"n":3},{"id":"b","n":4}])");
  validationContext draft;
  // Fill the catalog so that a 33rd list is scanned.
  std::vector<json::Value> others;
  validationContext full;
  // Each of the 32 one-element lists takes a catalog slot, so full has no room left when list is
  // looked up.
  for (int i = 0; i < 32; ++i) {
    others.push_back(J(R"([{"id":"z"}])"));
    validationContext::lookup(&full, &others.back(), "z");
  }
  ASSERT_EQ(full.catalogs.size(), 32u);
  struct Case {
    std::string id, want;
  } cases[] = {
      {"a", R"({"id":"a","n":1})"},
      {"", R"({"id":5,"n":3})"},  // an id that is no text reads as the empty id
      {"b", R"({"id":"b","n":4})"},
      {"c", "none"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id);
    // The three calls cover a plain scan, an indexed catalog, and a context whose catalogs are
    // full; each must give the same entry.
    EXPECT_EQ(IDOf(validationContext::lookup(nullptr, &list, tc.id)), tc.want);
    EXPECT_EQ(IDOf(validationContext::lookup(&draft, &list, tc.id)), tc.want);
    EXPECT_EQ(IDOf(validationContext::lookup(&full, &list, tc.id)), tc.want);
  }
  // Four ids looked up in one list build one catalog, and the full context gains none.
  EXPECT_EQ(draft.catalogs.size(), 1u);
  EXPECT_EQ(full.catalogs.size(), 32u);
  // A null list and an object that is no list have no entries, so nothing is found.
  EXPECT_EQ(validationContext::lookup(&draft, nullptr, "a"), nullptr);
  json::Value notAList = J(R"({"id":"a"})");
  EXPECT_EQ(validationContext::lookup(&draft, &notAList, "a"), nullptr);
}

TEST(ValidationContextLookup, BlockedIdsAndTheIdsBelowThemAreNeverFound) {
  // "motorX" begins with the text "motor" but has no dot after it, so it does not lie below the
  // blocked id.
  json::Value list = J(R"([{"id":"motor"},{"id":"motor.speed"},{"id":"motorX"}])");
  validationContext draft;
  draft.blocked.insert("motor");
  for (const char* id : {"motor", "motor.speed"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(validationContext::lookup(&draft, &list, id), nullptr);
    // Strict lookups ignore blocking: the same ids are found without a context.
    EXPECT_NE(validationContext::lookup(nullptr, &list, id), nullptr);
  }
  EXPECT_NE(validationContext::lookup(&draft, &list, "motorX"), nullptr);
}

TEST(ValidationContextLookup, AnIndexKeepsItsListAlive) {
  validationContext draft;
  const void* identity = nullptr;
  {
    json::Value list = J(R"([{"id":"a","n":1}])");
    identity = list.Identity();
    ASSERT_NE(validationContext::lookup(&draft, &list, "a"), nullptr);
  }
  // The list is gone from the caller's side; its storage still belongs to the catalog, so a
  // list made now cannot take its place under the same identity.
  json::Value other = J(R"([{"id":"a","n":2}])");
  EXPECT_NE(other.Identity(), identity);
  // The new list gets its own catalog, keyed by its own storage, and finds its own entry.
  EXPECT_EQ(IDOf(validationContext::lookup(&draft, &other, "a")), R"({"id":"a","n":2})");
  ASSERT_EQ(draft.catalogs.count(identity), 1u);
  // The old catalog still holds the first list, whose storage identity is the key it is filed
  // under.
  EXPECT_EQ(draft.catalogs.at(identity).values.Identity(), identity);
}

TEST(ValidationContextMissing, StrictFailsAndDraftRecordsEachPairOnce) {
  const Segments at = {"cfg", int64_t{0}};
  // Without a context, the missing reference is the error itself and carries the code and the
  // variable id.
  auto strict = validationContext::missing(nullptr, "speed", at);
  ASSERT_FALSE(strict);
  const Issue* issue = IssueOf(strict.error());
  ASSERT_NE(issue, nullptr);
  EXPECT_EQ(issue->Error(), "authoring [cfg 0]: Unknown variable reference speed");
  EXPECT_EQ(issue->Code, "missing-variable-reference");
  EXPECT_EQ(issue->VariableID, "speed");
  // A space and a tab trim to nothing, so both modes fail with the empty-symbol message; deleting
  // the null pointer does nothing.
  for (validationContext* c : {static_cast<validationContext*>(nullptr), new validationContext}) {
    EXPECT_EQ(Outcome(validationContext::missing(c, " \t", at)),
              "authoring [cfg 0]: A variable reference requires a nonempty symbol");
    delete c;
  }

  validationContext draft;
  const Segments other = {"cfg", int64_t{1}};
  // The second speed at cfg 0 repeats a seen key and is dropped, while speed at cfg 1 has a new
  // path and is kept, which leaves three diagnostics.
  for (const auto& [id, path] : std::vector<std::pair<std::string, Segments>>{
           {"speed", at}, {"speed", at}, {"level", at}, {"speed", other}}) {
    ASSERT_TRUE(validationContext::missing(&draft, id, path));
  }
  std::vector<std::string> got;
  for (const Issue& d : draft.diagnostics) got.push_back(d.Error() + " " + d.VariableID);
  EXPECT_EQ(
      got, (std::vector<std::string>{"authoring [cfg 0]: Unknown variable reference speed speed",
                                     "authoring [cfg 0]: Unknown variable reference level level",
                                     "authoring [cfg 1]: Unknown variable reference speed speed"}));
  EXPECT_EQ(draft.diagnostics[0].Code, "missing-variable-reference");
  EXPECT_EQ(draft.seen.count(R"([["cfg",0],"speed"])"), 1u);
}

TEST(ValidationContextMissing, MembersOfKnownVariables) {
  const Segments at = {"w"};
  validationContext draft;
  // Root ids may contain dots: "axis.x" is found as a prefix of "axis.x.1.pos".
  draft.roots.emplace("motor", J(R"({"id":"motor"})"));
  draft.roots.emplace("axis.x", J(R"({"id":"axis.x"})"));
  // A member of an existing root that nothing covers fails instead of becoming a diagnostic.
  EXPECT_EQ(Outcome(validationContext::missing(&draft, "motor.speed", at)),
            "authoring [w]: Variable member path or array shape is incompatible: motor.speed");
  EXPECT_EQ(Outcome(validationContext::missing(&draft, "axis.x.1.pos", at)),
            "authoring [w]: Variable member path or array shape is incompatible: axis.x.1.pos");
  // Neither the root itself nor an id that only begins with its text lies below it.
  EXPECT_TRUE(validationContext::missing(&draft, "motor", at));
  EXPECT_TRUE(validationContext::missing(&draft, "motorX.speed", at));
  // A blocked root covers its members.
  draft.blocked.insert("motor");
  // Blocking motor covers motor.speed, so it becomes the third diagnostic instead of failing.
  EXPECT_TRUE(validationContext::missing(&draft, "motor.speed", at));
  EXPECT_EQ(draft.diagnostics.size(), 3u);
}

TEST(ValidationContextMissing, ProjectionDropsCoveredIdsAndReportsAtTheOrigin) {
  validationContext draft;
  // Recorded before projection starts, at path a; the next projected call adds its id to
  // diagnosed_ids.
  ASSERT_TRUE(validationContext::missing(&draft, "motor", Segments{"a"}));
  draft.projected = true;
  draft.origin = {"w", int64_t{3}, "component", "inputs"};
  // "motor" is dropped as already reported, and "motor.speed" because it lies below a reported id.
  for (const char* id : {"motor", "motor.speed"}) {
    ASSERT_TRUE(validationContext::missing(&draft, id, Segments{"b"}));
  }
  // level is new, so it is recorded with its path replaced by origin, while its seen key is still
  // built from b.
  ASSERT_TRUE(validationContext::missing(&draft, "level", Segments{"b"}));
  ASSERT_TRUE(validationContext::missing(&draft, "level", Segments{"c"}));
  ASSERT_EQ(draft.diagnostics.size(), 2u);
  // Once reported, the id is covered: a second path adds nothing in the projection.
  EXPECT_EQ(draft.diagnostics[1].Error(),
            "authoring [w 3 component inputs]: Unknown variable reference level");
}

TEST(ValidationContextMissing, TheDiagnosticAfterTheLimitIsKeptAndFails) {
  validationContext draft;
  // Exactly kMaxDiagnostics distinct ids fit, because a size equal to the limit is not over it.
  for (size_t i = 0; i < kMaxDiagnostics; ++i) {
    ASSERT_TRUE(validationContext::missing(&draft, "v" + std::to_string(i), Segments{"p"}));
  }
  ASSERT_TRUE(validationContext::missing(&draft, "v0", Segments{"p"}));  // a repeat adds nothing
  // The diagnostic that crosses the limit is reported at its own path, because projected is false.
  EXPECT_EQ(Outcome(validationContext::missing(&draft, "last", Segments{"q", int64_t{1}})),
            "authoring [q 1]: Too many unresolved variable references");
  EXPECT_EQ(draft.diagnostics.size(), kMaxDiagnostics + 1);
  EXPECT_EQ(draft.diagnostics.back().VariableID, "last");
}

TEST(ValidationContextRequire, NumericUseOfParametersAndExpectations) {
  // n is a scalar number, t is text, and s is a structured number, so only n satisfies numeric
  // use.
  json::Value list = J(R"([{"id":"n","kind":"number"},{"id":"t","kind":"text"},)"
                       R"({"id":"s","kind":"number","structured":true}])");
  validationContext draft;
  // Records of deleted variables: gone is expected as text and old as a number, and neither
  // appears in the list.
  draft.expected.emplace("gone", J(R"({"id":"gone","kind":"text"})"));
  draft.expected.emplace("old", J(R"({"id":"old","kind":"number"})"));
  const Segments at = {"p"};
  const std::string numeric = "authoring [p]: Numeric source requires a scalar numeric parameter";
  // Strict mode never reads records, so gone and old fail as unknown; in draft mode, numeric gone
  // fails because its record expects text, while old records a diagnostic.
  struct Case {
    std::string id;
    bool numeric;
    std::string strict, draft;
  } cases[] = {
      {"n", true, "ok", "ok"},
      {"t", false, "ok", "ok"},
      {"t", true, numeric, numeric},
      {"s", true, numeric, numeric},
      {"gone", false, "authoring [p]: Unknown variable reference gone", "ok"},
      {"gone", true, "authoring [p]: Unknown variable reference gone", numeric},
      {"old", true, "authoring [p]: Unknown variable reference old", "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id + (tc.numeric ? " numeric" : ""));
    EXPECT_EQ(Outcome(validationContext::require(nullptr, &list, tc.id, at, tc.numeric)),
              tc.strict);
    EXPECT_EQ(Outcome(validationContext::require(&draft, &list, tc.id, at, tc.numeric)), tc.draft);
  }
  std::vector<std::string> recorded;
  for (const Issue& d : draft.diagnostics) recorded.push_back(d.VariableID);
  // Numeric gone failed before anything was recorded, so only the non-numeric gone and old remain.
  EXPECT_EQ(recorded, (std::vector<std::string>{"gone", "old"}));
}

TEST(ValidationContextExpectedKind, RecordsMembersAndElements) {
  validationContext draft;
  for (
      const char* record : {
          R"({"id":"speed","kind":"number"})",
          R"({"id":"mode","kind":"state"})",
          R"({"id":"name","kind":"text","isArray":true})",
          R"({"id":"motor","kind":"number","structured":true,"typeId":"T","members":[
                {"path":"speed","dataType":"Float"},{"path":"limits[2]","dataType":"String"},
                {"path":"flags","dataType":"Boolean","isArray":true},{"path":"group"}]})",
          R"({"id":"axes","kind":"number","structured":true,"isArray":true,"arrayIndices":[0,2],
                "members":[{"path":"pos","dataType":"Double"}]})",
          R"({"id":"a","kind":"number","structured":true,"members":[{"path":"b.c","dataType":"Boolean"}]})",
          R"({"id":"a.b","kind":"number","structured":true,"members":[{"path":"c","dataType":"String"}]})",
      }) {
    json::Value v = J(record);
    // Records are keyed by their id, as the expectations pass stores them.
    draft.expected.emplace(std::string(json::TextMember(&v, "id")), v);
  }
  // motor.limits.2 matches the member path limits[2] in dotted form; axes.1 is unlisted and
  // axes.02 is not canonical, so both answer none; a.b.c is answered by record a's member b.c
  // before record a.b is reached.
  struct Case {
    std::string id, want;  // "kind scalar", or "none"
  } cases[] = {
      {"speed", "number scalar"},
      {"mode", "string scalar"},
      {"name", "string array"},
      {"motor", "number array"},
      {"motor.speed", "number scalar"},
      {"motor.limits.2", "string scalar"},
      {"motor.flags", "boolean array"},
      {"motor.group", "none"},  // a member without a data type
      {"motor.nope", "none"},
      {"axes.2.pos", "number scalar"},
      {"axes.2", "number array"},
      {"axes.1.pos", "none"},
      {"axes.02.pos", "none"},
      // Two records answer: the first in byte order of their ids does.
      {"a.b.c", "boolean scalar"},
      {"other", "none"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id);
    ExpectedShape got = validationContext::expectedKind(&draft, tc.id);
    // The label "array" stands for any non-scalar shape, so the structured motor reads "number
    // array".
    EXPECT_EQ(got.found ? got.kind + (got.scalar ? " scalar" : " array") : "none", tc.want);
    // Without a context, nothing is ever expected.
    EXPECT_FALSE(validationContext::expectedKind(nullptr, tc.id).found);
  }
}

TEST(ValidationContextLocal, SlotsAreCollectedOnlyWhileRendering) {
  validationContext draft;
  const Segments at = {"w"};
  json::Value slot = J(R"({"slotId":"[\"w\",\"d\"]","type":"number","initialValue":{"a":[1]}})");
  // Not rendering yet, so the call succeeds and records nothing; the same holds inside
  // definitions.
  EXPECT_TRUE(draft.local(&slot, at));
  EXPECT_TRUE(draft.localSlots.empty());
  draft.rendering = true;
  draft.definitionOnly = true;
  EXPECT_TRUE(draft.local(&slot, at));
  EXPECT_TRUE(draft.localSlots.empty());
  draft.definitionOnly = false;
  struct Case {
    std::string record, want;
  } cases[] = {
      {R"({"slotId":"[\"w\",\"d\"]","type":"number","initialValue":{"a":[1]}})", "ok"},
      {R"({"slotId":"[\"w\",\"d\"]","type":"number","initialValue":{"a":[1.0]}})", "ok"},
      {R"({"slotId":"[\"w\",\"d\"]","type":"string","initialValue":{"a":[1]}})",
       "authoring [w]: Conflicting Local slot"},
      {R"({"slotId":"[\"w\",\"d\"]","type":"number","initialValue":{"a":[2]}})",
       "authoring [w]: Conflicting Local slot"},
      {R"({"slotId":"","type":"number"})", "authoring [w]: Local slot identity is missing"},
      {R"({"type":"number"})", "authoring [w]: Local slot identity is missing"},
  };
  // The first record creates the slot and the 1.0 variant agrees and replaces it; another type or
  // value conflicts, and an empty or absent slotId fails.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.record);
    json::Value record = J(tc.record);
    EXPECT_EQ(Outcome(draft.local(&record, at)), tc.want);
  }
  // All cases share one slot id, so one slot remains.
  EXPECT_EQ(draft.localSlots.size(), 1u);
  EXPECT_TRUE(draft.local(nullptr, at));
  // With the one existing slot, 4095 more bring the count to exactly 4096, still within the limit.
  for (size_t i = 1; i < kMaxLocalSlots; ++i) {
    json::Value s = J(R"({"slotId":"s)" + std::to_string(i) + R"(","type":"number"})");
    ASSERT_TRUE(draft.local(&s, at));
  }
  json::Value over = J(R"({"slotId":"over","type":"number"})");
  // The 4097th slot crosses kMaxLocalSlots.
  EXPECT_EQ(Outcome(draft.local(&over, at)), "authoring [w]: Local slot budget exceeded");
}

TEST(StrictUnresolved, RefusesTheFirstLeftoverRecord) {
  struct Case {
    std::string configuration, want, variable;
  } cases[] = {
      {R"({})", "ok", ""},
      {R"({"unresolvedVariables":[],"unresolvedArrayMembers":[]})", "ok", ""},
      {R"({"unresolvedVariables":[{"id":"speed"},{"id":"x"}],"unresolvedArrayMembers":[{}]})",
       "authoring [cfg unresolvedVariables 0]: Unknown variable reference speed", "speed"},
      {R"({"unresolvedArrayMembers":[{"rootId":"axes","memberPath":"limit.max"}]})",
       "authoring [cfg unresolvedArrayMembers 0]: Unknown variable reference axes.limit.max",
       "axes.limit.max"},
  };
  // Empty or absent lists pass; otherwise the first unresolvedVariables record is reported even
  // when array members exist, and an array member is named rootId.memberPath.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.configuration);
    json::Value cfg = J(tc.configuration);
    auto got = strictUnresolved(&cfg, Segments{"cfg"});
    EXPECT_EQ(Outcome(got), tc.want);
    // A refusal carries the Issue with the missing-variable code and the reported id.
    if (!got) {
      ASSERT_NE(IssueOf(got.error()), nullptr);
      EXPECT_EQ(IssueOf(got.error())->Code, "missing-variable-reference");
      EXPECT_EQ(IssueOf(got.error())->VariableID, tc.variable);
    }
  }
}

// A configuration with one parameter of each shape, and the records of `records`.
json::Value Configuration(const std::string& records, const std::string& parameters = "") {
  // Type T has members speed (Float) and on (Boolean), which the structured motor record below
  // repeats in another order.
  std::string text = R"({"parameters":[)" + parameters + R"(],"variableTypes":[
      {"id":"T","members":[{"path":"speed","dataType":"Float"},{"path":"on","dataType":"Boolean"}]}],
      "unresolvedVariables":[)" +
                     records + "]}";
  return J(text);
}

TEST(ValidationContextExpectations, FaultsOfTheRecords) {
  std::string many;
  // Indices 0 through 10000 make 10001 entries, one over the shape budget.
  for (int i = 0; i <= 10000; ++i) many += (i ? "," : "") + std::to_string(i);
  struct Case {
    std::string records, want;
  } cases[] = {
      {R"({"id":"a","label":"A","kind":"number","dataType":"Float"},
          {"id":"a","label":"A","kind":"number","dataType":"Float"})",
       "authoring [cfg unresolvedVariables 1 id]: Duplicate unresolved variable"},
      {R"({"id":"a","label":"A","kind":"number","dataType":"Float","isArray":true,
           "arrayIndices":[)" +
           many + "]}",
       "authoring [cfg unresolvedVariables 0]: Unresolved variable shape budget exceeded"},
      {R"({"id":"a","label":"A","kind":"number","dataType":"Float","structured":true,
           "members":[{"path":"x","dataType":"Float"},{"path":"x","dataType":"Boolean"}]})",
       "authoring [cfg unresolvedVariables 0 members 1 path]: Duplicate path: x"},
      {R"({"id":"a","label":"A","kind":"number","dataType":"Float","isArray":true,
           "arrayIndices":[0,1,1.0]})",
       "authoring [cfg unresolvedVariables 0 arrayIndices 2]: Duplicate unresolved array index"},
  };
  // A duplicate id is reported at the second record's id, and 1 and 1.0 count as the same index.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.want);
    validationContext draft;
    json::Value cfg = Configuration(tc.records);
    EXPECT_EQ(Outcome(draft.expectations(cfg, Segments{"cfg"})), tc.want);
  }
  // The budget counts members and indices of all records together: 10000 in all pass.
  std::string half;
  for (int i = 0; i < 5000; ++i) half += (i ? "," : "") + std::to_string(i);
  validationContext draft;
  json::Value cfg = Configuration(
      R"({"id":"a","label":"A","kind":"number","dataType":"Float","isArray":true,"arrayIndices":[)" +
      half + R"(]},{"id":"b","label":"B","kind":"number","dataType":"Float","isArray":true,
      "arrayIndices":[)" +
      half + "]}");
  EXPECT_TRUE(draft.expectations(cfg, Segments{"cfg"}));
}

TEST(ValidationContextExpectations, RecreatedVariablesResolveTheirRecords) {
  const std::string speed = R"({"id":"speed","label":"Speed","kind":"number","dataType":"Float"})";
  const std::string motor =
      R"({"id":"motor","label":"Motor","kind":"number","dataType":"Float","structured":true,"typeId":"T",)";
  const std::string shape =
      R"("members":[{"path":"on","dataType":"Boolean"},{"path":"speed","dataType":"Float"}]})";
  const std::string mismatch =
      "authoring [cfg unresolvedVariables 0]: Recreated variable speed does not match its "
      "previous name, type or member shape";
  struct Case {
    std::string name, records, parameters, want, left, blocked;
  } cases[] = {
      {"an empty list", "", speed, "ok", "", ""},
      {"same variable", speed, speed, "ok", "", ""},
      {"deleted, not recreated", speed, "", "ok", "speed", "speed"},
      {"other label", speed,
       R"({"id":"speed","label":"Velocity","kind":"number","dataType":"Float"})", mismatch, "", ""},
      {"other kind", speed, R"({"id":"speed","label":"Speed","kind":"text","dataType":"Float"})",
       mismatch, "", ""},
      {"now an array", speed,
       R"({"id":"speed","label":"Speed","kind":"number","dataType":"Float","isArray":true})",
       mismatch, "", ""},
      {"structure of the same member shape", motor + shape, motor + "\"x\":1}", "ok", "", ""},
      {"structure of another member shape",
       motor + R"("members":[{"path":"speed","dataType":"Double"}]})", motor + "\"x\":1}",
       "authoring [cfg unresolvedVariables 0]: Recreated variable motor does not match its "
       "previous name, type or member shape",
       "", ""},
      {"members on a scalar record",
       R"({"id":"speed","label":"Speed","kind":"number","dataType":"Float","members":[{"path":"x"}]})",
       speed, mismatch, "", ""},
  };
  // The recreated motor declares no members and refers to type T, whose members match the
  // record's; its extra "x" field does not matter. Members on a record that is not structured
  // cause a mismatch even against the same parameter.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    validationContext draft;
    json::Value cfg = Configuration(tc.records, tc.parameters);
    EXPECT_EQ(Outcome(draft.expectations(cfg, Segments{"cfg"})), tc.want);
    // Only passing cases have a rewritten configuration to inspect.
    if (tc.want != "ok") continue;
    std::string left;
    for (const json::Value& r : listMember(&cfg, "unresolvedVariables")) {
      left += json::TextMember(&r, "id");
    }
    EXPECT_EQ(left, tc.left);
    // When no record is left, the unresolvedVariables member is removed instead of left empty.
    EXPECT_EQ(cfg.Find("unresolvedVariables") != nullptr, !tc.left.empty());
    // Only a deleted variable that was not recreated is blocked.
    EXPECT_EQ(draft.blocked.contains(tc.blocked), !tc.blocked.empty());
    // Every record is kept in expected, whether a variable resolves it or not.
    EXPECT_EQ(draft.expected.size(), tc.records.empty() ? 0u : 1u);
  }
}

TEST(ValidationContextExpectations, ExcludedMembersStayBlocked) {
  validationContext draft;
  // limits[2] is aliased to null, which excludes it; speed has an alias and is not excluded.
  draft.Private = J(R"({"variableMemberAliases":{"motor":{"limits[2]":null,"speed":"S"}}})");
  // A member below an excluded one is excluded too; limits.20 only shares text with limits.2, and
  // neither the root nor another root is excluded.
  for (const auto& [id, excluded] :
       std::vector<std::pair<std::string, bool>>{{"motor.limits.2", true},
                                                 {"motor.limits.2.max", true},
                                                 {"motor.limits.20", false},
                                                 {"motor.speed", false},
                                                 {"motor", false},
                                                 {"other.limits.2", false}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(explicitlyExcludedDraftReference(draft.Private, id), excluded);
  }
  // A recreated member of another shape is excluded by the builder: its record stays in force.
  json::Value cfg = Configuration(
      R"({"id":"motor.limits.2","label":"L","kind":"number","dataType":"Float"})",
      R"({"id":"motor.limits.2","label":"Other","kind":"number","dataType":"Float"})");
  // No mismatch failure arises despite the other label.
  EXPECT_TRUE(draft.expectations(cfg, Segments{"cfg"}));
  EXPECT_TRUE(draft.blocked.contains("motor.limits.2"));
  EXPECT_EQ(listMember(&cfg, "unresolvedVariables").size(), 1u);
}

TEST(ValidationContextExpectations, KnownIndicesOfRecreatedArrays) {
  const std::string record =
      R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true,"arrayIndices":[0,1]})";
  struct Case {
    std::string name, parameter, builder;
    bool matches;
  } cases[] = {
      {"an Internal array of two values",
       R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true,"source":"internal","internal":{"initialValue":[1,2]}})",
       "{}", true},
      {"an Internal array of three values",
       R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true,"source":"internal","internal":{"initialValue":[1,2,3]}})",
       "{}", false},
      {"member nodes that name each element once",
       R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true})",
       R"({"variableMemberNodes":{"levels":{"[0]":{},"[1]":{}}}})", true},
      // Several member nodes of one element count as one known index.
      {"member nodes that name members of the elements",
       R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true})",
       R"({"variableMemberNodes":{"levels":{"[0].a":{},"[0].b":{},"[1].a":{}}}})", true},
      {"member nodes of a third element",
       R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true})",
       R"({"variableMemberNodes":{"levels":{"[0]":{},"[1]":{},"[2]":{}}}})", false},
      {"no element known",
       R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true})", "{}",
       false},
  };
  // The recreated array must expose exactly the record's two indices, known either from an
  // Internal initial value or from the distinct element indices that member nodes name.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value cfg = Configuration(record, tc.parameter);
    json::Value builder = J(tc.builder);
    // The builder is passed where expectationCompatible takes Private.
    EXPECT_EQ(expectationCompatible(cfg, builder, listMember(&cfg, "unresolvedVariables")[0],
                                    &listMember(&cfg, "parameters")[0]),
              tc.matches);
  }
}

TEST(ValidationContextExpectations, IndicesBeyondEveryWholeNumberMatchNothing) {
  json::Value builder = J(R"({"variableMemberNodes":{"levels":{"[0]":{},"[1]":{}}}})");
  // 1e300 and -1e300 lie beyond every index, 1.5 is no whole number, and "1" is text, so none of
  // them matches the known elements 0 and 1.
  for (const char* indices : {"[0,1e300]", "[0,-1e300]", "[0,1.5]", "[0,\"1\"]"}) {
    SCOPED_TRACE(indices);
    json::Value cfg = Configuration(
        R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true,"arrayIndices":)" +
            std::string(indices) + "}",
        R"({"id":"levels","label":"L","kind":"number","dataType":"Float","isArray":true})");
    EXPECT_FALSE(expectationCompatible(cfg, builder, listMember(&cfg, "unresolvedVariables")[0],
                                       &listMember(&cfg, "parameters")[0]));
  }
}

TEST(ValidationContextExpectations, MemberShapeIsSortedAndComplete) {
  // Sorting puts a before b; a has no dataType, which reads as empty, and b has no isArray, which
  // reads as false.
  json::Value members = J(R"([{"path":"b","dataType":"Float"},{"path":"a","isArray":true}])");
  EXPECT_EQ(
      expectationMemberShape(&members),
      (std::vector<std::string>{std::string("a\0\0true", 7), std::string("b\0Float\0false", 13)}));
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

TEST(ConfigurationEffects, UnresolvedRecordsThroughAParse) {
  contract c = testing::ConfigurationEffects();
  json::Value cfg = Configuration(
      R"({"id":"speed","label":"Speed","kind":"number","dataType":"Float"},
         {"id":"gone","label":"Gone","kind":"number","dataType":"Float"})",
      R"({"id":"speed","label":"Speed","kind":"number","dataType":"Float"})");
  // The strict schema refuses any leftover record, even speed, which a parameter resolves; the
  // error names the first record.
  EXPECT_EQ(Outcome(c.parseRoot("machineConfigurationSchema", cfg)),
            "authoring [unresolvedVariables 0]: Unknown variable reference speed");
  validationContext draft;
  // withDraft hands the context to the parse, so the draft schema rewrites the records and blocks
  // the unsatisfied ones.
  auto parsed = c.withDraft(&draft).parseRoot("machineConfigurationDraftSchema", cfg);
  ASSERT_TRUE(parsed) << Outcome(parsed);
  // The parsed configuration keeps the record that no variable satisfies; the input is as it was.
  ASSERT_EQ(listMember(&*parsed, "unresolvedVariables").size(), 1u);
  EXPECT_EQ(json::TextMember(&listMember(&*parsed, "unresolvedVariables")[0], "id"), "gone");
  EXPECT_EQ(listMember(&cfg, "unresolvedVariables").size(), 2u);
  EXPECT_TRUE(draft.blocked.contains("gone"));
  // Without a draft context the effect makes one for the call: the same rewrite.
  auto alone = c.parseRoot("machineConfigurationDraftSchema", cfg);
  ASSERT_THAT(alone, IsOk());
  EXPECT_EQ(listMember(&*alone, "unresolvedVariables").size(), 1u);
}

}  // namespace
}  // namespace authoring
