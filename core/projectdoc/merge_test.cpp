/*
 * Tests for Merge that check its results as text: the merged document written out, then one line
 * per conflict, or the error message. A table of cases covers one-sided and two-sided edits,
 * deletions, choices, keyed arrays and their orders, repeated ids, exact numbers and input checks,
 * each traced under its own name. Further checks pin the depth limit, compare exact number texts
 * against a base that holds a double, and confirm that the result can be changed without touching
 * any input.
 */
#include "core/projectdoc/merge.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectdoc/testing/documents.h"
#include "tests/support/matchers.h"

namespace projectdoc {
namespace {

using testing::J;
using testing::W;
using testsupport::IsOk;

// The merged document, then one line per conflict.
std::string Merged(std::string_view base, std::string_view local, std::string_view remote,
                   const Choices& choices = {}) {
  // Each conflict line lists only the sides it has; a side that lacks the path is left out, as in
  // the "delete" lines.
  return testing::Show(Merge(J(base), J(local), J(remote), choices));
}

// Expected orders follow the linking in MergedOrder. In "two new first elements" the one common
// element a is placed first, remote's R is linked before it, then local's L before R, which gives
// L, R, a. In "both reordered differently" local drops d, so a, b and c are common; base, local
// and remote orders all differ, and the "order" conflict falls back to local's b, a, c.
TEST(Merge, Cases) {
  // choices maps a conflict key, the path written as a JSON array, to "local" or "remote"; want is
  // the text that Merged must return.
  struct Case {
    const char* name;
    const char* base;
    const char* local;
    const char* remote;
    Choices choices;
    const char* want;
  } cases[] = {
      {"only local changed",
       R"({"a":1,"b":1})",
       R"({"a":2,"b":1})",
       R"({"a":1,"b":1})",
       {},
       R"({"a":2,"b":1})"},
      {"only remote changed",
       R"({"a":1,"b":1})",
       R"({"a":1,"b":1})",
       R"({"a":1,"b":3})",
       {},
       R"({"a":1,"b":3})"},
      {"both the same change", R"({"a":1})", R"({"a":2})", R"({"a":2.0})", {}, R"({"a":2})"},
      {"both changed differently",
       R"({"a":1})",
       R"({"a":2})",
       R"({"a":3})",
       {},
       R"({"a":2}
{"base":1,"key":"[\"a\"]","kind":"value","local":2,"path":["a"],"remote":3})"},
      {"choice remote",
       R"({"a":1})",
       R"({"a":2})",
       R"({"a":3})",
       {{R"(["a"])", "remote"}},
       R"({"a":3})"},
      {"choice local",
       R"({"a":1})",
       R"({"a":2})",
       R"({"a":3})",
       {{R"(["a"])", "local"}},
       R"({"a":2})"},
      {"local removed what remote changed",
       R"({"a":1,"k":0})",
       R"({"k":0})",
       R"({"a":3,"k":0})",
       {},
       R"({"k":0}
{"base":1,"key":"[\"a\"]","kind":"delete","path":["a"],"remote":3})"},
      {"delete resolved for remote",
       R"({"a":1})",
       R"({})",
       R"({"a":3})",
       {{R"(["a"])", "remote"}},
       R"({"a":3})"},
      {"remote removed what local left",
       R"({"a":1,"b":1})",
       R"({"a":1,"b":2})",
       R"({"b":1})",
       {},
       R"({"b":2})"},
      {"both removed", R"({"a":1})", R"({})", R"({})", {}, "{}"},
      {"both added differently",
       R"({})",
       R"({"n":1})",
       R"({"n":2})",
       {},
       R"({"n":1}
{"key":"[\"n\"]","kind":"value","local":1,"path":["n"],"remote":2})"},
      {"new elements after the same last one",
       R"([{"id":"a"}])",
       R"([{"id":"a"},{"id":"L"}])",
       R"([{"id":"a"},{"id":"R"}])",
       {},
       R"([{"id":"a"},{"id":"L"},{"id":"R"}])"},
      {"two new first elements",
       R"([{"id":"a"}])",
       R"([{"id":"L"},{"id":"a"}])",
       R"([{"id":"R"},{"id":"a"}])",
       {},
       R"([{"id":"L"},{"id":"R"},{"id":"a"}])"},
      {"remote reordered, local edited",
       R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
       R"([{"id":"a","v":1},{"id":"b"},{"id":"c"}])",
       R"([{"id":"c"},{"id":"b"},{"id":"a"}])",
       {},
       R"([{"id":"c"},{"id":"b"},{"id":"a","v":1}])"},
      {"both reordered differently",
       R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}])",
       R"([{"id":"b"},{"id":"a"},{"id":"c"}])",
       R"([{"id":"a"},{"id":"c"},{"id":"b"},{"id":"d"}])",
       {},
       R"([{"id":"b"},{"id":"a"},{"id":"c"}]
{"base":["a","b","c"],"key":"[\"@order\"]","kind":"order","local":["b","a","c"],"path":["@order"],"remote":["a","c","b"]})"},
      {"order conflict for remote",
       R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
       R"([{"id":"b"},{"id":"a"},{"id":"c"}])",
       R"([{"id":"a"},{"id":"c"},{"id":"b"}])",
       {{R"(["@order"])", "remote"}},
       R"([{"id":"a"},{"id":"c"},{"id":"b"}])"},
      {"keyed turned plain",
       R"({"l":[{"id":"a"}]})",
       R"({"l":[{"id":"a"},{"x":1}]})",
       R"({"l":[{"id":"a","v":2}]})",
       {},
       R"({"l":[{"id":"a"},{"x":1}]}
{"base":[{"id":"a"}],"key":"[\"l\"]","kind":"value","local":[{"id":"a"},{"x":1}],"path":["l"],"remote":[{"id":"a","v":2}]})"},
      // Its element conflict and its order conflict would share one key.
      {"element with the id order: one value",
       R"([{"id":"order","v":0},{"id":"x"},{"id":"y"}])",
       R"([{"id":"order","v":1},{"id":"y"},{"id":"x"}])",
       R"([{"id":"order","v":2},{"id":"x"},{"id":"y"}])",
       {},
       R"([{"id":"order","v":1},{"id":"y"},{"id":"x"}]
{"base":[{"id":"order","v":0},{"id":"x"},{"id":"y"}],"key":"[]","kind":"value","local":[{"id":"order","v":1},{"id":"y"},{"id":"x"}],"path":[],"remote":[{"id":"order","v":2},{"id":"x"},{"id":"y"}]})"},
      {"element order edited by one side only",
       R"({"l":[{"id":"order","v":0},{"id":"x"}],"n":0})",
       R"({"l":[{"id":"order","v":1},{"id":"x"}],"n":0})",
       R"({"l":[{"id":"order","v":0},{"id":"x"}],"n":1})",
       {},
       R"({"l":[{"id":"order","v":1},{"id":"x"}],"n":1})"},
      {"element removed by one, edited by the other",
       R"([{"id":"a","v":0},{"id":"b"}])",
       R"([{"id":"b"}])",
       R"([{"id":"a","v":1},{"id":"b"}])",
       {},
       R"([{"id":"b"}]
{"base":{"id":"a","v":0},"key":"[\"@a\"]","kind":"delete","path":["@a"],"remote":{"id":"a","v":1}})"},
      {"a choice for no conflict does nothing",
       R"({"a":1})",
       R"({"a":2})",
       R"({"a":1})",
       {{R"(["zz"])", "remote"}},
       R"({"a":2})"},
      {"walk order of conflicts",
       R"({"b":{"l":[{"id":"y","v":0},{"id":"x","v":0}]},"a":0})",
       R"({"b":{"l":[{"id":"x","v":1},{"id":"y","v":1}]},"a":1})",
       R"({"b":{"l":[{"id":"y","v":2},{"id":"x","v":2},{"id":"z"}]},"a":2})",
       {},
       R"({"a":1,"b":{"l":[{"id":"x","v":1},{"id":"z"},{"id":"y","v":1}]}}
{"base":0,"key":"[\"a\"]","kind":"value","local":1,"path":["a"],"remote":2}
{"base":0,"key":"[\"b\",\"l\",\"@y\",\"v\"]","kind":"value","local":1,"path":["b","l","@y","v"],"remote":2}
{"base":0,"key":"[\"b\",\"l\",\"@x\",\"v\"]","kind":"value","local":1,"path":["b","l","@x","v"],"remote":2})"},
      {"exact integers beyond 2^53",
       R"({"n":9007199254740992,"m":1})",
       R"({"n":9007199254740992,"m":2})",
       R"({"n":9007199254740993,"m":1})",
       {},
       R"({"m":2,"n":9007199254740993})"},
      {"written forms: local whole keeps its own",
       R"({"a":1,"b":1})",
       R"({"a":1.0,"b":2})",
       R"({"a":1,"b":1})",
       {},
       R"({"a":1.0,"b":2})"},
      {"invalid choice",
       R"({})",
       R"({})",
       R"({})",
       {{"[]", "mine"}},
       "error: invalid conflict choice"},
      {"choice key too long",
       R"({})",
       R"({})",
       R"({})",
       {{std::string(kMaxChoiceKeyBytes + 1, 'k'), "local"}},
       "error: invalid conflict choice"},
      {"unbounded document",
       R"({})",
       R"({"a":1e400})",
       R"({})",
       {},
       "error: invalid bounded project document"},
      // The documents are checked while they are merged: also where no side changed anything.
      {"unbounded where nothing changed",
       R"({"l":[{"id":"a","n":1e400}]})",
       R"({"l":[{"id":"a","n":1e400}]})",
       R"({"l":[{"id":"a","n":1e400}],"b":1})",
       {},
       "error: invalid bounded project document"},
      {"forbidden name on one side only",
       R"({"l":[{"id":"a"}]})",
       R"({"l":[{"id":"a"}]})",
       R"({"l":[{"id":"a","o":{"constructor":1}}]})",
       {},
       "error: invalid bounded project document"},
      {"both added the same element differently",
       R"({"l":[{"id":"a"}]})",
       R"({"l":[{"id":"a"},{"id":"x","v":1}]})",
       R"({"l":[{"id":"a"},{"id":"x","v":2}]})",
       {},
       R"({"l":[{"id":"a"},{"id":"x","v":1}]}
{"key":"[\"l\",\"@x\"]","kind":"value","local":{"id":"x","v":1},"path":["l","@x"],"remote":{"id":"x","v":2}})"},
      // Repeated ids make an array one value, compared and replaced whole.
      {"repeated ids changed by both",
       R"({"l":[{"id":"a","v":1},{"id":"a","v":1}]})",
       R"({"l":[{"id":"a","v":2},{"id":"a","v":1}]})",
       R"({"l":[{"id":"a","v":3},{"id":"a","v":1}]})",
       {},
       R"({"l":[{"id":"a","v":2},{"id":"a","v":1}]}
{"base":[{"id":"a","v":1},{"id":"a","v":1}],"key":"[\"l\"]","kind":"value","local":[{"id":"a","v":2},{"id":"a","v":1}],"path":["l"],"remote":[{"id":"a","v":3},{"id":"a","v":1}]})"},
      {"repeated ids, disjoint edits",
       R"([{"id":"a","v":1},{"id":"a","v":1}])",
       R"([{"id":"a","v":2},{"id":"a","v":1}])",
       R"([{"id":"a","v":1},{"id":"a","v":3}])",
       {},
       R"([{"id":"a","v":2},{"id":"a","v":1}]
{"base":[{"id":"a","v":1},{"id":"a","v":1}],"key":"[]","kind":"value","local":[{"id":"a","v":2},{"id":"a","v":1}],"path":[],"remote":[{"id":"a","v":1},{"id":"a","v":3}]})"},
      {"repeated ids changed by one side",
       R"([{"id":"a","v":1},{"id":"a","v":1}])",
       R"([{"id":"a","v":1},{"id":"a","v":1}])",
       R"([{"id":"a","v":1},{"id":"a","v":3}])",
       {},
       R"([{"id":"a","v":1},{"id":"a","v":3}])"},
      {"an id repeated by a move",
       R"([{"id":"a"},{"id":"b"}])",
       R"([{"id":"b"},{"id":"a"},{"id":"a","v":1}])",
       R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
       {},
       R"([{"id":"b"},{"id":"a"},{"id":"a","v":1}]
{"base":[{"id":"a"},{"id":"b"}],"key":"[]","kind":"value","local":[{"id":"b"},{"id":"a"},{"id":"a","v":1}],"path":[],"remote":[{"id":"a"},{"id":"b"},{"id":"c"}]})"},
      {"a new id repeated",
       R"([{"id":"a"}])",
       R"([{"id":"a"},{"id":"n"}])",
       R"([{"id":"n"},{"id":"a"},{"id":"n","v":1}])",
       {},
       R"([{"id":"a"},{"id":"n"}]
{"base":[{"id":"a"}],"key":"[]","kind":"value","local":[{"id":"a"},{"id":"n"}],"path":[],"remote":[{"id":"n"},{"id":"a"},{"id":"n","v":1}]})"},
  };
  // In "repeated ids, disjoint edits" each element is changed by one side only, but their flags
  // combine to zero. Because the id a repeats, the element conflicts are dropped and the whole
  // array becomes a single "value" conflict at "[]". In "repeated ids changed by one side" the
  // flags keep local-as-base, so remote is taken and no conflict arises.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE labels any failure with the case name, since the table runs inside a single
    // test.
    EXPECT_EQ(Merged(c.base, c.local, c.remote, c.choices), c.want);
  }
  // A key of exactly kMaxChoiceKeyBytes is accepted; the table case one byte longer is rejected,
  // so this pins the limit.
  EXPECT_EQ(Merged("{}", "{}", "{}", {{std::string(kMaxChoiceKeyBytes, 'k'), "local"}}), "{}");

  // 80 levels below the root pass, 81 fail, wherever the value stands.
  auto nested = [](int levels) {
    // The 0 stands `levels` levels below the root, one for each bracket around it.
    return std::string(levels, '[') + "0" + std::string(levels, ']');
  };
  EXPECT_EQ(Merged(nested(80), nested(80), nested(80)), nested(80));
  EXPECT_EQ(Merged(nested(81), nested(81), nested(81)), "error: invalid bounded project document");
  // Root object, "l" array, element object and "d" take the first three levels, so the 0 inside
  // nested(77) is 80 levels deep, and inside nested(78) it is 81.
  std::string deep = R"({"l":[{"d":)" + nested(77) + R"(,"id":"a"}]})";
  std::string deeper = R"({"l":[{"d":)" + nested(78) + R"(,"id":"a"}]})";
  EXPECT_EQ(Merged(deep, deep, deep), deep);
  EXPECT_EQ(Merged(deeper, deeper, deeper), "error: invalid bounded project document");
  // One document given three times is still checked.
  json::Value bad = J(R"({"a":[1e400]})");
  // All three arguments are one node, so Step takes its shared-node path; validTree still runs
  // there before the value is taken, and the 1e400 fails the check.
  EXPECT_FALSE(Merge(bad, bad, bad));
}

// A base read back with doubles while both sides hold exact texts: each text is the same as
// the base's double, yet the two texts differ, so each pair has to be compared on its own.
TEST(Merge, ExactTextsAgainstABaseOfDoubles) {
  // The base is built from values, not parsed, so x holds a double. Both 9007199254740992 and
  // 9007199254740993 equal that double, yet the two texts differ from each other.
  json::Value base = json::Value::NewObject();
  base.Obj().Set("x", json::Value::Double(9007199254740992.0));
  base.Obj().Set("y", json::Value::Int(1));
  struct Case {
    const char* name;
    const char* local;
    const char* remote;
    const char* want;
  } cases[] = {
      // Local left x as it was: remote's x, and y as both changed it.
      {"other members changed", R"({"x":9007199254740993,"y":2})",
       R"({"x":9007199254740992,"y":2})", R"({"x":9007199254740992,"y":2})"},
      {"x alone", R"({"x":9007199254740993,"y":1})", R"({"x":9007199254740992,"y":1})",
       R"({"x":9007199254740992,"y":1})"},
      // Remote is the same as the base: local is taken whole.
      {"remote unchanged", R"({"x":9007199254740993,"y":3})", R"({"x":9007199254740992,"y":1})",
       R"({"x":9007199254740993,"y":3})"},
  };
  // In "remote unchanged", x gives local-as-base and remote-as-base but not local-as-remote, and y
  // gives only remote-as-base. Together they leave remote-as-base alone. Remote's x is not exact
  // to local, so RetakeLocal copies local whole, x's text included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In "other members changed", x's flags include local-as-base, so Decide takes remote's x. y
    // gives only local-as-remote, so the object's combined flags are zero and it is built member
    // by member.
    base::Result<MergeResult> r = Merge(base, J(c.local), J(c.remote));
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(W(r->Document), c.want);
    // Every pair that matters compares equal somewhere, so none of these cases reports a conflict.
    EXPECT_TRUE(r->Conflicts.empty());
  }
}

// Each change below hits a part of the result built from a different source: a member kept by both
// sides, a member added by remote, and an element added by local.
TEST(Merge, ResultSharesNothing) {
  json::Value base = J(R"({"a":{"x":[1]},"l":[{"id":"a","o":{}}]})");
  json::Value local = J(R"({"a":{"x":[1]},"l":[{"id":"a","o":{}},{"id":"b","o":{}}]})");
  json::Value remote = J(R"({"a":{"x":[1],"y":{}},"l":[{"id":"a","o":{}}]})");
  base::Result<MergeResult> r = Merge(base, local, remote);
  ASSERT_THAT(r, IsOk());
  // The inputs are written out before the result is changed, so any sharing would show up as a
  // difference afterwards.
  std::string before = W(base) + W(local) + W(remote);
  r->Document.Find("a")->Find("x")->Arr().push_back(json::Value::Int(2));
  r->Document.Find("a")->Find("y")->Obj().Set("k", json::Value::Int(1));
  // l[1] is local's new element b, which reaches the result through ById's local-only step.
  r->Document.Find("l")->Arr()[1].Find("o")->Obj().Set("k", json::Value::Int(1));
  EXPECT_EQ(W(base) + W(local) + W(remote), before);

  // A side taken whole is copied too.
  base::Result<MergeResult> same = Merge(base, base, remote);
  // Local is base itself, so the result equals remote; the identity checks below show it is still
  // a copy and not remote's own node or subtree.
  ASSERT_THAT(same, IsOk());
  EXPECT_NE(same->Document.Identity(), remote.Identity());
  EXPECT_NE(same->Document.Find("a")->Identity(), remote.Find("a")->Identity());
}

}  // namespace
}  // namespace projectdoc
