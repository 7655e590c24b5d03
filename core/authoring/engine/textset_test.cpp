#include "core/authoring/engine/textset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace authoring {
namespace {

TEST(TextSet, EachTextOnceThroughGrowth) {
  // Far more texts than the first table holds, so they are found again after it grew.
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("id" + std::to_string(i));
  textSet set(1);
  for (const std::string& t : texts) EXPECT_TRUE(set.insert(t)) << t;
  for (const std::string& t : texts) EXPECT_FALSE(set.insert(std::string_view(t))) << t;
  // The empty text counts once, whether or not its view points anywhere.
  EXPECT_TRUE(set.insert(std::string_view()));
  EXPECT_FALSE(set.insert(""));
  EXPECT_TRUE(set.insert("id1000"));
}

}  // namespace
}  // namespace authoring
