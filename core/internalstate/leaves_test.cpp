/*
 * Checks leaf expansion. StorageID is compared against a separately written 128-bit FNV-1a, then
 * come the leaves of scalar, array and structured roots, a table of refusals each expected with
 * the first failing rule's message, and Int64 leaves kept as exact text. The Scalar and Structured
 * helpers build valid parameters that cases change one field at a time.
 */
#include "core/internalstate/leaves.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace internalstate {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// 128-bit FNV-1a over bytes with four 32-bit limbs, written apart from the code under test.
std::string ReferenceFNV1a128(std::string_view bytes) {
  // The same offset as StorageID's, split into 32-bit limbs.
  uint32_t h[4] = {0x6295c58d, 0x62b82175, 0x07bb0142, 0x6c62272e};  // least significant first
  const uint32_t prime[4] = {0x13b, 0, 0x01000000, 0};               // 2^88 + 0x13b
  // Each byte is xored into the low limb before the multiply, the FNV-1a order.
  for (unsigned char byte : bytes) {
    h[0] ^= byte;
    uint32_t product[4] = {0, 0, 0, 0};
    // Schoolbook multiplication that keeps only the products landing in the four low limbs, which
    // gives the product modulo 2^128.
    for (int i = 0; i < 4; ++i) {
      uint64_t carry = 0;
      for (int j = 0; i + j < 4; ++j) {
        // (2^32-1)^2 + 2(2^32-1) = 2^64-1, so t never overflows.
        uint64_t t = uint64_t{h[i]} * prime[j] + product[i + j] + carry;
        product[i + j] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
    }
    for (int i = 0; i < 4; ++i) h[i] = product[i];
  }
  char hex[33];
  // Most significant limb first, eight digits each, as StorageID prints.
  std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", h[3], h[2], h[1], h[0]);
  return hex;
}

TEST(StorageID, IsTheFNV1a128OfRootZeroAndPath) {
  // The reference itself against the published vectors.
  EXPECT_EQ(ReferenceFNV1a128(""), "6c62272e07bb014262b821756295c58d");
  EXPECT_EQ(ReferenceFNV1a128("a"), "d228cb696f1a8caf78912b704e4a8964");
  EXPECT_EQ(ReferenceFNV1a128("foobar"), "343e1662793c64bf6f0d3597ba446f18");

  // Cases include an empty path, bytes above 0x7f, and a 120-character root with a 1024-byte path,
  // which StorageID hashes with no length check.
  const std::pair<std::string, std::string> cases[] = {
      {"machine.pump", "speed"},
      {"machine.pump", "[0]"},
      {"machine.pump", "limits[255].max"},
      {"machine.pump", ""},
      {"a\xc3\xa9\xf0\x9f\x98\x80", "b\xff"},
      {std::string(120, 'z'), std::string(1024, 'y')},
  };
  for (const auto& [root, path] : cases) {
    SCOPED_TRACE(root + " / " + path);
    EXPECT_EQ(StorageID(root, path),
              "internal-leaf-" + ReferenceFNV1a128(root + std::string(1, '\0') + path));
  }
  // A literal pins the result independently of the reference.
  EXPECT_EQ(StorageID("machine.pump", "speed"), "internal-leaf-efd7a81c4715032425c425384c2827d1");
  // The zero byte keeps root and path apart.
  EXPECT_NE(StorageID("ab", "c"), StorageID("a", "bc"));
}

// A valid scalar parameter whose Internal id, "machine.speed", has 13 characters; the parse is
// assumed to succeed.
Parameter Scalar(std::string data_type, std::string_view initial, bool array = false) {
  Parameter p;
  p.ID = "speed";
  p.DataType = std::move(data_type);
  p.IsArray = array;
  p.Internal = Variable{"machine.speed", *json::Parse(initial), false, {}, {}};
  return p;
}

// A valid structured parameter of type "axisType", with the String data type that Leaves requires.
Parameter Structured(std::string_view initial, bool array = false) {
  Parameter p;
  p.ID = "axis";
  p.DataType = "String";
  p.TypeID = "axisType";
  p.Structured = true;
  p.IsArray = array;
  p.Internal = Variable{"machine.axis", *json::Parse(initial), true, {}, {}};
  return p;
}

// axisType has one scalar and one array member; in nestedType, "motor" has no data type and only
// groups "motor.speed".
const std::vector<Type> kTypes = {
    {"axisType", {{"speed", "Double", false}, {"limits", "Int32", true}}},
    {"nestedType",
     {{"motor", "", false}, {"motor.speed", "Double", false}, {"count", "Int64", false}}},
};

std::vector<std::string> Paths(const std::vector<Leaf>& leaves) {
  std::vector<std::string> out;
  for (const Leaf& l : leaves) out.push_back(l.Path);
  return out;
}

TEST(Leaves, ScalarAndArrayRoots) {
  // A scalar needs no types; its single leaf has an empty path and uses the record's own id as its
  // storage id.
  auto scalar = Leaves(Scalar("Double", "1.5"), {});
  ASSERT_THAT(scalar, IsOk());
  ASSERT_EQ(scalar->size(), 1u);
  EXPECT_EQ((*scalar)[0].Path, "");
  EXPECT_EQ((*scalar)[0].StorageID, "machine.speed");
  EXPECT_EQ((*scalar)[0].DataType, "Double");

  // A scalar array gives one leaf per element, "[0]" to "[2]", each with the root's data type.
  auto array = Leaves(Scalar("Int32", "[1,2,3]", true), {});
  ASSERT_THAT(array, IsOk());
  EXPECT_EQ(Paths(*array), (std::vector<std::string>{"[0]", "[1]", "[2]"}));
  // Element leaves get ids hashed over "[i]".
  EXPECT_EQ((*array)[1].StorageID, StorageID("machine.speed", "[1]"));
  EXPECT_EQ((*array)[2].Value.NumberTextView(), "3");

  // Paths sort by bytes: "[10]" before "[1]".
  auto eleven = Leaves(Scalar("Byte", "[0,1,2,3,4,5,6,7,8,9,10]", true), {});
  ASSERT_THAT(eleven, IsOk());
  EXPECT_EQ(Paths(*eleven), (std::vector<std::string>{"[0]", "[10]", "[1]", "[2]", "[3]", "[4]",
                                                      "[5]", "[6]", "[7]", "[8]", "[9]"}));
  // The value 10 moved with its path to index 1.
  EXPECT_EQ((*eleven)[1].Value.NumberTextView(), "10");
}

TEST(Leaves, StructuresFollowTheirType) {
  auto leaves = Leaves(Structured(R"({"speed":1.5,"limits":[1,2]})"), kTypes);
  ASSERT_THAT(leaves, IsOk());
  // Sorted, "limits[...]" comes before "speed", and each leaf carries its member's data type.
  EXPECT_EQ(Paths(*leaves), (std::vector<std::string>{"limits[0]", "limits[1]", "speed"}));
  EXPECT_EQ((*leaves)[0].DataType, "Int32");
  EXPECT_EQ((*leaves)[2].DataType, "Double");
  // Member leaves hash the root id with the relative member path.
  EXPECT_EQ((*leaves)[2].StorageID, StorageID("machine.axis", "speed"));

  auto rows =
      Leaves(Structured(R"([{"speed":1,"limits":[1]},{"speed":2,"limits":[2,3]}])", true), kTypes);
  ASSERT_THAT(rows, IsOk());
  // Each element's leaves carry "[i]." in front of the member path.
  EXPECT_EQ(Paths(*rows), (std::vector<std::string>{"[0].limits[0]", "[0].speed", "[1].limits[0]",
                                                    "[1].limits[1]", "[1].speed"}));
  // The hash covers the whole path, including the element prefix.
  EXPECT_EQ((*rows)[4].StorageID, StorageID("machine.axis", "[1].speed"));

  // Int64 values come as strings, as "-12" does here.
  Parameter nested = Structured(R"({"motor":{"speed":2},"count":"-12"})");
  nested.TypeID = "nestedType";
  auto grouped = Leaves(nested, kTypes);
  ASSERT_THAT(grouped, IsOk());
  // The grouping member "motor" yields no leaf of its own.
  EXPECT_EQ(Paths(*grouped), (std::vector<std::string>{"count", "motor.speed"}));
}

TEST(Leaves, RefusesWithTheFirstFailingRule) {
  struct Case {
    std::string name;
    Parameter p;
    std::vector<Type> types;
    std::string error;
  };
  // Copies a valid parameter and changes one field of the copy.
  auto with = [](Parameter p, auto change) {
    change(p);
    return p;
  };
  const std::vector<Type> grouping_alone = {{"axisType", {{"motor", "", false}}}};
  const std::vector<Type> grouping_array = {
      {"axisType", {{"motor", "", true}, {"motor[0]", "Double", false}}}};
  const std::vector<Type> duplicate = {
      {"axisType", {{"a", "Double", false}, {"a", "Int32", false}}}};
  const std::vector<Type> bad_path = {{"axisType", {{"a..b", "Double", false}}}};
  const std::vector<Type> untyped = {{"axisType", {}}};
  const std::vector<Type> int64 = {{"axisType", {{"count", "Int64", false}}}};
  const std::vector<Type> points = {{"axisType", {{"points", "Double", true}}}};
  // Each case is built to fail one rule and names the expected message. The "scalar root holding a
  // list" message has two spaces because the leaf path is empty, and 2147483648 is one past the
  // Int32 maximum.
  const Case cases[] = {
      {"structured root that is no String",
       with(Structured(R"({"speed":1,"limits":[1]})"), [](Parameter& p) { p.DataType = "Double"; }),
       kTypes, kStructuredRoot},
      {"no Internal record",
       with(Scalar("Double", "1"), [](Parameter& p) { p.Internal.reset(); }),
       {},
       kInvalidIdentity},
      {"id too short",
       with(Scalar("Double", "1"), [](Parameter& p) { p.Internal->ID = "machine"; }),
       {},
       kInvalidIdentity},
      {"id with a capital first",
       with(Scalar("Double", "1"), [](Parameter& p) { p.Internal->ID = "Machine.speed"; }),
       {},
       kInvalidIdentity},
      {"id of 121 characters",
       with(Scalar("Double", "1"), [](Parameter& p) { p.Internal->ID = std::string(121, 'm'); }),
       {},
       kInvalidIdentity},
      {"empty initial value", Scalar("Double", "{}"), {}, kInvalidIdentity},
      {"type unresolved", Structured(R"({"speed":1})"), {}, kTypeUnresolved},
      {"duplicate member", Structured(R"({"a":1})"), duplicate, kMemberPaths},
      {"member path not canonical", Structured(R"({"a":1})"), bad_path, kMemberPaths},
      {"grouping member alone", Structured(R"({"motor":1})"), grouping_alone,
       kMemberTypeUnresolved},
      {"grouping member as array", Structured(R"({"motor":[1]})"), grouping_array,
       kMemberTypeUnresolved},
      {"no typed member", Structured(R"({"a":1})"), untyped, kNoTypedMembers},
      {"array root without a list", Scalar("Double", "1", true), {}, kArrayInitial},
      {"structure that is no object", Structured("[1]", true), kTypes, kObjectInitial},
      {"missing scalar member", Structured(R"({"limits":[1,2]})"), kTypes,
       "missing internal scalar member speed"},
      {"scalar member holding an object", Structured(R"({"speed":{"x":1},"limits":[1]})"), kTypes,
       "missing internal scalar member speed"},
      {"array member that is no list", Structured(R"({"speed":1,"limits":2})"), kTypes,
       "missing internal array member limits"},
      {"extra key", Structured(R"({"speed":1,"limits":[1],"extra":true})"), kTypes,
       "unknown internal member extra"},
      {"objects inside an array member", Structured(R"({"points":[{"x":1}]})"), points,
       "unknown internal member points[0].x"},
      {"value of the wrong type", Structured(R"({"speed":"fast","limits":[1]})"), kTypes,
       "internal leaf speed does not match Double"},
      {"Int32 out of range", Structured(R"({"speed":1,"limits":[1,2147483648]})"), kTypes,
       "internal leaf limits[1] does not match Int32"},
      {"Int64 with a plus sign", Structured(R"({"count":"+5"})"), int64,
       "internal leaf count does not match Int64"},
      {"Int64 with leading zeros", Structured(R"({"count":"007"})"), int64,
       "internal leaf count does not match Int64"},
      {"Int64 negative zero", Structured(R"({"count":"-0"})"), int64,
       "internal leaf count does not match Int64"},
      {"Int64 as a number", Structured(R"({"count":5})"), int64,
       "internal leaf count does not match Int64"},
      {"scalar root holding a list",
       Scalar("Double", "[1]"),
       {},
       "internal leaf  does not match Double"},
      {"array element of the wrong type",
       Scalar("Boolean", "[true,1]", true),
       {},
       "internal leaf [1] does not match Boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<Leaf>> leaves = Leaves(c.p, c.types);
    // Only the first failure is returned, so each expected message also tests the order of checks.
    EXPECT_THAT(leaves, FailsWith(c.error));
  }
}

TEST(Leaves, Int64LeavesTakeCanonicalText) {
  const std::vector<Type> int64 = {{"axisType", {{"count", "Int64", false}}}};
  // Zero and the Int64 extremes, each given as canonical text, must come back as the same string.
  for (const char* text : {"0", "-5", "9223372036854775807", "-9223372036854775808"}) {
    SCOPED_TRACE(text);
    auto leaves = Leaves(Structured(std::string(R"({"count":")") + text + "\"}"), int64);
    ASSERT_THAT(leaves, IsOk());
    // Str gives the text unchanged, so no numeric conversion took place.
    EXPECT_EQ((*leaves)[0].Value.Str(), text);
  }
}

}  // namespace
}  // namespace internalstate
