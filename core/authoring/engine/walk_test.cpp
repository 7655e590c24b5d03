/*
 * Tests how a contract walks a JSON value along the shapes it declares, and how it decides whether
 * a value matches a shape. One fixture contract defines literals, objects, an array, a record,
 * plain and discriminated unions, and a field whose shape id is undefined. The Walk helper records
 * every member name the walk hands its visitor, in order, and lets a case name members the walk
 * must not enter. The second test checks that a filter built for one name prunes the walk without
 * losing any occurrence of that name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::J;

// Built once on first use and shared by every test; "broken" points its field at s404, which the
// contract does not define.
const contract& Shapes() {
  static const contract c =
      Fixture()
          .def("kindA", "ZodLiteral", "", R"("const":"a")")
          .def("kindB", "ZodLiteral", "", R"("const":"b")")
          .def("optKindB", "ZodOptional", R"("inner":"kindB")")
          .def("str", "ZodString", "", R"("type":"string")")
          .def("num", "ZodNumber", "", R"("type":"number")")
          .def("any", "ZodUnknown")
          .def("list", "ZodArray", R"("inner":"objA")")
          .def("objA", "ZodObject",
               R"("fields":{"kind":"kindA","parameterId":"str","blocks":"list"},)"
               R"("order":["kind","parameterId","blocks"],"catchall":"any")")
          .def("objB", "ZodObject",
               R"("fields":{"kind":"optKindB","data":"any","map":"record"},)"
               R"("order":["kind","data","map"])")
          .def("plain", "ZodObject", R"("fields":{"x":"str"},"order":["x"])")
          .def("record", "ZodRecord", R"("key":"str","inner":"objB")")
          .def("union", "ZodUnion", R"("options":["objA","objB"])")
          .def("loose", "ZodUnion", R"("options":["plain","num"])")
          .def(
              "du", "ZodDiscriminatedUnion",
              R"("discriminator":"kind","options":["objA","objB"],"variants":{"a":"objA","b":"objB"})")
          .def("broken", "ZodObject", R"("fields":{"x":"s404"},"order":["x"])")
          .load();
  return c;
}

// The names the walk shows, in order; the visitor stops at the names in `stop`. With `only`, the
// walk enters only those nodes.
std::vector<std::string> Walk(std::string_view id, std::string_view doc,
                              std::vector<std::string> stop = {},
                              const referenceFilter* only = nullptr) {
  std::vector<std::string> seen;
  const json::Value value = J(doc);
  // Returning true for a name in `stop` keeps the walk from descending below that member; the
  // member itself is still recorded.
  auto visit = [&](std::string_view name, const json::Value&) {
    seen.emplace_back(name);
    return std::find(stop.begin(), stop.end(), name) != stop.end();
  };
  if (only != nullptr) {
    Shapes().walkReferences(id, value, visit, *only);
  } else {
    Shapes().walkReferences(id, value, visit);
  }
  return seen;
}

using Names = std::vector<std::string>;

// In the first case the unknown "data" content is walked as well, and its keys are reported as y,
// then q inside it, then z.
TEST(WalkReferences, FollowsTheContract) {
  // The union takes the option whose literal members match.
  EXPECT_EQ(Walk("union", R"({"kind":"b","data":{"z":1,"y":[{"q":2}]}})"),
            (Names{"kind", "data", "y", "q", "z"}));
  // "c" fits neither objA's literal "a" nor objB's "b", so the union takes no option and nothing
  // is reported.
  EXPECT_EQ(Walk("union", R"({"kind":"c","data":{"z":1}})"), Names{});
  // An absent optional literal reads as null, which "b" refuses: no option matches.
  EXPECT_EQ(Walk("union", R"({"data":{"z":1}})"), Names{});
  // The record's keys come out as k1 before k2, not in document order, and each entry is walked as
  // objB before the next key is reported.
  EXPECT_EQ(Walk("du", R"({"kind":"b","map":{"k2":{},"k1":{"data":1}}})"),
            (Names{"kind", "map", "k1", "data", "k2"}));
  // A visitor that answers true keeps the walk out; undeclared members are never shown.
  EXPECT_EQ(Walk("objA", R"({"kind":"a","parameterId":"p","extra":{"x":1},
                 "blocks":[{"parameterId":"q","blocks":[]}]})",
                 {"parameterId"}),
            (Names{"kind", "parameterId", "blocks", "parameterId", "blocks"}));
  // Stopping at "blocks" keeps the walk out of the list, so the nested element's "kind" is never
  // reported.
  EXPECT_EQ(Walk("objA", R"({"blocks":[{"kind":"a"}]})", {"blocks"}), Names{"blocks"});
  // An object option without literal members takes every object.
  EXPECT_EQ(Walk("loose", R"({"x":"1","kind":"b"})"), Names{"x"});
  // The field x is reported, but its shape s404 is undefined, so nothing inside it is walked.
  EXPECT_EQ(Walk("broken", R"({"x":{"y":1}})"), Names{"x"});
  EXPECT_EQ(Walk("s404", R"({"x":1})"), Names{});
  // objA expects an object, so an array reports nothing.
  EXPECT_EQ(Walk("objA", "[1]"), Names{});
}

// For each case the filtered walk may skip nodes, but after every other name is dropped, both
// walks must report the same parameterId occurrences.
TEST(WalkReferences, EnteringOnlyTheNodesThatCanShowANameFindsTheSameNames) {
  auto parameterId = [](std::string_view name) { return name == "parameterId"; };
  // The filter names the nodes from which a parameterId member can be reached; it is built once
  // and reused for every case.
  const referenceFilter only = Shapes().referenceNodes(parameterId);
  struct Case {
    const char* id;
    const char* doc;
  } cases[] = {
      {"objA", R"({"kind":"a","parameterId":"p","blocks":[{"parameterId":"q"}]})"},
      {"union", R"({"kind":"a","blocks":[{"blocks":[{"parameterId":"deep"}]}]})"},
      // Record entries and unknown content are data: their names can be anything.
      {"du", R"({"kind":"b","data":{"parameterId":"u"},"map":{"parameterId":{}}})"},
      {"loose", R"({"x":"1"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.id) + " " + tc.doc);
    // Keeps only the parameterId names, so the comparison ignores the extra names that only the
    // unfiltered walk reports.
    auto shown = [&](Names names) {
      std::erase_if(names, [&](const std::string& n) { return !parameterId(n); });
      return names;
    };
    const Names pruned = Walk(tc.id, tc.doc, {}, &only);
    EXPECT_EQ(shown(pruned), shown(Walk(tc.id, tc.doc)));
  }
  // Nodes and fields that cannot lead to the name are left alone.
  EXPECT_EQ(Walk("loose", R"({"x":"1"})", {}, &only), Names{});
  // kind is a literal and there are no blocks, so only parameterId itself is reported.
  EXPECT_EQ(Walk("objA", R"({"kind":"a","parameterId":"p"})", {}, &only), Names{"parameterId"});
}

// The value's type is checked against the shape, and for objects only literal members are
// compared: a number in objA's string field parameterId still matches, while a missing "kind" does
// not. objB {} fails because its absent optional literal reads as null, and optKindB refuses null
// even at top level.
TEST(MatchesShape, TopLevelAndLiteralMembers) {
  struct Case {
    const char* id;
    const char* value;
    bool want;
  } cases[] = {
      {"kindA", R"("a")", true},
      {"kindA", R"("b")", false},
      {"num", "1", true},
      {"num", R"("1")", false},
      {"str", R"("1")", true},
      {"list", "[]", true},
      {"list", "{}", false},
      {"record", "{}", true},
      {"any", "null", true},
      {"objA", R"({"kind":"a"})", true},
      {"objA", R"({"kind":"a","parameterId":5})", true},
      {"objA", "{}", false},
      {"objB", "{}", false},
      {"objB", R"({"kind":"b"})", true},
      {"plain", "{}", true},
      {"plain", "[]", false},
      {"union", R"({"kind":"b"})", true},
      {"union", R"({"kind":"c"})", false},
      {"du", R"({"kind":"a"})", true},
      {"du", R"({"kind":"z"})", false},
      {"du", R"("a")", false},
      {"optKindB", "null", false},
      {"s404", "1", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.id) + " " + tc.value);
    EXPECT_EQ(Shapes().matchesShape(tc.id, J(tc.value)), tc.want);
  }
}

}  // namespace
}  // namespace authoring
