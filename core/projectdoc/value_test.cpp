/*
 * Tests the document value helpers: equality across number forms, deep copy, the bounded tree
 * check at its depth and number limits, number reading, keyed array rules, path lookup with its
 * "@order" cases, path keys and the byte-sorted union of member names. The case tables run under
 * SCOPED_TRACE, so a failure names its case.
 */
#include "core/projectdoc/value.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectdoc/testing/documents.h"

namespace projectdoc {
namespace {

using testing::J;
using testing::W;

// Only two exact texts keep apart digits that a double loses: 9007199254740993 differs from
// 9007199254740992, and 0.1 differs from 0.10000000000000001. Once either side is in another form,
// the comparison is by value, so the last two pairs meet at the double 2^53 and count as equal.
TEST(Same, NumbersCompareByValueAcrossForms) {
  struct Case {
    json::Value a, b;
    bool same;
  } cases[] = {
      {J("100"), J("1e2"), true},
      {J("1"), J("1.0"), true},
      {J("1e0"), J("10e-1"), true},
      {json::Value::Double(0.5), J("0.50"), true},
      {json::Value::Int(1), J("1"), true},
      {json::Value::Int(1), json::Value::Double(1), true},
      {J("-0"), J("0"), true},
      {J("0.0"), J("0e5"), true},
      {J("1e-400"), json::Value::Int(0), true},  // reads as zero
      {J("1e400"), J("1e400"), false},           // invalid: the same as nothing
      {J("1e400"), json::Value::Double(1), false},
      {json::Value::String("1"), json::Value::Int(1), false},
      {json::Value(), json::Value::Bool(false), false},
      {json::Value::Bool(true), json::Value::Bool(true), true},
      // Integers beyond 2^53 held as exact text keep their identity.
      {J("9007199254740993"), J("9007199254740992"), false},
      {J("9007199254740993"), J("9.007199254740993e15"), true},
      {J("0.1"), J("0.10000000000000001"), false},
      // Against another form the comparison stays by value.
      {J("9007199254740993"), json::Value::Double(9007199254740992.0), true},
      {json::Value::Int(9007199254740993), json::Value::Int(9007199254740992), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(W(c.a) + " vs " + W(c.b));
    // Both argument orders are checked, so Same must stay symmetric when the two sides hold
    // different forms.
    EXPECT_EQ(Same(c.a, c.b), c.same);
    EXPECT_EQ(Same(c.b, c.a), c.same);
  }
}

TEST(Same, ContainersAndMissing) {
  EXPECT_TRUE(Same(J(R"({"a":1,"b":[1,2]})"), J(R"({"b":[1.0,2],"a":1})")));
  EXPECT_FALSE(Same(J("[1,2]"), J("[2,1]")));
  // A null member is still a member, so these two objects have different member sets.
  EXPECT_FALSE(Same(J(R"({"a":1})"), J(R"({"a":1,"b":null})")));
  EXPECT_FALSE(Same(J(R"({"a":null})"), J(R"({"b":null})")));
  EXPECT_FALSE(Same(J("[]"), J("{}")));
  EXPECT_TRUE(Same(Maybe(missing), Maybe(missing)));
  EXPECT_FALSE(Same(Maybe(json::Value()), Maybe(missing)));
  EXPECT_FALSE(Same(Maybe(missing), Maybe(json::Value())));
  // An invalid number inside makes the whole value unequal even to itself.
  json::Value invalid = J(R"({"x":1e400})");
  EXPECT_FALSE(Same(invalid, invalid));
}

TEST(Clone, CopiesDeeply) {
  json::Value a = J(R"({"a":[{"b":1}]})");
  json::Value c = Clone(a);
  // The original's text survives this change made through the copy, so the nested array and object
  // were copied rather than shared.
  c.Find("a")->Arr()[0].Obj().Set("b", json::Value::Int(2));
  EXPECT_EQ(W(a), R"({"a":[{"b":1}]})");
  EXPECT_FALSE(Clone(Maybe(missing)).has_value());
}

// Wraps `leaf` in `levels` single-element arrays, which puts it at depth `levels`; Nested(80, x)
// is the deepest tree the check accepts.
json::Value Nested(int levels, json::Value leaf) {
  for (int i = 0; i < levels; ++i) {
    json::Value a = json::Value::NewArray();
    a.Arr().push_back(std::move(leaf));
    leaf = std::move(a);
  }
  return leaf;
}

// Each limit is tested at its edge. A leaf at depth 80 passes and one at 81 fails, and empty
// arrays count as a level. A run of 308 nines stays below the largest double, while 309 nines
// overflow it.
TEST(Validate, BoundedTree) {
  struct Case {
    const char* name;
    json::Value v;
    bool ok;
  } cases[] = {
      {"80 levels", Nested(80, json::Value::Int(1)), true},
      {"81 levels", Nested(81, json::Value::Int(1)), false},
      {"empty array at 80", Nested(80, json::Value::NewArray()), true},
      {"empty array at 81", Nested(81, json::Value::NewArray()), false},
      {"constructor member", J(R"({"a":[{"constructor":1}]})"), false},
      {"__proto__ member", J(R"({"__proto__":{}})"), false},
      {"prototype value is fine", J(R"({"a":"prototype"})"), true},
      {"1e400", J(R"({"a":[1e400]})"), false},
      {"1e-400", J(R"([1e-400])"), true},
      {"long integer text", json::Value::NumberText(std::string(308, '9')), true},
      {"too long integer text", json::Value::NumberText(std::string(309, '9')), false},
      {"infinite double", json::Value::Double(1e308 * 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validTree(c.v, 0), c.ok);
    EXPECT_EQ(Validate(c.v).has_value(), c.ok);
  }
  // The depth counts the value itself: a scalar placed at depth 81 already fails.
  EXPECT_FALSE(validTree(json::Value::Int(1), 81));
  EXPECT_TRUE(validTree(json::Value::Int(1), 80));
}

// Underflow reads as zero, while overflow, NaN and non-numbers give nullopt.
TEST(JsonNumber, Forms) {
  EXPECT_EQ(jsonNumber(json::Value::Int(-3)), -3.0);
  EXPECT_EQ(jsonNumber(J("1e-400")), 0.0);
  EXPECT_EQ(jsonNumber(J("1e400")), std::nullopt);
  EXPECT_EQ(jsonNumber(json::Value::Double(std::numeric_limits<double>::quiet_NaN())),
            std::nullopt);
  EXPECT_EQ(jsonNumber(json::Value::Double(1.7976931348623157e308)), 1.7976931348623157e308);
  EXPECT_EQ(jsonNumber(json::Value::String("1")), std::nullopt);
}

// Every element must be an object with a distinct text "id". An empty array and an empty id both
// qualify, and "order" is refused only as an exact, case-sensitive match.
TEST(KeyedArray, Rules) {
  struct Case {
    const char* doc;
    bool keyed;
  } cases[] = {
      {"[]", true},
      {R"([{"id":"a"},{"id":"b"}])", true},
      {R"([{"id":""}])", true},
      {R"([{"id":"a"},{"id":"a"}])", false},
      {R"([{"id":1}])", false},
      {R"([{"id":"a"},{"name":"b"}])", false},
      {R"([{"id":"a"},"b"])", false},
      {R"({"id":"a"})", false},
      // "@order" could not tell this element from the array's order.
      {R"([{"id":"a"},{"id":"order"}])", false},
      {R"([{"id":"Order"},{"id":"orders"}])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(keyed(J(c.doc)).has_value(), c.keyed);
  }
  // ids() keeps element order rather than sorted order, and Index gives that position.
  json::Value arr = J(R"([{"id":"b","v":1},{"id":"a","v":2}])");
  std::optional<KeyedArray> k = keyed(arr);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->ids(), (std::vector<std::string_view>{"b", "a"}));
  EXPECT_EQ(W(*k->Find("a")), R"({"id":"a","v":2})");
  EXPECT_EQ(k->Find("c"), nullptr);
  EXPECT_EQ(k->Index("a"), 1);
}

// "list" is not keyed, yet "@x" and "@" still find elements by text id. Its "@order" lists each
// element's id, with null for the string, and "0" finds nothing. Segments after "@order" are
// ignored unless an element has the id "order", as in "named". Under an object, "@order" is a
// plain member name, and a forbidden segment finds nothing.
TEST(At, Paths) {
  json::Value doc = J(R"({"a":null,"list":[{"id":"x","v":1},{"id":7},"s",{"id":"","v":2}],
                          "o":{"@order":3},"named":[{"id":"a"},{"id":"order","v":2}]})");
  struct Case {
    Path path;
    const char* want;  // nullptr: does not exist
  } cases[] = {
      {{}, nullptr},
      {{"a"}, "null"},
      {{"b"}, nullptr},
      {{"list", "@x", "v"}, "1"},
      {{"list", "@"}, R"({"id":"","v":2})"},
      {{"list", "@y"}, nullptr},
      {{"list", "0"}, nullptr},
      {{"list", "@order"}, R"(["x",7,null,""])"},
      {{"list", "@order", "more", "segments"}, R"(["x",7,null,""])"},
      {{"named", "@order"}, R"(["a","order"])"},
      {{"named", "@order", "v"}, "2"},
      {{"named", "@order", "w"}, nullptr},
      {{"o", "@order"}, "3"},
      {{"a", "b"}, nullptr},
      {{"list", "@x", "constructor"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Key(c.path));
    Maybe got = At(doc, c.path);
    // The empty path yields the root itself, shared, so identity is compared instead of text.
    if (c.path.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->Identity(), doc.Identity());
      continue;
    }
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(W(*got), c.want);
    }
  }
}

TEST(Key, EscapesAsTheWriterDoes) {
  EXPECT_EQ(Key({}), "[]");
  EXPECT_EQ(Key(Path{"a&b", "<i>", "@x"}), R"(["a\u0026b","\u003ci\u003e","@x"])");
  EXPECT_EQ(Key(Path{"\xe2\x80\xa8\xe2\x80\xa9", "q\"\\"}), R"(["\u2028\u2029","q\"\\"])");
  EXPECT_TRUE(SamePath(Path{"a", "b"}, Path{"a", "b"}));
  EXPECT_FALSE(SamePath(Path{"a"}, Path{"a", "b"}));
}

// Sorting is by raw bytes, so "B" comes before "a" and the two-byte UTF-8 name comes after "z".
// The array adds nothing, and "a" appears once.
TEST(Keys, UnionSortedByBytes) {
  json::Value a = J(R"({"b":1,"a":2})"), b = J(R"({"c":1,"a":2,"B":0})"), c = J("[1]");
  json::Value d = J(R"({"z":1,"é":2})");
  EXPECT_EQ(keys({&a, &b, &c, &d}),
            (std::vector<std::string_view>{"B", "a", "b", "c", "z", "\xc3\xa9"}));
  EXPECT_TRUE(keys({}).empty());
}

}  // namespace
}  // namespace projectdoc
