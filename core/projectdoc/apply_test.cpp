/*
 * Runs Apply over a table of documents and change records, each row checked in strict and then
 * lenient mode. It also tests the size and content limits, checks that neither input is changed
 * and which parts of the result are shared with the document, and replays Diff output to confirm
 * it rebuilds the target. Fixtures are JSON text: J parses a document, Cs parses records, and W or
 * Show writes a result back as text so outcomes compare as strings.
 */
#include "core/projectdoc/apply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectdoc/diff.h"
#include "core/projectdoc/testing/documents.h"
#include "tests/support/matchers.h"

namespace projectdoc {
namespace {

using testing::J;
using testing::W;
using testsupport::FailsWith;
using testsupport::IsOk;

// The text must be a valid array of change records, because the result is dereferenced without a
// check.
std::vector<Change> Cs(std::string_view text) { return *UnmarshalChanges(text); }

// The written result, "missing", or "error: " and the failure.
std::string Applied(std::string_view doc, std::string_view changes, bool strict) {
  // Show folds success, a missing root and failure into one string, so a single EXPECT_EQ covers
  // all three outcomes.
  return testing::Show(Apply(J(doc), Cs(changes), strict));
}

// Each row names a behaviour. For example, in "an insertion waits for its anchor", B is listed
// first but anchored after A, which is not yet in [x,y]. A goes in after x, then B after A, which
// gives x,A,B,y. In "anchored after each other", neither anchor ever appears; the first change of
// the list goes in first, at the end, and the second follows it.
TEST(Apply, Cases) {
  // A row gives the document, the change array, and the expected strict and lenient outputs. An
  // output is the written JSON, "missing", or "error: " followed by the message.
  struct Case {
    const char* name;
    const char* doc;
    const char* changes;
    const char* strict;   // result in strict mode
    const char* lenient;  // nullptr: as strict
  } cases[] = {
      {"member set and removed", R"({"a":1,"b":2})",
       R"([{"path":["a"],"afterExists":true,"after":3},{"path":["b"]}])", R"({"a":3})", nullptr},
      {"anchor names no element: end", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@n"],"afterExists":true,"after":{"id":"n"},"afterAnchor":"zz"}])",
       R"([{"id":"a"},{"id":"b"},{"id":"n"}])", nullptr},
      {"null anchor: start", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@n"],"afterExists":true,"after":{"id":"n"},"afterAnchor":null}])",
       R"([{"id":"n"},{"id":"a"},{"id":"b"}])", nullptr},
      {"no anchor: end", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@n"],"afterExists":true,"after":{"id":"n"}}])",
       R"([{"id":"a"},{"id":"b"},{"id":"n"}])", nullptr},
      {"anchor after a", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@n"],"afterExists":true,"after":{"id":"n"},"afterAnchor":"a"}])",
       R"([{"id":"a"},{"id":"n"},{"id":"b"}])", nullptr},
      {"an insertion waits for its anchor", R"([{"id":"x"},{"id":"y"}])",
       R"([{"path":["@B"],"afterExists":true,"after":{"id":"B"},"afterAnchor":"A"},
           {"path":["@A"],"afterExists":true,"after":{"id":"A"},"afterAnchor":"x"}])",
       R"([{"id":"x"},{"id":"A"},{"id":"B"},{"id":"y"}])", nullptr},
      {"anchored after each other: first of the list first", R"([{"id":"x"}])",
       R"([{"path":["@A"],"afterExists":true,"after":{"id":"A"},"afterAnchor":"B"},
           {"path":["@B"],"afterExists":true,"after":{"id":"B"},"afterAnchor":"A"}])",
       R"([{"id":"x"},{"id":"A"},{"id":"B"}])", nullptr},
      {"absent element or member removed: nothing", R"({"l":[{"id":"a"}],"o":{}})",
       R"([{"path":["l","@zz"]},{"path":["o","zz"]}])", R"({"l":[{"id":"a"}],"o":{}})", nullptr},
      {"member of a gone element", R"({"l":[{"id":"a"}],"n":1})",
       R"([{"path":["l","@gone","v"],"afterExists":true,"after":1},
           {"path":["n"],"afterExists":true,"after":2}])",
       "error: save the object added by another collaborator before editing it",
       R"({"l":[{"id":"a"}],"n":2})"},
      {"through an absent member", R"({"n":1})",
       R"([{"path":["a","b"],"afterExists":true,"after":1},{"path":["n"]}])",
       "error: modified object no longer available", "{}"},
      {"through a string", R"({"a":"s"})", R"([{"path":["a","b"],"afterExists":true,"after":1}])",
       "error: modified object no longer available", R"({"a":"s"})"},
      {"array addressed by position", R"({"a":[1,2]})",
       R"([{"path":["a","0"],"afterExists":true,"after":1}])",
       "error: modified object no longer available", R"({"a":[1,2]})"},
      {"empty path replaces the document", R"({"a":1})",
       R"([{"path":[],"afterExists":true,"after":[1]}])", "[1]", nullptr},
      {"empty path without after removes it", R"({"a":1})", R"([{"path":[]}])", "missing", nullptr},
      {"order omitting ids keeps them after", R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}])",
       R"([{"path":["@order"],"afterExists":true,"after":["c","a"]}])",
       R"([{"id":"c"},{"id":"a"},{"id":"b"},{"id":"d"}])", nullptr},
      // Without an element "order", "@order" is the order whatever follows it: further segments
      // are ignored, and an after value that is no list, or none at all, moves nothing.
      {"order followed by segments without an element order", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@order","x"],"afterExists":true,"after":["b","a"]}])",
       R"([{"id":"b"},{"id":"a"}])", nullptr},
      {"order without a list and without an element order", R"({"l":[{"id":"X"},{"id":"Y"}]})",
       R"([{"path":["l","@order"],"afterExists":true,"after":"X"},
           {"path":["l","@order"],"afterExists":true,"after":{"id":"order"}},
           {"path":["l","@order"],"beforeExists":true,"afterExists":false},
           {"path":["l","@order","x"],"afterExists":true,"after":1}])",
       R"({"l":[{"id":"X"},{"id":"Y"}]})", nullptr},
      // A change that is no plain reorder reaches the element "order" when there is one.
      {"member of the element order", R"([{"id":"order","v":1},{"id":"b"}])",
       R"([{"path":["@order","v"],"afterExists":true,"after":2}])",
       R"([{"id":"order","v":2},{"id":"b"}])", nullptr},
      {"element order replaced", R"([{"id":"b"},{"id":"order","v":1}])",
       R"([{"path":["@order"],"afterExists":true,"after":{"id":"order","v":3}}])",
       R"([{"id":"b"},{"id":"order","v":3}])", nullptr},
      {"element order removed", R"([{"id":"order","v":1},{"id":"b"}])", R"([{"path":["@order"]}])",
       R"([{"id":"b"}])", nullptr},
      {"a list still reorders beside an element order", R"([{"id":"order","v":1},{"id":"b"}])",
       R"([{"path":["@order"],"afterExists":true,"after":["b","order"]}])",
       R"([{"id":"b"},{"id":"order","v":1}])", nullptr},
      {"order on an object is a member", R"({"o":{}})",
       R"([{"path":["o","@order"],"afterExists":true,"after":["b"]}])", R"({"o":{"@order":["b"]}})",
       nullptr},
      // An order naming an id twice must not duplicate the element.
      {"order with a repeated id", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@order"],"afterExists":true,"after":["b","a","b"]}])",
       "error: invalid patch order: an id is listed twice", R"([{"id":"b"},{"id":"a"}])"},
      // A non-text id listed by value is placed once, and an element without id is kept.
      {"order with non-text ids", R"([{"id":1},{"x":0},{"id":"a"}])",
       R"([{"path":["@order"],"afterExists":true,"after":["a",1.0,""]}])",
       R"([{"id":"a"},{"id":1},{"x":0}])", nullptr},
      {"order of elements sharing an id", R"([{"id":"a","n":1},{"id":"b"},{"id":"a","n":2}])",
       R"([{"path":["@order"],"afterExists":true,"after":["a"]}])",
       R"([{"id":"a","n":1},{"id":"a","n":2},{"id":"b"}])", nullptr},
      {"element addressed by its new id", R"({"l":[{"id":"a"},{"id":"b"}]})",
       R"([{"path":["l","@a","id"],"afterExists":true,"after":"z"},
           {"path":["l","@z","v"],"afterExists":true,"after":1},
           {"path":["l","@a","v"],"afterExists":true,"after":2}])",
       "error: save the object added by another collaborator before editing it",
       R"({"l":[{"id":"z","v":1},{"id":"b"}]})"},
      {"first of two elements with one id", R"([{"id":"a","n":1},{"id":"a","n":2}])",
       R"([{"path":["@a","n"],"afterExists":true,"after":9}])",
       R"([{"id":"a","n":9},{"id":"a","n":2}])", nullptr},
      {"second of two elements with one id, once the first is gone",
       R"([{"id":"a","n":1},{"id":"b"},{"id":"a","n":2}])",
       R"([{"path":["@a"]},{"path":["@a","n"],"afterExists":true,"after":9}])",
       R"([{"id":"b"},{"id":"a","n":9}])", nullptr},
      {"an element renamed to an id already there comes first", R"([{"id":"x"},{"id":"a","n":1}])",
       R"([{"path":["@x","id"],"afterExists":true,"after":"a"},
           {"path":["@a","n"],"afterExists":true,"after":9}])",
       R"([{"id":"a","n":9},{"id":"a","n":1}])", nullptr},
      {"the first of a repeated id renamed away", R"([{"id":"a","n":1},{"id":"a","n":2}])",
       R"([{"path":["@a","id"],"afterExists":true,"after":"z"},
           {"path":["@a","n"],"afterExists":true,"after":9},
           {"path":["@z","n"],"afterExists":true,"after":8}])",
       R"([{"id":"z","n":8},{"id":"a","n":9}])", nullptr},
      {"inserted element brings another id", R"([{"id":"a"},{"id":"y","n":1}])",
       R"([{"path":["@x"],"afterExists":true,"after":{"id":"y","n":0},"afterAnchor":null},
           {"path":["@y","n"],"afterExists":true,"after":5}])",
       R"([{"id":"y","n":5},{"id":"a"},{"id":"y","n":1}])", nullptr},
      {"removed then re-added", R"([{"id":"a"},{"id":"b"}])",
       R"([{"path":["@a"]},{"path":["@a"],"afterExists":true,"after":{"id":"a","v":1},"afterAnchor":"b"}])",
       R"([{"id":"b"},{"id":"a","v":1}])", nullptr},
      {"edits inside nested keyed arrays", R"({"m":[{"id":"m1","w":[{"id":"w1"},{"id":"w2"}]}]})",
       R"([{"path":["m","@m1","w","@w2","t"],"afterExists":true,"after":"x"},
           {"path":["m","@m1","w","@w0"],"afterExists":true,"after":{"id":"w0"},"afterAnchor":null},
           {"path":["m","@m1","w","@order"],"afterExists":true,"after":["w2","w0","w1"]},
           {"path":["m","@m1","w","@w1"]}])",
       R"({"m":[{"id":"m1","w":[{"id":"w2","t":"x"},{"id":"w0"}]}]})", nullptr},
  };
  // Every row is applied twice from the same unchanged document text, so the two modes never see
  // each other's result.
  for (const Case& c : cases) {
    // Tags any failure with the row name, because all rows share these two expectations.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Applied(c.doc, c.changes, true), c.strict);
    // When lenient is null the row expects the same output in both modes. In "member of a gone
    // element", strict stops with the kElementGone message, while lenient skips that change and
    // still sets n to 2.
    EXPECT_EQ(Applied(c.doc, c.changes, false), c.lenient ? c.lenient : c.strict);
  }
}

// Checks each bound at exactly its limit and one past it.
TEST(Apply, Limits) {
  json::Value doc = J(R"({"a":0})");
  Change set;
  set.Path = {"a"};
  set.AfterExists = true;
  set.After = json::Value::Int(1);
  // kMaxChanges copies of one change that sets "a" to 1. Repeating it is harmless, so only the
  // count decides the outcome.
  std::vector<Change> many(kMaxChanges, set);
  EXPECT_TRUE(Apply(doc, many, true));
  many.push_back(set);
  // One change past the limit fails the whole call, even though every change is the same.
  EXPECT_THAT(Apply(doc, many, true), FailsWith(kInvalidBoundedPatch));

  // Applies a single set change in lenient mode and returns "ok" or the error message. An absent
  // target is skipped in lenient mode, so only a limit error can make the call fail.
  auto one = [&](Path path, json::Value after = json::Value::Int(1)) {
    Change c;
    c.Path = std::move(path);
    c.AfterExists = true;
    c.After = std::move(after);
    base::Result<Maybe> r = Apply(doc, std::vector<Change>{c}, false);
    return r ? std::string("ok") : r.error().message;
  };
  // A path of kMaxPathSegments "x" segments. Its first segment is absent from {"a":0}, so lenient
  // mode skips it and the call succeeds. The next push makes the path one segment too long, and
  // that fails with kInvalidPatchValue, not kInvalidPatchPath.
  Path deep(kMaxPathSegments, "x");
  EXPECT_EQ(one(deep), "ok");  // lenient: the absent member skips it
  deep.push_back("x");
  EXPECT_EQ(one(deep), kInvalidPatchValue);
  // A single segment of exactly kMaxSegmentBytes passes; one byte more is rejected as a path
  // error.
  EXPECT_EQ(one({std::string(kMaxSegmentBytes, 's')}), "ok");
  EXPECT_EQ(one({std::string(kMaxSegmentBytes + 1, 's')}), kInvalidPatchPath);
  // A forbidden segment fails even where lenient mode would otherwise skip the change.
  EXPECT_EQ(one({"a", "__proto__"}), kInvalidPatchPath);
  // An after value holding a forbidden member name is not a bounded tree, so the call fails with a
  // value error.
  EXPECT_EQ(one({"a"}, J(R"({"constructor":1})")), kInvalidPatchValue);
  // 1e400 is beyond the range of a double, so this after value is rejected.
  EXPECT_EQ(one({"a"}, J("1e400")), kInvalidPatchValue);
  // The document itself is checked even when there are no changes, and an unbounded document gets
  // the patch-level error.
  EXPECT_THAT(Apply(J("[1e400]"), std::vector<Change>{}, true), FailsWith(kInvalidBoundedPatch));
}

// The changes append b to l (no anchor means the end), set a nested member inside element a, and
// add an object member n to o.
TEST(Apply, LeavesItsInputsAlone) {
  json::Value doc = J(R"({"l":[{"id":"a","v":{"x":1}},{"id":"c"}],"o":{"k":[1]},"u":{"w":[]}})");
  std::vector<Change> changes = Cs(R"([
      {"path":["l","@b"],"afterExists":true,"after":{"id":"b","w":{"y":2}}},
      {"path":["l","@a","v","x"],"afterExists":true,"after":5},
      {"path":["o","n"],"afterExists":true,"after":{"z":[]}}])");
  // A written snapshot taken before the call, to prove later that the document is unchanged.
  std::string docBefore = W(doc);
  base::Result<Maybe> r = Apply(doc, changes, true);
  // Requires success and a present root before the result is dereferenced.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(W(doc), docBefore);
  // b lands last in l because its change carries no anchor.
  EXPECT_EQ(W(**r),
            R"({"l":[{"id":"a","v":{"x":5}},{"id":"c"},{"id":"b","w":{"y":2}}],"o":{"k":[1],)"
            R"("n":{"z":[]}},"u":{"w":[]}})");
  // Untouched parts are shared with the document; nothing is shared with the change records.
  json::Value& result = **r;
  // "u" is untouched by every change, so the result holds the very same node.
  EXPECT_EQ(result.Find("u")->Identity(), doc.Find("u")->Identity());
  // Element c was not edited, so it is shared even though its array was rebuilt.
  EXPECT_EQ(result.Find("l")->Arr()[1].Identity(), doc.Find("l")->Arr()[1].Identity());
  // l contains an edited element and received a new element, so l is a new node.
  EXPECT_NE(result.Find("l")->Identity(), doc.Find("l")->Identity());
  result.Find("l")->Arr()[2].Find("w")->Obj().Set("y", json::Value::Int(3));
  result.Find("o")->Find("n")->Find("z")->Arr().push_back(json::Value::Int(1));
  EXPECT_EQ(W(changes[0].After), R"({"id":"b","w":{"y":2}})");
  EXPECT_EQ(W(changes[2].After), R"({"z":[]})");
  // The result's root is its own node even when no change reaches it: setting a member on it
  // leaves the document alone.
  for (const char* changes : {"[]", R"([{"path":["gone","x"],"afterExists":true,"after":1}])"}) {
    SCOPED_TRACE(changes);
    base::Result<Maybe> same = Apply(doc, Cs(changes), false);
    ASSERT_TRUE(same && *same);
    // Root identity differs from the document's even when the content is equal.
    EXPECT_NE((*same)->Identity(), doc.Identity());
    (*same)->Obj().Set("revision", json::Value::Int(2));
    EXPECT_EQ(W(doc), docBefore);
  }
  // A failed call leaves the document as it was.
  std::vector<Change> failing = Cs(R"([{"path":["l","@a","v","x"],"afterExists":true,"after":7},
                                       {"path":["l","@gone","v"],"afterExists":true,"after":1}])");
  // The call fails as a whole, even though one change had already been applied.
  EXPECT_FALSE(Apply(doc, failing, true));
  // The document is unchanged, so the first change's edit did not reach it.
  EXPECT_EQ(W(doc), docBefore);
}

// For each pair, the changes Diff computes from the first document to the second must rebuild the
// second when applied to the first. This is checked in both modes, because no change in a diff
// should be skipped or fail.
TEST(Apply, ReplaysADiff) {
  const char* pairs[][2] = {
      {R"({"l":[{"id":"a"},{"id":"b"},{"id":"c"}]})",
       R"({"l":[{"id":"n0"},{"id":"c","v":1},{"id":"n1"},{"id":"a"},{"id":"n2"}]})"},
      {R"({"a":{"b":[1,2]},"c":true})", R"({"a":{"b":[2,1]},"d":null})"},
      {R"([{"id":"a"}])", R"({"a":1})"},
      {R"({"n":9007199254740992})", R"({"n":9007199254740993})"},
      // An element whose id is "order": its array changes whole.
      {R"({"l":[{"id":"order","v":1},{"id":"b"}]})", R"({"l":[{"id":"order","v":2},{"id":"b"}]})"},
      {R"({"l":[{"id":"order"},{"id":"b"}]})", R"({"l":[{"id":"b"}]})"},
      {R"({"l":[{"id":"b"}]})", R"({"l":[{"id":"b"},{"id":"order"}]})"},
  };
  for (auto& p : pairs) {
    SCOPED_TRACE(p[1]);
    json::Value a = J(p[0]), b = J(p[1]);
    // Diff must succeed before its changes are replayed.
    base::Result<std::vector<Change>> d = Diff(a, b);
    ASSERT_THAT(d, IsOk());
    for (bool strict : {true, false}) {
      base::Result<Maybe> r = Apply(a, *d, strict);
      ASSERT_TRUE(r && *r);
      // The written form is compared, so member order and number formatting must match too.
      EXPECT_EQ(W(**r), W(b));
    }
  }
}

}  // namespace
}  // namespace projectdoc
