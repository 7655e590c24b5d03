/*
 * Tests TextTable over strings held in one array Value that outlives the table, as Append
 * requires: lookups after indexing every position, indexing only some positions, repeated texts,
 * and five thousand ids.
 */
#include "core/json/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json {
namespace {

// A list of strings and a table over all of them.
struct Texts {
  // All elements are pushed before any is appended, so the addresses the table keeps are not moved
  // by a later push_back.
  explicit Texts(const std::vector<std::string>& texts) : list(Value::NewArray()) {
    for (const std::string& t : texts) list.Arr().push_back(Value::String(t));
    table.Clear(texts.size());
    for (const Value& t : list.Arr()) table.Append(t);
  }
  Value list;
  TextTable table;
};

TEST(TextTableTest, FindsTheIndexedPositions) {
  // Short texts held in place, texts past eight and fourteen bytes, a prefix of another, empty.
  Texts t({"a", "b", "", "ab", "abcdefgh", "abcdefghi", "fifteen bytes!!", "fifteen bytes!?",
           "\xc3\xa9"});
  ASSERT_TRUE(t.table.IndexAll());
  ASSERT_EQ(t.table.size(), 9u);
  for (uint32_t i = 0; i < t.table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.table.Find(t.table[i].Str()), i);
  }
  for (std::string_view absent :
       {std::string_view("c"), std::string_view("abc"), std::string_view("abcdefg"),
        std::string_view("fifteen bytes!"), std::string_view("a\0", 2)}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(t.table.Find(absent), TextTable::kNoPosition);
  }
}

TEST(TextTableTest, IndexesOnlyThePositionsAskedFor) {
  Texts t({"x", "y", "z", "x"});
  EXPECT_EQ(t.table.Find("x"), TextTable::kNoPosition);  // nothing indexed yet
  const uint32_t some[] = {1, 3};
  ASSERT_TRUE(t.table.Index(some));
  // Only positions 1 and 3 are indexed, so "x" is found at 3 and not at 0.
  EXPECT_EQ(t.table.Find("x"), 3u);
  EXPECT_EQ(t.table.Find("y"), 1u);
  EXPECT_EQ(t.table.Find("z"), TextTable::kNoPosition);
  EXPECT_EQ(t.table[0].Str(), "x");  // the list keeps every text

  const uint32_t repeated[] = {0, 2, 3};
  // Positions 0 and 3 both hold "x", so both indexings fail.
  EXPECT_FALSE(t.table.Index(repeated));
  EXPECT_FALSE(t.table.IndexAll());

  t.table.Clear(0);
  EXPECT_EQ(t.table.size(), 0u);
  // Clear empties the slots, so Find gives kNoPosition at its first check.
  EXPECT_EQ(t.table.Find("y"), TextTable::kNoPosition);
}

TEST(TextTableTest, ManyTextsAllFound) {
  std::vector<std::string> texts;
  // Each product of 7919 is distinct, so every id differs and IndexAll succeeds; none equals 1, so
  // "id-1" is absent.
  for (int i = 0; i < 5000; ++i) texts.push_back("id-" + std::to_string(i * 7919));
  Texts t(texts);
  ASSERT_TRUE(t.table.IndexAll());
  for (uint32_t i = 0; i < texts.size(); ++i) ASSERT_EQ(t.table.Find(texts[i]), i) << texts[i];
  EXPECT_EQ(t.table.Find("id-1"), TextTable::kNoPosition);
}

}  // namespace
}  // namespace json
