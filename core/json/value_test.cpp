/*
 * Tests json::Value through its public interface. They cover node sharing against Clone, CopyTop
 * and CloneUnshared, object key order and lookup, number forms, the inline-length boundary, copies
 * made from several threads, SameBits and StrEqual, Append, KeyLess and container growth. Trees
 * are checked either by comparing Identity pointers or by comparing the text Compact writes. The
 * randomized tests use std::map and std::string as a reference, since both order strings by
 * unsigned byte.
 */
#include "core/json/value.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/write.h"

namespace json {
namespace {

// Serializes v with Write and dereferences the result. Members come out in stored key order, so
// expected texts list keys sorted by bytes.
std::string Compact(const Value& v) { return *Write(v); }

// A const Value gives only const access to its node: a function taking `const Value&` cannot
// change the tree through it.
static_assert(std::is_same_v<decltype(std::declval<const Value&>().Arr()), const Array&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().Obj()), const Object&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().Find("k")), const Value*>);
// The non-const overloads give mutable access, so only the constness of the receiver decides which
// overload is chosen.
static_assert(std::is_same_v<decltype(std::declval<Value&>().Arr()), Array&>);
static_assert(std::is_same_v<decltype(std::declval<Value&>().Obj()), Object&>);
static_assert(std::is_same_v<decltype(std::declval<Value&>().Find("k")), Value*>);

TEST(Value, ContainersAreSharedAndCloneCopiesDeeply) {
  Value doc = Value::NewObject();
  Value list = Value::NewArray();
  doc.Obj().Set("widgets", list);
  Value alias = doc;  // shares the object
  // alias shares doc's object, and that object's member shares list's node, so a push made through
  // two shared links reaches list and its size becomes 1.
  alias.Find("widgets")->Arr().push_back(Value::Int(7));
  EXPECT_EQ(list.Arr().size(), 1u);
  EXPECT_EQ(doc.Identity(), alias.Identity());
  EXPECT_EQ(doc.Find("widgets")->Identity(), list.Identity());

  // Clone makes new nodes at every level, so copy's widgets is a different node and the push of 8
  // at 281 leaves list with one element.
  Value copy = doc.Clone();
  EXPECT_NE(copy.Identity(), doc.Identity());
  EXPECT_NE(copy.Find("widgets")->Identity(), list.Identity());
  copy.Find("widgets")->Arr().push_back(Value::Int(8));
  EXPECT_EQ(list.Arr().size(), 1u);
  EXPECT_EQ(Compact(copy), R"({"widgets":[7,8]})");
  // Scalars have no node, so their Identity is nullptr.
  EXPECT_EQ(Value::String("x").Identity(), nullptr);
}

TEST(Value, CopyTopMakesANewTopAndSharesWhatIsBelow) {
  Value doc = Value::NewObject();
  Value list = Value::NewArray();
  list.Arr().push_back(Value::Int(7));
  doc.Obj().Set("widgets", list);
  doc.Obj().Set("name", Value::String("Pressa"));

  // The new top object holds the same member values, so widgets still refers to list's node, while
  // adding "id" to top leaves doc unchanged.
  Value top = doc.CopyTop();
  EXPECT_NE(top.Identity(), doc.Identity());
  EXPECT_EQ(top.Find("widgets")->Identity(), list.Identity());
  top.Obj().Set("id", Value::String("p1"));
  EXPECT_EQ(Compact(doc), R"({"name":"Pressa","widgets":[7]})");
  EXPECT_EQ(Compact(top), R"({"id":"p1","name":"Pressa","widgets":[7]})");

  // On an array CopyTop copies the element slots into a new node, so pushing 8 here leaves list as
  // [7].
  Value elements = list.CopyTop();
  EXPECT_NE(elements.Identity(), list.Identity());
  elements.Arr().push_back(Value::Int(8));
  EXPECT_EQ(Compact(list), "[7]");
  EXPECT_EQ(Compact(elements), "[7,8]");
  EXPECT_EQ(Compact(Value::String("x").CopyTop()), R"("x")");
}

TEST(Value, CloneUnsharedSharesNoTextEither) {
  // 40-byte strings and a 32-byte number text exceed kInlineMax of 14 and live off the value,
  // where Clone shares them. The 5-byte "short" is held in place.
  const std::string long_key(40, 'k'), long_text(40, 't'),
      long_number = "1." + std::string(30, '5');
  Value doc = Value::NewObject();
  Value list = Value::NewArray();
  list.Arr().push_back(Value::String(long_text));
  list.Arr().push_back(Value::NumberText(long_number));
  list.Arr().push_back(Value::Int(-3));
  list.Arr().push_back(Value::Double(0.5));
  list.Arr().push_back(Value::String("short"));
  doc.Obj().Set(long_key, list);

  const Value copy = doc.Clone();
  const Value unshared = doc.CloneUnshared();
  EXPECT_EQ(Compact(unshared), Compact(doc));
  EXPECT_NE(unshared.Identity(), doc.Identity());
  const Value& from = *doc.Find(long_key);
  const Value& to = *unshared.Find(long_key);
  EXPECT_NE(to.Identity(), from.Identity());
  // A clone shares its texts; this copy holds its own, and keeps every number's form.
  EXPECT_TRUE(copy.Find(long_key)->Arr()[0].SameBits(from.Arr()[0]));
  // Equal bytes in separate nodes make SameBits false, which shows the unshared copy owns its long
  // string and number text.
  EXPECT_FALSE(to.Arr()[0].SameBits(from.Arr()[0]));
  EXPECT_FALSE(to.Arr()[1].SameBits(from.Arr()[1]));
  // The 40-byte key is copied too, not shared with doc's key.
  EXPECT_FALSE(unshared.Obj().members()[0].key.SameBits(doc.Obj().members()[0].key));
  EXPECT_EQ(to.Arr()[1].Form(), NumberForm::kText);
  EXPECT_EQ(to.Arr()[2].Form(), NumberForm::kInt);
  EXPECT_EQ(to.Arr()[3].Form(), NumberForm::kDouble);
  EXPECT_EQ(Value::String("x").CloneUnshared().Str(), "x");
}

TEST(Value, AbsentDiffersFromNull) {
  Value o = Value::NewObject();
  // A member holding null is present: Find returns a non-null pointer to it.
  o.Obj().Set("n", Value());
  ASSERT_NE(o.Find("n"), nullptr);
  EXPECT_TRUE(o.Find("n")->IsNull());
  EXPECT_EQ(o.Find("missing"), nullptr);
  EXPECT_EQ(Value::String("not an object").Find("n"), nullptr);
  EXPECT_TRUE(o.Obj().Erase("n"));
  // The first Erase removed the key, so the second finds nothing and returns false.
  EXPECT_FALSE(o.Obj().Erase("n"));
  EXPECT_EQ(o.Find("n"), nullptr);
}

TEST(Value, ObjectKeysKeepByteOrder) {
  Value o = Value::NewObject();
  // "a" is set twice, so seven insertions leave six keys. Byte order puts "" first, then "B"
  // (0x42) before "a" (0x61), and 0xc3 after every ASCII byte.
  for (const char* k : {"b", "a", "\xc3\xa9", "B", "aa", "", "a"}) o.Obj().Set(k, Value::String(k));
  std::vector<std::string> keys;
  for (const Member& m : o.Obj()) keys.emplace_back(m.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "aa", "b", "\xc3\xa9"}));

  // Assign: unsorted input is sorted, the last of a repeated key wins.
  std::vector<Member> members;
  members.push_back({Value::String("z"), Value::Int(1)});
  members.push_back({Value::String("a"), Value::Int(2)});
  members.push_back({Value::String("z"), Value::Int(3)});
  // Assign replaces all six earlier members, sorts "a" before "z" and keeps 3, the last value
  // given for "z".
  o.Obj().Assign(members);
  EXPECT_EQ(Compact(o), R"({"a":2,"z":3})");
}

TEST(Value, FindByAKeyValueAgreesWithFindByText) {
  // Keys around the eight bytes compared at once and the fourteen held in place, prefixes of one
  // another, bytes above 0x7f.
  const char* const keys[] = {"",
                              "a",
                              "ab",
                              "abcdefgh",
                              "abcdefgi",
                              "abcdefghi",
                              "abcdefghijklmn",
                              "abcdefghijklmno",
                              "b",
                              "\xc3\xa9",
                              "\xff"};
  Value o = Value::NewObject();
  // Only even positions are inserted: "", "ab", "abcdefgi", "abcdefghijklmn", "b" and "\xff". Each
  // odd neighbour is absent yet close, such as "abcdefgh", which differs only in byte 7, and the
  // 15-byte "abcdefghijklmno", one past the inline limit.
  for (size_t i = 0; i < std::size(keys); i += 2) o.Obj().Set(keys[i], Value::String(keys[i]));
  for (size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(keys[i]);
    const Value* by_text = std::as_const(o).Find(keys[i]);
    EXPECT_EQ(by_text != nullptr, i % 2 == 0);
    // Lookup by a key Value, const and not, must return the very same pointer as lookup by text,
    // nullptr included.
    EXPECT_EQ(std::as_const(o).Obj().Find(Value::String(keys[i])), by_text);
    EXPECT_EQ(o.Obj().Find(Value::String(keys[i])), by_text);
  }
}

TEST(Value, FindAgreesWithByteOrderOnRandomKeys) {
  // Keys of 0 to 20 bytes over an alphabet with a zero byte and bytes above 0x7f, so that keys
  // held in place and elsewhere, prefixes and padding-like bytes meet; the reference is a map
  // ordered by bytes.
  std::mt19937 rng(7);
  const char alphabet[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
  auto key = [&] {
    // Lengths run from 0 to 20, crossing the 14-byte inline limit. The 'a' fill is overwritten at
    // once.
    std::string k(rng() % 21, 'a');
    for (char& c : k) c = alphabet[rng() % std::size(alphabet)];
    return k;
  };
  for (int round = 0; round < 50; ++round) {
    Value o = Value::NewObject();
    std::map<std::string, int> reference;
    for (int i = 0; i < 40; ++i) {
      std::string k = key();
      o.Obj().Set(k, Value::Int(i));
      // Assignment overwrites like Set, so both hold the last i for a repeated key, and the sizes
      // compared below agree only if duplicates collapse alike.
      reference[k] = i;
    }
    ASSERT_EQ(o.Obj().size(), reference.size());
    size_t at = 0;
    for (const auto& [k, i] : reference) {
      EXPECT_EQ(o.Obj().members()[at++].Key(), k);
      const Value* found = std::as_const(o).Find(k);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->AsInt(), i);
    }
    // Fresh keys, mostly absent, check that presence and the Value-keyed lookup agree with the
    // map.
    for (int i = 0; i < 40; ++i) {
      std::string k = key();
      EXPECT_EQ(o.Find(k) != nullptr, reference.contains(k));
      EXPECT_EQ(o.Obj().Find(Value::String(k)), o.Find(k));
    }
  }
}

TEST(Value, ReplacingAValueByItsOwnChild) {
  // The walk-and-replace pattern: the child lives inside the container being released.
  Value v = Value::NewArray();
  v.Arr().push_back(Value::String(std::string(40, 'c')));
  // v is assigned from an element of its own array, so the 40-byte string must be taken before
  // releasing v frees the array holding it.
  v = std::move(v.Arr()[0]);
  EXPECT_EQ(v.Str(), std::string(40, 'c'));

  Value o = Value::NewObject();
  Value inner = Value::NewObject();
  inner.Obj().Set("deep", Value::Int(5));
  o.Obj().Set("k", inner);
  // After this, the member of o is the only holder of the inner object, so the move-assignment at
  // 439 releases the node that holds its own source.
  inner = Value();
  o = std::move(*o.Find("k"));
  EXPECT_EQ(Compact(o), R"({"deep":5})");
  o = *o.Find("deep");  // copy-assignment from a child
  EXPECT_EQ(o.AsInt(), 5);
}

TEST(Value, NumberFormsStayApart) {
  Value t = Value::NumberText("1.50");
  // Below -2^53 and odd, so no double holds it exactly, and kInt must keep it as an integer.
  Value i = Value::Int(-9007199254740993);
  Value d = Value::Double(0.1);
  EXPECT_EQ(t.Form(), NumberForm::kText);
  EXPECT_EQ(t.NumberTextView(), "1.50");
  EXPECT_EQ(i.Form(), NumberForm::kInt);
  EXPECT_EQ(i.AsInt(), -9007199254740993);
  EXPECT_EQ(d.Form(), NumberForm::kDouble);
  EXPECT_EQ(d.AsDouble(), 0.1);
  for (const Value* v : {&t, &i, &d}) EXPECT_EQ(v->type(), Type::kNumber);
  // Identical compares number forms, so text "1" and integer 1 differ.
  EXPECT_FALSE(Identical(Value::NumberText("1"), Value::Int(1)));
  EXPECT_TRUE(Identical(Value::NumberText("1.0"), Value::NumberText("1.0")));
  // A long number text goes to the heap and still reads back.
  std::string long_text = "-12345678901234567890.123456789e-12";
  EXPECT_EQ(Value::NumberText(long_text).NumberTextView(), long_text);
}

TEST(Value, StringsAtTheInlineBoundary) {
  // 0 and 1, 13 and 14 fit in place; 15 and 16 are just past kInlineMax; 1000 is large.
  for (size_t n : {0u, 1u, 13u, 14u, 15u, 16u, 1000u}) {
    SCOPED_TRACE(n);
    std::string s(n, 'x');
    // A trailing NUL would shorten any length read up to a terminator.
    if (n > 0) s[n - 1] = '\0';  // embedded NUL bytes are kept
    Value v = Value::String(s);
    Value copy = v;
    Value moved = std::move(copy);
    EXPECT_EQ(v.Str(), s);
    EXPECT_EQ(moved.Str(), s);
    EXPECT_TRUE(copy.IsNull());  // NOLINT: moved-from Values are null
  }
}

TEST(Value, CopiesAcrossThreadsKeepCountsRight) {
  Value shared = Value::NewArray();
  shared.Arr().push_back(Value::String(std::string(100, 'q')));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of shared, so copies and releases of one array node and
    // its 100-byte string race from four threads.
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        Value a = shared;
        Value s = a.Arr()[0];
        Value b = std::move(a);
      }
    });
  }
  for (auto& t : threads) t.join();
  // After the joins the string must still be intact, with its full 100 bytes.
  EXPECT_EQ(shared.Arr()[0].Str().size(), 100u);
}

TEST(Value, SameBitsAndStrEqual) {
  std::string longText(20, 'x');
  Value shared = Value::String(longText);
  Value list = Value::NewArray();
  struct Case {
    const char* name;
    Value a, b;
    bool same_bits;
  } cases[] = {
      {"nulls", Value(), Value(), true},
      {"booleans", Value::Bool(true), Value::Bool(true), true},
      {"other booleans", Value::Bool(true), Value::Bool(false), false},
      {"integers", Value::Int(7), Value::Int(7), true},
      {"integer and double", Value::Int(1), Value::Double(1), false},
      {"doubles", Value::Double(0.5), Value::Double(0.5), true},
      {"short texts", Value::NumberText("1.5"), Value::NumberText("1.5"), true},
      {"text and string", Value::NumberText("1"), Value::String("1"), false},
      {"short strings", Value::String("id"), Value::String("id"), true},
      {"other short strings", Value::String("ab"), Value::String("ac"), false},
      {"a prefix", Value::String("ab"), Value::String("abc"), false},
      {"long strings apart", Value::String(longText), Value::String(longText), false},
      {"one long string", shared, shared, true},
      {"long texts apart", Value::NumberText("1234567890.123456"),
       Value::NumberText("1234567890.123456"), false},
      {"one node", list, list, true},
      {"equal nodes", Value::NewArray(), Value::NewArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.SameBits(c.b), c.same_bits);
    // SameBits true implies Identical; a false result says nothing, so it is not checked in that
    // case.
    if (c.same_bits) {
      EXPECT_TRUE(Identical(c.a, c.b));
    }
    if (c.a.IsString() && c.b.IsString()) {
      // StrEqual must match a plain byte comparison whether the two strings share a node or not.
      EXPECT_EQ(Value::StrEqual(c.a, c.b), c.a.Str() == c.b.Str());
    }
  }
  // Strings of 14 and 15 bytes: in place and not, never equal.
  EXPECT_FALSE(
      Value::StrEqual(Value::String(std::string(14, 'a')), Value::String(std::string(15, 'a'))));
  // Two separate 15-byte heap strings with equal bytes compare equal.
  EXPECT_TRUE(
      Value::StrEqual(Value::String(std::string(15, 'a')), Value::String(std::string(15, 'a'))));
}

TEST(Value, AppendKeepsOrderedMembers) {
  Value from = Value::NewObject();
  // Set stores these in any order, so iterating from yields them sorted, as Append requires. The
  // 18-byte key is held off the value.
  for (const char* k : {"b", "a", "constructor", "zzzzzzzzzzzzzzzzzz"}) {
    from.Obj().Set(k, Value::String(k));
  }
  // Room for one member, so the second Append must grow the storage.
  Value copy = Value::NewObject(1);  // grows past its first block
  for (const Member& m : from.Obj()) copy.Obj().Append(m.key, m.value);
  EXPECT_EQ(Compact(copy), Compact(from));
  EXPECT_NE(copy.Find("zzzzzzzzzzzzzzzzzz"), nullptr);
  // A member of the same object, appended while the object grows.
  Value self = Value::NewObject(1);
  self.Obj().Append(Value::String("a"), Value::String(std::string(20, 'v')));
  // The value argument refers to a member of the same object, and must still be read correctly
  // while Append grows the storage that holds it.
  self.Obj().Append(Value::String("b"), self.Obj().members()[0].value);
  EXPECT_EQ(self.Find("b")->Str(), std::string(20, 'v'));
}

}  // namespace
}  // namespace json

namespace json {
namespace {

TEST(Value, KeyLessIsByteOrder) {
  // Short keys with NUL bytes, shared prefixes and bytes above 0x7f, inline and heap alike.
  std::mt19937 rng(3);
  const char alphabet[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
  auto key = [&] {
    // Lengths of 0 to 17 mix keys held in place with keys held elsewhere.
    std::string s(rng() % 18, 'a');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    // Every seventh pair makes b a prefix of a, possibly empty or all of a, and byte order puts
    // the prefix first.
    std::string a = key(), b = i % 7 == 0 ? a.substr(0, rng() % (a.size() + 1)) : key();
    SCOPED_TRACE(i);
    ASSERT_EQ(Value::KeyLess(Value::String(a), Value::String(b)), a < b);
    ASSERT_EQ(Value::KeyLess(Value::String(b), Value::String(a)), b < a);
  }
}

}  // namespace
}  // namespace json

namespace json {
namespace {

TEST(Value, ContainersGrowPastTheirFirstBlock) {
  // Room for two elements comes with the node; the rest moves to separate storage.
  Value a = Value::NewArray(2);
  // Five 20-byte strings fill past the two slots allocated with the node. Traced steps:
  // [-1,a,b,c,d,e] after the first insert, [-1,a,b,-2,c,d,e] after the second, [-1,b,-2,c,d,e]
  // after the erase, then null is appended at the end.
  for (int i = 0; i < 5; ++i) a.Arr().push_back(Value::String(std::string(20, 'a' + i)));
  a.Arr().insert(0, Value::Int(-1));
  a.Arr().insert(3, Value::Int(-2));
  a.Arr().erase(1);
  a.Arr().insert(a.Arr().size(), Value());
  EXPECT_EQ(Compact(a), R"([-1,"bbbbbbbbbbbbbbbbbbbb",-2,"cccccccccccccccccccc",)"
                        R"("dddddddddddddddddddd","eeeeeeeeeeeeeeeeeeee",null])");
  a.Arr().push_back(a.Arr()[1]);  // an element of the same array, copied before any growth
  EXPECT_EQ(a.Arr()[7].Str(), std::string(20, 'b'));
  a.Arr().clear();
  EXPECT_TRUE(a.Arr().empty());

  Value o = Value::NewObject(1);
  // Five Sets into room for one grow the object while keeping keys sorted.
  for (const char* k : {"m", "z", "a", "q", "b"}) o.Obj().Set(Value::String(k), Value::String(k));
  o.Obj().Set(Value::String("a"), Value::Int(1));  // replaces
  EXPECT_TRUE(o.Obj().Erase("q"));
  EXPECT_EQ(Compact(o), R"({"a":1,"b":"b","m":"m","z":"z"})");
  // A Clone of the grown object writes the same text.
  EXPECT_EQ(Compact(o.Clone()), Compact(o));
}

}  // namespace
}  // namespace json
