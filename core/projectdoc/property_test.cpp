// Generated documents: a diff replays, a one-sided merge takes that side, and merging edits of
// disjoint parts keeps both.
#include <gtest/gtest.h>

#include <string>

#include "core/projectdoc/apply.h"
#include "core/projectdoc/diff.h"
#include "core/projectdoc/merge.h"
#include "core/projectdoc/testing/documents.h"
#include "tests/support/matchers.h"

namespace projectdoc {
namespace {

using testing::W;
using testsupport::IsOk;

// Seeded generator of random documents: objects, plain arrays and keyed arrays whose elements are
// objects carrying a string "id". Every element made by one generator gets a distinct id ("e0",
// "e1", ...), so its keyed arrays never repeat an id.
class Gen : public testing::Random {
 public:
  using Random::Random;

  json::Value Scalar() {
    // Number texts in assorted written forms, held as text so the writer keeps them exactly as
    // written.
    static const char* texts[] = {"1",
                                  "1.0",
                                  "2.50",
                                  "1e2",
                                  "-0",
                                  "0.1",
                                  "9007199254740993",
                                  "9007199254740992",
                                  "12345678901234567890",
                                  "3e-5"};
    // Cases 0 to 4 are taken once each in eight, and strings take the other three. A string is one
    // letter from 'a' to 'd', with "<&>" appended one time in five so that escaped characters also
    // occur.
    switch (Pick(8)) {
      case 0:
        return json::Value();
      case 1:
        return json::Value::Bool(Chance(50));
      case 2:
        return json::Value::Int(Pick(5));
      case 3:
        return json::Value::Double(Pick(4) * 0.5);
      case 4:
        return json::Value::NumberText(texts[Pick(std::size(texts))]);
      default:
        return json::Value::String(std::string(1, static_cast<char>('a' + Pick(4))) +
                                   (Chance(20) ? "<&>" : ""));
    }
  }

  json::Value Value(int depth) {
    // Past depth 3 only scalars are made, which bounds nesting. Otherwise, of ten kinds, 0-4 give
    // a scalar, 5-6 an object, 7-8 a keyed array and 9 a plain array.
    int kind = depth > 3 ? 0 : Pick(10);
    if (kind < 5) return Scalar();
    if (kind < 7) return Object(depth);
    if (kind < 9) return KeyedArray(depth);
    json::Value a = json::Value::NewArray();
    // Zero to three elements; below depth 2 they are scalars, so plain arrays nest at most one
    // level further.
    for (int i = Pick(4); i > 0; --i) a.Arr().push_back(depth > 2 ? Scalar() : Value(depth + 1));
    return a;
  }

  json::Value Object(int depth) {
    json::Value o = json::Value::NewObject();
    // Zero to four draws; a name can be drawn twice, so an object may have fewer members than
    // draws.
    for (int i = Pick(5); i > 0; --i) o.Obj().Set(Name(), Value(depth + 1));
    return o;
  }

  json::Value Element(int depth) {
    json::Value e = Object(depth);
    // Set after the random members, and "id" is not among the drawn names, so each element keeps
    // the id the counter gave it.
    e.Obj().Set("id", json::Value::String("e" + std::to_string(next_id_++)));
    return e;
  }

  json::Value KeyedArray(int depth) {
    json::Value a = json::Value::NewArray();
    // Zero to five elements.
    for (int i = Pick(6); i > 0; --i) a.Arr().push_back(Element(depth + 1));
    return a;
  }

  // A changed copy of v (sometimes v itself, unchanged).
  json::Value Edit(const json::Value& v, int depth) {
    // One time in seven or so the value is replaced by a fresh random one, which may change its
    // kind, for example an object turning into a number.
    if (Chance(15)) return Value(depth);  // replaced whole, kind included
    if (v.IsObject()) {
      json::Value o = v.Clone();
      std::vector<std::string> names;
      // The names are copied first because the loop below erases and sets members of `o` as it
      // goes.
      for (const json::Member& m : o.Obj()) names.emplace_back(m.Key());
      for (const std::string& n : names) {
        // The id is never touched, so an edited element keeps its identity in a keyed array.
        if (n == "id") continue;
        // A roll of 0 (one in ten) removes the member, 1-3 edit it recursively, and 4-9 leave it
        // as it is.
        int roll = Pick(10);
        if (roll == 0) {
          o.Obj().Erase(n);
        } else if (roll < 4) {
          o.Obj().Set(n, Edit(*o.Find(n), depth + 1));
        }
      }
      if (Chance(30)) o.Obj().Set(Name(), Value(depth + 1));
      return o;
    }
    // A keyed array is edited element by element: elements are dropped, edited or kept, new ones
    // are inserted, and the order may change.
    if (v.IsArray() && keyed(v)) {
      std::vector<json::Value> items;
      for (const json::Value& e : v.Arr()) {
        int roll = Pick(10);
        if (roll == 0) continue;  // removed
        items.push_back(roll < 4 ? Edit(e, depth + 1) : e.Clone());
        // An element edit can replace the element wholesale with a non-object or an object without
        // "id"; the original is then kept so the array stays keyed.
        if (!items.back().IsObject() || !items.back().Find("id")) {
          items.back() = e.Clone();  // keep the element addressable
        }
      }
      for (int i = Pick(3); i > 0; --i) {
        // Zero to two new elements, each at any of size + 1 positions, the end included.
        items.insert(items.begin() + Pick(static_cast<int>(items.size()) + 1), Element(depth + 1));
      }
      // Swapping the first and last elements gives the diff and merge a reordering to handle.
      if (items.size() > 1 && Chance(30)) std::swap(items[0], items[items.size() - 1]);
      // One time in twenty an empty object without an id is appended, and the array stops being
      // keyed.
      if (Chance(5)) items.push_back(json::Value::NewObject());  // no longer keyed
      json::Value a = json::Value::NewArray(items.size());
      for (json::Value& e : items) a.Arr().push_back(std::move(e));
      return a;
    }
    // Scalars and plain arrays are kept half the time and otherwise become a random scalar.
    return Chance(50) ? v.Clone() : Scalar();
  }

 private:
  // Includes "&" so that member names with characters needing escapes are tested too.
  std::string Name() {
    static const char* names[] = {"a", "b", "c", "label", "widgets", "x", "y", "&"};
    return names[Pick(std::size(names))];
  }

  // Belongs to this generator alone, so ids repeat across seeds but never within one.
  int next_id_ = 0;
};

// Each test runs seeds 1 to kCases, and the trace names the seed, so any failure can be replayed.
constexpr int kCases = 300;

// A copy of v with its numbers written in other forms of the same values.
json::Value Rewritten(const json::Value& v) {
  // Examples: Int 3 becomes "3.0"; Double 1.5 becomes "1.500000" through std::to_string; the text
  // "2.50" becomes "2.500" and "1" becomes "1.0".
  return testing::WithNumbers(v, [](const json::Value& n) {
    switch (n.Form()) {
      case json::NumberForm::kInt:
        return json::Value::NumberText(std::to_string(n.AsInt()) + ".0");
      case json::NumberForm::kDouble:
        return json::Value::NumberText(std::to_string(n.AsDouble()));
      case json::NumberForm::kText: {
        std::string t(n.NumberTextView());
        // Exponent forms are left alone, because appending a digit would change the exponent:
        // "1e2" would become "1e20".
        if (t.find_first_of("eE") != std::string::npos) return n;
        return json::Value::NumberText(t.find('.') == std::string::npos ? t + ".0" : t + "0");
      }
    }
    return n;
  });
}

// b is usually an edit of a (80%) and otherwise an unrelated object, so both small and total diffs
// are checked. Both the strict and the non-strict apply must rebuild b.
TEST(Property, ApplyOfDiffGivesTheTarget) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    json::Value a = g.Object(0);
    json::Value b = g.Chance(80) ? g.Edit(a, 0) : g.Object(0);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + W(a) + " -> " + W(b));
    base::Result<std::vector<Change>> d = Diff(a, b);
    ASSERT_THAT(d, IsOk());
    for (bool strict : {true, false}) {
      base::Result<Maybe> r = Apply(a, *d, strict);
      ASSERT_THAT(r, IsOk());
      ASSERT_TRUE(*r);
      EXPECT_TRUE(Same(**r, b)) << W(**r);
    }
    // The records survive their JSON form.
    std::string text = "[";
    // The records are joined with commas into one JSON array; a size above 1 means something
    // already follows the "[".
    for (const Change& c : *d) text += (text.size() > 1 ? "," : "") + c.MarshalJSON();
    base::Result<std::vector<Change>> back = UnmarshalChanges(text + "]");
    ASSERT_THAT(back, IsOk());
    base::Result<Maybe> r = Apply(a, *back, true);
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE(Same(**r, b)) << W(**r);
  }
}

// When one side equals the base, the merge must give the other side without conflicts. The written
// texts are compared, so number forms must be kept exactly.
TEST(Property, OneSidedMergeTakesThatSide) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    json::Value base = g.Object(0);
    json::Value b = g.Edit(base, 0);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + W(base) + " -> " + W(b));
    for (bool remoteSide : {true, false}) {
      base::Result<MergeResult> r = remoteSide ? Merge(base, base, b) : Merge(base, b, base);
      ASSERT_THAT(r, IsOk());
      EXPECT_TRUE(r->Conflicts.empty());
      EXPECT_EQ(W(r->Document), W(b));
    }
  }
}

TEST(Property, DisjointEditsBothSurvive) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    json::Value base = json::Value::NewObject();
    // Six top-level members, m0 to m5, with random values.
    for (int k = 0; k < 6; ++k) base.Obj().Set("m" + std::to_string(k), g.Value(1));
    json::Value list = json::Value::NewArray();
    for (int k = 0; k < 8; ++k) list.Arr().push_back(g.Element(1));
    base.Obj().Set("list", list);

    // Local edits the even members and elements, remote the odd ones; each side also removes
    // an element that the other leaves alone.
    json::Value local = base.Clone(), remote = base.Clone(), want = base.Clone();
    for (int k = 0; k < 6; ++k) {
      std::string name = "m" + std::to_string(k);
      // Even members are edited by local and odd ones by remote; `want` repeats each side's edit.
      json::Value& side = k % 2 == 0 ? local : remote;
      json::Value edited = g.Edit(*base.Find(name), 1);
      // About one member in seven is removed by its side instead of edited, and removed from
      // `want` as well.
      bool removed = g.Chance(15);
      for (json::Value* doc : {&side, &want}) {
        if (removed) {
          doc->Obj().Erase(name);
        } else {
          doc->Obj().Set(name, edited);
        }
      }
    }
    std::vector<json::Value> localList, remoteList, wantList;
    for (size_t k = 0; k < 8; ++k) {
      const json::Value& e = list.Arr()[k];
      // Elements 3 and 7 are edited by neither side; local removes 3 and remote removes 7, so
      // neither reaches `wantList`.
      if (k % 4 == 3) {  // left alone, then removed by local (3) or remote (7)
        if (k != 3) localList.push_back(e);
        if (k != 7) remoteList.push_back(e);
        continue;
      }
      json::Value edited = e.Clone();
      // Only the editing side sets "x" (local for elements 0, 2, 4 and 6, remote for 1 and 5);
      // `want` holds every edited element, in base order.
      edited.Obj().Set("x", g.Value(2));
      bool localEdits = k % 2 == 0;
      localList.push_back(localEdits ? edited : e);
      remoteList.push_back(localEdits ? e : edited);
      wantList.push_back(edited);
    }
    auto put = [](json::Value& doc, std::vector<json::Value>& items) {
      json::Value a = json::Value::NewArray();
      for (json::Value& e : items) a.Arr().push_back(e);
      doc.Obj().Set("list", a);
    };
    put(local, localList);
    put(remote, remoteList);
    put(want, wantList);

    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + W(local) + " / " + W(remote));
    base::Result<MergeResult> r = Merge(base, local, remote);
    ASSERT_THAT(r, IsOk());
    EXPECT_TRUE(r->Conflicts.empty());
    EXPECT_TRUE(Same(r->Document, want)) << W(r->Document) << "\nwant " << W(want);
  }
}

// A side taken whole is taken as it is written, even where parts of it equal the other side's
// parts written otherwise.
TEST(Property, ASideTakenWholeKeepsItsWrittenForms) {
  for (uint32_t seed = 1; seed <= kCases; ++seed) {
    Gen g(seed);
    json::Value base = g.Object(0);
    json::Value edited = g.Edit(base, 0);
    json::Value rewritten = Rewritten(base);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + W(base) + " -> " + W(edited));
    // If the edit changed nothing, "remote rewritten" is the only side that differs from the base,
    // so its rewritten forms are expected instead of local's.
    bool changed = !Same(edited, base);
    struct Case {
      const char* name;
      json::Value local, remote;
      std::string want;
    } cases[] = {
        // Remote only rewrote the numbers: local's edits win whole.
        {"remote rewritten", edited, rewritten, changed ? W(edited) : W(rewritten)},
        // Local only rewrote them: remote is taken whole.
        {"local rewritten", rewritten, edited, W(edited)},
        // Both made the same edit, written differently: local's.
        {"same edit", Rewritten(edited), edited, changed ? W(Rewritten(edited)) : W(edited)},
    };
    // Each case checks, by written text, which side's number forms the merge kept.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      base::Result<MergeResult> r = Merge(base, c.local, c.remote);
      ASSERT_THAT(r, IsOk());
      EXPECT_TRUE(r->Conflicts.empty());
      EXPECT_EQ(W(r->Document), c.want);
    }
  }
}

}  // namespace
}  // namespace projectdoc
